// The store kept current: stops, reloads by hand and the watch, with and without change notices.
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

// A folder of `count` files, each served at a close of 1, then all rewritten to 2 and seen so.
class StoreReloadTest : public StoreTest {
 protected:
  void serve_and_change(int count) {
    for (int i = 0; i < count; ++i) write("S" + std::to_string(i) + ".csv", prices("1"));
    ASSERT_TRUE(store_->refresh());
    for (int i = 0; i < count; ++i) write("S" + std::to_string(i) + ".csv", prices("2"));
    ASSERT_TRUE(store_->refresh());  // seen changed: read at the next scan
  }
  bool all_closes_are(int count, std::int64_t cents) const {
    for (int i = 0; i < count; ++i) {
      if (close_of("S" + std::to_string(i)) != cents) return false;
    }
    return true;
  }
};

TEST_F(StoreReloadTest, AStopBetweenFilesDropsTheScanAndTheNextOneTakesItAll) {
  serve_and_change(20);
  std::stop_source stop;
  std::atomic<int> reads{0};
  store_->set_read_hook([&](const std::string &) {
    if (++reads == 3) stop.request_stop();
  });
  ASSERT_TRUE(store_->refresh(stop.get_token()));
  EXPECT_LT(reads.load(), 20);
  EXPECT_TRUE(all_closes_are(20, 100));  // nothing of the stopped scan is served
  store_->set_read_hook({});
  ASSERT_TRUE(store_->refresh());
  EXPECT_TRUE(all_closes_are(20, 200));
}

// A reader that throws (here by the hook) fails its scan: logged as an error, and the market in
// service stays; at the first load there is no market to serve.
TEST_F(StoreReloadTest, AFileReaderThatThrowsFailsTheScanAndKeepsTheMarket) {
  const auto throwing = [](const std::string &file) {
    if (file == "S1.csv") throw std::runtime_error("injected");
  };
  {
    SCOPED_TRACE("first load");
    MarketStore store(dir_, [this](const std::string &line) { errors_.push_back(line); });
    store.set_read_hook(throwing);
    write("S1.csv", prices("1"));
    EXPECT_FALSE(store.refresh());
    ASSERT_FALSE(errors_.empty());
    EXPECT_TRUE(contains(errors_.back(), "injected")) << errors_.back();
    EXPECT_TRUE(contains(errors_.back(), "no market to serve")) << errors_.back();
    EXPECT_EQ(store.current()->size(), 0U);
  }
  SCOPED_TRACE("reload");
  std::filesystem::remove(dir_ / "S1.csv");
  errors_.clear();
  serve_and_change(3);
  store_->set_read_hook(throwing);
  EXPECT_FALSE(store_->refresh());
  ASSERT_EQ(errors_.size(), 1U);
  EXPECT_TRUE(contains(errors_[0], "injected")) << errors_[0];
  EXPECT_TRUE(contains(errors_[0], "the market in service stays")) << errors_[0];
  EXPECT_TRUE(all_closes_are(3, 100));
  store_->set_read_hook({});
  ASSERT_TRUE(store_->refresh());
  EXPECT_TRUE(all_closes_are(3, 200));
}

// A reload asked for before any watch runs (a SIGHUP during the first load) waits for one; a watch
// of interval 0 runs only the reloads asked for.
TEST_F(StoreReloadTest, ARequestedReloadRunsOnTheWatchingThread) {
  serve_and_change(2);
  store_->request_reload();
  EXPECT_TRUE(all_closes_are(2, 100));  // not on the calling thread
  std::jthread watcher([this](std::stop_token stop) { store_->watch(stop, 0ms); });
  EXPECT_TRUE(eventually([&] { return all_closes_are(2, 200); }));
  write("S0.csv", prices("3"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(close_of("S0"), 200);  // no scan of its own
  store_->request_reload();
  EXPECT_TRUE(eventually([&] { return close_of("S0") == 300; }));
}

// A stop request during a reload ends it between two files: the watch returns at once and the
// market in service is the one before the reload.
TEST_F(StoreReloadTest, AStopDuringAReloadEndsItBetweenTwoFiles) {
  serve_and_change(40);
  std::atomic<bool> reading{false};
  std::atomic<int> reads{0};
  std::stop_source stop;
  store_->set_read_hook([&](const std::string &) {
    ++reads;
    reading = true;
    for (int i = 0; i < 500 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
  });
  std::thread watcher([&] { store_->watch(stop.get_token(), 0ms); });
  store_->request_reload();
  const bool started = eventually([&] { return reading.load(); });
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  watcher.join();
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(started);
  EXPECT_LT(took, 500ms);
  EXPECT_LT(reads.load(), 40);
  EXPECT_TRUE(all_closes_are(40, 100));
}

}  // namespace
}  // namespace tickora::service
