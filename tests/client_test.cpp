// The real tickora_client: dispatch by argument count, the usage text, the proxy errors, and the
// history line formatter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "client/format.h"
#include "run_process.h"

namespace {

using tickora::test::ProcessOptions;
using tickora::test::run_client;

constexpr const char *kUsage =
    "Usage:\n"
    "To get stocks quotes:\n"
    "tickora \"symbol1+symbol2\"\n"
    "exemple > tickora_client \"^IXIC+35000.PA+BOBJ\"\n"
    "To get stock historical quotes:\n"
    "tickora symbol first_date last_date\n"
    "exemple > tickora_client BOBJ 2000/01/01 2000/08/01\n";

TEST(ClientUsage, EveryOtherArgumentCountPrintsUsage) {
  const std::vector<std::vector<std::string>> arg_lists = {
      {}, {"A", "B"}, {"A", "B", "C", "D"}, {"A", "B", "C", "D", "E"}, {"", ""}};
  ProcessOptions options;
  options.env["http_proxy"] = "bad";  // never read for the usage text
  for (const auto &args : arg_lists) {
    SCOPED_TRACE(args.size());
    const auto result = run_client(args, options);
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
  }
}

TEST(ClientProxy, MalformedProxyEndsBeforeAnyRequest) {
  struct Row {
    const char *label;
    std::vector<std::string> args;
    const char *proxy;
  } rows[] = {
      {"quotes, no port", {"BOBJ"}, "http://gateway"},
      {"quotes, port not a number", {"BOBJ"}, "http://gateway:x"},
      {"quotes, short text", {"BOBJ"}, "abc"},
      {"quotes, port overflows", {"BOBJ"}, "http://gateway:4294967296"},
      {"history, no port", {"BOBJ", "2000/01/01", "2000/08/01"}, "http://gateway:"},
      {"empty symbol list still reads the proxy", {""}, "http://:3128"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    ProcessOptions options;
    options.env["http_proxy"] = row.proxy;
    const auto result = run_client(row.args, options);
    EXPECT_EQ(result.out, "Proxy error (20)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 1);
  }
}

}  // namespace

// The history line formatter against snprintf, over random and edge-case values.
namespace {

std::string printf_price(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%8.3f", static_cast<double>(value));
  return text;
}

std::string fast_price(float value) {
  char text[tickora::client::kNumberRoom];
  return {text, tickora::client::format_price(text, value)};
}

TEST(ClientFormat, PriceMatchesPrintf) {
  std::vector<float> values = {0.0f,
                               -0.0f,
                               45.25f,
                               12345.5f,
                               999.999f,
                               -0.75f,
                               0.0005f,
                               -0.0004f,
                               1e-30f,
                               99999.9f,
                               1e17f,
                               1e18f,
                               3.4e38f,
                               -3.4e38f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::denorm_min()};
  for (int n = -4000; n <= 4000; ++n) values.push_back(static_cast<float>(n) / 16.0f);  // exact halfway cases
  std::mt19937 random(20261222);
  std::uniform_real_distribution<float> prices(0.0f, 500.0f);
  for (int i = 0; i < 200000; ++i) values.push_back(prices(random));
  for (int i = 0; i < 200000; ++i) {
    const auto bits = static_cast<std::uint32_t>(random());
    float value;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  for (float value : values) {
    ASSERT_EQ(fast_price(value), printf_price(value)) << "bits of " << value;
  }
}

TEST(ClientFormat, VolumeMatchesPrintf) {
  for (std::int32_t value : {0, 1, -1, 1234567, INT32_MAX, INT32_MIN}) {
    char fast[tickora::client::kNumberRoom];
    char slow[32];
    std::snprintf(slow, sizeof slow, "%d", value);
    EXPECT_EQ(std::string(fast, tickora::client::format_volume(fast, value)), slow);
  }
}

}  // namespace
