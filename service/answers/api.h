// The JSON API of the quote service: the symbol list and the daily history of one symbol, as JSON
// or as CSV with ISO dates.
#ifndef TICKORA_SERVICE_API_H
#define TICKORA_SERVICE_API_H

#include <span>
#include <string>
#include <string_view>

#include "answer.h"
#include "market.h"

namespace tickora::service {

// The API's answers, each to a GET with the still percent-encoded `query`:
//   /api/v1/symbols                   [{"symbol","name","first","last"}, ...] ordered by symbol
//   /api/v1/problems                  [{"file","line","column","kind","message"}, ...]: the files not
//                                     served ("refused") and notes on served ones ("note"); line and
//                                     column where known
//   /api/v1/history/SYMBOL?from=YYYY-MM-DD&to=YYYY-MM-DD[&format=json|csv]
//                                     the days from `from` to `to` (both optional, both included),
//                                     oldest first; `raw_symbol` is the path after the prefix.
//                                     Over 64 KB it is made while it is sent (history_lines.h),
//                                     its entity tag derived from the file, the form and the days
// A bad parameter is 400 and an unknown symbol or path 404, each with {"error": "..."} naming the
// parameter or the symbol.
Answer symbols_api(std::string_view query, const Market &market);
Answer problems_api(std::string_view query, const Market &market);
Answer history_api(std::string_view raw_symbol, std::string_view query, const Market &market,
                   const AnswerOptions &options);
Answer unknown_api_path();

// The history body alone, made whole: `csv` chooses "date,open,high,low,close,adj_close,volume" lines over
// the JSON array. Both list the days of `days` (newest first, a part of `series.days`) oldest first.
std::string history_body(const Series &series, std::span<const Day> days, bool csv);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_API_H
