// Fast formatting for the client's reports, byte for byte what the printf formats give.
//
// The history line "%s,%8.3f,%8.3f,%8.3f,%8.3f,%d\n" and the rows of the quote table are written
// with integer arithmetic (a history report prints four prices for each of many thousands of
// days, and snprintf costs about 230 ns a number); tests/format_test.cpp compares both with printf.
#ifndef TICKORA_CLIENT_FORMAT_H
#define TICKORA_CLIENT_FORMAT_H

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "stocks.h"

namespace tickora::client {

// Room for any "%8.3f" of a float (39 integer digits, sign, point, 3 decimals) or a "%d".
inline constexpr std::size_t kNumberRoom = 48;

// Room for the part of a history line after the date: five numbers, five separators, the line end.
inline constexpr std::size_t kHistoryPricesRoom = 5 * (kNumberRoom + 1) + 1;

namespace detail {

// "00" to "99", two characters per pair.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "80818283848586878889909192939495969798990";

inline char *write_pair(char *out, unsigned pair) {
  std::memcpy(out, kDigitPairs + 2 * pair, 2);
  return out + 2;
}

// The number of decimal digits of `value`, at least 1.
inline std::size_t decimal_digits(std::uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 100; value /= 100) digits += 2;
  return digits + (value >= 10 ? 1 : 0);
}

// Writes the decimal digits of `whole` so that they end just before `end`; returns where they
// begin. Pairs come from the right, straight into place.
inline char *write_digits_before(char *end, std::uint64_t whole) {
  char *at = end;
  while (whole >= 100) {
    at -= 2;
    write_pair(at, static_cast<unsigned>(whole % 100));
    whole /= 100;
  }
  if (whole >= 10) {
    at -= 2;
    write_pair(at, static_cast<unsigned>(whole));
  } else {
    *--at = static_cast<char>('0' + whole);
  }
  return at;
}

// Rounds a non-negative double below 2^52 to an integer, ties to even, as the default rounding
// mode does: adding 2^52 leaves no bits for a fraction, and subtracting it again is exact. This
// needs strict IEEE arithmetic; under -ffast-math the sum could be folded away.
inline double round_half_even(double magnitude) {
#ifdef __FAST_MATH__
  return std::nearbyint(magnitude);
#else
  constexpr double kNoFractionBits = 4503599627370496.0;  // 2^52
  return (magnitude + kNoFractionBits) - kNoFractionBits;
#endif
}

// The usual price, below 10000 and not negative, given in thousandths: always eight columns,
// "dddd.ddd" with blanks for the leading zeros of the whole part.
inline char *write_short_price(char *out, std::uint32_t thousandths) {
  const std::uint32_t whole = thousandths / 1000;
  const std::uint32_t fraction = thousandths % 1000;
  write_pair(out, whole / 100);
  write_pair(out + 2, whole % 100);
  out[4] = '.';
  out[5] = static_cast<char>('0' + fraction / 100);
  write_pair(out + 6, fraction % 100);
  if (whole < 1000) out[0] = ' ';
  if (whole < 100) out[1] = ' ';
  if (whole < 10) out[2] = ' ';
  return out + 8;
}

// True when `text` holds exactly six characters; reads no byte past its NUL.
inline bool six_characters(const char *text) {
  for (int i = 0; i < 6; ++i) {
    if (text[i] == '\0') return false;
  }
  return text[6] == '\0';
}

}  // namespace detail

