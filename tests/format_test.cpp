// The client's reports against printf of the records' exact numbers: whole history lines and whole
// quote tables through the output buffer, with halfway, negative, zero, large and non-finite
// prices, 64-bit volumes, and texts of any length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "client/format.h"
#include "stocks.h"

namespace {

using tickora::client::OutputBuffer;
using tickora::client::write_history_line;
using tickora::client::write_quote_table;

// What printf gives for one line; a null date prints as nothing, as the client has always done.
std::string printf_line(const stock &day) {
  std::string line = day.Date != nullptr ? day.Date : "";
  char numbers[2048];
  std::snprintf(numbers, sizeof numbers, ",%8.3f,%8.3f,%8.3f,%8.3f,%lld\n", day.Exact.OpenPrice,
                day.Exact.MaxPrice, day.Exact.MinPrice, day.Exact.LastPrice,
                static_cast<long long>(day.Exact.Volume));
  return line + numbers;
}

// The lines of `days` as the client writes them, through one output buffer into memory.
std::string fast_lines(const std::vector<stock> &days) {
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *memory = open_memstream(&text, &size);
  {
    OutputBuffer output(memory);
    for (const stock &day : days) write_history_line(output, day);
  }
  std::fclose(memory);
  std::string result(text, size);
  std::free(text);
  return result;
}

// Compares line by line so that a failure names the first differing record.
void expect_same_lines(const std::vector<stock> &days) {
  std::string expected;
  for (const stock &day : days) expected += printf_line(day);
  const std::string fast = fast_lines(days);
  if (fast == expected) return;
  std::size_t at = 0;
  for (const stock &day : days) {
    const std::string line = printf_line(day);
    ASSERT_EQ(fast.substr(at, line.size()), line) << "open price of record " << day.Exact.OpenPrice;
    at += line.size();
  }
  ASSERT_EQ(fast.size(), expected.size());
}

// A day with exact numbers; the float fields hold other values, which must not be printed.
stock day_of(const char *date, double open, double high, double low, double close, std::int64_t volume) {
  stock day{};
  day.Date = const_cast<char *>(date);
  day.Exact.OpenPrice = open;
  day.Exact.MaxPrice = high;
  day.Exact.MinPrice = low;
  day.Exact.LastPrice = close;
  day.Exact.Volume = volume;
  day.OpenPrice = day.MaxPrice = day.MinPrice = day.LastPrice = -1.0f;
  day.Volume = -1;
  return day;
}

float from_bits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double double_from_bits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Doubles where rounding to 2 or 3 decimals is hardest: exact ties (k/16 and k/8 with long whole
// parts) and the doubles next to them, on both sides; and the ends of the integer step.
std::vector<double> double_edges() {
  std::vector<double> values = {0.1,
                                0.125,
                                18321.47,
                                478123.45,
                                1.083517,
                                0.00000412,
                                0.0217,
                                0.0005,
                                0.0015,
                                0.0025,
                                1.0005,
                                2.675,
                                9999.9995,  // the last of the 8 columns' table step, and beyond
                                9999.9994999999,
                                std::nextafter(9999.9995, 0.0),
                                std::nextafter(9999.9995, 1e300),
                                9999.999,
                                10000.0,
                                0.0004999,
                                1e15,
                                999999999999999.9,
                                1e15 - 0.125,
                                4503599627370495.5,
                                9007199254740993.0,
                                1e300,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 random(20261225);
  for (int i = 0; i < 4000; ++i) {
    const double whole = static_cast<double>(random() % (std::uint64_t{1} << (i % 49)));
    const double tie = whole + static_cast<double>(2 * (random() % 8) + 1) / 16.0;
    for (double value : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300)}) {
      values.push_back(value);
      values.push_back(value / 2.0);  // ties of k/32 and k/16 for two decimals
    }
  }
  for (int i = 0; i < 20000; ++i) values.push_back(double_from_bits(random()));
  return values;
}

// Prices around every boundary of the fast path, four to a record so that each column sees them.
TEST(HistoryLineFormat, EdgePricesMatchPrintf) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<double> prices = {0.0f,
                                -0.0f,
                                45.25f,
                                46.5f,
                                44.125f,
                                45.75f,
                                12345.5f,
                                999.999f,
                                9999.999f,
                                99999.99f,
                                99999.9f,
                                -0.75f,
                                0.0005f,
                                -0.0005f,
                                0.00049f,
                                -0.00049f,
                                -0.0004f,
                                1e-30f,
                                -1e-30f,
                                1e11f,
                                999999999999.0f,
                                1e12f,
                                1e15f,
                                1e17f,
                                1e18f,
                                3.4e38f,
                                -3.4e38f,
                                kInf,
                                -kInf,
                                std::numeric_limits<float>::quiet_NaN(),
                                -std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::max(),
                                -std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::lowest()};
  // n/16 is exact and, for odd n, exactly halfway between two thousandths: ties go to even.
  for (int n = -4000; n <= 4000; ++n) prices.push_back(static_cast<float>(n) / 16.0f);
  for (int n = -40000; n <= 40000; n += 7) prices.push_back(static_cast<float>(n) / 16.0f);
  std::mt19937 random(20261222);
  for (int i = 0; i < 20000; ++i) {  // halfway cases up to 2^20, where the whole part is long
    const auto n = static_cast<float>(random() % (1u << 24));
    prices.push_back(std::ldexp(n, static_cast<int>(random() % 21) - 4) / 16.0f);
  }
  for (float price = 9.99f; price < 10.01f; price = std::nextafter(price, 11.0f)) prices.push_back(price);
  for (double price : double_edges()) prices.push_back(price);
  std::vector<stock> days;
  for (std::size_t i = 0; i < prices.size(); ++i) {
    const auto at = [&](std::size_t k) { return prices[(i + k) % prices.size()]; };
    days.push_back(day_of("000801", at(0), at(1), at(2), -at(3), static_cast<std::int32_t>(i)));
  }
  expect_same_lines(days);
}

