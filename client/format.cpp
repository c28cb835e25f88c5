// The client's reports without printf: a history report prints four prices for each of many
// thousands of days, and snprintf costs about 230 ns a number.
//
// A fixed-point double goes through one exact rounding step (round_fixed) on its binary
// significand; its whole part and decimals are then integers, written two digits at a time from
// the right straight into place by the one digit writer (digits_before), which writes the volumes
// too. std::to_chars writes the values too large for the integer step.
// tests/format_test.cpp compares every path with printf.
#include "format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace tickora::client {
namespace {

// Room for any "%.3f" of a double (309 integer digits, sign, point, 3 decimals) or a 64-bit "%d".
constexpr std::size_t kNumberRoom = 320;

// Values at or beyond this are left to to_chars: their scaled significand no longer fits the
// integer step (and the non-finite values have no digits at all).
constexpr double kExactLimit = 1e15;

// Rounds a non-negative double below 2^52 to an integer, ties to even, as the default rounding
// mode does and printf with it: adding 2^52 leaves no bits for a fraction, and subtracting it
// again is exact. Under -ffast-math the sum could be folded away, so such builds call nearbyint.
double round_half_even(double magnitude) {
#ifdef __FAST_MATH__
  return std::nearbyint(magnitude);
#else
  constexpr double kNoFractionBits = 0x1p52;
  return (magnitude + kNoFractionBits) - kNoFractionBits;
#endif
}

char *append(char *out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Blanks from `out` up to `column` bytes after `start` (none when already past); returns the end.
// This is the padding of "%-Nf": the text first, the blanks behind it.
char *pad_to(char *out, const char *start, std::size_t column) {
  const auto used = static_cast<std::size_t>(out - start);
  if (used >= column) return out;
  std::memset(out, ' ', column - used);
  return out + (column - used);
}

// A double rounded to Places decimals as printf rounds it: exactly, ties to even.
struct Rounded {
  bool negative;  // -0.0 and tiny negatives print "-0.000", as printf
  std::uint64_t whole;
  std::uint32_t decimals;
};

constexpr std::uint32_t power_of_ten(int exponent) {
  std::uint32_t power = 1;
  for (; exponent > 0; --exponent) power *= 10;
  return power;
}

// `significand` times 2^-shift (shift 1 to 63) rounded to an integer, ties to even: the bits
// shifted out are compared with one half, and an odd quotient counts a tie as more.
std::uint64_t shift_right_half_even(std::uint64_t significand, int shift) {
  const std::uint64_t quotient = significand >> shift;
  const std::uint64_t rest = significand & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  return quotient + (rest + (quotient & 1) > half ? 1 : 0);
}

// The units of Places decimals split into whole part and decimals. The decimal places are a
// template parameter so that every division by 10^Places is by a constant: the reports print
// only "%.2f" and "%.3f".
template <int Places>
Rounded split_units(bool negative, std::uint64_t units) {
  constexpr std::uint32_t kPower = power_of_ten(Places);
  return Rounded{negative, units / kPower, static_cast<std::uint32_t>(units % kPower)};
}

// The value times 10^Places rounded to an integer as printf rounds the exact binary value. A
// double is significand * 2^exponent with a 53-bit significand, so significand * 10^3 takes at
// most 63 bits and the product is exact; shifting it by the exponent with ties to even gives
// printf's digits. Null at or beyond kExactLimit and for non-finite values.
template <int Places>
std::optional<Rounded> round_fixed_exactly(double value) {
  static_assert(Places <= 3, "the scaled significand must fit 63 bits");
  constexpr std::uint32_t kPower = power_of_ten(Places);
  if (!(std::fabs(value) < kExactLimit)) return std::nullopt;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  constexpr int kFractionBits = 52;
  constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << kFractionBits) - 1;
  const auto biased = static_cast<int>((bits >> kFractionBits) & 0x7ff);
  std::uint64_t significand = bits & kFractionMask;
  int exponent = -1074;  // of the subnormals, biased 0
  if (biased != 0) {
    significand |= std::uint64_t{1} << kFractionBits;
    exponent = biased - 1075;
  }
  const std::uint64_t scaled = significand * kPower;
  std::uint64_t units = 0;
  if (exponent >= 0) [[unlikely]] {  // whole numbers of 2^53 and more
    units = scaled << exponent;      // below kExactLimit * 10^Places, so within 63 bits
  } else if (exponent >= -63) {
    units = shift_right_half_even(scaled, -exponent);
  }  // else the product is below 2^63 * 2^-64, less than one half: 0
  return split_units<Places>(std::signbit(value), units);
}

// round_fixed_exactly, by a shorter way for nearly every price: the double product |value| *
// 10^Places is rounded to an integer with ties to even, which is the exact product's rounding
// unless that product lies close to a half. Below 2^32 the product is off by at most 2^-21, so a
// rounded product farther than 2^-20 from the half settles it; the rest go the exact way
// (bench/format_bench: the lines of a 160,000-day report 14 % faster than always the exact way).
template <int Places>
std::optional<Rounded> round_fixed(double value) {
  constexpr double kPower = power_of_ten(Places);
  constexpr double kShortLimit = 0x1p32;
  constexpr double kClearOfHalf = 0.5 - 0x1p-20;
  const double scaled = std::fabs(value) * kPower;
  if (scaled < kShortLimit) [[likely]] {
    const double units = round_half_even(scaled);  // and scaled - units is exact
    if (std::fabs(scaled - units) < kClearOfHalf) [[likely]]
      return split_units<Places>(std::signbit(value), static_cast<std::uint64_t>(units));
  }
  return round_fixed_exactly<Places>(value);
}

// "00" to "99", so that digits are written two at a time.
struct DigitPairs {
  char text[200];
};
constexpr DigitPairs make_digit_pairs() {
  DigitPairs pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs.text[2 * i] = static_cast<char>('0' + i / 10);
    pairs.text[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
constexpr DigitPairs kDigitPairs = make_digit_pairs();

// ".000" to ".999", so that the three decimals of a history price are one copy.
struct PointAndThreeDecimals {
  char text[4000];
};
constexpr PointAndThreeDecimals make_point_and_three_decimals() {
  PointAndThreeDecimals table{};
  for (int i = 0; i < 1000; ++i) {
    table.text[4 * i] = '.';
    table.text[4 * i + 1] = static_cast<char>('0' + i / 100);
    table.text[4 * i + 2] = static_cast<char>('0' + i / 10 % 10);
    table.text[4 * i + 3] = static_cast<char>('0' + i % 10);
  }
  return table;
}
constexpr PointAndThreeDecimals kPointAndThreeDecimals = make_point_and_three_decimals();

// 10^0 to 10^19, every power of ten a 64-bit value reaches.
constexpr auto kPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t &entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

// The decimal digits of `value`, at least 1. A value of B significant bits has
// floor(B * log10(2)) or one more digits (1233 / 4096 is log10(2) to the precision this needs), and
// one comparison with the next power of ten decides, where a loop would divide once per two digits.
std::size_t digit_count(std::uint64_t value) {
  const std::uint64_t odd = value | 1;  // the same digits: no power of ten lies between the two
  const auto estimate = static_cast<std::size_t>(std::bit_width(odd) * 1233) >> 12;
  return estimate + (odd >= kPowersOfTen[estimate] ? 1 : 0);
}

// The decimal digits of `value` written backwards so that they end just before `end`; returns the
// first digit. Any unsigned width: the decimals and "%d" take 32-bit arithmetic.
template <typename Unsigned>
char *digits_before(char *end, Unsigned value) {
  char *at = end;
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, kDigitPairs.text + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    at -= 2;
    std::memcpy(at, kDigitPairs.text + 2 * value, 2);
  } else {
    *--at = static_cast<char>('0' + value);
  }
  return at;
}

// The word writers below store eight digits with one 8-byte store, the first digit at the lowest
// address, which is the lowest byte only on a little-endian machine.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// The eight decimal digits of `value` (below 10^8) as the bytes of one word, the first digit in
// the lowest byte, each as its value 0 to 9. The halves below and above 10^4 go to the two 32-bit
// lanes, each splits into hundreds and the rest (16-bit lanes), and each of those into tens and
// ones (bytes); the multiplications by 10486 / 2^20 and 103 / 2^10 divide every lane at once by
// 100 and 10, exactly for lanes below 10^4 and 100, and no lane's product reaches the next lane.
std::uint64_t eight_digits(std::uint32_t value) {
  const std::uint64_t halves = value / 10000 | std::uint64_t{value % 10000} << 32;
  const std::uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007FULL;
  const std::uint64_t pairs = hundreds | (halves - 100 * hundreds) << 16;
  const std::uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000FULL;
  return tens | (pairs - 10 * tens) << 8;
}

constexpr std::uint64_t kZeroDigits = 0x3030303030303030ULL;  // eight '0'

void store_word(char *out, std::uint64_t word) {
  std::memcpy(out, &word, sizeof word);
}

// The digits of `value` (below 10^8) without leading zeros, "0" for 0: all eight bytes are
// stored, shifted so that the first significant digit comes first; returns the end of the digits.
char *digits_of_word(char *out, std::uint32_t value) {
  const std::uint64_t digits = eight_digits(value);
  const int leading_zeros = std::countr_zero(digits | std::uint64_t{1} << 56) / 8;  // the last digit stays
  store_word(out, (digits | kZeroDigits) >> (8 * leading_zeros));
  return out + 8 - leading_zeros;
}

// The digits of `magnitude`. Below 10^16 bytes up to 7 past their end are stored too, within the
// 20 bytes the longest magnitude takes.
char *unsigned_digits(char *out, std::uint64_t magnitude) {
  constexpr std::uint64_t kWord = 100'000'000;
  if (kLittleEndian && magnitude < kWord * kWord) {
    if (magnitude < kWord) return digits_of_word(out, static_cast<std::uint32_t>(magnitude));
    out = digits_of_word(out, static_cast<std::uint32_t>(magnitude / kWord));
    store_word(out, eight_digits(static_cast<std::uint32_t>(magnitude % kWord)) | kZeroDigits);
    return out + 8;
  }
  char *const end = out + digit_count(magnitude);
  (void)digits_before(end, magnitude);
  return end;
}

// "%d" of a 64-bit value: the sign, then the digits of the magnitude (INT64_MIN's too: unsigned
// negation is exact).
char *format_int(char *out, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  const std::uint64_t magnitude = value < 0 ? 0 - bits : bits;
  if (value < 0) *out++ = '-';
  return unsigned_digits(out, magnitude);
}

template <int Places>
std::size_t length_of(const Rounded &number) {
  return (number.negative ? 1 : 0) + digit_count(number.whole) + (Places > 0 ? 1 + Places : 0);
}

// Whether the text of a rounded number takes at most Width bytes: its whole part then has at most
// the digits that the sign, the point and the decimals leave. One comparison where length_of
// counts the digits (bench/format_bench: a history line about 3 % faster).
template <int Places, std::size_t Width>
bool fits_in(const Rounded &number) {
  constexpr int kWholeDigits = static_cast<int>(Width) - (Places > 0 ? 1 + Places : 0);
  static_assert(kWholeDigits >= 2, "room for a sign and a digit");
  const std::uint64_t limit = number.negative ? power_of_ten(kWholeDigits - 1) : power_of_ten(kWholeDigits);
  return number.whole < limit;
}

// The text of a rounded number, length_of bytes, written backwards to end just before `end`.
template <int Places>
void write_rounded_before(char *end, const Rounded &number) {
  char *at = end;
  if constexpr (Places == 3) {
    at -= 4;
    std::memcpy(at, kPointAndThreeDecimals.text + 4 * number.decimals, 4);
  } else if (Places > 0) {
    // 10^Places plus the decimals has Places + 1 digits: a leading 1, then the decimals with their
    // zeros in front. The point takes the place of the 1.
    at = digits_before(at, power_of_ten(Places) + number.decimals);
    *at = '.';
  }
  at = digits_before(at, number.whole);
  if (number.negative) *--at = '-';
}

// Beyond the integer step, and the non-finite values: to_chars rounds the double as printf does.
template <int Places>
char *wide_fixed(char *out, double value) {
  return std::to_chars(out, out + kNumberRoom, value, std::chars_format::fixed, Places).ptr;
}

// "%.*f" with Places decimals.
template <int Places>
char *fixed(char *out, double value) {
  const std::optional<Rounded> number = round_fixed<Places>(value);
  if (!number) return wide_fixed<Places>(out, value);
  char *const end = out + length_of<Places>(*number);
  write_rounded_before<Places>(end, *number);
  return end;
}

// fixed_right beyond the integer step, out of line: its text buffer would otherwise make every
// call set up a frame of 320 bytes (bench/format_bench: history lines 4 % slower).
template <int Places, std::size_t Width>
[[gnu::noinline]] char *wide_fixed_right(char *out, double value) {
  char text[kNumberRoom];
  const auto length = static_cast<std::size_t>(wide_fixed<Places>(text, value) - text);
  if (length < Width) out += Width - length;
  return append(out, std::string_view(text, length));
}

// `value` with Places decimals right-aligned in Width columns, as "%8.3f" and "%5.2f" pad: the
// Width blanks first, then the digits from the right straight into place.
template <int Places, std::size_t Width>
char *fixed_right(char *out, double value) {
  std::memset(out, ' ', Width);
  const std::optional<Rounded> number = round_fixed<Places>(value);
  if (!number) [[unlikely]]
    return wide_fixed_right<Places, Width>(out, value);
  // Two returns rather than one end of max(Width, length): the usual number then ends Width bytes
  // on whatever its digits are, and the next number need not wait for them (bench/format_bench:
  // a history line 7 % faster).
  if (fits_in<Places, Width>(*number)) [[likely]] {
    write_rounded_before<Places>(out + Width, *number);
    return out + Width;
  }
  char *const end = out + length_of<Places>(*number);
  write_rounded_before<Places>(end, *number);
  return end;
}

// "  0" to "999" with the two digits of "%2d": the blank-padded two leading columns of a whole
// part below 10^4 for its first pair, and after them the pair zero-padded ("05") when the first
// pair had a digit, else blank-padded with its last digit kept (" 5", " 0").
struct PaddedPairs {
  char text[300][2];
};
constexpr PaddedPairs make_padded_pairs() {
  PaddedPairs pairs{};
  for (int i = 0; i < 100; ++i) {
    const char tens = static_cast<char>('0' + i / 10);
    const char ones = static_cast<char>('0' + i % 10);
    pairs.text[i][0] = i < 10 ? ' ' : tens;  // the first pair: blanks for 0
    pairs.text[i][1] = i == 0 ? ' ' : ones;
    pairs.text[100 + i][0] = tens;  // after a first pair with a digit
    pairs.text[100 + i][1] = ones;
    pairs.text[200 + i][0] = i < 10 ? ' ' : tens;  // after a blank first pair
    pairs.text[200 + i][1] = ones;
  }
  return pairs;
}
constexpr PaddedPairs kPaddedPairs = make_padded_pairs();

// "%8.3f" of a history price. A price from 0 to below 9999.9995 is 10^7 thousandths at most,
// rounded as round_fixed rounds them, and its text "WWWW.DDD" fills the 8 columns: two pairs of
// whole digits and the point with the decimals, three table copies into place. Everything else,
// and a rounding too close to a half, goes to fixed_right.
char *history_price(char *out, double value) {
  constexpr double kTableLimit = 1e7;
  constexpr double kClearOfHalf = 0.5 - 0x1p-20;
  const double scaled = value * 1000.0;
  if (!std::signbit(value) && scaled < kTableLimit) {
    const double rounded = round_half_even(scaled);
    if (std::fabs(scaled - rounded) < kClearOfHalf && rounded < kTableLimit) {
      const auto units = static_cast<std::uint32_t>(rounded);
      const std::uint32_t whole = units / 1000;
      const std::uint32_t first = whole / 100;
      const std::uint32_t second = whole % 100 + (first != 0 ? 100 : 200);
      std::memcpy(out, kPaddedPairs.text[first], 2);
      std::memcpy(out + 2, kPaddedPairs.text[second], 2);
      std::memcpy(out + 4, kPointAndThreeDecimals.text + 4 * (units % 1000), 4);
      return out + 8;
    }
  }
  return fixed_right<3, 8>(out, value);
}

// Copies `text` up to its NUL but at most `limit` bytes to `out`; returns the end of the copy. A
// byte loop rather than strnlen: its exit is predicted, so the writes behind the text need not wait
// for its length (bench/format_bench: a history line 1-3 % faster).
char *copy_short_text(char *out, const char *text, std::size_t limit) {
  for (std::size_t i = 0; i < limit && text[i] != '\0'; ++i) *out++ = text[i];
  return out;
}

// "| %-10s| " with a label of at most 10 bytes.
char *label_cell(char *out, std::string_view label) {
  char *const start = append(out, "| ");
  return append(pad_to(append(start, label), start, 10), "| ");
}

// The end of a row whose value was written from `start` to `out`: blanks up to the 25 columns of
// the value area, so that the closing bar stays at column 40, or one blank when the value fills
// the area or more; then the bar and the line end.
char *close_row(char *out, const char *start) {
  constexpr std::size_t kValueArea = 25;
  if (static_cast<std::size_t>(out - start) >= kValueArea) {
    *out++ = ' ';
  } else {
    out = pad_to(out, start, kValueArea);
  }
  return append(out, "|\n");
}

// The first 20 bytes of a text at most, padded to 20, as "%-20s" and "%.20s" print them; a null
// text prints as blanks.
char *text_row(char *out, std::string_view label, const char *text) {
  out = label_cell(out, label);
  char *const start = out;
  if (text != nullptr) out = copy_short_text(out, text, 20);
  return close_row(pad_to(out, start, 20), start);
}

// "%.2f" of the price.
char *price_row(char *out, std::string_view label, double price) {
  out = label_cell(out, label);
  char *const start = out;
  return close_row(fixed<2>(out, price), start);
}

}  // namespace

void OutputBuffer::Append(std::string_view text) {
  if (text.size() > sizeof data_ / 2) {
    Flush();
    std::fwrite(text.data(), 1, text.size(), stream_);
    return;
  }
  char *out = Reserve(text.size());
  Commit(append(out, text));
}

void OutputBuffer::Flush() {
  std::fwrite(data_, 1, used_, stream_);
  used_ = 0;
}

void write_history_line(OutputBuffer &output, const stock &day) {
  // Five numbers, five separators and the line end.
  constexpr std::size_t kPricesRoom = 5 * (kNumberRoom + 1) + 1;
  constexpr std::size_t kShortDate =
      32;  // a history date has 6 bytes; the rest of a longer text takes Append
  char *const line = output.Reserve(kShortDate + kPricesRoom);
  char *out = line;
  if (day.Date != nullptr) {
    out = copy_short_text(line, day.Date, kShortDate);
    if (day.Date[out - line] != '\0') {
      output.Commit(out);
      output.Append(day.Date + kShortDate);
      out = output.Reserve(kPricesRoom);
    }
  }
  for (double price : {day.Exact.OpenPrice, day.Exact.MaxPrice, day.Exact.MinPrice, day.Exact.LastPrice}) {
    *out++ = ',';
    out = history_price(out, price);
  }
  *out++ = ',';
  out = format_int(out, day.Exact.Volume);
  *out++ = '\n';
  output.Commit(out);
}

void write_quote_table(OutputBuffer &output, const stock &quote) {
  // Eleven rows of at most 40 bytes and a number each, and the two borders.
  constexpr std::size_t kTableRoom = 11 * (40 + kNumberRoom) + 2 * 42;
  constexpr std::string_view kBorder = "----------------------------------------\n";
  for (const char *text : {quote.Time, quote.Date}) {
    if (text == nullptr) continue;
    output.Append(text);
    output.Append(" ");
  }
  char *out = output.Reserve(kTableRoom);
  out = append(append(out, "\n"), kBorder);
  out = text_row(out, "Symbol", quote.Symbol);
  out = text_row(out, "Name", quote.Name);
  const auto &exact = quote.Exact;
  out = price_row(out, "Price", exact.CurrentPrice);
  out = price_row(out, "Yesterday", exact.LastPrice);
  out = price_row(out, "Open", exact.OpenPrice);
  out = price_row(out, "Min", exact.MinPrice);
  out = price_row(out, "Max", exact.MaxPrice);
  out = label_cell(out, "Var");
  char *const change = out;
  out = append(pad_to(fixed<2>(out, exact.Variation), change, 6), " (");
  out = close_row(append(fixed_right<2, 5>(out, exact.Pourcentage), " %)"), change);
  out = label_cell(out, "Volume");
  char *const volume = out;
  out = close_row(format_int(out, exact.Volume), volume);
  out = append(append(out, kBorder), "\n");
  output.Commit(out);
}

}  // namespace tickora::client
