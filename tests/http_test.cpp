// The proxy setting.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "detail/http.h"
#include "stocks.h"

namespace {

using tickora::detail::current_proxy;
using tickora::detail::reset_proxy;

struct ProxyRow {
  const char *label;
  const char *text;  // the whole value handed to set_proxy
  bool expect_host;  // a host is recorded
  const char *host;  // recorded host
  int port;          // port afterwards (starts at 0)
  tickora_return_code code;
  const char *text_after;  // the caller's text afterwards
};

constexpr ProxyRow kProxyRows[] = {
    {"host and port", "http://gateway:3128", true, "gateway", 3128, NOERR, "http://gateway"},
    {"slash after port", "http://gateway:3128/", true, "gateway", 3128, NOERR, "http://gateway"},
    {"blank before port", "http://gateway: 3128", true, "gateway", 3128, NOERR, "http://gateway"},
    {"plus sign", "http://gateway:+3128", true, "gateway", 3128, NOERR, "http://gateway"},
    {"minus one", "http://gateway:-1", true, "gateway", -1, NOERR, "http://gateway"},
    {"first colon ends host", "http://gateway:1:2", true, "gateway", 1, NOERR, "http://gateway"},
    {"largest port text", "http://gateway:2147483647", true, "gateway", INT32_MAX, NOERR, "http://gateway"},
    {"smallest port text", "http://gateway:-2147483648", true, "gateway", INT32_MIN, NOERR, "http://gateway"},
    {"port not a number", "http://gateway:x", true, "gateway", 0, ERRPROX, "http://gateway"},
    {"colon without port", "http://gateway:", true, "gateway", 0, ERRPROX, "http://gateway"},
    {"no colon", "http://gateway", true, "gateway", 0, ERRPROX, "http://gateway"},
    {"port beyond 32 bits", "http://gateway:2147483648", true, "gateway", 0, ERRPROX, "http://gateway"},
    {"port below 32 bits", "http://gateway:-2147483649", true, "gateway", 0, ERRPROX, "http://gateway"},
    {"huge port", "http://gateway:99999999999999999999", true, "gateway", 0, ERRPROX, "http://gateway"},
    {"empty host with port", "http://:3128", true, ":3128", 0, ERRPROX, "http:/"},
    {"prefix only", "http://", true, "", 0, ERRPROX, "http:/"},
    {"eight-character prefix", "https://gw:8080", true, "/gw", 8080, NOERR, "https://gw"},
    {"six characters", "http:/", false, "", 0, ERRPROX, "http:/"},
    {"empty text", "", false, "", 0, ERRPROX, ""},
};

TEST(SetProxy, Table) {
  for (const ProxyRow &row : kProxyRows) {
    SCOPED_TRACE(row.label);
    reset_proxy();
    // Exactly sized, so a read past the terminator is seen by AddressSanitizer.
    std::vector<char> text(row.text, row.text + std::strlen(row.text) + 1);
    EXPECT_EQ(set_proxy(text.data()), row.code);
    EXPECT_STREQ(text.data(), row.text_after);
    const auto setting = current_proxy();
    EXPECT_EQ(setting.in_use, row.expect_host);
    if (row.expect_host) {
      EXPECT_EQ(setting.host, row.host);
      EXPECT_EQ(setting.port, row.port);
    }
  }
  reset_proxy();
}

TEST(SetProxy, LaterCallReplacesHostAndKeepsPortOnFailure) {
  reset_proxy();
  std::string first = "http://first:3128";
  ASSERT_EQ(set_proxy(first.data()), NOERR);
  std::string second = "http://second:none";
  EXPECT_EQ(set_proxy(second.data()), ERRPROX);
  const auto setting = current_proxy();
  EXPECT_EQ(setting.host, "second");
  EXPECT_EQ(setting.port, 3128);
  reset_proxy();
}

TEST(SetProxy, NullTextIsRefused) {
  reset_proxy();
  EXPECT_EQ(set_proxy(nullptr), ERRPROX);
  EXPECT_FALSE(current_proxy().in_use);
}

}  // namespace