TEST(HistoryLineFormat, RandomNumbersAndVolumesMatchPrintf) {
  std::mt19937 random(7);
  std::mt19937_64 random64(8);
  std::uniform_real_distribution<float> plausible(0.0f, 500.0f);
  std::uniform_real_distribution<double> plausible_double(0.0, 500000.0);
  std::vector<stock> days;
  for (int i = 0; i < 100000; ++i) {
    const auto price = [&]() -> double {
      switch (i % 4) {
        case 0:
          return from_bits(static_cast<std::uint32_t>(random()));
        case 1:
          return plausible(random);
        case 2:
          return double_from_bits(random64());
        default:
          return plausible_double(random64);
      }
    };
    days.push_back(
        day_of("991231", price(), price(), price(), price(), static_cast<std::int64_t>(random64())));
  }
  for (std::int64_t volume : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{9},
                              std::int64_t{10}, std::int64_t{1234567}, std::int64_t{INT32_MAX},
                              std::int64_t{INT32_MIN}, std::int64_t{6234567890}, INT64_MAX, INT64_MIN}) {
    days.push_back(day_of("000101", 1.0, 2.0, 0.5, 1.5, volume));
  }
  // Every length of a volume, its ends and a spread of values between them, zeros inside too.
  for (std::int64_t power = 1; power <= 1'000'000'000'000'000'000; power *= 10) {
    for (std::int64_t volume : {power - 1, power, power + 1, power + power / 10, 2 * power - 1, -power}) {
      days.push_back(day_of("000101", 1.0, 2.0, 0.5, 1.5, volume));
    }
    std::uniform_int_distribution<std::int64_t> within(power,
                                                       power > INT64_MAX / 10 ? INT64_MAX : 10 * power - 1);
    for (int i = 0; i < 200; ++i) days.push_back(day_of("000101", 1.0, 2.0, 0.5, 1.5, within(random64)));
    if (power > INT64_MAX / 10) break;
  }
  expect_same_lines(days);
}

// Every ending .000 to .999, as the answers write prices (the double nearest to the decimal) and
// just beside it, with whole parts of each width up to past the 8 columns, of either sign.
TEST(HistoryLineFormat, EveryThreeDecimalEndingMatchesPrintf) {
  const double wholes[] = {0, 7, 9, 10, 42, 99, 100, 999, 1000, 9999, 10000, 12345, 999999, 4294967};
  std::vector<stock> days;
  for (double whole : wholes) {
    for (int thousandths = 0; thousandths < 1000; ++thousandths) {
      const double price = whole + thousandths / 1000.0;
      days.push_back(day_of("000801", price, -price, std::nextafter(price, 0.0), std::nextafter(price, 1e300),
                            thousandths));
    }
  }
  expect_same_lines(days);
}

