// The store that keeps a data folder in service: which versions are taken, kept and reported.
#include "store.h"
#include "format.h"
#include "price_row.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>

namespace tickora::service {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// A data folder in a fresh temporary directory, with every reported error collected.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tickora-market-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    store_ = std::make_unique<MarketStore>(
        dir_, [this](const std::string &line) { errors_.push_back(line); },
        [this](const std::string &line) { infos_.push_back(line); });
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes a file and gives it a distinct modification time, as a later edit would have.
  void write(const std::string &name, const std::string &text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + 1s * ++edits_);
  }

  std::optional<std::int64_t> close_of(const std::string &symbol) const {
    const Listing *listing = store_->current()->find(symbol);
    if (listing == nullptr || listing->series->days.empty()) return std::nullopt;
    return price_row(*listing->series, listing->series->days.front()).close_units / 1'000'000;  // in cents
  }

  static std::string prices(const std::string &close) {
    return "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,0.5," + close + ",100\n";
  }

  std::filesystem::path dir_;
  std::unique_ptr<MarketStore> store_;
  std::vector<std::string> errors_;
  std::vector<std::string> infos_;
  int edits_ = 0;
};

bool contains(const std::string &text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Polls `done` every 20 ms for at most 5 s.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 250; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST_F(StoreTest, FirstScanServesGoodFilesAndReportsBadOnes) {
  write("BOBJ.csv", prices("1.50"));
  write("BAD.csv", "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,x,1,1\n");
  write("names.csv", "Symbol,Name\nBOBJ,SAMPLE HOLDINGS\n");
  write("not a symbol.csv", prices("9"));
  write("README.txt", "not a price file");
  ASSERT_TRUE(store_->refresh());

  EXPECT_EQ(close_of("BOBJ"), 150);
  EXPECT_EQ(store_->current()->find("BOBJ")->name, "SAMPLE HOLDINGS");
  EXPECT_EQ(store_->current()->find("BAD"), nullptr);
  EXPECT_EQ(store_->current()->find("names"), nullptr);
  EXPECT_EQ(store_->current()->size(), 1U);
  ASSERT_EQ(errors_.size(), 1U);
  EXPECT_NE(errors_[0].find("BAD.csv:2: Low"), std::string::npos) << errors_[0];
  EXPECT_NE(errors_[0].find("not served"), std::string::npos) << errors_[0];
}

TEST_F(StoreTest, ExactSymbolFirstThenIgnoringCase) {
  write("abc.csv", prices("1"));
  write("ABC.csv", prices("2"));
  write("Xy.csv", prices("3"));
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("abc"), 100);
  EXPECT_EQ(close_of("ABC"), 200);
  EXPECT_EQ(close_of("xY"), 300);
  EXPECT_FALSE(close_of("xyz"));
}

TEST_F(StoreTest, ListsSymbolsInOrderWithTheirLoadTime) {
  const auto before = std::chrono::system_clock::now();
  write("ZZ.csv", prices("1"));
  write("AA.csv", prices("2"));
  write("^IXIC.csv", prices("3"));
  ASSERT_TRUE(store_->refresh());
  std::vector<std::string> symbols;
  for (const auto &[symbol, listing] : store_->current()->listings()) {
    symbols.push_back(symbol);
    EXPECT_GE(listing.series->loaded_at, before);
    EXPECT_LE(listing.series->loaded_at, std::chrono::system_clock::now());
  }
  EXPECT_EQ(symbols, (std::vector<std::string>{"AA", "ZZ", "^IXIC"}));
}

