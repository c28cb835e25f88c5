// HTTP dates: the one form written, the three forms read, and what is refused.
#include "http_date.h"

#include <gtest/gtest.h>

namespace tickora::service {
namespace {

using namespace std::chrono;

// 6 November 1994, 08:49:37 UTC, the example instant of the HTTP standards.
const system_clock::time_point kExample = sys_days{1994y / November / 6} + 8h + 49min + 37s;

// Whole strings are compared, so weekday, padding and separators are checked along with the
// numbers.
TEST(HttpDate, WritesTheFixedForm) {
  EXPECT_EQ(format_http_date(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The fraction is cut, not rounded: 37.999 seconds still print as 37.
  EXPECT_EQ(format_http_date(kExample + 999ms), "Sun, 06 Nov 1994 08:49:37 GMT");
  // A leap day at midnight, where each time field prints as 00.
  EXPECT_EQ(format_http_date(sys_days{2000y / February / 29}), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(format_http_date(sys_days{2026y / December / 31} + 23h + 59min + 59s),
            "Thu, 31 Dec 2026 23:59:59 GMT");
}

TEST(HttpDate, ReadsEveryForm) {
  struct Row {
    const char *label;
    const char *text;
    system_clock::time_point when;
  };
  const Row rows[] = {
      {"fixed form", "Sun, 06 Nov 1994 08:49:37 GMT", kExample},
      {"blanks around", "  Sun, 06 Nov 1994 08:49:37 GMT\t", kExample},
      {"obsolete RFC 850 form", "Sunday, 06-Nov-94 08:49:37 GMT", kExample},
      {"RFC 850 form, year 2005", "Sunday, 06-Nov-05 08:49:37 GMT",
       sys_days{2005y / November / 6} + 8h + 49min + 37s},
      {"asctime form, one-digit day", "Sun Nov  6 08:49:37 1994", kExample},
      {"asctime form, two-digit day", "Wed Dec 23 14:00:00 2026", sys_days{2026y / December / 23} + 14h},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const auto when = parse_http_date(row.text);
    // ASSERT rather than EXPECT, because the next line dereferences when.
    ASSERT_TRUE(when.has_value());
    EXPECT_EQ(*when, row.when);
  }
  // The round trip is exact only because kExample has no fraction of a second.
  EXPECT_EQ(parse_http_date(format_http_date(kExample)), kExample);
}

// Besides wrong shapes, such as a one-digit day or UTC for GMT, the list has two values that read
// well and fail in the range check: 31 February and hour 24.
TEST(HttpDate, RefusesOtherText) {
  for (const char *text :
       {"", "yesterday", "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 UTC",
        "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:49:37 GMT x",
        "Sun, 06 Nov 1994 08:49", "1994-11-06T08:49:37Z", "Sun, 06 Nox 1994 08:49:37 GMT"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_http_date(text).has_value());
  }
}

}  // namespace
}  // namespace tickora::service
