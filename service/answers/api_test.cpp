// The JSON API and its text building blocks against a small in-memory market: exact bodies,
// escaping, the parameters and the error answers.
#include "api.h"

#include <gtest/gtest.h>

#include "price_file.h"
#include "test_market.h"

#include <limits>
#include <string>
#include <variant>

#include "format.h"
#include "price_row.h"
#include "router.h"

namespace tickora::service {
namespace {

// The API's answer for `path` and `query`, as the router gives it.
Answer answer_api(std::string_view path, std::string_view query, const Market &market) {
  // The question mark goes in only with a query. Going through answer_request tests the routing
  // together with the API's functions.
  const std::string target = std::string(path) + (query.empty() ? "" : "?") + std::string(query);
  return answer_request(target, market, {});
}

// BOBJ has three days with adjusted closes, ^IXIC one day with a short date, no adjusted close and
// a name full of characters to escape, and EMPTY a header without days. GoogleTest builds the
// fixture anew for each test, so no test sees another's market.
class ApiTest : public ::testing::Test {
 protected:
  ApiTest() {
    // The uneven 45.5 and 45 must come out as 45.50 and 45.00. The last BOBJ volume is odd and
    // above 2^53, so a detour through a double would change its last digit.
    market_ = market_of({{"BOBJ",
                          "Date,Open,High,Low,Close,Adj Close,Volume\n"
                          "2000-07-31,44.00,44.60,43.90,44.50,44.40,1000000\n"
                          "2000-08-01,44.75,45.5,44.25,45.25,45.15,1234567\n"
                          "2000-08-02,45,46.10,44.9,46.00,45.90,9223372036854775\n",
                          "SAMPLE HOLDINGS"},
                         {"^IXIC", "Date,Open,High,Low,Close,Volume\n1-Aug-00,1,2,0.5,1.5,0\n",
                          "<script>alert(\"x\")</script> & \\ \x01"},
                         {"EMPTY", "Date,Open,High,Low,Close,Volume\n", "EMPTY"}});
  }

  Answer get(std::string_view target) const {
    const std::size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    // Without a question mark the position is npos, and npos + 1 wraps to 0, which would hand over
    // the whole target as the query. The path needs no such check: substr(0, npos) is the full
    // string.
    const std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
    return answer_api(path, query, *market_);
  }

