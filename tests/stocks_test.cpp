// Current quotes: routing by suffix.
#include <gtest/gtest.h>

#include <string>

#include "detail/quotes.h"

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

}  // namespace
