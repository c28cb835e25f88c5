// The reloading store: lists the data folder, decides which file versions are due, reads them in
// parallel and publishes a new Market when anything changed.
//
// A file is read whole and parsed before anything of it is published, so a request sees either the
// previous version of a file or the new one, never a mix. A version still being written is left
// for later: one whose last line has no line feed (unless it has not changed for 10 s), one that
// changed while it was read or since it was listed, one changed in place that was not the same at
// the previous scan, and, when inotify tells, one that has not been closed yet.
//
// Each scan opens the folder once and lists and opens every file through that descriptor, so a
// folder or file swapped for a link meanwhile leads nowhere outside it.
//
// Any allocation of a scan may fail: a file that cannot be read for want of memory is left as it
// was (tried again later), and a scan that fails as a whole leaves the published market alone.
#include "store.h"

#include <dirent.h>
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

#include "beneath.h"
#include "content_hash.h"
#include "format.h"
#include "price_file.h"

namespace tickora::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::array<std::string_view, 2> kSuffixes = {".csv", ".txt"};
constexpr std::string_view kNamesFile = "names.csv";
// Far above any real price file; stops a stray huge file from exhausting memory.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;
// A file whose last line has no line feed is taken once it has not changed for this long.
constexpr auto kSettleTime = 10s;
// With no watch running, a reload by hand looks again after this long at files changed in place.
constexpr auto kInPlaceSettleTime = 1s;
// A file that keeps failing to be read is tried at most this many scans apart.
constexpr unsigned kMaxSkippedScans = 31;

