// Price files: rows and their fields, wherever they lie in the text, and how their days are kept.
#include "price_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "format.h"
#include "price_row.h"

namespace tickora::service {
namespace {

using std::chrono::sys_days;

// The conversion to sys_days does not reject an impossible day: with y, m, d of 2000, 2, 30 it
// quietly yields 1 March 2000. Pass real dates here, or an expectation will name another day than
// the one written.
sys_days ymd(int y, unsigned m, unsigned d) {
  return sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

// One unit is the eighth decimal of a price, so a price of 1 is 100'000'000 units and 45.25 is
// 4525 * kCent = 4'525'000'000. Values finer than a cent are written out in units in the tables
// below, as 4512'499'900 for 45.124999.
constexpr std::int64_t kCent = 1'000'000;  // price units

// The refusal in a parse's outcome, "LINE: MESSAGE", for the text of a failed expectation.
std::string refusal_of(const std::variant<PriceFile, ParseError> &parsed) {
  const auto *error = std::get_if<ParseError>(&parsed);
  // Empty when the parse succeeded, so it can be streamed into an assertion without knowing which
  // alternative the variant holds.
  return error == nullptr ? std::string() : std::to_string(error->line) + ": " + error->message;
}

// Day `i` of a file (0 is the newest) as the answers read it.
PriceRow row_of(const PriceFile &file, std::size_t i) {
  // Stored prices mean nothing without the file's scale, so the days and file.prices go into a
  // Series together and price_row turns them into price units. The tests compare those units and
  // stay independent of how a file packs its numbers. The index `i` is not checked here and must
  // be below file.days.size().
  const Series series{"X", file.days, {}, {}, 0, file.prices};
  return price_row(series, series.days[i]);
}

// Each case joins header and rows into one text, parses it and compares the newest day only; the
// older days are covered by their count and by the order of their dates. To check the values of an
// older row, use one of the tests further down that walk the whole file.
TEST(PriceFile, ReadsTheCommonForms) {
  struct Row {
    const char *label;
    std::string header, rows;
    sys_days newest;
    // Where a file has no Adj Close column, or the field holds a missing form such as null, N/A or
    // a dash, the expected adjusted close is the close itself. A missing Volume is expected as 0.
    std::int64_t close_units, adj_close_units, volume;
    // With 0 here the loop stops after the count, so the date, prices and volume of such a case
    // are fillers that are not compared.
    std::size_t days;
  };
  const std::string plain = "Date,Open,High,Low,Close,Volume\n";
  const std::string with_adj = "Date,Open,High,Low,Close,Adj Close,Volume\n";
  // The limits are chosen to sit on an edge: 21474836.48 is 2147483648 cents, one more than a
  // signed 32-bit integer holds, and 9999999999.99999999 is 999'999'999'999'999'999 units, which
  // must equal kMaxPriceUnits. In the case of two-digit years the row written last is the newest,
  // because 68 is read as 2068.
  const Row rows[] = {
      {"download layout, oldest first", with_adj,
       "2000-07-31,44,45,43,44.5,44.4,10\n2000-08-01,44.75,45.5,44.25,45.25,45.15,1234567\n", ymd(2000, 8, 1),
       4525 * kCent, 4515 * kCent, 1234567, 2},
      {"columns in another order, unknown column, no Adj Close", "Volume,Note,Close,Low,High,Open,Date\n",
       "7,x,9.25,9.1,10.1,10,2001-03-02\n", ymd(2001, 3, 2), 925 * kCent, 925 * kCent, 7, 1},
      {"CRLF, byte order mark, blank lines, no final line end",
       "\xEF\xBB\xBF\"Date\",\"Open\",\"High\",\"Low\",\"Close\",\"Volume\"\r\n",
       "\r\n1999-12-31,1,2,0.5,1.5,0\r\n\r\n2000-01-03,1,2,0.5,1.75,3", ymd(2000, 1, 3), 175 * kCent,
       175 * kCent, 3, 2},
      {"d-Mon-yy dates, 69 is 1969 and 68 is 2068", plain, "31-Dec-69,1,1,1,1,1\n1-jan-68,2,2,2,2,2\n",
       ymd(2068, 1, 1), 200 * kCent, 200 * kCent, 2, 2},
      {"d-Mon-yyyy dates", plain, "1-Aug-2000,1,1,1,1,1\n", ymd(2000, 8, 1), 100 * kCent, 100 * kCent, 1, 1},
      {"half a cent is kept", plain, "2000-01-03,1,1,1,45.125,1\n", ymd(2000, 1, 3), 4512'500'000,
       4512'500'000, 1, 1},
      {"six decimals are kept", plain, "2000-01-03,1,1,1,45.124999,1\n", ymd(2000, 1, 3), 4512'499'900,
       4512'499'900, 1, 1},
      {"leading point", plain, "2000-01-03,1,1,1,.5,1\n", ymd(2000, 1, 3), 50 * kCent, 50 * kCent, 1, 1},
      {"header only", plain, "", sys_days{}, 0 * kCent, 0 * kCent, 0, 0},
      {"rows in no order", plain, "2000-01-04,1,1,1,4,4\n2000-01-03,1,1,1,3,3\n2000-01-05,1,1,1,5,5\n",
       ymd(2000, 1, 5), 500 * kCent, 500 * kCent, 5, 3},
      {"newest first, as the service answers", plain, "5-Jan-00,1,1,1,5,5\n4-Jan-00,1,1,1,4,4\n",
       ymd(2000, 1, 5), 500 * kCent, 500 * kCent, 5, 2},
      {"starred headers, Adj. Close* is Adj Close", "Date,Open,High,Low,Close*,Adj. Close*,Volume\n",
       "19-Sep-03,29.76,29.97,29.52,29.96,29.79,92433800\n", ymd(2003, 9, 19), 2996 * kCent, 2979 * kCent,
       92433800, 1},
      {"case, blanks, stars and Vol.", " date ,OPEN, High ,low,CLOSE ,Adj Close**, Vol. \n",
       "2003-09-19,1,2,0.5,1.5,1.25,7\n", ymd(2003, 9, 19), 150 * kCent, 125 * kCent, 7, 1},
      {"US exchange download: Close/Last, $ prices, month-first dates",
       "Date,Close/Last,Volume,Open,High,Low\n",
       "09/19/2003,$29.96,92433800,$29.76,$29.97,$29.52\n09/18/2003,$29.50,67268096,$28.49,$29.51,$28.42\n",
       ymd(2003, 9, 19), 2996 * kCent, 2996 * kCent, 92433800, 2},
      {"one-digit month and day", plain, "9/1/2003,1,1,1,1,1\n", ymd(2003, 9, 1), 100 * kCent, 100 * kCent, 1,
       1},
      {"quoted thousands separators in prices and volume", with_adj,
       "2003-09-19,\"1,234.50\",\"1,300\",\"1,200\",\"$1,250.25\",\"1,250\",\"12,345,678\"\n",
       ymd(2003, 9, 19), 125025 * kCent, 125000 * kCent, 12345678, 1},
      {"missing Adj Close is the close, missing Volume is 0", with_adj, "2003-09-19,1,2,0.5,1.5,null,N/A\n",
       ymd(2003, 9, 19), 150 * kCent, 150 * kCent, 0, 1},
      {"empty and dashed Adj Close and Volume", with_adj, "2003-09-19,1,2,0.5,1.5,-,\n", ymd(2003, 9, 19),
       150 * kCent, 150 * kCent, 0, 1},
      {"past 32 bits of cents", plain, "2000-01-03,1,1,1,21474836.48,1\n", ymd(2000, 1, 3),
       2147483648 * kCent, 2147483648 * kCent, 1, 1},
      {"the highest price", plain, "2000-01-03,1,1,1,9999999999.99999999,1\n", ymd(2000, 1, 3),
       kMaxPriceUnits, kMaxPriceUnits, 1, 1},
      {"negative prices", plain, "2020-04-20,-1,1,-40.32,-37.63,1\n", ymd(2020, 4, 20), -3763 * kCent,
       -3763 * kCent, 1, 1},
      {"volume past 32 bits", plain, "2000-01-03,1,1,1,1,999999999999999999\n", ymd(2000, 1, 3), 100 * kCent,
       100 * kCent, 999999999999999999, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const auto parsed = parse_price_file(row.header + row.rows);
    const auto *file = std::get_if<PriceFile>(&parsed);
    const auto *days = file != nullptr ? &file->days : nullptr;
    // An ASSERT leaves the whole test, so the cases after the first refused one are not tried. It
    // has to be an ASSERT because the next line follows the pointer.
    ASSERT_NE(days, nullptr) << refusal_of(parsed);
    ASSERT_EQ(days->size(), row.days);
    // A header without rows is a valid file of no days, and reading day 0 of it would run past the
    // end.
    if (days->empty()) continue;
    const PriceRow newest = row_of(*file, 0);
    EXPECT_EQ(newest.date, row.newest);
    EXPECT_EQ(newest.close_units, row.close_units);
    EXPECT_EQ(newest.adj_close_units, row.adj_close_units);
    EXPECT_EQ(newest.volume, row.volume);
    // Days must run from newest to oldest whatever the order of the rows in the text. The
    // comparison is strict, so a date kept twice fails as well.
    for (std::size_t i = 1; i < days->size(); ++i) EXPECT_GT((*days)[i - 1].date(), (*days)[i].date());
  }
}

// A file is refused as a whole at its first bad line. These cases pin the line number that is
// reported and the part of the message that tells the user which field or rule is meant.
TEST(PriceFile, NamesTheLineThatIsWrong) {
  const std::string header = "Date,Open,High,Low,Close,Volume\n";
  const std::string good = "2000-01-03,1,2,0.5,1.5,100\n";
  struct Row {
    const char *label;
    std::string text;
    std::size_t line;
    // Searched for anywhere in the message, so wording around it may change. Cases that give a
    // longer text, such as the quoted field with its reason, hold the message to that wording.
    const char *message_part;
  };
  // A repeated date is reported at the later row, with the earlier line named in the text. A quote
  // that runs over a line end is reported where it opened. An unquoted 1,234.5 makes seven fields
  // where the header has six, so it fails on the field count before any price is judged. Where two
  // fields of a row are bad, the leftmost one is expected. The copies of `good` after a bad row
  // only lengthen the text, so that the bad row lies mid-file.
  const Row rows[] = {
      {"empty file", "", 1, "header"},
      {"no Volume column", "Date,Open,High,Low,Close\n", 1, "Volume"},
      {"column twice", "Date,Open,High,Low,Close,Volume,close\n", 1, "twice"},
      {"too few fields", header + good + "2000-01-04,1,2,0.5,1.5\n", 3, "fields"},
      {"too many fields", header + "2000-01-04,1,2,0.5,1.5,1,9\n", 2, "fields"},
      {"impossible date", header + "2000-02-30,1,2,0.5,1.5,1\n", 2, "date"},
      {"slashed date", header + "2000/01/04,1,2,0.5,1.5,1\n", 2, "date"},
      {"unknown month", header + "4-Foo-00,1,2,0.5,1.5,1\n", 2, "date"},
      {"three-digit year", header + "4-Jan-000,1,2,0.5,1.5,1\n", 2, "date"},
      {"negative volume", header + "2000-01-04,1,2,0.5,1.5,-1\n", 2, "Volume \"-1\" is negative"},
      {"exponent without digits", header + "2000-01-04,1,1e,0.5,1.5,1\n", 2, "High"},
      {"null field", header + "2000-01-04,1,2,null,1.5,1\n", 2, "Low"},
      {"empty price", header + "2000-01-04,1,2,0.5,,1\n", 2, "Close"},
      {"volume with an unknown suffix", header + "2000-01-04,1,2,0.5,1.5,1.5X\n", 2, "Volume"},
      {"same date twice with other values",
       header + good + "2000-01-04,1,2,0.5,1.5,1\n" + "2000-01-03,1,2,0.5,1.5,101\n", 4, "same date"},
      {"open quote", header + "\"2000-01-04,1,2,0.5,1.5,1\n", 2, "quote"},
      // mid-file, where quotes are found a stretch of the text at a time
      {"line feed inside quotes", header + "2000-01-04,1,\"2\n\",0.5,1.5,1\n" + good + good + good, 2,
       "quote"},
      {"doubled quote in a price", header + "2000-01-04,1,\"2\"\"\",0.5,1.5,1\n" + good + good + good, 2,
       "High"},
      {"text after a closing quote", header + "2000-01-04,1,\"2\"x,0.5,1.5,1\n" + good + good + good, 2,
       "quote"},
      {"only Open missing", header + "2000-01-04,null,2,0.5,1.5,1\n", 2, "Open"},
      {"only Close missing", header + "2000-01-04,1,2,0.5,N/A,1\n", 2, "Close"},
      {"separator outside quotes shifts the fields", header + "2000-01-04,1,2,0.5,1,234.5,1\n", 2, "fields"},
      {"separator in the wrong place", header + "2000-01-04,1,2,0.5,\"12,34.5\",1\n", 2, "Close"},
      {"separator after four digits", header + "2000-01-04,1,2,0.5,\"1234,567\",1\n", 2, "Close"},
      {"dollar on a volume", header + "2000-01-04,1,2,0.5,1.5,$1\n", 2, "Volume"},
      {"price above the highest", header + "2000-01-04,1,2,0.5,10000000000,1\n", 2,
       "Close \"10000000000\" does not fit"},
      {"two-digit year after slashes", header + "1/4/00,1,2,0.5,1.5,1\n", 2, "date"},
      {"day 13 as a month", header + "13/01/2000,1,2,0.5,1.5,1\n", 2, "date"},
      {"bad Adj Close", "Date,Open,High,Low,Close,Adj Close,Volume\n2000-01-04,1,2,0.5,1.5,x,1\n", 2,
       "Adj Close"},
      // prices that are not cents are read after the row's cents; the first bad one is still named
      {"noise-shaped price too small before a bad one",
       header + "2000-01-04,0.000000000012,131.52999877929688,x,1.5,1\n", 2,
       "Open \"0.000000000012\" is not 0 but rounds to 0"},
      {"bad price after noise", header + "2000-01-04,131.52999877929688,x,0.5,1.5,1\n", 2, "High \"x\""},
      {"noise with a letter", header + "2000-01-04,131.5299987792968x,2,0.5,131.52999877929688,1\n", 2,
       "Open \"131.5299987792968x\""},
      {"same date in two forms", header + "2000-01-04,1,2,0.5,1.5,1\n01/04/2000,1,2,0.5,1.5,2\n", 3,
       "same date 2000-01-04 with other values, the first is line 2"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const auto parsed = parse_price_file(row.text);
    const auto *error = std::get_if<ParseError>(&parsed);
    // Ends the test if a bad text was accepted, since the lines below follow the pointer.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line, row.line);
    EXPECT_NE(error->message.find(row.message_part), std::string::npos) << error->message;
  }
}

// A row whose Open, High, Low and Close are all missing is left out and counted, not refused. Adj
// Close and Volume do not save it: the row of 2021-05-17 has 1 and 5 there and still counts as
// skipped. A row that lacks only some of the four prices is an error, as the cases for Open, Low
// and Close in the test above show.
TEST(PriceFile, SkipsAndCountsRowsWithoutPrices) {
  struct Row {
    const char *label;
    std::string text;
    // The line number counts the header and blank lines too, and is 0 when nothing was skipped.
    std::size_t days, skipped, first_skipped_line;
  };
  const std::string header = "Date,Open,High,Low,Close,Adj Close,Volume\n";
  const std::string day = "2021-05-13,1,2,0.5,1.5,1.4,10\n";
  const Row rows[] = {
      {"null in every field", header + day + "2021-05-14,null,null,null,null,null,null\n", 1, 1, 3},
      {"each missing form",
       header + "2021-05-14,N/A,-,,null,N/A,N/A\n" + day + "\n2021-05-17,\"\",n/a,NULL,-,1,5\n", 1, 2, 2},
      {"no day at all", header + "2021-05-14,null,null,null,null,null,null\n", 0, 1, 2},
      {"nothing skipped", header + day, 1, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const auto parsed = parse_price_file(row.text);
    const auto *file = std::get_if<PriceFile>(&parsed);
    ASSERT_NE(file, nullptr) << refusal_of(parsed);
    EXPECT_EQ(file->days.size(), row.days);
    EXPECT_EQ(file->skipped_rows, row.skipped);
    EXPECT_EQ(file->first_skipped_line, row.first_skipped_line);
  }
}

// Rows are read a word at a time where the text goes on for a while, and byte by byte near the
// file's end: each value must read the same in both places, and be refused the same way.
enum Which { kClose, kVolume, kDate };

// Three price files whose row 2 is 2000-01-03,1,1,1,1.5,7 with field `which` replaced by `text`:
// with a row after it, as the last line, and as a last line without its line end.
std::vector<std::string> files_with(Which which, const std::string &text) {
  const std::string header = "Date,Open,High,Low,Close,Volume\n";
  // The text goes in as it is, without quotes, so it must hold no comma, quote or line feed; any
  // of these would change the row's fields instead of testing one of them.
  const std::string line = (which == kDate ? text : "2000-01-03") + ",1,1,1," +
                           (which == kClose ? text : "1.5") + "," + (which == kVolume ? text : "7");
  // The extra row is dated 2010-01-04, later than the dates in the table of readable fields. The
  // row under test is therefore the oldest day in all three texts, which the reading test relies
  // on to find it.
  return {header + line + "\n2010-01-04,1,1,1,1,1\n", header + line + "\n", header + line};
}

// Each value is parsed in the three texts of files_with and must give the same number in each. The
// lengths of eight, nine, sixteen and seventeen bytes lie on both sides of whole eight-byte words,
// where a reader that takes a word at a time changes its path.
TEST(PriceFile, ReadsAFieldAlikeMidFileAndAtTheEnd) {
  struct Row {
    const char *label;
    Which which;
    std::string text;
    // A day number counts from 1970-01-01: 2000-01-01 is 10957, and 59 days later 2000-02-29 is
    // 11016.
    std::int64_t value;  // what it reads as: price units, shares or the day number
  };
  // A price with the digits that a single-precision number prints is read as the short decimal
  // behind it: 131.52999877929688 becomes 131.53. Change the last digit to 7 and it is an ordinary
  // long decimal, rounded to 13'152'999'878 units. For suffixed volumes, 1.2345K is 1234.5 shares
  // and the half rounds up to 1235.
  const Row rows[] = {
      {"two decimals, shortest", kClose, "1.23", 123 * kCent},
      {"two decimals, eight bytes", kClose, "99999.99", 9999999 * kCent},
      {"two decimals, nine bytes", kClose, "123456.78", 12345678 * kCent},
      {"leading zeros", kClose, "0001.05", 105 * kCent},
      {"one decimal", kClose, "12.5", 1250 * kCent},
      {"three decimals", kClose, "12.345", 1234'500'000},
      {"point first", kClose, ".25", 25 * kCent},
      {"dollar", kClose, "$12.34", 1234 * kCent},
      {"eight decimals", kClose, "0.00000412", 412},
      {"cents and two zeros", kClose, "123.4500", 12345 * kCent},
      {"cents and two zeros, nine bytes", kClose, "1234.5600", 123456 * kCent},
      {"cents and two zeros, ten bytes", kClose, "12345.6700", 1234567 * kCent},
      {"one decimal and three zeros", kClose, "123.5000", 12350 * kCent},
      {"cents and two zeros after eight digits", kClose, "123456.7800", 12345678 * kCent},
      {"three decimals, two of them zeros", kClose, "12.300", 1230 * kCent},
      {"four decimals", kClose, "123.4501", 12'345'010'000},
      {"nineteen-digit volume", kVolume, "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"one-digit volume", kVolume, "5", 5},
      {"eight-digit volume", kVolume, "12345678", 12345678},
      {"nine-digit volume", kVolume, "123456789", 123456789},
      {"sixteen-digit volume", kVolume, "1234567890123456", 1234567890123456},
      {"seventeen-digit volume", kVolume, "12345678901234567", 12345678901234567},
      {"volume in thousands", kVolume, "230.50K", 230500},
      {"volume in millions, lower case", kVolume, "45.23m", 45230000},
      {"volume in billions", kVolume, "3.84B", 3840000000},
      {"volume in thousands, cents and two zeros", kVolume, "1.2300K", 1230},
      {"volume in thousands, one decimal", kVolume, "12.5K", 12500},
      {"volume in thousands, a fraction of a share", kVolume, "1.2345K", 1235},
      {"volume in billions, the most that fits", kVolume, "9223372035B", 9'223'372'035'000'000'000},
      {"leap day", kDate, "2000-02-29", 11016},
      {"single-precision noise", kClose, "131.52999877929688", 13153 * kCent},
      {"noise of a small value", kClose, "0.10000000149011612", 10 * kCent},
      {"noise, four whole digits", kClose, "1234.56005859375", 123456 * kCent},
      {"near noise, not noise", kClose, "131.52999877929687", 13'152'999'878},
      {"day first, dots", kDate, "29.02.2000", 11016},
      {"month first, slashes", kDate, "02/29/2000", 11016},
      {"month first, one digit", kDate, "2/29/2000", 11016},
      {"compact", kDate, "20000229", 11016},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    for (const std::string &text : files_with(row.which, row.text)) {
      const auto parsed = parse_price_file(text);
      const auto *file = std::get_if<PriceFile>(&parsed);
      // The streamed message is evaluated only if the assertion fails, so std::get does not throw
      // for a text that was read.
      ASSERT_NE(file, nullptr) << std::get<ParseError>(parsed).message;
      // The last day is the oldest, which is the row under test: index 1 when the 2010 row follows
      // it, index 0 in the two texts without that row.
      const PriceRow day = row_of(*file, file->days.size() - 1);
      const std::int64_t value = row.which == kClose    ? day.close_units
                                 : row.which == kVolume ? day.volume
                                                        : day.date.time_since_epoch().count();
      EXPECT_EQ(value, row.value);
    }
  }
}

// The counterpart of the test above: a bad field must be refused in all three texts. A reader that
// accepts it in one place only would make the result depend on where the row lies in the file.
TEST(PriceFile, RefusesAFieldAlikeMidFileAndAtTheEnd) {
  // The colon is a useful bad byte because it comes right after '9' in ASCII, so a digit check
  // whose upper bound is one too high would let it through. Keep such cases when the readers
  // change.
  const std::pair<Which, std::vector<std::string>> fields[] = {
      // a letter in the whole part or in the decimals, a byte above ASCII, a colon for a point, two points
      {kClose, {"1a.23", "12.3a", "1\xFA.23", "12:34", "1.2.3"}},
      // a letter in a long volume, a colon, billions past the largest volume, two suffixes
      {kVolume, {"12345678x1", "1234:", "9223372036B", "12.3aK", "-1.50K", "1.50KM", "1.50MK", "2BK"}},
      // no leap day in 1900, month 13, day 00, a letter in the year, a colon for a dash or in the day
      {kDate, {"1900-02-29", "2000-13-01", "2000-01-00", "20a0-01-03", "2000:01-03", "2000-01-3:"}},
      // the same in the other forms: no leap day, month 13, a letter, a colon for a separator
      {kDate, {"29.02.1900", "13/01/2000", "0a/01/2000", "01.01:2000", "1900022x", "19000229"}},
      // noise with a letter in its decimals
      {kClose, {"131.5299987792968x", "131.529998779296:8"}},
  };
  for (const auto &[which, texts] : fields) {
    for (const std::string &field : texts) {
      SCOPED_TRACE(field);
      for (const std::string &text : files_with(which, field)) {
        const auto parsed = parse_price_file(text);
        ASSERT_EQ(std::get_if<PriceFile>(&parsed), nullptr) << "read: " << text;
        // The altered row is the second line in every text of files_with, with or without a row
        // after it.
        EXPECT_EQ(std::get<ParseError>(parsed).line, 2U);
      }
    }
  }
}

// A long file whose rows mix the usual forms with quoted, grouped, padded and dollar fields and CRLF
// line ends, so that the fast readers and the careful ones take turns across the whole text.
TEST(PriceFile, ReadsEveryRowOfALongMixedFile) {
  // A comma goes before a digit when the digits left are a multiple of three: in 1234567 that is
  // before the 2, with six left, and before the 5, with three left. The test of i > 0 keeps 123456
  // from starting with a comma. Values must not be negative, as the sign would be counted as a
  // digit.
  const auto grouped = [](std::int64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
      out += digits[i];
    }
    return out;
  };
  const auto price = [&](std::int64_t cents, int form) {
    // Without the zero, 99005 cents would be written 990.5 and read back as 990.50.
    const std::string decimals = (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100);
    switch (form) {
      case 0:
        return std::to_string(cents / 100) + "." + decimals;
      case 1:
        // The quotes are needed as well as the commas: unquoted, 1,000.96 would be split into two
        // fields.
        return "\"" + grouped(cents / 100) + "." + decimals + "\"";
      case 2:
        return " " + std::to_string(cents / 100) + "." + decimals + " ";
      case 3:
        return "$" + std::to_string(cents / 100) + "." + decimals;
      default:
        return std::to_string(cents / 100) + "." + decimals + "4";  // a third decimal, kept
    }
  };
  // The forms repeat every 5 rows, the volume's form every 2 and the line ends every 7, so all
  // their combinations occur within 70 rows, and 400 rows go through them more than five times.
  constexpr int kRows = 400;
  const sys_days first = ymd(2000, 1, 3);
  std::string text = "Date,Open,High,Low,Close,Adj Close,Volume\n";
  for (int i = 0; i < kRows; ++i) {
    // Prices start at 990.00 and grow by 1.37 a row, so from row 8, at 1000.96, the whole part has
    // four digits and the grouped form really holds a comma.
    const std::int64_t cents = 99'000 + 137 * i;
    // The product is taken in 64 bits because it passes the signed 32-bit range at row 281, with
    // 2'150'864'201.
    const std::int64_t volume = std::int64_t{7'654'321} * i;
    text += iso_date(first + std::chrono::days{i});
    // Each column is one cent above the one before it, so a value that lands in the wrong column
    // shows up as a wrong price.
    for (int column = 0; column < 5; ++column) text += "," + price(cents + column, (i + column) % 5);
    text += "," + (i % 2 == 0 ? std::to_string(volume) : "\"" + grouped(volume) + "\"");
    text += i % 7 == 0 ? "\r\n" : "\n";
  }
  const auto parsed = parse_price_file(text);
  const auto *file = std::get_if<PriceFile>(&parsed);
  ASSERT_NE(file, nullptr) << refusal_of(parsed);
  ASSERT_EQ(file->days.size(), static_cast<std::size_t>(kRows));
  for (int i = 0; i < kRows; ++i) {
    SCOPED_TRACE(i);
    // The text is written oldest first and the days are kept newest first, so row i is day kRows -
    // 1 - i: row 0 is day 399.
    const PriceRow day = row_of(*file, static_cast<std::size_t>(kRows - 1 - i));
    const std::int64_t cents = 99'000 + 137 * i;
    // Column c of row i has the form (i + c) % 5; form 4 has a third decimal, 4.
    const auto units = [&](int column) {
      // Row 4, column 0 is 99'548 cents in form 4, written 995.484. That is 99'548 * kCent plus
      // 400'000, or 99'548'400'000 units.
      return (cents + column) * kCent + ((i + column) % 5 == 4 ? 400'000 : 0);
    };
    EXPECT_EQ(day.date, first + std::chrono::days{i});
    EXPECT_EQ(day.open_units, units(0));
    EXPECT_EQ(day.high_units, units(1));
    EXPECT_EQ(day.low_units, units(2));
    EXPECT_EQ(day.close_units, units(3));
    EXPECT_EQ(day.adj_close_units, units(4));
    EXPECT_EQ(day.volume, std::int64_t{7'654'321} * i);
  }
}

// Quoted fields at every place against the 64-byte stretches that the row reader takes: a quoted
// column that is not read, one byte longer each row, moves the quoted prices after it along. The
// usual ones ("1.50") and a grouped one ("1,234.56") take turns, after a note that is empty or
// holds a doubled quote.
TEST(PriceFile, ReadsQuotedFieldsWhereverTheyLie) {
  std::string text = "Date,Note,Open,High,Low,Close,Volume\n";
  constexpr int kRows = 150;
  for (int i = 0; i < kRows; ++i) {
    // The length runs from 0 to 69 and starts again, which is more than one 64-byte stretch.
    const auto bytes = static_cast<std::size_t>(i % 70);
    // Inside a quoted field two double quotes stand for one, so the y notes do not end early. If
    // they did, the fields after them would shift.
    const std::string note = i % 3 == 0   ? std::string(bytes, 'x')
                             : i % 3 == 1 ? std::string(bytes, 'y') + "\"\"z"
                                          : std::string();
    // The text joins its fields with commas, and "1,234.56" holds one of its own, so this test
    // fails if a quote's state is lost between stretches. The volume is the row's own number,
    // which ties each day to the line it came from.
    text += iso_date(ymd(2000, 1, 3) + std::chrono::days{i}) + ",\"" + note + "\",\"1.50\",\"" +
            (i % 2 == 0 ? "1,234.56" : "2.00") + "\",\"" + "1.00" + "\",\"1.75\",\"" + std::to_string(i) +
            "\"\n";
  }
  const auto parsed = parse_price_file(text);
  const auto *file = std::get_if<PriceFile>(&parsed);
  ASSERT_NE(file, nullptr) << refusal_of(parsed);
  ASSERT_EQ(file->days.size(), static_cast<std::size_t>(kRows));
  for (int i = 0; i < kRows; ++i) {
    SCOPED_TRACE(i);
    const PriceRow day = row_of(*file, static_cast<std::size_t>(kRows - 1 - i));
    EXPECT_EQ(day.open_units, 150 * kCent);
    EXPECT_EQ(day.high_units, i % 2 == 0 ? 123'456 * kCent : 200 * kCent);
    EXPECT_EQ(day.low_units, 100 * kCent);
    EXPECT_EQ(day.close_units, 175 * kCent);
    EXPECT_EQ(day.volume, i);
  }
}

// A file is kept in steps of the fewest decimals its prices need, in 32 bits where they all fit;
// a file whose later rows need more decimals or more bits is kept whole all the same.
TEST(PriceFile, KeepsEveryPriceWhateverItsScale) {
  // Each case checks both the values that come back and how they are stored. The storage is a
  // property of the whole file: one price that needs more decimals or more bits changes it for all
  // days.
  struct Row {
    const char *label;
    std::string closes;  // one close a day, oldest first, joined by spaces
    std::vector<std::int64_t> units;
    // Two is the least expected, even for whole numbers. In the noise case the closes are read as
    // 131.53, 1.235 and 12.3456, so the last one sets the file's 4 decimals.
    unsigned decimals;
    // True when the steps do not fit in signed 32 bits. With 8 decimals 1.5 is 150'000'000 steps
    // and still fits, while 21474836.48 at 2 decimals is 2147483648 steps and does not.
    bool wide;
  };
  const Row rows[] = {
      {"cents", "1.25 2.50 3", {125 * kCent, 250 * kCent, 300 * kCent}, 2, false},
      {"whole numbers are kept as cents", "7 8", {700 * kCent, 800 * kCent}, 2, false},
      {"six decimals", "1.083517 1.0835", {108'351'700, 108'350'000}, 6, false},
      {"more decimals later", "1.25 1.5 0.00000412", {125 * kCent, 150 * kCent, 412}, 8, false},
      {"past 32 bits later", "1.25 21474836.48 3", {125 * kCent, 2147483648 * kCent, 300 * kCent}, 2, true},
      {"more decimals and bits later",
       "1.25 2 1000000000.12345678 3.5",
       {125 * kCent, 200 * kCent, 100'000'000'012'345'678, 350 * kCent},
       8,
       true},
      {"past 32 bits from the first row", "-9999999999.99999999 1", {-kMaxPriceUnits, 100'000'000}, 8, true},
      {"coin, eight decimals, 32 bits", "0.00000412 0.00000415", {412, 415}, 8, false},
      {"single-precision noise of cents, then of three and four decimals",
       "131.52999877929688 1.2350000143051147 12.345600128173828",
       {13153 * kCent, 123'500'000, 1'234'560'000},
       4,
       false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    // The rows are read in both orders because the price that forces a wider form then comes late
    // in one text and early in the other.
    for (const bool sorted : {true, false}) {
      std::string text = "Date,Open,High,Low,Close,Volume\n";
      std::vector<std::string> lines;
      std::istringstream closes(row.closes);
      std::string close;
      for (int day = 1; closes >> close; ++day) {
        // The day of the month gets at most one leading zero and the month is fixed, so a case can
        // hold up to 31 closes.
        lines.push_back("2000-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ",1,1,1," +
                        close + ",1\n");
      }
      // With two or three lines the swap gives a file that runs newest first; the case of four
      // closes comes out as days 4, 2, 3, 1.
      if (!sorted) std::swap(lines.front(), lines.back());  // neither order: sorted when read
      for (const std::string &line : lines) text += line;
      const auto parsed = parse_price_file(text);
      const auto *file = std::get_if<PriceFile>(&parsed);
      ASSERT_NE(file, nullptr) << std::get<ParseError>(parsed).message;
      ASSERT_EQ(file->days.size(), row.units.size());
      EXPECT_EQ(file->prices.decimals, row.decimals);
      // The high words are kept only for a file that needs them; an empty array means that the
      // 32-bit part holds each price.
      EXPECT_EQ(!file->prices.high_words.empty(), row.wide);
      for (std::size_t i = 0; i < row.units.size(); ++i) {
        const PriceRow day = row_of(*file, row.units.size() - 1 - i);
        EXPECT_EQ(day.close_units, row.units[i]) << i;
        EXPECT_EQ(day.adj_close_units, row.units[i]) << i;
        // Open is 1 in each row, so this catches a row stored before the scale changed and not
        // brought to the new one.
        EXPECT_EQ(day.open_units, 100'000'000) << i;
      }
    }
  }
}

// Values of more than 8 decimals are counted once each, wherever the file changes how it keeps its
// days, and the first one is named.
TEST(PriceFile, CountsRoundedValuesOnce) {
  const std::string text =
      "Date,Open,High,Low,Close,Volume\n2000-01-03,1,1,1,1.25,1\n"
      "2000-01-04,1.000000001,1,1,1.234567891234,1\n2000-01-05,1,1,1,2.0000000049,1\n";
  const auto parsed = parse_price_file(text);
  const auto *file = std::get_if<PriceFile>(&parsed);
  ASSERT_NE(file, nullptr) << std::get<ParseError>(parsed).message;
  EXPECT_EQ(file->rounded.values, 3U);
  EXPECT_EQ(file->rounded.line, 3U);
  // Columns count from 1 with Date as the first, so Open is 2.
  EXPECT_EQ(file->rounded.column, 2U);
  EXPECT_EQ(file->rounded.column_name, "Open");
  EXPECT_EQ(row_of(*file, 1).open_units, 100'000'000);
  // In units the text is 123'456'789.1234, which rounds down; the close of the newest day,
  // 200'000'000.49, does too.
  EXPECT_EQ(row_of(*file, 1).close_units, 123'456'789);
  EXPECT_EQ(row_of(*file, 0).close_units, 200'000'000);
}

// Debian's python-matplotlib-data ships a real download of 2003 (d-Mon-yy, "Adj. Close*").
TEST(PriceFile, ReadsARealDownload) {
  std::ifstream in("/usr/share/matplotlib/mpl-data/sample_data/msft.csv", std::ios::binary);
  // The sample belongs to another package, so without it the test ends here and is reported as
  // skipped, not as failed.
  if (!in) GTEST_SKIP() << "python-matplotlib-data is not installed";
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto parsed = parse_price_file(text);
  const auto *file = std::get_if<PriceFile>(&parsed);
  ASSERT_NE(file, nullptr) << refusal_of(parsed);
  ASSERT_EQ(file->days.size(), 65U);
  const PriceRow newest = row_of(*file, 0);
  EXPECT_EQ(newest.date, ymd(2003, 9, 19));
  EXPECT_EQ(newest.open_units, 2976 * kCent);
  EXPECT_EQ(newest.close_units, 2996 * kCent);
  EXPECT_EQ(newest.adj_close_units, 2979 * kCent) << "Adj. Close* is the adjusted close";
  EXPECT_EQ(newest.volume, 92433800);
  // The back of the list is the oldest day, which shows that the download was read to its far end.
  EXPECT_EQ(file->days.back().date(), ymd(2003, 6, 19));
}

}  // namespace
}  // namespace tickora::service
