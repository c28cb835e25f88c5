// The reloading store: lists the data folder, decides which file versions are due, reads them in
// parallel and publishes a new Market when anything changed.
//
// A file is read whole and parsed before anything of it is published, so a request sees either the
// previous version of a file or the new one, never a mix. A version still being written is left
// for later: one whose last line has no line feed (unless it has not changed for 10 s), one that
// changed while it was read, and, when inotify tells, one that has not been closed yet.
#include "store.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <variant>

#include "etag.h"
#include "price_file.h"
#include "web_format.h"

namespace tickora::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kSuffix = ".csv";
constexpr std::string_view kNamesFile = "names.csv";
// Far above any real price file; stops a stray huge file from exhausting memory.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;
// A file whose last line has no line feed is taken once it has not changed for this long.
constexpr auto kSettleTime = 10s;

// The version's modification time, and whether its second can stand for it alone: not when the
// version before it (`previous`) changed in the same second, nor when it was read within the
// second it was written or before it (a clock ahead, or a later write still to come).
DataTime data_time(const MarketStore::FileStamp &stamp, std::chrono::system_clock::time_point read_at,
                   const DataTime *previous) {
  using std::chrono::floor;
  using std::chrono::seconds;
  const std::chrono::system_clock::time_point when{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(stamp.mtime_ns))};
  const bool same_as_previous = previous != nullptr && floor<seconds>(previous->when) == floor<seconds>(when);
  return DataTime{when, same_as_previous || floor<seconds>(when) >= floor<seconds>(read_at)};
}

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

MarketStore::FileStamp stamp_of(const struct stat &info) {
  return MarketStore::FileStamp{
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
      static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::uint64_t>(info.st_dev)};
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool settled(const MarketStore::FileStamp &stamp) {
  return now_ns() - stamp.mtime_ns >= std::chrono::nanoseconds(kSettleTime).count();
}

// Closes a descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// A file of the folder as the listing found it.
struct MarketStore::Candidate {
  std::string name;    // "BOBJ.csv"
  fs::path open_path;  // the file itself, or the real path a link leads to
  std::string target;  // for a link into the folder itself: the name of its target there
  bool via_link = false;
  FileStamp stamp;
  std::string refusal;  // why it is not served; empty when it may be
};

// A file version to read, and what reading it gave.
struct MarketStore::Job {
  enum class Outcome { kIncomplete, kFailed, kLoaded, kSkipped };
  const Candidate *candidate = nullptr;
  Outcome outcome = Outcome::kSkipped;
  FileStamp stamp;                                // of the version read
  std::chrono::system_clock::time_point read_at;  // when it was found complete and unchanged
  std::uint64_t content_hash = 0;                 // of the bytes read (price files)
  ParseError error;                               // kFailed
  PriceFile file;                                 // kLoaded
  std::string content;                            // names.csv only
};

namespace {

using Outcome = MarketStore::Job::Outcome;

std::string lead_out_reason() {
  return "a symbolic link leading out of the data folder; not served";
}

// What the directory entry `name` is, with the stamp of what it leads to.
MarketStore::Candidate classify(const fs::path &dir, const fs::path &real_dir, const std::string &name) {
  MarketStore::Candidate candidate;
  candidate.name = name;
  const fs::path path = dir / name;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    candidate.refusal = "cannot read: " + errno_text(errno);
    return candidate;
  }
  candidate.open_path = path;
  if (S_ISLNK(info.st_mode)) {
    candidate.via_link = true;
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) {
      candidate.refusal = "a symbolic link to nothing (" + ec.message() + "); not served";
      return candidate;
    }
    const fs::path relative = real.lexically_relative(real_dir);
    if (relative.empty() || relative == "." || *relative.begin() == "..") {
      candidate.refusal = lead_out_reason();
      return candidate;
    }
    if (::stat(real.c_str(), &info) != 0) {
      candidate.refusal = "cannot read: " + errno_text(errno);
      return candidate;
    }
    candidate.open_path = real;
    if (relative.has_filename() && relative.parent_path().empty()) candidate.target = relative.string();
  }
  if (!S_ISREG(info.st_mode)) {
    candidate.refusal = "not a regular file; not served";
    return candidate;
  }
  candidate.stamp = stamp_of(info);
  return candidate;
}