// Dates are six bytes from the parser, but any text prints whole: short ones are copied in
// place, longer ones go through Append, and one over half the buffer is written straight out.
TEST(HistoryLineFormat, DatesOfAnyLengthPrintWhole) {
  std::vector<std::string> dates = {"", "0", "000801"};
  for (std::size_t length : {31u, 32u, 33u, 64u, 40000u, 70000u}) dates.push_back(std::string(length, 'd'));
  std::vector<stock> days;
  // Enough lines around each date that the 64 KiB buffer is flushed at many different offsets.
  for (int round = 0; round < 300; ++round) {
    for (const std::string &date : dates) {
      days.push_back(day_of(date.c_str(), 45.25f, 46.5f, 44.125f, 45.75f, round));
    }
  }
  days.push_back(day_of(nullptr, 1.0f, 2.0f, 3.0f, 4.0f, 5));
  expect_same_lines(days);
}

// ---- Quote tables ----

// One row as stdio gives it: the label, then the value text in its value area of 25 columns
// (padded with blanks, or followed by one blank when 25 columns or wider), then the bar.
void printf_row(std::FILE *out, const char *label, const std::string &value) {
  std::fprintf(out, "| %-10s| %-25s%s|\n", label, value.c_str(), value.size() >= 25 ? " " : "");
}

template <typename... Numbers>
std::string printed(const char *format, Numbers... numbers) {
  std::vector<char> text(2048);
  std::snprintf(text.data(), text.size(), format, numbers...);
  return text.data();
}

// The table from stdio, row by row, from the exact numbers.
void printf_quote_table(std::FILE *out, const stock &quote) {
  if (quote.Time != nullptr) std::fprintf(out, "%s ", quote.Time);
  if (quote.Date != nullptr) std::fprintf(out, "%s ", quote.Date);
  std::fputs("\n----------------------------------------\n", out);
  printf_row(out, "Symbol", quote.Symbol == nullptr ? "" : printed("%-20.20s", quote.Symbol));
  printf_row(out, "Name", quote.Name == nullptr ? "" : printed("%-20.20s", quote.Name));
  const auto &exact = quote.Exact;
  printf_row(out, "Price", printed("%-7.2f", exact.CurrentPrice));
  printf_row(out, "Yesterday", printed("%-7.2f", exact.LastPrice));
  printf_row(out, "Open", printed("%-7.2f", exact.OpenPrice));
  printf_row(out, "Min", printed("%-7.2f", exact.MinPrice));
  printf_row(out, "Max", printed("%-7.2f", exact.MaxPrice));
  printf_row(out, "Var", printed("%-6.2f (%5.2f %%)", exact.Variation, exact.Pourcentage));
  printf_row(out, "Volume", printed("%-9lld", static_cast<long long>(exact.Volume)));
  std::fputs("----------------------------------------\n\n", out);
}

template <typename Write>
std::string in_memory(Write write) {
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *memory = open_memstream(&text, &size);
  write(memory);
  std::fclose(memory);
  std::string result(text, size);
  std::free(text);
  return result;
}

// Each table alone, so that a failure names the first differing quote.
void expect_same_tables(const std::vector<stock> &quotes) {
  for (const stock &quote : quotes) {
    const std::string expected = in_memory([&](std::FILE *out) { printf_quote_table(out, quote); });
    const std::string fast = in_memory([&](std::FILE *out) {
      OutputBuffer output(out);
      write_quote_table(output, quote);
    });
    ASSERT_EQ(fast, expected) << "price " << quote.Exact.CurrentPrice << ", change " << quote.Exact.Variation
                              << ", percent " << quote.Exact.Pourcentage;
  }
  // And all of them through one buffer, which flushes at many different offsets.
  const std::string expected = in_memory([&](std::FILE *out) {
    for (const stock &quote : quotes) printf_quote_table(out, quote);
  });
  const std::string fast = in_memory([&](std::FILE *out) {
    OutputBuffer output(out);
    for (const stock &quote : quotes) write_quote_table(output, quote);
  });
  ASSERT_EQ(fast, expected);
}

