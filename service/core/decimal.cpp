// The exact readers and the writer of prices and volumes.
//
// A price's text is split into its digits and a decimal exponent; the usual text (no exponent, at
// most 8 decimals) is computed at once. Everything else goes through its significant digits as
// text, so that any number of digits is read without overflow and rounding sees every digit.
// Single-precision noise is recognised by comparing digits, never by trusting a conversion: the
// float nearest to the text is written back in the forms exporters use (or, for the usual form,
// its shortest decimal is tested exactly on the text's digits as one integer), and only a text
// that equals one of them digit for digit is taken for that float.
#include "decimal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

#include "powers_of_ten.h"

namespace tickora::service {
namespace {

// Exponents past this are saturated: no value can use them, and the sums below cannot overflow.
constexpr std::int64_t kExponentLimit = 1'000'000;

[[gnu::always_inline]] inline bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') <= 9;
}

// The parts of a number's text: its digits before and after the point (the whole part still with
// its group commas) and the exponent that follows them.
struct NumberText {
  std::string_view whole;
  bool grouped = false;  // `whole` holds commas
  std::string_view fraction;
  std::int64_t exponent = 0;
  bool has_exponent = false;
};

[[gnu::always_inline]] inline std::size_t digit_count(std::string_view text) {
  std::size_t count = 0;
  while (count < text.size() && is_digit(text[count])) ++count;
  return count;
}

// The whole part at the start of `text`: plain digits, or with `grouped` 1 to 3 digits followed by
// ",ddd" groups. Its length, or nullopt for a comma out of place.
[[gnu::always_inline]] inline std::optional<std::size_t> whole_length(std::string_view text, bool grouped) {
  std::size_t used = digit_count(text);
  if (!grouped || used == 0 || used > 3 || used == text.size() || text[used] != ',') return used;
  while (used < text.size() && text[used] == ',') {
    if (digit_count(text.substr(used + 1)) != 3) return std::nullopt;
    used += 4;
  }
  if (used < text.size() && is_digit(text[used])) return std::nullopt;
  return used;
}

std::optional<std::int64_t> exponent_of(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || digit_count(text) != text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) value = std::min(kExponentLimit, value * 10 + (c - '0'));
  return negative ? -value : value;
}

// Splits an unsigned number's text; nullopt when it is none.
[[gnu::always_inline]] inline std::optional<NumberText> split_number(std::string_view text, bool grouped) {
  NumberText number;
  const auto whole = whole_length(text, grouped);
  if (!whole) return std::nullopt;
  number.whole = text.substr(0, *whole);
  number.grouped = grouped && number.whole.size() > 3 && number.whole.find(',') != std::string_view::npos;
  text.remove_prefix(*whole);
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    number.fraction = text.substr(0, digit_count(text));
    text.remove_prefix(number.fraction.size());
  }
  if (number.whole.empty() && number.fraction.empty()) return std::nullopt;
  if (!text.empty() && (text.front() == 'e' || text.front() == 'E')) {
    const auto exponent = exponent_of(text.substr(1));
    if (!exponent) return std::nullopt;
    number.exponent = *exponent;
    number.has_exponent = true;
    text = {};
  }
  if (!text.empty()) return std::nullopt;
  return number;
}

// A number as its significant digits (no leading or trailing zeros; empty for zero) times
// 10^exponent.
struct Significant {
  std::string digits;
  std::int64_t exponent = 0;
  bool operator==(const Significant &) const = default;
};

Significant significant_of(const NumberText &number) {
  Significant value;
  for (const char c : number.whole) {
    if (c != ',' && (c != '0' || !value.digits.empty())) value.digits += c;
  }
  for (const char c : number.fraction) {
    if (c != '0' || !value.digits.empty()) value.digits += c;
  }
  value.exponent = number.exponent - static_cast<std::int64_t>(number.fraction.size());
  const std::size_t kept = value.digits.find_last_not_of('0') + 1;  // npos + 1 is 0: all zeros
  value.exponent += static_cast<std::int64_t>(value.digits.size() - kept);
  value.digits.resize(kept);
  if (value.digits.empty()) value.exponent = 0;
  return value;
}

// The value of digits, group commas skipped.
[[gnu::always_inline]] inline std::int64_t digits_value(std::string_view digits) {
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c != ',') value = value * 10 + (c - '0');
  }
  return value;
}

