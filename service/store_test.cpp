// The store that keeps a data folder in service: which versions are taken, kept and reported.
#include "store.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>

namespace tickora::service {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// A data folder in a fresh temporary directory, with every reported error collected.
class StoreTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test starts with its own empty folder and a store that has not
  // scanned yet. The ASSERT ends SetUp early, and googletest then skips the test body, so no test
  // goes on to use a null store_.
  void SetUp() override {
    // mkdtemp replaces the six X in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/tickora-market-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    store_ =
        std::make_unique<MarketStore>(dir_, [this](const std::string &line) { errors_.push_back(line); });
  }
  // Runs after a failed assertion in the test body too, so a failing test leaves no folder behind.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes a file and gives it a distinct modification time, as a later edit would have.
  void write(const std::string &name, const std::string &text) {
    const auto path = dir_ / name;
    // The stream is a temporary that closes at the end of this statement. The time must be set
    // after that, since a later flush would overwrite it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // The growing offset keeps two writes apart even when the clock has not ticked between them:
    // the first lands 1 s ahead of now, the second 2 s.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + 1s * ++edits_);
  }

  // The newest close in cents, as days.front() is the latest day; nullopt both for an unknown
  // symbol and for one without days.
  std::optional<std::int64_t> close_of(const std::string &symbol) const {
    const Listing *listing = store_->current()->find(symbol);
    if (listing == nullptr || listing->series->days.empty()) return std::nullopt;
    return listing->series->days.front().close_cents;
  }

  // Only the close varies. Some tests pass 3 although High stays 2, so they rely on a close
  // outside the day's range being accepted.
  static std::string prices(const std::string &close) {
    return "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,0.5," + close + ",100\n";
  }

  std::filesystem::path dir_;
  std::unique_ptr<MarketStore> store_;
  std::vector<std::string> errors_;
  int edits_ = 0;
};

TEST_F(StoreTest, FirstScanServesGoodFilesAndReportsBadOnes) {
  write("BOBJ.csv", prices("1.50"));
  write("BAD.csv", "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,x,1,1\n");
  write("names.csv", "Symbol,Name\nBOBJ,SAMPLE HOLDINGS\n");
  write("not a symbol.csv", prices("9"));
  write("README.txt", "not a price file");
  // Of the five files one is served and one reported; the file with spaces in its name and the
  // text file are passed over without an error.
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
  // Needs a case-sensitive file system; elsewhere the second write would replace the first file.
  write("abc.csv", prices("1"));
  write("ABC.csv", prices("2"));
  write("Xy.csv", prices("3"));
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("abc"), 100);
  EXPECT_EQ(close_of("ABC"), 200);
  // No file is spelled xY, so the lookup falls back to Xy.csv. With abc and ABC both present, each
  // exact spelling must find its own file.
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
    // The files' own times lie seconds ahead of now, so this upper bound also shows that loaded_at
    // is the time of loading and not the file's time.
    EXPECT_LE(listing.series->loaded_at, std::chrono::system_clock::now());
  }
  // Byte order: the caret (0x5E) sorts after Z (0x5A), so the index comes last.
  EXPECT_EQ(symbols, (std::vector<std::string>{"AA", "ZZ", "^IXIC"}));
}

TEST_F(StoreTest, ChangedFileIsReadOnceItHasSettled) {
  write("BOBJ.csv", prices("1"));
  ASSERT_TRUE(store_->refresh());
  write("BOBJ.csv", prices("2"));
  // This scan only notes the new modification time; the next one finds it unchanged and reads the
  // file.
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
  // The first scan sees the change, the second reads the file and reports it, and the other two
  // must stay silent about the same bad version.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("BOBJ"), 100);
  ASSERT_EQ(errors_.size(), 1U) << "reported once, not at every scan";
  EXPECT_NE(errors_[0].find("BOBJ.csv:3:"), std::string::npos) << errors_[0];
  EXPECT_NE(errors_[0].find("stays in service"), std::string::npos) << errors_[0];
  EXPECT_EQ(before->find("BOBJ")->series->days.front().close_cents, 100)
      << "a published market never changes";

  // A refused version must not block later ones: a good edit settles over two scans and replaces
  // the old data.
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
  // A removal takes effect at the very next scan, while the files added alongside it are checked
  // only after a second one.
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
  // Only names.csv changed, so the new name has to reach a listing whose price file was not
  // touched. It settles over two scans as a price file does.
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(store_->current()->find("BOBJ")->name, "SAMPLE HOLDINGS");
  // The row lacks its name field, so this version is refused with one error and the earlier names
  // stay.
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
  // Even after a failed first scan current() gives a market that can be queried, just an empty
  // one.
  EXPECT_EQ(missing.current()->size(), 0U);
}

}  // namespace
}  // namespace tickora::service
