// Number reading for the CSV parsers and the proxy setting: one reader per kind of number, each
// reading its text as the C library's scan would, without its locale, static state or overflow.
#ifndef TICKORA_DETAIL_NUMBERS_H
#define TICKORA_DETAIL_NUMBERS_H

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  std::int64_t wide = 0;    // the number, saturated at INT64_MIN or INT64_MAX; 0 without digits
  bool overflow = false;    // the digits give a value beyond 32 bits, so `value` saturated
  std::string_view digits;  // the digits read, inside the text; empty when none followed
};

// Reads a decimal integer from `text` as "%d" and atoi read one: white space skipped, one
// optional sign, then decimal digits up to the first other byte (a NUL stops them like any other
// byte) or the end of `text`. Never fails: a caller that must refuse a text without digits or out
// of range checks `digits` and `overflow`; one that saturates takes `value` or `wide`.
[[nodiscard]] inline Integer read_integer(std::string_view text);

// Reads the bytes of `text` up to its end or its first NUL as sscanf(text, "%f", &value) reads
// them into a value that starts at 0.0f: white space skipped, an optional sign, then a decimal or
// 0x-hexadecimal number, "inf", "infinity" or "nan" in any case; trailing text is ignored; when
// nothing converts the result is +0.0f. Correctly rounded like strtof. A plain decimal such as
// "49.65" takes a short exact path (scan_plain_decimal, exact_float): bench/numbers_bench reads
// history prices with it in 9 ns each, against 33 ns for the general scan (16 ms of a 160,000-day
// answer).
[[nodiscard]] inline float read_float(std::string_view text);

// read_float without its short path: the general "%f" scan. The fuzzers compare the two.
[[nodiscard]] float read_float_general(std::string_view text);

// read_float for a double: the text as sscanf(text, "%lf", &value) reads it, correctly rounded
// like strtod, with the same short path for plain decimals.
[[nodiscard]] inline double read_double(std::string_view text);
[[nodiscard]] double read_double_general(std::string_view text);

// A price as the parsers keep it: the number of the text rounded once to each precision.
struct Price {
  float single = 0.0f;
  double exact = 0.0;
};
[[nodiscard]] inline Price read_price(std::string_view text);

// read_price for a parser that finds a field's end in the same pass: the field that starts at `at`
// (no blanks before it) and runs to `end`. Returns where its plain decimal ended, or null when it
// is none and the general scans read it.
inline const char *read_price_at(const char *at, const char *end, Price *price);

// A plain decimal "[sign]digits[.digits]" of at most 19 digits, as scan_plain_decimal found it.
struct PlainDecimal {
  std::uint64_t mantissa = 0;  // the digits without the point, as one integer
  int places = 0;              // digits behind the point
  int digits = 0;              // all digits, leading zeros too
  bool negative = false;
};

// The plain decimal that starts at `at` (no blanks before it), read up to `end`: returns where it
// ends, or null when it has no digit or more than 19, or when the byte behind it could continue a
// number (an exponent, "0x"), so that only the general scan can read it.
[[nodiscard]] inline const char *scan_plain_decimal(const char *at, const char *end, PlainDecimal *number);

// The short paths: true, with the value the general scan gives, when `number` converts with one
// exact division, as every price of a few digits does (a float: at most nine digits and 2^24; a
// double: at most 2^53). False leaves the value to the general scan. exact_price sets both or
// neither, with one division.
[[nodiscard]] inline bool exact_float(const PlainDecimal &number, float *value);
[[nodiscard]] inline bool exact_double(const PlainDecimal &number, double *value);
[[nodiscard]] inline bool exact_price(const PlainDecimal &number, Price *price);

// Implementation details of the inline readers.
namespace numbers {

inline std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// Powers of ten that are exact in a double: with an integer mantissa of at most 2^53, one division
// by them is the correctly rounded result, as strtod gives it.
inline constexpr double kDoublePowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr std::uint64_t kFloatMantissaLimit = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kDoubleMantissaLimit = std::uint64_t{1} << 53;
inline constexpr int kFloatRunDigits = 9;  // so the float's places stay within its table
inline constexpr int kPlainDigits = 19;    // nineteen digits cannot overflow the 64-bit mantissa
// Exact float and double arithmetic: without it (x87) the general scan decides every number.
inline constexpr bool kExactArithmetic = FLT_EVAL_METHOD == 0;

// Eight bytes of text read as one word, eight digits at a time: the first byte is the lowest
// only on a little-endian machine, so only there are the word readers used.
inline constexpr bool kWordDigits = std::endian::native == std::endian::little;
inline constexpr std::uint64_t kZeroBytes = 0x3030303030303030ULL;  // eight '0'

// The eight bytes from `at` (all readable) with '0' taken out of each, so that a digit's byte is
// its value 0 to 9 and every other byte is above 9.
inline std::uint64_t digit_word(const char *at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word ^ kZeroBytes;
}

// The top bit of each byte of a digit_word that holds no digit (a value above 9): the low seven
// bits plus 0x76 reach the top bit from 10 on, and cannot carry into the next byte.
inline std::uint64_t non_digit_bytes(std::uint64_t digits) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kUpTo9 = 0x7676767676767676ULL;
  constexpr std::uint64_t kTopBits = 0x8080808080808080ULL;
  return (((digits & kLow7) + kUpTo9) | digits) & kTopBits;
}

