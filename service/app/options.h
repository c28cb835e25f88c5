// tickora_server's command line: what it may be told, and its reading.
#ifndef TICKORA_SERVICE_OPTIONS_H
#define TICKORA_SERVICE_OPTIONS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace tickora::service {

struct Options {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 8080;
  std::filesystem::path data_dir;  // --data, else the installed sample, else the source tree's
  bool quiet = false;
  bool verbose = false;
  bool check = false;
  bool zero_based_months = false;
  double request_timeout_s = 10.0;
  double reload_interval_s = 1.0;  // 0: no checks for changed files, reloads by SIGHUP only
  double shutdown_grace_s = 10.0;
  double drain_s = 0.0;
  unsigned max_age_s = 0;
  std::size_t cache_mb = 256;  // of answers kept ready between requests; 0 keeps none
  unsigned threads = 4;        // the default: the machine's cores, 1 to 4
};

// "10 s", "0.5 s".
std::string seconds_text(double seconds);
std::chrono::milliseconds milliseconds_of(double seconds);

// Reads the command line into `options`. Returns the exit status when the program ends here: 0
// after --help or --version (printed on `out`), 2 after an unknown option or a bad value, named on
// one line of `err` with the pointer to --help.
std::optional<int> parse_options(int argc, const char *const *argv, Options &options, std::ostream &out,
                                 std::ostream &err);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_OPTIONS_H
