// The service from start to end, and --check. Every thread it starts runs a guarded entry loop
// (thread_entries.h), and a signal only ever asks for something: the signal thread never waits
// for a load, a reload or a connection.
#include "service.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "check_report.h"
#include "signals.h"

namespace tickora::service {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::string endpoint_text(const tcp::endpoint &endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

ListenerOptions listener_options(const Options &options, LineLog &log, const ServiceHealth &health,
                                 RenderingCache &renderings, QuoteBooks &quote_books) {
  ListenerOptions listener;
  listener.request_timeout = milliseconds_of(options.request_timeout_s);
  listener.access_log = options.quiet ? nullptr : &log;
  listener.error_log = &log;
  listener.verbose = options.verbose;
  listener.answers.zero_based_months = options.zero_based_months;
  listener.health = &health;
  listener.max_age = std::chrono::seconds(options.max_age_s);
  if (options.cache_mb > 0) {
    listener.answers.renderings = &renderings;
    listener.answers.quote_books = &quote_books;
  }
  return listener;
}

}  // namespace

void prepare_process() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

int run_check(const Options &options) {
  MarketStore store(options.data_dir, [](const std::string &) {});
  std::stop_source stop;
  std::atomic<int> stopped_by{0};
  bool listed = false;
  {
    const SignalThread signals(
        [&](int signal) {
          stopped_by.store(signal);
          stop.request_stop();
        },
        [] {});
    listed = store.refresh(stop.get_token());
  }
  if (const int signal = stopped_by.load(); signal != 0) {
    std::fprintf(stderr, "tickora_server: signal %d, check stopped\n", signal);
    return 128 + signal;
  }
  return write_check_report(store, options.data_dir, listed, stdout);
}

Service::Service(Options options)
    : options_(std::move(options)),
      log_(STDERR_FILENO),
      log_line_([this](const std::string &line) { log(line); }),
      store_(options_.data_dir, log_line_, log_line_),
      health_(TICKORA_VERSION, store_),
      renderings_(options_.cache_mb << 20),
      io_(1),
      shutdown_(io_, Shutdown::Times{options_.drain_s, options_.shutdown_grace_s},
                Shutdown::Steps{[this] { first_load_.request_stop(); },
                                [this] { health_.set(ServiceHealth::State::kDraining); },
                                [this](std::function<void()> drained) {
                                  reloads_.request_stop();
                                  listener_->shut_down(std::move(drained));
                                }},
                log_line_) {}

void Service::log(const std::string &line) {
  log_.write("tickora_server: " + line);
}

int Service::run() {
  const SignalThread signals([this](int signal) { shutdown_.on_signal(signal); },
                             [this] {
                               log("SIGHUP, reloading " + options_.data_dir.string());
                               store_.request_reload();
                             },
                             log_line_);
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  // io_ ends only by stop(): it may run out of work (no acceptor) while connections still drain.
  const Guard service_guard = asio::make_work_guard(io_);
  std::vector<Guard> guards;
  for (unsigned i = 0; i < options_.threads; ++i) {
    connection_loops_.push_back(std::make_unique<asio::io_context>(1));
    guards.push_back(asio::make_work_guard(*connection_loops_.back()));
  }
  if (!listen()) return 1;
  listener_->start();
  std::vector<std::jthread> workers;
  for (const auto &loop : connection_loops_) {
    workers.emplace_back([this, &loop = *loop] { serve_connections(loop, log_line_); });
  }
  // The service's own loop ends it: once io_ stops (drained, grace over, a second signal, a
  // failed load), so do the connections' loops, whatever they still hold.
  workers.emplace_back([this, &guards] {
    serve_connections(io_, log_line_);
    guards.clear();
    for (const auto &loop : connection_loops_) loop->stop();
  });
  std::jthread reloader;
  const std::optional<int> ended = load();
  if (ended) {
    io_.stop();
  } else {
    health_.set(ServiceHealth::State::kServing);
    std::printf("tickora_server listening on %s\n", endpoint_text(listener_->local_endpoint()).c_str());
    std::fflush(stdout);
    reloader = start_reloads();
  }
  workers.clear();  // joins once the io_context has stopped
  reloads_.request_stop();
  reloader = {};  // joins
  listener_->forget_drained();
  return ended.value_or(0);
}

// The port is open from the start, so that a health check can tell "loading" from "gone".
bool Service::listen() {
  try {
    ListenerOptions options = listener_options(options_, log_, health_, renderings_, quote_books_);
    for (const auto &loop : connection_loops_) options.connection_loops.push_back(loop.get());
    listener_.emplace(io_, tcp::endpoint(asio::ip::make_address(options_.bind), options_.port), store_,
                      std::move(options));
    return true;
  } catch (const std::exception &e) {
    log("cannot listen on " + options_.bind + " port " + std::to_string(options_.port) + ": " + e.what());
    return false;
  }
}

std::optional<int> Service::load() {
  const auto stopped = [this] {
    log("stopped during the first load");
    return 0;
  };
  const bool loaded = store_.refresh(first_load_.get_token());
  if (first_load_.stop_requested()) return stopped();
  if (!loaded) return 1;
  const std::size_t symbols = store_.current()->size();
  log(std::to_string(symbols) + (symbols == 1 ? " symbol from " : " symbols from ") +
      options_.data_dir.string());
  if (!shutdown_.start_serving()) return stopped();
  return std::nullopt;
}

// The reload thread: the watch of the folder, or with no reload interval the reloads that SIGHUP
// asks for only. Stopped with the service's first step of a stop, so that a reload in progress
// ends between two files and never holds up the exit.
std::jthread Service::start_reloads() {
  std::chrono::milliseconds interval{0};
  if (options_.reload_interval_s > 0) interval = std::max(milliseconds_of(options_.reload_interval_s), 1ms);
  return std::jthread([this, interval] {
    run_until_stopped(
        reloads_.get_token(), [this, interval](std::stop_token stop) { store_.watch(stop, interval); }, 1s,
        log_line_, "reloading");
  });
}

}  // namespace tickora::service
