// The current-quote and history CSV parsers.
#include "detail/csv.h"

namespace tickora::detail {

const char *const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char *csv_strtok(char *text, const char *delimiter) {
  (void)text;
  (void)delimiter;
  return nullptr;  // not built yet
}

stock *parse_csv_file(char *body) {
  (void)body;
  return nullptr;  // not built yet
}

stock *parse_csv_history_file(char *body) {
  (void)body;
  return nullptr;  // not built yet
}

}  // namespace tickora::detail
