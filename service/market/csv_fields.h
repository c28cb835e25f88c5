// The CSV layer of price files and names.csv: lines, fields, quotes and blanks.
#ifndef TICKORA_SERVICE_CSV_FIELDS_H
#define TICKORA_SERVICE_CSV_FIELDS_H

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "price_file.h"
#include "text.h"

namespace tickora::service::price_reading {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A blank, or the carriage return of a CRLF line end: what a field may be padded with.
inline bool is_padding(char c) {
  return is_blank(c) || c == '\r';
}

// `text` without its padding at either end.
[[gnu::always_inline]] inline std::string_view trim_padding(std::string_view text) {
  while (!text.empty() && is_padding(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_padding(text.back())) text.remove_suffix(1);
  return text;
}

// One CSV field: its text without the enclosing quotes, and whether it had them. A doubled quote
// inside a quoted field stays doubled: no field that is read holds one, and an ignored one needs
// only to be skipped.
struct Field {
  std::string_view text;
  bool quoted = false;
};

// Takes the field at `at` in `line` and moves `at` past its comma (to line.size() + 1 after the
// last field). Blanks around a field are dropped. Nullopt when a quote is left open or text
// follows a closing quote.
[[gnu::always_inline]] inline std::optional<Field> next_field(std::string_view line, std::size_t &at,
                                                              char separator = ',') {
  while (at < line.size() && line[at] != separator && is_padding(line[at])) ++at;
  if (at < line.size() && line[at] == '"') {
    const std::size_t begin = at + 1;
    std::size_t end = begin;
    while (true) {
      end = line.find('"', end);
      if (end == std::string_view::npos) return std::nullopt;
      if (end + 1 < line.size() && line[end + 1] == '"') {
        end += 2;
        continue;
      }
      break;
    }
    at = end + 1;
    while (at < line.size() && line[at] != separator && is_padding(line[at])) ++at;
    if (at < line.size() && line[at] != separator) return std::nullopt;
    ++at;
    return Field{line.substr(begin, end - begin), true};
  }
  const std::size_t begin = at;
  while (at < line.size() && line[at] != separator) ++at;  // fields are short: a plain loop beats find()
  const Field field{trim_padding(line.substr(begin, at - begin)), false};
  ++at;
  return field;
}

// Every field of a short line, quotes undoubled (the header, names.csv).
std::optional<std::vector<std::string>> split_fields(std::string_view line, char separator = ',');

// Calls `each(line_number, line)` for every line of `text`, without its line end; stops at the
// first error that `each` returns.
template <typename Each>
std::optional<ParseError> for_each_line(std::string_view text, Each each) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::size_t number = 0;
  const char *at = text.data();
  const char *const end = at + text.size();
  while (at < end) {
    const auto *newline =
        static_cast<const char *>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    const char *line_end = newline != nullptr ? newline : end;
    ++number;
    if (auto error = each(number, std::string_view(at, static_cast<std::size_t>(line_end - at))))
      return error;
    at = line_end + 1;
  }
  return std::nullopt;
}

bool is_blank_line(std::string_view line);

// The next non-blank line at `at`, moving `at` past it and counting it in `number`; empty at the end.
std::string_view next_content_line(std::string_view text, std::size_t &at, std::size_t &number);

}  // namespace tickora::service::price_reading

#endif  // TICKORA_SERVICE_CSV_FIELDS_H