// Writes `value` as printf("%8.3f", (double)value) does at `out`; returns the end.
// A float times 1000 is exact in a double (24 + 10 bits), so rounding that product to an integer
// with ties to even gives the digits of printf's exact rounding. Values from 10^12 on, and the
// non-finite ones, are left to snprintf; they never appear in a real answer.
inline char *format_price(char *out, float value) {
  const double scaled = static_cast<double>(value) * 1000.0;
#if FLT_EVAL_METHOD == 0
  if (!(std::fabs(scaled) < 1e15)) {
#else
  if (true) {  // without exact double arithmetic the shortcut is not proven
#endif
    const int written = std::snprintf(out, kNumberRoom, "%8.3f", static_cast<double>(value));
    return out + written;
  }
  const auto thousandths = static_cast<std::uint64_t>(detail::round_half_even(std::fabs(scaled)));
  const bool negative = std::signbit(value);  // -0.0 and tiny negatives print "-0.000", as printf
  if (!negative && thousandths < 10'000'000)
    return detail::write_short_price(out, static_cast<std::uint32_t>(thousandths));
  const std::uint64_t whole = thousandths / 1000;
  const auto fraction = static_cast<unsigned>(thousandths % 1000);
  const std::size_t length = detail::decimal_digits(whole) + 4 + (negative ? 1 : 0);
  // The blanks of the usual 8 columns in one store, then the digits from the right straight into
  // place (never read back, so no store has to be forwarded to a wider load).
  std::memcpy(out, "        ", 8);
  char *const end = out + (length < 8 ? 8 : length);
  char *at = end - 3;
  at[0] = static_cast<char>('0' + fraction / 100);
  detail::write_pair(at + 1, fraction % 100);
  *--at = '.';
  at = detail::write_digits_before(at, whole);
  if (negative) *--at = '-';
  return end;
}

// Copies `text` up to its NUL but at most `limit` bytes to `out`; returns the end of the copy.
// Short texts such as a history date are copied without a library call.
inline char *copy_short_text(char *out, const char *text, std::size_t limit) {
  for (std::size_t i = 0; i < limit && text[i] != '\0'; ++i) *out++ = text[i];
  return out;
}

// Writes `value` as printf("%d") does at `out`; returns the end. A volume is almost always below
// 10^8 and not negative: its last four digits then go out as two pairs, the rest before them.
inline char *format_volume(char *out, std::int32_t value) {
  if (value < 10'000 || value >= 100'000'000) return std::to_chars(out, out + kNumberRoom, value).ptr;
  const auto number = static_cast<std::uint32_t>(value);
  const std::uint32_t high = number / 10'000;
  const std::uint32_t low = number % 10'000;
  char *at = out;
  if (high >= 1000) {
    at = detail::write_pair(at, high / 100);
  } else if (high >= 100) {
    *at++ = static_cast<char>('0' + high / 100);
  }
  if (high >= 10) {
    at = detail::write_pair(at, high % 100);
  } else {
    *at++ = static_cast<char>('0' + high);
  }
  at = detail::write_pair(at, low / 100);
  return detail::write_pair(at, low % 100);
}

// Writes what follows the date in a history line, ",%8.3f,%8.3f,%8.3f,%8.3f,%d\n" with open,
// high, low, close and volume, at `out` (kHistoryPricesRoom bytes); returns the end.
inline char *format_history_prices(char *out, const stock &day) {
  *out++ = ',';
  for (float price : {day.OpenPrice, day.MaxPrice, day.MinPrice, day.LastPrice}) {
    out = format_price(out, price);
    *out++ = ',';
  }
  out = format_volume(out, day.Volume);
  *out++ = '\n';
  return out;
}

// Collects output and writes it to a stream in large blocks.
class OutputBuffer {
 public:
  explicit OutputBuffer(std::FILE *stream) : stream_(stream) {}
  OutputBuffer(const OutputBuffer &) = delete;
  OutputBuffer &operator=(const OutputBuffer &) = delete;
  ~OutputBuffer() { Flush(); }

  // Room for `size` (at most half the block) more bytes; the caller writes them and passes the
  // end to Commit.
  char *Reserve(std::size_t size) {
    if (used_ + size > sizeof data_) Flush();
    return data_ + used_;
  }
  void Commit(const char *end) { used_ = static_cast<std::size_t>(end - data_); }
  void Append(std::string_view text) {
    if (text.size() > sizeof data_ / 2) {
      Flush();
      std::fwrite(text.data(), 1, text.size(), stream_);
      return;
    }
    char *out = Reserve(text.size());
    std::memcpy(out, text.data(), text.size());
    Commit(out + text.size());
  }
  void Flush() {
    std::fwrite(data_, 1, used_, stream_);
    used_ = 0;
  }

 private:
  std::FILE *stream_;
  char data_[1 << 16];
  std::size_t used_ = 0;
};

// Writes "%s,%8.3f,%8.3f,%8.3f,%8.3f,%d\n" with date, open, high, low, close and volume; a null
// date prints as nothing.
inline void write_history_line(OutputBuffer &output, const stock &day) {
  constexpr std::size_t kShortDate = 32;  // a history date has 6 bytes; longer texts take Append
  char *out = output.Reserve(kShortDate + kHistoryPricesRoom);
  const char *date = day.Date;
  if (date != nullptr && detail::six_characters(date)) {  // the library's dates: moved at once
    std::memcpy(out, date, 6);
    output.Commit(format_history_prices(out + 6, day));
    return;
  }
  if (date != nullptr) {
    char *date_end = copy_short_text(out, day.Date, kShortDate);
    if (date_end == out + kShortDate && day.Date[kShortDate] != '\0') {
      output.Commit(date_end);
      output.Append(day.Date + kShortDate);
      date_end = output.Reserve(kHistoryPricesRoom);
    }
    out = date_end;
  }
  output.Commit(format_history_prices(out, day));
}

// Writes `value` as printf("%.2f", (double)value) does at `out` (kNumberRoom bytes); returns the
// end. A float times 100 is exact in a double (24 + 7 bits), so the digits come as in
// format_price; values from 10^13 on and the non-finite ones are left to snprintf.
inline char *format_cents(char *out, float value) {
  const double scaled = static_cast<double>(value) * 100.0;
#if FLT_EVAL_METHOD == 0
  if (!(std::fabs(scaled) < 1e15)) {
#else
  if (true) {
#endif
    return out + std::snprintf(out, kNumberRoom, "%.2f", static_cast<double>(value));
  }
  const auto cents = static_cast<std::uint64_t>(detail::round_half_even(std::fabs(scaled)));
  const std::uint64_t whole = cents / 100;
  if (std::signbit(value)) *out++ = '-';
  char *const end = out + detail::decimal_digits(whole) + 3;
  char *at = end - 2;
  detail::write_pair(at, static_cast<unsigned>(cents % 100));
  *--at = '.';
  (void)detail::write_digits_before(at, whole);
  return end;
}

namespace detail {

// Blanks from `out` up to `column` bytes after `start` (none when already past); returns the end.
inline char *pad_to(char *out, const char *start, std::size_t column) {
  const auto used = static_cast<std::size_t>(out - start);
  if (used >= column) return out;
  std::memset(out, ' ', column - used);
  return out + (column - used);
}

inline char *append(char *out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// "| %-10s| " with a label of at most 10 bytes.
inline char *label_cell(char *out, std::string_view label) {
  char *const start = append(out, "| ");
  return append(pad_to(append(start, label), start, 10), "| ");
}

// "| %-10s| %-20s     |\n" for a text of at most 20 bytes, "| %-10s| %.20s     |\n" for a longer
// one: both print the first 20 bytes at most, padded to 20. A null text prints as blanks.
inline char *text_row(char *out, std::string_view label, const char *text) {
  out = label_cell(out, label);
  char *const start = out;
  if (text != nullptr) out = copy_short_text(out, text, 20);
  return append(pad_to(out, start, 20), "     |\n");
}

// "| %-10s| %-7.2f                  |\n"
inline char *price_row(char *out, std::string_view label, float price) {
  out = label_cell(out, label);
  char *const start = out;
  return append(pad_to(format_cents(out, price), start, 7), "                  |\n");
}

}  // namespace detail

// Room for one quote table apart from its time and date texts.
inline constexpr std::size_t kQuoteTableRoom = 11 * (40 + kNumberRoom) + 2 * 42;

// Writes the bordered table of one current quote, as these printf calls do: "%s " with the time
// and "%s " with the date (each only when present), "\n" and a border, the rows "| %-10s| %-20s
// |" of symbol and name (cut to 20 bytes), "| %-10s| %-7.2f |" of price, previous close, open,
// low and high, "| Var       | %-6.2f (%5.2f %%)         |", "| Volume    | %-9d
// |", then a border and a blank line.
inline void write_quote_table(OutputBuffer &output, const stock &quote) {
  constexpr std::string_view kBorder = "----------------------------------------\n";
  for (const char *text : {quote.Time, quote.Date}) {
    if (text == nullptr) continue;
    output.Append(text);
    output.Append(" ");
  }
  char *out = output.Reserve(kQuoteTableRoom);
  out = detail::append(detail::append(out, "\n"), kBorder);
  out = detail::text_row(out, "Symbol", quote.Symbol);
  out = detail::text_row(out, "Name", quote.Name);
  out = detail::price_row(out, "Price", quote.CurrentPrice);
  out = detail::price_row(out, "Yesterday", quote.LastPrice);
  out = detail::price_row(out, "Open", quote.OpenPrice);
  out = detail::price_row(out, "Min", quote.MinPrice);
  out = detail::price_row(out, "Max", quote.MaxPrice);
  out = detail::label_cell(out, "Var");
  char *start = out;
  out = detail::append(detail::pad_to(format_cents(out, quote.Variation), start, 6), " (");
  start = out;
  char percent[kNumberRoom];
  const auto percent_length = static_cast<std::size_t>(format_cents(percent, quote.Pourcentage) - percent);
  out = detail::append(detail::pad_to(out, start, percent_length < 5 ? 5 - percent_length : 0),
                       std::string_view(percent, percent_length));
  out = detail::append(out, " %)         |\n");
  out = detail::label_cell(out, "Volume");
  start = out;
  out = detail::append(detail::pad_to(format_volume(out, quote.Volume), start, 9), "                |\n");
  out = detail::append(detail::append(out, kBorder), "\n");
  output.Commit(out);
}

}  // namespace tickora::client

#endif  // TICKORA_CLIENT_FORMAT_H
