/*
 * Compares, folds and parses text by byte value through the inline ASCII helpers, so the locale
 * has no influence.
 */
#include "text.h"

#include <algorithm>

namespace tickora::service {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

std::string lower_case(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower_ascii);
  return out;
}

std::optional<std::uint64_t> read_digits(std::string_view text, std::size_t max_digits) {
  // Nineteen nines are still below 2^64, so the loop needs no overflow check.
  if (text.empty() || text.size() > std::min<std::size_t>(max_digits, 19)) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace tickora::service
