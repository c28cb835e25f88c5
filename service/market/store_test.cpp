// The store that keeps a data folder in service: which versions are taken, kept and reported.
#include "store.h"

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

#include "format.h"
#include "store_test_folder.h"

namespace tickora::service {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;
using store_test::contains;
using store_test::eventually;
using store_test::StoreTest;

TEST_F(StoreTest, FirstScanServesGoodFilesAndReportsBadOnes) {
  write("BOBJ.csv", prices("1.50"));
  write("BAD.csv", "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,x,1,1\n");
  write("names.csv", "Symbol,Name\nBOBJ,SAMPLE HOLDINGS\n");
  write("not a symbol.csv", prices("9"));
  write("README.txt", "not a price file");
  ASSERT_TRUE(store_->refresh());

  // close_of counts in hundredths, so 1.50 reads as 150.
  EXPECT_EQ(close_of("BOBJ"), 150);
  EXPECT_EQ(store_->current()->find("BOBJ")->name, "SAMPLE HOLDINGS");
  EXPECT_EQ(store_->current()->find("BAD"), nullptr);
  // names.csv has the ending of a price file too, but must not turn up as a symbol of its own.
  EXPECT_EQ(store_->current()->find("names"), nullptr);
  EXPECT_EQ(store_->current()->size(), 1U);
  ASSERT_EQ(errors_.size(), 1U);
  EXPECT_NE(errors_[0].find("BAD.csv:2: Low"), std::string::npos) << errors_[0];
  EXPECT_NE(errors_[0].find("not served"), std::string::npos) << errors_[0];
}

TEST_F(StoreTest, ExactSymbolFirstThenIgnoringCase) {
  // Two files whose names differ in case alone need a file system that tells case apart; on
  // another, the second write would replace the first.
  write("abc.csv", prices("1"));
  write("ABC.csv", prices("2"));
  write("Xy.csv", prices("3"));
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("abc"), 100);
  EXPECT_EQ(close_of("ABC"), 200);
  // No file is called xY, so the lookup falls back to Xy.csv; abc and ABC above each have an exact
  // match, which must win over the other spelling.
  EXPECT_EQ(close_of("xY"), 300);
  EXPECT_FALSE(close_of("xyz"));
}

TEST_F(StoreTest, ListsSymbolsInOrderWithTheirLoadTime) {
  // Taken before the files are written, so that every load time must lie between this moment and
  // the check.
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
  // The order is that of the bytes, not of the order of writing: "^" (0x5E) comes after "Z"
  // (0x5A), so the index is last.
  EXPECT_EQ(symbols, (std::vector<std::string>{"AA", "ZZ", "^IXIC"}));
}

// A series carries its file's modification time, and whether that second can stand for the
// version alone. The content hash follows the bytes.
TEST_F(StoreTest, SeriesCarryTheirFilesTimeAndWhetherItsSecondIsShared) {
  namespace fs = std::filesystem;
  const auto path = dir_ / "BOBJ.csv";
  // Writes one version, dates it and loads it in a single reload_now, without the second scan a
  // changed file needs under refresh. The stream is a temporary, closed at the end of its
  // statement; the time has to be set after that, or the flush would overwrite it.
  const auto put = [&](const std::string &close, std::chrono::system_clock::time_point when) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << prices(close);
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(when));
    store_->reload_now();
  };
  // Looks the series up afresh at every call, because a reload publishes its result in the current
  // market and an older series would still show the old version.
  const auto series = [&] { return store_->current()->find("BOBJ")->series; };
  // 100 ms into a whole second, a minute back: adding another 100 ms stays within that second (say
  // 05.100 and 05.200), and the second is long over when the file is read.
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
  // Five seconds on, this version has a second to itself, so the mark of the version before must
  // not carry over.
  put("3", minute_ago + 5s);
  EXPECT_FALSE(series()->modified.ambiguous);
  put("4", std::chrono::system_clock::now() + 1h);  // dated ahead: read before its second is over
  EXPECT_TRUE(series()->modified.ambiguous);
  // The bytes of the first version under a different time: an equal hash shows that the time has
  // no part in it.
  put("1", minute_ago + 10s);
  EXPECT_EQ(series()->content_hash, first_hash);
}

// A file already in service takes two scans to change: the first notices the new version, the
// second finds it as it was and reads it. Tests below that rewrite a file call refresh twice for
// this reason.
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

