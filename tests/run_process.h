// Runs a program as a child process with a bounded wait and captures what it prints.
#ifndef TICKORA_TESTS_RUN_PROCESS_H
#define TICKORA_TESTS_RUN_PROCESS_H

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tickora::test {

struct ProcessResult {
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
  int exit_status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;        // the signal that ended it, or 0
  bool timed_out = false;
  std::chrono::milliseconds elapsed{0};
};

struct ProcessOptions {
  // Variables set (value) or removed (nullopt) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::chrono::milliseconds timeout{20000};  // the child is killed after this
  std::vector<std::string> prefix;           // e.g. {"valgrind", "--error-exitcode=99"}
};

// Runs `program` with `args` (argv[1..]) and waits at most options.timeout.
ProcessResult run_process(const std::string &program, const std::vector<std::string> &args,
                          const ProcessOptions &options = {});

// Runs the tickora_client built with the tests, without http_proxy unless options set it.
ProcessResult run_client(const std::vector<std::string> &args, ProcessOptions options = {});

}  // namespace tickora::test

#endif  // TICKORA_TESTS_RUN_PROCESS_H
