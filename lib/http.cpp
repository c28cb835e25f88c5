// The HTTP transport: the one network operation, http_get, made directly or through the proxy
// setting.
//
// http_get speaks HTTP/1.0: one connection per request, the request of build_request, and a
// response that ends at its Content-Length or, without one, when the peer closes the connection
// in order. Sockets are non-blocking and every wait is a poll bounded by the progress time-out and the
// exchange deadline, both on steady_clock. The response grows geometrically in one malloc'ed block and the
// header end is searched incrementally, so time is linear in the response size.
#include "detail/http.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "detail/alloc.h"
#include "detail/numbers.h"
#include "detail/request.h"

namespace tickora::detail {
namespace {

constexpr const char *kUnit = "http";

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint16_t kHttpPort = 80;
constexpr std::size_t kMinRecvChunk = 16 * 1024;  // every recv may take at least this much
constexpr std::size_t kFirstCapacity = 32 * 1024;
constexpr std::size_t kStreamWindow = 64 * 1024;  // a streamed body is received in parts this large

// The limits, as milliseconds; written by set_timeouts and, once, from the environment.
std::atomic<std::int64_t> g_io_timeout_ms{kIoTimeout.count()};
std::atomic<std::int64_t> g_exchange_timeout_ms{kExchangeTimeout.count()};
std::once_flag g_timeouts_from_env;

std::mutex g_calls_mutex;
SocketCalls g_calls;  // the system's calls unless a test replaced them

SocketCalls socket_calls() {
  std::lock_guard<std::mutex> lock(g_calls_mutex);
  return g_calls;
}

#ifdef TICKORA_TEST_HOOKS
void read_timeout_env(const char *name, std::atomic<std::int64_t> &target) {
  const char *text = std::getenv(name);
  if (text == nullptr) return;
  const std::string_view view{text};
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error == std::errc{} && end == view.data() + view.size() && value > 0) target = value;
}
#endif

void load_timeouts_once() {
  std::call_once(g_timeouts_from_env, [] {
#ifdef TICKORA_TEST_HOOKS
    read_timeout_env("TICKORA_IO_TIMEOUT_MS", g_io_timeout_ms);
    read_timeout_env("TICKORA_TOTAL_TIMEOUT_MS", g_exchange_timeout_ms);
#endif
  });
}

// Owns a socket descriptor. close is never retried: after EINTR the descriptor is already gone,
// and a second close could hit one that another thread has just opened.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct AddrinfoDeleter {
  void operator()(addrinfo *list) const { ::freeaddrinfo(list); }
};
using AddrinfoList = std::unique_ptr<addrinfo, AddrinfoDeleter>;

// One exchange: the socket calls it makes and its two bounds. Each wait for progress ends after
// `io` or at `end`, whichever comes first.
struct Exchange {
  SocketCalls sys;
  milliseconds io;
  Clock::time_point end;
  Clock::time_point next_wait_end() const { return std::min(Clock::now() + io, end); }
};

enum class Wait { kReady, kTimedOut, kFailed };

// Polls fd for `events` until `until`, retrying EINTR with the time that is left.
[[nodiscard]] Wait wait_for(const Exchange &exchange, int fd, short events, Clock::time_point until) {
  for (;;) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return Wait::kTimedOut;
    // Round up so that a wait never ends before its deadline and never spins at 0 ms.
    const auto left_ms = std::chrono::ceil<milliseconds>(left).count();
    pollfd pfd{fd, events, 0};
    const int n = exchange.sys.poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left_ms, INT_MAX)));
    if (n > 0) return Wait::kReady;  // POLLERR and POLLHUP too: the next call reports them
    if (n < 0 && errno != EINTR) return Wait::kFailed;
  }
}

