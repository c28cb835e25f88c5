// Child processes for the client tests: fork, exec, read both pipes with poll, kill at the deadline.
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tickora::test {
namespace {

using Clock = std::chrono::steady_clock;

// Called only in the forked child, so the changes never reach the environment of the test process.
void apply_environment(const ProcessOptions &options) {
  for (const auto &[name, value] : options.env) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

// Does not return: either exec replaces the process image, or the child leaves with status 127,
// the shell's code for a command not found. _exit skips the exit handlers and stdio buffers copied
// from the parent.
[[noreturn]] void exec_child(const std::vector<std::string> &command, const ProcessOptions &options) {
  apply_environment(options);
  std::vector<char *> argv;
  argv.reserve(command.size() + 1);
  // The pointers refer to the strings in `command`, which must stay unchanged until exec; execvp
  // wants non-const pointers, hence the cast.
  for (const auto &word : command) argv.push_back(const_cast<char *>(word.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// Reads what is ready on `fd` into `sink`; false once the pipe is closed.
bool drain(int fd, std::string &sink) {
  char chunk[65536];
  const ssize_t count = ::read(fd, chunk, sizeof chunk);
  if (count > 0) {
    sink.append(chunk, static_cast<std::size_t>(count));
    return true;
  }
  // An interrupted read counts as still open and is tried again after the next poll; end of file
  // and other errors end the pipe.
  return count < 0 && errno == EINTR;
}

}  // namespace

ProcessResult run_process(const std::string &program, const std::vector<std::string> &args,
                          const ProcessOptions &options) {
  // With a prefix, its first word becomes the program executed and `program` just one of its
  // arguments.
  std::vector<std::string> command = options.prefix;
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());

  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec drops the original pipe ends at exec. The copies that dup2 makes on the standard
  // descriptors do not inherit the flag, so they survive.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, STDIN_FILENO);
    exec_child(command, options);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  ProcessResult result;
  const auto deadline = start + options.timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  // Both pipes are served in one loop, because a child that fills one pipe while the parent waits
  // on the other would block.
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(child, SIGKILL);
      // Output collected up to here stays in the result.
      break;
    }
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up can arrive with data still in the pipe, so it leads to a read as well; only
      // drain decides that the pipe is finished.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      if (!drain(fds[i].fd, i == 0 ? result.out : result.err)) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, and the cleanup after the loop skips them, so each
        // end is closed once.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto &fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // Only one of the two cases applies. A child killed at the deadline keeps exit_status -1 and
  // reports SIGKILL in `signal`.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ProcessResult run_client(const std::vector<std::string> &args, ProcessOptions options) {
  // try_emplace leaves an entry the caller made untouched; otherwise the nullopt removes an
  // http_proxy inherited from the developer's shell.
  options.env.try_emplace("http_proxy", std::nullopt);
  return run_process(TICKORA_CLIENT_PATH, args, options);
}

}  // namespace tickora::test