// The symbol a price file's name gives: SYMBOL.csv as it is named (abc.csv and ABC.csv are two
// symbols, looked up exactly first), and stooq's bulk files upper-cased ("aapl.us.txt" is
// AAPL.US). Empty for a name that is no price file's.
std::string symbol_of(std::string_view name) {
  for (const std::string_view suffix : kSuffixes) {
    if (!name.ends_with(suffix)) continue;
    std::string symbol(name.substr(0, name.size() - suffix.size()));
    if (suffix == ".txt") {
      for (char &c : symbol) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return is_valid_symbol(symbol) ? symbol : std::string();
  }
  return {};
}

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

std::int64_t ns_of(const timespec &time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

MarketStore::FileStamp stamp_of(const struct stat &info) {
  return MarketStore::FileStamp{
      ns_of(info.st_mtim), ns_of(info.st_ctim), static_cast<std::uint64_t>(info.st_size),
      static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_dev)};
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

// Closes a listing on every path.
struct DirCloser {
  void operator()(DIR *dir) const { ::closedir(dir); }
};

}  // namespace

// A file of the folder as the listing found it.
struct MarketStore::Candidate {
  std::string name;    // "BOBJ.csv", opened beneath the folder
  std::string symbol;  // "BOBJ"
  std::string target;  // for a link to a file of the folder itself: that file's name
  bool via_link = false;
  FileStamp stamp;
  std::string refusal;  // why it is not served; empty when it may be
};

// A file version to read, and what reading it gave.
struct MarketStore::Job {
  // kUnread: the file could not be opened or read (descriptors, permissions, memory): the version
  // in service stays and the file is tried again. kNoPrices: a .txt file that is no price file.
  enum class Outcome { kIncomplete, kFailed, kUnread, kLoaded, kSkipped, kNoPrices };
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

// Why a link is refused, from the errno of opening it beneath the folder.
std::string link_refusal(int error) {
  if (error == EXDEV) return lead_out_reason();
  if (error == ENOENT) return "a symbolic link to nothing (" + errno_text(error) + "); not served";
  return "cannot read: " + errno_text(error);
}

// The file of the folder that a link's text names, when the link leads straight to one: for
// inotify, which reports that file's name when it is written.
std::string link_target(int dir_fd, const std::string &name) {
  std::array<char, 4096> text{};
  const ssize_t n = ::readlinkat(dir_fd, name.c_str(), text.data(), text.size());
  if (n <= 0 || static_cast<std::size_t>(n) == text.size()) return {};
  const fs::path target = fs::path(std::string(text.data(), static_cast<std::size_t>(n))).lexically_normal();
  return target.is_relative() && target.has_filename() && target.parent_path().empty() ? target.string()
                                                                                       : std::string();
}

// What the folder's entry `name` is, with the stamp of what it leads to.
MarketStore::Candidate classify(int dir_fd, const std::string &name) {
  MarketStore::Candidate candidate;
  candidate.name = name;
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    candidate.refusal = "cannot read: " + errno_text(errno);
    return candidate;
  }
  if (S_ISLNK(info.st_mode)) {
    candidate.via_link = true;
    const Fd fd(open_beneath(dir_fd, name, O_PATH | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
      candidate.refusal = link_refusal(errno);
      return candidate;
    }
    candidate.target = link_target(dir_fd, name);
  }
  if (!S_ISREG(info.st_mode)) {
    candidate.refusal = "not a regular file; not served";
    return candidate;
  }
  candidate.stamp = stamp_of(info);
  return candidate;
}

// Opens the candidate's file for reading beneath the folder; O_NONBLOCK keeps a file swapped for a
// FIFO since the listing from blocking the scan.
int open_candidate(int dir_fd, const MarketStore::Candidate &candidate) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (candidate.via_link) return open_beneath(dir_fd, candidate.name, kFlags);
  return ::openat(dir_fd, candidate.name.c_str(), kFlags | O_NOFOLLOW);
}

// Reads the candidate's file whole into `content` (a buffer reused from file to file) when it is
// complete and the version listed. May throw std::bad_alloc.
void read_file(MarketStore::Job &job, std::string &content, int dir_fd) {
  const MarketStore::Candidate &candidate = *job.candidate;
  const Fd fd(open_candidate(dir_fd, candidate));
  job.outcome = Outcome::kFailed;
  job.stamp = candidate.stamp;
  if (fd.get() < 0) {
    job.outcome = Outcome::kUnread;
    job.error = ParseError{0, "cannot open: " + errno_text(errno)};
    return;
  }
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) {
    job.error = ParseError{0, "not a regular file"};
    return;
  }
  job.stamp = stamp_of(before);
  if (!(job.stamp == candidate.stamp)) {
    job.outcome = Outcome::kIncomplete;  // changed since the listing: the next scan sees it again
    return;
  }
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
      job.outcome = Outcome::kUnread;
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

constexpr std::string_view kNoMemory = "out of memory while reading it";

// Reads and parses one price file; never throws. Out of memory, the job is kUnread with an error
// text of no allocation, and the buffer is let go.
void load_price_file(MarketStore::Job &job, std::string &buffer, int dir_fd) noexcept {
  try {
    read_file(job, buffer, dir_fd);
    if (job.outcome != Outcome::kLoaded) return;
    if (job.candidate->name.ends_with(".txt") && !has_date_heading(buffer)) {
      job.outcome = Outcome::kNoPrices;
      return;
    }
    job.content_hash = content_hash(buffer);
    auto parsed = parse_price_file(buffer, job.candidate->symbol);
    if (auto *failure = std::get_if<ParseError>(&parsed)) {
      job.outcome = Outcome::kFailed;
      job.error = std::move(*failure);
      return;
    }
    job.file = std::move(std::get<PriceFile>(parsed));
  } catch (const std::bad_alloc &) {
    job.outcome = Outcome::kUnread;
    job.error.line = 0;
    job.error.message.clear();  // kUnread with no message: out of memory
    job.file = PriceFile{};
    std::string().swap(buffer);
  }
}

// The cores this process may run on (taskset and cgroups' cpusets narrow them), at least 1.
std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1U, std::thread::hardware_concurrency());
}

