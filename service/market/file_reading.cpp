// Reading the file versions a scan chose: each is opened beneath the folder, read whole only when
// it is complete and still the version listed, and parsed, several files at once.
//
// A version still being written is left for later: one whose last line has no line feed (unless
// it has not changed for kSettleTime), and one that changed since it was listed or while it was
// read.
#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>

#include "beneath.h"
#include "content_hash.h"
#include "store_files.h"

namespace tickora::service::store_files {
namespace {

using namespace std::chrono_literals;

// Far above any real price file; stops a stray huge file from exhausting memory.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;
// A file whose last line has no line feed is taken once it has not changed for this long.
constexpr auto kSettleTime = 10s;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool settled(const MarketStore::FileStamp &stamp) {
  return now_ns() - stamp.mtime_ns >= std::chrono::nanoseconds(kSettleTime).count();
}

// Opens the candidate's file for reading beneath the folder; O_NONBLOCK keeps a file swapped for a
// FIFO since the listing from blocking the scan.
int open_candidate(int dir_fd, const MarketStore::Candidate &candidate) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (candidate.via_link) return open_beneath(dir_fd, candidate.name, kFlags);
  return ::openat(dir_fd, candidate.name.c_str(), kFlags | O_NOFOLLOW);
}

}  // namespace

void read_file(MarketStore::Job &job, std::string &content, int dir_fd,
               const MarketStore::ReadHook &before_read) {
  if (before_read) before_read(job.candidate->name);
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

namespace {

// Reads and parses one price file. Out of memory, the job is kUnread with an error text of no
// allocation, and the buffer is let go; anything else thrown is left to the caller.
void load_price_file(MarketStore::Job &job, std::string &buffer, int dir_fd,
                     const MarketStore::ReadHook &before_read) {
  try {
    read_file(job, buffer, dir_fd, before_read);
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
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace

// Runs every job, on as many threads as the machine has cores (fewer when no more can be started),
// taking the next job as each ends. The first failure other than out of memory ends the work of
// every thread (the scan is dropped), and is rethrown once they have all ended.
void run_jobs(std::vector<MarketStore::Job> &jobs, std::stop_token stop, int dir_fd,
              const MarketStore::ReadHook &before_read) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto work = [&]() noexcept {
    try {
      std::string buffer;
      while (!stop.stop_requested() && !failed.load()) {
        const std::size_t index = next.fetch_add(1);
        if (index >= jobs.size()) return;
        load_price_file(jobs[index], buffer, dir_fd, before_read);
      }
    } catch (...) {
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      failed.store(true);
    }
  };
  const std::size_t threads = std::min(usable_cores(), jobs.size());
  {
    std::vector<std::jthread> helpers;
    try {
      helpers.reserve(threads);
      for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    } catch (const std::exception &) {
      // Out of memory or of threads (a thread's stack is address space too): the ones started do it.
    }
    work();
  }  // joins the helpers
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tickora::service::store_files
