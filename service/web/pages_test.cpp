// The market and chart pages and their assets as the server builds them: content, escaping, the
// size of a large market page, the 404 page, and the security header fields of the web side.
#include "pages.h"

#include <gtest/gtest.h>

#include "price_file.h"
#include "test_market.h"

#include <algorithm>
#include <string>
#include <variant>

#include "assets.h"
#include "router.h"

namespace tickora::service {
namespace {

// The router's answer for a path of the web side; nullopt for a path that is not one of them.
std::optional<Answer> answer_web(std::string_view path, std::string_view query, const Market &market) {
  const Route *route = find_route(path);
  // A route that is not a page counts as no route, so a caller can tell nullopt from an error
  // answer: "/chart/NOPE" yields an Answer with status 404, while "/chart" yields nullopt.
  if (route == nullptr || !route->page) return std::nullopt;
  // The query is joined on as it stands, so a caller that passes one has to include its "?".
  return answer_request(std::string(path) + std::string(query), market, {});
}

// A price file of the given day lines, under the header with an adjusted close.
std::string price_file(const std::string &rows) {
  // Rows are appended unchanged, so each needs its seven fields and its own newline. Empty rows
  // leave a file with a header and no days, which is how the fixture makes EMPTY.
  return "Date,Open,High,Low,Close,Adj Close,Volume\n" + rows;
}

// Holds all five characters that HTML text escapes (< > ' & "), so one company name covers each of
// them wherever a page prints it.
constexpr const char *kHostile = "<script>alert('x')</script> & \"Co\"";

class PagesTest : public ::testing::Test {
 protected:
  PagesTest() {
    // Each listing stands for one case: BOBJ rises, ^IXIC falls and needs percent-encoding in
    // links, FLAT has a previous close of 0 and so no percentage, ONE has no day to compare with,
    // and EMPTY has no day at all. The tests below quote these numbers in their expected text, so
    // a change here has to be carried over there.
    market_ = market_of({{"BOBJ",
                          price_file("2000-07-31,44.00,44.60,43.90,44.50,44.50,1000000\n"
                                     "2000-08-01,44.75,45.50,44.25,45.25,45.25,1234567\n"),
                          "SAMPLE HOLDINGS"},
                         {"^IXIC",
                          price_file("2000-07-31,1,1,1,3700.00,3700.00,5\n"
                                     "2000-08-01,1,1,1,3685.52,3685.52,5000000000\n"),
                          kHostile},
                         {"FLAT",
                          price_file("2000-07-31,1,1,1,0,0,1\n"
                                     "2000-08-01,1,1,1,0,0,1\n"),
                          "FLAT"},
                         {"ONE", price_file("2000-08-01,1,2,0.5,1.50,1.50,7\n"), "ONE"},
                         {"EMPTY", price_file(""), "EMPTY"}});
  }

