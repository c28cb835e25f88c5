// The real tickora_client: dispatch by argument count, the usage text and the proxy errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
