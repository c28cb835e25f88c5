// Request targets against a small in-memory market: status, content type and the exact body.
#include "router.h"

#include <gtest/gtest.h>

#include "price_file.h"
#include "query.h"
#include "test_market.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

namespace tickora::service {
namespace {

// Sends request targets through answer_request to markets held in memory and compares the whole
// answer: status, error type and body. Tests sharing the small four-symbol market derive from this
// fixture, list their cases as Row tables and hand each answer to check(). The later tests build
// markets of their own, since they need very long names, twenty thousand days or prices with many
// decimals. They follow one series through the quote, history and API answers, or draw a long
// history piece by piece. The last test calls percent_decode directly.
class AnswersTest : public ::testing::Test {
 protected:
  // GoogleTest constructs the fixture anew for every TEST_F, so each test has its own market and
  // no state passes between them.
  AnswersTest() {
    // Each entry gives a symbol, its price file and its name. The four differ on purpose: BOBJ has
    // an Adj Close column, DOWN lists its newer day first and has quotes in its name, ONE has a
    // single day and so nothing to compare its close with, and EMPTY has a header but no days.
    // Many expected bodies below are derived from these figures, so a change here must be carried
    // into them.
    market_ = market_of({{"BOBJ",
                          "Date,Open,High,Low,Close,Adj Close,Volume\n"
                          "2000-07-31,44.00,44.60,43.90,44.50,44.40,1000000\n"
                          "2000-08-01,44.75,45.50,44.25,45.25,45.15,1234567\n",
                          "SAMPLE HOLDINGS"},
                         {"DOWN",
                          "Date,Open,High,Low,Close,Volume\n"
                          "2001-03-02,10.00,10.10,9.10,9.25,7\n"
                          "2001-03-01,10.00,10.20,9.90,10.00,5\n",
                          "FALLING \"Q\" CO"},
                         {"ONE", "Date,Open,High,Low,Close,Volume\n1999-12-31,1,2,0.5,1.5,0\n", "ONE"},
                         {"EMPTY", "Date,Open,High,Low,Close,Volume\n", "EMPTY"}});
  }

  // With the default options months count from 1; ZeroBasedMonths passes its own options to change
  // that.
  Answer get(const std::string &target, AnswerOptions options = {}) const {
    return answer_request(target, *market_, options);
  }

