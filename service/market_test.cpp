// Price files, names.csv and the store that keeps a data folder in service.
#include "market.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>

namespace tickora::service {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// Feeds literal text to the price-file and names readers and compares the parsed result or the
// error's line and message. It checks symbol validation and year expansion directly, and drives a
// MarketStore over real files in a temporary folder. The parser tests are tables of labelled rows
// walked by one loop, so a new case is a new row. The store tests share a fixture: write() changes
// the folder, refresh() makes the store look at it, and only then do close_of() and current() show
// the effect. The number of refresh() calls between an edit and its check is part of what is
// tested.
sys_days ymd(int y, unsigned m, unsigned d) {
  return sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

TEST(PriceFile, ReadsTheCommonForms) {
  struct Row {
    const char *label;
    std::string text;
    // Expected at the front of the result, whatever the order in the text: the d-Mon-yy row lists
    // 1969 before 2068, and 2068-01-01 must come first.
    sys_days newest;
    std::int64_t close_cents, adj_close_cents, volume;
    std::size_t days;
  };
  const Row rows[] = {
      {"download layout, oldest first",
       "Date,Open,High,Low,Close,Adj Close,Volume\n2000-07-31,44,45,43,44.5,44.4,10\n"
       "2000-08-01,44.75,45.5,44.25,45.25,45.15,1234567\n",
       ymd(2000, 8, 1), 4525, 4515, 1234567, 2},
      {"columns in another order, unknown column, no Adj Close",
       "Volume,Note,Close,Low,High,Open,Date\n7,x,9.25,9.1,10.1,10,2001-03-02\n", ymd(2001, 3, 2), 925, 925,
       7, 1},
      {"CRLF, byte order mark, blank lines, no final line end",
       "\xEF\xBB\xBF\"Date\",\"Open\",\"High\",\"Low\",\"Close\",\"Volume\"\r\n\r\n1999-12-31,1,2,0.5,1.5,"
       "0\r\n"
       "\r\n2000-01-03,1,2,0.5,1.75,3",
       ymd(2000, 1, 3), 175, 175, 3, 2},
      {"d-Mon-yy dates, 69 is 1969 and 68 is 2068",
       "Date,Open,High,Low,Close,Volume\n31-Dec-69,1,1,1,1,1\n1-jan-68,2,2,2,2,2\n", ymd(2068, 1, 1), 200,
       200, 2, 2},
      {"d-Mon-yyyy dates", "Date,Open,High,Low,Close,Volume\n1-Aug-2000,1,1,1,1,1\n", ymd(2000, 8, 1), 100,
       100, 1, 1},
      {"half a cent rounds away from zero", "Date,Open,High,Low,Close,Volume\n2000-01-03,1,1,1,45.125,1\n",
       ymd(2000, 1, 3), 4513, 4513, 1, 1},
      {"long decimals round on the third", "Date,Open,High,Low,Close,Volume\n2000-01-03,1,1,1,45.124999,1\n",
       ymd(2000, 1, 3), 4512, 4512, 1, 1},
      {"leading point", "Date,Open,High,Low,Close,Volume\n2000-01-03,1,1,1,.5,1\n", ymd(2000, 1, 3), 50, 50,
       1, 1},
      {"header only", "Date,Open,High,Low,Close,Volume\n", sys_days{}, 0, 0, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const auto parsed = parse_price_file(row.text);
    const auto *days = std::get_if<std::vector<Day>>(&parsed);
    // The streamed text is evaluated only when the assertion fails; on a parsed file
    // std::get<ParseError> would throw.
    ASSERT_NE(days, nullptr) << std::get<ParseError>(parsed).line << ": "
                             << std::get<ParseError>(parsed).message;
    ASSERT_EQ(days->size(), row.days);
    // The header-only row is a valid file with no days, and front() on an empty vector is
    // undefined.
    if (days->empty()) continue;
    EXPECT_EQ(days->front().date, row.newest);
    EXPECT_EQ(days->front().close_cents, row.close_cents);
    EXPECT_EQ(days->front().adj_close_cents, row.adj_close_cents);
    EXPECT_EQ(days->front().volume, row.volume);
    // Strictly falling dates prove both the newest-first order and that no date occurs twice.
    for (std::size_t i = 1; i < days->size(); ++i) EXPECT_GT((*days)[i - 1].date, (*days)[i].date);
  }
}

TEST(PriceFile, NamesTheLineThatIsWrong) {
  const std::string header = "Date,Open,High,Low,Close,Volume\n";
  const std::string good = "2000-01-03,1,2,0.5,1.5,100\n";
  struct Row {
    const char *label;
    std::string text;
    std::size_t line;
    // Only a fragment is matched, so an error's wording may change as long as it still names the
    // column or the cause.
    const char *message_part;
  };
  // In "same date twice" the dates run 3, 4, 3 January, neither rising nor falling, so the reader
  // sorts them, finds the equal neighbours and reads the text again for their lines, 2 and 4; the
  // error carries the later one. "2000/01/04" goes to the M/D/YYYY reader, which wants four
  // characters after the second slash and finds two. A missing price is an error here because the
  // other prices of its row are present; a row lacking open, high, low and close together is
  // skipped instead.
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
      {"negative price", header + "2000-01-04,-1,2,0.5,1.5,1\n", 2, "Open"},
      {"exponent", header + "2000-01-04,1,1e3,0.5,1.5,1\n", 2, "High"},
      {"null field", header + "2000-01-04,1,2,null,1.5,1\n", 2, "Low"},
      {"empty price", header + "2000-01-04,1,2,0.5,,1\n", 2, "Close"},
      {"fractional volume", header + "2000-01-04,1,2,0.5,1.5,1.5\n", 2, "Volume"},
      {"same date twice", header + good + "2000-01-04,1,2,0.5,1.5,1\n" + good, 4, "same date"},
      {"open quote", header + "\"2000-01-04,1,2,0.5,1.5,1\n", 2, "quote"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const auto parsed = parse_price_file(row.text);
    const auto *error = std::get_if<ParseError>(&parsed);
    // A failed ASSERT leaves the whole test, so the rows after it are not tried; a failed EXPECT
    // lets the loop go on.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line, row.line);
    EXPECT_NE(error->message.find(row.message_part), std::string::npos) << error->message;
  }
}

TEST(NamesFile, ReadsAndRejects) {
  // Covers a comment before the header, a blank line between rows, a comma inside quotes, doubled
  // quotes that become single ones, and a carriage return after the closing quote.
  const auto good = parse_names_file(
      "# synthetic\nSymbol,Name\n^IXIC,SAMPLE COMPOSITE\n\n\"BOBJ\",\"HOLDINGS, \"\"B\"\" SA\"\r\n");
  // The extra parentheses keep the macro from splitting its argument at the comma inside
  // std::map<...>.
  ASSERT_TRUE((std::holds_alternative<std::map<std::string, std::string>>(good)));
  const auto &names = std::get<std::map<std::string, std::string>>(good);
  EXPECT_EQ(names.at("^IXIC"), "SAMPLE COMPOSITE");
  EXPECT_EQ(names.at("BOBJ"), "HOLDINGS, \"B\" SA");

  struct Row {
    const char *label;
    const char *text;
    std::size_t line;
  };
  const Row rows[] = {
      {"no header", "BOBJ,X\n", 1},
      {"symbol with a slash", "Symbol,Name\n../x,X\n", 2},
      {"control byte in name", "Symbol,Name\nBOBJ,A\tB\n", 2},
      {"three fields", "Symbol,Name\nBOBJ,A,B\n", 2},
      {"symbol twice", "Symbol,Name\nBOBJ,A\nBOBJ,B\n", 3},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const auto parsed = parse_names_file(row.text);
    ASSERT_TRUE(std::holds_alternative<ParseError>(parsed));
    EXPECT_EQ(std::get<ParseError>(parsed).line, row.line);
  }
}

TEST(Symbol, OnlyPlainCharactersAreLookedUp) {
  for (const char *ok : {"^IXIC", "35000.PA", "BRK-B", "EURUSD=X", "A_B", "a"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(is_valid_symbol(ok));
  }
  // Held as std::string, not const char *, so that the explicit length 3 keeps the zero byte
  // inside "a\0b"; as a C string it would end after "a" and be valid.
  for (const std::string &bad :
       std::vector<std::string>{"", "../../etc/passwd", "a/b", "/etc/passwd", "a b", "a%2F", "a\\b",
                                "\xc3\xa9", std::string("a\0b", 3), "a+b", "a\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_valid_symbol(bad));
  }
}

// Tests both sides of the turn: 69 to 99 belong to the 1900s, 0 to 68 to the 2000s.
TEST(TwoDigitYears, FollowThePosixRule) {
  EXPECT_EQ(expand_two_digit_year(69), 1969);
  EXPECT_EQ(expand_two_digit_year(99), 1999);
  EXPECT_EQ(expand_two_digit_year(0), 2000);
  EXPECT_EQ(expand_two_digit_year(68), 2068);
}

// A data folder in a fresh temporary directory, with every reported error collected.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp() replaces the X characters in place; dir_ can be set only
    // after the call.
    char pattern[] = "/tmp/tickora-market-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The store is built over an empty folder and not yet scanned, so each test decides what its
    // first refresh() finds.
    store_ =
        std::make_unique<MarketStore>(dir_, [this](const std::string &line) { errors_.push_back(line); });
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes a file and gives it a distinct modification time, as a later edit would have.
  void write(const std::string &name, const std::string &text) {
    const auto path = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement. Closing it after
    // the next one could overwrite the modification time set there.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // The first write is stamped one second ahead of the clock, the second two, so that rapid
    // rewrites of one file still differ in time.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + 1s * ++edits_);
  }

  // Nullopt means either an unknown symbol or a series without days. The listing belongs to the
  // current market, and no refresh runs before its last use here.
  std::optional<std::int64_t> close_of(const std::string &symbol) const {
    const Listing *listing = store_->current()->find(symbol);
    if (listing == nullptr || listing->series->days.empty()) return std::nullopt;
    return listing->series->days.front().close_cents;
  }

  static std::string prices(const std::string &close) {
    return "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,0.5," + close + ",100\n";
  }

  std::filesystem::path dir_;
  std::unique_ptr<MarketStore> store_;
  std::vector<std::string> errors_;
  int edits_ = 0;
};

// Files present at the first scan are served after one refresh(). Only BAD.csv may cause an error:
// the file whose name is no symbol and the text file are passed over silently, and names.csv must
// not become a symbol called "names".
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

// Needs a file system that tells abc.csv from ABC.csv. "xY" matches no file exactly and falls back
// to Xy.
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
  // Byte order, not alphabetical: '^' (0x5E) sorts after 'Z' (0x5A).
  EXPECT_EQ(symbols, (std::vector<std::string>{"AA", "ZZ", "^IXIC"}));
}

// The second refresh() only notices the new modification time; the third finds it unchanged and
// reads the file.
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
  // Held across the later scans to check that they publish a new market rather than alter this
  // one.
  const auto before = store_->current();
  write("BOBJ.csv", prices("1") + "2000-01-04,1,2\n");
  // The first scan notices the change, the second reads the file and reports it, and the last two
  // must stay silent.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("BOBJ"), 100);
  ASSERT_EQ(errors_.size(), 1U) << "reported once, not at every scan";
  EXPECT_NE(errors_[0].find("BOBJ.csv:3:"), std::string::npos) << errors_[0];
  EXPECT_NE(errors_[0].find("stays in service"), std::string::npos) << errors_[0];
  EXPECT_EQ(before->find("BOBJ")->series->days.front().close_cents, 100)
      << "a published market never changes";

  write("BOBJ.csv", prices("3"));
  ASSERT_TRUE(store_->refresh());
  ASSERT_TRUE(store_->refresh());
  EXPECT_EQ(close_of("BOBJ"), 300);
}

// A removal takes effect at the next scan, while a file that appears after the first scan needs
// two. NEWBAD.csv has no earlier version to fall back on, so it stays unknown.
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

// BOBJ.csv is never touched again, so a change of names.csv alone must reach the listing. A names
// file that turns bad leaves the last good names in place and is reported once.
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

// Uses a store of its own; the fixture's is never scanned, so the single error comes from this
// one. Even after a failed scan current() gives a usable, empty market.
TEST_F(StoreTest, MissingFolderIsAnError) {
  MarketStore missing(dir_ / "nope", [this](const std::string &line) { errors_.push_back(line); });
  EXPECT_FALSE(missing.refresh());
  ASSERT_EQ(errors_.size(), 1U);
  EXPECT_EQ(missing.current()->size(), 0U);
}

}  // namespace
}  // namespace tickora::service
