// The client's reports against printf: whole history lines and whole quote tables through the
// output buffer, with halfway, negative, zero, large and non-finite prices, extreme volumes, and
// texts of any length.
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
  char numbers[256];
  std::snprintf(numbers, sizeof numbers, ",%8.3f,%8.3f,%8.3f,%8.3f,%d\n", static_cast<double>(day.OpenPrice),
                static_cast<double>(day.MaxPrice), static_cast<double>(day.MinPrice),
                static_cast<double>(day.LastPrice), static_cast<int>(day.Volume));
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
    ASSERT_EQ(fast.substr(at, line.size()), line) << "open price bits of record " << day.OpenPrice;
    at += line.size();
  }
  ASSERT_EQ(fast.size(), expected.size());
}

stock day_of(const char *date, float open, float high, float low, float close, std::int32_t volume) {
  stock day{};
  day.Date = const_cast<char *>(date);
  day.OpenPrice = open;
  day.MaxPrice = high;
  day.MinPrice = low;
  day.LastPrice = close;
  day.Volume = volume;
  return day;
}

float from_bits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Prices around every boundary of the fast path, four to a record so that each column sees them.
TEST(HistoryLineFormat, EdgePricesMatchPrintf) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> prices = {0.0f,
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
  std::vector<stock> days;
  for (std::size_t i = 0; i < prices.size(); ++i) {
    const auto at = [&](std::size_t k) { return prices[(i + k) % prices.size()]; };
    days.push_back(day_of("000801", at(0), at(1), at(2), -at(3), static_cast<std::int32_t>(i)));
  }
  expect_same_lines(days);
}

TEST(HistoryLineFormat, RandomFloatsAndVolumesMatchPrintf) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> plausible(0.0f, 500.0f);
  std::vector<stock> days;
  for (int i = 0; i < 100000; ++i) {
    const bool any_bits = i % 2 == 0;
    const auto price = [&] {
      return any_bits ? from_bits(static_cast<std::uint32_t>(random())) : plausible(random);
    };
    days.push_back(day_of("991231", price(), price(), price(), price(), static_cast<std::int32_t>(random())));
  }
  for (std::int32_t volume : {0, 1, -1, 9, 10, 1234567, INT32_MAX, INT32_MIN}) {
    days.push_back(day_of("000101", 1.0f, 2.0f, 0.5f, 1.5f, volume));
  }
  // Every length of a volume, its ends and a spread of values between them, zeros inside too.
  for (std::int32_t power = 1; power <= 100'000'000; power *= 10) {
    for (std::int32_t volume : {power - 1, power, power + 1, power + power / 10, 2 * power - 1}) {
      days.push_back(day_of("000101", 1.0f, 2.0f, 0.5f, 1.5f, volume));
    }
    std::uniform_int_distribution<std::int32_t> within(power, 10 * power - 1);
    for (int i = 0; i < 200; ++i) days.push_back(day_of("000101", 1.0f, 2.0f, 0.5f, 1.5f, within(random)));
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

// The table as the client printed it with stdio, row by row.
void printf_text_row(std::FILE *out, const char *label, const char *text) {
  if (text == nullptr) {
    std::fprintf(out, "| %-10s|                          |\n", label);
  } else if (std::strlen(text) > 20) {
    std::fprintf(out, "| %-10s| %.20s     |\n", label, text);
  } else {
    std::fprintf(out, "| %-10s| %-20s     |\n", label, text);
  }
}

void printf_price_row(std::FILE *out, const char *label, float price) {
  std::fprintf(out, "| %-10s| %-7.2f                  |\n", label, static_cast<double>(price));
}

void printf_quote_table(std::FILE *out, const stock &quote) {
  if (quote.Time != nullptr) std::fprintf(out, "%s ", quote.Time);
  if (quote.Date != nullptr) std::fprintf(out, "%s ", quote.Date);
  std::fputs("\n----------------------------------------\n", out);
  printf_text_row(out, "Symbol", quote.Symbol);
  printf_text_row(out, "Name", quote.Name);
  printf_price_row(out, "Price", quote.CurrentPrice);
  printf_price_row(out, "Yesterday", quote.LastPrice);
  printf_price_row(out, "Open", quote.OpenPrice);
  printf_price_row(out, "Min", quote.MinPrice);
  printf_price_row(out, "Max", quote.MaxPrice);
  std::fprintf(out, "| Var       | %-6.2f (%5.2f %%)         |\n", static_cast<double>(quote.Variation),
               static_cast<double>(quote.Pourcentage));
  std::fprintf(out, "| Volume    | %-9d                |\n", static_cast<int>(quote.Volume));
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
    ASSERT_EQ(fast, expected) << "price " << quote.CurrentPrice << ", change " << quote.Variation
                              << ", percent " << quote.Pourcentage;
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

stock quote_of(const char *symbol, const char *name, float price, float change, float percent) {
  stock quote{};
  quote.Symbol = const_cast<char *>(symbol);
  quote.Name = const_cast<char *>(name);
  quote.CurrentPrice = price;
  quote.LastPrice = price - change;
  quote.OpenPrice = price * 0.99f;
  quote.MinPrice = price * 0.98f;
  quote.MaxPrice = price * 1.01f;
  quote.Variation = change;
  quote.Pourcentage = percent;
  quote.Volume = 1234567;
  return quote;
}

TEST(QuoteTableFormat, NumbersMatchPrintf) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> values = {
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
  std::vector<stock> quotes;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto at = [&](std::size_t k) { return values[(i * 7 + k) % values.size()]; };
    stock quote = quote_of("BOBJ", "EXAMPLE HOLDINGS", at(0), at(1), at(2));
    quote.LastPrice = at(3);
    quote.OpenPrice = at(4);
    quote.MinPrice = at(5);
    quote.MaxPrice = at(6);
    quote.Volume = static_cast<std::int32_t>(random());
    quotes.push_back(quote);
  }
  for (std::int32_t volume : {0, -1, 999999999, INT32_MAX, INT32_MIN}) {
    quotes.push_back(quote_of("X", "Y", 1.0f, 0.0f, 0.0f));
    quotes.back().Volume = volume;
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
        stock quote = quote_of(symbol, name, 45.25f, 0.75f, 1.69f);
        quote.Time = const_cast<char *>(time);
        quote.Date = const_cast<char *>(time == nullptr ? "8/1/2000" : nullptr);
        quotes.push_back(quote);
      }
    }
  }
  expect_same_tables(quotes);
}

}  // namespace