  std::unique_ptr<Market> market_;
};

// The change is the last close less the one before it, 45.25 - 44.50 = +0.75, taken from Close and
// not from Adj Close (45.15). Month and day carry no leading zero.
constexpr const char *kBobjLine =
    "\"BOBJ\",\"SAMPLE HOLDINGS\",45.25,\"8/1/2000\",\"4:00pm\",+0.75,44.75,45.50,44.25,1234567\n";
// Starts with & because it is appended straight after the s= value. Its f= spells ten codes, some
// of two characters: s n l1 d1 t1 c1 o h g v. Rows that leave out e= are answered just the same.
constexpr const char *kTail = "&f=snl1d1t1c1ohgv&e=.csv";

// One case of a table: the label names it in a failure, and the target is what follows the method
// in a request line, in origin or absolute form.
struct Row {
  const char *label;
  std::string target;
  unsigned status;
  std::string body;  // exact body for 200, a prefix otherwise
};

// Uses EXPECT and not ASSERT, so that a failing row still reports its other mismatches and the
// rows after it run.
void check(const Answer &answer, const Row &row) {
  EXPECT_EQ(answer.status, row.status);
  // A 200 body must match byte for byte. For errors only the start is compared, so the reason
  // after "bad request" may be reworded, but the answer must still be plain text and end its line.
  if (row.status == 200) {
    EXPECT_EQ(answer.body, row.body);
  } else {
    EXPECT_EQ(answer.content_type, kTextType);
    EXPECT_TRUE(answer.body.starts_with(row.body)) << answer.body;
    EXPECT_TRUE(answer.body.ends_with("\n"));
  }
}

TEST_F(AnswersTest, CurrentQuotes) {
  // A symbol without data still gets its line: the symbol itself, then N/A for the other nine of
  // the ten fields, the name included. That holds for EMPTY too, although it is listed under a
  // name.
  const std::string na9 = ",N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A\n";
  const Row rows[] = {
      {"origin form", std::string("/d/quotes.csv?s=BOBJ") + kTail, 200, kBobjLine},
      {"absolute form through a proxy",
       std::string("http://download.finance.yahoo.com:80/d/quotes.csv?s=BOBJ") + kTail, 200, kBobjLine},
      {"absolute form, any host, no port",
       std::string("HTTP://fr.finance.yahoo.com/d/quotes.csv?s=BOBJ") + kTail, 200, kBobjLine},
      {"no f means the client's fields", "/d/quotes.csv?s=BOBJ", 200, kBobjLine},
      {"request order, unknown and case-folded symbols", std::string("/d/quotes.csv?s=xyz+bobj+BOBJ") + kTail,
       200, "\"xyz\"" + na9 + kBobjLine + kBobjLine},
      {"falling price, quote in the name", std::string("/d/quotes.csv?s=DOWN") + kTail, 200,
       "\"DOWN\",\"FALLING \"\"Q\"\" CO\",9.25,\"3/2/2001\",\"4:00pm\",-0.75,10.00,10.10,9.10,7\n"},
      {"a single day has no change", std::string("/d/quotes.csv?s=ONE") + kTail, 200,
       "\"ONE\",\"ONE\",1.50,\"12/31/1999\",\"4:00pm\",N/A,1.00,2.00,0.50,0\n"},
      {"a file without days is a quote without data", std::string("/d/quotes.csv?s=EMPTY") + kTail, 200,
       "\"EMPTY\"" + na9},
      {"path traversal is only an unknown symbol", std::string("/d/quotes.csv?s=../../etc/passwd") + kTail,
       200, "\"../../etc/passwd\"" + na9},
      {"names.csv is no symbol", std::string("/d/quotes.csv?s=names") + kTail, 200, "\"names\"" + na9},
      {"percent-decoded symbol", std::string("/d/quotes.csv?s=%42O%62J") + kTail, 200, kBobjLine},
      {"decoded control bytes and quotes cannot break the line",
       std::string("/d/quotes.csv?s=A%22B%0AC%0D%00") + kTail, 200, "\"A\"\"B?C??\"" + na9},
      {"%2B belongs to the symbol", std::string("/d/quotes.csv?s=BOBJ%2BONE") + kTail, 200,
       "\"BOBJ+ONE\"" + na9},
      {"empty pieces between + are skipped", std::string("/d/quotes.csv?s=+BOBJ++ONE+") + kTail, 200,
       std::string(kBobjLine) + "\"ONE\",\"ONE\",1.50,\"12/31/1999\",\"4:00pm\",N/A,1.00,2.00,0.50,0\n"},
      {"other field order", "/d/quotes.csv?s=BOBJ+NOPE&f=l1sv", 200,
       "45.25,\"BOBJ\",1234567\nN/A,\"NOPE\",N/A\n"},
      {"unknown field code", "/d/quotes.csv?s=BOBJ&f=snx", 400, "bad request"},
      {"no s", "/d/quotes.csv?f=snl1", 400, "bad request"},
      {"empty s", std::string("/d/quotes.csv?s=") + kTail, 400, "bad request"},
      {"only +", std::string("/d/quotes.csv?s=++") + kTail, 400, "bad request"},
      {"broken escape", std::string("/d/quotes.csv?s=BO%4") + kTail, 400, "bad request"},
      {"non-hex escape", std::string("/d/quotes.csv?s=%G1") + kTail, 400, "bad request"},
      {"unknown path", "/d/other.csv?s=BOBJ", 404, "not found"},
      {"path is compared whole", "/d/quotes.csv/x?s=BOBJ", 404, "not found"},
      {"a page that does not exist", "/index.html", 404, "not found"},
      {"absolute form without host", "http:///d/quotes.csv?s=BOBJ", 400, "bad request"},
      {"neither form", "*", 400, "bad request"},
  };
  for (const Row &row : rows) {
    // The trace lasts until the end of the loop body, so a failure inside check() is reported with
    // the label of its row.
    SCOPED_TRACE(row.label);
    check(get(row.target), row);
  }
}

TEST_F(AnswersTest, History) {
  // Adj Close comes last here, whereas the price file of BOBJ has it before Volume; the expected
  // lines follow this order.
  const std::string header = "Date,Open,High,Low,Close,Volume,Adj Close\n";
  const std::string aug1 = "1-Aug-00,44.75,45.50,44.25,45.25,1234567,45.15\n";
  const std::string jul31 = "31-Jul-00,44.00,44.60,43.90,44.50,1000000,44.40\n";
  // Only g= matters to the answer: d asks for daily prices, and the weekly row, which must be
  // refused, therefore spells out its own g=w in place of this tail.
  const std::string tail = "&g=d&q=q&y=0&x=.csv";
  // a, b, c are month, day and year of the first day and d, e, f those of the last, both
  // inclusive. A bound left out altogether leaves that end open, but one given in part (a and b
  // without c) is refused. A well-formed range that holds no trading day, even one whose start is
  // after its end, is a 200 with a text; impossible dates such as 30 February are a 400.
  const Row rows[] = {
      {"whole range, newest first", "/table.csv?s=BOBJ&a=07&b=01&c=2000&d=08&e=31&f=2000" + tail, 200,
       header + aug1 + jul31},
      {"through a proxy",
       "http://ichart.finance.yahoo.com:80/table.csv?s=BOBJ&a=7&b=1&c=2000&d=8&e=31&f=2000" + tail, 200,
       header + aug1 + jul31},
      {"bounds are inclusive", "/table.csv?s=BOBJ&a=8&b=1&c=2000&d=8&e=1&f=2000" + tail, 200, header + aug1},
      {"two-digit years: 00 is 2000", "/table.csv?s=BOBJ&a=7&b=31&c=00&d=7&e=31&f=00" + tail, 200,
       header + jul31},
      {"two-digit years: 99 is 1999", "/table.csv?s=BOBJ&a=1&b=1&c=99&d=12&e=31&f=99" + tail, 200,
       "No Prices in this date range\n"},
      {"no first date: open start", "/table.csv?s=BOBJ&d=7&e=31&f=2000" + tail, 200, header + jul31},
      {"no last date: open end", "/table.csv?s=BOBJ&a=8&b=1&c=2000" + tail, 200, header + aug1},
      {"no dates at all", "/table.csv?s=BOBJ", 200, header + aug1 + jul31},
      {"case-folded symbol", "/table.csv?s=bobj&a=8&b=1&c=2000&d=8&e=1&f=2000" + tail, 200, header + aug1},
      {"start after end", "/table.csv?s=BOBJ&a=8&b=31&c=2000&d=7&e=1&f=2000" + tail, 200,
       "No Prices in this date range\n"},
      {"range between trading days", "/table.csv?s=BOBJ&a=8&b=2&c=2000&d=8&e=31&f=2000" + tail, 200,
       "No Prices in this date range\n"},
      {"file without days", "/table.csv?s=EMPTY" + tail, 200, "No Prices in this date range\n"},
      {"unknown symbol", "/table.csv?s=NOPE&a=1&b=1&c=2000&d=1&e=1&f=2001" + tail, 200,
       "No data available\n"},
      {"traversal", "/table.csv?s=..%2F..%2Fetc%2Fpasswd&a=1&b=1&c=2000&d=1&e=1&f=2001" + tail, 200,
       "No data available\n"},
      {"+ is no blank and no separator here", "/table.csv?s=BOBJ+ONE" + tail, 200, "No data available\n"},
      {"month 13", "/table.csv?s=BOBJ&a=13&b=1&c=2000&d=8&e=1&f=2000" + tail, 400, "bad request"},
      {"month 0 with months from 1", "/table.csv?s=BOBJ&a=0&b=1&c=2000&d=8&e=1&f=2000" + tail, 400,
       "bad request"},
      {"30 February", "/table.csv?s=BOBJ&a=1&b=1&c=2000&d=2&e=30&f=2000" + tail, 400, "bad request"},
      {"non-numeric bound", "/table.csv?s=BOBJ&a=feb&b=1&c=2000&d=8&e=1&f=2000" + tail, 400, "bad request"},
      {"signed bound", "/table.csv?s=BOBJ&a=-1&b=1&c=2000&d=8&e=1&f=2000" + tail, 400, "bad request"},
      {"three-digit year", "/table.csv?s=BOBJ&a=1&b=1&c=200&d=8&e=1&f=2000" + tail, 400, "bad request"},
      {"half a bound", "/table.csv?s=BOBJ&a=1&b=1&d=8&e=1&f=2000" + tail, 400, "bad request"},
      {"weekly prices", "/table.csv?s=BOBJ&a=1&b=1&c=2000&d=8&e=1&f=2000&g=w", 400, "bad request"},
      {"no symbol", "/table.csv?a=1&b=1&c=2000" + tail, 400, "bad request"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    check(get(row.target), row);
  }
}

TEST_F(AnswersTest, ZeroBasedMonths) {
  // Here a=7 means August, so the first row finds 1 August alone. Counted from 1, the same query
  // would cover 1 July to 1 July and find no prices. The valid months move to 0 to 11, which is
  // why 12 is refused here and 0 is refused in the History test.
  const AnswerOptions zero_based{.zero_based_months = true};
  const Row rows[] = {
      {"7 is August", "/table.csv?s=BOBJ&a=7&b=1&c=2000&d=7&e=1&f=2000", 200,
       "Date,Open,High,Low,Close,Volume,Adj Close\n1-Aug-00,44.75,45.50,44.25,45.25,1234567,45.15\n"},
      {"0 is January", "/table.csv?s=BOBJ&a=0&b=1&c=2000&d=0&e=31&f=2000", 200,
       "No Prices in this date range\n"},
      {"12 is no month", "/table.csv?s=BOBJ&a=12&b=1&c=2000&d=7&e=1&f=2000", 400, "bad request"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    check(get(row.target, zero_based), row);
  }
}

TEST_F(AnswersTest, RequestBounds) {
  // Puts the glue between pieces only, never before the first or after the last: BOBJ, 3 and +
  // give BOBJ+BOBJ+BOBJ.
  const auto repeat = [](const std::string &piece, std::size_t n, const std::string &glue) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i > 0 ? glue : "") + piece;
    return out;
  };
  // Each bound is tried at its last allowed value and one past it. Fields are counted as codes and
  // not as characters, so l1 33 times is 33 codes in 66 characters. The last row breaks both
  // bounds and must name the fields. Its size comes from 800 symbols times 3990 names of 18 bytes
  // each ("SAMPLE HOLDINGS" with its quotes and separator), 57,456,000 bytes.
  const Row rows[] = {
      {"200 symbols", "/d/quotes.csv?s=" + repeat("BOBJ", 200, "+") + "&f=s", 200,
       repeat("\"BOBJ\"\n", 200, "")},
      {"201 symbols", "/d/quotes.csv?s=" + repeat("BOBJ", 201, "+") + "&f=s", 400,
       "bad request: at most 200 symbols (s=) per request"},
      {"32 field codes", "/d/quotes.csv?s=BOBJ&f=" + repeat("s", 32, ""), 200,
       repeat("\"BOBJ\"", 32, ",") + "\n"},
      {"33 field codes", "/d/quotes.csv?s=BOBJ&f=" + repeat("l1", 33, ""), 400,
       "bad request: at most 32 field codes (f=) per request"},
      {"the 8 KB request that asked for 57 MB",
       "/d/quotes.csv?s=" + repeat("BOBJ", 800, "+") + "&f=" + repeat("n", 3990, ""), 400,
       "bad request: at most 32 field codes (f=) per request"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    check(get(row.target), row);
  }
}

// A market whose names were not cut (as one built in code may be): past 4 MiB the quote answer is
// refused before it is built; just under, it is served whole.
TEST(AnswerBounds, AQuoteAnswerOverFourMebibytesIsRefused) {
  const auto market = market_of(
      {{"BIG", "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,0.5,1.5,7\n", std::string(40000, 'N')}});
  // Seven symbols and 32 codes are within the bounds on counts, so only the byte bound can refuse
  // this request: 7 x 32 names of 40,000 letters are about 9 MB, against 4,194,304 bytes allowed.
  const std::string target = "/d/quotes.csv?s=BIG+BIG+BIG+BIG+BIG+BIG+BIG&f=nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn";
  const Answer refused = answer_request(target, *market, {});
  EXPECT_EQ(refused.status, 400U);
  EXPECT_TRUE(refused.body.starts_with("bad request: the answer could take ")) << refused.body;
  EXPECT_NE(refused.body.find("over 4194304"), std::string::npos) << refused.body;
  const Answer served = answer_request("/d/quotes.csv?s=BIG+BIG&f=nnnnnnnnnnnnnnnnnnnnnnnnn", *market, {});
  EXPECT_EQ(served.status, 200U);
  // Each name takes 40,000 letters, two quotes and one separator, a comma or the newline after the
  // last field: 40,003 bytes. Two lines of 25 such fields make 2,000,150.
  EXPECT_EQ(served.body.size(), 2 * (25 * 40003));
}

// Every day line as printf would write it, for comparing with the service's own digit writers.
std::string printf_day(const Day &day) {
  static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::chrono::year_month_day date{day.date()};
  // The sign is written apart from the digits because integer division drops it for small amounts:
  // -1 / 100 is 0, which would print without a minus. So -1 gives -0.01 and -250 gives -2.50.
  const auto cents = [](std::int64_t c) {
    std::array<char, 48> text{};
    const long long magnitude = c < 0 ? -c : c;
    std::snprintf(text.data(), text.size(), "%s%lld.%02lld", c < 0 ? "-" : "", magnitude / 100,
                  magnitude % 100);
    return std::string(text.data());
  };
  std::array<char, 32> head{};
  // The day has no leading zero but the year always has two digits, so 1 January 2005 becomes
  // 1-Jan-05.
  std::snprintf(head.data(), head.size(), "%u-%s-%02d", static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()) % 100);
  return std::string(head.data()) + "," + cents(day.open) + "," + cents(day.high) + "," + cents(day.low) +
         "," + cents(day.close) + "," + std::to_string(day.volume) + "," + cents(day.adj_close) + "\n";
}

TEST(HistoryPieces, ALongHistoryComesInPiecesOfTheAnnouncedLength) {
  // Values of every digit count, zero and the largest, and days of one and two digits.
  const std::int32_t values[] = {0,    1,      9,        10,        99,        100, 999,
                                 1000, 123456, 99999999, 100000000, INT32_MAX, -1,  -250};
  const std::int64_t volumes[] = {0, 1, 9, 10, 99, 100, 999, 1000, 123456, 99999999, 100000000, INT64_MAX};
  // Shared with the market through the listing below, so the test can still read the days
  // afterwards to work out the expected body.
  auto series = std::make_shared<Series>();
  series->symbol = "LONG";
  series->modified.when = std::chrono::system_clock::now();
  const std::chrono::sys_days newest = std::chrono::sys_days{std::chrono::year{2030} / 1 / 1};
  // Days are added newest first, the order in which /table.csv prints them, so the expected text
  // needs no sorting. Every calendar day from 1 January 2030 back to 1 April 1975 is present,
  // weekends included.
  for (int i = 0; i < 20000; ++i) {
    Day day;
    day.days_since_epoch =
        static_cast<std::int32_t>((newest - std::chrono::days{i}).time_since_epoch().count());
    // Each column steps through its values at a pace of its own, open on every row, high on every
    // third, low on every seventh, so that short and long numbers meet in many combinations within
    // a line.
    day.open = values[i % std::size(values)];  // cents: the series keeps two decimals
    day.high = values[(i / 3) % std::size(values)];
    day.low = values[(i / 7) % std::size(values)];
    day.close = values[(i / 11) % std::size(values)];
    day.adj_close = values[(i / 13) % std::size(values)];
    day.volume = volumes[(i / 17) % std::size(volumes)];
    series->days.push_back(day);
  }
  std::map<std::string, Listing, std::less<>> listings;
  listings.emplace("LONG", Listing{series, "LONG"});
  // The map is moved into the market and must not be read after this.
  const Market market(std::move(listings));

  std::string expected = "Date,Open,High,Low,Close,Volume,Adj Close\n";
  for (const Day &day : series->days) expected += printf_day(day);
  Answer answer = answer_request("/table.csv?s=LONG", market, {});
  ASSERT_EQ(answer.status, 200U);
  // Must stop the test when it fails, since pieces is dereferenced below.
  ASSERT_NE(answer.pieces, nullptr);
  // A history sent in pieces leaves body empty; sending body alone would send nothing.
  EXPECT_TRUE(answer.body.empty());
  EXPECT_EQ(answer.last_modified, series->modified.when);
  // Tagged before it is made: by the request and the file, never by the answer's own bytes.
  EXPECT_TRUE(answer.etag.starts_with("\"d")) << answer.etag;
  // The absolute form names the same resource, so the host must not change the tag. A different
  // range or different options must, as the next two checks require, or a client could take one
  // answer for another.
  EXPECT_EQ(answer.etag, answer_request("http://quotes.test/table.csv?s=LONG", market, {}).etag);
  EXPECT_NE(answer.etag, answer_request("/table.csv?s=LONG&a=1&b=1&c=1990", market, {}).etag);
  EXPECT_NE(answer.etag, answer_request("/table.csv?s=LONG", market, {true}).etag);
  // The length has to be known before the first piece is drawn, and it must equal what the pieces
  // add up to.
  EXPECT_EQ(answer.pieces->size(), expected.size());
  std::string body;
  std::size_t pieces = 0;
  while (true) {
    const std::size_t before = body.size();
    // next() appends to body and does not replace it, so progress is measured by growth; a call
    // that adds nothing marks the end.
    answer.pieces->next(body, 4096);
    if (body.size() == before) break;
    ++pieces;
    // Every piece but the last must fill the size asked for. The last one holds whatever is left
    // and may be shorter.
    if (body.size() < expected.size()) {
      EXPECT_GE(body.size() - before, 4096U);
    }
    // A piece may run past 4096 bytes, but by less than 200. The longest line these values can
    // make is about 90 bytes, so there is room to finish a line.
    EXPECT_LT(body.size() - before, 4096U + 200U);
  }
  EXPECT_EQ(body, expected);
  // Follows from the upper limit on each piece, and fails if the whole history arrives in one or a
  // few large ones.
  EXPECT_GT(pieces, expected.size() / (4096 + 200));

  // A short range of the same series is built whole.
  const Answer week = answer_request("/table.csv?s=LONG&a=12&b=25&c=2029&d=12&e=31&f=2029", market, {});
  // The same series gives either form, so a caller has to look at pieces to know whether body
  // holds the answer.
  ASSERT_EQ(week.pieces, nullptr);
  // The header is 42 bytes long, its newline included.
  EXPECT_EQ(week.body.substr(0, 42), expected.substr(0, 42));
  // 25 to 31 December are seven days, all present in the series; with the header that makes eight
  // lines.
  EXPECT_EQ(std::count(week.body.begin(), week.body.end(), '\n'), 8);
}

// Every number of a file reaches every answer as the file has it: the quote, the history lines and
// the JSON and CSV API. Each file holds two days; the answers are those of the newer one.
TEST(ExactNumbers, ReachEveryAnswer) {
  // Hides the Row of the namespace inside this test, because one price file is checked here
  // against several answers.
  struct Row {
    const char *label;
    const char *days;   // two rows of Date,Open,High,Low,Close,Volume, the newer second
    const char *quote;  // the quote line's fields after the symbol and name (l1 d1 t1 c1 o h g v)
    const char *line;   // the newer day's /table.csv line
    const char *json;   // and its JSON object in /api/v1/history
  };
  // Prices keep the decimals of the file, less trailing zeros, but never fewer than two: 1.0840
  // becomes 1.084 and 478000 becomes 478000.00. The change has to be exact as well: 1.0835 -
  // 1.0859 is -0.0024, and -37.63 - 18.27 is -55.90. These files have no Adj Close column, so the
  // adjusted close repeats the close. The 19-digit volume is the largest a signed 64-bit integer
  // holds.
  const Row rows[] = {
      {"FX, six decimals, trailing zeros dropped",
       "2024-06-27,1.0859,1.0861,1.0850,1.0859,0\n2024-06-28,1.083517,1.0840,1.082100,1.0835,0\n",
       "1.0835,\"6/28/2024\",\"4:00pm\",-0.0024,1.083517,1.084,1.0821,0",
       "28-Jun-24,1.083517,1.084,1.0821,1.0835,0,1.0835",
       R"({"date":"2024-06-28","open":1.083517,"high":1.084,"low":1.0821,"close":1.0835,"adj_close":1.0835,"volume":0})"},
      {"coin, eight decimals",
       "2024-06-27,0.00000400,0.00000420,0.00000390,0.00000410,5\n"
       "2024-06-28,0.00000412,0.00000430,0.00000401,0.00000415,123456789012\n",
       "0.00000415,\"6/28/2024\",\"4:00pm\",+0.00000005,0.00000412,0.0000043,0.00000401,123456789012",
       "28-Jun-24,0.00000412,0.0000043,0.00000401,0.00000415,123456789012,0.00000415",
       R"({"date":"2024-06-28","open":0.00000412,"high":0.0000043,"low":0.00000401,"close":0.00000415,"adj_close":0.00000415,"volume":123456789012})"},
      {"penny stock", "2024-06-27,0.02,0.022,0.0199,0.0201,100\n2024-06-28,0.0217,0.0221,0.021,0.0217,200\n",
       "0.0217,\"6/28/2024\",\"4:00pm\",+0.0016,0.0217,0.0221,0.021,200",
       "28-Jun-24,0.0217,0.0221,0.021,0.0217,200,0.0217",
       R"({"date":"2024-06-28","open":0.0217,"high":0.0221,"low":0.021,"close":0.0217,"adj_close":0.0217,"volume":200})"},
      {"index above 10,000, 10-digit volume",
       "2024-06-27,18300.00,18350.25,18200.5,18310.10,5234567890\n"
       "2024-06-28,18310.1,18400,18290.75,18321.47,6234567890\n",
       "18321.47,\"6/28/2024\",\"4:00pm\",+11.37,18310.10,18400.00,18290.75,6234567890",
       "28-Jun-24,18310.10,18400.00,18290.75,18321.47,6234567890,18321.47",
       R"({"date":"2024-06-28","open":18310.10,"high":18400.00,"low":18290.75,"close":18321.47,"adj_close":18321.47,"volume":6234567890})"},
      {"price above 100,000, 19-digit volume",
       "2024-06-27,478000,478200.5,477000,478100,1\n2024-06-28,478100,478500,478000,478123.45,"
       "9223372036854775807\n",
       "478123.45,\"6/28/2024\",\"4:00pm\",+23.45,478100.00,478500.00,478000.00,9223372036854775807",
       "28-Jun-24,478100.00,478500.00,478000.00,478123.45,9223372036854775807,478123.45",
       R"({"date":"2024-06-28","open":478100.00,"high":478500.00,"low":478000.00,"close":478123.45,"adj_close":478123.45,"volume":9223372036854775807})"},
      {"a billion with eight decimals",
       "2024-06-27,1,1,1,1,0\n2024-06-28,1,1000000000.12345678,1,999999999.5,0\n",
       "999999999.50,\"6/28/2024\",\"4:00pm\",+999999998.50,1.00,1000000000.12345678,1.00,0",
       "28-Jun-24,1.00,1000000000.12345678,1.00,999999999.50,0,999999999.50",
       R"({"date":"2024-06-28","open":1.00,"high":1000000000.12345678,"low":1.00,"close":999999999.50,"adj_close":999999999.50,"volume":0})"},
      {"integers and a negative price", "2020-04-17,25,26,18,18.27,1\n2020-04-20,17,18,-40,-37.63,2\n",
       "-37.63,\"4/20/2020\",\"4:00pm\",-55.90,17.00,18.00,-40.00,2",
       "20-Apr-20,17.00,18.00,-40.00,-37.63,2,-37.63",
       R"({"date":"2020-04-20","open":17.00,"high":18.00,"low":-40.00,"close":-37.63,"adj_close":-37.63,"volume":2})"},
      {"closes that differ in the sixth decimal",
       "2024-06-27,1,1,1,1.234567,0\n2024-06-28,1,1,1,1.234568,0\n",
       "1.234568,\"6/28/2024\",\"4:00pm\",+0.000001,1.00,1.00,1.00,0",
       "28-Jun-24,1.00,1.00,1.00,1.234568,0,1.234568",
       R"({"date":"2024-06-28","open":1.00,"high":1.00,"low":1.00,"close":1.234568,"adj_close":1.234568,"volume":0})"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const auto market =
        market_of({{"X", std::string("Date,Open,High,Low,Close,Volume\n") + row.days, "X CO"}});
    const Answer quote = answer_request("/d/quotes.csv?s=X&f=snl1d1t1c1ohgv", *market, {});
    EXPECT_EQ(quote.body, std::string("\"X\",\"X CO\",") + row.quote + "\n");
    const Answer history = answer_request("/table.csv?s=X", *market, {});
    // The search starts at 42, just past the header, and so finds the end of the first day line.
    // The comparison covers the header and the newest day and leaves the older one out.
    EXPECT_EQ(history.body.substr(0, history.body.find('\n', 42) + 1),
              std::string("Date,Open,High,Low,Close,Volume,Adj Close\n") + row.line + "\n");
    // The from date drops the older day only in the row of April 2020; the 2024 rows keep both
    // days.
    const Answer json = answer_request("/api/v1/history/X?from=2020-04-18", *market, {});
    // The newer day must stand last, right before the closing bracket: the API lists days oldest
    // first, the reverse of /table.csv.
    EXPECT_NE(json.body.find(std::string("\n") + row.json + "\n]"), std::string::npos) << json.body;
    // The API's CSV line holds the JSON object's values in its order.
    std::string csv_line;
    const std::string object = row.json;
    for (const char *key : {"date", "open", "high", "low", "close", "adj_close", "volume"}) {
      // Skips the key, its two quotes and the colon, hence length + 3. Searching with the opening
      // quote keeps "close" from matching inside "adj_close".
      const std::size_t begin = object.find(std::string("\"") + key + "\":") + std::strlen(key) + 3;
      // A value ends at the next comma, or at the closing brace for volume, which is last.
      std::string value = object.substr(begin, object.find_first_of(",}", begin) - begin);
      // Only the date is quoted in the JSON; the CSV line has it bare.
      value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
      csv_line += (csv_line.empty() ? "" : ",") + value;
    }
    const Answer csv = answer_request("/api/v1/history/X?format=csv&from=2020-04-18", *market, {});
    EXPECT_TRUE(csv.body.ends_with("\n" + csv_line + "\n")) << csv.body;
  }
}

TEST(PercentDecode, Escapes) {
  // A + stays a +, unlike in form decoding, where it would become a blank; the quote list relies
  // on it as its separator.
  EXPECT_EQ(percent_decode("%5EIXIC+35000.PA"), "^IXIC+35000.PA");
  // Hex digits of either case are accepted, and the bytes need not form valid UTF-8: a lone e9
  // passes through as it is.
  EXPECT_EQ(percent_decode("%e9%C3%A9"), "\xe9\xc3\xa9");
  EXPECT_EQ(percent_decode("%25"), "%");
  // Empty input succeeds with an empty string, which is distinct from the empty optional returned
  // for a broken escape.
  EXPECT_EQ(percent_decode(""), "");
  // A % needs two hex digits after it. With fewer, or with other characters, the whole input is
  // refused and no part of it is returned, which is what turns s=BO%4 into a 400.
  EXPECT_FALSE(percent_decode("%"));
  EXPECT_FALSE(percent_decode("a%2"));
  EXPECT_FALSE(percent_decode("%zz"));
}

}  // namespace
}  // namespace tickora::service