// Runs every job, on as many threads as the machine has cores (fewer when no more can be started),
// taking the next job as each ends.
void run_jobs(std::vector<MarketStore::Job> &jobs, std::stop_token stop, int dir_fd) {
  std::atomic<std::size_t> next{0};
  const auto work = [&]() noexcept {
    std::string buffer;
    while (!stop.stop_requested()) {
      const std::size_t index = next.fetch_add(1);
      if (index >= jobs.size()) return;
      load_price_file(jobs[index], buffer, dir_fd);
    }
  };
  const std::size_t threads = std::min(usable_cores(), jobs.size());
  std::vector<std::jthread> helpers;
  try {
    helpers.reserve(threads);
    for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
  } catch (const std::exception &) {
    // Out of memory or of threads (a thread's stack is address space too): the ones started do it.
  }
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

std::string repeated_text(std::size_t count) {
  return days_text(count) + " given twice with the same values, kept once";
}

// "N values of more than 8 decimals rounded to 8, the first at PATH:LINE, column N (NAME)".
std::string rounding_text(const std::string &path, const RoundingNote &note) {
  return std::to_string(note.values) + (note.values == 1 ? " value" : " values") +
         " of more than 8 decimals rounded to 8, the first at " + path + ":" + std::to_string(note.line) +
         ", column " + std::to_string(note.column) + " (" + note.column_name + ")";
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
  return scan_within_memory(scanned_ ? Rule::kSettled : Rule::kTakeAll, {}, stop);
}

void MarketStore::reload_now() {
  if (watching_.load()) {
    forced_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
    return;
  }
  std::lock_guard lock(scan_mutex_);
  note_reloading();
  scan_within_memory(Rule::kTakeAll, {}, {});
  if (!deferred_) return;
  // A file changed in place is taken only once it is the same at two scans: look again shortly.
  std::this_thread::sleep_for(kInPlaceSettleTime);
  scan_within_memory(Rule::kTakeAll, {}, {});
}

void MarketStore::note_reloading() noexcept {
  try {
    log_info_("reloading " + dir_.string());
  } catch (const std::exception &) {
  }
}

void MarketStore::note(const Logger &log, const std::string &line) noexcept {
  try {
    log(line);
  } catch (const std::exception &) {
    // A line that cannot be logged is dropped; the scan goes on.
  }
}

// A scan that runs out of memory leaves what it could not finish for the next one; the market in
// service stays, and whatever the scan changed is published by the next scan that can.
bool MarketStore::scan_within_memory(Rule rule, const std::set<std::string> &released, std::stop_token stop) {
  const bool first = !scanned_;
  short_of_memory_ = false;
  deferred_ = false;
  try {
    const bool listed = scan(rule, released, stop);
    if (!first || !short_of_memory_) return listed;
  } catch (const std::bad_alloc &) {
    publish_due_ = true;
  }
  try {
    log_error_(first ? "out of memory while loading " + dir_.string() + " at start; no market to serve"
                     : "out of memory while scanning " + dir_.string() +
                           "; the market in service stays, the scan is tried again");
  } catch (const std::exception &) {
  }
  return false;
}

// Whether the candidate's version is to be read now. A version already taken is not. A file that
// could not be read is tried again after its back-off. A file changed in place (the inode taken
// before) must be the same as at the previous scan, and, when inotify is the rule, released; a new
// inode (renamed into place, or a new file) is due once released, at a reload by hand, or (polled)
// once the same at two scans. A version left incomplete is looked at again while it stays the same.
bool MarketStore::due(FileState &state, const Candidate &candidate, Rule rule,
                      const std::set<std::string> &released) {
  if (state.taken == candidate.stamp && state.unread.empty()) {
    state.pending.reset();
    state.incomplete = false;
    state.released = false;
    return false;
  }
  const bool same_as_before = state.pending == candidate.stamp;
  if (!same_as_before) state.incomplete = false;
  if (!same_as_before) state.released = false;
  state.pending = candidate.stamp;
  const bool named =
      released.contains(candidate.name) || (!candidate.target.empty() && released.contains(candidate.target));
  state.released = state.released || named || rule == Rule::kTakeAll;
  if (!state.unread.empty()) {
    if (state.skip_scans == 0) return true;
    --state.skip_scans;
    return false;
  }
  if (state.incomplete && same_as_before) return true;
  // Seen written and not yet closed: unchanged for an interval says nothing about its writer.
  if (!named && rule == Rule::kSettled && held_open_.contains(candidate.name)) return false;
  const bool in_place = state.taken && state.taken->inode == candidate.stamp.inode &&
                        state.taken->device == candidate.stamp.device;
  if (in_place) {
    if (!same_as_before && rule == Rule::kTakeAll) deferred_ = true;
    return same_as_before && (rule != Rule::kReleased || state.released || candidate.via_link);
  }
  if (state.released) return true;
  return same_as_before && (rule == Rule::kSettled || candidate.via_link);
}

void MarketStore::refuse(FileState &state, const std::string &path, const std::string &why) {
  if (state.refusal != why) note(log_error_, path + ": " + why);
  state = FileState{};
  state.refusal = why;
}

void MarketStore::report(const std::string &path, const std::string &problem, bool kept) {
  note(log_error_, path + problem + (kept ? "; the version loaded before stays in service" : "; not served"));
}

// A version that could not be read: reported when the reason changes, tried again later, each
// failure in a row doubling the scans in between (up to kMaxSkippedScans).
void MarketStore::note_unread(FileState &state, const std::string &path, const std::string &why, bool kept) {
  const std::string reason = why.empty() ? std::string(kNoMemory) : why;
  if (state.unread != reason) report(path, ": " + reason + (scanned_ ? "" : " at start"), kept);
  state.unread = reason;
  state.skip_scans = std::min((1U << std::min(state.failures, 5U)) - 1, kMaxSkippedScans);
  ++state.failures;
  if (why.empty()) short_of_memory_ = true;
}

bool MarketStore::apply(const std::string &symbol, Entry &entry, Job &job) {
  const std::string path = (dir_ / job.candidate->name).string();
  switch (job.outcome) {
    case Outcome::kSkipped:
      return false;
    case Outcome::kIncomplete:
      entry.state.incomplete = true;
      return false;
    case Outcome::kNoPrices: {  // some other text file: left alone, as files of other names are
      const bool had = entry.good != nullptr;
      entry.state = FileState{};
      entry.state.taken = job.stamp;
      entry.good.reset();
      return had;
    }
    case Outcome::kUnread:
      note_unread(entry.state, path, job.error.message, entry.good != nullptr);
      return false;
    case Outcome::kFailed:
      entry.state.taken = job.stamp;
      entry.state.pending.reset();
      entry.state.unread.clear();
      entry.state.failures = 0;
      entry.state.problem = problem_text(job.error);
      entry.state.error = job.error;
      report(path, entry.state.problem, entry.good != nullptr);
      return false;
    case Outcome::kLoaded:
      break;
  }
  const std::size_t count = job.file.days.size();
  std::shared_ptr<const Series> series;
  try {
    const DataTime modified = data_time(job.stamp, job.read_at, entry.good ? &entry.good->modified : nullptr);
    series = std::make_shared<const Series>(Series{symbol, std::move(job.file.days), job.read_at, modified,
                                                   job.content_hash, std::move(job.file.prices)});
  } catch (const std::bad_alloc &) {
    note_unread(entry.state, path, {}, entry.good != nullptr);
    return false;
  }
  entry.state.taken = job.stamp;
  entry.state.pending.reset();
  entry.state.incomplete = false;
  entry.state.released = false;
  entry.state.unread.clear();
  entry.state.failures = 0;
  entry.state.problem.clear();
  entry.state.error = {};
  entry.skipped_rows = job.file.skipped_rows;
  entry.rounded = job.file.rounded;
  entry.form = job.file.form;
  entry.repeated_days = job.file.repeated_days;
  entry.good = std::move(series);
  if (job.file.skipped_rows > 0) {
    note(log_info_, path + ": " + rows_text(job.file.skipped_rows) +
                        " without prices skipped, the first at line " +
                        std::to_string(job.file.first_skipped_line));
  }
  if (entry.rounded.values > 0) note(log_info_, path + ": " + rounding_text(path, entry.rounded));
  if (entry.repeated_days > 0) note(log_info_, path + ": " + repeated_text(entry.repeated_days));
  if (scanned_) note(log_info_, "reloaded " + path + ": " + days_text(count));
  return true;
}

bool MarketStore::refresh_names(const std::optional<Candidate> &names, Rule rule,
                                const std::set<std::string> &released, int dir_fd) {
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
  const bool kept = names_state_.taken.has_value() && names_state_.problem.empty();
  Job job;
  job.candidate = &*names;
  NameCuts cuts;
  std::variant<std::map<std::string, std::string>, ParseError> parsed;
  try {
    read_file(job, job.content, dir_fd);
    if (job.outcome == Outcome::kLoaded) parsed = parse_names_file(job.content, &cuts);
  } catch (const std::bad_alloc &) {
    job.outcome = Outcome::kUnread;
    job.error.message.clear();
  }
  if (job.outcome == Outcome::kIncomplete) {
    names_state_.incomplete = true;
    return false;
  }
  if (job.outcome == Outcome::kUnread) {
    note_unread(names_state_, path, job.error.message, kept);
    return false;
  }
  names_state_.taken = job.stamp;
  names_state_.pending.reset();
  names_state_.unread.clear();
  names_state_.failures = 0;
  if (job.outcome == Outcome::kFailed) {
    names_state_.problem = problem_text(job.error);
    report(path, names_state_.problem, kept);
    return false;
  }
  if (auto *failure = std::get_if<ParseError>(&parsed)) {
    names_state_.problem = problem_text(*failure);
    report(path, names_state_.problem, kept);
    return false;
  }
  names_state_.problem.clear();
  names_ = std::move(std::get<std::map<std::string, std::string>>(parsed));
  const bool had_names = names_modified_.when != std::chrono::system_clock::time_point{};
  names_modified_ = data_time(job.stamp, job.read_at, had_names ? &names_modified_ : nullptr);
  if (cuts.count > 0) {
    note(log_info_, path + ": " + std::to_string(cuts.count) + (cuts.count == 1 ? " name" : " names") +
                        " longer than " + std::to_string(kMaxNameBytes) + " bytes cut, the first at line " +
                        std::to_string(cuts.first_line));
  }
  return true;
}

namespace {

// Lists the folder `folder`: the price files by the symbol they give, and names.csv when there is one. False
// when it cannot be listed.
bool list_folder(DIR *folder, std::map<std::string, std::vector<MarketStore::Candidate>> &found,
                 std::optional<MarketStore::Candidate> &names) {
  const int dir_fd = ::dirfd(folder);
  errno = 0;
  while (const dirent *entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.starts_with('.')) continue;
    if (name == kNamesFile) {
      names = classify(dir_fd, name);
    } else if (std::string symbol = symbol_of(name); !symbol.empty()) {
      MarketStore::Candidate candidate = classify(dir_fd, name);
      candidate.symbol = std::move(symbol);
      found[candidate.symbol].push_back(std::move(candidate));
    }
    errno = 0;
  }
  return errno == 0;
}

}  // namespace

