// tickora_server: a local quote service answering the requests of the tickora library from
// CSV price files, directly or as the http_proxy of the client.
//
// Standard output carries one line, "tickora_server listening on ADDRESS:PORT", once the socket
// listens; everything else (file errors, the access log) goes to standard error.
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "health.h"
#include "listener.h"
#include "log.h"
#include "signals.h"
#include "store.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// The installed layout (bin/../share/tickora/sample) first, then the source tree's sample.
fs::path default_data_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path().parent_path() / "share" / "tickora" / "sample";
    if (fs::is_directory(installed, ec)) return installed;
  }
  return fs::path(TICKORA_SOURCE_SAMPLE_DIR);
}

std::string endpoint_text(const tcp::endpoint &endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

// Prints what the store read of every file, then "N files served, M refused, K notes"; 0 when
// nothing is refused, 1 otherwise, and 1 for a folder without a price file or one not listed.
int print_check(const tickora::service::MarketStore &store, const fs::path &data_dir, bool listed) {
  using Problem = tickora::service::FileProblem;
  std::size_t served = 0;
  std::size_t refused = 0;
  std::size_t notes = 0;
  std::size_t price_files = 0;
  for (const auto &status : store.statuses()) {
    std::printf("%s\n", status.line.c_str());
    ++(status.served ? served : refused);
    price_files += status.names ? 0 : 1;
    notes += static_cast<std::size_t>(
        std::count_if(status.problems.begin(), status.problems.end(),
                      [](const Problem &p) { return p.kind == Problem::Kind::kNote; }));
  }
  if (!listed || price_files == 0) {
    if (!listed) std::printf("%s: cannot list the data folder\n", data_dir.c_str());
    std::printf("no price files in %s\n", data_dir.c_str());
    return 1;
  }
  const auto plural = [](std::size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::printf("%s served, %zu refused, %s\n", plural(served, "file", "files").c_str(), refused,
              plural(notes, "note", "notes").c_str());
  return refused == 0 ? 0 : 1;
}

// "10 s", "0.5 s".
std::string seconds_text(double seconds) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%g s", seconds);
  return text.data();
}

// Lets the process use every descriptor it may (a busy service holds one per connection).
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Parses the command line into the options bound to `app`. Returns the exit status when the
// program ends here: 0 after --help or --version (printed on standard output), 2 after an unknown
// option or a bad value, named on one line of standard error with the pointer to --help.
std::optional<int> parse_command_line(CLI::App &app, int argc, char **argv) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    std::string what = e.what();
    std::replace(what.begin(), what.end(), '\n', ' ');
    std::fprintf(stderr, "tickora_server: %s\nTry 'tickora_server --help'.\n", what.c_str());
    return 2;
  }
}

// Where the service is, for a signal: stopping in the first load, or serving.
enum class Phase { kLoading, kStoppedWhileLoading, kServing };

}  // namespace