// The decimals that units of 10^-8 need: 8 less their trailing zeros, at least 0.
int decimals_of(std::int64_t units) {
  int decimals = kPriceDecimals;
  while (decimals > 0 && units % 10 == 0) {
    units /= 10;
    --decimals;
  }
  return decimals;
}

PriceRead exact_units(std::int64_t units) {
  return PriceRead{units, decimals_of(units), NumberStatus::kExact};
}

PriceRead with_sign(PriceRead read, bool negative) {
  if (negative) read.units = -read.units;
  return read;
}

// A value of at most 8 decimals: exact, or too large.
PriceRead whole_units(const Significant &value) {
  const std::int64_t shift = value.exponent + kPriceDecimals;  // >= 0
  if (static_cast<std::int64_t>(value.digits.size()) + shift > 18) return {0, 0, NumberStatus::kTooLarge};
  return exact_units(digits_value(value.digits) * kPowersOfTen[static_cast<std::size_t>(shift)]);
}

// A value of more than 8 decimals, rounded half to even to 8.
PriceRead rounded_units(const Significant &value) {
  const std::int64_t kept = static_cast<std::int64_t>(value.digits.size()) + value.exponent + kPriceDecimals;
  if (kept > 18) return {0, 0, NumberStatus::kTooLarge};
  const std::string_view digits = value.digits;
  const auto kept_digits = static_cast<std::size_t>(std::max<std::int64_t>(kept, 0));
  std::int64_t units = digits_value(digits.substr(0, kept_digits));
  if (kept >= 0) {
    const std::string_view dropped = digits.substr(kept_digits);  // not empty, last digit not 0
    const bool above_half = dropped[0] > '5' || (dropped[0] == '5' && dropped.size() > 1);
    const bool half = dropped[0] == '5' && dropped.size() == 1;
    if (above_half || (half && units % 2 == 1)) ++units;
  }
  if (units == 0) return {0, 0, NumberStatus::kTooSmall};
  if (units > kMaxPriceUnits) return {0, 0, NumberStatus::kTooLarge};
  return PriceRead{units, decimals_of(units), NumberStatus::kRounded};
}

std::optional<Significant> significant_of_text(std::string_view text) {
  const auto number = split_number(text, false);
  if (!number) return std::nullopt;
  return significant_of(*number);
}

// The single-precision value whose exporter's text `value` is, as its own shortest decimal; nullopt
// when `value` is no such text. Exporters widen the float to a double and write that double's
// shortest form (pandas, yfinance) or, rarely, its exact expansion; both are compared digit for
// digit with the text, so a text that merely lies near a float is never taken for it.
std::optional<Significant> single_precision_origin(const Significant &value) {
  if (value.digits.size() > 120) return std::nullopt;  // longer than any float's exact expansion
  const std::string text = value.digits + "e" + std::to_string(value.exponent);
  float nearest = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), nearest);
  if (parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size()) return std::nullopt;
  if (nearest == 0 || nearest > std::numeric_limits<float>::max()) return std::nullopt;
  std::array<char, 160> buffer;
  char *const begin = buffer.data();
  char *const end = begin + buffer.size();
  const auto written_as = [&](std::to_chars_result result) {
    return result.ec == std::errc{} ? significant_of_text(std::string_view(begin, result.ptr)) : std::nullopt;
  };
  const double widened = nearest;
  const bool shortest_double = written_as(std::to_chars(begin, end, widened)) == value;
  // 120 digits after the first hold every float's expansion exactly.
  const bool expansion =
      written_as(std::to_chars(begin, end, widened, std::chars_format::scientific, 120)) == value;
  if (!shortest_double && !expansion) return std::nullopt;
  return written_as(std::to_chars(begin, end, nearest));
}

// The usual noise, as pandas writes a float: the shortest text of its widening to a double
// ("131.52999877929688"). Only when the text is the shortest decimal of a float's widening,
// tested on the digits as one integer against the float's exact binary value, is it taken, as
// that float's own shortest decimal ("131.53").
// Nullopt leaves every other text to single_precision_origin(), which gives the same for this
// one: this branch only spares it the digit strings and the conversions to text.
std::optional<PriceRead> widened_float_units(const NumberText &number) {
  if (number.has_exponent || number.grouped || number.whole.empty() ||
      number.whole.size() + number.fraction.size() > 18) {
    return std::nullopt;
  }
  const auto digits = static_cast<std::uint64_t>(digits_value(number.whole)) *
                          static_cast<std::uint64_t>(kPowersOfTen[number.fraction.size()]) +
                      static_cast<std::uint64_t>(digits_value(number.fraction));
  const PriceRead read = read_widened_float(digits, number.fraction.size());
  if (read.status != NumberStatus::kExact) return std::nullopt;
  return read;
}