// Reads the candidate's file whole into `content` (a buffer reused from file to file) when it is complete.
// O_NOFOLLOW and O_NONBLOCK keep a file swapped since the listing from leading out or blocking the scan.
void read_file(MarketStore::Job &job, std::string &content) {
  const MarketStore::Candidate &candidate = *job.candidate;
  const Fd fd(::open(candidate.open_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  job.outcome = Outcome::kFailed;
  job.stamp = candidate.stamp;  // a file that cannot be opened is reported once for the version listed
  if (fd.get() < 0) {
    job.error = ParseError{0, "cannot open: " + errno_text(errno)};
    return;
  }
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) {
    job.error = ParseError{0, "not a regular file"};
    return;
  }
  job.stamp = stamp_of(before);
  if (job.stamp.size > kMaxFileBytes) {
    job.error = ParseError{0, "file is larger than 256 MiB"};
    return;
  }
  char last = 0;
  const bool ends_line = job.stamp.size > 0 &&
                         ::pread(fd.get(), &last, 1, static_cast<off_t>(job.stamp.size - 1)) == 1 &&
                         last == '\n';
  if (!ends_line && !settled(job.stamp)) {
    job.outcome = Outcome::kIncomplete;
    return;
  }
  content.resize(job.stamp.size);
  std::size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = ::pread(fd.get(), content.data() + got, content.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      job.error = ParseError{0, "read error: " + errno_text(errno)};
      return;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  struct stat after {};
  if (got != content.size() || ::fstat(fd.get(), &after) != 0 || !(stamp_of(after) == job.stamp)) {
    job.outcome = Outcome::kIncomplete;  // changed while it was read: the next scan sees the new version
    return;
  }
  job.read_at = std::chrono::system_clock::now();
  job.outcome = Outcome::kLoaded;
}

void load_price_file(MarketStore::Job &job, std::string &buffer) {
  read_file(job, buffer);
  if (job.outcome != Outcome::kLoaded) return;
  job.content_hash = content_hash(buffer);
  auto parsed = parse_price_file(buffer);
  if (auto *failure = std::get_if<ParseError>(&parsed)) {
    job.outcome = Outcome::kFailed;
    job.error = std::move(*failure);
    return;
  }
  job.file = std::move(std::get<PriceFile>(parsed));
}

// The cores this process may run on (taskset and cgroups' cpusets narrow them), at least 1.
std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1U, std::thread::hardware_concurrency());
}

// Runs every job, on as many threads as the machine has cores, taking the next job as each ends.
void run_jobs(std::vector<MarketStore::Job> &jobs, std::stop_token stop) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    std::string buffer;
    while (!stop.stop_requested()) {
      const std::size_t index = next.fetch_add(1);
      if (index >= jobs.size()) return;
      load_price_file(jobs[index], buffer);
    }
  };
  const std::size_t threads = std::min(usable_cores(), jobs.size());
  std::vector<std::jthread> helpers;
  for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
  work();
}

// ":LINE: message", or ": message" for the file as a whole.
std::string problem_text(const ParseError &error) {
  return (error.line > 0 ? ":" + std::to_string(error.line) : std::string()) + ": " + error.message;
}

std::string days_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " day" : " days");
}

std::string rows_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " row" : " rows");
}

}  // namespace

MarketStore::MarketStore(std::filesystem::path dir, Logger log_error, Logger log_info)
    : dir_(std::move(dir)),
      log_error_(std::move(log_error)),
      log_info_(log_info ? std::move(log_info) : [](const std::string &) {}),
      wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

MarketStore::~MarketStore() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::shared_ptr<const Market> MarketStore::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

bool MarketStore::refresh(std::stop_token stop) {
  std::lock_guard lock(scan_mutex_);
  return scan(scanned_ ? Rule::kSettled : Rule::kTakeAll, {}, stop);
}

void MarketStore::reload_now() {
  if (watching_.load()) {
    forced_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
    return;
  }
  std::lock_guard lock(scan_mutex_);
  log_info_("reloading " + dir_.string());
  scan(Rule::kTakeAll, {}, {});
}

