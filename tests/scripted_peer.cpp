// The scripted peer: one acceptor thread on a non-blocking listening socket, connections served
// in order on that thread (or each on its own thread), every socket wait a poll of at most one
// slice so that the stop flag is seen quickly.
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace tickora::test {
namespace {

constexpr milliseconds kSlice{20};
// Limits the whole read of one request, not each wait for more bytes.
constexpr milliseconds kRequestWait{5000};
constexpr milliseconds kDrainWait{2000};
constexpr milliseconds kSendWait{10000};  // a client that stops reading for this long is gone
// Checked before each receive, so a recorded request can pass it by up to one chunk less a byte.
constexpr std::size_t kMaxRequestBytes = 1 << 20;

using Clock = std::chrono::steady_clock;

// Waits for `events` on fd for at most one slice. 1: ready, 0: not yet, -1: error.
int poll_slice(int fd, short events) {
  pollfd pfd{fd, events, 0};
  const int n = ::poll(&pfd, 1, static_cast<int>(kSlice.count()));
  // An interrupted poll counts as "not yet", which sends the caller back to its loop to check the
  // stop flag and deadline again.
  if (n < 0) return errno == EINTR ? 0 : -1;
  return n > 0 ? 1 : 0;
}

// Searches everything received so far, so a blank line split between two receives is still found.
bool has_blank_line(std::string_view bytes) {
  return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

// A TCP socket bound to the loopback address at `port` (0: any free one), not yet listening; -1 with
// errno set on failure. The caller owns the descriptor. A listener reuses the address of one that
// just closed; a socket that must keep its port to itself does not.
int bind_loopback(std::uint16_t port, bool ipv6, bool reuse_address) {
  // Non-blocking, because a socket reported ready may still have nothing to give; the call then
  // fails with EAGAIN instead of hanging past the stop flag.
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int one = 1;
  if (reuse_address) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 addr6{};
  addr6.sin6_family = AF_INET6;
  addr6.sin6_port = htons(port);
  addr6.sin6_addr = in6addr_loopback;
  const bool bound = ipv6 ? ::bind(fd, reinterpret_cast<const sockaddr *>(&addr6), sizeof addr6) == 0
                          : ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
  if (!bound) {
    // close may overwrite errno, and the callers build their error text from it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// bind_loopback, then listening; -1 with errno set on failure.
int listen_on(std::uint16_t port, bool ipv6 = false) {
  const int fd = bind_loopback(port, ipv6, true);
  // One return covers both a failed bind (-1, errno already set) and a successful listen.
  if (fd < 0 || ::listen(fd, 64) == 0) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

// The port a bound socket of either family has.
std::uint16_t bound_port(int fd) {
  // sockaddr_storage has room for either family; the family that getsockname fills in selects the
  // cast.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  return addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_port)
                                    : ntohs(reinterpret_cast<const sockaddr_in *>(&addr)->sin_port);
}

}  // namespace

Step ReadRequest() {
  // The initializers follow the field order of Step: kind, bytes, count, piece, delay.
  return Step{Step::Kind::kReadRequest, {}, 0, 0, milliseconds{0}};
}
Step ReadBytes(std::size_t count) {
  return Step{Step::Kind::kReadBytes, {}, count, 0, milliseconds{0}};
}
Step Send(std::string bytes) {
  return Step{Step::Kind::kSend, std::move(bytes), 0, 0, milliseconds{0}};
}
Step SendInPieces(std::string bytes, std::size_t piece, milliseconds delay) {
  return Step{Step::Kind::kSend, std::move(bytes), 0, piece, delay};
}
Step Drip(std::string bytes, milliseconds interval) {
  return SendInPieces(std::move(bytes), 1, interval);
}
Step SendFill(std::size_t count, char fill) {
  // The fill byte travels as a one-character string, since run_step takes it from bytes[0].
  return Step{Step::Kind::kFill, std::string(1, fill), count, 0, milliseconds{0}};
}
Step Stall(milliseconds duration) {
  return Step{Step::Kind::kStall, {}, 0, 0, duration};
}
Step Close() {
  return Step{Step::Kind::kClose, {}, 0, 0, milliseconds{0}};
}
Step Reset() {
  return Step{Step::Kind::kReset, {}, 0, 0, milliseconds{0}};
}

// Port 0 lets the system choose. The socket is never passed to listen, so connection attempts are
// refused while the port stays taken.
RefusingPort::RefusingPort() : fd_(bind_loopback(0, false, false)) {
  if (fd_ < 0) throw std::runtime_error(std::string("refusing port: ") + std::strerror(errno));
  port_ = bound_port(fd_);
}

RefusingPort::~RefusingPort() {
  ::close(fd_);
}

std::string RefusingPort::proxy_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Tries a real bind and listen, then gives the port back, so the answer holds only for the moment
// of the call.
bool can_listen_on(std::uint16_t port) {
  const int fd = listen_on(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The single script becomes a one-element list, and repeat_last_ makes script_for ignore the
// connection index.
ScriptedPeer::ScriptedPeer(Script script, PeerOptions options)
    : scripts_{std::move(script)}, repeat_last_(true) {
  start(options);
}

ScriptedPeer::ScriptedPeer(std::vector<Script> scripts, PeerOptions options) : scripts_(std::move(scripts)) {
  start(options);
}

ScriptedPeer::ScriptedPeer(Responder responder, PeerOptions options) : responder_(std::move(responder)) {
  start(options);
}

void ScriptedPeer::start(PeerOptions options) {
  concurrent_ = options.concurrent;
  ipv6_ = options.ipv6;
  listen_fd_ = listen_on(options.port, options.ipv6);
  if (listen_fd_ < 0) {
    throw std::runtime_error(std::string("scripted peer: cannot listen on ") +
                             (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(options.port) + ": " +
                             std::strerror(errno));
  }
  port_ = bound_port(listen_fd_);
  // Started last, because accept_loop reads the descriptor and the concurrent flag without a lock.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. The stop flag ends the loops, and joining the acceptor first guarantees that
// no new worker is added. The workers are then joined outside the lock, since a worker may still
// need the mutex in record. The listening socket closes once nobody polls it.
ScriptedPeer::~ScriptedPeer() {
  stop_ = true;
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread &worker : workers) worker.join();
  ::close(listen_fd_);
}

std::string ScriptedPeer::proxy_url() const {
  return (ipv6_ ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<std::string> ScriptedPeer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t ScriptedPeer::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

void ScriptedPeer::accept_loop() {
  while (!stop_) {
    // A timeout and a poll error are treated alike: back to the stop flag.
    if (poll_slice(listen_fd_, POLLIN) != 1) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;  // EINTR, EAGAIN, or a connection gone before it was accepted
    std::size_t index = 0;
    {
      // The lock covers the counter and the worker list but must be released before serve runs on
      // this thread: serve reaches record, which takes the same non-recursive mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      index = connections_++;
      if (concurrent_) {
        workers_.emplace_back([this, fd, index] { serve(fd, index); });
        continue;
      }
    }
    // Runs to the end of the script before the next accept; further clients wait in the listen
    // backlog meanwhile.
    serve(fd, index);
  }
}

// With two scripts, connections 0 and 1 get their own and connection 2 gets a lone Close.
Script ScriptedPeer::script_for(std::size_t index) const {
  if (repeat_last_) return scripts_.front();
  if (index < scripts_.size()) return scripts_[index];
  return Script{Close()};
}

// Owns fd and closes it exactly once on every path. In responder mode the request is read before
// the script exists, so a ReadRequest in the returned script waits for a second request.
void ScriptedPeer::serve(int fd, std::size_t index) {
  Script script;
  if (responder_) {
    std::string request;
    // The result is ignored: the responder is called even with a partial or empty request.
    read_request(fd, &request);
    script = responder_(request);
  } else {
    script = script_for(index);
  }
  for (const Step &step : script.steps) {
    if (stop_) break;
    if (step.kind == Step::Kind::kClose || step.kind == Step::Kind::kReset) {
      run_step(fd, step);  // closes fd
      // Returning here keeps the final Close from closing fd again; by then another thread could
      // have been given the same number.
      return;
    }
    if (!run_step(fd, step)) break;
  }
  run_step(fd, Close());  // when stopping, the drain ends at once
}

// Runs one step; false when the connection is unusable. Close and Reset close fd.
bool ScriptedPeer::run_step(int fd, const Step &step) {
  switch (step.kind) {
    case Step::Kind::kReadRequest: {
      std::string request;
      return read_request(fd, &request);
    }
    case Step::Kind::kReadBytes:
      return read_bytes(fd, step.count);
    case Step::Kind::kSend: {
      // Piece 0 means all bytes in one go. Ten bytes with piece 4 go out as 4, 4 and 2, with the
      // delay after the last piece too. Empty bytes skip the loop, so the zero step does no harm.
      const std::size_t piece = step.piece == 0 ? step.bytes.size() : step.piece;
      for (std::size_t at = 0; at < step.bytes.size(); at += piece) {
        if (!send_all(fd, step.bytes.data() + at, std::min(piece, step.bytes.size() - at))) return false;
        if (step.delay.count() > 0 && !sleep_for(step.delay)) return false;
      }
      return true;
    }
    case Step::Kind::kFill: {
      // One 64 KiB block is sent repeatedly, so memory use does not grow with the count: 150000
      // bytes go out as 65536, 65536 and 18928.
      const std::string block(64 * 1024, step.bytes[0]);
      for (std::size_t left = step.count; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        if (!send_all(fd, block.data(), n)) return false;
        left -= n;
      }
      return true;
    }
    case Step::Kind::kStall:
      return sleep_for(step.delay);
    case Step::Kind::kClose: {
      ::shutdown(fd, SHUT_WR);
      char sink[4096];
      // Closing a socket with unread input makes the kernel send a reset, which could cost the
      // client the reply. Input is therefore discarded until the client closes, an error occurs,
      // or the time or the peer runs out.
      for (auto deadline = Clock::now() + kDrainWait; !stop_ && Clock::now() < deadline;) {
        const int ready = poll_slice(fd, POLLIN);
        if (ready < 0) break;
        if (ready == 0) continue;
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      }
      ::close(fd);
      return false;
    }
    case Step::Kind::kReset: {
      // Linger switched on with a time of zero makes close drop unsent data and send a reset.
      const linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::close(fd);
      return false;
    }
  }
  return false;
}

// Only a closed or failed connection gives false. Reaching the deadline or the size limit gives
// true, so the script goes on and can answer an incomplete request.
bool ScriptedPeer::read_request(int fd, std::string *request) {
  char chunk[4096];
  bool open = true;
  for (auto deadline = Clock::now() + kRequestWait; !stop_ && Clock::now() < deadline &&
                                                    request->size() < kMaxRequestBytes &&
                                                    !has_blank_line(*request);) {
    const int ready = poll_slice(fd, POLLIN);
    if (ready < 0) {
      open = false;
      break;
    }
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      open = false;
      break;
    }
    request->append(chunk, static_cast<std::size_t>(n));
  }
  // Reached on every way out of the loop, so a client that sends nothing still leaves an empty
  // entry.
  record(*request);
  return open;
}

bool ScriptedPeer::read_bytes(int fd, std::size_t count) {
  std::string bytes;
  bool open = true;
  for (auto deadline = Clock::now() + kRequestWait;
       !stop_ && Clock::now() < deadline && bytes.size() < count;) {
    const int ready = poll_slice(fd, POLLIN);
    if (ready < 0) {
      open = false;
      break;
    }
    if (ready == 0) continue;
    char chunk[512];
    // Never asks for more than is missing, so later bytes stay in the socket for the next step: a
    // count of 600 takes at most 512, then the remaining 88.
    const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      open = false;
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  record(bytes);
  // Unlike read_request, running out of time with too few bytes is a failure and ends the script.
  return open && bytes.size() == count;
}

void ScriptedPeer::record(const std::string &request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
}

bool ScriptedPeer::send_all(int fd, const char *data, std::size_t len) {
  auto deadline = Clock::now() + kSendWait;
  while (len > 0) {
    // Checked before each slice, so a client that does not read cannot hold up the destructor.
    if (stop_ || Clock::now() >= deadline) return false;
    const int ready = poll_slice(fd, POLLOUT);
    if (ready < 0) return false;
    if (ready == 0) continue;
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would by
    // default end the whole test process.
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
    // Each bit of progress renews the deadline, so a slow reader may take longer in total than
    // kSendWait.
    deadline = Clock::now() + kSendWait;
  }
  return true;
}

bool ScriptedPeer::sleep_for(milliseconds duration) const {
  for (auto deadline = Clock::now() + duration; Clock::now() < deadline;) {
    if (stop_) return false;
    // Sleeps in slices to notice a stop: 45 ms becomes roughly 20, 20 and 5. The explicit type is
    // needed because the two durations have different units.
    std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, deadline - Clock::now()));
  }
  return !stop_;
}

}  // namespace tickora::test
