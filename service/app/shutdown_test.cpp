// The phases of a stop, driven by signals given by hand and short real timers; every wait for
// the io_context's end is bounded.
#include "shutdown.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tickora::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The io_context runs on runner_ while the test's own thread gives the signals, so the step
// counters are atomic and the mutex guards lines_.
class ShutdownTest : public ::testing::Test {
 protected:
  // A Shutdown whose steps are counted; `drained_at_once` makes the listener's drain immediate,
  // as when no connection is open.
  void start(double drain_s, double grace_s, bool drained_at_once) {
    Shutdown::Steps steps{[this] { ++first_load_stops_; }, [this] { ++drains_; },
                          [this, drained_at_once](std::function<void()> drained) {
                            ++accepts_stopped_;
                            // Called from within the step, so io_.stop() comes before Shutdown has
                            // even set its grace timer.
                            if (drained_at_once) drained();
                          }};
    shutdown_ = std::make_unique<Shutdown>(io_, Shutdown::Times{drain_s, grace_s}, std::move(steps),
                                           [this](const std::string &line) {
                                             const std::lock_guard lock(mutex_);
                                             lines_.push_back(line);
                                           });
    // The promise moves into the thread and is fulfilled after run() returns, which makes ended_
    // ready at the loop's end. A moved promise cannot be used again, so a test calls start() once.
    runner_ = std::thread([this, done = std::move(promise_)]() mutable {
      io_.run();
      done.set_value();
    });
    // Taken before any signal is given, so the time measured later is never shorter than the timer
    // under test.
    started_ = Clock::now();
  }
  void TearDown() override {
    // Stopped before the join: the work guard would otherwise keep run() going, and the join would
    // never return, in a test that leaves the loop running.
    io_.stop();
    if (runner_.joinable()) runner_.join();
  }
  // Whether the io_context ended within `limit`.
  bool ends_within(std::chrono::milliseconds limit) {
    return ended_.wait_for(limit) == std::future_status::ready;
  }
  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

  boost::asio::io_context io_;
  // Without this guard run() would return at once for want of work, before a signal has posted
  // anything.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  std::promise<void> promise_;
  // Must be taken here, while promise_ still holds its state; start() moves the promise away.
  std::future<void> ended_ = promise_.get_future();
  std::thread runner_;
  std::unique_ptr<Shutdown> shutdown_;
  std::atomic<int> first_load_stops_{0}, drains_{0}, accepts_stopped_{0};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  Clock::time_point started_;
};

TEST_F(ShutdownTest, ASignalDuringTheFirstLoadStopsItAndNothingElse) {
  start(0, 10, true);
  // start_serving() has not been called, so the phase is still kLoading.
  shutdown_->on_signal(SIGTERM);
  EXPECT_EQ(first_load_stops_, 1);
  EXPECT_FALSE(shutdown_->start_serving());
  EXPECT_FALSE(ends_within(100ms));  // the service ends it, after the first load
  EXPECT_EQ(accepts_stopped_, 0);
  EXPECT_TRUE(lines().empty());
}

TEST_F(ShutdownTest, WithoutADrainItStopsAcceptingAndEndsOnceDrained) {
  start(0, 10, true);
  ASSERT_TRUE(shutdown_->start_serving());
  shutdown_->on_signal(SIGTERM);
  ASSERT_TRUE(ends_within(2s));
  EXPECT_EQ(accepts_stopped_, 1);
  EXPECT_EQ(first_load_stops_, 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"signal 15, shutting down; answers in flight have 10 s"});
}

TEST_F(ShutdownTest, TheGraceTimeEndsWhatIsStillOpen) {
  // drained() is never called here, so only the grace timer can end the loop.
  start(0, 0.05, false);
  ASSERT_TRUE(shutdown_->start_serving());
  shutdown_->on_signal(SIGINT);
  ASSERT_TRUE(ends_within(2s));
  EXPECT_GE(Clock::now() - started_, 50ms);
  EXPECT_EQ(lines(), (std::vector<std::string>{"signal 2, shutting down; answers in flight have 0.05 s",
                                               "shutdown grace over, closing the connections left"}));
}

TEST_F(ShutdownTest, ADrainServesOnThenStops) {
  start(0.1, 10, true);
  ASSERT_TRUE(shutdown_->start_serving());
  shutdown_->on_signal(SIGTERM);
  // Can be checked without waiting: on_signal() calls start_draining itself, on this thread,
  // before it posts the timer's work.
  EXPECT_EQ(drains_, 1);
  EXPECT_EQ(accepts_stopped_, 0);  // still accepting while draining
  // The end comes from drained() after 0.1 s of drain; the grace of 10 s would be too late for
  // this limit.
  ASSERT_TRUE(ends_within(2s));
  EXPECT_GE(Clock::now() - started_, 100ms);
  EXPECT_EQ(accepts_stopped_, 1);
  EXPECT_EQ(lines(), (std::vector<std::string>{"signal 15, draining for 0.1 s: /healthz answers 503",
                                               "drained, shutting down; answers in flight have 10 s"}));
}

TEST_F(ShutdownTest, ASecondSignalEndsAtOnce) {
  // Both times are far beyond the 1 s limit below, so an end within it can only come from the
  // second signal.
  start(60, 60, false);
  ASSERT_TRUE(shutdown_->start_serving());
  shutdown_->on_signal(SIGTERM);
  shutdown_->on_signal(SIGINT);
  ASSERT_TRUE(ends_within(1s));
  // The second signal stopped the loop before the drain timer fired, so the step never ran.
  EXPECT_EQ(accepts_stopped_, 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"signal 15, draining for 60 s: /healthz answers 503",
                                               "signal 2 again, stopping at once"}));
}

}  // namespace
}  // namespace tickora::service
