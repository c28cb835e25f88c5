// Routes the web side's paths to the API, the pages and their assets.
#include "web.h"

#include "api.h"
#include "pages.h"

namespace tickora::service {
namespace {

constexpr std::string_view kChartPrefix = "/chart/";
constexpr std::string_view kAssetPrefix = "/assets/";

std::optional<Answer> route(std::string_view path, std::string_view query, const Market &market) {
  if (path.starts_with(kApiPrefix)) return answer_api(path, query, market);
  if (path == "/") return market_page(market);
  if (path.starts_with(kChartPrefix)) return chart_page(path.substr(kChartPrefix.size()), market);
  if (path.starts_with(kAssetPrefix)) return asset(path);
  // Browsers ask for it at the root whatever the pages link.
  if (path == "/favicon.ico") return asset("/assets/favicon.ico");
  return std::nullopt;
}

}  // namespace

std::optional<Answer> answer_web(std::string_view path, std::string_view query, const Market &market) {
  auto answer = route(path, query, market);
  if (!answer) return answer;
  // Scripts and styles come only from this server, never inline; nothing is guessed from bytes;
  // no address of a page leaves with a link that is followed.
  answer->fields.emplace_back("Content-Security-Policy", "default-src 'self'");
  answer->fields.emplace_back("X-Content-Type-Options", "nosniff");
  answer->fields.emplace_back("Referrer-Policy", "no-referrer");
  return answer;
}

}  // namespace tickora::service