// A version that does not parse must not take the symbol out of the market; the last good one goes
// on being served until a good version replaces it.
TEST_F(StoreTest, FileTurnedBadKeepsItsLastGoodVersion) {
  write("BOBJ.csv", prices("1"));
  ASSERT_TRUE(store_->refresh());
  const auto before = store_->current();
  write("BOBJ.csv", prices("1") + "2000-01-04,1,2\n");
  // The first scan notices the change and the second reads and rejects it; the other two check
  // that the same version is not logged again.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("BOBJ"), 100);
  ASSERT_EQ(errors_.size(), 1U) << "reported once, not at every scan";
  EXPECT_NE(errors_[0].find("BOBJ.csv:3:"), std::string::npos) << errors_[0];
  EXPECT_NE(errors_[0].find("stays in service"), std::string::npos) << errors_[0];
  // Reads through the market held since before the bad version. Here 1.00 is 100'000'000, as
  // close_units counts in steps of 8 decimals, where close_of gives 100.
  EXPECT_EQ(price_row(*before->find("BOBJ")->series, before->find("BOBJ")->series->days.front()).close_units,
            100'000'000)
      << "a published market never changes";

  // A rejected version does not block the next one: the repaired file is taken after the usual two
  // scans.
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
  // A removal needs no second scan to settle: BOBJ is gone after this one, while NEW is checked
  // after the next.
  ASSERT_TRUE(store_->refresh());
  EXPECT_FALSE(close_of("BOBJ"));
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("NEW"), 200);
  EXPECT_EQ(store_->current()->find("NEWBAD"), nullptr);
  // The single error is that of NEWBAD.csv, so the removal of BOBJ.csv is not logged as one.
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
  // A row without its name spoils the whole of names.csv. The names read before stay, just as the
  // last good prices of a symbol do, and the failure is logged once over the two scans.
  write("names.csv", "Symbol,Name\nBOBJ\n");
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(store_->current()->find("BOBJ")->name, "SAMPLE HOLDINGS");
  EXPECT_EQ(errors_.size(), 1U);
}

TEST_F(StoreTest, MissingFolderIsAnError) {
  // A second store, on a folder that does not exist, logging into the same errors_ as the
  // fixture's store.
  MarketStore missing(dir_ / "nope", [this](const std::string &line) { errors_.push_back(line); });
  EXPECT_FALSE(missing.refresh());
  ASSERT_EQ(errors_.size(), 1U);
  // After a failed first scan current() still gives a market that can be asked, an empty one.
  EXPECT_EQ(missing.current()->size(), 0U);
}

TEST_F(StoreTest, ServesRegularFilesAndLinksThatStayInside) {
  // A sibling of the test folder, named after it so that runs with different folders do not meet
  // in it.
  const auto outside = dir_.parent_path() / (dir_.filename().string() + "-outside");
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "SECRET.csv") << prices("9");
  std::filesystem::create_directories(dir_ / "sub");
  std::ofstream(dir_ / "sub" / "DEEP.csv") << prices("4");
  write("BOBJ.csv", prices("1"));
  // These would give the symbols "." and ".HIDDEN". Files starting with a dot are left out
  // silently, so neither adds to the errors counted below.
  write("..csv", prices("2"));
  write(".HIDDEN.csv", prices("3"));
  std::filesystem::create_symlink("BOBJ.csv", dir_ / "SAME.csv");
  // The symbol comes from the name of the link. The file in sub is not found by itself; it is
  // served because this link leads to it.
  std::filesystem::create_symlink("sub/DEEP.csv", dir_ / "DEEP.csv");
  std::filesystem::create_symlink(outside / "SECRET.csv", dir_ / "LEAK.csv");
  // A relative link that climbs out with "..", where LEAK.csv reaches the same file through the
  // path in `outside`; both forms must be refused.
  std::filesystem::create_symlink("../" + outside.filename().string() + "/SECRET.csv", dir_ / "UP.csv");
  std::filesystem::create_symlink("NOTHING.csv", dir_ / "DANGLING.csv");
  // A plain open of a FIFO for reading waits for a writer, and there is none, so a store that
  // tried it would hang here.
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
  // BOBJ, SAME and DEEP.
  EXPECT_EQ(store_->current()->size(), 3U);
  ASSERT_EQ(errors_.size(), 5U) << "each refused once, not at every scan";
  // Searches all the lines, so the test does not depend on the order in which the refusals are
  // logged.
  const auto logged = [&](std::string_view file, std::string_view why) {
    return std::any_of(errors_.begin(), errors_.end(),
                       [&](const std::string &line) { return contains(line, file) && contains(line, why); });
  };
  EXPECT_TRUE(logged("LEAK.csv", "leading out of the data folder"));
  EXPECT_TRUE(logged("UP.csv", "leading out of the data folder"));
  EXPECT_TRUE(logged("DANGLING.csv", "to nothing"));
  EXPECT_TRUE(logged("FIFO.csv", "not a regular file"));
  EXPECT_TRUE(logged("DIR.csv", "not a regular file"));
  // It lies beside dir_, not in it, so it has to be removed on its own.
  std::filesystem::remove_all(outside);
}

