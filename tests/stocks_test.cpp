// Current quotes: routing by suffix; and both entry points hand their caller exact numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "detail/proxy.h"
#include "detail/quotes.h"
#include "quote_peer.h"
#include "scripted_peer.h"
#include "stocks.h"

namespace {

using tickora::detail::find_yahoo_source;
using tickora::detail::YAHOO_EUROPE;
using tickora::detail::YAHOO_US;

// The text after the last dot decides: X.PA.TO goes to the US server because of TO, X.TO.PA to
// Europe because of PA. A suffix must match whole but in either case, so X.TOR is European while
// ry.to is US. No dot, or an empty symbol, means US.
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

// An index above 10,000 with a 10-digit volume, and an FX rate: the caller of get_stocks and of
// get_stock_history finds the float fields as before and Exact as the answer wrote the numbers.
TEST(EntryPoints, ExactNumbersReachTheCaller) {
  using tickora::test::ok_response;
  tickora::test::ScriptedPeer peer{tickora::test::answer_by_server(
      {{tickora::test::kUs, ok_response("^X,INDEX,18321.47,d,t,12.5,18300.25,18330.75,18290.5,6234567890\n")},
       {tickora::test::kHistory,
        ok_response("Date,Open,High,Low,Close,Volume\n"
                    "1-Aug-00,1.083517,1.0859,1.0835,478123.45,9223372036854775807\n")}})};
  std::string proxy = peer.proxy_url();
  // Must come before the first request, since both entry points reach the scripted peer through
  // this proxy.
  ASSERT_EQ(set_proxy(proxy.data()), NOERR);

  stock *quotes = nullptr;
  ASSERT_EQ(get_stocks("^X", &quotes), NOERR);
  ASSERT_NE(quotes, nullptr);
  EXPECT_EQ(quotes->CurrentPrice, 18321.47f);
  // 6234567890 does not fit in 32 bits, so the old field stops at INT32_MAX instead of wrapping.
  EXPECT_EQ(quotes->Volume, INT32_MAX);
  EXPECT_EQ(quotes->Exact.CurrentPrice, 18321.47);
  // The answer carries no such number; it is the current price less the variation, 18321.47 -
  // 12.5.
  EXPECT_EQ(quotes->Exact.LastPrice, 18308.97);
  EXPECT_EQ(quotes->Exact.Variation, 12.5);
  EXPECT_EQ(quotes->Exact.OpenPrice, 18300.25);
  EXPECT_EQ(quotes->Exact.MaxPrice, 18330.75);
  EXPECT_EQ(quotes->Exact.MinPrice, 18290.5);
  // Relative to LastPrice, not CurrentPrice: about 0.0683 percent.
  EXPECT_EQ(quotes->Exact.Pourcentage, 100 * 12.5 / 18308.97);
  EXPECT_EQ(quotes->Exact.Volume, INT64_C(6234567890));
  free_stocks(quotes);

  stock *days = nullptr;
  ASSERT_EQ(get_stock_history("X", "2000/8/1", "2000/8/1", &days), NOERR);
  ASSERT_NE(days, nullptr);
  EXPECT_EQ(days->OpenPrice, 1.083517f);
  // The Close column lands in LastPrice; CurrentPrice stays zero for a history record.
  EXPECT_EQ(days->LastPrice, 478123.45f);
  EXPECT_EQ(days->Volume, INT32_MAX);
  EXPECT_EQ(days->Exact.OpenPrice, 1.083517);
  EXPECT_EQ(days->Exact.MaxPrice, 1.0859);
  EXPECT_EQ(days->Exact.MinPrice, 1.0835);
  EXPECT_EQ(days->Exact.LastPrice, 478123.45);
  // The largest 64-bit value must survive unchanged, which a detour through double would not
  // allow.
  EXPECT_EQ(days->Exact.Volume, INT64_MAX);
  EXPECT_EQ(days->Exact.CurrentPrice, 0.0);
  free_stocks(days);
  // The setting outlives this test, while the peer ends with it.
  tickora::detail::reset_proxy();
}

}  // namespace
