// The store that keeps a data folder in service: which version of which file is served.
#ifndef TICKORA_SERVICE_STORE_H
#define TICKORA_SERVICE_STORE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "market.h"
#include "price_file.h"

namespace tickora::service {

// Loads DIR/SYMBOL.csv (or .txt; the symbol is the name upper-cased, "aapl.us.txt" is AAPL.US) and
// DIR/names.csv and keeps them current; two files that give one symbol are both refused. Scans run one at a
// time; any number of threads may call current() meanwhile, and a published Market never changes.
//
// Which files are served: regular files, and symbolic links that lead to one inside DIR, followed
// beneath the folder as each scan opened it (an absolute link leads out); a link that leads out,
// or a file of another kind, is refused and logged once. Hidden files (a name starting with '.')
// and names that are no symbol are left alone.
//
// When a version is taken: only once it is complete, that is when its last line ends with a line
// feed or it has stayed unchanged for 10 s, and only when its identity (FileStamp) is the same
// before and after it is read. A file with a new inode (renamed into place) is taken at the first
// scan after it is finished (closed after writing, renamed in, or reloaded by hand); one changed in
// place must also have been the same at the previous scan, so that a writer still at work is read
// later. A file
// that fails to parse is reported once per version, a new one is left out and a known one keeps
// its last good days. One that cannot be opened (out of descriptors, no permission, gone) or read
// for want of memory keeps its last good version, is reported once and tried again at later scans,
// less often while it keeps failing. Removed files leave the market.
class MarketStore {
 public:
  using Logger = std::function<void(const std::string &)>;

  // `log_error` receives the files that cannot be served and why, `log_info` the reloads and the
  // rows skipped (null for none); both are called on the scanning thread only.
  MarketStore(std::filesystem::path dir, Logger log_error, Logger log_info = {});
  ~MarketStore();
  MarketStore(const MarketStore &) = delete;
  MarketStore &operator=(const MarketStore &) = delete;

  // Scans the folder once and publishes what changed. The first call takes every complete file at
  // once, reading them in parallel; later calls take a changed file once it has stayed unchanged
  // for one call. Once `stop` is requested no further file is read and the scan is dropped: the
  // market in service stays as it was. Returns false when the folder itself cannot be listed, when
  // memory ran out for the scan, or, at the first call, for a file, and when the scan failed
  // otherwise (logged as an error).
  bool refresh(std::stop_token stop = {});

  enum class Watch { kAuto, kPolling };

  // Keeps the market current until `stop` is requested: refresh() runs every `interval`, so a
  // changed file is taken within two intervals on any file system (NFS and FUSE included). With
  // inotify (kAuto, where the folder allows it) a file closed after writing or renamed into the
  // folder is also taken at once, and one seen written but not yet closed is left alone. With an
  // `interval` of 0 it scans only when a reload is asked for. A stop request drops the scan in
  // progress between two files.
  void watch(std::stop_token stop, std::chrono::milliseconds interval, Watch how = Watch::kAuto);

  // Rescans at once and takes every complete changed file without waiting for it to settle (for
  // SIGHUP): wakes a running watch(), or scans on the calling thread when none runs. Thread-safe.
  void reload_now();
  // The same, never on the calling thread: the reload waits for a watch() to run it, at once when
  // one runs, else when one starts. For a thread that must not wait for files (a signal thread).
  void request_reload();

  // For tests: called with a file's name on the reading thread just before the file is read. What
  // it throws fails the scan, which is logged and leaves the market in service as it was. Set it
  // while no scan runs.
  using ReadHook = std::function<void(const std::string &file)>;
  void set_read_hook(ReadHook hook) { before_read_ = std::move(hook); }

  std::shared_ptr<const Market> current() const;

  using Problem = FileProblem;

  // For a health check: when a market was last published (none before the first load) and how
  // many files the last scan could not serve (bad, refused or unreadable). Thread-safe.
  struct LoadInfo {
    std::optional<std::chrono::system_clock::time_point> last_load;
    std::size_t problems = 0;
  };
  LoadInfo load_info() const;

  // What the last scan found of each file, in order of file name: for `--check`.
  struct FileStatus {
    bool served = false;  // the file's current version reads and is in the market
    bool names = false;   // names.csv, not a price file
    // "PATH: SYMBOL, FORM, N days from FIRST to LAST, N rows skipped[, N values ... rounded ...]"
    // or "PATH[:LINE]: why"
    std::string line;
    std::vector<Problem> problems = {};  // the refusal or the notes behind `line`
  };
  std::vector<FileStatus> statuses() const;
  // Every problem of those statuses, as the published market lists them.
  std::vector<Problem> problems() const;

