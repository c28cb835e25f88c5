// Text building blocks of the answers and pages: escaping for HTML, JSON and CSV, two decimals from
// hundredths and integers.
#ifndef TICKORA_SERVICE_FORMAT_H
#define TICKORA_SERVICE_FORMAT_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dates.h"  // ISO dates, which the answers write beside their numbers
#include "decimal.h"

namespace tickora::service {

// "45.25", "-0.75", "0.05": hundredths with exactly two decimals (percentages; prices are written
// by write_price()).
void append_cents(std::string &out, std::int64_t cents);
void append_integer(std::string &out, std::int64_t value);
// The same into a buffer with room for at most the given bytes; each returns the end of its text.
constexpr std::size_t kMaxCentsBytes = 24;
constexpr std::size_t kMaxIntegerBytes = 20;
char *write_cents(char *out, std::int64_t cents);
char *write_integer(char *out, std::int64_t value);

// A CSV text field in double quotes: a quote is doubled and a control byte becomes '?'; all other
// bytes, UTF-8 or not, are kept.
void append_csv_text(std::string &out, std::string_view text);
// The bytes append_csv_text() appends for `text`.
std::size_t csv_text_length(std::string_view text);
// A JSON string literal, quotes included. Control characters, '"', '\\', '<', '>', '&' and the
// line separators U+2028/U+2029 are escaped; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string &out, std::string_view text);
// Text for an HTML element or a quoted attribute: & < > " ' as character references; bytes that
// are not UTF-8 become U+FFFD; control characters other than tab become U+FFFD too.
void append_html(std::string &out, std::string_view text);
std::string html_text(std::string_view text);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_FORMAT_H