// Out of memory before the market is served (the options, the log, the first load's own
// bookkeeping) ends the process with status 1 and a line that says so, never with terminate.
int main(int argc, char **argv) try {
  // First of all: a SIGHUP or SIGTERM that comes this early is a reload or a clean stop, taken by
  // the signal thread once it runs, and not the end of the process. Every thread inherits the mask.
  tickora::service::block_service_signals();
  CLI::App app{
      "tickora_server: answers the tickora library's current-quote (/d/quotes.csv) and history\n"
      "(/table.csv) requests from one CSV price file per symbol. Point the client at it with\n"
      "http_proxy=http://127.0.0.1:PORT."};
  std::string bind = "127.0.0.1";
  std::uint16_t port = 8080;
  std::string data;
  bool quiet = false;
  bool verbose = false;
  bool check = false;
  bool zero_based_months = false;
  double request_timeout_s = 10.0;
  double reload_s = 1.0;
  double shutdown_grace_s = 10.0;
  double drain_s = 0.0;
  unsigned max_age_s = 0;
  std::size_t cache_mb = 256;
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
  app.add_option("--port,-p", port, "TCP port to listen on; 0 picks a free one")->capture_default_str();
  app.add_option("--bind,-b", bind, "address to listen on")->capture_default_str();
  app.add_option("--data,-d", data,
                 "folder of SYMBOL.csv price files and names.csv (default: the sample market)")
      ->check(CLI::ExistingDirectory);
  app.add_flag("--quiet,-q", quiet, "no access log on standard error");
  app.add_flag("--verbose,-v", verbose, "also log idle connections closed at the request time-out");
  app.add_flag("--check", check,
               "read the data folder as the server would, print one line per file and exit: 0 when every "
               "file reads, 1 otherwise");
  app.add_flag("--zero-based-months", zero_based_months,
               "history months a and d count January as 0 (older clients)");
  app.add_option("--request-timeout", request_timeout_s,
                 "seconds a request head may take, the wait on a kept-alive connection included")
      ->check(CLI::Range(0.05, 3600.0))
      ->capture_default_str();
  app.add_option("--reload-interval", reload_s,
                 "seconds between checks for changed price files; 0 turns it off")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  app.add_option("--shutdown-grace", shutdown_grace_s,
                 "seconds that answers in flight may take to finish after SIGTERM or SIGINT")
      ->check(CLI::Range(0.0, 3600.0))
      ->capture_default_str();
  app.add_option("--drain", drain_s,
                 "seconds between SIGTERM and the stop during which /healthz answers 503 and everything "
                 "else is served as before")
      ->check(CLI::Range(0.0, 3600.0))
      ->capture_default_str();
  app.add_option("--max-age", max_age_s,
                 "seconds caches may serve a data answer without asking again; 0 makes them revalidate")
      ->check(CLI::Range(0U, 31536000U))
      ->capture_default_str();
  app.add_option("--cache-mb", cache_mb,
                 "megabytes of answers kept ready between requests (each symbol's history and quote, "
                 "rendered once per version of its file); 0 keeps none")
      ->check(CLI::Range(std::size_t{0}, std::size_t{1} << 20))
      ->capture_default_str();
  app.add_option("--threads", threads, "threads serving connections")
      ->check(CLI::Range(1U, 256U))
      ->capture_default_str();
  app.set_version_flag("--version", "tickora_server " TICKORA_VERSION, "print the version and exit");
  if (const std::optional<int> status = parse_command_line(app, argc, argv)) return *status;

  raise_descriptor_limit();
  std::signal(SIGPIPE, SIG_IGN);  // a peer gone mid-answer is an error code, not the end of the service
  tickora::service::LineLog log(STDERR_FILENO);
  const fs::path data_dir = data.empty() ? default_data_dir() : fs::path(data);
  if (check) {
    tickora::service::MarketStore store(data_dir, [](const std::string &) {});
    const bool listed = store.refresh();
    return print_check(store, data_dir, listed);
  }
  const auto log_line = [&log](const std::string &line) { log.write("tickora_server: " + line); };
  tickora::service::MarketStore store(data_dir, log_line, log_line);
  tickora::service::ServiceHealth health(TICKORA_VERSION, store);
  asio::io_context io(static_cast<int>(threads));
  std::optional<tickora::service::Listener> listener;
  asio::steady_timer drain_timer(io);
  asio::steady_timer grace_timer(io);
  std::stop_source first_load;
  std::atomic<Phase> phase = Phase::kLoading;
  std::atomic<bool> stopping = false;

  // On the io_context: no new connections, and the answers in flight have the grace time.
  const auto shut_down = [&] {
    listener->shut_down([&io] { io.stop(); });
    grace_timer.expires_after(std::chrono::milliseconds(static_cast<long>(shutdown_grace_s * 1000)));
    grace_timer.async_wait([&](const boost::system::error_code &ec) {
      if (ec) return;
      log.write("tickora_server: shutdown grace over, closing the connections left");
      io.stop();
    });
  };
  // During the first load a stop request ends it and the service exits: nothing was served yet.
  // Later a first signal drains (when --drain asks for it: /healthz answers 503, so that load
  // balancers send no new requests, while everything is still served), then stops accepting and
  // lets the answers in flight finish, for the grace time at most; a second one ends at once.
  const auto on_stop = [&](int signal) {
    const std::string name = "tickora_server: signal " + std::to_string(signal);
    Phase loading = Phase::kLoading;
    if (phase.compare_exchange_strong(loading, Phase::kStoppedWhileLoading)) {
      first_load.request_stop();
      return;
    }
    if (stopping.exchange(true)) {
      log.write(name + " again, stopping at once");
      io.stop();
      return;
    }
    if (drain_s <= 0) {
      log.write(name + ", shutting down; answers in flight have " + seconds_text(shutdown_grace_s));
      asio::post(io, shut_down);
      return;
    }
    health.set(tickora::service::ServiceHealth::State::kDraining);
    log.write(name + ", draining for " + seconds_text(drain_s) + ": /healthz answers 503");
    asio::post(io, [&] {
      drain_timer.expires_after(std::chrono::milliseconds(static_cast<long>(drain_s * 1000)));
      drain_timer.async_wait([&](const boost::system::error_code &ec) {
        if (ec) return;
        log.write("tickora_server: drained, shutting down; answers in flight have " +
                  seconds_text(shutdown_grace_s));
        shut_down();
      });
    });
  };
  const auto on_reload = [&] {
    log.write("tickora_server: SIGHUP, reloading " + data_dir.string());
    store.reload_now();
  };
  tickora::service::SignalThread signals(on_stop, on_reload);

  // The port is open from the start, so that a health check can tell "loading" from "gone";
  // until the first load is done every other request gets 503.
  tickora::service::ListenerOptions options;
  options.request_timeout = std::chrono::milliseconds(static_cast<long>(request_timeout_s * 1000));
  options.access_log = quiet ? nullptr : &log;
  options.error_log = &log;
  options.verbose = verbose;
  options.answers.zero_based_months = zero_based_months;
  tickora::service::RenderingCache renderings(cache_mb << 20);
  tickora::service::QuoteBooks quote_books;
  if (cache_mb > 0) {
    options.answers.renderings = &renderings;
    options.answers.quote_books = &quote_books;
  }
  options.health = &health;
  options.max_age = std::chrono::seconds(max_age_s);
  try {
    listener.emplace(io, tcp::endpoint(asio::ip::make_address(bind), port), store, options);
  } catch (const std::exception &e) {
    log.write("tickora_server: cannot listen on " + bind + " port " + std::to_string(port) + ": " + e.what());
    return 1;
  }
  listener->start();
  // A handler that throws (out of memory, say) loses its own connection only; the thread goes on.
  const auto serve = [&io, &log] {
    while (true) {
      try {
        io.run();
        return;
      } catch (const std::exception &e) {
        log.write(std::string("tickora_server: a connection failed: ") + e.what());
      }
    }
  };
  std::vector<std::jthread> workers;
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back(serve);
  const auto end_serving = [&](int status) {
    io.stop();
    workers.clear();  // joins
    listener->forget_drained();
    return status;
  };

  const auto stopped_while_loading = [&] {
    log.write("tickora_server: stopped during the first load");
    return end_serving(0);
  };
  const bool loaded = store.refresh(first_load.get_token());
  if (first_load.stop_requested()) return stopped_while_loading();
  if (!loaded) return end_serving(1);
  const std::size_t symbols = store.current()->size();
  log.write("tickora_server: " + std::to_string(symbols) +
            (symbols == 1 ? " symbol from " : " symbols from ") + data_dir.string());
  Phase loading = Phase::kLoading;
  if (!phase.compare_exchange_strong(loading, Phase::kServing)) return stopped_while_loading();
  health.set(tickora::service::ServiceHealth::State::kServing);
  std::printf("tickora_server listening on %s\n", endpoint_text(listener->local_endpoint()).c_str());
  std::fflush(stdout);

  std::jthread reloader;
  if (reload_s > 0) {
    const std::chrono::milliseconds interval(static_cast<long>(reload_s * 1000));
    reloader = std::jthread([&store, interval](std::stop_token stop) { store.watch(stop, interval); });
  }
  workers.clear();  // joins once the io_context has stopped
  listener->forget_drained();
  return 0;
} catch (const std::bad_alloc &) {
  constexpr std::string_view kLine = "tickora_server: out of memory before the market could be served\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kLine.data(), kLine.size());
  return 1;
}
