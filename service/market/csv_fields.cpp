// Splitting short lines into fields, and finding the lines that hold something.
#include "csv_fields.h"

#include <algorithm>

namespace tickora::service::price_reading {

std::optional<std::vector<std::string>> split_fields(std::string_view line, char separator) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at <= line.size()) {
    const auto field = next_field(line, at, separator);
    if (!field) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < field->text.size(); ++i) {
      text += field->text[i];
      if (field->quoted && field->text[i] == '"') ++i;  // the second of a doubled quote
    }
    fields.push_back(std::move(text));
  }
  return fields;
}

bool is_blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return is_padding(c); });
}

// The next non-blank line at `at`, moving `at` past it and counting it in `number`; empty at the end.
std::string_view next_content_line(std::string_view text, std::size_t &at, std::size_t &number) {
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!is_blank_line(line)) return line;
  }
  return {};
}

}  // namespace tickora::service::price_reading
