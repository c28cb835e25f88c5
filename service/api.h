// The JSON API of the quote service: the symbol list and the daily history of one symbol, as JSON
// or as CSV with ISO dates.
#ifndef TICKORA_SERVICE_API_H
#define TICKORA_SERVICE_API_H

#include <span>
#include <string>
#include <string_view>

#include "answers.h"
#include "market.h"

namespace tickora::service {

constexpr std::string_view kApiPrefix = "/api/";

// Answers a GET of `path` (raw, starting with kApiPrefix) with the still percent-encoded `query`:
//   /api/v1/symbols                   [{"symbol","name","first","last"}, ...] ordered by symbol
//   /api/v1/history/SYMBOL?from=YYYY-MM-DD&to=YYYY-MM-DD[&format=json|csv]
//                                     the days from `from` to `to` (both optional, both included),
//                                     oldest first
// A bad parameter is 400 and an unknown symbol or path 404, each with {"error": "..."} naming the
// parameter or the symbol.
Answer answer_api(std::string_view path, std::string_view query, const Market &market);

// The history body alone: `csv` chooses "date,open,high,low,close,adj_close,volume" lines over
// the JSON array. Both list the days of `days` (newest first, a part of `series.days`) oldest first.
std::string history_body(const Series &series, std::span<const Day> days, bool csv);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_API_H