// A series carries its file's modification time, and whether that second can stand for the
// version alone. The content hash follows the bytes.
TEST_F(StoreTest, SeriesCarryTheirFilesTimeAndWhetherItsSecondIsShared) {
  namespace fs = std::filesystem;
  const auto path = dir_ / "BOBJ.csv";
  const auto put = [&](const std::string &close, std::chrono::system_clock::time_point when) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << prices(close);
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(when));
    store_->reload_now();
  };
  const auto series = [&] { return store_->current()->find("BOBJ")->series; };
  const auto minute_ago =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 60s + 100ms;
  put("1", minute_ago);
  EXPECT_EQ(series()->modified.when, minute_ago);
  EXPECT_FALSE(series()->modified.ambiguous);
  const std::uint64_t first_hash = series()->content_hash;
  put("2", minute_ago + 100ms);  // a second version 100 ms later, in the same second
  EXPECT_EQ(close_of("BOBJ"), 200);
  EXPECT_EQ(series()->modified.when, minute_ago + 100ms);
  EXPECT_TRUE(series()->modified.ambiguous);
  EXPECT_NE(series()->content_hash, first_hash);
  put("3", minute_ago + 5s);
  EXPECT_FALSE(series()->modified.ambiguous);
  put("4", std::chrono::system_clock::now() + 1h);  // dated ahead: read before its second is over
  EXPECT_TRUE(series()->modified.ambiguous);
  put("1", minute_ago + 10s);
  EXPECT_EQ(series()->content_hash, first_hash);
}

TEST_F(StoreTest, ChangedFileIsReadOnceItHasSettled) {
  write("BOBJ.csv", prices("1"));
  ASSERT_TRUE(store_->refresh());
  write("BOBJ.csv", prices("2"));
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("BOBJ"), 100) << "a file seen changing for the first time may still be written";
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("BOBJ"), 200);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(StoreTest, FileTurnedBadKeepsItsLastGoodVersion) {
  write("BOBJ.csv", prices("1"));
  ASSERT_TRUE(store_->refresh());
  const auto before = store_->current();
  write("BOBJ.csv", prices("1") + "2000-01-04,1,2\n");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("BOBJ"), 100);
  ASSERT_EQ(errors_.size(), 1U) << "reported once, not at every scan";
  EXPECT_NE(errors_[0].find("BOBJ.csv:3:"), std::string::npos) << errors_[0];
  EXPECT_NE(errors_[0].find("stays in service"), std::string::npos) << errors_[0];
  EXPECT_EQ(price_row(*before->find("BOBJ")->series, before->find("BOBJ")->series->days.front()).close_units,
            100'000'000)
      << "a published market never changes";

  write("BOBJ.csv", prices("3"));
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("BOBJ"), 300);
}

TEST_F(StoreTest, NewFilesJoinAndRemovedFilesLeave) {
  write("BOBJ.csv", prices("1"));
  ASSERT_TRUE(store_->refresh());
  write("NEW.csv", prices("2"));
  write("NEWBAD.csv", "Date\n");
  std::filesystem::remove(dir_ / "BOBJ.csv");
  ASSERT_TRUE(store_->refresh());
  EXPECT_FALSE(close_of("BOBJ"));
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("NEW"), 200);
  EXPECT_EQ(store_->current()->find("NEWBAD"), nullptr);
  ASSERT_EQ(errors_.size(), 1U);
  EXPECT_NE(errors_[0].find("NEWBAD.csv:1:"), std::string::npos) << errors_[0];
}

TEST_F(StoreTest, NamesFollowNamesCsv) {
  write("BOBJ.csv", prices("1"));
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(store_->current()->find("BOBJ")->name, "BOBJ") << "no names.csv: the symbol is the name";
  write("names.csv", "Symbol,Name\nBOBJ,SAMPLE HOLDINGS\n");
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(store_->current()->find("BOBJ")->name, "SAMPLE HOLDINGS");
  write("names.csv", "Symbol,Name\nBOBJ\n");
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(store_->current()->find("BOBJ")->name, "SAMPLE HOLDINGS");
  EXPECT_EQ(errors_.size(), 1U);
}

TEST_F(StoreTest, MissingFolderIsAnError) {
  MarketStore missing(dir_ / "nope", [this](const std::string &line) { errors_.push_back(line); });
  EXPECT_FALSE(missing.refresh());
  ASSERT_EQ(errors_.size(), 1U);
  EXPECT_EQ(missing.current()->size(), 0U);
}