  // Google Test constructs a new fixture object for each test, so each one gets its own market.
  std::unique_ptr<Market> market_;
};

// Pages work under "default-src 'self'": scripts only from /assets/, no inline script, style or
// event handler.
void expect_no_inline_code(const std::string &page) {
  // The prefix compared is 21 characters long, up to and including "/assets/". It has to match
  // exactly, so a script tag with another attribute before src fails as well as one without src.
  for (std::size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) {
    EXPECT_EQ(page.compare(at, 21, "<script src=\"/assets/"), 0) << page.substr(at, 60);
  }
  EXPECT_EQ(page.find("<style"), std::string::npos);
  EXPECT_EQ(page.find(" style="), std::string::npos);
  EXPECT_EQ(page.find(" onclick="), std::string::npos);
  EXPECT_EQ(page.find("javascript:"), std::string::npos);
}

TEST_F(PagesTest, MarketPageListsEverySymbolInOrder) {
  const Answer answer = market_page(*market_);
  EXPECT_EQ(answer.status, 200U);
  EXPECT_EQ(answer.content_type, "text/html; charset=utf-8");
  const std::string &page = answer.body;
  // The rows stand in byte order of the symbol, not in the order the fixture gives them: '^' sorts
  // after the capital letters, so ^IXIC comes last. BOBJ goes from 44.50 to 45.25, which is +0.75,
  // and 0.75 / 44.50 = 1.685...% is rounded to 1.69. For ^IXIC, -14.48 / 3700.00 gives -0.39%.
  const char *rows[] = {
      "<tr><td><a href=\"/chart/BOBJ\">BOBJ</a><td>SAMPLE HOLDINGS<td>2000-08-01<td>45.25<td class=up>+0.75"
      "<td class=up>+1.69%</tr>\n",
      "<tr><td><a "
      "href=\"/chart/EMPTY\">EMPTY</a><td>EMPTY<td>&ndash;<td>&ndash;<td>&ndash;<td>&ndash;</tr>\n",
      "<tr><td><a href=\"/chart/FLAT\">FLAT</a><td>FLAT<td>2000-08-01<td>0.00<td class=flat>0.00"
      "<td class=flat>&ndash;</tr>\n",
      "<tr><td><a href=\"/chart/ONE\">ONE</a><td>ONE<td>2000-08-01<td>1.50<td>&ndash;<td>&ndash;</tr>\n",
      "<tr><td><a href=\"/chart/%5EIXIC\">^IXIC</a><td>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; "
      "&quot;Co&quot;<td>2000-08-01<td>3685.52<td class=down>-14.48<td class=down>-0.39%</tr>\n",
  };
  std::size_t previous = 0;
  for (const char *row : rows) {
    // Each search starts at the top of the page, so a misplaced row is still found and is reported
    // as out of order instead of missing.
    const std::size_t at = page.find(row);
    // Has to stop the test here: npos is the largest value of its type and would pass the order
    // check below.
    ASSERT_NE(at, std::string::npos) << row << "\n" << page;
    EXPECT_GT(at, previous) << "out of order: " << row;
    previous = at;
  }
  EXPECT_NE(page.find("<input id=\"filter\""), std::string::npos);
  // Assets by their hashed names, which change with their bytes.
  EXPECT_NE(page.find("<script src=\"" + std::string(asset_url("/assets/market.js")) + "\" defer></script>"),
            std::string::npos);
  EXPECT_NE(
      page.find("<link rel=\"stylesheet\" href=\"" + std::string(asset_url("/assets/style.css")) + "\">"),
      std::string::npos);
  // The escaped name was matched in its row above; this makes sure that the raw form appears
  // nowhere else on the page either.
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  // The browser waits for the mark after the table before it first draws the page, so that a long
  // table is laid out once.
  const std::size_t expect = page.find("<link rel=\"expect\" href=\"#market-end\" blocking=\"render\">");
  // The pattern starts with the closing tag of the table, so the mark has to follow the table
  // directly.
  const std::size_t mark = page.find("</table>\n<span id=\"market-end\"></span>");
  ASSERT_NE(expect, std::string::npos);
  ASSERT_NE(mark, std::string::npos);
  EXPECT_LT(expect, page.find("</head>"));
  // After the loop, previous is the position of the last row, so this puts the mark behind the
  // whole list.
  EXPECT_GT(mark, previous);
  expect_no_inline_code(page);
}

// The files not served: a link under the heading to a panel after the table, texts escaped; and
// nothing of either while every file is served.
TEST_F(PagesTest, MarketPageShowsTheFilesNotServed) {
  // Searching for the bare word covers the link, the panel and their ids and classes at once.
  EXPECT_EQ(market_page(*market_).body.find("problems"), std::string::npos);
  using Kind = FileProblem::Kind;
  const Market market({}, {},
                      {{Kind::kRefused, "/data/BAD.csv", 7, 3, "High", "High \"<b>\" is not a price"},
                       {Kind::kRefused, "/data/BAD.csv", 0, 0, "", "second problem"},
                       {Kind::kRefused, "/data/a&b.txt", 0, 0, "", "gives the symbol A&B"},
                       {Kind::kNote, "/data/X.csv", 0, 0, "", "1 day given twice"}});
  const std::string page = market_page(market).body;
  const std::size_t link =
      page.find("<p class=\"problems-link\"><a href=\"#problems\">2 files not served</a></p>");
  const std::size_t table = page.find("<table id=\"market\"");
  const std::size_t panel = page.find(
      "<section id=\"problems\" class=\"problems\" aria-labelledby=\"problems-title\">\n"
      "<h2 id=\"problems-title\">2 files not served</h2>\n<ul>\n"
      "<li class=\"refused\"><span class=\"kind\">refused</span> <span class=\"file\">BAD.csv</span> line 7, "
      "column High: High &quot;&lt;b&gt;&quot; is not a price</li>\n"
      "<li class=\"refused\"><span class=\"kind\">refused</span> <span class=\"file\">BAD.csv</span>: second "
      "problem</li>\n"
      "<li class=\"refused\"><span class=\"kind\">refused</span> <span class=\"file\">a&amp;b.txt</span>: "
      "gives "
      "the symbol A&amp;B</li>\n"
      "<li class=\"note\"><span class=\"kind\">note</span> <span class=\"file\">X.csv</span>: 1 day given "
      "twice</li>\n</ul>\n</section>\n");
  ASSERT_NE(link, std::string::npos) << page;
  ASSERT_NE(panel, std::string::npos) << page;
  EXPECT_LT(link, table);
  // A missing table is caught here too: its position would be npos, which is not less than the
  // position of the panel.
  EXPECT_LT(table, panel);
  // A single refused file takes the singular form.
  EXPECT_NE(market_page(Market({}, {}, {{Kind::kRefused, "/d/A.csv", 0, 0, "", "x"}}))
                .body.find("1 file not served"),
            std::string::npos);
  expect_no_inline_code(page);
}

TEST(Pages, MarketPageOfFiveThousandSymbolsStaysUnderOneMegabyte) {
  std::map<std::string, Listing, std::less<>> listings;
  // The two day lines are parsed once, and all the listings below are built from that one result.
  const auto days =
      series_of("X", price_file("2024-06-27,1234.56,1240.00,1200.00,1234.56,1234.56,123456789\n"
                                "2024-06-28,1234.56,1240.00,1200.00,1199.99,1199.99,987654321\n"));
  for (int i = 0; i < 5000; ++i) {
    // Counting from 10000 keeps the symbols at one length, SYM10000.PA to SYM14999.PA, and
    // distinct, so emplace drops none and the row count below can be exact.
    const std::string symbol = "SYM" + std::to_string(10000 + i) + ".PA";
    listings.emplace(
        symbol, Listing{std::make_shared<const Series>(Series{symbol, days->days, {}, {}, 0, days->prices}),
                        "A RATHER LONG COMPANY NAME & PARTNERS S.A. " + std::to_string(i)});
  }
  const Market market(std::move(listings));
  const Answer answer = market_page(market);
  // For 5000 rows the limit leaves fewer than 200 bytes per row, the head and foot of the page
  // included. Extra markup in a row therefore counts 5000 times.
  EXPECT_LT(answer.body.size(), 1000000U);
  std::size_t rows = 0;
  // Only data rows match, because the column headings are th cells.
  for (std::size_t at = answer.body.find("<tr><td>"); at != std::string::npos;
       at = answer.body.find("<tr><td>", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, 5000U);
}

TEST_F(PagesTest, ChartPageHoldsTheShellTheReadoutAndTheLastDays) {
  // The page has to use the symbol as it is listed, not as it was asked for: the links checked
  // below say %5EIXIC although the request says %5Eixic.
  const Answer answer = chart_page("%5Eixic", *market_);  // percent-encoded, any letter case
  EXPECT_EQ(answer.status, 200U);
  EXPECT_EQ(answer.content_type, "text/html; charset=utf-8");
  const std::string &page = answer.body;
  // The same escaped text is expected in the title, in a quoted meta attribute and in the heading.
  const std::string name = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;Co&quot;";
  EXPECT_NE(page.find("<title>^IXIC 3685.52 -14.48 (-0.39%) - " + name + " - tickora</title>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<meta property=\"og:title\" content=\"^IXIC " + name + "\">"), std::string::npos);
  EXPECT_NE(page.find("<meta property=\"og:description\" content=\"Last close 3685.52 on 2000-08-01, "
                      "-14.48 (-0.39%)\">"),
            std::string::npos);
  EXPECT_NE(page.find("<span class=\"name\">" + name + "</span>"), std::string::npos);
  // The last close and its change: by sign and arrow as well as by colour.
  EXPECT_NE(page.find("<p class=\"quote\"><span class=\"last\">3685.52</span> <span class=\"change down\">"
                      "<span aria-hidden=\"true\">&#9660;</span> -14.48 (-0.39%)</span> <span class=\"asof\">"
                      "close of <time datetime=\"2000-08-01\">2000-08-01</time></span></p>"),
            std::string::npos);
  EXPECT_NE(page.find("data-history=\"/api/v1/history/%5EIXIC\""), std::string::npos);
  // Looked for in two parts, because the value of aria-pressed between them differs from button to
  // button.
  for (const char *range : {"5D", "1M", "6M", "YTD", "1Y", "5Y", "All"}) {
    EXPECT_NE(page.find(std::string("<button type=\"button\" data-range=\"") + range + "\" aria-pressed=\""),
              std::string::npos);
    EXPECT_NE(page.find(std::string(">") + range + "</button>"), std::string::npos);
  }
  // The page starts on the full range, and the label of the chart checked below names the same
  // range.
  EXPECT_NE(page.find("data-range=\"All\" aria-pressed=\"true\""), std::string::npos);
  EXPECT_NE(page.find("id=\"chart-type\""), std::string::npos);
  EXPECT_NE(page.find("<div id=\"chart\" class=\"chart needs-js\" tabindex=\"0\" role=\"application\" "
                      "aria-label=\"^IXIC chart, range All\""),
            std::string::npos);
  EXPECT_NE(page.find("<p id=\"announce\" class=\"vh\" aria-live=\"polite\"></p>"), std::string::npos);
  // The link spells out the first and last day of the series. Its "&" is written as "&amp;"
  // because it stands inside an attribute.
  EXPECT_NE(
      page.find("<a id=\"download-csv\" href=\"/api/v1/history/%5EIXIC?from=2000-07-31&amp;to=2000-08-01"
                "&amp;format=csv\" download>Download CSV</a>"),
      std::string::npos);
  EXPECT_NE(
      page.find("<a id=\"download-json\" href=\"/api/v1/history/%5EIXIC?from=2000-07-31&amp;to=2000-08-01"
                "&amp;format=json\" download>Download JSON</a>"),
      std::string::npos);
  EXPECT_NE(page.find("<dd data-field=\"date\">2000-08-01</dd>"), std::string::npos);
  // The volume is grouped by thousands, and at five thousand million it does not fit in 32 bits.
  EXPECT_NE(page.find("<dd data-field=\"volume\">5,000,000,000</dd>"), std::string::npos);
  // The pattern runs on into the start of the next row, so it also fixes the order of the days.
  // The prices given as 1 in the file come out with two decimals.
  EXPECT_NE(
      page.find(
          "<tr><td>2000-07-31<td class=\"n\">1.00<td class=\"n\">1.00<td class=\"n\">1.00<td class=\"n\">"
          "3700.00<td class=\"n\">3700.00<td class=\"n\">5</tr>\n<tr><td>2000-08-01"),
      std::string::npos);
  EXPECT_NE(page.find("<a href=\"https://www.tradingview.com/\""), std::string::npos);
  // Deferred scripts run in document order once the page is parsed, so chart.js runs before the
  // library. Matching both tags as one string fixes that order.
  EXPECT_NE(page.find("<script src=\"" + std::string(asset_url("/assets/chart.js")) + "\" defer></script>\n" +
                      "<script src=\"" + std::string(asset_url("/assets/lightweight-charts.js")) +
                      "\" defer></script>"),
            std::string::npos);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  expect_no_inline_code(page);

  // A listed symbol without days is still a known symbol: it gets status 200 with dashes for the
  // values, and its download link has no from and to because there are no days to name.
  const Answer empty = chart_page("EMPTY", *market_);
  EXPECT_EQ(empty.status, 200U);
  EXPECT_NE(empty.body.find("<title>EMPTY - EMPTY - tickora</title>"), std::string::npos);
  EXPECT_NE(empty.body.find("<dd data-field=\"date\">&ndash;</dd>"), std::string::npos);
  EXPECT_NE(empty.body.find("<p class=\"quote\">No days yet.</p>"), std::string::npos);
  EXPECT_NE(empty.body.find("href=\"/api/v1/history/EMPTY?format=csv\""), std::string::npos);
  // One day: a close but no change.
  const std::string one = chart_page("ONE", *market_).body;
  EXPECT_NE(one.find("<title>ONE 1.50 - ONE - tickora</title>"), std::string::npos);
  // The closing tag of the price is followed directly by the date part, which shows that no change
  // element stands between them.
  EXPECT_NE(one.find("<span class=\"last\">1.50</span> <span class=\"asof\">"), std::string::npos);
}

// Every page starts alike: the theme script before the body, the icons, the search box and the
// theme switch in the header.
TEST_F(PagesTest, EveryPageHasTheSiteHeader) {
  // The third page is the 404 page, so the header is checked there as well. The braced list lives
  // as long as the loop, which keeps the references into each answer valid.
  for (const Answer &answer :
       {market_page(*market_), chart_page("BOBJ", *market_), chart_page("NOPE", *market_)}) {
    const std::string &page = answer.body;
    SCOPED_TRACE(page.substr(0, 400));
    EXPECT_NE(page.find("<link rel=\"icon\" href=\"/favicon.ico\" sizes=\"32x32\">"), std::string::npos);
    EXPECT_NE(page.find("<link rel=\"icon\" href=\"" + std::string(asset_url("/assets/icon.svg")) +
                        "\" type=\"image/svg+xml\">"),
              std::string::npos);
    // Without defer the script runs before the browser goes on to the body. A missing script fails
    // here too, since npos is not less than any position.
    EXPECT_LT(page.find("<script src=\"" + std::string(asset_url("/assets/site.js")) + "\"></script>"),
              page.find("<body>"));
    EXPECT_NE(page.find("<meta property=\"og:title\""), std::string::npos);
    EXPECT_NE(page.find("<input id=\"search\" name=\"q\" type=\"search\" list=\"search-list\""),
              std::string::npos);
    EXPECT_NE(page.find("<button type=\"button\" id=\"theme\""), std::string::npos);
    EXPECT_NE(page.find("<main"), std::string::npos);
    expect_no_inline_code(page);
  }
  const std::string market = market_page(*market_).body;
  // The symbol column is marked as sorted ascending, which is the order in which the rows are
  // sent; the other columns carry no such mark.
  EXPECT_NE(
      market.find("<th aria-sort=\"ascending\"><button type=\"button\" data-sort=\"symbol\">Symbol</button>"),
      std::string::npos);
  for (const char *column : {"name", "date", "close", "change", "percent"}) {
    EXPECT_NE(market.find(std::string("<th><button type=\"button\" data-sort=\"") + column + "\">"),
              std::string::npos)
        << column;
  }
}

TEST_F(PagesTest, TheTableHoldsTheLastThirtyDays) {
  std::string rows;
  for (int day = 1; day <= 31; ++day) {
    // The day is padded to two digits, as the date format requires.
    rows += "2000-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ",1,1,1,1,1,1\n";
  }
  // With the 31 days of March this makes 35 days, so the last thirty leave out the first five and
  // begin at 2000-03-06.
  for (int day = 1; day <= 4; ++day) rows += "2000-04-0" + std::to_string(day) + ",1,1,1,1,1,1\n";
  const auto market = market_of({{"M", price_file(rows), "M"}});
  const std::string page = chart_page("M", *market).body;
  EXPECT_NE(page.find("<h2>Last 30 days</h2>"), std::string::npos);
  EXPECT_EQ(page.find("<tr><td>2000-03-05<"), std::string::npos);
  const std::size_t first = page.find("<tr><td>2000-03-06<");
  const std::size_t last = page.find("<tr><td>2000-04-04<");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(last, std::string::npos);
  EXPECT_LT(first, last);  // oldest first
}

TEST_F(PagesTest, UnknownSymbolGetsA404PageLinkingBack) {
  // In turn: a plausible symbol that is not listed, one that decodes to markup, a broken percent
  // escape, a listed symbol followed by an encoded slash and dots, and no symbol at all. None of
  // them may fall back to a listed symbol.
  for (const char *symbol : {"NOPE", "%3Cscript%3E", "%zz", "BOBJ%2F..", ""}) {
    const Answer answer = chart_page(symbol, *market_);
    EXPECT_EQ(answer.status, 404U) << symbol;
    EXPECT_EQ(answer.content_type, "text/html; charset=utf-8");
    EXPECT_NE(answer.body.find("<a href=\"/\">"), std::string::npos);
    // The page's own script tags have attributes, so the bare tag could only come from the symbol
    // in the request.
    EXPECT_EQ(answer.body.find("<script>"), std::string::npos) << answer.body;
  }
  // The page repeats the symbol after decoding it, so it has to be escaped again on the way out.
  EXPECT_NE(chart_page("%3Cscript%3E", *market_).body.find("<strong>&lt;script&gt;</strong>"),
            std::string::npos);
}

TEST(Pages, AssetsAreServedWithTheirTypes) {
  // This list has to name each embedded asset: the last check of the test compares its length with
  // embedded_assets(), so a new asset fails here until it is added with its type.
  const std::pair<const char *, const char *> expected[] = {
      {"/assets/lightweight-charts.js", "text/javascript; charset=utf-8"},
      {"/assets/chart.js", "text/javascript; charset=utf-8"},
      {"/assets/market.js", "text/javascript; charset=utf-8"},
      {"/assets/style.css", "text/css; charset=utf-8"},
      {"/assets/site.js", "text/javascript; charset=utf-8"},
      {"/assets/icon.svg", "image/svg+xml"},
      {"/assets/favicon.ico", "image/x-icon"},
      {"/assets/lightweight-charts-LICENSE.txt", "text/plain; charset=utf-8"},
  };
  for (const auto &[path, type] : expected) {
    const Answer answer = asset(path);
    EXPECT_EQ(answer.status, 200U) << path;
    EXPECT_EQ(answer.content_type, type) << path;
    // Guards against a file that was embedded empty or cut short.
    EXPECT_GT(answer.body.size(), 100U) << path;
  }
  const Answer library = asset("/assets/lightweight-charts.js");
  EXPECT_NE(library.body.find("LightweightCharts"), std::string::npos);
  // Revalidated on every use against the start of the process, which no asset can postdate.
  ASSERT_TRUE(library.last_modified.has_value());
  EXPECT_LE(*library.last_modified, std::chrono::system_clock::now());
  EXPECT_EQ(library.fields,
            (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-cache"}}));
  EXPECT_FALSE(asset("/assets/nope.js").last_modified.has_value());
  EXPECT_NE(asset("/assets/lightweight-charts-LICENSE.txt").body.find("Apache License"), std::string::npos);
  EXPECT_EQ(asset("/assets/nope.js").status, 404U);
  // The bare directory is not an asset and gives no listing.
  EXPECT_EQ(asset("/assets/").status, 404U);
  EXPECT_EQ(embedded_assets().size(), std::size(expected));
}

TEST(Pages, HashedAssetNamesAreKeptForAYear) {
  for (const Asset &file : embedded_assets()) {
    SCOPED_TRACE(file.path);
    const std::string_view hashed = asset_url(file.path);
    // asset_url returns a path it does not know unchanged, so an equal result would mean that this
    // asset has no hashed name.
    ASSERT_NE(hashed, file.path);
    // "/assets/chart.js" is "/assets/chart.<16 hex digits>.js": the extension, and so the type, stay.
    const std::size_t dot = file.path.rfind('.');
    EXPECT_EQ(hashed, std::string(file.path.substr(0, dot)) + "." + std::string(file.digest) +
                          std::string(file.path.substr(dot)));
    const Answer kept = asset(hashed);
    const Answer plain = asset(file.path);
    EXPECT_EQ(kept.status, 200U);
    EXPECT_EQ(kept.body, plain.body);
    EXPECT_EQ(kept.content_type, plain.content_type);
    // 31536000 seconds are 365 days. A copy can be kept that long without asking again because
    // other bytes get another name; the plain name has no such guarantee and is revalidated
    // instead.
    EXPECT_EQ(kept.fields, (std::vector<std::pair<std::string, std::string>>{
                               {"Cache-Control", "public, max-age=31536000, immutable"}}));
    // One tag for both names, from the bytes: the same on every replica of one build.
    EXPECT_EQ(kept.etag, "\"" + std::string(file.digest) + "\"");
    EXPECT_EQ(plain.etag, kept.etag);
  }
  EXPECT_EQ(asset_url("/assets/nope.js"), "/assets/nope.js");
  // A name with a digest that does not match must not be answered with the current bytes, or a
  // cache would keep them for a year under the wrong name.
  EXPECT_EQ(asset("/assets/chart.0123456789abcdef.js").status, 404U);
}

TEST_F(PagesTest, EveryWebAnswerCarriesTheSecurityFields) {
  // Covers pages, assets and the API, with error answers among them, since the fields must not
  // depend on the status.
  for (const char *path : {"/", "/chart/BOBJ", "/chart/NOPE", "/assets/chart.js", "/assets/nope",
                           "/favicon.ico", "/api/v1/symbols", "/api/v1/history/NOPE"}) {
    const auto answer = answer_web(path, "", *market_);
    ASSERT_TRUE(answer.has_value()) << path;
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"Content-Security-Policy", "default-src 'self'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"}};
    // Also keeps the step of three back from the end, below, inside the vector.
    ASSERT_GE(answer->fields.size(), fields.size()) << path;  // the answer's own fields come first
    EXPECT_TRUE(std::equal(fields.begin(), fields.end(), answer->fields.end() - 3)) << path;
  }
  // Near misses of real routes: "/assetsx" shares only its first letters with "/assets/", and
  // "/chart" lacks the slash and the symbol.
  for (const char *path : {"/index.html", "/chart", "/api", "/assetsx"}) {
    EXPECT_FALSE(answer_web(path, "", *market_).has_value()) << path;
  }
  const auto icon = answer_web("/favicon.ico", "", *market_);
  // The loop above has already asserted an answer for this path, so the optional is read without
  // another check.
  EXPECT_EQ(icon->status, 200U);
  EXPECT_EQ(icon->content_type, "image/x-icon");
  // The length is passed explicitly because the text starts with a zero byte and would otherwise
  // end there.
  EXPECT_EQ(icon->body.compare(0, 4, std::string_view("\0\0\1\0", 4)), 0);  // an icon resource
  // Through the request target, origin and absolute form alike.
  EXPECT_EQ(answer_request("/", *market_, {}).content_type, "text/html; charset=utf-8");
  // Scheme, host and port are dropped before routing, and the chart page ignores a query it has no
  // use for.
  EXPECT_EQ(answer_request("http://127.0.0.1:8080/chart/BOBJ?x=1", *market_, {}).status, 200U);
  // The download is written oldest day first and has its own lower-case column names, not the
  // header of the price file.
  EXPECT_EQ(answer_request("/api/v1/history/BOBJ?format=csv", *market_, {}).body,
            "date,open,high,low,close,adj_close,volume\n"
            "2000-07-31,44.00,44.60,43.90,44.50,44.50,1000000\n"
            "2000-08-01,44.75,45.50,44.25,45.25,45.25,1234567\n");
}

}  // namespace
}  // namespace tickora::service
