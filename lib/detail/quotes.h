// Current-quote routing and download.
#ifndef TICKORA_DETAIL_QUOTES_H
#define TICKORA_DETAIL_QUOTES_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stocks.h"

namespace tickora::detail {

// The quote server that serves a symbol.
enum yahoo_source : std::uint8_t { YAHOO_EUROPE = 0, YAHOO_US = 1 };

inline constexpr std::string_view yahoo_url_beg = "/d/quotes.csv?s=";
inline constexpr std::string_view yahoo_url_end = "&f=snl1d1t1c1ohgv&e=.csv";
// Suffixes (from the last dot on) of the symbols that the US server serves.
inline constexpr std::string_view yahoo_us_ext[11] = {".US", ".TO", ".M",  ".V",  ".AL", ".MX",
                                                      ".SA", ".BA", ".CR", ".SN", ".AX"};

// YAHOO_US when `symbol` has no dot or its suffix from the last dot is in yahoo_us_ext
// (compared without regard to letter case); YAHOO_EUROPE otherwise.
yahoo_source find_yahoo_source(std::string_view symbol);

// Fetches the quotes of `symbols` (already encoded, joined by '+') from the server of `source`.
// On NOERR *list receives the parsed list (caller frees); otherwise *list is untouched. Codes:
// those of http_get, and ERRPCSV when the answer yields no list.
[[nodiscard]] tickora_return_code download_stocks(std::string_view symbols, stock **list,
                                                  yahoo_source source);

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_QUOTES_H
