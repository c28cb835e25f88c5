// The API's history made in pieces: the length known before the first piece is that of the bytes,
// the pieces join to the body made whole, and a long answer's entity tag follows its file and its
// days, not the replica.
#include "history_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "api.h"
#include "format.h"
#include "router.h"
#include "test_market.h"

namespace tickora::service {
namespace {

// A price file of `days` days from 1 January 1990, prices (from `lowest` on) and volumes that vary
// in length.
std::string long_file(int days, int lowest = 0) {
  std::string csv = "Date,Open,High,Low,Close,Adj Close,Volume\n";
  for (int i = 0; i < days; ++i) {
    const std::chrono::sys_days day =
        std::chrono::sys_days{std::chrono::year{1990} / 1 / 1} + std::chrono::days{i};
    const std::string price =
        std::to_string(lowest + i % 997) + "." + std::to_string(i % 7) + std::to_string(i % 10);
    csv += iso_date(day) + "," + price + "," + price + "," + price + "," + price + "," + price + "," +
           std::to_string(i * 7919 % 100003) + "\n";
  }
  return csv;
}

// All the pieces of `pieces`, asked for `min_bytes` at a time.
std::string joined(BodyPieces &pieces, std::size_t min_bytes) {
  std::string body;
  for (std::size_t before = 1; before != body.size();) {
    before = body.size();
    pieces.next(body, min_bytes);
  }
  return body;
}

// A market of one listing LONG read from `csv`, its file hash `content_hash`.
std::unique_ptr<Market> market_with(const std::string &csv, std::uint64_t content_hash) {
  Series series = *series_of("LONG", csv);
  series.content_hash = content_hash;
  std::map<std::string, Listing, std::less<>> listings;
  listings.emplace("LONG", Listing{std::make_shared<const Series>(std::move(series)), "LONG NAME"});
  return std::make_unique<Market>(std::move(listings));
}

TEST(HistoryLines, SizeIsTheLengthOfTheBytesInEveryPieceSize) {
  const auto series = series_of("LONG", long_file(3000));
  for (const HistoryForm form : {HistoryForm::kJson, HistoryForm::kCsv}) {
    const bool csv = form == HistoryForm::kCsv;
    const std::string whole = history_body(*series, series->days, csv);
    for (const std::size_t min_bytes : {std::size_t{1}, std::size_t{1000}, std::size_t{64 * 1024}}) {
      SCOPED_TRACE(std::string(csv ? "csv, " : "json, ") + std::to_string(min_bytes) + " bytes a piece");
      const auto pieces = history_lines(series, series->days, form);
      EXPECT_EQ(pieces->size(), whole.size());
      EXPECT_EQ(joined(*pieces, min_bytes), whole);
      std::string after;
      pieces->next(after, min_bytes);
      EXPECT_EQ(after, "");  // nothing once the body is made
    }
  }
}

TEST(HistoryLines, ASizeRememberedServesOnlyItsOwnSeries) {
  // Two series of the same span and different lengths, each asked for twice, in turn, with a
  // third made and dropped between them (its memory may be the next one's).
  const auto first = series_of("LONG", long_file(3000));
  const auto second = series_of("LONG", long_file(3000, 1000));
  for (int round = 0; round < 2; ++round) {
    for (const auto &series : {first, second, series_of("LONG", long_file(3000, 5))}) {
      for (const HistoryForm form : {HistoryForm::kJson, HistoryForm::kCsv}) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto pieces = history_lines(series, series->days, form);
        EXPECT_EQ(pieces->size(), joined(*pieces, 64 * 1024).size());
      }
    }
  }
}

TEST(HistoryLines, SizeOfTheWidestAndNarrowestLines) {
  Day widest;
  widest.days_since_epoch = static_cast<std::int32_t>(
      std::chrono::sys_days{std::chrono::year{9999} / 12 / 31}.time_since_epoch().count());
  widest.open = widest.high = widest.low = widest.close = widest.adj_close =
      std::numeric_limits<std::int32_t>::min();
  widest.volume = std::numeric_limits<std::int64_t>::min();
  Day narrowest;  // 1970-01-01, prices 0, volume 0
  Series units{"X", {widest, narrowest}, {}, {}};
  units.prices.decimals = 8;
  units.prices.high_words.assign(2, {});
  units.prices.high_words[0].fill(std::numeric_limits<std::int32_t>::min());
  const std::shared_ptr<const Series> both[] = {
      std::make_shared<const Series>(Series{"X", {widest, narrowest}, {}, {}}),
      std::make_shared<const Series>(std::move(units))};
  for (const auto &series : both) {
    for (const HistoryForm form : {HistoryForm::kJson, HistoryForm::kCsv}) {
      for (std::size_t first = 0; first < 2; ++first) {
        const std::span<const Day> days = std::span<const Day>(series->days).subspan(first);
        SCOPED_TRACE(std::to_string(series->prices.decimals) + " decimals, " +
                     (form == HistoryForm::kCsv ? "csv, " : "json, ") + std::to_string(days.size()) +
                     " days");
        const auto pieces = history_lines(series, days, form);
        const std::uint64_t size = pieces->size();
        EXPECT_EQ(joined(*pieces, 1).size(), size);
      }
    }
  }
}

TEST(HistoryLines, ALongAnswerComesInPiecesTaggedByItsFileAndDays) {
  const std::string csv = long_file(3000);
  const auto market = market_with(csv, 7);
  const auto replica = market_with(csv, 7);  // another process that read the same file
  const auto changed = market_with(long_file(3001), 8);
  const auto tag = [](const Market &of, std::string_view target) {
    return answer_request(target, of, {}).etag;
  };
  struct Row {
    const char *label;
    const char *target;
  };
  const Row rows[] = {{"json", "/api/v1/history/LONG"},
                      {"csv", "/api/v1/history/LONG?format=csv"},
                      {"json, a range", "/api/v1/history/LONG?from=1992-01-01&to=1997-12-31"},
                      {"csv, a range", "/api/v1/history/LONG?from=1992-01-01&to=1997-12-31&format=csv"},
                      {"csv, from only", "/api/v1/history/LONG?from=1992-01-01&format=csv"}};
  std::vector<std::string> tags;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const Answer answer = answer_request(row.target, *market, {});
    ASSERT_TRUE(answer.pieces);
    EXPECT_EQ(answer.body, "");
    EXPECT_TRUE(answer.etag.starts_with("\"d")) << answer.etag;
    EXPECT_EQ(tag(*replica, row.target), answer.etag);
    EXPECT_NE(tag(*changed, row.target), answer.etag);
    EXPECT_TRUE(answer.last_modified.has_value());
    tags.push_back(answer.etag);
  }
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(std::unique(tags.begin(), tags.end()), tags.end()) << "two contents share a tag";
  // The same days asked for another way are the same bytes, under the same tag.
  EXPECT_EQ(tag(*market, "/api/v1/history/LONG?format=json"), tag(*market, "/api/v1/history/LONG"));
  EXPECT_EQ(tag(*market, "/api/v1/history/LONG?from=1900-01-01&format=csv"),
            tag(*market, "/api/v1/history/LONG?format=csv"));
  // A short range is made whole; the listener tags it by its bytes.
  const Answer short_range =
      answer_request("/api/v1/history/LONG?from=1995-01-01&to=1995-01-31", *market, {});
  EXPECT_FALSE(short_range.pieces);
  EXPECT_EQ(short_range.etag, "");
  EXPECT_TRUE(short_range.body.starts_with("[\n{\"date\":\"1995-01-01\""));
}

}  // namespace
}  // namespace tickora::service
