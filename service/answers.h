// The quote service's answers: from a request target and the market to a status and a body.
#ifndef TICKORA_SERVICE_ANSWERS_H
#define TICKORA_SERVICE_ANSWERS_H

#include <optional>
#include <string>
#include <string_view>

#include "market.h"

namespace tickora::service {

struct Answer {
  unsigned status = 200;
  std::string content_type = "text/csv";
  std::string body;
};

struct AnswerOptions {
  bool zero_based_months = false;  // history months a and d count January as 0 (older clients)
};

// Answers a GET of `target`, in origin form ("/d/quotes.csv?s=...") or absolute form
// ("http://any-host:80/d/quotes.csv?s=..."). Current quotes: one line per requested symbol, in
// request order. History: a header and one line per trading day, newest first, or one of the texts
// "No data available" and "No Prices in this date range" with status 200. Unknown paths give 404,
// malformed queries 400, each with a one-line text/plain reason.
Answer answer_request(std::string_view target, const Market &market, const AnswerOptions &options);

// Decodes %XX escapes; '+' stays '+'. Nullopt for a '%' not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_ANSWERS_H
