// The service's signals, taken by a thread of its own instead of by a handler: SIGINT and SIGTERM
// ask it to stop, SIGHUP to reload the data folder.
#ifndef TICKORA_SERVICE_SIGNALS_H
#define TICKORA_SERVICE_SIGNALS_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tickora::service {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every thread it starts from
// then on. Call it first in main, before any thread exists; a SignalThread then takes them.
void block_service_signals();

class SignalThread {
 public:
  // Calls `on_stop(signal)` for SIGINT and SIGTERM and `on_reload()` for SIGHUP, one at a time, on
  // its own thread, from construction until destruction. What they throw goes to `on_error` (when
  // set) as its what(), and the thread goes on taking signals.
  SignalThread(std::function<void(int)> on_stop, std::function<void()> on_reload,
               std::function<void(const std::string &)> on_error = {});
  ~SignalThread();  // within 0.1 s
  SignalThread(const SignalThread &) = delete;
  SignalThread &operator=(const SignalThread &) = delete;

 private:
  void run();
  void take(int signal);
  void report_failure(int signal) noexcept;  // in a catch block

  std::function<void(int)> on_stop_;
  std::function<void()> on_reload_;
  std::function<void(const std::string &)> on_error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_SIGNALS_H
