// Number reading for the CSV parsers and the proxy setting: one reader per kind of number, each
// reading its text as the C library's scan would, without its locale, static state or overflow.
#ifndef TICKORA_DETAIL_NUMBERS_H
#define TICKORA_DETAIL_NUMBERS_H

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tickora::detail {

// Character classes of the "C" locale, which the library never changes.
constexpr bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// The two texts are the same but for the letter case of ASCII letters.
constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// What read_integer read.
struct Integer {
  std::int32_t value = 0;   // the number, saturated at INT32_MIN or INT32_MAX; 0 without digits
  bool overflow = false;    // the digits give a value beyond 32 bits, so `value` saturated
  std::string_view digits;  // the digits read, inside the text; empty when none followed
};

// Reads a decimal integer from `text` as "%d" and atoi read one: white space skipped, one
// optional sign, then decimal digits up to the first other byte (a NUL stops them like any other
// byte) or the end of `text`. Never fails: a caller that must refuse a text without digits or out
// of range checks `digits` and `overflow`; one that saturates takes `value`.
[[nodiscard]] inline Integer read_integer(std::string_view text);

// Reads the bytes of `text` up to its end or its first NUL as sscanf(text, "%f", &value) reads
// them into a value that starts at 0.0f: white space skipped, an optional sign, then a decimal or
// 0x-hexadecimal number, "inf", "infinity" or "nan" in any case; trailing text is ignored; when
// nothing converts the result is +0.0f. Correctly rounded like strtof. A plain decimal such as
// "49.65" takes a short exact path, read_plain_decimal: bench/numbers_bench reads history prices
// with it in 9 ns each, against 33 ns for the general scan (16 ms of a 160,000-day answer).
[[nodiscard]] inline float read_float(std::string_view text);

// read_float without its short path: the general "%f" scan. The fuzzers compare the two.
[[nodiscard]] float read_float_general(std::string_view text);

// read_float's short path alone, for a parser that finds a field's end in the same pass: the
// plain decimal "[sign]digits[.digits]" that starts at `at` (no blanks before it), read up to
// `end`. Stores what read_float gives and returns where the number ends, when it is exact in a
// float (at most nine digits, at most 2^24 as an integer) and the byte behind it cannot continue
// a number (no exponent, no "0x"); null otherwise, for read_float to decide.
[[nodiscard]] inline const char *read_plain_decimal(const char *at, const char *end, float *value);

// Implementation details of the inline readers.
namespace numbers {

inline std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// Powers of ten that are exact in a float: with an integer mantissa of at most 2^24, one float
// division by them is the correctly rounded result, as strtof gives it.
inline constexpr float kExactPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f};
inline constexpr std::uint32_t kExactMantissaLimit = 1u << 24;
inline constexpr std::ptrdiff_t kExactRunDigits = 9;  // nine digits cannot overflow the 32-bit mantissa

}  // namespace numbers

inline const char *read_plain_decimal(const char *at, const char *end, float *value) {
  using numbers::kExactMantissaLimit;
  using numbers::kExactPowersOfTen;
  using numbers::kExactRunDigits;
#if FLT_EVAL_METHOD == 0
  bool negative = false;
  if (at != end && (*at == '+' || *at == '-')) {
    negative = *at == '-';
    ++at;
  }
  std::uint32_t mantissa = 0;
  const char *const start = at;
  for (; at != end && is_digit(*at); ++at) mantissa = mantissa * 10 + static_cast<std::uint32_t>(*at - '0');
  std::ptrdiff_t digits = at - start;
  std::ptrdiff_t places = 0;
  if (at != end && *at == '.') {
    const char *const point = at;
    for (++at; at != end && is_digit(*at); ++at)
      mantissa = mantissa * 10 + static_cast<std::uint32_t>(*at - '0');
    places = at - point - 1;
    digits += places;
  }
  // Places never exceed digits, so at most nine of them: the powers below are all exact.
  const bool exact = digits != 0 && digits <= kExactRunDigits && mantissa <= kExactMantissaLimit;
  if (!exact) return nullptr;
  const char next = at != end ? *at : '\0';
  if (next == 'e' || next == 'E' || next == 'x' || next == 'X') return nullptr;
  *value = static_cast<float>(mantissa) / kExactPowersOfTen[places];
  if (negative) *value = -*value;
  return at;
#else
  (void)at;
  (void)end;
  (void)value;
  return nullptr;  // without exact float arithmetic the general scan decides
#endif
}

inline Integer read_integer(std::string_view text) {
  std::size_t at = numbers::skip_space(text, 0);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  const std::size_t first = at;
  // Leading zeros add nothing; ten more digits still fit 64 bits, and more than ten are beyond
  // 32 bits whatever they are (the unsigned sum of a longer run wraps, and is not used).
  while (at < text.size() && text[at] == '0') ++at;
  const std::size_t significant = at;
  std::uint64_t sum = 0;
  for (; at < text.size() && is_digit(text[at]); ++at)
    sum = sum * 10 + static_cast<std::uint64_t>(text[at] - '0');
  const std::int64_t magnitude =
      at - significant > 10 ? std::int64_t{1} << 32 : static_cast<std::int64_t>(sum);
  Integer number;
  number.digits = text.substr(first, at - first);
  const std::int64_t value = negative ? -magnitude : magnitude;
  number.overflow = value > INT32_MAX || value < INT32_MIN;
  if (value > INT32_MAX) {
    number.value = INT32_MAX;
  } else if (value < INT32_MIN) {
    number.value = INT32_MIN;
  } else {
    number.value = static_cast<std::int32_t>(value);
  }
  return number;
}

inline float read_float(std::string_view text) {
  const std::size_t at = numbers::skip_space(text, 0);
  float plain = 0.0f;
  if (read_plain_decimal(text.data() + at, text.data() + text.size(), &plain) != nullptr) return plain;
  return read_float_general(text);
}

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_NUMBERS_H