TEST_F(StoreTest, ServesRegularFilesAndLinksThatStayInside) {
  const auto outside = dir_.parent_path() / (dir_.filename().string() + "-outside");
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "SECRET.csv") << prices("9");
  std::filesystem::create_directories(dir_ / "sub");
  std::ofstream(dir_ / "sub" / "DEEP.csv") << prices("4");
  write("BOBJ.csv", prices("1"));
  write("..csv", prices("2"));
  write(".HIDDEN.csv", prices("3"));
  std::filesystem::create_symlink("BOBJ.csv", dir_ / "SAME.csv");
  std::filesystem::create_symlink("sub/DEEP.csv", dir_ / "DEEP.csv");
  std::filesystem::create_symlink(outside / "SECRET.csv", dir_ / "LEAK.csv");
  std::filesystem::create_symlink("../" + outside.filename().string() + "/SECRET.csv", dir_ / "UP.csv");
  std::filesystem::create_symlink("NOTHING.csv", dir_ / "DANGLING.csv");
  ASSERT_EQ(::mkfifo((dir_ / "FIFO.csv").c_str(), 0600), 0);
  std::filesystem::create_directories(dir_ / "DIR.csv");
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());

  EXPECT_EQ(close_of("BOBJ"), 100);
  EXPECT_EQ(close_of("SAME"), 100) << "a link to a file of the folder";
  EXPECT_EQ(close_of("DEEP"), 400) << "a link into a subfolder";
  for (const char *refused : {"LEAK", "UP", "DANGLING", "FIFO", "DIR", ".", ".HIDDEN"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(store_->current()->find(refused), nullptr);
  }
  EXPECT_EQ(store_->current()->size(), 3U);
  ASSERT_EQ(errors_.size(), 5U) << "each refused once, not at every scan";
  const auto logged = [&](std::string_view file, std::string_view why) {
    return std::any_of(errors_.begin(), errors_.end(),
                       [&](const std::string &line) { return contains(line, file) && contains(line, why); });
  };
  EXPECT_TRUE(logged("LEAK.csv", "leading out of the data folder"));
  EXPECT_TRUE(logged("UP.csv", "leading out of the data folder"));
  EXPECT_TRUE(logged("DANGLING.csv", "to nothing"));
  EXPECT_TRUE(logged("FIFO.csv", "not a regular file"));
  EXPECT_TRUE(logged("DIR.csv", "not a regular file"));
  std::filesystem::remove_all(outside);
}

TEST_F(StoreTest, AFileThatBecameALinkOutLeavesTheMarket) {
  const auto outside = dir_.parent_path() / (dir_.filename().string() + "-out");
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "SECRET.csv") << prices("9");
  write("BOBJ.csv", prices("1"));
  ASSERT_TRUE(store_->refresh());
  std::filesystem::remove(dir_ / "BOBJ.csv");
  std::filesystem::create_symlink(outside / "SECRET.csv", dir_ / "BOBJ.csv");
  ASSERT_TRUE(store_->refresh());
  EXPECT_FALSE(close_of("BOBJ"));
  ASSERT_EQ(errors_.size(), 1U);
  std::filesystem::remove_all(outside);
}

TEST_F(StoreTest, AVersionWithoutAFinalLineFeedWaitsUntilItHasSettled) {
  const std::string cut = "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,0.5,1.5,28";
  write("HALF.csv", cut);
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(store_->current()->find("HALF"), nullptr) << "a writer may be in the middle of a number";
  EXPECT_TRUE(errors_.empty());
  ASSERT_EQ(store_->statuses().size(), 1U);
  EXPECT_TRUE(contains(store_->statuses()[0].line, "no line feed")) << store_->statuses()[0].line;

  std::filesystem::last_write_time(dir_ / "HALF.csv", std::filesystem::file_time_type::clock::now() - 11s);
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  ASSERT_NE(store_->current()->find("HALF"), nullptr) << "unchanged for 10 s: the file is complete as it is";
  EXPECT_EQ(store_->current()->find("HALF")->series->days.front().volume, 28);
}

