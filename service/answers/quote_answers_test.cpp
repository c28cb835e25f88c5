// Whole quote answers kept by their query: bounded, least recently used out first, and never
// different from an answer made afresh, nor found for another market version.
#include "quote_answers.h"

#include <gtest/gtest.h>

#include "library_csv.h"
#include "quote_lines.h"
#include "test_market.h"

#include <chrono>
#include <string>
#include <vector>

namespace tickora::service {
namespace {

// A quote answer of `body_bytes` bytes.
Answer made(std::size_t body_bytes) {
  Answer answer;
  answer.body.assign(body_bytes, 'x');
  answer.etag = "\"t\"";
  return answer;
}

// Offers the answer twice, as a query asked for twice: kept when it fits.
void offer_twice(QuoteAnswers &answers, std::string_view query, std::size_t body_bytes) {
  answers.offer(query, made(body_bytes));
  answers.offer(query, made(body_bytes));
}

TEST(QuoteAnswers, KeepsAQueryAskedForTwice) {
  QuoteAnswers answers(8, 1 << 20);
  answers.offer("once", made(10));
  EXPECT_FALSE(answers.find("once"));
  answers.offer("once", made(10));
  ASSERT_TRUE(answers.find("once"));
  EXPECT_EQ(answers.find("once")->body, made(10).body);
  EXPECT_EQ(answers.find("once")->etag, "\"t\"");
  // Many queries asked for once each, more than are noted: what is kept stays, nothing else is.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2000; ++i) answers.offer("q" + std::to_string(i), made(10));
  }
  EXPECT_TRUE(answers.find("once"));
  EXPECT_LT(answers.size(), 8U);
}

TEST(QuoteAnswers, TheLeastRecentlyUsedGoesFirst) {
  QuoteAnswers answers(3, 1 << 20);
  for (const char *query : {"a", "b", "c"}) offer_twice(answers, query, 10);
  ASSERT_TRUE(answers.find("a"));  // "a" is now the most recently used, "b" the least
  offer_twice(answers, "d", 10);
  EXPECT_EQ(answers.size(), 3U);
  EXPECT_FALSE(answers.find("b"));
  for (const char *query : {"a", "c", "d"}) EXPECT_TRUE(answers.find(query)) << query;
  offer_twice(answers, "c", 20);  // the same query again: replaced, not kept twice
  EXPECT_EQ(answers.size(), 3U);
  EXPECT_EQ(answers.find("c")->body.size(), 20U);
}

TEST(QuoteAnswers, StaysWithinItsBytesAndSkipsWhatIsOverItsShare) {
  const std::size_t bound = 16 * 1000;  // a thousand bytes an answer at most
  QuoteAnswers answers(1000, bound);
  for (int i = 0; i < 100; ++i) {
    offer_twice(answers, "q" + std::to_string(i), 700);
    EXPECT_LE(answers.bytes(), bound);
  }
  EXPECT_GT(answers.bytes(), bound / 2);
  EXPECT_TRUE(answers.find("q99"));
  EXPECT_FALSE(answers.find("q0"));
  offer_twice(answers, "huge", 1000);
  EXPECT_FALSE(answers.find("huge"));
  EXPECT_LE(answers.bytes(), bound);
  QuoteAnswers none(0, bound);
  offer_twice(none, "q", 10);
  EXPECT_FALSE(none.find("q"));
}

// A market of three listings whose files were written at `written`, the last day closing at
// `close`, and whose names were written a second later.
std::unique_ptr<Market> market_at(const std::string &close, std::chrono::sys_seconds written,
                                  bool ambiguous) {
  std::map<std::string, Listing, std::less<>> listings;
  for (const char *symbol : {"AA", "BB", "^IX"}) {
    Series series = *series_of(symbol, "Date,Open,High,Low,Close,Volume\n2001-03-02,1,2,0.5," + close +
                                           ",7\n2001-03-01,1,2,0.5,1.5,5\n");
    series.modified = DataTime{written, ambiguous};
    listings.emplace(symbol,
                     Listing{std::make_shared<const Series>(std::move(series)), std::string(symbol) + " CO"});
  }
  return std::make_unique<Market>(std::move(listings), DataTime{written + std::chrono::seconds(1), false});
}

// `symbols` repeated until the answer is long enough to be kept.
std::string repeated(const std::string &symbols) {
  std::string list = symbols;
  for (int i = 0; i < 30; ++i) list += "+" + symbols;
  return list;
}

void expect_same(const Answer &kept, const Answer &fresh) {
  EXPECT_EQ(kept.status, fresh.status);
  EXPECT_EQ(kept.content_type, fresh.content_type);
  EXPECT_EQ(kept.body, fresh.body);
  EXPECT_EQ(kept.etag, fresh.etag);
  EXPECT_EQ(kept.last_modified, fresh.last_modified);
  EXPECT_EQ(kept.last_modified_ambiguous, fresh.last_modified_ambiguous);
  EXPECT_EQ(kept.fields, fresh.fields);
  EXPECT_EQ(kept.pieces, nullptr);
}

TEST(QuoteAnswers, AreTheFreshAnswerOfTheirOwnVersionOnly) {
  struct Row {
    const char *label;
    std::string query;
    bool kept;  // whether it is long enough to be kept
  };
  const std::vector<Row> rows = {
      {"every field", "s=" + repeated("AA+NOPE+bb+%5EIX") + "&f=snl1d1t1c1ohgv&e=.csv", true},
      {"names, so names.csv's time counts", "s=" + repeated("AA+BB") + "&f=nsl1n", true},
      {"another order of the same request", "f=snl1d1t1c1ohgv&s=" + repeated("AA+NOPE+bb+%5EIX"), true},
      {"one symbol", "s=AA", false},
      {"malformed", "s=" + repeated("AA") + "&f=x", false},
  };
  const auto written = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto old_market = market_at("1.25", written - std::chrono::hours(1), false);
  const auto new_market = market_at("1.75", written, true);
  QuoteBooks books;
  AnswerOptions options;
  options.quote_books = &books;
  std::size_t kept = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const Answer fresh = quotes_csv(row.query, *old_market, {});
    for (int pass = 0; pass < 3; ++pass) {  // made, made again and kept, found
      expect_same(quotes_csv(row.query, *old_market, options), fresh);
    }
    kept += row.kept ? 1 : 0;
    EXPECT_EQ(books.book_for(*old_market)->answers().size(), kept);
  }
  // The files change, and a request that began on the old version may still be answered while
  // the new one is served: each gets its own version's bytes.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const Answer old_fresh = quotes_csv(row.query, *old_market, {});
    const Answer new_fresh = quotes_csv(row.query, *new_market, {});
    if (row.kept) {
      EXPECT_NE(new_fresh.body, old_fresh.body);
    }
    for (int pass = 0; pass < 3; ++pass) expect_same(quotes_csv(row.query, *new_market, options), new_fresh);
    expect_same(quotes_csv(row.query, *old_market, options), old_fresh);
    expect_same(quotes_csv(row.query, *new_market, options), new_fresh);
  }
}

}  // namespace
}  // namespace tickora::service