// A changed version is due at once for kTakeAll; for kSettled once the previous scan saw the same
// stamp; for kReleased once inotify named the file (or, for a link, its target). A version left
// incomplete is looked at again at every scan while it stays the same.
bool MarketStore::due(FileState &state, const Candidate &candidate, Rule rule,
                      const std::set<std::string> &released) const {
  if (state.taken == candidate.stamp) {
    state.pending.reset();
    state.incomplete = false;
    return false;
  }
  const bool same_as_before = state.pending == candidate.stamp;
  if (!same_as_before) state.incomplete = false;
  state.pending = candidate.stamp;
  if (rule == Rule::kTakeAll || (state.incomplete && same_as_before)) return true;
  if (rule == Rule::kSettled) return same_as_before;
  if (released.contains(candidate.name)) return true;
  // A link's target may live where inotify does not look: links also settle as they would polled.
  return candidate.via_link && (released.contains(candidate.target) || same_as_before);
}

void MarketStore::refuse(FileState &state, const std::string &path, const std::string &why) {
  if (state.refusal != why) log_error_(path + ": " + why);
  state = FileState{};
  state.refusal = why;
}

void MarketStore::report(const std::string &path, const std::string &problem, bool kept) {
  log_error_(path + problem + (kept ? "; the version loaded before stays in service" : "; not served"));
}

bool MarketStore::apply(const std::string &symbol, Entry &entry, Job &job) {
  const std::string path = (dir_ / job.candidate->name).string();
  switch (job.outcome) {
    case Outcome::kSkipped:
      return false;
    case Outcome::kIncomplete:
      entry.state.incomplete = true;
      return false;
    case Outcome::kFailed:
      entry.state.taken = job.stamp;
      entry.state.pending.reset();
      entry.state.problem = problem_text(job.error);
      report(path, entry.state.problem, entry.good != nullptr);
      return false;
    case Outcome::kLoaded:
      break;
  }
  entry.state.taken = job.stamp;
  entry.state.pending.reset();
  entry.state.incomplete = false;
  entry.state.problem.clear();
  entry.skipped_rows = job.file.skipped_rows;
  const std::size_t count = job.file.days.size();
  const DataTime modified = data_time(job.stamp, job.read_at, entry.good ? &entry.good->modified : nullptr);
  entry.good = std::make_shared<const Series>(
      Series{symbol, std::move(job.file.days), job.read_at, modified, job.content_hash});
  if (job.file.skipped_rows > 0) {
    log_info_(path + ": " + rows_text(job.file.skipped_rows) + " without prices skipped, the first at line " +
              std::to_string(job.file.first_skipped_line));
  }
  if (scanned_) log_info_("reloaded " + path + ": " + days_text(count));
  return true;
}

bool MarketStore::refresh_names(const std::optional<Candidate> &names, Rule rule,
                                const std::set<std::string> &released) {
  const std::string path = (dir_ / kNamesFile).string();
  if (!names) {
    const bool had = !names_.empty();
    names_state_ = {};
    names_.clear();
    return had;
  }
  if (!names->refusal.empty()) {
    const bool had = !names_.empty();
    refuse(names_state_, path, names->refusal);
    names_.clear();
    return had;
  }
  names_state_.refusal.clear();
  if (!due(names_state_, *names, rule, released)) return false;
  Job job;
  job.candidate = &*names;
  read_file(job, job.content);
  if (job.outcome == Outcome::kIncomplete) {
    names_state_.incomplete = true;
    return false;
  }
  const bool kept = names_state_.taken.has_value() && names_state_.problem.empty();
  names_state_.taken = job.stamp;
  names_state_.pending.reset();
  if (job.outcome == Outcome::kFailed) {
    names_state_.problem = problem_text(job.error);
    report(path, names_state_.problem, kept);
    return false;
  }
  auto parsed = parse_names_file(job.content);
  if (auto *failure = std::get_if<ParseError>(&parsed)) {
    names_state_.problem = problem_text(*failure);
    report(path, names_state_.problem, kept);
    return false;
  }
  names_state_.problem.clear();
  names_ = std::move(std::get<std::map<std::string, std::string>>(parsed));
  const bool had_names = names_modified_.when != std::chrono::system_clock::time_point{};
  names_modified_ = data_time(job.stamp, job.read_at, had_names ? &names_modified_ : nullptr);
  return true;
}

