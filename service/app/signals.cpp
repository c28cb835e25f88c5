// Signals by sigtimedwait on one thread: what a signal starts (a shutdown, a reload) may take
// locks and allocate, which a signal handler may not, and it works before the io_context runs,
// during the first load of the folder.
#include "signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "thread_entries.h"

namespace tickora::service {
namespace {

sigset_t service_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void block_service_signals() {
  const sigset_t set = service_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalThread::SignalThread(std::function<void(int)> on_stop, std::function<void()> on_reload,
                           std::function<void(const std::string &)> on_error)
    : on_stop_(std::move(on_stop)),
      on_reload_(std::move(on_reload)),
      on_error_(std::move(on_error)),
      thread_([this] { run(); }) {}

SignalThread::~SignalThread() {
  stop_ = true;
  thread_.join();
}

void SignalThread::run() {
  const sigset_t set = service_signals();
  const timespec tick{0, 100'000'000};  // how soon the destructor is noticed
  while (!stop_) {
    const int signal = sigtimedwait(&set, nullptr, &tick);
    if (signal < 0) continue;  // EAGAIN at the tick, or EINTR
    try {
      take(signal);
    } catch (...) {
      report_failure(signal);
    }
  }
}

void SignalThread::take(int signal) {
  if (signal == SIGHUP) {
    on_reload_();
  } else {
    on_stop_(signal);
  }
}

void SignalThread::report_failure(int signal) noexcept {
  try {
    if (on_error_) on_error_("signal " + std::to_string(signal) + " failed: " + current_exception_text());
  } catch (...) {
    // Not even that could be said (out of memory): the signal is dropped, the thread goes on.
  }
}

}  // namespace tickora::service