bool MarketStore::scan(Rule rule, const std::set<std::string> &released, std::stop_token stop) {
  // The folder is opened once per scan (following a link to it: a folder replaced on purpose is
  // seen now); the listing and every open go through this one descriptor.
  const std::unique_ptr<DIR, DirCloser> folder(::opendir(dir_.c_str()));
  const int dir_fd = folder ? ::dirfd(folder.get()) : -1;
  std::map<std::string, std::vector<Candidate>> found;  // by symbol
  std::optional<Candidate> names;
  struct stat folder_info {};
  if (dir_fd < 0 || ::fstat(dir_fd, &folder_info) != 0 || !list_folder(folder.get(), found, names)) {
    const std::string why = errno_text(errno);
    if (folder_problem_ != why) note(log_error_, dir_.string() + ": cannot list the data folder: " + why);
    folder_problem_ = why;
    return false;
  }
  folder_problem_.clear();
  folder_device_ = static_cast<std::uint64_t>(folder_info.st_dev);
  folder_inode_ = static_cast<std::uint64_t>(folder_info.st_ino);
  std::map<std::string, Candidate> seen;
  const bool clashes_changed = take_clashes(found, seen);
  const bool first = !scanned_;
  bool changed = first || publish_due_ || clashes_changed;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (seen.contains(entry->first)) {
      ++entry;
      continue;
    }
    if (entry->second.good) {
      changed = true;
      if (!clashes_.contains(entry->second.file))
        note(log_info_,
             (dir_ / entry->second.file).string() + " is gone; " + entry->first + " is no longer served");
    }
    entry = entries_.erase(entry);
  }
  std::vector<Job> jobs;
  std::vector<std::string> job_symbols;
  for (const auto &[symbol, candidate] : seen) {
    Entry &entry = entries_[symbol];
    entry.file = candidate.name;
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
  run_jobs(jobs, stop, dir_fd);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    changed = apply(job_symbols[i], entries_[job_symbols[i]], jobs[i]) || changed;
  }
  changed = refresh_names(names, rule, released, dir_fd) || changed;
  scanned_ = true;
  if (first && short_of_memory_) {
    publish_due_ = true;  // no market of part of the folder at start
  } else if (changed || problems_locked() != published_problems_) {
    publish_due_ = true;
    publish();
    publish_due_ = false;
  }
  count_problems();
  return true;
}