bool MarketStore::scan(Rule rule, const std::set<std::string> &released, std::stop_token stop) {
  std::error_code ec;
  const fs::path real_dir = fs::canonical(dir_, ec);
  fs::directory_iterator it(dir_, ec);
  if (ec) {
    log_error_(dir_.string() + ": cannot list the data folder: " + ec.message());
    return false;
  }
  std::map<std::string, Candidate> seen;
  std::optional<Candidate> names;
  for (; it != fs::directory_iterator{}; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(kSuffix) || name.starts_with('.')) continue;
    const std::string symbol = name.substr(0, name.size() - kSuffix.size());
    if (name == kNamesFile) {
      names = classify(dir_, real_dir, name);
    } else if (is_valid_symbol(symbol)) {
      seen.emplace(symbol, classify(dir_, real_dir, name));
    }
  }
  if (ec) {
    log_error_(dir_.string() + ": cannot list the data folder: " + ec.message());
    return false;
  }

  bool changed = !scanned_;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (seen.contains(entry->first)) {
      ++entry;
      continue;
    }
    if (entry->second.good) {
      changed = true;
      log_info_((dir_ / (entry->first + std::string(kSuffix))).string() + " is gone; " + entry->first +
                " is no longer served");
    }
    entry = entries_.erase(entry);
  }
  std::vector<Job> jobs;
  std::vector<std::string> job_symbols;
  for (const auto &[symbol, candidate] : seen) {
    Entry &entry = entries_[symbol];
    if (!candidate.refusal.empty()) {
      changed = entry.good != nullptr || changed;
      refuse(entry.state, (dir_ / candidate.name).string(), candidate.refusal);
      entry.good.reset();
      continue;
    }
    entry.state.refusal.clear();
    if (!due(entry.state, candidate, rule, released)) continue;
    Job job;
    job.candidate = &candidate;
    jobs.push_back(std::move(job));
    job_symbols.push_back(symbol);
  }
  run_jobs(jobs, stop);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    changed = apply(job_symbols[i], entries_[job_symbols[i]], jobs[i]) || changed;
  }
  changed = refresh_names(names, rule, released) || changed;
  scanned_ = true;
  if (changed) publish();
  count_problems();
  return true;
}

void MarketStore::count_problems() {
  std::size_t problems = names_state_.problem.empty() && names_state_.refusal.empty() ? 0 : 1;
  for (const auto &[symbol, entry] : entries_) {
    if (!entry.state.problem.empty() || !entry.state.refusal.empty()) ++problems;
  }
  std::lock_guard lock(mutex_);
  load_info_.problems = problems;
}

MarketStore::LoadInfo MarketStore::load_info() const {
  std::lock_guard lock(mutex_);
  return load_info_;
}

void MarketStore::publish() {
  std::map<std::string, Listing, std::less<>> listings;
  for (const auto &[symbol, entry] : entries_) {
    if (!entry.good) continue;
    const auto name = names_.find(symbol);
    listings.emplace(symbol, Listing{entry.good, name != names_.end() ? name->second : symbol});
  }
  auto market =
      std::make_shared<const Market>(std::move(listings), names_.empty() ? DataTime{} : names_modified_);
  std::lock_guard lock(mutex_);
  current_ = std::move(market);
  load_info_.last_load = std::chrono::system_clock::now();
}

std::vector<MarketStore::FileStatus> MarketStore::statuses() const {
  std::lock_guard lock(scan_mutex_);
  std::vector<FileStatus> out;
  const auto state_line = [&](const std::string &path, const FileState &state) {
    if (!state.refusal.empty()) return FileStatus{false, path + ": " + state.refusal};
    if (!state.problem.empty()) return FileStatus{false, path + state.problem};
    if (state.incomplete) {
      return FileStatus{false, path +
                                   ": its last line has no line feed yet; taken once it has one or has not "
                                   "changed for 10 s"};
    }
    return FileStatus{};
  };
  for (const auto &[symbol, entry] : entries_) {
    const std::string path = (dir_ / (symbol + std::string(kSuffix))).string();
    FileStatus status = state_line(path, entry.state);
    if (!status.line.empty()) {
      out.push_back(std::move(status));
      continue;
    }
    if (!entry.good) continue;  // seen changing for the first time: nothing to say yet
    const auto &days = entry.good->days;
    std::string line = path + ": " + symbol + ", " + days_text(days.size());
    if (!days.empty())
      line += " from " + iso_date(days.back().date()) + " to " + iso_date(days.front().date());
    line += ", " + rows_text(entry.skipped_rows) + " skipped";
    out.push_back(FileStatus{true, std::move(line)});
  }
  const std::string names_path = (dir_ / kNamesFile).string();
  FileStatus names = state_line(names_path, names_state_);
  if (!names.line.empty()) {
    out.push_back(std::move(names));
  } else if (names_state_.taken) {
    out.push_back(FileStatus{
        true, names_path + ": " + std::to_string(names_.size()) + (names_.size() == 1 ? " name" : " names")});
  }
  return out;
}

