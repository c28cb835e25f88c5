// The store with one allocation failing, for every allocation of one load in turn: at start and in
// a reload, the scan neither crashes nor publishes a part; the market in service stays, the failure
// is logged with its file, and a later scan with memory takes the new version. This program
// replaces operator new, so it is a test binary of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "format.h"
#include "price_row.h"
#include "store.h"

namespace {

std::atomic<bool> armed{false};
std::atomic<long> allocations{0};
std::atomic<long> fail_at{0};  // the allocation, counted from 1 once armed, that fails
std::atomic<bool> reached{false};

void *allocate(std::size_t size) {
  if (armed.load(std::memory_order_relaxed) && allocations.fetch_add(1) + 1 == fail_at.load()) {
    reached = true;
    throw std::bad_alloc();
  }
  if (void *block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void *operator new(std::size_t size) {
  return allocate(size);
}
void *operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void *block) noexcept {
  std::free(block);
}
void operator delete[](void *block) noexcept {
  std::free(block);
}
void operator delete(void *block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void *block, std::size_t) noexcept {
  std::free(block);
}

namespace tickora::service {
namespace {

// Far above the allocations of one load of the folder below, so a seam that never fires ends the test.
constexpr long kMaxAllocations = 20000;

class StoreAllocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tickora-alloc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the market of version `close` (every file renamed into place, as a publisher does).
  void publish(int close) {
    for (const char *symbol : {"BOBJ", "^IXIC", "35000.PA"}) {
      std::ofstream(dir_ / "new.tmp") << "Date,Open,High,Low,Close,Volume\n2000-01-03,1,2,0.5," << close
                                      << ",100\n2000-01-04,1,2,0.5," << close << ",200\n";
      std::filesystem::rename(dir_ / "new.tmp", dir_ / (std::string(symbol) + ".csv"));
    }
    std::ofstream(dir_ / "new.tmp") << "Symbol,Name\nBOBJ,HOLDINGS " << close << "\n";
    std::filesystem::rename(dir_ / "new.tmp", dir_ / "names.csv");
  }

  // Whether every file of `market` is one whole version, 1 or 2 (files are taken one by one, so
  // they may differ), with all three symbols present (`any` false: none at all is fine too).
  static bool whole_files(const Market &market, bool any = false) {
    if (market.size() == 0) return any;
    if (market.size() != 3) return false;
    for (const auto &[symbol, listing] : market.listings()) {
      const Series &series = *listing.series;
      if (series.days.size() != 2) return false;
      const std::int64_t close = price_row(series, series.days[0]).close_units;
      if (close != price_row(series, series.days[1]).close_units) return false;
      if (close != 100'000'000 && close != 200'000'000) return false;
    }
    const std::string &name = market.find("BOBJ")->name;
    return name == "HOLDINGS 1" || name == "HOLDINGS 2" || name == "BOBJ";
  }

  // Whether the whole market is version `close`.
  static bool all_of_version(const Market &market, int close) {
    if (market.size() != 3 || market.find("BOBJ")->name != "HOLDINGS " + std::to_string(close)) return false;
    for (const auto &[symbol, listing] : market.listings()) {
      const Series &series = *listing.series;
      if (price_row(series, series.days.front()).close_units != close * std::int64_t{100'000'000})
        return false;
    }
    return true;
  }

  template <typename Scan>
  bool run_failing(long n, Scan scan) {
    allocations = 0;
    fail_at = n;
    reached = false;
    armed = true;
    const bool result = scan();
    armed = false;
    return result;
  }

  std::filesystem::path dir_;
};

TEST_F(StoreAllocTest, EveryAllocationOfTheFirstLoadMayFail) {
  publish(1);
  long n = 1;
  for (; n < kMaxAllocations; ++n) {
    SCOPED_TRACE(n);
    std::vector<std::string> errors;
    MarketStore store(dir_, [&](const std::string &line) { errors.push_back(line); });
    const bool loaded = run_failing(n, [&] { return store.refresh(); });
    if (!reached) break;
    EXPECT_TRUE(loaded ? all_of_version(*store.current(), 1) : whole_files(*store.current(), true))
        << store.current()->size() << " symbols, " << (errors.empty() ? "" : errors.back());
    if (!loaded) {
      ASSERT_FALSE(errors.empty());
      EXPECT_NE(errors.back().find("out of memory"), std::string::npos) << errors.back();
      EXPECT_NE(errors.back().find("no market to serve"), std::string::npos) << errors.back();
    }
  }
  EXPECT_LT(n, kMaxAllocations);
  EXPECT_GT(n, 20) << "the seam fired for the whole load";
}

TEST_F(StoreAllocTest, EveryAllocationOfAReloadMayFail) {
  long n = 1;
  for (; n < kMaxAllocations; ++n) {
    SCOPED_TRACE(n);
    publish(1);
    std::vector<std::string> errors;
    MarketStore store(dir_, [&](const std::string &line) { errors.push_back(line); });
    ASSERT_TRUE(store.refresh());
    ASSERT_TRUE(all_of_version(*store.current(), 1));
    publish(2);
    run_failing(n, [&] {
      store.reload_now();
      return true;
    });
    if (!reached) break;
    EXPECT_TRUE(whole_files(*store.current())) << "the market in service is broken";
    for (const std::string &line : errors) {
      EXPECT_NE(line.find("out of memory"), std::string::npos) << line;
      EXPECT_EQ(line.find("not served"), std::string::npos) << line;
    }
    // With memory back, the later scans take every file of version 2 (after their back-off).
    for (int scan = 0; scan < 8 && !all_of_version(*store.current(), 2); ++scan) store.refresh();
    EXPECT_TRUE(all_of_version(*store.current(), 2));
  }
  EXPECT_LT(n, kMaxAllocations);
  EXPECT_GT(n, 20) << "the seam fired for the whole reload";
}

}  // namespace
}  // namespace tickora::service