// Moves the candidates of symbols that one file gives into `seen`; the files of a symbol that
// several give are refused, each naming the others, and logged once. True when that set changed.
bool MarketStore::take_clashes(std::map<std::string, std::vector<Candidate>> &found,
                               std::map<std::string, Candidate> &seen) {
  std::map<std::string, std::string> clashes;
  for (auto &[symbol, candidates] : found) {
    if (candidates.size() == 1) {
      seen.emplace(symbol, std::move(candidates.front()));
      continue;
    }
    for (const Candidate &candidate : candidates) {
      std::string others;
      for (const Candidate &other : candidates) {
        if (&other != &candidate) others += (others.empty() ? "" : " and ") + other.name;
      }
      clashes[candidate.name] = "gives the symbol " + symbol + ", as " + others +
                                " does; neither is served: remove or rename one of them";
    }
  }
  for (const auto &[name, why] : clashes) {
    const auto known = clashes_.find(name);
    if (known == clashes_.end() || known->second != why)
      note(log_error_, (dir_ / name).string() + ": " + why);
  }
  const bool changed = clashes != clashes_;
  clashes_ = std::move(clashes);
  return changed;
}

void MarketStore::count_problems() {
  std::size_t problems =
      (names_state_.problem.empty() && names_state_.refusal.empty() ? 0 : 1) + clashes_.size();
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
  published_problems_ = problems_locked();
  auto market = std::make_shared<const Market>(
      std::move(listings), names_.empty() ? DataTime{} : names_modified_, published_problems_);
  std::lock_guard lock(mutex_);
  current_ = std::move(market);
  load_info_.last_load = std::chrono::system_clock::now();
}

