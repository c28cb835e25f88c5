// Keeping the market current: watch() scans every interval and, with inotify, when a file is
// finished (closed after writing or renamed in); a reload by hand (SIGHUP) scans at once and takes
// every complete change. A scan runs on the watching thread or the caller of reload_now(), never
// on a thread that only asks for one (request_reload()), and a stop request drops it between two
// files.
#include <poll.h>
#include <sys/inotify.h>

#include <algorithm>
#include <array>
#include <thread>

#include "store_files.h"

namespace tickora::service {

using namespace store_files;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A reload by hand looks again after this long at files changed in place, which are taken only
// once they are the same at two scans.
constexpr auto kInPlaceSettleTime = 1s;

// Says that a watch() runs while it lives.
class Watching {
 public:
  explicit Watching(std::atomic<bool> &flag) : flag_(flag) { flag_.store(true); }
  ~Watching() { flag_.store(false); }
  Watching(const Watching &) = delete;
  Watching &operator=(const Watching &) = delete;

 private:
  std::atomic<bool> &flag_;
};

}  // namespace

void MarketStore::wake() noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
}

void MarketStore::request_reload() {
  forced_.store(true);
  wake();
}

void MarketStore::reload_now() {
  if (watching_.load()) {
    request_reload();
    return;
  }
  reload_by_hand({}, false);
}

// A reload by hand: every complete change at once, and a second look shortly after when a file
// changed in place was left for it.
void MarketStore::reload_by_hand(std::stop_token stop, bool watching) {
  {
    std::lock_guard lock(scan_mutex_);
    note_reloading();
    scan_guarded(ReadRule::kEveryChange, {}, stop);
    if (!deferred_) return;
  }
  if (watching) {
    wait_for_wake(-1, kInPlaceSettleTime);  // a stop request wakes it
  } else {
    std::this_thread::sleep_for(kInPlaceSettleTime);
  }
  if (stop.stop_requested()) return;
  std::lock_guard lock(scan_mutex_);
  scan_guarded(ReadRule::kEveryChange, {}, stop);
}

// The watch of an interval 0: waits for reload requests only, and runs each.
void MarketStore::serve_reload_requests(std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (forced_.exchange(false)) {
      reload_by_hand(stop, true);
      continue;
    }
    wait_for_wake(-1, std::chrono::milliseconds{-1});
  }
}

// Waits until `timeout` passes (forever when negative), `other_fd` (when not -1) is readable, a
// reload is asked for or `stop` is requested. Returns true when `other_fd` is readable.
bool MarketStore::wait_for_wake(int other_fd, std::chrono::milliseconds timeout) {
  std::array<pollfd, 2> fds{{{wake_fd_, POLLIN, 0}, {other_fd, POLLIN, 0}}};
  const int ready = ::poll(fds.data(), other_fd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
  if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(wake_fd_, &count, sizeof count);
  }
  return ready > 0 && other_fd >= 0 && (fds[1].revents & POLLIN) != 0;
}

// One scan: a reload by hand when one was asked for, else one by `rule`.
bool MarketStore::scan_forced_or(ReadRule rule, const std::set<std::string> &finished, std::stop_token stop) {
  std::lock_guard lock(scan_mutex_);
  if (forced_.exchange(false)) {
    note_reloading();
    rule = ReadRule::kEveryChange;
  }
  if (!scanned_) rule = ReadRule::kEveryChange;
  return scan_guarded(rule, finished, stop);
}

// With inotify, watches the folder until it goes away or is replaced, then watches the folder of
// that name again (polling while there is none).
void MarketStore::watch(std::stop_token stop, std::chrono::milliseconds interval, Watch how) {
  if (wake_fd_ < 0) return;
  const Watching watching(watching_);
  const std::stop_callback wake_on_stop(stop, [this] { wake(); });
  if (interval.count() <= 0) {
    serve_reload_requests(stop);
    return;
  }
  while (!stop.stop_requested()) {
    if (how == Watch::kAuto) {
      const Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
      constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                        IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
      if (inotify.get() >= 0 && ::inotify_add_watch(inotify.get(), dir_.c_str(), kEvents) >= 0) {
        watch_events(stop, inotify.get(), interval);
        continue;
      }
    }
    poll_once(stop, interval);
  }
}

