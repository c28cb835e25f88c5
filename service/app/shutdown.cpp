// The stop of the service in its phases. A signal is taken on the signal thread, which must never
// wait: what takes time (the drain, the grace) runs on timers of the io_context.
#include "shutdown.h"

#include <boost/asio/post.hpp>

#include "options.h"

namespace tickora::service {

// Both timers run on the same io_context that on_signal() stops, so a stopped loop runs neither
// handler.
Shutdown::Shutdown(boost::asio::io_context &io, Times times, Steps steps, Logger log)
    : io_(io),
      times_(times),
      steps_(std::move(steps)),
      log_(std::move(log)),
      drain_timer_(io),
      grace_timer_(io) {}

bool Shutdown::start_serving() {
  Phase loading = Phase::kLoading;
  // The phase leaves kLoading only once, so of this call and a signal's exchange in on_signal()
  // the first wins and the other sees its exchange fail.
  return phase_.compare_exchange_strong(loading, Phase::kServing);
}

void Shutdown::on_signal(int signal) {
  const std::string name = "signal " + std::to_string(signal);
  Phase loading = Phase::kLoading;
  if (phase_.compare_exchange_strong(loading, Phase::kStoppedWhileLoading)) {
    steps_.stop_first_load();
    return;
  }
  // exchange() returns the old value: the first signal to get here reads false and goes on, a
  // later one reads true.
  if (stopping_.exchange(true)) {
    log_(name + " again, stopping at once");
    io_.stop();
    return;
  }
  if (times_.drain_s <= 0) {
    log_(name + ", shutting down; answers in flight have " + seconds_text(times_.grace_s));
    // Posted, since a timer must not be used from two threads at once and this is the signal's
    // thread.
    boost::asio::post(io_, [this] { stop_accepting(); });
    return;
  }
  steps_.start_draining();
  log_(name + ", draining for " + seconds_text(times_.drain_s) + ": /healthz answers 503");
  boost::asio::post(io_, [this] {
    drain_timer_.expires_after(milliseconds_of(times_.drain_s));
    drain_timer_.async_wait([this](const boost::system::error_code &ec) {
      if (ec) return;
      log_("drained, shutting down; answers in flight have " + seconds_text(times_.grace_s));
      stop_accepting();
    });
  });
}

void Shutdown::stop_accepting() {
  steps_.stop_accepting([this] { io_.stop(); });
  // The grace counts from here, after the drain: 5 s of drain and 10 s of grace end by about 15 s.
  grace_timer_.expires_after(milliseconds_of(times_.grace_s));
  grace_timer_.async_wait([this](const boost::system::error_code &ec) {
    if (ec) return;
    log_("shutdown grace over, closing the connections left");
    io_.stop();
  });
}

}  // namespace tickora::service
