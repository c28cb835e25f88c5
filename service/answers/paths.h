// The spelling of every path the server answers. Which answer each one gets is the router's table
// (http/router.cpp); the answers and pages use these names to link to one another.
#ifndef TICKORA_SERVICE_PATHS_H
#define TICKORA_SERVICE_PATHS_H

#include <string_view>

namespace tickora::service::paths {

// The two requests of the tickora library.
inline constexpr std::string_view kQuotes = "/d/quotes.csv";
inline constexpr std::string_view kHistory = "/table.csv";
// The JSON and CSV API.
inline constexpr std::string_view kApi = "/api/";
inline constexpr std::string_view kApiSymbols = "/api/v1/symbols";
inline constexpr std::string_view kApiProblems = "/api/v1/problems";
inline constexpr std::string_view kApiHistory = "/api/v1/history/";  // then SYMBOL
// The pages and what they load.
inline constexpr std::string_view kMarketPage = "/";
inline constexpr std::string_view kChartPage = "/chart/";  // then SYMBOL
inline constexpr std::string_view kAssets = "/assets/";    // then the asset's name
inline constexpr std::string_view kFavicon = "/favicon.ico";
// For load balancers.
inline constexpr std::string_view kHealth = "/healthz";

}  // namespace tickora::service::paths

#endif  // TICKORA_SERVICE_PATHS_H
