// The two CSV parsers of the quote service's answers, and the history date reader.
#ifndef TICKORA_DETAIL_CSV_H
#define TICKORA_DETAIL_CSV_H

#include "stocks.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "detail/alloc.h"
#include "detail/lists.h"

namespace tickora::detail {

// Parses a current-quote body (NUL-terminated, modified in place) into a new list that the caller
// releases with free_stocks; null when the body holds no line or a line lacks a field. On a null
// result every record the call made is released. Thread-safe.
stock *parse_csv_file(char *body);

// Parses a history body (NUL-terminated, modified in place; first line a header) into a new list
// that the caller releases with free_stocks; null when no day line or a day line is short. On a
// null result every record the call made is released. A last line without its line feed is
// dropped on purpose: the answer may have been cut inside it. Thread-safe.
stock *parse_csv_history_file(char *body);

// The history parse of a body that arrives in pieces: fed the pieces in order, it makes the list
// parse_csv_history_file makes of the whole body, so records are built while the rest is still
// on its way and the body itself is never kept. Only a line cut by a piece's end is copied. One
// object per body; objects on different threads are independent.
class HistoryParser {
 public:
  // Takes the next `size` bytes of the body at `data`, which hold no zero byte and are modified
  // in place; nothing points into them after the call.
  void take(char *data, std::size_t size);
  // Releases the records made so far and ignores later pieces: finish then gives null.
  void abandon();
  // The list of the day lines taken (caller frees with free_stocks), or null as
  // parse_csv_history_file gives it: no day line, no header end, or a short day line. A line
  // without its line feed at the end of the body is dropped on purpose: the answer may have been
  // cut inside it. Call once, last.
  stock *finish();

 private:
  void take_line(char *line, char *end);
  void keep_unfinished(const char *begin, const char *end);

  ListBuilder list_;
  bool header_seen_ = false;  // the first line, the column names, has ended
  bool failed_ = false;
  HeapBlock unfinished_;  // a line begun in an earlier piece, NUL-terminated
  std::size_t unfinished_size_ = 0;
  std::size_t unfinished_capacity_ = 0;
};

// What sscanf(text, "%d-%3s-%d", &day, month, &year) reads from the bytes of `text` (which hold no
// NUL: the parsers' fields end at one), except that the two numbers are kept as their absolute
// value modulo 100 (so they never overflow).
struct DayMonthYear {
  int read = 0;        // items read, 0 to 3 (sscanf's count, with its EOF as 0)
  int day = 0;         // |day| % 100; 0 when not read
  char month[4] = {};  // up to three non-blank characters; empty when not read
  int year = 0;        // |year| % 100; 0 when not read
};
[[nodiscard]] DayMonthYear scan_day_month_year(std::string_view text);

// The six digits YYMMDD of a history date field (no NUL inside): ISO "YYYY-MM-DD", else
// "%d-%3s-%d" (day, month name matched in any case, year); each part modulo 100, a part not read
// or an unknown month 00. The general reader: the history parser takes the usual "19-Sep-03" by a
// short path of its own, and the history fuzzer compares the two.
void history_date_digits_general(std::string_view text, char (&digits)[6]);

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_CSV_H