TEST_F(StoreTest, LogsSkippedRowsOnceAndEveryReloadWithItsDays) {
  const std::string header = "Date,Open,High,Low,Close,Volume\n";
  write("BOBJ.csv", header + "2000-01-03,1,2,0.5,1.5,100\n2000-01-04,null,null,null,null,null\n");
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  ASSERT_EQ(infos_.size(), 1U);
  EXPECT_TRUE(contains(infos_[0], "BOBJ.csv: 1 row without prices skipped, the first at line 3"))
      << infos_[0];

  write("BOBJ.csv", header + "2000-01-03,1,2,0.5,1.5,100\n2000-01-04,1,2,0.5,1.75,100\n");
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  ASSERT_EQ(infos_.size(), 2U);
  EXPECT_TRUE(contains(infos_[1], "reloaded " + (dir_ / "BOBJ.csv").string() + ": 2 days")) << infos_[1];
  EXPECT_EQ(close_of("BOBJ"), 175);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(StoreTest, StatusesGiveOneLinePerFileForCheck) {
  write("BOBJ.csv",
        "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,0.5,1.5,100\n2000-01-05,1,2,0.5,1.5,100\n"
        "2000-01-04,-,-,-,-,-\n");
  write("BAD.csv", "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,x,1,1\n");
  write("names.csv", "Symbol,Name\nBOBJ,SAMPLE HOLDINGS\n");
  ASSERT_TRUE(store_->refresh());
  const auto statuses = store_->statuses();
  ASSERT_EQ(statuses.size(), 3U);
  EXPECT_FALSE(statuses[0].served);
  EXPECT_EQ(statuses[0].line, (dir_ / "BAD.csv").string() + ":2: Low \"x\" is not a price");
  EXPECT_TRUE(statuses[1].served);
  EXPECT_EQ(statuses[1].line, (dir_ / "BOBJ.csv").string() +
                                  ": BOBJ, plain CSV, 2 days from 2000-01-03 to 2000-01-05, 1 row skipped");
  EXPECT_TRUE(statuses[2].served);
  EXPECT_EQ(statuses[2].line, (dir_ / "names.csv").string() + ": 1 name");
}

// stooq's bulk files give their symbol upper-cased; two files of one symbol are both refused, each
// naming the other, and listed with the market as its problems; other .txt files are left alone.
TEST_F(StoreTest, TxtFilesTwoFilesOfOneSymbolAndTheProblemsList) {
  write("aapl.us.txt",
        "<TICKER>,<PER>,<DATE>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>,<OPENINT>\n"
        "AAPL.US,D,20240102,000000,187.15,188.44,183.885,185.64,82488674,0\n");
  write("MSFT.csv", prices("3"));
  write("MSFT.txt", prices("4"));
  write("README.txt", "These files are updated daily.\n");
  write("BAD.csv", "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,x,1,1\n");
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("AAPL.US"), 18564);
  EXPECT_FALSE(close_of("MSFT"));
  EXPECT_FALSE(close_of("README"));
  EXPECT_EQ(store_->current()->size(), 1U);

  const auto statuses = store_->statuses();
  ASSERT_EQ(statuses.size(), 4U);
  EXPECT_EQ(statuses[0].line, (dir_ / "BAD.csv").string() + ":2: Low \"x\" is not a price");
  EXPECT_EQ(statuses[1].line, (dir_ / "MSFT.csv").string() +
                                  ": gives the symbol MSFT, as MSFT.txt does; neither is served: remove or "
                                  "rename one of them");
  EXPECT_EQ(statuses[2].line, (dir_ / "MSFT.txt").string() +
                                  ": gives the symbol MSFT, as MSFT.csv does; neither is served: remove or "
                                  "rename one of them");
  EXPECT_EQ(statuses[3].line,
            (dir_ / "aapl.us.txt").string() +
                ": AAPL.US, stooq bulk, 1 day from 2024-01-02 to 2024-01-02, 0 rows skipped");

  const std::vector<FileProblem> &problems = store_->current()->problems();
  ASSERT_EQ(problems.size(), 3U);
  EXPECT_EQ(problems[0], (FileProblem{FileProblem::Kind::kRefused, (dir_ / "BAD.csv").string(), 2, 4, "Low",
                                      "Low \"x\" is not a price"}));
  EXPECT_EQ(problems[1].path, (dir_ / "MSFT.csv").string());
  EXPECT_EQ(problems[2].path, (dir_ / "MSFT.txt").string());
  const std::size_t logged = errors_.size();
  EXPECT_EQ(logged, 3U);

  // Each problem is logged once per version of its file: a scan of the same files adds none.
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(errors_.size(), logged);
  std::filesystem::remove(dir_ / "MSFT.txt");
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("MSFT"), 300);
  EXPECT_EQ(store_->current()->problems().size(), 1U);
}

