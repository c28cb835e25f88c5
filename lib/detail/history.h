// The history request.
#ifndef TICKORA_DETAIL_HISTORY_H
#define TICKORA_DETAIL_HISTORY_H

#include "stocks.h"

namespace tickora::detail {

// Fetches the history answer of `symbol` between `date1` and `date2` (year/month/day, each part
// sent as typed). On NOERR *body receives the answer (caller frees); otherwise it is untouched.
// Codes: ERRDATE (a date lacks a part; nothing sent), ERRDATA, ERRRANG and those of http_get.
[[nodiscard]] tickora_return_code get_history_csv(const char *symbol, const char *date1, const char *date2,
                                                  char **body);

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_HISTORY_H