  std::unique_ptr<Market> market_;
};

TEST(Api, ProblemsListEachFileWithWhatIsKnownOfWhere) {
  // A market without problems gives both brackets on one line, unlike an empty history, where each
  // bracket has its own line.
  const Market none({}, {}, {});
  EXPECT_EQ(answer_api("/api/v1/problems", "", none).body, "[]\n");
  using Kind = FileProblem::Kind;
  const Market market({}, {},
                      {{Kind::kRefused, "/data/BAD.csv", 7, 3, "High",
                        "High \"12,5\" is not a price (this file uses \",\" as field separator)"},
                       {Kind::kRefused, "/data/<b>.txt", 0, 0, "", "gives the symbol <B>"},
                       {Kind::kNote, "/data/X.csv", 2, 0, "", "1 day given twice"}});
  const Answer answer = answer_api("/api/v1/problems", "", market);
  EXPECT_EQ(answer.status, 200U);
  EXPECT_EQ(answer.content_type, "application/json");
  // Only the file name is shown, so /data/BAD.csv becomes BAD.csv. Angle brackets are escaped in
  // the file name as well as in the message.
  EXPECT_EQ(answer.body,
            "[\n{\"file\":\"BAD.csv\",\"line\":7,\"column\":\"High\",\"kind\":\"refused\",\"message\":"
            "\"High \\\"12,5\\\" is not a price (this file uses \\\",\\\" as field separator)\"},\n"
            "{\"file\":\"\\u003cb\\u003e.txt\",\"kind\":\"refused\",\"message\":\"gives the symbol "
            "\\u003cB\\u003e\"},\n"
            "{\"file\":\"X.csv\",\"line\":2,\"kind\":\"note\",\"message\":\"1 day given twice\"}\n]\n");
  EXPECT_EQ(answer_api("/api/v1/problems", "x=1", market).status, 400U);
}

TEST_F(ApiTest, SymbolsListEverySymbolInOrderWithEscapedNames) {
  const Answer answer = get("/api/v1/symbols");
  EXPECT_EQ(answer.status, 200U);
  EXPECT_EQ(answer.content_type, "application/json");
  // Symbols are ordered by their bytes: the caret (0x5E) comes after the capital letters, which
  // puts ^IXIC behind EMPTY. A series without days still has its entry, with an unquoted null for
  // both dates.
  EXPECT_EQ(
      answer.body,
      "[\n"
      "{\"symbol\":\"BOBJ\",\"name\":\"SAMPLE HOLDINGS\",\"first\":\"2000-07-31\",\"last\":\"2000-08-02\"},\n"
      "{\"symbol\":\"EMPTY\",\"name\":\"EMPTY\",\"first\":null,\"last\":null},\n"
      "{\"symbol\":\"^IXIC\",\"name\":\"\\u003cscript\\u003ealert(\\\"x\\\")\\u003c/script\\u003e "
      "\\u0026 \\\\ \\u0001\",\"first\":\"2000-08-01\",\"last\":\"2000-08-01\"}\n"
      "]\n");
}

TEST_F(ApiTest, HistoryAsJsonAndCsv) {
  const std::string json_days =
      "{\"date\":\"2000-07-31\",\"open\":44.00,\"high\":44.60,\"low\":43.90,\"close\":44.50,"
      "\"adj_close\":44.40,\"volume\":1000000},\n"
      "{\"date\":\"2000-08-01\",\"open\":44.75,\"high\":45.50,\"low\":44.25,\"close\":45.25,"
      "\"adj_close\":45.15,\"volume\":1234567}";
  const std::string csv_days =
      "2000-07-31,44.00,44.60,43.90,44.50,44.40,1000000\n"
      "2000-08-01,44.75,45.50,44.25,45.25,45.15,1234567\n";
  const std::string csv_header = "date,open,high,low,close,adj_close,volume\n";
  struct Case {
    const char *target;
    const char *content_type;
    std::string body;
  };
  // Both bounds are included, so from and to on 2000-08-01 give that one day. A range without days
  // is an empty list with status 200, not an error. Symbols are found in lower case and
  // percent-encoded. ^IXIC has no adjusted close, so its close of 1.50 stands in both columns.
  const Case cases[] = {
      {"/api/v1/history/BOBJ?to=2000-08-01", "application/json", "[\n" + json_days + "\n]\n"},
      {"/api/v1/history/BOBJ?to=2000-08-01&format=json", "application/json", "[\n" + json_days + "\n]\n"},
      {"/api/v1/history/bobj?from=2000-07-01&to=2000-08-01&format=csv", "text/csv; charset=utf-8",
       csv_header + csv_days},
      {"/api/v1/history/BOBJ?from=2000-08-02&format=csv", "text/csv; charset=utf-8",
       csv_header + "2000-08-02,45.00,46.10,44.90,46.00,45.90,9223372036854775\n"},
      {"/api/v1/history/BOBJ?from=2000-08-01&to=2000-08-01&format=csv", "text/csv; charset=utf-8",
       csv_header + "2000-08-01,44.75,45.50,44.25,45.25,45.15,1234567\n"},
      {"/api/v1/history/BOBJ?from=2001-01-01", "application/json", "[\n]\n"},
      {"/api/v1/history/BOBJ?to=1999-12-31&format=csv", "text/csv; charset=utf-8", csv_header},
      {"/api/v1/history/EMPTY", "application/json", "[\n]\n"},
      {"/api/v1/history/%5EIXIC?format=csv", "text/csv; charset=utf-8",
       csv_header + "2000-08-01,1.00,2.00,0.50,1.50,1.50,0\n"},
  };
  for (const Case &c : cases) {
    const Answer answer = get(c.target);
    EXPECT_EQ(answer.status, 200U) << c.target;
    EXPECT_EQ(answer.content_type, c.content_type) << c.target;
    EXPECT_EQ(answer.body, c.body) << c.target;
  }
  // Without parameters the third day comes too, which the JSON cases above leave out. The closing
  // brace in the search text shows that the volume is a bare number with no further digits.
  EXPECT_EQ(get("/api/v1/history/BOBJ").body.find("\"volume\":9223372036854775}") != std::string::npos, true);
}

TEST_F(ApiTest, ErrorsAreJsonAndNameTheParameter) {
  struct Case {
    const char *target;
    unsigned status;
    const char *body;
  };
  // A value is decoded before it is quoted back, so %3Cb%3E is reported as b in JSON-escaped angle
  // brackets; if decoding fails, only the parameter's name is given. "from=" has an empty value
  // that fails as a date, while "from" alone has no value at all. A repeated parameter is refused
  // even though both dates are valid. BOBJ/x is a wrong path rather than an unknown symbol.
  const Case cases[] = {
      {"/api/v1/history/BOBJ?from=2000-8-01", 400,
       R"({"error":"parameter from is not a date YYYY-MM-DD: 2000-8-01"})"},
      {"/api/v1/history/BOBJ?to=00-08-01", 400,
       R"({"error":"parameter to is not a date YYYY-MM-DD: 00-08-01"})"},
      {"/api/v1/history/BOBJ?to=2000-02-30", 400,
       R"({"error":"parameter to is not a date YYYY-MM-DD: 2000-02-30"})"},
      {"/api/v1/history/BOBJ?from=", 400, R"({"error":"parameter from is not a date YYYY-MM-DD: "})"},
      {"/api/v1/history/BOBJ?from=%3Cb%3E", 400,
       R"({"error":"parameter from is not a date YYYY-MM-DD: \u003cb\u003e"})"},
      {"/api/v1/history/BOBJ?from=2000-08-02&to=2000-08-01", 400,
       R"({"error":"parameter from is after parameter to"})"},
      {"/api/v1/history/BOBJ?format=xml", 400,
       R"({"error":"parameter format is neither json nor csv: xml"})"},
      {"/api/v1/history/BOBJ?from=2000-08-01&from=2000-08-02", 400,
       R"({"error":"parameter from is given twice"})"},
      {"/api/v1/history/BOBJ?since=2000-08-01", 400, R"({"error":"unknown parameter since"})"},
      {"/api/v1/history/BOBJ?from", 400, R"({"error":"parameter from has no value"})"},
      {"/api/v1/history/BOBJ?from=%zz", 400, R"({"error":"malformed %-escape in parameter from"})"},
      {"/api/v1/history/BO%zzBJ", 400, R"({"error":"malformed %-escape in the symbol"})"},
      {"/api/v1/symbols?x=1", 400, R"({"error":"unknown parameter x"})"},
      {"/api/v1/history/NOPE", 404, R"({"error":"unknown symbol NOPE"})"},
      {"/api/v1/history/%22%3Cx%3E", 404, R"({"error":"unknown symbol \"\u003cx\u003e"})"},
      {"/api/v1/history/", 404,
       R"({"error":"no such API path; there are /api/v1/symbols and /api/v1/history/SYMBOL"})"},
      {"/api/v1/history/BOBJ/x", 404,
       R"({"error":"no such API path; there are /api/v1/symbols and /api/v1/history/SYMBOL"})"},
      {"/api/v2/symbols", 404,
       R"({"error":"no such API path; there are /api/v1/symbols and /api/v1/history/SYMBOL"})"},
  };
  for (const Case &c : cases) {
    const Answer answer = get(c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_EQ(answer.content_type, "application/json") << c.target;
    EXPECT_EQ(answer.body, std::string(c.body) + "\n") << c.target;
  }
}

// Extreme values give the fields their long texts. The series are made by hand and go straight to
// history_body, without a market or a request.
TEST(Api, TheLongestDayLinesFitTheirBuffer) {
  constexpr std::int32_t kMinCents = std::numeric_limits<std::int32_t>::min();
  Day day;
  day.days_since_epoch = static_cast<std::int32_t>(
      std::chrono::sys_days{std::chrono::year{9999} / 12 / 31}.time_since_epoch().count());
  day.open = day.high = day.low = day.close = day.adj_close = kMinCents;
  day.volume = std::numeric_limits<std::int64_t>::min();
  // In cents, and in 64 bits of 10^-8, the widest a series can store.
  const Series cents{"BOBJ", {day}, {}, {}};
  Series units{"BOBJ", {day}, {}, {}};
  // The low words are 0 and the high words the lowest 32-bit value, so together they make -2^63.
  // With 8 decimals that reads -92233720368.54775808, 21 characters against 12 for the lowest
  // price in cents.
  units.days[0].open = units.days[0].high = units.days[0].low = units.days[0].close =
      units.days[0].adj_close = 0;
  units.prices.decimals = 8;
  // high_words runs parallel to the days, so one day needs one entry; fill then sets it for all
  // the prices of that day.
  units.prices.high_words.assign(1, {});
  units.prices.high_words[0].fill(std::numeric_limits<std::int32_t>::min());
  const std::pair<const Series *, std::string> cases[] = {{&cents, "-21474836.48"},
                                                          {&units, "-92233720368.54775808"}};
  for (const auto &[series, price] : cases) {
    SCOPED_TRACE(price);
    EXPECT_EQ(history_body(*series, series->days, false),
              "[\n{\"date\":\"9999-12-31\",\"open\":" + price + ",\"high\":" + price + ",\"low\":" + price +
                  ",\"close\":" + price + ",\"adj_close\":" + price +
                  ",\"volume\":-9223372036854775808}\n]\n");
    EXPECT_EQ(history_body(*series, series->days, true),
              "date,open,high,low,close,adj_close,volume\n9999-12-31," + price + "," + price + "," + price +
                  "," + price + "," + price + ",-9223372036854775808\n");
  }
}

TEST(Api, AnswersCarryTheTimesTheirFilesWereWritten) {
  const auto written = std::chrono::system_clock::time_point{std::chrono::seconds{965131200}};
  // An hour older than the price file, so that the newest time for the symbol list is the file's
  // and not that of the names.
  const auto names_written = written - std::chrono::hours{1};
  const auto read = series_of("BOBJ", "Date,Open,High,Low,Close,Volume\n2000-08-01,1,2,0.5,1.5,0\n");
  std::map<std::string, Listing, std::less<>> listings;
  // The third field is set five hours later than the file's time in the fourth, so an answer that
  // took its time from the wrong one would fail the checks below.
  listings.emplace(
      "BOBJ",
      Listing{std::make_shared<const Series>(Series{
                  "BOBJ", read->days, written + std::chrono::hours{5}, {written, false}, 0, read->prices}),
              "SAMPLE HOLDINGS"});
  const Market market(std::move(listings), DataTime{names_written, false});
  EXPECT_EQ(answer_api("/api/v1/history/BOBJ", "", market).last_modified, written);
  // The time belongs to the file and not to the chosen days, so it is also given when
  // from=2001-01-01 leaves none.
  EXPECT_EQ(answer_api("/api/v1/history/BOBJ", "format=csv&from=2001-01-01", market).last_modified, written);
  // The list holds every file's days and the names: the newest of them. Errors are never cached.
  EXPECT_EQ(answer_api("/api/v1/symbols", "", market).last_modified, written);
  EXPECT_FALSE(answer_api("/api/v1/history/BOBJ", "from=x", market).last_modified.has_value());
  EXPECT_FALSE(answer_api("/api/v1/history/NOPE", "", market).last_modified.has_value());
}

TEST(WebFormat, CentsIntegersAndDates) {
  // -5 needs its sign although its whole part is 0, which integer division alone would lose: -5 /
  // 100 is 0. The lowest 64-bit value has no positive counterpart in the same type, so negating it
  // before writing the digits would overflow.
  const std::pair<std::int64_t, const char *> cents[] = {
      {0, "0.00"},         {5, "0.05"},
      {-5, "-0.05"},       {4550, "45.50"},
      {-12345, "-123.45"}, {std::numeric_limits<std::int64_t>::min(), "-92233720368547758.08"}};
  for (const auto &[value, text] : cents) {
    std::string out;
    append_cents(out, value);
    EXPECT_EQ(out, text);
  }
  std::string volume;
  append_integer(volume, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(volume, "9223372036854775807");

  // 2000 is a leap year because 400 divides it, 1900 is not. +000-08-01 has the right length of
  // ten characters but a sign where a digit belongs.
  const std::pair<const char *, bool> dates[] = {
      {"2000-08-01", true},  {"1970-01-01", true},  {"2000-02-29", true},  {"1900-02-29", false},
      {"2000-13-01", false}, {"2000-00-10", false}, {"2000-8-01", false},  {"20000-08-01", false},
      {"2000/08/01", false}, {"2000-08-0a", false}, {"+000-08-01", false}, {"", false}};
  for (const auto &[text, valid] : dates) {
    const auto date = parse_iso_date(text);
    EXPECT_EQ(date.has_value(), valid) << text;
    if (date) {
      EXPECT_EQ(iso_date(*date), text);
    }
  }
}

TEST(WebFormat, EscapesForHtmlJsonAndCsv) {
  struct Case {
    std::string text;
    std::string html;
    std::string json;
    std::string csv;
  };
  const Case cases[] = {
      {"plain Name 1", "plain Name 1", "\"plain Name 1\"", "\"plain Name 1\""},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;",
       "\"\\u003cscript\\u003ealert('x')\\u003c/script\\u003e\"", "\"<script>alert('x')</script>\""},
      {"A & \"B\"", "A &amp; &quot;B&quot;", "\"A \\u0026 \\\"B\\\"\"", "\"A & \"\"B\"\"\""},
      {"back\\slash\ttab", "back\\slash\ttab", "\"back\\\\slash\\u0009tab\"", "\"back\\slash?tab\""},
      {"line\nend\x7F",
       "line\xEF\xBF\xBD"
       "end\xEF\xBF\xBD",
       "\"line\\u000aend\\u007f\"", "\"line?end?\""},
      {std::string("nul\0byte", 8),
       "nul\xEF\xBF\xBD"
       "byte",
       "\"nul\\u0000byte\"", "\"nul?byte\""},
      {"Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x88",
       "Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x88",
       "\"Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x88\"",
       "\"Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x88\""},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "sep\xE2\x80\xA8par\xE2\x80\xA9", "\"sep\\u2028par\\u2029\"",
       "\"sep\xE2\x80\xA8par\xE2\x80\xA9\""},
      // Not UTF-8: a Latin-1 byte, an overlong '<', a surrogate, a cut sequence at the end. CSV
      // keeps the bytes as they are.
      {"caf\xE9 \xC0\xBC \xED\xA0\x80 \xE2\x82",
       "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
       "\xEF\xBF\xBD\xEF\xBF\xBD",
       "\"caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
       "\xEF\xBF\xBD\xEF\xBF\xBD\"",
       "\"caf\xE9 \xC0\xBC \xED\xA0\x80 \xE2\x82\""},
  };
  // Bytes that are not valid UTF-8 are replaced one by one in HTML and JSON: the three bytes of
  // the surrogate give three U+FFFD, not one.
  for (const Case &c : cases) {
    EXPECT_EQ(html_text(c.text), c.html) << c.text;
    std::string json;
    append_json_string(json, c.text);
    EXPECT_EQ(json, c.json) << c.text;
    std::string csv;
    append_csv_text(csv, c.text);
    EXPECT_EQ(csv, c.csv) << c.text;
  }
}

TEST(WebFormat, ChangeOfTheLastClose) {
  struct Case {
    const char *csv;
    bool has_change;
    std::int64_t units;  // of 10^-8
    std::optional<std::int64_t> hundredths;
  };
  // In the first case 45.25 - 44.50 is 0.75, or 75,000,000 units, and 0.75 / 44.50 gives 168.54
  // hundredths of a percent, rounded to 169. From 8.00 to 8.01 the exact 12.5 hundredths become
  // 13. A previous close of 0 leaves a difference but no percentage, since nothing can be divided
  // by it. A single day has no previous close and so no change at all.
  const Case cases[] = {
      {"2000-07-31,1,1,1,44.50,0\n2000-08-01,1,1,1,45.25,0\n", true, 75'000'000, 169},  // 1.6854 %
      {"2000-07-31,1,1,1,10.00,0\n2000-08-01,1,1,1,9.25,0\n", true, -75'000'000, -750},
      {"2000-07-31,1,1,1,8.00,0\n2000-08-01,1,1,1,8.01,0\n", true, 1'000'000, 13},    // 0.125 % rounds up
      {"2000-07-31,1,1,1,8.00,0\n2000-08-01,1,1,1,7.99,0\n", true, -1'000'000, -13},  // and away from zero
      {"2000-07-31,1,1,1,0,0\n2000-08-01,1,1,1,1.00,0\n", true, 100'000'000, std::nullopt},
      {"2000-07-31,1,1,1,1.00,0\n", false, 0, std::nullopt},
      // Exact in any decimals; the percentage is rounded once, from the exact values.
      {"2000-07-31,1,1,1,1.0859,0\n2000-08-01,1,1,1,1.0835,0\n", true, -240'000, -22},  // -0.0024, -0.221 %
      {"2000-07-31,1,1,1,0.004,0\n2000-08-01,1,1,1,0.00401,0\n", true, 1'000, 25},      // +0.00001, +0.25 %
  };
  for (const Case &c : cases) {
    const auto series = series_of("X", std::string("Date,Open,High,Low,Close,Volume\n") + c.csv);
    const auto change = last_change(*series);
    ASSERT_EQ(change.has_value(), c.has_change) << c.csv;
    if (!change) continue;
    EXPECT_EQ(change->units, c.units) << c.csv;
    EXPECT_EQ(change->hundredths_of_percent, c.hundredths) << c.csv;
  }
}

}  // namespace
}  // namespace tickora::service
