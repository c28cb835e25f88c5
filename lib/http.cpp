// The HTTP transport: the one network operation, http_get, made directly, through an HTTP proxy
// or through a SOCKS5 tunnel (detail/socks.h), as the proxy setting and the no_proxy list say.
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
#include "detail/error.h"
#include "detail/no_proxy.h"
#include "detail/numbers.h"
#include "detail/request.h"
#include "detail/socks.h"

namespace tickora::detail {
namespace {

constexpr const char *kUnit = "http";

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint16_t kHttpPort = 80;
constexpr std::size_t kMinRecvChunk = 16 * 1024;  // every recv may take at least this much
constexpr std::size_t kFirstCapacity = 32 * 1024;
constexpr std::size_t kStreamWindow = 64 * 1024;  // a streamed body is received in parts this large
constexpr int kReceiveBuffer = 4 << 20;           // asked for each socket, see stream_socket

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

// A new non-blocking stream socket for `ai`, not yet connected, with a receive buffer of
// kReceiveBuffer where the system grants all of it. A buffer that holds a long answer lets the
// peer queue it in its own time; with a window that only grows as the answer is read, each read
// here also carries the sender's next part through the local network stack. It is set before
// connect, so that the window scale offered covers it. A buffer the system cuts short would also
// stop it from growing the window with the transfer, so a socket that got less is replaced by
// one left to the system.
Fd stream_socket(const addrinfo &ai) {
  const auto open = [&ai] {
    return Fd{::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol)};
  };
  Fd fd = open();
  if (!fd) return fd;
  const int wanted = kReceiveBuffer;
  int granted = 0;
  socklen_t length = sizeof granted;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted) == 0 &&
      ::getsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &granted, &length) == 0 && granted >= wanted) {
    return fd;
  }
  return open();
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
    Fd fd = stream_socket(*ai);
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

}  // namespace

// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the host process. The progress
// deadline moves only when bytes go out, so a socket that keeps polling ready without taking
// anything still times out.
bool send_all(const Exchange &exchange, int fd, std::string_view bytes) {
  auto until = exchange.next_wait_end();
  while (!bytes.empty()) {
    if (wait_for(exchange, fd, POLLOUT, until) != Wait::kReady) return false;
    const ssize_t sent = exchange.sys.send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    if (sent == 0) continue;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
    until = exchange.next_wait_end();
  }
  return true;
}

bool receive_exactly(const Exchange &exchange, int fd, char *out, std::size_t size) {
  auto until = exchange.next_wait_end();
  while (size > 0) {
    if (wait_for(exchange, fd, POLLIN, until) != Wait::kReady) return false;
    const ssize_t got = exchange.sys.recv(fd, out, size, 0);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
    until = exchange.next_wait_end();
  }
  return true;
}

namespace {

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

bool read_status(const char *data, std::size_t len, int *status, std::string_view *reason) {
  constexpr std::string_view kPrefix = "HTTP/1.";
  const std::string_view text{data, len};
  if (text.substr(0, kPrefix.size()) != kPrefix) return false;
  std::size_t at = kPrefix.size();
  const std::size_t minor_start = at;
  while (at < len && is_digit(text[at])) ++at;
  if (at == minor_start || at >= len || text[at] != ' ') return false;
  const std::size_t code_start = ++at;
  while (at < len && is_digit(text[at])) ++at;
  if (at - code_start != 3) return false;
  // Three digits and no more: "2000" or "200x" is no status 200.
  if (at < len && text[at] != ' ' && text[at] != '\r' && text[at] != '\n') return false;
  *status = (text[code_start] - '0') * 100 + (text[code_start + 1] - '0') * 10 + (text[code_start + 2] - '0');
  if (reason != nullptr) {
    const std::size_t start = at < len && text[at] == ' ' ? at + 1 : at;
    const std::size_t end = std::min(text.find_first_of("\r\n", start), len);
    *reason = text.substr(start, end - start);
  }
  return true;
}

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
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

// Calls `take` with the value of every header field named `lower_name` (any letter case) in the
// head text, the status line excepted.
template <class Take>
void for_each_field(std::string_view head, std::string_view lower_name, Take take) {
  std::size_t at = head.find('\n');  // the status line carries no field
  while (at != std::string_view::npos && at < head.size()) {
    const std::size_t start = at + 1;
    at = head.find('\n', start);
    std::string_view line =
        head.substr(start, at == std::string_view::npos ? head.size() - start : at - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equal_ignoring_case(line.substr(0, colon), lower_name)) continue;
    take(line.substr(colon + 1));
  }
}

// The head declares a text/plain body, whose first line may explain a refusal.
bool is_plain_text(std::string_view head) {
  constexpr std::string_view kType = "text/plain";
  bool plain = false;
  for_each_field(head, "content-type", [&](std::string_view value) {
    value = trim_blanks(value);
    const std::string_view type = value.substr(0, std::min(value.find(';'), value.size()));
    plain = equal_ignoring_case(trim_blanks(type), kType);
  });
  return plain;
}

}  // namespace