// Non-blocking connect, then a poll for writability and SO_ERROR for the outcome.
bool connect_within(const Exchange &exchange, int fd, const addrinfo &ai) {
  if (exchange.sys.connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return true;
  // After EINTR the connection attempt goes on in the background, as after EINPROGRESS.
  if (errno != EINPROGRESS && errno != EINTR) return false;
  if (wait_for(exchange, fd, POLLOUT, exchange.next_wait_end()) != Wait::kReady) return false;
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
  return error == 0;
}

// Connects to the first address of `host`:`port` that accepts. On NOERR *out holds the socket.
[[nodiscard]] tickora_return_code connect_to(const Exchange &exchange, const char *host, std::uint16_t port,
                                             Fd *out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  char service[8] = {};  // up to five digits and the terminator
  (void)std::to_chars(service, service + sizeof service - 1, port);
  addrinfo *found = nullptr;
  if (::getaddrinfo(host, service, &hints, &found) != 0) return ERRHOST;
  const AddrinfoList list{found};
  tickora_return_code code = ERRSOCK;  // stays so only when no socket could be made at all
  for (const addrinfo *ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    Fd fd{::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol)};
    if (!fd) continue;
    code = ERRCONN;
    // Keep-alive is advisory: a socket that refuses it still carries the request.
    const int on = 1;
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (connect_within(exchange, fd.get(), *ai)) {
      *out = std::move(fd);
      return NOERR;
    }
  }
  return code;
}

// Sends all of `request`, continuing partial sends; MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE in the host process. The progress deadline moves only when bytes go out, so a socket
// that keeps polling ready without taking anything still times out.
[[nodiscard]] tickora_return_code send_request(const Exchange &exchange, int fd, std::string_view request) {
  auto until = exchange.next_wait_end();
  while (!request.empty()) {
    if (wait_for(exchange, fd, POLLOUT, until) != Wait::kReady) return ERRWHEA;
    const ssize_t sent = exchange.sys.send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return ERRWHEA;
    }
    if (sent == 0) continue;
    request.remove_prefix(static_cast<std::size_t>(sent));
    until = exchange.next_wait_end();
  }
  return NOERR;
}

// Receives until the peer's orderly close, or until the body of the announced length is in. A
// receive error (a reset among them), a time-out or a response over the limit is a failure: a cut
// answer must never pass for a short one.
[[nodiscard]] tickora_return_code receive_response(const Exchange &exchange, int fd, Response *response) {
  auto until = exchange.next_wait_end();
  for (;;) {
    const std::size_t room = response->make_room();
    if (wait_for(exchange, fd, POLLIN, until) != Wait::kReady) return ERRRHEA;
    const ssize_t got = exchange.sys.recv(fd, response->tail(), room, 0);
    if (got == 0) return NOERR;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return ERRRHEA;
    }
    response->added(static_cast<std::size_t>(got));
    if (response->too_large()) return ERRRHEA;
    if (response->complete()) return NOERR;  // the peer may keep the connection open
    until = exchange.next_wait_end();
  }
}

}  // namespace

Timeouts current_timeouts() {
  load_timeouts_once();
  return Timeouts{milliseconds{g_io_timeout_ms.load()}, milliseconds{g_exchange_timeout_ms.load()}};
}

void set_socket_calls(SocketCalls calls) {
  std::lock_guard<std::mutex> lock(g_calls_mutex);
  g_calls = calls;
}

void set_timeouts(Timeouts timeouts) {
  load_timeouts_once();  // so that a later first use does not overwrite these from the environment
  g_io_timeout_ms = timeouts.io.count();
  g_exchange_timeout_ms = timeouts.exchange.count();
}

HeadEnd find_head_end(const char *data, std::size_t len, std::size_t from) {
  for (std::size_t i = from; i < len; ++i) {
    if (data[i] == '\0') return HeadEnd{HeadEnd::State::kZeroByte, i};
    if (data[i] != '\n') continue;
    std::size_t next = i + 1;
    if (next < len && data[next] == '\r') ++next;
    if (next < len && data[next] == '\n') return HeadEnd{HeadEnd::State::kFound, next};
    // Otherwise the byte after the line feed (or its carriage return) is examined afresh.
  }
  // An end may start in the last two bytes and complete with the next ones: resume before them.
  return HeadEnd{HeadEnd::State::kMore, len > 3 ? len - 3 : 0};
}

