// The two CSV parsers of the quote service's answers, and the field conversions they share.
#ifndef TICKORA_DETAIL_CSV_H
#define TICKORA_DETAIL_CSV_H

#include "stocks.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "detail/alloc.h"
#include "detail/lists.h"

namespace tickora::detail {

// Twelve three-letter month names, "Jan" first.
extern const char *const months[12];

// Splits the next field off `text` (or, when null, off the text of the previous call on this
// thread) at the first character of `delimiter`, honouring double quotes, which stay in the field.
// Writes NUL over the separator; returns the field (inside the text) or null when none is left.
// Two separators in a row give an empty field; a separator ending the text gives none behind it.
char *csv_strtok(char *text, const char *delimiter);

// Parses a current-quote body (NUL-terminated, modified in place) into a new list that the caller
// releases with free_stocks; null when the body holds no line or a line lacks a field. On a null
// result every record the call made is released. Thread-safe.
stock *parse_csv_file(char *body);

// Parses a history body (NUL-terminated, modified in place; first line a header) into a new list
// that the caller releases with free_stocks; null when no day line or a day line is short. On a
// null result every record the call made is released. Thread-safe.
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
  // without its line feed at the end of the body is not a day line. Call once, last.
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

// The bytes of `field` up to its end or its first NUL, read as sscanf(field, "%f", &value) reads
// them into a value that starts at 0.0f: leading white space, an optional sign, then a decimal or
// 0x-hexadecimal number, "inf", "infinity" or "nan" in any case; trailing text is ignored; when
// nothing converts the result is +0.0f.
float scan_float(std::string_view field);

// `field` (up to its end or first NUL) read as atoi reads it: leading white space, an optional
// sign, decimal digits; 0 without digits. Values beyond 32 bits saturate to INT32_MAX/INT32_MIN.
std::int32_t scan_int(std::string_view field);

// What sscanf(field, "%d-%3s-%d", &day, month, &year) reads, except that the two numbers are
// kept as their absolute value modulo 100 (so they never overflow).
struct DayMonthYear {
  int read = 0;        // items read, 0 to 3 (sscanf's count, with its EOF as 0)
  int day = 0;         // |day| % 100; 0 when not read
  char month[4] = {};  // up to three non-blank characters; empty when not read
  int year = 0;        // |year| % 100; 0 when not read
};
DayMonthYear scan_day_month_year(std::string_view field);

// The six digits YYMMDD of a history date field: "%d-%3s-%d" (day, month name matched in any
// case, year) or ISO "YYYY-MM-DD"; each part modulo 100, a part not read or an unknown month 00.
void history_date_digits(std::string_view field, char (&digits)[6]);

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_CSV_H
