// The number readers: "%d"/atoi integers and "%f"/"%lf" floats and doubles, byte for byte what
// the C library reads, but on views, without locale or scanf machinery, and with overflow
// reported or saturated instead of undefined.
//
// Numbers are collected as the "%f" scan collects them and converted with std::from_chars, which
// rounds as strtof and strtod do but lacks the scan's sign, blanks, "0x" prefix and out-of-range
// results; those are handled here, alike for both widths. The short path for plain decimals and the integer
// reader are inline in the header.
#include "detail/numbers.h"

#include <cfloat>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace tickora::detail {
namespace {

bool is_xdigit(char c) {
  const char lower = to_lower(c);
  return is_digit(c) || (lower >= 'a' && lower <= 'f');
}

// The bytes of `text` before its first NUL.
std::string_view up_to_nul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// True when `text` continues at `at` with `word` (lower case), in any letter case.
bool continues_with(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (to_lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

template <typename Real>
Real with_sign(Real magnitude, bool negative) {
  return negative ? -magnitude : magnitude;
}

// Exponent digits after 'e' or 'p', saturated far beyond any double so that no value overflows.
long long exponent_value(std::string_view digits, bool negative) {
  constexpr long long kLimit = 1'000'000'000;
  long long value = 0;
  for (char c : digits) {
    if (value < kLimit) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// A collected number that std::from_chars refused as out of range: the correctly rounded value is
// then infinite when the leading digit sits above the radix point and zero when below. `digits`
// is the mantissa with an optional radix point; `bits_per_digit` is 1 for decimal (the decimal
// exponent decides the side alike) and 4 for hexadecimal, `exponent` the scaled exponent.
template <typename Real>
Real out_of_range(std::string_view digits, long long exponent, int bits_per_digit) {
  const std::size_t point = digits.find('.');
  const std::size_t whole = point == std::string_view::npos ? digits.size() : point;
  long long lead = 0;  // position of the first non-zero digit, relative to the radix point
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] == '.' || digits[i] == '0') continue;
    lead = static_cast<long long>(whole) - static_cast<long long>(i < whole ? i : i - 1) - 1;
    break;
  }
  return lead * bits_per_digit + exponent >= 0 ? std::numeric_limits<Real>::infinity() : Real{0};
}

// The characters the "%f" scan collects from `at` on, before handing them to strtof (strtod): digits, one
// point, and an exponent letter once a digit was seen (a sign may follow it directly), plus hex
// digits before the exponent in hexadecimal. The scan pushes back only the one character that
// stopped it, so "1e" stays collected and strtof then reads just the "1".
struct Collected {
  std::string_view mantissa;
  std::string_view exponent;  // from the exponent letter on; empty when none
};
Collected collect_number(std::string_view text, std::size_t at, bool hex) {
  const char exponent_letter = hex ? 'p' : 'e';
  const std::size_t start = at;
  std::size_t letter = std::string_view::npos;
  bool got_dot = false;
  bool got_digit = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    const bool in_exponent = letter != std::string_view::npos;
    if (is_digit(c) || (!in_exponent && hex && is_xdigit(c))) {
      got_digit = true;
    } else if (in_exponent && at == letter + 1 && (c == '+' || c == '-')) {
      continue;
    } else if (got_digit && !in_exponent && to_lower(c) == exponent_letter) {
      letter = at;
    } else if (!got_dot && !in_exponent && c == '.') {
      got_dot = true;
    } else {
      break;
    }
  }
  if (letter == std::string_view::npos) return {text.substr(start, at - start), {}};
  return {text.substr(start, letter - start), text.substr(letter, at - letter)};
}

// The value strtof (strtod) gives for what the "%f" scan collected (at least one mantissa digit, or in
// hexadecimal possibly none: "0x." reads as the "0"). An exponent counts only when a digit
// follows its letter and optional sign.
template <typename Real>
Real collected_value(Collected number, bool hex, bool negative) {
  if (number.mantissa.find_first_not_of('.') == std::string_view::npos) return with_sign(Real{0}, negative);
  std::string_view exponent_digits;
  bool exponent_negative = false;
  if (!number.exponent.empty()) {
    exponent_digits = number.exponent.substr(1);
    if (!exponent_digits.empty() && (exponent_digits[0] == '+' || exponent_digits[0] == '-')) {
      exponent_negative = exponent_digits[0] == '-';
      exponent_digits.remove_prefix(1);
    }
    if (exponent_digits.empty()) number.exponent = {};
  }
  const char *const end = number.exponent.empty() ? number.mantissa.data() + number.mantissa.size()
                                                  : number.exponent.data() + number.exponent.size();
  Real value = 0;
  const auto result = std::from_chars(number.mantissa.data(), end, value,
                                      hex ? std::chars_format::hex : std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    value =
        out_of_range<Real>(number.mantissa, exponent_value(exponent_digits, exponent_negative), hex ? 4 : 1);
  }
  return with_sign(value, negative);
}

// "nan" or "inf"/"infinity" after the sign, as the "%f" scan reads them. The scan reads "nan" and
// stops (a "(...)" behind is not read, so no payload); after "inf" a further 'i' commits it to the
// whole "infinity", and anything short of that converts nothing.
template <typename Real>
std::optional<Real> special_value(std::string_view text, std::size_t at, bool negative) {
  if (to_lower(text[at]) == 'n') {
    if (!continues_with(text, at, "nan")) return Real{0};
    return with_sign(std::numeric_limits<Real>::quiet_NaN(), negative);
  }
  if (to_lower(text[at]) == 'i') {
    if (!continues_with(text, at, "inf")) return Real{0};
    if (at + 3 < text.size() && to_lower(text[at + 3]) == 'i' && !continues_with(text, at, "infinity")) {
      return Real{0};
    }
    return with_sign(std::numeric_limits<Real>::infinity(), negative);
  }
  return std::nullopt;
}

// The "%f" scan into a float or, as "%lf", into a double.
template <typename Real>
Real read_general(std::string_view field) {
  const std::string_view text = up_to_nul(field);
  std::size_t at = numbers::skip_space(text, 0);
  if (at >= text.size()) return 0;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') {
    negative = text[at] == '-';
    ++at;
    if (at == text.size()) return 0;
  }
  if (const auto special = special_value<Real>(text, at, negative)) return *special;
  const bool hex = text[at] == '0' && at + 1 < text.size() && to_lower(text[at + 1]) == 'x';
  const Collected number = collect_number(text, hex ? at + 2 : at, hex);
  // Nothing collected (or just "0x") fails before conversion: even "-0x" leaves +0.
  if (number.mantissa.empty()) return 0;
  // A decimal point alone is no number either; in hexadecimal the "0" before the 'x' is.
  if (!hex && number.mantissa == ".") return 0;
  return collected_value<Real>(number, hex, negative);
}

}  // namespace

float read_float_general(std::string_view field) {
  return read_general<float>(field);
}

double read_double_general(std::string_view field) {
  return read_general<double>(field);
}

}  // namespace tickora::detail
