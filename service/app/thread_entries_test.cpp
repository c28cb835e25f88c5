// Every thread entry of the service survives what the work it runs throws: the io_context
// workers, the reload thread's loop and the signal thread.
#include "thread_entries.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "signals.h"

namespace tickora::service {
namespace {

using namespace std::chrono_literals;

// Lines logged from any thread.
class Lines {
 public:
  LogLine logger() {
    return [this](const std::string &line) {
      const std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> get() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Polls `done` every 10 ms for at most 5 s.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(ThreadEntries, AConnectionHandlerThatThrowsLosesOnlyItself) {
  boost::asio::io_context io;
  Lines lines;
  bool later_ran = false;
  boost::asio::post(io, [] { throw std::runtime_error("injected"); });
  boost::asio::post(io, [] { throw 42; });
  boost::asio::post(io, [&] { later_ran = true; });
  serve_connections(io, lines.logger());  // returns once the io_context runs out of work
  EXPECT_TRUE(later_ran);
  EXPECT_EQ(lines.get(), (std::vector<std::string>{"a connection failed: injected",
                                                   "a connection failed: an unknown exception"}));
}

TEST(ThreadEntries, TheReloadLoopRunsItsWorkAgainAfterAFailureUntilStopped) {
  Lines lines;
  std::atomic<int> runs{0};
  std::stop_source stop;
  std::thread loop([&] {
    run_until_stopped(
        stop.get_token(),
        [&](std::stop_token token) {
          if (++runs == 1) throw std::runtime_error("injected");
          while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
        },
        20ms, lines.logger(), "reloading");
  });
  EXPECT_TRUE(eventually([&] { return runs.load() == 2; }));
  stop.request_stop();
  loop.join();
  EXPECT_EQ(lines.get(), std::vector<std::string>{"reloading failed: injected; started again in 0.02 s"});
}

TEST(ThreadEntries, AStopDuringThePauseAfterAFailureEndsTheLoopAtOnce) {
  Lines lines;
  std::stop_source stop;
  const auto started = std::chrono::steady_clock::now();
  std::thread loop([&] {
    run_until_stopped(
        stop.get_token(), [](std::stop_token) { throw std::runtime_error("injected"); }, 60s, lines.logger(),
        "reloading");
  });
  EXPECT_TRUE(eventually([&] { return !lines.get().empty(); }));
  stop.request_stop();
  loop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The signal thread: a callback that throws is reported, and the next signal is still taken.
TEST(ThreadEntries, TheSignalThreadSurvivesACallbackThatThrows) {
  Lines lines;
  std::atomic<int> stopped_by{0};
  const SignalThread signals([&](int signal) { stopped_by = signal; },
                             [] { throw std::runtime_error("injected"); }, lines.logger());
  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  EXPECT_TRUE(eventually([&] { return !lines.get().empty(); }));
  EXPECT_EQ(lines.get(), std::vector<std::string>{"signal 1 failed: injected"});
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_TRUE(eventually([&] { return stopped_by.load() == SIGTERM; }));
}

}  // namespace
}  // namespace tickora::service