void MarketStore::poll_once(std::stop_token stop, std::chrono::milliseconds interval) {
  wait_for_wake(-1, interval);
  if (stop.stop_requested()) return;
  scan_forced_or(ReadRule::kSettled, {}, stop);
}

namespace {

// What a batch of inotify events says: the names finished (closed after writing or moved in, and
// new links), whether events were lost, and whether the folder itself went away.
struct EventBatch {
  std::set<std::string> finished;
  std::set<std::string> written;  // written to and not closed, renamed or removed since
  bool any = false;
  bool lost = false;
  bool folder_gone = false;
};

void read_events(int fd, const fs::path &dir, EventBatch &batch) {
  alignas(inotify_event) char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    batch.any = true;
    for (ssize_t at = 0; at < n;) {
      const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) batch.lost = true;
      if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) batch.folder_gone = true;
      if (event->len == 0) continue;
      const std::string name(event->name);
      if ((event->mask & IN_MODIFY) != 0) batch.written.insert(name);
      if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) != 0)
        batch.written.erase(name);
      if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) batch.finished.insert(name);
      struct stat info {};
      // A link is complete once it exists; a new regular file is still being written.
      if ((event->mask & IN_CREATE) != 0 && ::lstat((dir / name).c_str(), &info) == 0 &&
          S_ISLNK(info.st_mode)) {
        batch.finished.insert(name);
      }
    }
  }
}

}  // namespace

// Scans when inotify reports something (after a short pause that gathers a burst of events) and
// every `interval`. Change notices only speed things up: they never come for changes made through
// another mount of the same files (NFS, FUSE, a bind mount), so at least once an interval the
// folder is scanned by the polling rule too, and a file that stayed unchanged for an interval is
// taken, unless inotify saw it written and not yet closed. At the start and after lost events
// the polling rule runs for two rounds, so that every file changed meanwhile settles and is taken.
void MarketStore::watch_events(std::stop_token stop, int inotify_fd, std::chrono::milliseconds interval) {
  int settling_scans = 2;  // also for what changed between the first scan and the watch
  auto next_settled_scan = std::chrono::steady_clock::now() + interval;
  std::set<std::string> written;  // written to, as inotify saw it, and not closed yet
  struct stat watched {};
  if (::stat(dir_.c_str(), &watched) != 0) return;
  while (!stop.stop_requested()) {
    EventBatch batch;
    batch.written = std::move(written);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_settled_scan -
                                                                            std::chrono::steady_clock::now());
    if (wait_for_wake(inotify_fd, std::max(wait, std::chrono::milliseconds{0}))) {
      read_events(inotify_fd, dir_, batch);
      const auto gathered = std::chrono::steady_clock::now() + 200ms;
      while (std::chrono::steady_clock::now() < gathered && wait_for_wake(inotify_fd, 20ms)) {
        read_events(inotify_fd, dir_, batch);
      }
    }
    written = std::move(batch.written);
    if (stop.stop_requested()) return;
    if (batch.lost) {
      settling_scans = 2;
      written.clear();  // the closes may be among the events lost
    }
    const bool settled_scan_time = std::chrono::steady_clock::now() >= next_settled_scan;
    const ReadRule rule =
        settling_scans > 0 || settled_scan_time ? ReadRule::kSettled : ReadRule::kFinishedOnly;
    if (settling_scans > 0) --settling_scans;
    if (rule == ReadRule::kSettled) next_settled_scan = std::chrono::steady_clock::now() + interval;
    {
      std::lock_guard lock(scan_mutex_);
      held_open_ = written;
    }
    scan_forced_or(rule, batch.finished, stop);
    if (batch.folder_gone) return;  // watched again once it is back; polled meanwhile
    std::lock_guard lock(scan_mutex_);
    const bool replaced = static_cast<std::uint64_t>(watched.st_dev) != folder_device_ ||
                          static_cast<std::uint64_t>(watched.st_ino) != folder_inode_;
    if (replaced && folder_problem_.empty()) return;  // another folder by that name now (ln -sfn)
  }
}

}  // namespace tickora::service