// Single-precision noise is recovered, other long decimals are rounded and noted, and a number that
// cannot be kept refuses its file alone, naming line and column.
TEST_F(StoreTest, NoiseRecoveredLongDecimalsNotedMisfitsRefused) {
  const auto with_volume = [](const std::string &volume) {
    return "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,0.5,1.5," + volume + "\n";
  };
  struct Row {
    const char *symbol;
    std::string text;
    std::int64_t close_units;  // 0: refused
    std::string why;           // the refusal, or the note on a served file; empty for neither
  };
  const Row rows[] = {
      {"NOISE", prices("187.14999389648438"), 18'715'000'000, ""},
      {"TINYNOISE", prices("4.120000085094944e-06"), 412, ""},
      {"EXPONENT", prices("1.5e2"), 15'000'000'000, ""},
      {"LONG", prices("1.234567891234"), 123'456'789,
       "1 value of more than 8 decimals rounded to 8, the first at " + (dir_ / "LONG.csv").string() +
           ":2, column 5 (Close)"},
      {"TINY", prices("0.0000000004"), 0,
       ":2: Close \"0.0000000004\" is not 0 but rounds to 0 at 8 decimals"},
      {"WRAP", prices("\"98,765,432,109,876,543,210\""), 0,
       ":2: Close \"98,765,432,109,876,543,210\" does not fit: prices are kept from -9999999999.99999999 to "
       "9999999999.99999999"},
      {"BIGVOLUME", with_volume("9223372036854775808"), 0,
       ":2: Volume \"9223372036854775808\" does not fit: volumes are kept up to 9223372036854775807"},
      {"NEGATIVE", with_volume("-100"), 0, ":2: Volume \"-100\" is negative"},
  };
  for (const Row &row : rows) write(std::string(row.symbol) + ".csv", row.text);
  ASSERT_TRUE(store_->refresh());
  const auto statuses = store_->statuses();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.symbol);
    const std::string path = (dir_ / (std::string(row.symbol) + ".csv")).string();
    const auto status = std::find_if(statuses.begin(), statuses.end(),
                                     [&](const auto &s) { return s.line.starts_with(path); });
    ASSERT_NE(status, statuses.end());
    const Listing *listing = store_->current()->find(row.symbol);
    if (row.close_units == 0) {
      EXPECT_EQ(listing, nullptr);
      EXPECT_EQ(status->line, path + row.why);
      EXPECT_EQ(std::count(errors_.begin(), errors_.end(), path + row.why + "; not served"), 1);
      ASSERT_EQ(status->problems.size(), 1U);
      EXPECT_EQ(status->problems[0].kind, MarketStore::Problem::Kind::kRefused);
      EXPECT_EQ(status->problems[0].line, 2U);
      EXPECT_EQ(status->problems[0].column, contains(row.why, "Volume") ? 6U : 5U);
      continue;
    }
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(price_row(*listing->series, listing->series->days.front()).close_units, row.close_units);
    EXPECT_TRUE(status->served);
    EXPECT_EQ(status->line.ends_with(row.why), true) << status->line;
    const auto noted = std::count(infos_.begin(), infos_.end(), path + ": " + row.why);
    EXPECT_EQ(noted, row.why.empty() ? 0 : 1);
    EXPECT_EQ(status->problems.size(), row.why.empty() ? 0U : 1U);
  }

  // A known file that turns unkeepable keeps its last good version.
  write("NOISE.csv", prices("\"1,000,000,000,000\""));
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("NOISE"), 18715);
  EXPECT_TRUE(contains(errors_.back(), "NOISE.csv:2: Close \"1,000,000,000,000\" does not fit"))
      << errors_.back();
  EXPECT_TRUE(contains(errors_.back(), "the version loaded before stays in service")) << errors_.back();
}