// Unlike a version that fails to parse, a file replaced by a link out of the folder does not keep
// its last good version: the symbol leaves at the next scan, with one error.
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
  // The text stops after "28", which could be the start of a longer volume such as 2800.
  const std::string cut = "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,0.5,1.5,28";
  write("HALF.csv", cut);
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(store_->current()->find("HALF"), nullptr) << "a writer may be in the middle of a number";
  EXPECT_TRUE(errors_.empty());
  // Waiting is no error and is not logged, but the status line still tells why the file is not
  // served.
  ASSERT_EQ(store_->statuses().size(), 1U);
  EXPECT_TRUE(contains(store_->statuses()[0].line, "no line feed")) << store_->statuses()[0].line;

  // Dates the file 11 s back, just past the 10 s limit, so that the test need not wait.
  std::filesystem::last_write_time(dir_ / "HALF.csv", std::filesystem::file_time_type::clock::now() - 11s);
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  ASSERT_NE(store_->current()->find("HALF"), nullptr) << "unchanged for 10 s: the file is complete as it is";
  // The last number is taken as it stands, without a line feed after it.
  EXPECT_EQ(store_->current()->find("HALF")->series->days.front().volume, 28);
}

TEST_F(StoreTest, LogsSkippedRowsOnceAndEveryReloadWithItsDays) {
  const std::string header = "Date,Open,High,Low,Close,Volume\n";
  write("BOBJ.csv", header + "2000-01-03,1,2,0.5,1.5,100\n2000-01-04,null,null,null,null,null\n");
  ASSERT_TRUE(store_->refresh());
  // The same version scanned again must not repeat its note. A first load writes no "reloaded"
  // line either, so the one line is the skipped row.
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
  // Price files are sorted by their line, which starts with the path; the line of names.csv is
  // added after the sort and so comes last.
  ASSERT_EQ(statuses.size(), 3U);
  EXPECT_FALSE(statuses[0].served);
  EXPECT_EQ(statuses[0].line, (dir_ / "BAD.csv").string() + ":2: Low \"x\" is not a price");
  EXPECT_TRUE(statuses[1].served);
  // The row of dashes is counted as skipped and its date, 2000-01-04, is not among the 2 days. The
  // range runs from the oldest day to the newest, though the series keeps the newest first.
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
  // Four lines for five files: README.txt is no price file and gets none. Capitals sort before
  // small letters, so aapl.us.txt is last.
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
  // A clash concerns the file as a whole, and both files are listed, since neither is served.
  EXPECT_EQ(problems[1].path, (dir_ / "MSFT.csv").string());
  EXPECT_EQ(problems[2].path, (dir_ / "MSFT.txt").string());
  const std::size_t logged = errors_.size();
  EXPECT_EQ(logged, 3U);

  // Each problem is logged once per version of its file: a scan of the same files adds none.
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(errors_.size(), logged);
  // With its rival gone, MSFT.csv no longer clashes and is served; the problem of BAD.csv is the
  // one that remains.
  std::filesystem::remove(dir_ / "MSFT.txt");
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("MSFT"), 300);
  EXPECT_EQ(store_->current()->problems().size(), 1U);
}

// Single-precision noise is recovered, other long decimals are rounded and noted, and a number that
// cannot be kept refuses its file alone, naming line and column.
TEST_F(StoreTest, NoiseRecoveredLongDecimalsNotedMisfitsRefused) {
  // Puts the value under test in column 6 of an otherwise good row, where prices puts it in column
  // 5.
  const auto with_volume = [](const std::string &volume) {
    return "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,0.5,1.5," + volume + "\n";
  };
  struct Row {
    const char *symbol;
    std::string text;
    std::int64_t close_units;  // 0: refused
    std::string why;           // the refusal, or the note on a served file; empty for neither
  };
  // Units are steps of 0.00000001. NOISE is 187.15 as a float prints it, hence 18'715'000'000;
  // LONG is cut from 1.234567891234 to 1.23456789, hence 123'456'789. TINY is 0.04 of a unit and
  // would become 0, BIGVOLUME is one above the largest signed 64-bit number, and the quotes in
  // WRAP keep its commas inside one field.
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
  // All the files lie in one folder and are read in one scan, so a refusal that touched its
  // neighbours would show in their rows.
  for (const Row &row : rows) write(std::string(row.symbol) + ".csv", row.text);
  ASSERT_TRUE(store_->refresh());
  const auto statuses = store_->statuses();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.symbol);
    const std::string path = (dir_ / (std::string(row.symbol) + ".csv")).string();
    // The path includes ".csv", so TINY does not match the line of TINYNOISE.
    const auto status = std::find_if(statuses.begin(), statuses.end(),
                                     [&](const auto &s) { return s.line.starts_with(path); });
    ASSERT_NE(status, statuses.end());
    const Listing *listing = store_->current()->find(row.symbol);
    if (row.close_units == 0) {
      EXPECT_EQ(listing, nullptr);
      EXPECT_EQ(status->line, path + row.why);
      // The log line is the status line with "; not served" added, and must occur exactly once.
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
    // Every string ends with the empty one, so this says nothing of rows without a note; the two
    // counts below check those.
    EXPECT_EQ(status->line.ends_with(row.why), true) << status->line;
    const auto noted = std::count(infos_.begin(), infos_.end(), path + ": " + row.why);
    EXPECT_EQ(noted, row.why.empty() ? 0 : 1);
    // A note is listed among the problems of a file although the file is served.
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

}  // namespace
}  // namespace tickora::service
