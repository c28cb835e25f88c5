// The --check report of a folder: its lines, its summary and its status.
#include "check_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace tickora::service {
namespace {

namespace fs = std::filesystem;

// Runs the report on real folders under /tmp and compares its text and status. Each call of
// report_of scans with a new store, so a test can add a file and report again without state from
// the scan before. The fixture gives each test its own folder and removes it afterwards.
struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

// The report of `dir` as --check gives it, and its status.
std::pair<std::string, int> report_of(const fs::path &dir) {
  MarketStore store(dir, [](const std::string &) {});
  const bool listed = store.refresh();
  const std::unique_ptr<std::FILE, FileCloser> out(std::tmpfile());
  const int status = write_check_report(store, dir, listed, out.get());
  // The stream was last written to, so it must be repositioned before it is read; rewinding also
  // makes the read start at the first byte.
  std::rewind(out.get());
  std::string text;
  for (int c = std::fgetc(out.get()); c != EOF; c = std::fgetc(out.get())) text += static_cast<char>(c);
  return {text, status};
}

class CheckReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X's in place with the name it made.
    char pattern[] = "/tmp/tickora-check-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // scan reads it.
  void write(const std::string &name, const std::string &text) { std::ofstream(dir_ / name) << text; }
  fs::path dir_;
};

TEST_F(CheckReportTest, OneLinePerFileThenTheCounts) {
  write("BOBJ.csv", "Date,Open,High,Low,Close,Volume\n2000-08-01,1,2,0.5,1.5,100\n");
  auto [text, status] = report_of(dir_);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, (dir_ / "BOBJ.csv").string() +
                      ": BOBJ, plain CSV, 1 day from 2000-08-01 to 2000-08-01, 0 rows skipped\n"
                      "1 file served, 0 refused, 0 notes\n");

  // BOBJ.csv is still there, so the second report counts one file of each kind.
  write("BAD.csv", "Date,Open\nnot a date,1\n");
  std::tie(text, status) = report_of(dir_);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(text.ends_with("1 file served, 1 refused, 0 notes\n")) << text;
  EXPECT_TRUE(text.starts_with((dir_ / "BAD.csv").string() + ":")) << text;
}

TEST_F(CheckReportTest, AFolderWithoutPriceFilesOrNotListedFails) {
  write("names.csv", "Symbol,Name\nBOBJ,SAMPLE\n");
  auto [text, status] = report_of(dir_);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(text.ends_with("no price files in " + dir_.string() + "\n")) << text;

  // This folder is never created, so the listing itself fails and both failure lines are expected,
  // with no file line before them.
  std::tie(text, status) = report_of(dir_ / "none");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(text, (dir_ / "none").string() + ": cannot list the data folder\nno price files in " +
                      (dir_ / "none").string() + "\n");
}

}  // namespace
}  // namespace tickora::service
