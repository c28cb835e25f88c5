// The rows' word readers against read_price() on single-precision noise: the readers take a text
// a word at a time where the row goes on past it, read_price() takes it alone.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "decimal.h"
#include "format.h"
#include "price_file.h"
#include "price_row.h"

namespace tickora::service {
namespace {

// Single-precision noise of every length and magnitude, and texts a digit or a byte off it, read
// where the text goes on past them (the word readers): each gives what read_price() gives the text
// alone, and is refused where read_price() refuses it.
TEST(PriceFile, ReadsNoiseAndNearNoiseAsReadPriceDoes) {
  std::mt19937_64 random(16);
  std::array<char, 64> buffer;
  const auto widened = [&](float value) {
    char *end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<double>(value),
                              std::chars_format::fixed)
                    .ptr;
    return std::string(buffer.data(), end);
  };
  const auto variant = [&](std::string text, int kind) {
    const std::size_t at = random() % text.size();
    switch (kind) {
      case 1:  // the last digit one up
        text.back() = static_cast<char>('0' + (text.back() - '0' + 1) % 10);
        break;
      case 2:  // the last digit dropped
        text.pop_back();
        break;
      case 3:  // a byte next to the digits, or a second point, in place of one
        text[at] = "/:.x"[random() % 4];
        break;
      case 4:  // one digit more
        text.insert(at + 1, 1, static_cast<char>('0' + random() % 10));
        break;
      default:
        break;
    }
    return text;
  };
  const std::string header = "Date,Open,High,Low,Close,Volume\n";
  const std::chrono::sys_days first{std::chrono::year{1990} / 1 / 1};
  std::string file_text = header;
  std::vector<std::pair<std::string, std::int64_t>> read;  // text and units, in the file's order
  std::size_t refused = 0;
  for (int i = 0; i < 30000; ++i) {
    // A price of 0 to 8 decimals at a magnitude of 10^-3 to 10^6.
    const double magnitude = std::pow(10.0, static_cast<int>(random() % 10) - 3);
    const double steps =
        static_cast<double>(random() % 100'000'000) / std::pow(10.0, static_cast<int>(random() % 9));
    const std::string text = variant(widened(static_cast<float>(steps * magnitude)), i % 5);
    if (text.empty() || text.find('.') == std::string::npos) continue;
    const PriceRead alone = read_price(text, false);
    const std::string row = ",1,1,1," + text + ",7\n";
    if (alone.status == NumberStatus::kExact || alone.status == NumberStatus::kRounded) {
      file_text += iso_date(first + std::chrono::days{read.size()}) + row;
      read.emplace_back(text, alone.units);
      continue;
    }
    SCOPED_TRACE(text);
    ++refused;
    const std::string lone = header + "2000-01-03" + row + "2000-01-04,1,1,1,1,1\n";
    const auto lone_parsed = parse_price_file(lone);
    EXPECT_NE(std::get_if<ParseError>(&lone_parsed), nullptr);
  }
  const auto parsed = parse_price_file(file_text);
  const auto *file = std::get_if<PriceFile>(&parsed);
  ASSERT_NE(file, nullptr) << std::get<ParseError>(parsed).line << ": "
                           << std::get<ParseError>(parsed).message;
  ASSERT_EQ(file->days.size(), read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(read[i].first);
    const Series series{"X", file->days, {}, {}, 0, file->prices};
    EXPECT_EQ(price_row(series, series.days[read.size() - 1 - i]).close_units, read[i].second);
  }
  EXPECT_GT(read.size(), 15000U);
  EXPECT_GT(refused, 3000U);
}

}  // namespace
}  // namespace tickora::service
