// The reloading store: lists the data folder, decides which file versions to read, has them
// read in parallel and publishes a new Market when anything changed.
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

#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <variant>

#include "store_files.h"

namespace tickora::service {

using namespace store_files;

namespace {

// A file that keeps failing to be read is tried at most this many scans apart.
constexpr unsigned kMaxSkippedScans = 31;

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
  return scan_guarded(scanned_ ? ReadRule::kSettled : ReadRule::kEveryChange, {}, stop);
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
// service stays, and whatever the scan changed is published by the next scan that can. A scan
// that fails otherwise (a file reader that throws) is dropped the same way and logged with why.
bool MarketStore::scan_guarded(ReadRule rule, const std::set<std::string> &finished, std::stop_token stop) {
  const bool first = !scanned_;
  short_of_memory_ = false;
  deferred_ = false;
  std::string why = "out of memory";
  try {
    const bool listed = scan(rule, finished, stop);
    if (!first || !short_of_memory_) return listed;
  } catch (const std::bad_alloc &) {
    publish_pending_ = true;
  } catch (const std::exception &e) {
    publish_pending_ = true;
    why = std::string("failure (") + e.what() + ")";
  } catch (...) {
    publish_pending_ = true;
    why = "failure";
  }
  note(log_error_, first ? why + " while loading " + dir_.string() + " at start; no market to serve"
                         : why + " while scanning " + dir_.string() +
                               "; the market in service stays, the scan is tried again");
  return false;
}

// Whether the candidate's version is to be read now. A version already taken is not. A file that
// could not be read is tried again after its back-off. A file changed in place (the inode taken
// before) must be the same as at the previous scan, and, between polls, finished; a new inode
// (renamed into place, or a new file) is read once finished, at a reload by hand, or (polled) once
// the same at two scans. A version left incomplete is looked at again while it stays the same.
bool MarketStore::should_read(FileState &state, const Candidate &candidate, ReadRule rule,
                              const std::set<std::string> &finished) {
  if (state.taken == candidate.stamp && state.unread.empty()) {
    state.pending.reset();
    state.incomplete = false;
    state.finished = false;
    return false;
  }
  const bool same_as_before = state.pending == candidate.stamp;
  if (!same_as_before) state.incomplete = false;
  if (!same_as_before) state.finished = false;
  state.pending = candidate.stamp;
  const bool named =
      finished.contains(candidate.name) || (!candidate.target.empty() && finished.contains(candidate.target));
  state.finished = state.finished || named || rule == ReadRule::kEveryChange;
  if (!state.unread.empty()) {
    if (state.skip_scans == 0) return true;
    --state.skip_scans;
    return false;
  }
  if (state.incomplete && same_as_before) return true;
  // Seen written and not yet closed: unchanged for an interval says nothing about its writer.
  if (!named && rule == ReadRule::kSettled && held_open_.contains(candidate.name)) return false;
  const bool in_place = state.taken && state.taken->inode == candidate.stamp.inode &&
                        state.taken->device == candidate.stamp.device;
  if (in_place) {
    if (!same_as_before && rule == ReadRule::kEveryChange) deferred_ = true;
    return same_as_before && (rule != ReadRule::kFinishedOnly || state.finished || candidate.via_link);
  }
  if (state.finished) return true;
  return same_as_before && (rule == ReadRule::kSettled || candidate.via_link);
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
  entry.state.finished = false;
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

bool MarketStore::refresh_names(const std::optional<Candidate> &names, ReadRule rule,
                                const std::set<std::string> &finished, int dir_fd) {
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
  if (!should_read(names_state_, *names, rule, finished)) return false;
  const bool kept = names_state_.taken.has_value() && names_state_.problem.empty();
  Job job;
  job.candidate = &*names;
  NameCuts cuts;
  std::variant<std::map<std::string, std::string>, ParseError> parsed;
  try {
    read_file(job, job.content, dir_fd, before_read_);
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

bool MarketStore::scan(ReadRule rule, const std::set<std::string> &finished, std::stop_token stop) {
  // The folder is opened once per scan (following a link to it: a folder replaced on purpose is
  // seen now); the listing and every open go through this one descriptor.
  const std::unique_ptr<DIR, DirCloser> folder(::opendir(dir_.c_str()));
  const int dir_fd = folder ? ::dirfd(folder.get()) : -1;
  std::vector<Candidate> found;  // ordered by symbol
  found.reserve(entries_.size() + clashes_.size() + 16);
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
  const bool clashes_changed = take_clashes(found);
  const std::vector<Candidate> &seen = found;  // one file a symbol, ordered by symbol
  const bool first = !scanned_;
  bool changed = first || publish_pending_ || clashes_changed;
  // Both are ordered by symbol: one walk drops the entries of files gone and pairs the others.
  auto next_seen = seen.begin();
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    while (next_seen != seen.end() && next_seen->symbol < entry->first) ++next_seen;
    if (next_seen != seen.end() && next_seen->symbol == entry->first) {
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
  auto known = entries_.begin();
  for (const Candidate &candidate : seen) {
    const std::string &symbol = candidate.symbol;
    if (known == entries_.end() || known->first != symbol) known = entries_.try_emplace(known, symbol);
    Entry &entry = known->second;
    ++known;
    if (entry.file != candidate.name) entry.file = candidate.name;
    if (!candidate.refusal.empty()) {
      changed = entry.good != nullptr || changed;
      refuse(entry.state, (dir_ / candidate.name).string(), candidate.refusal);
      entry.good.reset();
      continue;
    }
    entry.state.refusal.clear();
    if (!should_read(entry.state, candidate, rule, finished)) continue;
    Job job;
    job.candidate = &candidate;
    jobs.push_back(std::move(job));
    job_symbols.push_back(symbol);
  }
  run_jobs(jobs, stop, dir_fd, before_read_);
  if (stop.stop_requested()) {
    // Stopped between two files: nothing of this scan is taken, and the next one (if any) reads
    // what it had read again.
    publish_pending_ = publish_pending_ || changed;
    return true;
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    changed = apply(job_symbols[i], entries_[job_symbols[i]], jobs[i]) || changed;
  }
  changed = refresh_names(names, rule, finished, dir_fd) || changed;
  scanned_ = true;
  if (first && short_of_memory_) {
    publish_pending_ = true;  // no market of part of the folder at start
  } else if (changed || problems_locked() != published_problems_) {
    publish_pending_ = true;
    publish();
    publish_pending_ = false;
  }
  count_problems();
  return true;
}

// Leaves in `found` (ordered by symbol) only the symbols that one file gives; the files of a
// symbol that several give are refused, each naming the others, and logged once. True when that
// set changed.
bool MarketStore::take_clashes(std::vector<Candidate> &found) {
  std::map<std::string, std::string> clashes;
  auto kept = found.begin();
  for (auto group = found.begin(); group != found.end();) {
    const auto end =
        std::find_if(group, found.end(), [&](const Candidate &c) { return c.symbol != group->symbol; });
    if (end - group == 1) {
      if (kept != group) *kept = std::move(*group);
      ++kept;
      group = end;
      continue;
    }
    for (auto candidate = group; candidate != end; ++candidate) {
      std::string others;
      for (auto other = group; other != end; ++other) {
        if (other != candidate) others += (others.empty() ? "" : " and ") + other->name;
      }
      clashes[candidate->name] = "gives the symbol " + group->symbol + ", as " + others +
                                 " does; neither is served: remove or rename one of them";
    }
    group = end;
  }
  found.erase(kept, found.end());
  for (const auto &[name, why] : clashes) {
    const auto known = clashes_.find(name);
    if (known == clashes_.end() || known->second != why)
      note(log_error_, (dir_ / name).string() + ": " + why);
  }
  const bool changed = clashes != clashes_;
  clashes_ = std::move(clashes);
  return changed;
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

}  // namespace tickora::service