// The number of digit bytes before the first flagged one of non_digit_bytes; 8 for none.
inline int digits_before_flag(std::uint64_t flags) {
  return flags == 0 ? 8 : std::countr_zero(flags) / 8;
}

// The low `count` bytes (0 to 7) of a word.
inline std::uint64_t low_bytes(std::uint64_t word, int count) {
  return word & ((std::uint64_t{1} << (8 * count)) - 1);
}

// The value of the first `count` (1 to 8) digit bytes of a digit_word, the first the most
// significant: they move to the top of the word behind zeros, adjacent bytes are joined into
// pairs, and the four pairs into the number, each step one multiplication for all lanes.
inline std::uint64_t word_value(std::uint64_t digits, int count) {
  std::uint64_t value = digits << (8 * (8 - count));
  value = value * 10 + (value >> 8);
  constexpr std::uint64_t kPairs = 0x000000FF000000FFULL;
  constexpr std::uint64_t kHighPairs = 100 + (std::uint64_t{1000000} << 32);
  constexpr std::uint64_t kLowPairs = 1 + (std::uint64_t{10000} << 32);
  return ((value & kPairs) * kHighPairs + ((value >> 16) & kPairs) * kLowPairs) >> 32;
}

inline constexpr std::uint64_t kWordPowersOfTen[] = {1,      10,      100,      1000,     10000,
                                                     100000, 1000000, 10000000, 100000000};

// Appends the decimal digits from `at` on to `*sum`; returns where they end. Where eight bytes
// are left they are read as one word; the sum then wraps past 64 bits as the byte loop's does.
// The digit's value is its distance from '0', which also tells whether it is one: one subtraction
// and one comparison a digit (callgrind: the 160,000-day parse takes 4 % fewer instructions than
// with is_digit and a second subtraction).
inline const char *add_digits(const char *at, const char *end, std::uint64_t *sum) {
  std::uint64_t value = *sum;
  while (kWordDigits && end - at >= 8) {
    const std::uint64_t digits = digit_word(at);
    const int count = digits_before_flag(non_digit_bytes(digits));
    if (count == 0) break;
    value = value * kWordPowersOfTen[count] + word_value(digits, count);
    at += count;
    if (count < 8) {
      *sum = value;
      return at;
    }
  }
  for (; at != end; ++at) {
    const auto digit = static_cast<std::uint64_t>(static_cast<unsigned char>(*at)) - '0';
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  *sum = value;
  return at;
}

// scan_plain_decimal of an unsigned decimal that ends within the eight bytes from `at` (all
// readable), from one digit_word: the first flagged byte ends the whole part; when it is the
// point, the next ends the decimals, and the bytes on both sides of the point are joined into one
// run of digits. Null when the word does not hold the whole number or it has no digit, so that
// the byte loop decides.
inline const char *scan_plain_decimal_word(const char *at, PlainDecimal *number) {
  const std::uint64_t digits = digit_word(at);
  const std::uint64_t flags = non_digit_bytes(digits);
  if (flags == 0) return nullptr;
  const int whole = std::countr_zero(flags) / 8;
  int stop = whole;
  std::uint64_t run = low_bytes(digits, whole);
  if (at[whole] == '.') {
    const std::uint64_t after_point = flags & (flags - 1);
    if (after_point == 0) return nullptr;
    stop = std::countr_zero(after_point) / 8;
    run |= low_bytes(digits >> 8, stop - 1) & ~low_bytes(~std::uint64_t{0}, whole);
  }
  const int count = stop - (stop != whole ? 1 : 0);
  const char next = at[stop];
  if (count == 0 || next == 'e' || next == 'E' || next == 'x' || next == 'X') return nullptr;
  number->mantissa = word_value(run, count);
  number->places = stop - whole - (stop != whole ? 1 : 0);
  number->digits = count;
  number->negative = false;
  return at + stop;
}

}  // namespace numbers

inline const char *scan_plain_decimal(const char *at, const char *end, PlainDecimal *number) {
  if (numbers::kWordDigits && end - at >= 8) {
    const char *const stop = numbers::scan_plain_decimal_word(at, number);
    if (stop != nullptr) return stop;
  }
  bool negative = false;
  if (at != end && (*at == '+' || *at == '-')) {
    negative = *at == '-';
    ++at;
  }
  // The sum wraps past 19 digits (unsigned, so defined), and such a run is refused below.
  std::uint64_t mantissa = 0;
  const char *const start = at;
  at = numbers::add_digits(at, end, &mantissa);
  std::ptrdiff_t digits = at - start;
  std::ptrdiff_t places = 0;
  if (at != end && *at == '.') {
    const char *const point = at;
    at = numbers::add_digits(at + 1, end, &mantissa);
    places = at - point - 1;
    digits += places;
  }
  if (digits == 0 || digits > numbers::kPlainDigits) return nullptr;
  const char next = at != end ? *at : '\0';
  if (next == 'e' || next == 'E' || next == 'x' || next == 'X') return nullptr;
  number->mantissa = mantissa;
  number->places = static_cast<int>(places);
  number->digits = static_cast<int>(digits);
  number->negative = negative;
  return at;
}

