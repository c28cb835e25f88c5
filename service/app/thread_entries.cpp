// Thread entry loops. Logging itself may fail for want of memory; a line that cannot be logged is
// dropped, never thrown out of the thread.
#include "thread_entries.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "options.h"

namespace tickora::service {
namespace {

// Callers are already inside a catch block of a thread's loop, where an exception from the logger
// would leave the loop.
void log_dropping_failures(const LogLine &log, const std::string &line) noexcept {
  try {
    log(line);
  } catch (...) {
  }
}

}  // namespace

std::string current_exception_text() {
  try {
    // Rethrows the exception being handled to learn its type; outside a catch block this would
    // call std::terminate.
    throw;
  } catch (const std::exception &e) {
    return e.what();
  } catch (...) {
    return "an unknown exception";
  }
}

void serve_connections(boost::asio::io_context &io, const LogLine &log) {
  while (true) {
    try {
      // After a handler has thrown, run() may be called again without restart(), and it takes up
      // the handlers still queued.
      io.run();
      return;
    } catch (...) {
      log_dropping_failures(log, "a connection failed: " + current_exception_text());
    }
  }
}

void run_until_stopped(std::stop_token stop, const std::function<void(std::stop_token)> &work,
                       std::chrono::milliseconds pause, const LogLine &log, std::string_view what) {
  // Local to the call: they guard no shared data and serve only the pause that a stop request can
  // cut short.
  std::mutex mutex;
  std::condition_variable_any stopped;
  while (!stop.stop_requested()) {
    try {
      work(stop);
      return;
    } catch (...) {
      log_dropping_failures(log, std::string(what) + " failed: " + current_exception_text() +
                                     "; started again in " +
                                     seconds_text(static_cast<double>(pause.count()) / 1000));
    }
    std::unique_lock lock(mutex);
    // The predicate is never true, so a spurious wakeup does not shorten the pause.
    stopped.wait_for(lock, stop, pause, [] { return false; });
  }
}

}  // namespace tickora::service
