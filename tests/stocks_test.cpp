// Current quotes: routing by suffix, percent-encoding of symbols.
#include <gtest/gtest.h>

#include <string>

#include "detail/quotes.h"
#include "detail/request.h"

namespace {

using tickora::detail::find_yahoo_source;
using tickora::detail::YAHOO_EUROPE;
using tickora::detail::YAHOO_US;

TEST(Routing, SuffixTable) {
  struct Row {
    const char *symbol;
    tickora::detail::yahoo_source expected;
  } rows[] = {
      {"BOBJ", YAHOO_US},   {"^IXIC", YAHOO_US},       {"RY.TO", YAHOO_US},        {"X.M", YAHOO_US},
      {"X.MX", YAHOO_US},   {"X.AX", YAHOO_US},        {"X.US", YAHOO_US},         {".TO", YAHOO_US},
      {"ry.to", YAHOO_US},  {"x.Sa", YAHOO_US},        {"35000.PA", YAHOO_EUROPE}, {"X.L", YAHOO_EUROPE},
      {"X.", YAHOO_EUROPE}, {"X.TO.PA", YAHOO_EUROPE}, {"X.PA.TO", YAHOO_US},      {"X.TOR", YAHOO_EUROPE},
      {"", YAHOO_US},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.symbol);
    EXPECT_EQ(find_yahoo_source(row.symbol), row.expected);
  }
}

TEST(PercentEncoding, OnlyUnsafeBytesAreEncoded) {
  struct Row {
    const char *label;
    std::string text;
    const char *expected;
  } rows[] = {
      {"index and dot kept", "^IXIC.PA", "^IXIC.PA"},
      {"space", "A B", "A%20B"},
      {"crlf", "A\r\nB", "A%0D%0AB"},
      {"parameter", "A&f=x", "A%26f=x"},
      {"fragment and percent", "A#%", "A%23%25"},
      {"tab and del", "\t\x7f", "%09%7F"},
      {"non-ascii", "\xc3\xa9", "%C3%A9"},
      {"nul byte", std::string("A\0B", 3), "A%00B"},
      {"other punctuation kept", "=-_~!$'()*,;:@/?", "=-_~!$'()*,;:@/?"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    std::string out(tickora::detail::percent_encoded_length(row.text), '?');
    char *end = tickora::detail::write_percent_encoded(out.data(), row.text);
    EXPECT_EQ(end, out.data() + out.size());
    EXPECT_EQ(out, row.expected);
  }
}

}  // namespace