namespace numbers {

// The quotient of a mantissa of at most 2^53 and an exact power of ten, correctly rounded. The
// mantissa goes through int64_t, whose conversion is one instruction where uint64_t's is several.
inline double exact_quotient(const PlainDecimal &number) {
  const double magnitude = static_cast<double>(static_cast<std::int64_t>(number.mantissa)) /
                           kDoublePowersOfTen[static_cast<std::size_t>(number.places)];
  return number.negative ? -magnitude : magnitude;
}

// Whether the float's short path applies: then mantissa and power are both exact floats, and
// their quotient taken in double and rounded to float is the float division's own result (53
// bits are more than the 2 * 24 + 2 that make the second rounding harmless).
inline bool float_is_exact(const PlainDecimal &number) {
  return kExactArithmetic && number.digits <= kFloatRunDigits && number.mantissa <= kFloatMantissaLimit;
}

}  // namespace numbers

inline bool exact_float(const PlainDecimal &number, float *value) {
  if (!numbers::float_is_exact(number)) return false;
  *value = static_cast<float>(numbers::exact_quotient(number));
  return true;
}

inline bool exact_double(const PlainDecimal &number, double *value) {
  if (!numbers::kExactArithmetic || number.mantissa > numbers::kDoubleMantissaLimit) return false;
  *value = numbers::exact_quotient(number);  // at most 19 places, within the table
  return true;
}

inline bool exact_price(const PlainDecimal &number, Price *price) {
  if (!numbers::float_is_exact(number)) return false;
  price->exact = numbers::exact_quotient(number);
  price->single = static_cast<float>(price->exact);
  return true;
}

inline Integer read_integer(std::string_view text) {
  std::size_t at = numbers::skip_space(text, 0);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  const std::size_t first = at;
  // Leading zeros add nothing; nineteen more digits still fit 64 bits unsigned, and more than
  // nineteen are beyond 63 bits whatever they are (the sum of a longer run wraps, and is not used).
  while (at < text.size() && text[at] == '0') ++at;
  const std::size_t significant = at;
  std::uint64_t sum = 0;
  const char *const digits_end = numbers::add_digits(text.data() + at, text.data() + text.size(), &sum);
  at = static_cast<std::size_t>(digits_end - text.data());
  constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // of INT64_MIN
  const std::uint64_t limit = negative ? kMaxMagnitude : kMaxMagnitude - 1;
  const bool beyond_64_bits = at - significant > 19 || sum > limit;
  Integer number;
  number.digits = text.substr(first, at - first);
  if (beyond_64_bits) {
    number.wide = negative ? INT64_MIN : INT64_MAX;
  } else {
    // Unsigned negation is exact, and the conversion of INT64_MIN's magnitude is modular.
    number.wide = static_cast<std::int64_t>(negative ? 0 - sum : sum);
  }
  number.overflow = number.wide > INT32_MAX || number.wide < INT32_MIN;
  if (number.wide > INT32_MAX) {
    number.value = INT32_MAX;
  } else if (number.wide < INT32_MIN) {
    number.value = INT32_MIN;
  } else {
    number.value = static_cast<std::int32_t>(number.wide);
  }
  return number;
}

namespace numbers {

// The short path where it applies, else the general scan.
template <typename Real, bool (*Exact)(const PlainDecimal &, Real *), Real (*General)(std::string_view)>
Real read_with_short_path(std::string_view text) {
  const std::size_t at = skip_space(text, 0);
  PlainDecimal number;
  Real value = 0;
  if (scan_plain_decimal(text.data() + at, text.data() + text.size(), &number) != nullptr &&
      Exact(number, &value))
    return value;
  return General(text);
}

}  // namespace numbers

inline float read_float(std::string_view text) {
  return numbers::read_with_short_path<float, exact_float, read_float_general>(text);
}

inline double read_double(std::string_view text) {
  return numbers::read_with_short_path<double, exact_double, read_double_general>(text);
}

inline const char *read_price_at(const char *at, const char *end, Price *price) {
  PlainDecimal number;
  const char *const stop = scan_plain_decimal(at, end, &number);
  if (stop != nullptr && exact_price(number, price)) return stop;
  const std::string_view text(at, static_cast<std::size_t>(end - at));
  price->single = read_float_general(text);
  if (stop == nullptr || !exact_double(number, &price->exact)) price->exact = read_double_general(text);
  return stop;
}

inline Price read_price(std::string_view text) {
  const std::size_t at = numbers::skip_space(text, 0);
  Price price;
  (void)read_price_at(text.data() + at, text.data() + text.size(), &price);
  return price;
}

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_NUMBERS_H
