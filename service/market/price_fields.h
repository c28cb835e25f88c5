// The readers of a price file's numbers: prices and volumes, the usual ones a word at a time.
#ifndef TICKORA_SERVICE_PRICE_FIELDS_H
#define TICKORA_SERVICE_PRICE_FIELDS_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "csv_fields.h"
#include "decimal.h"
#include "digit_words.h"

namespace tickora::service::price_reading {

[[gnu::always_inline]] inline bool is_missing(const Field &field) {
  const std::string_view text = field.text;
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') return false;  // the usual case, at once
  return text.empty() || text == "-" || equals_ignoring_case(text, "null") ||
         equals_ignoring_case(text, "n/a");
}

// Where the parts of "d+.dd" lie in a word, by the text's size (4 to 8).
struct TwoDecimalLayout {
  std::uint64_t digits = 0;    // the bytes that must be digits
  std::uint64_t point = 0;     // the byte that must be '.'
  std::uint64_t whole = 0;     // the whole part's bytes
  std::uint64_t fraction = 0;  // where the two decimals lie once moved down onto the point
};

inline constexpr std::array<TwoDecimalLayout, 9> kTwoDecimalLayouts = [] {
  std::array<TwoDecimalLayout, 9> layouts{};
  const auto low = [](std::size_t count) { return ~std::uint64_t{0} >> (64 - 8 * count); };
  for (std::size_t size = 4; size <= 8; ++size) {
    const std::size_t whole = size - 3;
    const std::uint64_t point = std::uint64_t{0xFF} << (8 * whole);
    layouts[size] = {low(size) & ~point, point, low(whole), low(size - 1) & ~low(whole)};
  }
  return layouts;
}();

// The cents of "d+.dd" in the lowest `size` bytes (4 to 8) of `word`, or -1.
[[gnu::always_inline]] inline std::int64_t cents_in_word(std::uint64_t word, std::size_t size, char mark) {
  const TwoDecimalLayout &layout = kTwoDecimalLayouts[size];
  const std::uint64_t marks = kOnes * static_cast<unsigned char>(mark);
  if (((word ^ marks) & layout.point) != 0 || !all_digits(word, layout.digits)) return -1;
  return static_cast<std::int64_t>(
      word_value((word & layout.whole) | ((word >> 8) & layout.fraction), size - 1));
}

// The usual price, "d+.dd" in four to eight bytes ("d+,dd" with `mark` ','), read from one word
// when eight bytes may be read: no branch per digit. -1 for any other text, which the slower
// readers then read.
[[gnu::always_inline]] inline std::int64_t two_decimal_cents(const Field &field, bool words,
                                                             char mark = '.') {
  const std::size_t size = field.text.size();
  if (!words || size < 4 || size > 8) return -1;
  return cents_in_word(load_word(field.text.data()), size, mark);
}

// Alpha Vantage's "161.7300", cents with two zeros after them, read from one word as the cents it
// is; -1 for any other text.
[[gnu::always_inline]] inline std::int64_t padded_cents(const Field &field, bool words, char mark = '.') {
  const std::size_t size = field.text.size();
  if (!words || size < 6 || size > 10 || field.text[size - 1] != '0' || field.text[size - 2] != '0')
    return -1;
  return cents_in_word(load_word(field.text.data()), size - 2, mark);
}

// The decimals of a number that count, from the word whose lowest `count` bytes are its digits
// after the point: up to the last one that is not '0'.
[[gnu::always_inline]] inline int decimals_needed(std::uint64_t digits, std::size_t count) {
  const std::uint64_t nonzero = (digits ^ (kOnes * '0')) & low_bytes(count);
  return static_cast<int>((std::bit_width(nonzero) + 7) / 8);
}

// yfinance's single-precision noise, "131.52999877929688", as read_widened_float() takes it:
// digits / 10^decimals.
struct WidenedDigits {
  std::uint64_t digits = 0;
  std::size_t decimals = 0;  // 0: the text is not such noise
};

// The noise's digits: 1 to 8 before the point and 9 to 16 after it, 18 at most in all, read in
// three words (the last ends at most 7 bytes past the field).
[[gnu::always_inline]] inline WidenedDigits widened_float_digits(const char *text, std::size_t point,
                                                                 std::size_t decimals) {
  if (decimals > 16 || point + decimals > 18) return WidenedDigits{};
  const std::uint64_t head = load_word(text);
  const std::uint64_t first = load_word(text + point + 1);
  const std::uint64_t rest = load_word(text + point + 9);
  if (!all_digits(head, low_bytes(point)) || !all_digits(first, ~std::uint64_t{0}) ||
      !all_digits(rest, low_bytes(decimals - 8)))
    return WidenedDigits{};
  const std::uint64_t fraction =
      word_value(first, 8) * static_cast<std::uint64_t>(kUnitsPerStep[16 - decimals]) +
      word_value(rest, decimals - 8);
  const std::uint64_t whole = word_value(head, point);
  return WidenedDigits{whole * static_cast<std::uint64_t>(kUnitsPerWhole) *
                               static_cast<std::uint64_t>(kUnitsPerStep[16 - decimals]) +
                           fraction,
                       decimals};
}

// The noise's value, read_price()'s, from its digits; kNotANumber for any other text.
[[gnu::always_inline]] inline PriceRead widened_float_text(const char *text, std::size_t point,
                                                           std::size_t decimals) {
  const WidenedDigits noise = widened_float_digits(text, point, decimals);
  return noise.decimals == 0 ? PriceRead{} : read_widened_float(noise.digits, noise.decimals);
}

// Where the '.' of a number lies in its first word: 8 when it is not there.
[[gnu::always_inline]] inline std::size_t point_in_head(std::uint64_t head) {
  const std::uint64_t dots = zero_bytes(head ^ (kOnes * '.'));
  return dots != 0 ? static_cast<std::size_t>(std::countr_zero(dots)) / 8 : 8;
}

// The noise's digits from a field, when eight bytes may be read from its start; decimals 0 for
// any other text. A row reads its prices' digits first and tests them after, the tests of its
// prices independent of one another.
[[gnu::always_inline]] inline WidenedDigits noise_digits(const Field &field, bool words) {
  const std::size_t size = field.text.size();
  if (!words || size < 11 || size > 19) return WidenedDigits{};  // 9 decimals at least
  const char *const text = field.text.data();
  const std::size_t point = point_in_head(load_word(text));
  const std::size_t decimals = size - point - 1;
  if (point == 0 || decimals <= 8 || text[point] != '.') return WidenedDigits{};
  return widened_float_digits(text, point, decimals);
}

// A price of more decimals, "d+.d+" with 1 to 8 digits on either side of the point, read from one
// word (two above eight bytes) when eight bytes may be read: no branch per digit. kNotANumber for
// any other text, which read_price() then reads. Cents take two_decimal_cents() first: this
// reader does more work for them.
[[gnu::always_inline]] inline PriceRead plain_decimal(const Field &field, bool words) {
  const std::size_t size = field.text.size();
  if (!words || size < 3 || size > 19) return PriceRead{};
  const char *const text = field.text.data();
  const std::uint64_t head = load_word(text);
  const std::size_t point = point_in_head(head);
  const std::size_t decimals = size - point - 1;
  if (point == 0 || point >= size || decimals == 0 || text[point] != '.') return PriceRead{};
  if (decimals > 8) return widened_float_text(text, point, decimals);
  if (size > 17) return PriceRead{};
  if (size <= 8) {  // the digits on both sides, moved together over the point
    const std::uint64_t whole_bytes = low_bytes(point);
    const std::uint64_t digits = (head & whole_bytes) | ((head >> 8) & low_bytes(size - 1) & ~whole_bytes);
    if (!all_digits(digits, low_bytes(size - 1))) return PriceRead{};
    return PriceRead{static_cast<std::int64_t>(word_value(digits, size - 1)) * kUnitsPerStep[decimals],
                     decimals_needed(head >> (8 * (point + 1)), decimals), NumberStatus::kExact};
  }
  const std::uint64_t tail = load_word(text + point + 1);
  if (!all_digits(head, low_bytes(point)) || !all_digits(tail, low_bytes(decimals))) return PriceRead{};
  const auto whole = static_cast<std::int64_t>(word_value(head, point));
  const auto fraction = static_cast<std::int64_t>(word_value(tail, decimals));
  return PriceRead{whole * kUnitsPerWhole + fraction * kUnitsPerStep[decimals],
                   decimals_needed(tail, decimals), NumberStatus::kExact};
}

// A price in units of 10^-8. `words`: eight bytes may be read from the field's start.
[[gnu::always_inline]] inline PriceRead parse_price(const Field &field, bool words) {
  if (const PriceRead plain = plain_decimal(field, words); plain.status == NumberStatus::kExact) return plain;
  return read_price(field.text, field.quoted);
}

// The same out of line, for rows whose prices are mostly cents: kept out of their loop, it leaves
// the cents' reading a tighter loop.
PriceRead parse_price_out_of_line(const Field &field, bool words);

// Plain digits, 1 to 16 of them, read a word at a time (two overlapping words above eight) when
// eight bytes may be read: no branch per digit. -1 for any other text, which read_volume() then
// reads.
[[gnu::always_inline]] inline std::int64_t plain_whole_number(const Field &field, bool words) {
  const std::size_t size = field.text.size();
  if (!words || size == 0 || size > 16) return -1;
  const std::uint64_t head = load_word(field.text.data());
  if (size <= 8)
    return all_digits(head, low_bytes(size)) ? static_cast<std::int64_t>(word_value(head, size)) : -1;
  const std::uint64_t last_eight = load_word(field.text.data() + size - 8);
  if (!all_digits(head, low_bytes(size - 8)) || !all_digits(last_eight, ~std::uint64_t{0})) return -1;
  return static_cast<std::int64_t>(word_value(head, size - 8) * 100'000'000 + word_value(last_eight, 8));
}

// The factor of a volume's suffix, "K", "M" or "B" in either case; 0 for any other byte.
[[gnu::always_inline]] inline std::int64_t volume_suffix_factor(char suffix) {
  switch (suffix) {
    case 'K':
    case 'k':
      return 1'000;
    case 'M':
    case 'm':
      return 1'000'000;
    case 'B':
    case 'b':
      return 1'000'000'000;
    default:
      return 0;
  }
}

// investing.com's volume, "230.50K", "45.23M" or "3.84B": cents with a suffix, read as the
// whole shares they make (exact: the suffix's factor is a multiple of 100). -1 for any other text,
// which approximate_volume() then reads.
[[gnu::always_inline]] inline std::int64_t suffixed_cents_volume(const Field &field, bool words) {
  const std::size_t size = field.text.size();
  if (size < 5) return -1;
  const std::int64_t factor = volume_suffix_factor(field.text[size - 1]);
  if (factor == 0) return -1;
  const std::int64_t cents = two_decimal_cents(Field{field.text.substr(0, size - 1), false}, words);
  return cents < 0 ? -1 : cents * (factor / 100);
}

// A number of a ';' file, "16.952,33" or "16952,33", in `buffer` as read_price() reads it
// ("16952.33"): '.' may group the whole part's digits in threes. Empty when it is not written so,
// for read_price() to refuse.
std::string_view from_decimal_comma(std::string_view text, std::array<char, 64> &buffer);
// A price of a ';' file.
PriceRead decimal_comma_price(const Field &field);
// A volume that is no plain whole number: with a K, M or B suffix ("230.50K"), in scientific
// notation ("1.5e6"), with a fraction, or in a ';' file's digits. Rounded to a whole share, half
// up: such volumes are approximate. `words`: eight bytes may be read from the field's start.
VolumeRead approximate_volume(const Field &field, bool decimal_comma, bool words);
// "-d.d": an optional '-', digits and at most one '.' among them.
bool plain_number(std::string_view text);

// The same without the '-', 1 to 8 bytes, told from one word when eight bytes may be read from
// the text's start: "0.0", "1.0", "0.0000", <OPENINT>'s "0". False for any other text, which
// plain_number() then tells.
[[gnu::always_inline]] inline bool short_plain_number(std::string_view text, bool words) {
  const std::size_t size = text.size();
  if (!words || size == 0 || size > 8) return false;
  const std::uint64_t word = load_word(text.data());
  // The lowest flagged byte is a '.' for certain (a false flag lies above a true one), and turns
  // into a '0': a second '.', or a false flag's '/', is then no digit.
  const std::uint64_t dots = zero_bytes(word ^ (kOnes * '.')) & low_bytes(size);
  const std::uint64_t first_dot = dots & (0 - dots);
  if (first_dot != 0 && size == 1) return false;
  return all_digits(word ^ ((first_dot >> 7) * std::uint64_t{'.' ^ '0'}), low_bytes(size));
}

}  // namespace tickora::service::price_reading

#endif  // TICKORA_SERVICE_PRICE_FIELDS_H