BodyLength read_body_length(const char *data, std::size_t len) {
  BodyLength length;
  for_each_field(std::string_view{data, len}, "content-length",
                 [&](std::string_view value) { length = merge(length, content_length_value(value)); });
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
  std::string_view reason;
  status_read_ = read_status(data_.get(), head_.at, &status_, &reason);
  status_ok_ = status_read_ && status_ == 200;
  const std::size_t offset = head_.at + 1;
  length_ = read_body_length(data_.get(), head_.at);
  // The limit holds for the whole response, so a longer announced body can never be taken.
  if (length_.kind == BodyLength::Kind::kKnown && length_.bytes > kMaxResponseBytes - offset) {
    length_.kind = BodyLength::Kind::kInvalid;
  }
  if (status_read_ && !status_ok_) {
    reason_.assign(reason.substr(0, kExplanationMax));
    // An invalid length ends the receiving at once, after however much of the body came with the
    // head: an explanation from it would depend on how the bytes were cut.
    explaining_ = length_.kind != BodyLength::Kind::kInvalid && is_plain_text({data_.get(), head_.at});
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
  if (explaining_) take_explanation(std::string_view(tail(), n));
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

// Keeps the body's first line, up to kExplanationMax bytes, as it arrives.
void Response::take_explanation(std::string_view piece) {
  const std::size_t end = piece.find_first_of(std::string_view("\r\n\0", 3));
  const std::size_t room = kExplanationMax - explanation_.size();
  explanation_.append(piece.substr(0, std::min({end, room, piece.size()})));
  if (end != std::string_view::npos || explanation_.size() == kExplanationMax) explaining_ = false;
}

std::string Response::refusal(bool from_http_proxy, bool with_credentials) const {
  if (!status_read_) return std::string(kNoStatusLine);
  // The three digits as they came, a leading zero kept.
  const char digits[] = {static_cast<char>('0' + status_ / 100), static_cast<char>('0' + status_ / 10 % 10),
                         static_cast<char>('0' + status_ % 10), '\0'};
  std::string text = std::string("HTTP ") + digits;
  if (!reason_.empty()) text.append(" ").append(reason_);
  constexpr int kProxyAuthenticationRequired = 407;
  if (status_ == kProxyAuthenticationRequired && from_http_proxy) {
    // The credentials are never shown: only where they go.
    return text.append(with_credentials
                           ? ": the proxy refused the user name and password in http_proxy"
                           : ": the proxy wants a user name and password, given in http_proxy as "
                             "http://USER:PASSWORD@HOST:PORT");
  }
  if (!explanation_.empty()) text.append(": ").append(explanation_);
  return text;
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

// How a request went out: whether an HTTP proxy answered for the server, and with credentials.
struct Route {
  bool http_proxy = false;
  bool credentials = false;
};

// Connects to the server, or to the proxy and, for SOCKS5, through it to the server.
[[nodiscard]] tickora_return_code open_route(const Exchange &exchange, const ProxySetting *proxy,
                                             const char *server, Fd *fd) {
  if (proxy == nullptr) return connect_to(exchange, server, kHttpPort, fd);
  // The proxy port is recorded as written; the low 16 bits name the TCP port.
  const auto port = static_cast<std::uint16_t>(proxy->port & 0xFFFF);
  const tickora_return_code code = connect_to(exchange, proxy->host.c_str(), port, fd);
  if (code != NOERR || proxy->kind == ProxySetting::Kind::kHttp) return code;
  return socks5_connect(exchange, fd->get(), *proxy, server, kHttpPort);
}

// Sends the GET of `path` on `server` (directly or through the proxy) and receives the whole
// response into `response`. Codes as for http_get, but the response itself is not yet judged.
[[nodiscard]] tickora_return_code exchange_response(const char *path, const char *server, Response *response,
                                                    Route *route) {
  if (path == nullptr || server == nullptr) return ERRWHEA;
  const ProxySetting proxy = current_proxy();
  const bool proxied = proxy.in_use && !no_proxy_matches(proxy.no_proxy, server);
  route->http_proxy = proxied && proxy.kind == ProxySetting::Kind::kHttp;
  route->credentials = !proxy.authorization.empty();
  Request request;
  tickora_return_code code = build_request(path, server, route->http_proxy ? &proxy : nullptr, &request);
  if (code != NOERR) return code;

  const Timeouts timeouts = current_timeouts();
  const Exchange exchange{socket_calls(), timeouts.io, Clock::now() + timeouts.exchange};
  Fd fd;
  code = open_route(exchange, proxied ? &proxy : nullptr, server, &fd);
  if (code != NOERR) return code;
  if (!send_all(exchange, fd.get(), request.view())) return ERRWHEA;
  return receive_response(exchange, fd.get(), response);
}

// The verdict of a received response; a refusal also becomes this thread's last error text.
[[nodiscard]] tickora_return_code judged(tickora_return_code code, const Response &response,
                                         const Route &route) {
  if (code == ERRPAHD) set_last_error({response.refusal(route.http_proxy, route.credentials)});
  return code;
}

}  // namespace

tickora_return_code http_get(const char *path, const char *server, char **body) {
  if (body == nullptr) return ERRWHEA;
  Response response;
  Route route;
  const tickora_return_code code = exchange_response(path, server, &response, &route);
  if (code != NOERR) return code;
  return judged(response.finish(body), response, route);
}

tickora_return_code http_get_streamed(const char *path, const char *server, BodySink &sink) {
  Response response{&sink};
  Route route;
  const tickora_return_code code = exchange_response(path, server, &response, &route);
  if (code != NOERR) return code;
  return judged(response.judge(), response, route);
}

}  // namespace tickora::detail