std::vector<MarketStore::FileStatus> MarketStore::statuses() const {
  std::lock_guard lock(scan_mutex_);
  return statuses_locked();
}

std::vector<MarketStore::Problem> MarketStore::problems() const {
  std::lock_guard lock(scan_mutex_);
  return problems_locked();
}

std::vector<MarketStore::Problem> MarketStore::problems_locked() const {
  std::vector<Problem> problems;
  for (FileStatus &status : statuses_locked()) {
    for (Problem &problem : status.problems) problems.push_back(std::move(problem));
  }
  return problems;
}

std::vector<MarketStore::FileStatus> MarketStore::statuses_locked() const {
  std::vector<FileStatus> out;
  const auto refused = [](const std::string &path, const std::string &why) {
    return FileStatus{
        false, false, path + ": " + why, {Problem{Problem::Kind::kRefused, path, 0, 0, {}, why}}};
  };
  const auto state_line = [&](const std::string &path, const FileState &state) {
    if (!state.refusal.empty()) return refused(path, state.refusal);
    if (!state.problem.empty()) {
      const ParseError &error = state.error;
      return FileStatus{false,
                        false,
                        path + state.problem,
                        {Problem{Problem::Kind::kRefused, path, error.line, error.column, error.column_name,
                                 error.message}}};
    }
    if (!state.unread.empty()) return refused(path, state.unread);
    if (state.incomplete) {
      return FileStatus{false, false,
                        path +
                            ": its last line has no line feed yet; taken once it has one or has not "
                            "changed for 10 s"};
    }
    return FileStatus{};
  };
  for (const auto &[name, why] : clashes_) out.push_back(refused((dir_ / name).string(), why));
  for (const auto &[symbol, entry] : entries_) {
    const std::string path = (dir_ / entry.file).string();
    FileStatus status = state_line(path, entry.state);
    if (!status.line.empty()) {
      out.push_back(std::move(status));
      continue;
    }
    if (!entry.good) continue;  // seen changing for the first time: nothing to say yet
    const auto &days = entry.good->days;
    std::string line = path + ": " + symbol + ", " + std::string(entry.form) + ", " + days_text(days.size());
    if (!days.empty())
      line += " from " + iso_date(days.back().date()) + " to " + iso_date(days.front().date());
    line += ", " + rows_text(entry.skipped_rows) + " skipped";
    FileStatus served{true, false, std::move(line)};
    if (entry.rounded.values > 0) {
      const RoundingNote &note = entry.rounded;
      served.line += ", " + rounding_text(path, note);
      served.problems.push_back(Problem{Problem::Kind::kNote, path, note.line, note.column, note.column_name,
                                        rounding_text(path, note)});
    }
    if (entry.repeated_days > 0) {
      const std::string repeated = repeated_text(entry.repeated_days);
      served.line += ", " + repeated;
      served.problems.push_back(Problem{Problem::Kind::kNote, path, 0, 0, {}, repeated});
    }
    out.push_back(std::move(served));
  }
  std::sort(out.begin(), out.end(), [](const FileStatus &a, const FileStatus &b) { return a.line < b.line; });
  const std::string names_path = (dir_ / kNamesFile).string();
  FileStatus names = state_line(names_path, names_state_);
  names.names = true;
  if (!names.line.empty()) {
    out.push_back(std::move(names));
  } else if (names_state_.taken) {
    out.push_back(FileStatus{
        true, true,
        names_path + ": " + std::to_string(names_.size()) + (names_.size() == 1 ? " name" : " names")});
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
    note_reloading();
    rule = Rule::kTakeAll;
  }
  if (!scanned_) rule = Rule::kTakeAll;
  return scan_within_memory(rule, released, stop);
}