TEST_F(StoreTest, AStopRequestedBeforehandReadsNoFile) {
  write("BOBJ.csv", prices("1"));
  std::stop_source stop;
  stop.request_stop();
  ASSERT_TRUE(store_->refresh(stop.get_token()));
  EXPECT_EQ(store_->current()->size(), 0U);
}

TEST_F(StoreTest, ReloadNowTakesAChangedFileWithoutWaiting) {
  write("BOBJ.csv", prices("1"));
  ASSERT_TRUE(store_->refresh());
  write("BOBJ.csv", prices("2"));
  store_->reload_now();
  EXPECT_EQ(close_of("BOBJ"), 200);
}

// With inotify, a file is taken when its writer closes it or when it is renamed into the folder,
// however long it stays open; the polling fallback keeps the rule of one unchanged scan.
TEST_F(StoreTest, WatchTakesFilesWhenClosedOrRenamedIn) {
  for (const auto how : {MarketStore::Watch::kAuto, MarketStore::Watch::kPolling}) {
    SCOPED_TRACE(how == MarketStore::Watch::kAuto ? "inotify" : "polling");
    for (const auto &file : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(file);
    ASSERT_TRUE(store_->refresh());
    std::jthread watcher([&](std::stop_token stop) { store_->watch(stop, 50ms, how); });
    std::this_thread::sleep_for(200ms);  // past the settling scans that follow the start of a watch

    std::FILE *writer = std::fopen((dir_ / "OPEN.csv").c_str(), "w");
    ASSERT_NE(writer, nullptr);
    std::fputs(prices("1").c_str(), writer);
    std::fflush(writer);
    if (how == MarketStore::Watch::kAuto) {
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(store_->current()->find("OPEN"), nullptr) << "still open for writing";
    }
    std::fclose(writer);
    EXPECT_TRUE(eventually([&] { return close_of("OPEN") == 100; }));

    { std::ofstream(dir_ / "new.tmp") << prices("5"); }
    std::filesystem::rename(dir_ / "new.tmp", dir_ / "NEW.csv");
    EXPECT_TRUE(eventually([&] { return close_of("NEW") == 500; }));

    store_->reload_now();
    std::filesystem::remove(dir_ / "NEW.csv");
    EXPECT_TRUE(eventually([&] { return store_->current()->find("NEW") == nullptr; }));
  }
  EXPECT_TRUE(errors_.empty());
}

// A change that no inotify event reports, as on NFS or through another mount of the same files:
// here a write through a hard link in another folder, which inotify on the data folder never
// hears of. The scan every interval takes it within two intervals of it.
TEST_F(StoreTest, WatchTakesChangesThatNoNoticeReports) {
  constexpr auto kInterval = 200ms;
  const std::filesystem::path elsewhere = dir_.string() + "-elsewhere";
  std::filesystem::create_directory(elsewhere);
  write("BOBJ.csv", prices("1"));
  std::filesystem::create_hard_link(dir_ / "BOBJ.csv", elsewhere / "BOBJ.csv");
  ASSERT_TRUE(store_->refresh());
  std::jthread watcher([&](std::stop_token stop) { store_->watch(stop, kInterval); });
  std::this_thread::sleep_for(3 * kInterval);  // past the settling scans that follow the start of a watch
  {
    std::ofstream out(elsewhere / "BOBJ.csv", std::ios::binary | std::ios::trunc);
    out << prices("2");
  }
  const auto changed = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return close_of("BOBJ") == 200; }));
  // Two intervals, and one more for a loaded machine's scheduling.
  EXPECT_LE(std::chrono::steady_clock::now() - changed, 3 * kInterval);
  std::filesystem::remove_all(elsewhere);
  EXPECT_TRUE(errors_.empty());
}

// A file renamed into the folder at any moment after the watch starts is taken soon after, also
// when its rename falls into the scans that settle the start of the watch (one interval in, say).
TEST_F(StoreTest, AFileRenamedInAtAnyMomentAfterStartIsTaken) {
  constexpr auto kInterval = 300ms;
  for (const auto at : {20ms, 350ms, 450ms, 700ms, 1000ms}) {
    SCOPED_TRACE(at.count());
    ASSERT_TRUE(store_->refresh());
    std::jthread watcher([&](std::stop_token stop) { store_->watch(stop, kInterval); });
    std::this_thread::sleep_for(at);
    const std::string symbol = "R" + std::to_string(at.count());
    { std::ofstream(dir_ / "new.tmp") << prices(std::to_string(at.count())); }
    std::filesystem::rename(dir_ / "new.tmp", dir_ / (symbol + ".csv"));
    EXPECT_TRUE(eventually([&] { return close_of(symbol) == at.count() * 100; }));
  }
  EXPECT_TRUE(errors_.empty());
}