PriceRead units_of(const NumberText &number) {
  // The usual text: no exponent, at most 8 decimals, at most 10 digits before the point (13
  // characters with their group commas, which digits_value() skips).
  if (!number.has_exponent && number.fraction.size() <= kPriceDecimals &&
      number.whole.size() <= (number.grouped ? 13U : 10U)) {
    std::size_t decimals = number.fraction.size();
    while (decimals > 0 && number.fraction[decimals - 1] == '0') --decimals;
    return PriceRead{
        digits_value(number.whole) * kUnitsPerWhole +
            digits_value(number.fraction) * kPowersOfTen[kPriceDecimals - number.fraction.size()],
        static_cast<int>(decimals), NumberStatus::kExact};
  }
  if (number.fraction.size() > kPriceDecimals) {
    if (const auto noise = widened_float_units(number)) return *noise;
  }
  const Significant value = significant_of(number);
  if (value.digits.empty()) return exact_units(0);
  if (value.exponent + kPriceDecimals >= 0) return whole_units(value);
  if (const auto origin = single_precision_origin(value); origin && origin->exponent + kPriceDecimals >= 0) {
    const PriceRead recovered = whole_units(*origin);
    if (recovered.status == NumberStatus::kExact) return recovered;
  }
  return rounded_units(value);
}

// A price as it is written: the magnitude's whole part, and its decimals as a number of
// `decimals` digits. Whole cents, the usual price, keep their two digits; any other value keeps
// eight less its trailing zeros.
struct PriceDigits {
  std::uint64_t whole = 0;
  std::uint32_t fraction = 0;
  std::size_t decimals = 2;
};

PriceDigits price_digits(std::int64_t units) {
  constexpr auto kPerWhole = static_cast<std::uint64_t>(kUnitsPerWhole);
  const std::uint64_t magnitude =
      units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  PriceDigits price{magnitude / kPerWhole, static_cast<std::uint32_t>(magnitude % kPerWhole), kPriceDecimals};
  if (price.fraction % 1'000'000 == 0) {
    price.fraction /= 1'000'000;
    price.decimals = 2;
    return price;
  }
  while (price.fraction % 10 == 0) {
    price.fraction /= 10;
    --price.decimals;
  }
  return price;
}

}  // namespace

PriceRead read_price(std::string_view text, bool grouped) {
  bool negative = false;
  const auto take = [&](char c) {
    const bool taken = !text.empty() && text.front() == c;
    if (taken) text.remove_prefix(1);
    return taken;
  };
  negative = take('-');
  take('$');
  if (!negative) negative = take('-');
  const auto number = split_number(text, grouped);
  if (!number) return {};
  return with_sign(units_of(*number), negative);
}

VolumeRead read_volume(std::string_view text, bool grouped) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const auto whole = whole_length(text, grouped);
  if (!whole || *whole == 0 || *whole != text.size()) return {};
  std::uint64_t value = 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (const char c : text) {
    if (c == ',') continue;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return {0, NumberStatus::kTooLarge};
    value = value * 10 + digit;
  }
  if (negative && value != 0) return {0, NumberStatus::kNegative};
  return {static_cast<std::int64_t>(value), NumberStatus::kExact};
}

char *write_price(char *out, std::int64_t units) {
  const PriceDigits price = price_digits(units);
  if (units < 0) *out++ = '-';
  out = std::to_chars(out, out + 20, price.whole).ptr;
  *out++ = '.';
  std::uint32_t fraction = price.fraction;
  for (std::size_t i = price.decimals; i > 0; --i) {
    out[i - 1] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return out + price.decimals;
}

void append_price(std::string &out, std::int64_t units) {
  std::array<char, kMaxPriceBytes> text;
  out.append(text.data(), write_price(text.data(), units));
}

std::string price_text(std::int64_t units) {
  std::string out;
  append_price(out, units);
  return out;
}

std::size_t price_length(std::int64_t units) {
  const PriceDigits price = price_digits(units);
  std::size_t whole_digits = 1;
  for (std::uint64_t rest = price.whole / 10; rest != 0; rest /= 10) ++whole_digits;
  return (units < 0 ? 1 : 0) + whole_digits + 1 + price.decimals;
}

}  // namespace tickora::service
