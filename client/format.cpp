// The client's reports without printf: a history report prints four prices for each of many
// thousands of days, and snprintf costs about 230 ns a number.
//
// A fixed-point float goes through one exact rounding step (round_fixed); its whole part and
// decimals are then integers, written two digits at a time from the right straight into place by
// the one digit writer (digits_before), which writes "%d" too. std::to_chars writes the values too
// large for the integer step.
// tests/format_test.cpp compares every path with printf.
#include "format.h"

#include <algorithm>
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

// Room for any "%.3f" of a float (39 integer digits, sign, point, 3 decimals) or a "%d".
constexpr std::size_t kNumberRoom = 48;

// Products at or beyond this are left to to_chars on the double itself: they are still exact, but
// no longer fit the integer step (and the non-finite values have no digits at all).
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

// A float rounded to `places` decimals as printf rounds it: a float times 10^3 is exact in a
// double (24 + 10 bits), so rounding that product to an integer with ties to even gives the
// digits of printf's exact rounding. Null when the product is too large for the integer step.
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

// The decimal places are a template parameter so that every division by 10^Places is by a
// constant: the reports print only "%.2f" and "%.3f".
template <int Places>
std::optional<Rounded> round_fixed(float value) {
  constexpr std::uint32_t kPower = power_of_ten(Places);
  const double scaled = static_cast<double>(value) * kPower;
  if (!(std::fabs(scaled) < kExactLimit)) return std::nullopt;
  const auto units = static_cast<std::uint64_t>(round_half_even(std::fabs(scaled)));
  return Rounded{std::signbit(value), units / kPower, static_cast<std::uint32_t>(units % kPower)};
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

// The decimal digits of `value`, at least 1.
std::size_t digit_count(std::uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 100; value /= 100) digits += 2;
  return digits + (value >= 10 ? 1 : 0);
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

// "%d": the sign, then the digits of the magnitude (INT32_MIN's too: unsigned negation is exact).
char *format_int(char *out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  const std::uint32_t magnitude = value < 0 ? 0u - bits : bits;
  if (value < 0) *out++ = '-';
  char *const end = out + digit_count(magnitude);
  (void)digits_before(end, magnitude);
  return end;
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
  if (Places > 0) {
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
char *wide_fixed(char *out, float value) {
  return std::to_chars(out, out + kNumberRoom, static_cast<double>(value), std::chars_format::fixed, Places)
      .ptr;
}

// "%.*f" with Places decimals.
template <int Places>
char *fixed(char *out, float value) {
  const std::optional<Rounded> number = round_fixed<Places>(value);
  if (!number) return wide_fixed<Places>(out, value);
  char *const end = out + length_of<Places>(*number);
  write_rounded_before<Places>(end, *number);
  return end;
}

// `value` with Places decimals right-aligned in Width columns, as "%8.3f" and "%5.2f" pad: the
// Width blanks first, then the digits from the right straight into place.
template <int Places, std::size_t Width>
char *fixed_right(char *out, float value) {
  std::memset(out, ' ', Width);
  const std::optional<Rounded> number = round_fixed<Places>(value);
  if (!number) {
    char text[kNumberRoom];
    const auto length = static_cast<std::size_t>(wide_fixed<Places>(text, value) - text);
    if (length < Width) out += Width - length;
    return append(out, std::string_view(text, length));
  }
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

// "| %-10s| %-20s     |\n" for a text of at most 20 bytes, "| %-10s| %.20s     |\n" for a longer
// one: both print the first 20 bytes at most, padded to 20. A null text prints as blanks.
char *text_row(char *out, std::string_view label, const char *text) {
  out = label_cell(out, label);
  char *const start = out;
  if (text != nullptr) out = copy_short_text(out, text, 20);
  return append(pad_to(out, start, 20), "     |\n");
}

// "| %-10s| %-7.2f                  |\n"
char *price_row(char *out, std::string_view label, float price) {
  out = label_cell(out, label);
  char *const start = out;
  return append(pad_to(fixed<2>(out, price), start, 7), "                  |\n");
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
  for (float price : {day.OpenPrice, day.MaxPrice, day.MinPrice, day.LastPrice}) {
    *out++ = ',';
    out = fixed_right<3, 8>(out, price);
  }
  *out++ = ',';
  out = format_int(out, day.Volume);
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
  out = price_row(out, "Price", quote.CurrentPrice);
  out = price_row(out, "Yesterday", quote.LastPrice);
  out = price_row(out, "Open", quote.OpenPrice);
  out = price_row(out, "Min", quote.MinPrice);
  out = price_row(out, "Max", quote.MaxPrice);
  out = label_cell(out, "Var");
  char *const start = out;
  out = append(pad_to(fixed<2>(out, quote.Variation), start, 6), " (");
  out = append(fixed_right<2, 5>(out, quote.Pourcentage), " %)         |\n");
  out = label_cell(out, "Volume");
  char *const volume = out;
  out = append(pad_to(format_int(out, quote.Volume), volume, 9), "                |\n");
  out = append(append(out, kBorder), "\n");
  output.Commit(out);
}

}  // namespace tickora::client
