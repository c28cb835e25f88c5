// Dates: month names, two-digit years, ISO dates read and written, and every day form a price
// file may hold.
#include "dates.h"

#include <gtest/gtest.h>

namespace tickora::service {
namespace {

using namespace std::chrono;

// Both ends of each century's range: 68 and 69 lie on either side of the switch.
TEST(TwoDigitYears, FollowThePosixRule) {
  EXPECT_EQ(expand_two_digit_year(69), 1969);
  EXPECT_EQ(expand_two_digit_year(99), 1999);
  EXPECT_EQ(expand_two_digit_year(0), 2000);
  EXPECT_EQ(expand_two_digit_year(68), 2068);
}

TEST(MonthNames, AreReadInAnyCase) {
  struct Row {
    const char *name;
    int month;
  };
  // "Sept" and "Ja" pin that the whole abbreviation must match, neither a longer spelling nor a
  // prefix.
  constexpr Row kRows[] = {{"Jan", 1}, {"jan", 1}, {"DEC", 12}, {"sEp", 9}, {"Sept", 0}, {"", 0}, {"Ja", 0}};
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(month_of_name(row.name), row.month);
  }
}

TEST(IsoDates, ReadOnlyRealDatesAndWriteThemBack) {
  EXPECT_EQ(parse_iso_date("2024-02-29"), sys_days{2024y / February / 29});
  EXPECT_EQ(iso_date(sys_days{2024y / February / 29}), "2024-02-29");
  EXPECT_EQ(iso_date(sys_days{1y / January / 2}), "0001-01-02");
  // The bad texts fail at different checks: "2024-1-01" and "2024-01-011" on length, "2024/01/01"
  // on the dashes, "20x4-01-01" on the digits, and "2023-02-29" only once the month's length is
  // known.
  for (const char *bad : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-1-01", "2024-01-011", "2024/01/01",
                          "", "20x4-01-01", "2024-01-32"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_iso_date(bad), std::nullopt);
  }
}

TEST(DayReaders, ReadEveryFormOfAPriceFile) {
  struct Row {
    const char *text;
    year_month_day day;  // 0000-00-00 for none
  };
  // Month 0 and day 0 make ok() false, which is how the loop tells rows that must be refused.
  const year_month_day kNone{year{0}, month{0}, day{0}};
  // Slashes put the month first and dots the day, so "01/03/2023" and "03.01.2023" are the same
  // day; "13/01/2023" is refused, not retried with the day first.
  const Row kRows[] = {
      {"2023-01-03", 2023y / January / 3},
      {"2023-01-03 00:00:00-05:00", 2023y / January / 3},
      {"2023-01-03T16:00:00Z", 2023y / January / 3},
      {"01/03/2023", 2023y / January / 3},
      {"1/3/2023", 2023y / January / 3},
      {"03.01.2023", 2023y / January / 3},
      {"20230103", 2023y / January / 3},
      {"3-Jan-23", 2023y / January / 3},
      {"03-jan-1999", 1999y / January / 3},
      {"2023-02-30", kNone},
      {"13/01/2023", kNone},
      {"2023-01-03x", kNone},
      {"3-Jen-23", kNone},
      {"", kNone},
  };
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.text);
    // A new counter for each row makes it work out the month afresh, so no row passes on a month
    // kept from the one before.
    DayCounter day_number;
    const std::int64_t read = parse_day(row.text, day_number);
    if (!row.day.ok()) {
      EXPECT_EQ(read, kNotADay);
    } else {
      // Both sides count days from 1970-01-01: 2023-01-03 is 19360, the month's first day 19358
      // plus 3 less 1.
      EXPECT_EQ(read, sys_days{row.day}.time_since_epoch().count());
    }
  }
}

}  // namespace
}  // namespace tickora::service
