// What the stop signals (SIGINT, SIGTERM) do, from the first load to the end of the service.
#ifndef TICKORA_SERVICE_SHUTDOWN_H
#define TICKORA_SERVICE_SHUTDOWN_H

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>

namespace tickora::service {

// During the first load a stop signal ends it and the service exits: nothing was served yet.
// Later a first signal drains (when a drain time is set: /healthz answers 503, so that load
// balancers send no new requests, while everything is still served), then stops accepting and
// lets the answers in flight finish, for the grace time at most; a second one ends at once. The
// end is io.stop(): the threads running the io_context return.
class Shutdown {
 public:
  struct Times {
    double drain_s = 0;  // 0: no drain
    double grace_s = 10;
  };
  struct Steps {
    std::function<void()> stop_first_load;  // on the signal's thread
    std::function<void()> start_draining;   // on the signal's thread
    // On the io_context: no new connections, no more reloads; `drained` once the last connection
    // has ended (on any thread, or never).
    std::function<void(std::function<void()> drained)> stop_accepting;
  };
  using Logger = std::function<void(const std::string &)>;

  // `io` and whatever the steps touch must outlive this object.
  Shutdown(boost::asio::io_context &io, Times times, Steps steps, Logger log);
  Shutdown(const Shutdown &) = delete;
  Shutdown &operator=(const Shutdown &) = delete;

  // For SIGINT and SIGTERM, from any thread.
  void on_signal(int signal);
  // Once the first load is done: false when a signal stopped it first.
  bool start_serving();

 private:
  enum class Phase { kLoading, kStoppedWhileLoading, kServing };
  void stop_accepting();  // on the io_context

  boost::asio::io_context &io_;
  Times times_;
  Steps steps_;
  Logger log_;
  boost::asio::steady_timer drain_timer_;
  boost::asio::steady_timer grace_timer_;
  std::atomic<Phase> phase_{Phase::kLoading};
  std::atomic<bool> stopping_{false};
};

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_SHUTDOWN_H