// A writer that closes the file and rewrites it in place at once, for 10 s: every answer holds one
// whole version (200 rows of one close), and once the writer stops its last version is served
// within two scan intervals (and the pause that gathers inotify's events).
TEST_F(StoreTest, AFileRewrittenAtOnceInPlaceIsNeverTakenHalfWritten) {
  constexpr int kRows = 200;
  const auto version = [](int close) {
    std::string rows = "Date,Open,High,Low,Close,Volume\n";
    for (int day = 0; day < kRows; ++day) {
      const std::chrono::year_month_day date{sys_days{std::chrono::January / 1 / 2000} +
                                             std::chrono::days{day}};
      std::array<char, 64> line{};
      std::snprintf(line.data(), line.size(), "%04d-%02u-%02u,1,2,0.5,%d,1\n", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), close);
      rows += line.data();
    }
    return rows;
  };
  const auto rewrite = [&](int close) {
    const std::string text = version(close);
    const int fd = ::open((dir_ / "BOBJ.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::size_t half = 0;  // the header and 150 of the 200 rows, then a pause, then the rest
    for (int line = 0; line <= 150; ++line) half = text.find('\n', half) + 1;
    ASSERT_EQ(::write(fd, text.data(), half), static_cast<ssize_t>(half));
    std::this_thread::sleep_for(2ms);
    ASSERT_EQ(::write(fd, text.data() + half, text.size() - half), static_cast<ssize_t>(text.size() - half));
    ::close(fd);
  };
  for (const auto how : {MarketStore::Watch::kAuto, MarketStore::Watch::kPolling}) {
    SCOPED_TRACE(how == MarketStore::Watch::kAuto ? "inotify" : "polling");
    constexpr auto kInterval = 200ms;
    rewrite(1);
    ASSERT_TRUE(store_->refresh());
    ASSERT_TRUE(store_->refresh());
    std::jthread watcher([&](std::stop_token stop) { store_->watch(stop, kInterval, how); });
    std::atomic<bool> writing{true};
    std::atomic<int> last{1};
    std::jthread writer([&] {
      const auto until = std::chrono::steady_clock::now() + 10s;
      for (int close = 2; std::chrono::steady_clock::now() < until; ++close) {
        rewrite(close);
        last = close;
      }
      writing = false;
    });
    std::size_t looked = 0;
    bool whole = true;
    while (writing) {
      const auto market = store_->current();
      if (const Listing *seen = market->find("BOBJ")) {
        const auto &days = seen->series->days;
        whole = whole && days.size() == kRows && std::all_of(days.begin(), days.end(), [&](const Day &day) {
                  return price_row(*seen->series, day).close_units ==
                         price_row(*seen->series, days.front()).close_units;
                });
      }
      ++looked;
      std::this_thread::sleep_for(1ms);
    }
    writer.join();
    EXPECT_TRUE(whole) << "a partial version was served (" << looked << " looks)";
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return close_of("BOBJ") == last * 100; }));
    EXPECT_LE(std::chrono::steady_clock::now() - stopped, 2 * kInterval + 300ms);
    watcher.request_stop();
  }
  EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_.front());
}