  // A file version's identity: what changes whenever its bytes may have changed.
  struct FileStamp {
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;  // also changes when mtime is set back by hand
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const FileStamp &) const = default;
  };
  // Which changed versions a scan reads: every complete one (the first load, a reload by hand);
  // one that is the same as at the previous scan or finished (polling); or only one that a change
  // notice reported finished, closed after writing or renamed in (inotify, between polls).
  enum class ReadRule { kEveryChange, kSettled, kFinishedOnly };
  struct Candidate;
  struct Job;

 private:
  // What is known of one file of the folder.
  struct FileState {
    std::optional<FileStamp> taken;    // the version in service, or the last one reported as bad
    std::optional<FileStamp> pending;  // a changed version seen at the previous scan
    bool incomplete = false;           // `pending` had no final line feed and is not 10 s old yet
    bool finished = false;             // `pending` was closed, renamed in or reloaded by hand
    std::string problem;               // why `taken` is not served; empty when it is
    ParseError error;                  // the same, where the file's text is at fault
    std::string refusal;               // why the file is refused; empty when it is not
    std::string unread;                // why the last attempt could not read it; empty when none failed
    unsigned failures = 0;             // attempts in a row that could not read it
    unsigned skip_scans = 0;           // scans to wait before the next attempt
  };
  struct Entry {
    std::string file;               // its name in the folder: "AAPL.csv", "aapl.us.txt"
    std::string_view form;          // of `good`
    std::size_t repeated_days = 0;  // of `good`
    FileState state;
    std::shared_ptr<const Series> good;  // null while no version has read cleanly
    std::size_t skipped_rows = 0;
    RoundingNote rounded;  // of `good`
  };

  bool scan(ReadRule rule, const std::set<std::string> &finished, std::stop_token stop);
  bool scan_guarded(ReadRule rule, const std::set<std::string> &finished, std::stop_token stop);
  bool should_read(FileState &state, const Candidate &candidate, ReadRule rule,
                   const std::set<std::string> &finished);
  void note_unread(FileState &state, const std::string &path, const std::string &why, bool kept);
  void note(const Logger &log, const std::string &line) noexcept;
  void note_reloading() noexcept;
  void refuse(FileState &state, const std::string &path, const std::string &why);
  bool apply(const std::string &symbol, Entry &entry, Job &job);
  bool take_clashes(std::vector<Candidate> &found);
  bool refresh_names(const std::optional<Candidate> &names, ReadRule rule,
                     const std::set<std::string> &finished, int dir_fd);
  void report(const std::string &path, const std::string &problem, bool kept);
  void publish();
  // Every file's status; only those that carry a problem when `with_problems_only`.
  std::vector<FileStatus> statuses_locked(bool with_problems_only) const;
  std::vector<Problem> problems_locked() const;
  void count_problems();
  void watch_events(std::stop_token stop, int inotify_fd, std::chrono::milliseconds interval);
  void poll_once(std::stop_token stop, std::chrono::milliseconds interval);
  bool wait_for_wake(int other_fd, std::chrono::milliseconds timeout);
  bool scan_forced_or(ReadRule rule, const std::set<std::string> &finished, std::stop_token stop);
  void reload_by_hand(std::stop_token stop, bool watching);
  void wake() noexcept;  // wakes a watch() from its wait
  void serve_reload_requests(std::stop_token stop);

  std::filesystem::path dir_;
  Logger log_error_;
  Logger log_info_;
  ReadHook before_read_;
  int wake_fd_ = -1;  // an eventfd that reload_now() and a stop request write to
  std::atomic<bool> watching_{false};
  std::atomic<bool> forced_{false};
  mutable std::mutex scan_mutex_;  // one scan at a time; guards everything below but current_
  bool scanned_ = false;
  bool publish_pending_ = false;     // entries changed by a scan that could not publish them
  bool short_of_memory_ = false;     // the scan in progress could not read a file for want of memory
  bool deferred_ = false;            // the scan in progress left a file changed in place for a later one
  std::set<std::string> held_open_;  // names inotify saw written and not closed: never taken as settled
  std::string folder_problem_;       // why the folder could not be listed; empty when it could
  std::uint64_t folder_device_ = 0, folder_inode_ = 0;  // the folder as the last scan opened it
  std::map<std::string, Entry> entries_;                // by symbol
  std::map<std::string, std::string> names_;
  FileState names_state_;
  std::map<std::string, std::string> clashes_;  // file name -> why: files that give one symbol
  std::vector<Problem> published_problems_;
  DataTime names_modified_;   // of the names in names_
  mutable std::mutex mutex_;  // guards current_ and load_info_ only
  std::shared_ptr<const Market> current_ = std::make_shared<const Market>();
  LoadInfo load_info_;
};

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_STORE_H
