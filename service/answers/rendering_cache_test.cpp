// Renderings kept between requests: made once, found only for the series (or the market) they
// were made from, bounded, and never different from an answer made afresh.
#include "rendering_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "entity_tag.h"
#include "format.h"
#include "quote_lines.h"
#include "router.h"
#include "test_market.h"

#include <string>
#include <vector>

namespace tickora::service {
namespace {

std::shared_ptr<const Series> series_named(const std::string &symbol) {
  return std::make_shared<const Series>(Series{symbol, {}, {}, {}, 0});
}

// A rendering of `bytes` bytes in one part, counting how often it is made.
std::shared_ptr<const Rendering> get(RenderingCache &cache, const std::shared_ptr<const Series> &series,
                                     std::size_t bytes, int &made) {
  return cache.find_or_make(
      series, RenderForm::kHistoryCsv, [bytes] { return bytes; },
      [bytes, &made](Rendering &out) {
        ++made;
        out.bytes.assign(bytes, 'x');
        out.end_part();
      });
}

TEST(RenderingCache, MakesOnceForTheSameSeriesOnly) {
  RenderingCache cache(16 << 20);
  auto first = series_named("A");
  int made = 0;
  const auto rendering = get(cache, first, 100, made);
  EXPECT_EQ(get(cache, first, 100, made), rendering);
  EXPECT_EQ(made, 1);
  // Another version of the same file is another series: made again, and the first version's
  // rendering goes once that version is gone.
  auto second = series_named("A");
  EXPECT_NE(get(cache, second, 100, made), rendering);
  EXPECT_EQ(made, 2);
  const std::size_t both = cache.bytes();
  const std::weak_ptr<const Series> gone = first;
  first.reset();
  EXPECT_TRUE(gone.expired());               // the cache keeps no version alive
  get(cache, series_named("B"), 100, made);  // an insert drops what belongs to replaced versions
  EXPECT_LT(cache.bytes(), both + 100);
}

TEST(RenderingCache, StaysWithinItsBoundAndSkipsWhatCannotFit) {
  const std::size_t bound = 16 * 1000;  // a thousand bytes a shard
  RenderingCache cache(bound);
  std::vector<std::shared_ptr<const Series>> all;
  int made = 0;
  for (int i = 0; i < 200; ++i) {
    all.push_back(series_named("S" + std::to_string(i)));
    ASSERT_NE(get(cache, all.back(), 300, made), nullptr);
    EXPECT_LE(cache.bytes(), bound);
  }
  EXPECT_GT(cache.bytes(), bound / 2);  // every shard takes its share, wherever series lie
  made = 0;
  EXPECT_EQ(get(cache, series_named("HUGE"), 5000, made), nullptr);
  EXPECT_EQ(made, 0);  // never made: the caller streams it
}

// Past the size of a body built whole, a rendering moves into a memory file, and the run of its
// pieces says where it lies in it; the head and tail around it lie in memory alone.
TEST(RenderingCache, LargeRenderingsLieInAFile) {
  struct Row {
    std::size_t parts;  // of 1,000 bytes each
    bool in_file;
  };
  const Row rows[] = {{1, false}, {65, false}, {66, true}, {500, true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.parts);
    RenderingCache cache(64 << 20);
    const auto series = series_named("A");
    const auto rendering = cache.find_or_make(
        series, RenderForm::kHistoryCsv, [&row] { return row.parts * 1000; },
        [&row](Rendering &out) {
          for (std::size_t i = 0; i < row.parts; ++i) {
            out.bytes += std::string(999, static_cast<char>('a' + i % 26)) + '\n';
            out.end_part();
          }
        });
    ASSERT_NE(rendering, nullptr);
    EXPECT_EQ(rendering->file.has_value(), row.in_file);
    EXPECT_EQ(rendering->all().size(), row.parts * 1000);
    const std::size_t first = row.parts / 2;
    auto pieces = rendered_pieces("head\n", rendering, rendering->run(first, row.parts), "tail\n");
    std::vector<std::string_view> given;
    for (auto piece = pieces->next_in_place(SIZE_MAX); piece && !piece->empty();
         piece = pieces->next_in_place(SIZE_MAX)) {
      given.push_back(*piece);
    }
    ASSERT_EQ(given.size(), 3U);
    EXPECT_FALSE(pieces->file_place(given[0]));
    EXPECT_FALSE(pieces->file_place(given[2]));
    const auto place = pieces->file_place(given[1]);
    ASSERT_EQ(place.has_value(), row.in_file);
    if (!place) continue;
    EXPECT_EQ(place->offset, first * 1000);
    std::string read(given[1].size(), '\0');
    ASSERT_EQ(::pread(place->descriptor, read.data(), read.size(), static_cast<off_t>(place->offset)),
              static_cast<ssize_t>(read.size()));
    EXPECT_EQ(read, given[1]);
  }
}

// A body that lies ready is tagged as the same bytes made whole, whether its tag is kept or made:
// more bodies than are kept, each asked for twice over, told apart by run, length, head and tail.
TEST(RenderingCache, RunTagsAreTheTagsOfTheirBytes) {
  auto rendering = std::make_shared<Rendering>();
  for (int i = 0; i < 100; ++i) {
    rendering->bytes += "day " + std::to_string(i) + "\n";
    rendering->end_part();
  }
  const struct {
    const char *head;
    std::size_t first, end;
    const char *tail;
  } rows[] = {{"H\n", 0, 100, ""}, {"H\n", 0, 99, ""}, {"H\n", 1, 100, ""}, {"[", 10, 20, "]"},
              {"[", 10, 21, "]"},  {"(", 10, 20, "]"}, {"[", 10, 20, ")"},  {"", 50, 50, ""}};
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto &row : rows) {
      SCOPED_TRACE(std::string(row.head) + std::to_string(row.first) + "-" + std::to_string(row.end) +
                   row.tail);
      const std::string_view run = rendering->run(row.first, row.end);
      EXPECT_EQ(rendering->tag_of(row.head, run, row.tail), body_tag(row.head + std::string(run) + row.tail));
      EXPECT_EQ(rendered_pieces(row.head, rendering, run, row.tail)->bytes_tag(),
                body_tag(row.head + std::string(run) + row.tail));
    }
  }
}