// Files and folders swapped for links to outside while scans run: nothing from outside is ever
// served, and the files inside are served again once the swapping stops.
TEST_F(StoreTest, LinksSwappedInDuringScansLeadNowhereOutside) {
  const auto outside = dir_.parent_path() / (dir_.filename().string() + "-outside");
  std::filesystem::create_directories(outside / "sub");
  std::ofstream(outside / "SECRET.csv") << prices("9");
  std::ofstream(outside / "sub" / "DEEP.csv") << prices("9");
  std::filesystem::create_directories(dir_ / "sub");
  std::ofstream(dir_ / "sub" / "DEEP.csv") << prices("4");
  std::filesystem::create_symlink("sub/DEEP.csv", dir_ / "DEEP.csv");
  write("BOBJ.csv", prices("1"));
  ASSERT_TRUE(store_->refresh());
  ASSERT_EQ(close_of("DEEP"), 400);

  std::atomic<bool> swapping{true};
  const auto swap_for_3s = [&](auto swap_once) {
    return std::jthread([&, swap_once] {
      const auto until = std::chrono::steady_clock::now() + 3s;
      while (std::chrono::steady_clock::now() < until) swap_once();
      swapping = false;
    });
  };
  // The folder on the way: sub becomes a link to the outside's sub, then is put back.
  std::jthread folder_swapper = swap_for_3s([&] {
    std::filesystem::rename(dir_ / "sub", dir_ / ".sub");
    std::filesystem::create_symlink(outside / "sub", dir_ / "sub");
    std::filesystem::remove(dir_ / "sub");
    std::filesystem::rename(dir_ / ".sub", dir_ / "sub");
  });
  // The file itself: BOBJ.csv becomes a link out, then a regular file again.
  std::jthread file_swapper = swap_for_3s([&] {
    std::filesystem::create_symlink(outside / "SECRET.csv", dir_ / ".link");
    std::filesystem::rename(dir_ / ".link", dir_ / "BOBJ.csv");
    std::ofstream(dir_ / ".file") << prices("1");
    std::filesystem::rename(dir_ / ".file", dir_ / "BOBJ.csv");
  });
  bool leaked = false;
  std::size_t scans = 0;
  while (swapping) {
    store_->reload_now();
    for (const char *symbol : {"BOBJ", "DEEP"}) leaked = leaked || close_of(symbol) == 900;
    ++scans;
  }
  folder_swapper.join();
  file_swapper.join();
  EXPECT_FALSE(leaked) << "served from outside the folder (" << scans << " scans)";
  store_->reload_now();
  EXPECT_EQ(close_of("DEEP"), 400);
  EXPECT_EQ(close_of("BOBJ"), 100);
  std::filesystem::remove_all(outside);
}

// Out of descriptors at a scan: the version in service stays, the failure is logged once, and the
// file is taken once descriptors are back.
TEST_F(StoreTest, AFileThatCannotBeOpenedKeepsItsLastGoodVersion) {
  write("BOBJ.csv", prices("1"));
  ASSERT_TRUE(store_->refresh());
  write("BOBJ.csv", prices("2"));
  std::vector<int> held;
  for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
       fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    held.push_back(fd);
  }
  ASSERT_EQ(errno, EMFILE);
  ASSERT_FALSE(held.empty());
  ::close(held.back());  // one left: the folder opens, the file does not
  held.pop_back();
  for (int i = 0; i < 4; ++i) store_->refresh();
  for (const int fd : held) ::close(fd);
  EXPECT_EQ(close_of("BOBJ"), 100);
  ASSERT_EQ(errors_.size(), 1U) << "logged once";
  EXPECT_TRUE(contains(errors_[0], "BOBJ.csv: cannot open: Too many open files")) << errors_[0];
  EXPECT_TRUE(contains(errors_[0], "stays in service")) << errors_[0];
  for (int i = 0; i < 8 && close_of("BOBJ") != 200; ++i) ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("BOBJ"), 200);
}

// A file renamed in while the watch still settles what changed before it started is taken too:
// its event is the news that it is complete, even when that scan is the first to see it.
TEST_F(StoreTest, WatchTakesAFileRenamedInDuringTheSettlingScans) {
  ASSERT_TRUE(store_->refresh());
  std::jthread watcher([&](std::stop_token stop) { store_->watch(stop, 300ms); });
  std::this_thread::sleep_for(450ms);  // after the first settling scan, before the second
  { std::ofstream(dir_ / "new.tmp") << prices("5"); }
  std::filesystem::rename(dir_ / "new.tmp", dir_ / "LATE.csv");
  EXPECT_TRUE(eventually([&] { return close_of("LATE") == 500; }));
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace tickora::service
