// HTTP dates: the one form written, the three forms read, and what is refused.
#include "http_date.h"

#include <gtest/gtest.h>

#include <utility>

namespace tickora::service {
namespace {

using namespace std::chrono;

// 6 November 1994, 08:49:37 UTC, the example instant of the HTTP standards.
const system_clock::time_point kExample = sys_days{1994y / November / 6} + 8h + 49min + 37s;

TEST(HttpDate, WritesTheFixedForm) {
  EXPECT_EQ(format_http_date(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(kExample + 999ms), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(sys_days{2000y / February / 29}), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(format_http_date(sys_days{2026y / December / 31} + 23h + 59min + 59s),
            "Thu, 31 Dec 2026 23:59:59 GMT");
}

TEST(HttpDate, ReadsEveryForm) {
  for (const char *text : {"Sun, 06 Nov 1994 08:49:37 GMT", "  Sun, 06 Nov 1994 08:49:37 GMT\t",
                           "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_http_date(text), kExample);
  }
  EXPECT_EQ(parse_http_date(format_http_date(kExample)), kExample);
}

// Other instants in the obsolete forms: each reads as the instant its fixed form names.
TEST(HttpDate, ReadsObsoleteFormsOfOtherInstants) {
  const std::pair<const char *, const char *> forms[] = {
      {"Sunday, 06-Nov-05 08:49:37 GMT", "Sun, 06 Nov 2005 08:49:37 GMT"},  // a year below 70 is 20xx
      {"Tuesday, 31-Dec-69 23:59:59 GMT", "Tue, 31 Dec 2069 23:59:59 GMT"},
      {"Thursday, 01-Jan-70 00:00:00 GMT", "Thu, 01 Jan 1970 00:00:00 GMT"},  // from 70 on, 19xx
      {"Wed Dec 23 14:00:00 2026", "Wed, 23 Dec 2026 14:00:00 GMT"},          // asctime, two-digit day
  };
  for (const auto &[obsolete, fixed] : forms) {
    SCOPED_TRACE(obsolete);
    const auto when = parse_http_date(obsolete);
    ASSERT_TRUE(when.has_value());
    EXPECT_EQ(format_http_date(*when), fixed);
  }
}

TEST(HttpDate, RefusesOtherText) {
  for (const char *text : {"",
                           "yesterday",
                           "Sun, 6 Nov 1994 08:49:37 GMT",
                           "Sun, 06 Nov 1994 08:49:37 UTC",
                           "Sun, 31 Feb 1994 08:49:37 GMT",
                           "Sun, 06 Nov 1994 24:00:00 GMT",
                           "Sun, 06 Nov 1994 08:49:37 GMT x",
                           "Sun, 06 Nov 1994 08:49",
                           "1994-11-06T08:49:37Z",
                           "Sun, 06 Nox 1994 08:49:37 GMT",
                           "Sun Nov 6 08:49:37 1994",
                           "Sun, 06-Nov-94 08:49:37 GMT",
                           "Sunday, 06-Nov-1994 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994 GMT",
                           "Fri, 31 Dec 9999 23:59:59 GMT",
                           "Sat, 01 Jan 0000 00:00:00 GMT",
                           "Mon, 01 Jan 1000 00:00:00 GMT",
                           "Thu 31 Dec 9999 23:59:59 GMT",
                           "Fri Dec 31 23:59:59 9999",
                           "Fri, 12 Apr 2262 00:00:00 GMT",
                           "Tue, 99 Dec 1999 99:99:99 GMT",
                           "Sun, -6 Nov 1994 08:49:37 GMT"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_http_date(text).has_value());
  }
}

// The last and first instants of the clock's range still read; one second beyond them does not.
TEST(HttpDate, ReadsTheEdgesOfTheClock) {
  const auto latest = floor<seconds>(system_clock::time_point::max());
  const auto earliest = ceil<seconds>(system_clock::time_point::min());
  EXPECT_EQ(parse_http_date(format_http_date(latest)), latest);
  EXPECT_EQ(parse_http_date(format_http_date(earliest)), earliest);
  EXPECT_EQ(parse_http_date("Sat, 12 Apr 2262 00:00:00 GMT"), std::nullopt);
}

}  // namespace
}  // namespace tickora::service