// A quote with exact numbers; the float fields hold other values, which must not be printed.
stock quote_of(const char *symbol, const char *name, double price, double change, double percent) {
  stock quote{};
  quote.Symbol = const_cast<char *>(symbol);
  quote.Name = const_cast<char *>(name);
  quote.Exact.CurrentPrice = price;
  quote.Exact.LastPrice = price - change;
  quote.Exact.OpenPrice = price * 0.99;
  quote.Exact.MinPrice = price * 0.98;
  quote.Exact.MaxPrice = price * 1.01;
  quote.Exact.Variation = change;
  quote.Exact.Pourcentage = percent;
  quote.Exact.Volume = 1234567;
  quote.CurrentPrice = quote.LastPrice = quote.OpenPrice = quote.MinPrice = quote.MaxPrice = -1.0f;
  quote.Variation = quote.Pourcentage = -1.0f;
  quote.Volume = -1;
  return quote;
}

TEST(QuoteTableFormat, NumbersMatchPrintf) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  std::vector<double> values = {
      0.0f,   -0.0f,   45.25f,   0.75f,      -0.75f,
      1.69f,  0.005f,  -0.005f,  0.015f,     0.125f,
      99.99f, 999.99f, 9999.99f, 1234567.0f, 1e12f,
      1e13f,  1e15f,   3.4e38f,  -3.4e38f,   kInf,
      -kInf,  kNan,    -kNan,    1e-30f,     std::numeric_limits<float>::denorm_min()};
  // n/8 is exact and, for odd n, exactly halfway between two cents: ties go to even.
  for (int n = -2000; n <= 2000; ++n) values.push_back(static_cast<float>(n) / 8.0f);
  std::mt19937 random(20261222);
  std::uniform_real_distribution<float> plausible(-600.0f, 600.0f);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(plausible(random));
    values.push_back(from_bits(static_cast<std::uint32_t>(random())));
  }
  for (double value : double_edges()) values.push_back(value);
  // Every width of a price and a change up to and past the 25 columns of the value area.
  for (double power = 1; power < 1e40; power *= 10) {
    for (double value : {power, -power, power - 0.005, -(power - 0.005)}) values.push_back(value);
  }
  std::mt19937_64 random64(20261225);
  std::vector<stock> quotes;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto at = [&](std::size_t k) { return values[(i * 7 + k) % values.size()]; };
    stock quote = quote_of("BOBJ", "EXAMPLE HOLDINGS", at(0), at(1), at(2));
    quote.Exact.LastPrice = at(3);
    quote.Exact.OpenPrice = at(4);
    quote.Exact.MinPrice = at(5);
    quote.Exact.MaxPrice = at(6);
    quote.Exact.Volume = static_cast<std::int64_t>(random64()) >> (random64() % 64);
    quotes.push_back(quote);
  }
  for (std::int64_t volume :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{999999999}, std::int64_t{INT32_MAX},
        std::int64_t{INT32_MIN}, std::int64_t{6234567890}, INT64_MAX, INT64_MIN}) {
    quotes.push_back(quote_of("X", "Y", 1.0, 0.0, 0.0));
    quotes.back().Exact.Volume = volume;
  }
  expect_same_tables(quotes);
}

// Symbol and name are cut to 20 bytes and padded to 20; time and date print whole, each only when
// present; a null text row is blank.
TEST(QuoteTableFormat, TextsMatchPrintf) {
  const std::string long_time(40000, 't');
  const std::vector<const char *> texts = {
      nullptr,
      "",
      "BOBJ",
      "\"BOBJ\"",
      "12345678901234567890",
      "123456789012345678901",
      "COMPANY 00001, S.A. WITH A LONG NAME",
      "\xc3\xa9l\xc3\xa9ment caf\xc3\xa9 soci\xc3\xa9t\xc3\xa9 g\xc3\xa9n\xc3\xa9rale",
      long_time.c_str()};
  std::vector<stock> quotes;
  for (const char *symbol : texts) {
    for (const char *name : texts) {
      for (const char *time : {texts[0], texts[2], texts[8]}) {
        stock quote = quote_of(symbol, name, 45.25, 0.75, 1.69);
        quote.Time = const_cast<char *>(time);
        quote.Date = const_cast<char *>(time == nullptr ? "8/1/2000" : nullptr);
        quotes.push_back(quote);
      }
    }
  }
  expect_same_tables(quotes);
}

}  // namespace
