// The command line by CLI11: every option with its default, its range and its help line. A value
// out of range is refused here, so that the service never starts with one.
#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>

namespace tickora::service {
namespace {

namespace fs = std::filesystem;

// The installed layout (bin/../share/tickora/sample) first, then the source tree's sample.
fs::path default_data_dir() {
  // The error_code overloads keep a missing link or folder from throwing; either one falls through
  // to the source tree's sample.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Two parents drop the program's name and its bin folder: /opt/t/bin/tickora_server gives
    // /opt/t/share/tickora/sample.
    const fs::path installed = exe.parent_path().parent_path() / "share" / "tickora" / "sample";
    if (fs::is_directory(installed, ec)) return installed;
  }
  return fs::path(TICKORA_SOURCE_SAMPLE_DIR);
}

// The options are bound by reference, so `o` and `data` must outlive the parse. Each
// capture_default_str copies the value held at this moment into the help text, so a default must
// be set before this call.
void add_options(CLI::App &app, Options &o, std::string &data) {
  app.add_option("--port,-p", o.port, "TCP port to listen on; 0 picks a free one")->capture_default_str();
  app.add_option("--bind,-b", o.bind, "address to listen on")->capture_default_str();
  app.add_option("--data,-d", data,
                 "folder of SYMBOL.csv price files and names.csv (default: the sample market)")
      ->check(CLI::ExistingDirectory);
  app.add_flag("--quiet,-q", o.quiet, "no access log on standard error");
  app.add_flag("--verbose,-v", o.verbose, "also log idle connections closed at the request time-out");
  app.add_flag("--check", o.check,
               "read the data folder as the server would, print one line per file and exit: 0 when every "
               "file reads, 1 otherwise");
  app.add_flag("--zero-based-months", o.zero_based_months,
               "history months a and d count January as 0 (older clients)");
  app.add_option("--request-timeout", o.request_timeout_s,
                 "seconds a request head may take, the wait on a kept-alive connection included")
      ->check(CLI::Range(0.05, 3600.0))
      ->capture_default_str();
  // Zero is in the range because it means off. A tiny value such as 0.0004 also passes and becomes
  // 0 ms in milliseconds_of, which is why start_reloads raises any positive interval to at least 1
  // ms.
  app.add_option("--reload-interval", o.reload_interval_s,
                 "seconds between checks for changed price files; 0 turns it off")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  app.add_option("--shutdown-grace", o.shutdown_grace_s,
                 "seconds that answers in flight may take to finish after SIGTERM or SIGINT")
      ->check(CLI::Range(0.0, 3600.0))
      ->capture_default_str();
  app.add_option("--drain", o.drain_s,
                 "seconds between SIGTERM and the stop during which /healthz answers 503 and everything "
                 "else is served as before")
      ->check(CLI::Range(0.0, 3600.0))
      ->capture_default_str();
  app.add_option("--max-age", o.max_age_s,
                 "seconds caches may serve a data answer without asking again; 0 makes them revalidate")
      ->check(CLI::Range(0U, 31536000U))
      ->capture_default_str();
  // The upper bound of 2^20 megabytes is 2^40 bytes once the service shifts it left by 20, which
  // fits a 64-bit size.
  app.add_option("--cache-mb", o.cache_mb,
                 "megabytes of answers kept ready between requests (each symbol's history and quote, "
                 "rendered once per version of its file); 0 keeps none")
      ->check(CLI::Range(std::size_t{0}, std::size_t{1} << 20))
      ->capture_default_str();
  app.add_option("--threads", o.threads, "threads serving connections")
      ->check(CLI::Range(1U, 256U))
      ->capture_default_str();
  app.set_version_flag("--version", "tickora_server " TICKORA_VERSION, "print the version and exit");
}

}  // namespace

std::string seconds_text(double seconds) {
  std::array<char, 32> text{};
  // %g drops trailing zeros, so 10.0 gives "10 s" and 2.5 gives "2.5 s"; it keeps six significant
  // digits.
  std::snprintf(text.data(), text.size(), "%g s", seconds);
  return text.data();
}

std::chrono::milliseconds milliseconds_of(double seconds) {
  // The cast cuts off what is below a millisecond: 2.5 gives 2500, 0.0509 gives 50.
  return std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

std::optional<int> parse_options(int argc, const char *const *argv, Options &options, std::ostream &out,
                                 std::ostream &err) {
  CLI::App app{
      "tickora_server: answers the tickora library's current-quote (/d/quotes.csv) and history\n"
      "(/table.csv) requests from one CSV price file per symbol. Point the client at it with\n"
      "http_proxy=http://127.0.0.1:PORT."};
  // hardware_concurrency may return 0 when the count is unknown, and the clamp makes that 1. This
  // comes before add_options so that --help shows the machine's own default; --threads may still
  // go up to 256.
  options.threads = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
  std::string data;
  add_options(app, options, data);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    // Help and version requests derive from ParseError in CLI11, so they must be caught ahead of
    // it, or they would end with status 2 and a message on `err`.
    return app.exit(e, out, err);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e, out, err);
  } catch (const CLI::ParseError &e) {
    std::string what = e.what();
    // CLI11's message may span lines; joining them keeps the error itself to one line, followed by
    // the help hint.
    std::replace(what.begin(), what.end(), '\n', ' ');
    err << "tickora_server: " << what << "\nTry 'tickora_server --help'.\n";
    return 2;
  }
  // Reached only after a successful parse. An empty string means --data was not given, as a given
  // value has to name an existing directory.
  options.data_dir = data.empty() ? default_data_dir() : fs::path(data);
  return std::nullopt;
}

}  // namespace tickora::service
