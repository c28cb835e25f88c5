// Exact decimal numbers of price files and answers: prices as whole numbers of 10^-8, volumes as
// whole 64-bit numbers, read from a file's text and written back in their shortest exact form.
// No binary floating point holds or computes a value; it is only consulted, and checked exactly,
// to recognise the noise of exporters that pass prices through single precision.
#ifndef TICKORA_SERVICE_DECIMAL_H
#define TICKORA_SERVICE_DECIMAL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tickora::service {

// A price is a whole number of price units, 10^-8 each.
inline constexpr int kPriceDecimals = 8;
inline constexpr std::int64_t kUnitsPerWhole = 100'000'000;
// The largest magnitude a price may have, 9,999,999,999.99999999: the difference of two prices
// and a price times 10,000 (a percentage in hundredths) still fit 64 and 128 bits.
inline constexpr std::int64_t kMaxPriceUnits = 999'999'999'999'999'999;
inline constexpr std::string_view kMaxPriceText = "9999999999.99999999";
// The units in one step of 10^-decimals, by decimals (0 to 8).
inline constexpr std::array<std::int64_t, kPriceDecimals + 1> kUnitsPerStep = {
    100'000'000, 10'000'000, 1'000'000, 100'000, 10'000, 1'000, 100, 10, 1};

// What reading a number gave.
enum class NumberStatus : std::uint8_t {
  kExact,       // the value as written (or as the exporter wrote it before single precision)
  kRounded,     // more than 8 decimals, rounded half to even to 8
  kTooSmall,    // not zero, but 0 once rounded to 8 decimals
  kTooLarge,    // past the largest price, or a volume past 2^63 - 1
  kNegative,    // a volume below zero
  kNotANumber,  // no number of the kind at all
};

struct PriceRead {
  std::int64_t units = 0;  // valid for kExact and kRounded
  int decimals = 0;        // the decimals the value needs, 0 to 8 (trailing zeros do not count)
  NumberStatus status = NumberStatus::kNotANumber;
};

// Reads a price: an optional '-', an optional '$' (on either side of the sign), then digits with
// an optional '.' and decimals, and an optional exponent ("1.5e-3", "2E+04"). With `grouped` the
// whole part may group its digits in threes with commas ("1,234.50"). Nothing else may follow.
// More than 8 decimals: a text that is how an exporter writes a single-precision value (the
// shortest double that reads back as it, or its exact expansion) is that value's own shortest
// decimal, exact, when that has at most 8 decimals ("187.14999389648438" is 187.15); any other is
// rounded half to even.
PriceRead read_price(std::string_view text, bool grouped);

// The usual single-precision noise, digits / 10^decimals with 9 to 18 decimals, digits below
// 10^18: read_price()'s value of that text when it is the shortest text of a float's widening to
// a double ("131.52999877929688" is 131.53), kNotANumber otherwise, for read_price() to read the
// text. For readers that have the digits already.
PriceRead read_widened_float(std::uint64_t digits, std::size_t decimals);
// The same value's units of 10^-8 alone, -1 where read_widened_float() gives kNotANumber: for
// readers that need not know its decimals, only whether their own scale holds it (a test on the
// units).
std::int64_t widened_float_units(std::uint64_t digits, std::size_t decimals);

struct VolumeRead {
  std::int64_t value = 0;  // valid for kExact
  NumberStatus status = NumberStatus::kNotANumber;
};

// Reads a volume: whole digits, grouped in threes with commas when `grouped`; kNegative for such
// a number after a '-' (other than zero), kTooLarge past 2^63 - 1.
VolumeRead read_volume(std::string_view text, bool grouped);

// The price `units` as the shortest decimal that is exactly it, with at least two decimals: 45.50,
// 1.083517, -0.0024, 0.00000412. Any 64-bit value is written; the writers return the text's end.
constexpr std::size_t kMaxPriceBytes = 1 + 11 + 1 + 8;  // sign, 2^63 / 10^8, point, decimals
char *write_price(char *out, std::int64_t units);
void append_price(std::string &out, std::int64_t units);
std::string price_text(std::int64_t units);
// The length of write_price()'s text, without writing it.
std::size_t price_length(std::int64_t units);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_DECIMAL_H