bool read_status(const char *data, std::size_t len, int *status) {
  constexpr std::string_view kPrefix = "HTTP/1.";
  const std::string_view text{data, len};
  if (text.substr(0, kPrefix.size()) != kPrefix) return false;
  std::size_t at = kPrefix.size();
  // %*d: white space, an optional sign, at least one digit; the value is skipped.
  while (at < len && is_space(text[at])) ++at;
  if (at < len && (text[at] == '+' || text[at] == '-')) ++at;
  if (at >= len || !is_digit(text[at])) return false;
  while (at < len && is_digit(text[at])) ++at;
  // " " then %03d: any white space, then at most three characters (a sign counts) as a decimal.
  while (at < len && is_space(text[at])) ++at;
  const std::size_t field_end = std::min(len, at + 3);
  bool negative = false;
  if (at < field_end && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at >= field_end || !is_digit(text[at])) return false;
  int value = 0;
  for (; at < field_end && is_digit(text[at]); ++at) value = value * 10 + (text[at] - '0');
  *status = negative ? -value : value;
  return true;
}

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool equal_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (to_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The value of a Content-Length field: digits only, or kInvalid.
BodyLength content_length_value(std::string_view value) {
  value = trim_blanks(value);
  if (value.empty() || !std::all_of(value.begin(), value.end(), is_digit))
    return {BodyLength::Kind::kInvalid};
  // A value beyond 32 bits is beyond the response limit too: no answer that long can be taken.
  const Integer number = read_integer(value);
  if (number.overflow) return {BodyLength::Kind::kInvalid};
  return {BodyLength::Kind::kKnown, static_cast<std::uint64_t>(number.value)};
}

// Folds one more field's length into what the earlier fields said: every field must agree.
BodyLength merge(BodyLength earlier, BodyLength field) {
  if (earlier.kind == BodyLength::Kind::kUntilClose) return field;
  const bool agree = earlier.kind == BodyLength::Kind::kKnown && field.kind == BodyLength::Kind::kKnown &&
                     earlier.bytes == field.bytes;
  return agree ? earlier : BodyLength{BodyLength::Kind::kInvalid};
}

}  // namespace

BodyLength read_body_length(const char *data, std::size_t len) {
  constexpr std::string_view kName = "content-length";
  const std::string_view head{data, len};
  BodyLength length;
  std::size_t at = head.find('\n');  // the status line carries no field
  while (at != std::string_view::npos && at < head.size()) {
    const std::size_t start = at + 1;
    at = head.find('\n', start);
    std::string_view line =
        head.substr(start, at == std::string_view::npos ? head.size() - start : at - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equal_ignoring_case(line.substr(0, colon), kName)) continue;
    length = merge(length, content_length_value(line.substr(colon + 1)));
  }
  return length;
}

std::size_t Response::make_room() {
  const std::size_t allowed = kMaxResponseBytes + 1 - received_;  // one byte more proves it too large
  if (spare() < std::min(wanted_room(), allowed)) grow();
  return std::min(spare(), allowed);
}

void Response::added(std::size_t n) {
  received_ += n;
  if (head_.state == HeadEnd::State::kMore) {
    len_ += n;
    head_ = find_head_end(data_.get(), len_, head_.at);
    if (head_.state == HeadEnd::State::kFound) keep_body_only();
  } else if (head_.state == HeadEnd::State::kFound) {
    add_body(n);
  }
  // After a zero byte before the head end, later bytes are only counted.
}

bool Response::complete() const {
  if (head_.state != HeadEnd::State::kFound) return false;
  return length_.kind == BodyLength::Kind::kInvalid ||
         (length_.kind == BodyLength::Kind::kKnown && body_left_ == 0);
}

tickora_return_code Response::judge() const {
  if (head_.state != HeadEnd::State::kFound) return ERRRHEA;
  if (!status_ok_) return ERRPAHD;
  if (length_.kind == BodyLength::Kind::kInvalid || body_left_ != 0) return ERRRHEA;
  return NOERR;
}

tickora_return_code Response::finish(char **body) {
  const tickora_return_code code = judge();
  if (code != NOERR) return code;
  data_.get()[len_] = '\0';
  *body = static_cast<char *>(TICKORA_REALLOC(data_.release(), TICKORA_ADD(len_, 1, kUnit), kUnit));
  return NOERR;
}

