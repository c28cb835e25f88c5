// Small ASCII text helpers shared by every reader of the service: blanks, digits and
// case-insensitive comparison. Bytes above 0x7F are never letters, digits or blanks here.
#ifndef TICKORA_SERVICE_TEXT_H
#define TICKORA_SERVICE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tickora::service {

// A space or a tab: what HTTP calls optional white space, and what a CSV field may be padded with.
inline bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// `text` without the blanks at either end.
inline std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

inline char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are the same text but for the case of ASCII letters.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// `text` with its ASCII letters in lower case.
std::string lower_case(std::string_view text);

// The value of 1 to `max_digits` decimal digits (at most 19) and nothing else; nullopt for
// anything else, the empty text included.
std::optional<std::uint64_t> read_digits(std::string_view text, std::size_t max_digits);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_TEXT_H
