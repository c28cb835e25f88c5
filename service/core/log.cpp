// The service's log. Requests and file errors put text from outside into it, so everything is
// escaped and bounded; and since standard error may be a pipe that nobody drains, only one thread
// of its own ever blocks on the descriptor. It retries EINTR and short writes; a failed write
// (EPIPE, say) drops the batch.
#include "log.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "write_all.h"

namespace tickora::service {
namespace {

constexpr std::size_t kQuotedBytes = 200;
constexpr std::size_t kLineBytes = 4096;
constexpr auto kCloseWait = std::chrono::seconds(2);

void append_hex(std::string &out, unsigned char u) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[u >> 4];
  out += kHex[u & 0xF];
}

// Control bytes as \xHH, the rest as it is (names in UTF-8 stay readable); cut to kLineBytes.
std::string safe_line(std::string_view line) {
  std::string out;
  out.reserve(std::min(line.size(), kLineBytes) + 1);
  for (char c : line) {
    if (out.size() >= kLineBytes) {
      out += "...(line of " + std::to_string(line.size()) + " bytes)";
      break;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      append_hex(out, u);
    } else {
      out += c;
    }
  }
  out += '\n';
  return out;
}

}  // namespace

struct LineLog::Shared {
  int fd = -1;
  std::size_t capacity = 0;
  std::mutex mutex;
  std::condition_variable wake;     // the writer: lines queued, or stop
  std::condition_variable written;  // flush(): a batch went out
  std::deque<std::string> queue;
  std::uint64_t queued = 0;          // lines ever queued
  std::uint64_t done = 0;            // lines ever taken and written (or failed)
  std::uint64_t dropped = 0;         // lines ever dropped
  std::uint64_t dropped_logged = 0;  // of those, already reported
  bool stop = false;
  bool finished = false;

  void run();
};

void LineLog::Shared::run() {
  std::unique_lock lock(mutex);
  while (true) {
    wake.wait(lock, [this] { return stop || !queue.empty() || dropped != dropped_logged; });
    if (queue.empty() && dropped == dropped_logged && stop) break;
    std::string batch;
    if (dropped != dropped_logged) {
      batch = "tickora_server: " + std::to_string(dropped - dropped_logged) +
              " log lines dropped while the log could not be written\n";
      dropped_logged = dropped;
    }
    std::size_t lines = 0;
    while (!queue.empty() && batch.size() < 65536) {
      batch += queue.front();
      queue.pop_front();
      ++lines;
    }
    lock.unlock();
    write_all(fd, batch);
    lock.lock();
    done += lines;
    written.notify_all();
  }
  finished = true;
  written.notify_all();
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      append_hex(out, u);
    } else {
      out += c;
    }
  }
  return out;
}

std::string log_piece(std::string_view text) {
  std::string out = printable(text.substr(0, kQuotedBytes));
  if (text.size() > kQuotedBytes) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string log_quoted(std::string_view text) {
  return "\"" + log_piece(text) + "\"";
}

LineLog::LineLog(int fd, std::size_t capacity) : shared_(std::make_shared<Shared>()) {
  shared_->fd = fd;
  shared_->capacity = capacity;
  std::thread([shared = shared_] { shared->run(); }).detach();  // ends when stopped; see ~LineLog
}

LineLog::~LineLog() {
  std::unique_lock lock(shared_->mutex);
  shared_->stop = true;
  shared_->wake.notify_one();
  // A writer stuck on a descriptor nobody reads keeps its own reference to the queue and ends
  // with the process.
  shared_->written.wait_for(lock, kCloseWait, [this] { return shared_->finished; });
}

void LineLog::write(std::string_view line) {
  std::string text = safe_line(line);
  std::lock_guard lock(shared_->mutex);
  if (shared_->queue.size() >= shared_->capacity) {
    ++shared_->dropped;
    return;
  }
  shared_->queue.push_back(std::move(text));
  ++shared_->queued;
  shared_->wake.notify_one();
}

bool LineLog::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  const std::uint64_t target = shared_->queued;
  return shared_->written.wait_for(lock, limit, [&] { return shared_->done >= target; });
}

std::uint64_t LineLog::dropped() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->dropped;
}

}  // namespace tickora::service
