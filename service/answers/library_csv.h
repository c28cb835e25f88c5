// The two answers the tickora library asks for: current quotes (/d/quotes.csv) and daily history
// (/table.csv), in the formats of the historic quote service.
#ifndef TICKORA_SERVICE_LIBRARY_CSV_H
#define TICKORA_SERVICE_LIBRARY_CSV_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answer.h"
#include "market.h"

namespace tickora::service {

// Bounds on what one request may ask for; past them the answer is 400 naming the bound.
inline constexpr std::size_t kMaxQuoteSymbols = 200;
inline constexpr std::size_t kMaxQuoteFields = 32;
inline constexpr std::size_t kMaxQuoteAnswerBytes = std::size_t{4} << 20;  // one /d/quotes.csv answer

// GET /d/quotes.csv?s=SYM+SYM&f=FIELDS: one line per requested symbol, in request order. With
// `options.quote_books`, a long answer is kept with the market version it was made of and sent
// again for the same query; its entity tag is set, the hash of its bytes.
Answer quotes_csv(std::string_view query, const Market &market, const AnswerOptions &options);
// GET /table.csv?s=SYM&a=..&g=d: a header and one line per trading day, newest first, or one of
// the texts "No data available" and "No Prices in this date range" with status 200; a long
// history comes in pieces. Malformed queries and requests past the bounds above are 400, with a
// one-line text/plain reason.
Answer history_csv(std::string_view query, const Market &market, const AnswerOptions &options);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_LIBRARY_CSV_H