// Waits until `timeout` passes, `other_fd` (when not -1) is readable, reload_now() is called or
// `stop` is requested. Returns true when `other_fd` is readable.
bool MarketStore::wait_for_wake(int other_fd, std::chrono::milliseconds timeout) {
  std::array<pollfd, 2> fds{{{wake_fd_, POLLIN, 0}, {other_fd, POLLIN, 0}}};
  const int ready = ::poll(fds.data(), other_fd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
  if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(wake_fd_, &count, sizeof count);
  }
  return ready > 0 && other_fd >= 0 && (fds[1].revents & POLLIN) != 0;
}

// One scan: a forced one when reload_now() asked for it, else one by `rule`.
bool MarketStore::scan_forced_or(Rule rule, const std::set<std::string> &released, std::stop_token stop) {
  std::lock_guard lock(scan_mutex_);
  if (forced_.exchange(false)) {
    log_info_("reloading " + dir_.string());
    rule = Rule::kTakeAll;
  }
  if (!scanned_) rule = Rule::kTakeAll;
  return scan(rule, released, stop);
}

void MarketStore::watch(std::stop_token stop, std::chrono::milliseconds interval, Watch how) {
  if (wake_fd_ < 0) return;
  watching_.store(true);
  const std::stop_callback wake_on_stop(stop, [this] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  });
  if (how == Watch::kAuto) {
    const Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
    if (inotify.get() >= 0 && ::inotify_add_watch(inotify.get(), dir_.c_str(), kEvents) >= 0) {
      watch_events(stop, inotify.get(), interval);
    }
  }
  watch_polling(stop, interval);
  watching_.store(false);
}

void MarketStore::watch_polling(std::stop_token stop, std::chrono::milliseconds interval) {
  while (!stop.stop_requested()) {
    wait_for_wake(-1, interval);
    if (stop.stop_requested()) return;
    scan_forced_or(Rule::kSettled, {}, stop);
  }
}

namespace {

// What a batch of inotify events says: the names closed after writing or moved in (and new links),
// whether events were lost, and whether the folder itself went away.
struct EventBatch {
  std::set<std::string> released;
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
      if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) batch.released.insert(name);
      struct stat info {};
      // A link is complete once it exists; a new regular file is still being written.
      if ((event->mask & IN_CREATE) != 0 && ::lstat((dir / name).c_str(), &info) == 0 &&
          S_ISLNK(info.st_mode)) {
        batch.released.insert(name);
      }
    }
  }
}

}  // namespace

// Scans when inotify reports something (after a short pause that gathers a burst of events) and
// every `interval`. At the start and after lost events the folder is scanned by the polling rule
// for two rounds, so that every file changed meanwhile settles and is taken.
void MarketStore::watch_events(std::stop_token stop, int inotify_fd, std::chrono::milliseconds interval) {
  int settling_scans = 2;  // also for what changed between the first scan and the watch
  while (!stop.stop_requested()) {
    EventBatch batch;
    if (wait_for_wake(inotify_fd, interval)) {
      read_events(inotify_fd, dir_, batch);
      const auto gathered = std::chrono::steady_clock::now() + 200ms;
      while (std::chrono::steady_clock::now() < gathered && wait_for_wake(inotify_fd, 20ms)) {
        read_events(inotify_fd, dir_, batch);
      }
    }
    if (stop.stop_requested()) return;
    if (batch.lost) settling_scans = 2;
    const Rule rule = settling_scans > 0 ? Rule::kSettled : Rule::kReleased;
    if (settling_scans > 0) --settling_scans;
    scan_forced_or(rule, batch.released, stop);
    if (batch.folder_gone) return;  // polling takes over, and reports the folder while it is missing
  }
}

}  // namespace tickora::service
