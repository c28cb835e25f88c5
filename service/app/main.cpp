// tickora_server: a local quote service answering the requests of the tickora library from
// CSV price files, directly or as the http_proxy of the client.
//
// Standard output carries one line, "tickora_server listening on ADDRESS:PORT", once the socket
// listens; everything else (file errors, the access log) goes to standard error.
#include <unistd.h>

#include <iostream>
#include <new>
#include <string>
#include <string_view>

#include "options.h"
#include "service.h"
#include "signals.h"

namespace {

void write_stderr(std::string_view line) {
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

// Out of memory before the market is served (the options, the log, the first load's own
// bookkeeping) ends the process with status 1 and a line that says so, never with terminate.
int main(int argc, char **argv) try {
  // First of all: a SIGHUP or SIGTERM that comes this early is a reload or a clean stop, taken by
  // the signal thread once it runs, and not the end of the process. Every thread inherits the mask.
  tickora::service::block_service_signals();
  tickora::service::Options options;
  if (const auto status = tickora::service::parse_options(argc, argv, options, std::cout, std::cerr)) {
    return *status;
  }
  tickora::service::prepare_process();
  if (options.check) return tickora::service::run_check(options);
  return tickora::service::Service(std::move(options)).run();
} catch (const std::bad_alloc &) {
  write_stderr("tickora_server: out of memory before the market could be served\n");
  return 1;
} catch (const std::exception &e) {
  write_stderr(std::string("tickora_server: ") + e.what() + "\n");
  return 1;
}
