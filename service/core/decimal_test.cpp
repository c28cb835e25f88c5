// Exact prices and volumes: what each text reads as, what is refused or rounded, and that every
// value is written back as its shortest exact decimal.
#include "decimal.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>

namespace tickora::service {
namespace {

// Checks the decimal readers and writers against fixed tables first, then against seeded random
// values. A price is held as a whole number of 10^-8 steps, so the tests compare integers and need
// no tolerance. Written text is fed back to the reader in several spellings. The last two tests
// cover prices that passed through a float and a double on their way to text, with the standard
// library's conversions as the reference. The tests share no state: each seeds its own generator,
// and the status names below are common shorthand.
constexpr auto kExact = NumberStatus::kExact;
constexpr auto kRounded = NumberStatus::kRounded;
// A nonzero text whose nearest step of 10^-8 is zero. A text that itself says zero is kExact,
// however long its fraction.
constexpr auto kTooSmall = NumberStatus::kTooSmall;
constexpr auto kTooLarge = NumberStatus::kTooLarge;
// The tables expect this of a volume such as -5; a price may be below zero and then reads as
// kExact.
constexpr auto kNegative = NumberStatus::kNegative;
constexpr auto kNotANumber = NumberStatus::kNotANumber;

TEST(Decimal, ReadsPricesExactly) {
  struct Row {
    const char *label;
    const char *text;
    // Whether commas between groups of three digits are accepted. The same comma makes a price
    // unreadable when this is false.
    bool grouped;
    NumberStatus status;
    // The price in steps of 10^-8: 45.50 is 45.5 * 100,000,000 = 4,550,000,000.
    std::int64_t units;
    // The decimals the value needs once trailing zeros are dropped and the exponent applied, not
    // those typed: 1.0840 needs 3 and 1.5e3 needs 0.
    int decimals;
  };
  // The edges come in pairs. 0.000000125 is 12.5 steps and goes to the even 12, while 0.000000135
  // is 13.5 and goes to 14. 9999999999.99999999 is 10^18 - 1 steps and fits; 10000000000 is 10^18
  // and does not, nor does a text that only reaches 10^18 by rounding up. Float noise counts as
  // exact because its short price is recovered whole, but a long fraction that matches no float is
  // rounded.
  const Row rows[] = {
      {"cents", "45.50", false, kExact, 4'550'000'000, 1},
      {"FX, six decimals", "1.083517", false, kExact, 108'351'700, 6},
      {"coin, eight decimals", "0.00000412", false, kExact, 412, 8},
      {"penny stock", "0.0217", false, kExact, 2'170'000, 4},
      {"trailing zeros do not count", "1.0840", false, kExact, 108'400'000, 3},
      {"whole number", "7", false, kExact, 700'000'000, 0},
      {"leading point", ".5", false, kExact, 50'000'000, 1},
      {"trailing point", "5.", false, kExact, 500'000'000, 0},
      {"negative, crude oil in April 2020", "-37.63", false, kExact, -3'763'000'000, 2},
      {"dollar", "$12.34", false, kExact, 1'234'000'000, 2},
      {"minus before the dollar", "-$1.5", false, kExact, -150'000'000, 1},
      {"minus after the dollar", "$-1.5", false, kExact, -150'000'000, 1},
      {"grouped", "1,234,567.5", true, kExact, 123'456'750'000'000, 1},
      {"the largest price", "9999999999.99999999", false, kExact, kMaxPriceUnits, 8},
      {"a billion with eight decimals", "1000000000.12345678", false, kExact, 100'000'000'012'345'678, 8},
      {"leading zeros", "0000000000000001.25", false, kExact, 125'000'000, 2},
      {"exponent", "1.5e3", false, kExact, 150'000'000'000, 0},
      {"negative exponent", "2.5E-4", false, kExact, 25'000, 5},
      {"exponent with plus", "1e+2", false, kExact, 10'000'000'000, 0},
      {"zero with a long fraction", "0.000000000000", false, kExact, 0, 0},
      {"binary32 noise of 187.15", "187.14999389648438", false, kExact, 18'715'000'000, 2},
      {"binary32 noise of 1.083517", "1.0835169553756714", false, kExact, 108'351'700, 6},
      {"binary32 noise with an exponent", "4.120000085094944e-06", false, kExact, 412, 8},
      {"a binary32 value written out exactly", "187.149993896484375", false, kExact, 18'715'000'000, 2},
      {"twelve decimals, no binary32", "1.234567891234", false, kRounded, 123'456'789, 8},
      {"half rounds to even, down", "0.000000125", false, kRounded, 12, 8},
      {"half rounds to even, up", "0.000000135", false, kRounded, 14, 8},
      {"above half rounds up", "0.0000001250001", false, kRounded, 13, 8},
      {"binary64 noise is rounded", "187.15000000000001", false, kRounded, 18'715'000'000, 2},
      {"rounds to zero", "0.0000000004", false, kTooSmall, 0, 0},
      {"exponent far below", "1e-400", false, kTooSmall, 0, 0},
      {"one unit past the largest", "10000000000", false, kTooLarge, 0, 0},
      {"wrapping grouped number", "98,765,432,109,876,543,210", true, kTooLarge, 0, 0},
      {"long digit string", "123456789012345678901234567890", false, kTooLarge, 0, 0},
      {"exponent far above", "1e999999999999999999999", false, kTooLarge, 0, 0},
      {"rounding up past the largest", "9999999999.999999999", false, kTooLarge, 0, 0},
      {"grouping outside quotes", "1,234.5", false, kNotANumber, 0, 0},
      {"group of two", "12,34.5", true, kNotANumber, 0, 0},
      {"first group of four", "1234,567", true, kNotANumber, 0, 0},
      {"empty", "", false, kNotANumber, 0, 0},
      {"point alone", ".", false, kNotANumber, 0, 0},
      {"exponent without digits", "1e", false, kNotANumber, 0, 0},
      {"exponent without mantissa", "e5", false, kNotANumber, 0, 0},
      {"two points", "1.2.3", false, kNotANumber, 0, 0},
      {"blank inside", "1 .5", false, kNotANumber, 0, 0},
      {"two signs", "--1", false, kNotANumber, 0, 0},
      {"letters", "n/a", false, kNotANumber, 0, 0},
      {"infinity", "inf", false, kNotANumber, 0, 0},
      {"hexadecimal", "0x1p3", false, kNotANumber, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const PriceRead read = read_price(row.text, row.grouped);
    EXPECT_EQ(read.status, row.status);
    // For a refused text only the status is compared; the zeros in those rows are fillers, not
    // expected results.
    if (read.status != kExact && read.status != kRounded) continue;
    EXPECT_EQ(read.units, row.units);
    EXPECT_EQ(read.decimals, row.decimals);
  }
}

TEST(Decimal, ReadsVolumesWithoutWrapping) {
  struct Row {
    const char *text;
    bool grouped;
    NumberStatus status;
    std::int64_t value;
  };
  // The limit is that of a signed 64-bit integer, and leading zeros must not count towards it. The
  // grouped twenty-digit number shows why overflow has to be detected: reduced modulo 2^64 it
  // would become 6,531,711,741,328,785,130, which looks like a valid volume. Likewise
  // 18446744073709551616 would become 0. Minus zero is accepted because its value is not below
  // zero.
  const Row rows[] = {
      {"0", false, kExact, 0},
      {"6234567890", false, kExact, 6'234'567'890},
      {"9223372036854775807", false, kExact, std::numeric_limits<std::int64_t>::max()},
      {"000000000000000000009223372036854775807", false, kExact, std::numeric_limits<std::int64_t>::max()},
      {"9,223,372,036,854,775,807", true, kExact, std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", false, kTooLarge, 0},
      {"18446744073709551616", false, kTooLarge, 0},
      {"98,765,432,109,876,543,210", true, kTooLarge, 0},
      {"-5", false, kNegative, 0},
      {"-0", false, kExact, 0},
      {"1.5", false, kNotANumber, 0},
      {"1e6", false, kNotANumber, 0},
      {"1,000", false, kNotANumber, 0},
      {"", false, kNotANumber, 0},
      {"-", false, kNotANumber, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    const VolumeRead read = read_volume(row.text, row.grouped);
    EXPECT_EQ(read.status, row.status);
    // A refused volume has no value to compare, so the row's zero is left unchecked.
    if (read.status == kExact) {
      EXPECT_EQ(read.value, row.value);
    }
  }
}

TEST(Decimal, WritesTheShortestExactDecimal) {
  // At least two decimals are written, so 45.5 gives 45.50; beyond the second, trailing zeros are
  // dropped, so 1.0840 gives 1.084. The last two rows lie past the largest readable price, since
  // the writer must handle any 64-bit value. The minimum has no positive counterpart in the signed
  // type, so its magnitude cannot be had by plain negation.
  const std::pair<std::int64_t, const char *> rows[] = {
      {0, "0.00"},
      {4'550'000'000, "45.50"},
      {2'976'000'000, "29.76"},
      {108'351'700, "1.083517"},
      {412, "0.00000412"},
      {2'170'000, "0.0217"},
      {108'400'000, "1.084"},
      {-240'000, "-0.0024"},
      {-1'000'000, "-0.01"},
      {1, "0.00000001"},
      {kMaxPriceUnits, "9999999999.99999999"},
      {std::numeric_limits<std::int64_t>::max(), "92233720368.54775807"},
      {std::numeric_limits<std::int64_t>::min(), "-92233720368.54775808"},
  };
  for (const auto &[units, text] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(price_text(units), text);
    // The length must match the written text character for character, sign and point included, and
    // stay within kMaxPriceBytes. The longest row, the 64-bit minimum, takes 21 characters.
    EXPECT_EQ(price_length(units), std::string(text).size());
    EXPECT_LE(price_length(units), kMaxPriceBytes);
  }
}

// Every text the writer makes reads back as the same value.
TEST(Decimal, WrittenPricesReadBack) {
  // The division gives a step of 7,777,777,777,777, so the loop visits about 257,000 values across
  // the whole readable range, with varied last digits.
  for (std::int64_t units = -kMaxPriceUnits; units < kMaxPriceUnits; units += 7'777'777'777'777'777 / 1000) {
    // Each value is also tried cut to whole cents (1,000,000 steps) and to six decimals (100
    // steps), so that texts of different lengths are read. Integer division cuts towards zero, so
    // neither leaves the range: -9999999999.99999999 becomes -9999999999.99.
    for (const std::int64_t value : {units, units / 1'000'000 * 1'000'000, units / 100 * 100}) {
      const PriceRead read = read_price(price_text(value), false);
      ASSERT_EQ(read.status, kExact) << value;
      EXPECT_EQ(read.units, value);
    }
  }
}

// The same value written in every form the reader takes (trailing and leading zeros, an exponent
// that moves the point, groups, a dollar) reads as that value; random values, fixed seed.
TEST(Decimal, EveryFormOfAValueReadsAlike) {
  std::mt19937_64 random(23);
  for (int i = 0; i < 20000; ++i) {
    SCOPED_TRACE(i);
    // Dividing by a random power of two up to 2^59 spreads the values over all magnitudes, down to
    // a few steps or zero; without it nearly all would be close to the maximum. The divisor is
    // cast to signed because an unsigned one would convert a negative product to a huge positive
    // number.
    const auto units = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(kMaxPriceUnits)) *
                       (random() % 2 == 0 ? 1 : -1) /
                       static_cast<std::int64_t>(std::uint64_t{1} << (random() % 60));
    const std::string text = price_text(units);  // "-123.4567"
    const bool negative = text.front() == '-';
    const std::string magnitude = text.substr(negative ? 1 : 0);
    const std::size_t point = magnitude.find('.');
    // The digits without their point. The writer puts a point in every price, so the search above
    // finds one.
    const std::string digits = magnitude.substr(0, point) + magnitude.substr(point + 1);
    // Zeros put before the digits with the point where it was: the value moved down by `shift`
    // places, which e+shift undoes.
    const int shift = static_cast<int>(random() % 12);
    const std::string padded = std::string(static_cast<std::size_t>(shift), '0') + digits;
    std::string grouped;
    const std::string whole = magnitude.substr(0, point);
    for (std::size_t d = 0; d < whole.size(); ++d) {
      // A comma goes before a digit when the digits left, itself included, are a multiple of
      // three: 1234567 becomes 1,234,567. The check on d keeps a comma from leading the number.
      if (d > 0 && (whole.size() - d) % 3 == 0) grouped += ',';
      grouped += whole[d];
    }
    const std::string sign = negative ? "-" : "";
    // For 123.4567 with a shift of 2, the last two forms are 001.234567e+2 and 1234567e-4. The
    // padded form can have up to 19 digits after its point, so the reader must apply the exponent
    // before it judges how many decimals the value has.
    const std::string forms[] = {
        text,
        text + "000",
        sign + "000" + magnitude,
        sign + "$" + magnitude,
        sign + grouped + magnitude.substr(point),
        sign + padded.substr(0, point) + "." + padded.substr(point) + "e+" + std::to_string(shift),
        sign + magnitude.substr(0, point) + magnitude.substr(point + 1) + "e-" +
            std::to_string(magnitude.size() - point - 1),
    };
    for (std::size_t f = 0; f < std::size(forms); ++f) {
      // Index 4 is the grouped form, the one that needs commas allowed. Reordering the forms means
      // changing this index too.
      const PriceRead read = read_price(forms[f], f == 4);
      ASSERT_EQ(read.status, kExact) << forms[f];
      EXPECT_EQ(read.units, units) << forms[f];
    }
  }
}

// What an exporter writes for a single-precision price reads as that price's own shortest decimal,
// whenever that has at most 8 decimals; random floats, fixed seed.
TEST(Decimal, SinglePrecisionTextsReadAsTheirFloats) {
  std::mt19937 random(23);
  std::uniform_real_distribution<float> prices(0.0001F, 100000.0F);
  std::array<char, 64> buffer;
  // The argument's type picks the conversion: a float gives the shortest text that identifies it
  // among floats, a double the longer one among doubles. The buffer is reused, so the text is
  // copied out before the next call.
  const auto text_of = [&](auto value) {
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return std::string(buffer.data(), end);
  };
  int recovered = 0;
  for (int i = 0; i < 20000; ++i) {
    const float price = prices(random);
    const PriceRead own = read_price(text_of(price), false);           // "187.15": at most 9 digits
    const std::string exported = text_of(static_cast<double>(price));  // "187.14999389648438"
    SCOPED_TRACE(exported);
    const PriceRead read = read_price(exported, false);
    // Its decimals: a text of at most 8 is the value as written, whatever float it may be.
    const std::size_t e = std::min(exported.find('e'), exported.size());
    const std::size_t point = std::min(exported.find('.'), e);
    // Digits after the point less the exponent: 187.14999389648438 has 14, and
    // 4.120000085094944e-06 has 15 + 6 = 21. Without a point, both positions equal e and the digit
    // count is 0.
    const long decimals = static_cast<long>(e - std::min(e, point + 1)) -
                          (e < exported.size() ? std::stol(exported.substr(e + 1)) : 0);
    // The second condition leaves out floats whose own shortest text needs more than 8 decimals,
    // as there is no exact price to recover.
    if (decimals <= 8 || own.status != kExact) continue;
    EXPECT_EQ(read.status, kExact);
    EXPECT_EQ(read.units, own.units);
    recovered += read.units == own.units ? 1 : 0;
  }
  // Guards against a test that passes because the conditions above skipped nearly everything.
  EXPECT_GT(recovered, 2000);  // about a quarter of the floats drawn
}

// The noise of single-precision values against the standard library's own conversions, over many
// texts: the widened texts of floats of every magnitude and number of decimals, and the same texts
// a step or a digit off. A text is noise when the float nearest to it widens to a double written
// as that text; read_price() then reads it as the float's shortest text when that has at most 8
// decimals, and rounds any other. read_widened_float(), the fast way, gives the same or declines.
TEST(Decimal, WidenedFloatsReadAsTheStandardLibraryWritesThem) {
  std::array<char, 400> buffer;
  // Fixed notation keeps exponents out, so the digits and decimals can be taken from the position
  // of the point alone.
  const auto text_of = [&](auto value) {
    const auto end =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed).ptr;
    return std::string(buffer.data(), end);
  };
  // The text of digits / 10^decimals.
  const auto fixed_text = [](std::uint64_t digits, std::size_t decimals) {
    std::string text = std::to_string(digits);
    if (text.size() <= decimals) text.insert(0, decimals + 1 - text.size(), '0');
    text.insert(text.size() - decimals, ".");
    return text;
  };
  // The reference answer, built without the fast way. A default PriceRead stands for "not exact":
  // the text is not the one its nearest float widens to, or that float needs more than 8 decimals.
  const auto expected = [&](const std::string &text) {
    float nearest = 0;
    std::from_chars(text.data(), text.data() + text.size(), nearest);
    if (nearest == 0 || text_of(static_cast<double>(nearest)) != text) return PriceRead{};
    const PriceRead own = read_price(text_of(nearest), false);
    return own.status == kExact ? own : PriceRead{};
  };
  std::mt19937_64 random(26);
  int noise = 0;
  int fast = 0;
  for (int i = 0; i < 100000; ++i) {
    // A price of 0 to 8 decimals at a magnitude of 10^-6 to 10^7, or any float's bits.
    const int decimals = static_cast<int>(random() % 9);
    const double magnitude = std::pow(10.0, static_cast<int>(random() % 14) - 6);
    const auto steps = static_cast<double>(random() % 100'000'000);
    float price = static_cast<float>(steps * magnitude / std::pow(10.0, decimals));
    // Every fourth value comes from raw bits below those of 2^23, where floats begin to have no
    // fraction. Drawing bits spreads the values over the exponents, and the sign bit stays clear.
    if (i % 4 == 3) price = std::bit_cast<float>(static_cast<std::uint32_t>(random() % 0x4B000000));
    const std::string widened = text_of(static_cast<double>(price));
    const std::size_t point = widened.find('.');
    if (point == std::string::npos) continue;
    std::string digits_text = widened.substr(0, point) + widened.substr(point + 1);
    const std::size_t places = widened.size() - point - 1;
    digits_text.erase(0, std::min(digits_text.find_first_not_of('0'), digits_text.size() - 1));
    // Texts of at most 8 decimals are read as written, so they cannot be noise. The upper limits
    // keep the digits below 10^18, which the fast way's 64-bit arithmetic relies on.
    if (places <= 8 || places > 18 || digits_text.size() > 18) continue;
    const std::uint64_t digits = std::stoull(digits_text);
    // From 187.14999389648438 these include ...439, ...437 and ...440, the text without its last
    // digit, and the text with a 1 added. Such near misses usually have the same nearest float but
    // are not its widened text, so a test for mere closeness would wrongly accept them. The added
    // digit still fits 64 bits, as the result is below 10^19.
    const std::pair<std::uint64_t, std::size_t> texts[] = {
        {digits, places},     {digits + 1, places},      {digits - 1, places},
        {digits + 2, places}, {digits / 10, places - 1}, {digits * 10 + 1, places + 1},
    };
    for (const auto &[text_digits, text_places] : texts) {
      if (text_places <= 8 || text_places > 18 || text_digits >= 1'000'000'000'000'000'000U) continue;
      const std::string text = fixed_text(text_digits, text_places);
      SCOPED_TRACE(text);
      const PriceRead want = expected(text);
      const PriceRead read = read_price(text, false);
      if (want.status == kExact) {
        ++noise;
        ASSERT_EQ(read.status, kExact);
        EXPECT_EQ(read.units, want.units);
        EXPECT_EQ(read.decimals, want.decimals);
      } else {
        // Texts that are not noise may be refused or rounded for different reasons, so the one
        // outcome ruled out is exact.
        EXPECT_NE(read.status, kExact);
      }
      const PriceRead quick = read_widened_float(text_digits, text_places);
      // Here kNotANumber means the fast way declined, which is allowed even for noise. An answer
      // it does give must match the reference, so accepting a text that is not noise fails below.
      if (quick.status == kNotANumber) continue;
      ++fast;
      ASSERT_EQ(want.status, kExact);
      EXPECT_EQ(quick.units, want.units);
      EXPECT_EQ(quick.decimals, want.decimals);
    }
  }
  // Requires enough noise among the texts tried, at most six for each of the 100,000 draws, for
  // the comparisons to mean something.
  EXPECT_GT(noise, 25000);
  EXPECT_GT(fast, noise / 2);  // most noise takes the fast way
}

}  // namespace
}  // namespace tickora::service