// The body an answer sends, its pieces included.
std::string body_of(Answer &answer) {
  std::string body = answer.body;
  while (answer.pieces) {
    const std::size_t before = body.size();
    answer.pieces->next(body, 4096);
    if (body.size() == before) break;
  }
  return body;
}

// A series of `days` weekdays from 1990 with every price `price`.
std::string long_file(int days, const char *price) {
  std::string csv = "Date,Open,High,Low,Close,Adj Close,Volume\n";
  std::chrono::sys_days day = std::chrono::sys_days{std::chrono::year{1990} / 1 / 1};
  for (int i = 0; i < days; day += std::chrono::days{1}) {
    if (std::chrono::weekday{day}.iso_encoding() > 5) continue;
    csv += iso_date(day) + "," + price + ",10.5,9.25," + price + "," + price + "," +
           std::to_string(1000 + i) + "\n";
    ++i;
  }
  return csv;
}

TEST(RenderingCache, AnswersAreTheFreshBytesBeforeAndAfterAReload) {
  const std::vector<std::string> targets = {
      "/table.csv?s=LONG",
      "/table.csv?s=LONG&a=1&b=1&c=1995&d=12&e=31&f=1995&g=d",  // one year: short, a run
      "/table.csv?s=LONG&a=1&b=1&c=1991&g=d",                   // from a date on: in pieces
      "/table.csv?s=LONG&a=1&b=1&c=2090",                       // no day in the range
      "/table.csv?s=EMPTY",
      "/table.csv?s=NOPE",
      "/d/quotes.csv?s=LONG+NOPE+EMPTY+lONG+%5EX&f=snl1d1t1c1ohgv&e=.csv",
      "/d/quotes.csv?s=LONG&f=vvsnn",
      "/api/v1/history/LONG",
      "/api/v1/history/LONG?format=csv",
      "/api/v1/history/LONG?from=1995-01-01&to=1995-12-31",  // built whole
      "/api/v1/history/LONG?format=csv&from=1991-01-01",
      "/api/v1/history/LONG?from=2090-01-01",  // no day: the brackets alone
      "/api/v1/history/%5EX?to=2001-03-02",
  };
  const auto market_at = [](const char *price) {
    return market_of({{"LONG", long_file(3000, price), "LONG \"L\" INC"},
                      {"EMPTY", "Date,Open,High,Low,Close,Volume\n", "EMPTY"},
                      {"^X", "Date,Open,High,Low,Close,Volume\n2001-03-02,1,2,0.5,1.5,7\n", "INDEX"}});
  };
  RenderingCache cache(64 << 20);
  QuoteBooks books;
  AnswerOptions cached;
  cached.renderings = &cache;
  cached.quote_books = &books;
  const auto old_market = market_at("10.00");
  std::vector<std::string> old_bodies;
  for (const std::string &target : targets) {
    SCOPED_TRACE(target);
    Answer fresh = answer_request(target, *old_market, {});
    const std::string fresh_body = body_of(fresh);
    for (int pass = 0; pass < 2; ++pass) {  // made, then found
      Answer kept = answer_request(target, *old_market, cached);
      EXPECT_EQ(kept.status, fresh.status);
      EXPECT_EQ(kept.etag, fresh.etag);
      EXPECT_EQ(body_of(kept), fresh_body);
    }
    old_bodies.push_back(fresh_body);
  }
  // The files change: the same cache must give the new market's bytes, never the old ones.
  const auto new_market = market_at("10.25");
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    Answer fresh = answer_request(targets[i], *new_market, {});
    Answer kept = answer_request(targets[i], *new_market, cached);
    const std::string body = body_of(kept);
    EXPECT_EQ(body, body_of(fresh));
    if (targets[i].find("LONG") != std::string::npos && body.find("10.25") != std::string::npos) {
      EXPECT_NE(body, old_bodies[i]);
    }
  }
}

}  // namespace
}  // namespace tickora::service