void Response::keep_body_only() {
  int status = 0;
  status_ok_ = read_status(data_.get(), head_.at, &status) && status == 200;
  const std::size_t offset = head_.at + 1;
  length_ = read_body_length(data_.get(), head_.at);
  // The limit holds for the whole response, so a longer announced body can never be taken.
  if (length_.kind == BodyLength::Kind::kKnown && length_.bytes > kMaxResponseBytes - offset) {
    length_.kind = BodyLength::Kind::kInvalid;
  }
  body_left_ = length_.kind == BodyLength::Kind::kKnown ? length_.bytes : 0;
  const std::size_t part = len_ - offset;
  std::memmove(data_.get(), data_.get() + offset, part);
  len_ = 0;
  add_body(part);
}

// Takes the n body bytes at the tail: those within the announced length, up to a zero byte, which
// ends the body. Bytes after either end are only counted.
void Response::add_body(std::size_t n) {
  if (length_.kind == BodyLength::Kind::kKnown) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, body_left_));
    body_left_ -= n;
  }
  if (body_ended_ || n == 0) return;
  const void *zero = std::memchr(tail(), '\0', n);
  const std::size_t kept =
      zero == nullptr ? n : static_cast<std::size_t>(static_cast<const char *>(zero) - tail());
  if (zero != nullptr) body_ended_ = true;
  if (sink_ == nullptr) {
    len_ += kept;
    return;
  }
  if (status_ok_ && kept != 0) sink_->take(tail(), kept);  // len_ stays 0: the window is reused
}

std::size_t Response::wanted_room() const {
  return sink_ == nullptr ? kMinRecvChunk : kStreamWindow - 1;
}

// Free bytes after the kept ones, less the one the terminator of the body needs.
std::size_t Response::spare() const {
  return cap_ == 0 ? 0 : cap_ - len_ - 1;
}

void Response::grow() {
  const std::size_t wanted =
      std::max(TICKORA_ADD(cap_, cap_ / 2, kUnit), TICKORA_ADD(len_, wanted_room() + 1, kUnit));
  const std::size_t cap = std::max(kFirstCapacity, std::min(wanted, kMaxResponseBytes + 2));
  char *block = static_cast<char *>(TICKORA_REALLOC(data_.get(), cap, kUnit));
  (void)data_.release();
  data_.reset(block);
  cap_ = cap;
}

namespace {

// Sends the GET of `path` on `server` (directly or through the proxy) and receives the whole
// response into `response`. Codes as for http_get, but the response itself is not yet judged.
[[nodiscard]] tickora_return_code exchange_response(const char *path, const char *server,
                                                    Response *response) {
  if (path == nullptr || server == nullptr) return ERRWHEA;
  const ProxySetting proxy = current_proxy();
  Request request;
  tickora_return_code code = build_request(path, server, proxy.in_use ? &proxy : nullptr, &request);
  if (code != NOERR) return code;
  const char *host = proxy.in_use ? proxy.host.c_str() : server;
  // The proxy port is recorded as written; the low 16 bits name the TCP port.
  const auto port = proxy.in_use ? static_cast<std::uint16_t>(proxy.port & 0xFFFF) : kHttpPort;

  const Timeouts timeouts = current_timeouts();
  const Exchange exchange{socket_calls(), timeouts.io, Clock::now() + timeouts.exchange};
  Fd fd;
  code = connect_to(exchange, host, port, &fd);
  if (code != NOERR) return code;
  code = send_request(exchange, fd.get(), request.view());
  if (code != NOERR) return code;
  return receive_response(exchange, fd.get(), response);
}

}  // namespace

tickora_return_code http_get(const char *path, const char *server, char **body) {
  if (body == nullptr) return ERRWHEA;
  Response response;
  const tickora_return_code code = exchange_response(path, server, &response);
  if (code != NOERR) return code;
  return response.finish(body);
}

tickora_return_code http_get_streamed(const char *path, const char *server, BodySink &sink) {
  Response response{&sink};
  const tickora_return_code code = exchange_response(path, server, &response);
  if (code != NOERR) return code;
  return response.judge();
}

}  // namespace tickora::detail