// With inotify, watches the folder until it goes away or is replaced, then watches the folder of
// that name again (polling while there is none).
void MarketStore::watch(std::stop_token stop, std::chrono::milliseconds interval, Watch how) {
  if (wake_fd_ < 0) return;
  watching_.store(true);
  const std::stop_callback wake_on_stop(stop, [this] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  });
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
  watching_.store(false);
}

void MarketStore::poll_once(std::stop_token stop, std::chrono::milliseconds interval) {
  wait_for_wake(-1, interval);
  if (stop.stop_requested()) return;
  scan_forced_or(Rule::kSettled, {}, stop);
}

namespace {

// What a batch of inotify events says: the names closed after writing or moved in (and new links),
// whether events were lost, and whether the folder itself went away.
struct EventBatch {
  std::set<std::string> released;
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
    const bool settled_due = std::chrono::steady_clock::now() >= next_settled_scan;
    const Rule rule = settling_scans > 0 || settled_due ? Rule::kSettled : Rule::kReleased;
    if (settling_scans > 0) --settling_scans;
    if (rule == Rule::kSettled) next_settled_scan = std::chrono::steady_clock::now() + interval;
    {
      std::lock_guard lock(scan_mutex_);
      held_open_ = written;
    }
    scan_forced_or(rule, batch.released, stop);
    if (batch.folder_gone) return;  // watched again once it is back; polled meanwhile
    std::lock_guard lock(scan_mutex_);
    const bool replaced = static_cast<std::uint64_t>(watched.st_dev) != folder_device_ ||
                          static_cast<std::uint64_t>(watched.st_ino) != folder_inode_;
    if (replaced && folder_problem_.empty()) return;  // another folder by that name now (ln -sfn)
  }
}

}  // namespace tickora::service
