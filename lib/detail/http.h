// The HTTP transport used inside the library: one GET and the response it receives.
#ifndef TICKORA_DETAIL_HTTP_H
#define TICKORA_DETAIL_HTTP_H

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "detail/alloc.h"
#include "detail/proxy.h"
#include "stocks.h"

namespace tickora::detail {

// Fetches `path` (origin form, read only) from `server` on port 80, or through the proxy, with the
// request of build_request.
// On NOERR *body receives a new malloc'ed NUL-terminated text of exactly its length + 1 (caller
// frees); on any other code *body is untouched. Codes: ERRHOST (lookup failed), ERRSOCK (no socket
// could be made), ERRCONN (no address accepted within the wait), ERRWHEA (an argument is null, or
// path or server holds a byte <= 0x20 or 0x7F: nothing sent; or the request could not be sent in
// full), ERRRHEA (receive error or time-out, response over kMaxResponseBytes, no header end or a
// zero byte before it, a Content-Length that is invalid or not met before the close), ERRPAHD
// (status not 200, or no status line of "HTTP/1.", digits, a space and three digits; this
// thread's last error text then gives the status, its reason and the explanation a text/plain body
// gives on its first line). Through a SOCKS5 proxy, also the codes of socks5_connect. The body ends at its
// Content-Length when the head gives one, at the close otherwise, and at its first zero byte in either case.
// Thread-safe.
[[nodiscard]] tickora_return_code http_get(const char *path, const char *server, char **body);

// Where http_get_streamed hands the body as it arrives.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Takes the next `size` (at least 1) bytes of the body at `data`; they hold no zero byte and
  // may be modified in place, but the block is reused once the call returns.
  virtual void take(char *data, std::size_t size) = 0;
};

// As http_get, but the body goes to `sink` piece by piece as it is received instead of being
// collected: the bytes up to its first zero byte, and only when the status is 200. Returns the
// codes of http_get (ERRWHEA for a null argument); on a code other than NOERR the sink may have
// taken part of the body, which the caller then discards. Thread-safe.
[[nodiscard]] tickora_return_code http_get_streamed(const char *path, const char *server, BodySink &sink);

// Each wait for progress (connect, the next send, the next received bytes) ends after this.
inline constexpr std::chrono::milliseconds kIoTimeout{30'000};
// A whole exchange (connect to the answer's end) ends after this, however the peer drips its bytes.
inline constexpr std::chrono::milliseconds kExchangeTimeout{300'000};
// A response (header and body) larger than this fails with ERRRHEA.
inline constexpr std::size_t kMaxResponseBytes = std::size_t{256} << 20;

struct Timeouts {
  std::chrono::milliseconds io = kIoTimeout;
  std::chrono::milliseconds exchange = kExchangeTimeout;
};

// The limits http_get uses now. Builds with TICKORA_TEST_HOOKS start from TICKORA_IO_TIMEOUT_MS and
// TICKORA_TOTAL_TIMEOUT_MS when those hold positive numbers (read once, at the first use).
Timeouts current_timeouts();

// Test seam: later http_get calls on every thread use `timeouts`; pass Timeouts{} to restore.
void set_timeouts(Timeouts timeouts);

// The socket calls http_get makes, replaceable by tests to inject EINTR, EAGAIN and short counts.
struct SocketCalls {
  int (*connect)(int, const sockaddr *, socklen_t) = ::connect;
  int (*poll)(pollfd *, nfds_t, int) = ::poll;
  ssize_t (*send)(int, const void *, std::size_t, int) = ::send;
  ssize_t (*recv)(int, void *, std::size_t, int) = ::recv;
};

// Test seam: later http_get calls on every thread use `calls`; pass SocketCalls{} to restore.
void set_socket_calls(SocketCalls calls);

// One exchange: the socket calls it makes and its two bounds. Each wait for progress ends after
// `io` or at `end`, whichever comes first.
struct Exchange {
  SocketCalls sys;
  std::chrono::milliseconds io;
  std::chrono::steady_clock::time_point end;
  std::chrono::steady_clock::time_point next_wait_end() const {
    return std::min(std::chrono::steady_clock::now() + io, end);
  }
};

// Sends all of `bytes` on the non-blocking socket `fd`, continuing partial sends, each wait bounded
// by `exchange`. False when the peer is gone, an error occurs or a wait times out.
[[nodiscard]] bool send_all(const Exchange &exchange, int fd, std::string_view bytes);

// Receives exactly `size` bytes into `out` from the non-blocking socket `fd`, each wait bounded by
// `exchange`. False when the peer closes first, an error occurs or a wait times out.
[[nodiscard]] bool receive_exactly(const Exchange &exchange, int fd, char *out, std::size_t size);

// How a response head scan ended.
struct HeadEnd {
  enum class State { kMore, kFound, kZeroByte };
  State state = State::kMore;
  // kFound: offset of the line feed that ends the header (the body starts after it).
  // kMore: where the scan resumes once more bytes follow; kZeroByte: offset of the zero byte.
  std::size_t at = 0;
};

// Scans data[from, len) (read only) for the end of the response header: a line feed followed by a
// line feed, or by one carriage return and a line feed. A zero byte before that end is reported as
// kZeroByte. `from` is 0 or the `at` of an earlier kMore scan over a prefix of the same bytes.
[[nodiscard]] HeadEnd find_head_end(const char *data, std::size_t len, std::size_t from);

// Reads the status line at the start of the header text data[0, len) (read only): exactly
// "HTTP/1.", one or more digits, one space, exactly three digits, then a space, a line end or the
// end of the text. When this is true *status holds the three digits' value and, when `reason` is not
// null, *reason the text after the space that follows them, up to the line end (a view into data).
[[nodiscard]] bool read_status(const char *data, std::size_t len, int *status,
                               std::string_view *reason = nullptr);

// What the head says about where the body ends.
struct BodyLength {
  enum class Kind { kUntilClose, kKnown, kInvalid };
  Kind kind = Kind::kUntilClose;
  std::uint64_t bytes = 0;  // kKnown: the body's length in bytes
};

// Reads the Content-Length fields of the header text data[0, len) (read only; the status line
// first, lines ended by LF or CRLF). A field's name matches in any letter case; its value is
// decimal digits with optional blanks (space, tab) around them. No field: kUntilClose. Fields
// that all give the same number: kKnown. A value that is no such number, or two fields with
// different values: kInvalid.
[[nodiscard]] BodyLength read_body_length(const char *data, std::size_t len);

// A response as it is received, in one malloc'ed block: make_room, recv into tail(), added(n),
// until the peer closes or complete(); then judge() (or finish() when collected). The head is
// judged as soon as its end arrives; from then on the block holds only the body, up to its first
// zero byte, and never more than its Content-Length.
//
// Collected (no sink), the block grows by half its size (so a growing realloc holds at most 2.5
// times the data) and handing the body out needs no further copy: the block is shrunk to the
// body's length + 1. Streamed, each received part of the body goes to the sink at once, only
// when the status is 200, and the block is reused as a window of kStreamWindow bytes.
class Response {
 public:
  Response() = default;
  explicit Response(BodySink *sink) : sink_(sink) {}  // sink not owned; it must outlive this

  // Makes room for the next recv; returns how many bytes it may take (at least 1).
  std::size_t make_room();
  char *tail() { return data_.get() + len_; }
  // Takes the n bytes just received at tail().
  void added(std::size_t n);
  bool too_large() const { return received_ > kMaxResponseBytes; }
  // The head gave the body's length and that many bytes have arrived, or its length is invalid:
  // nothing more needs to be received.
  bool complete() const;

  // The verdict once the peer has closed or complete() holds: NOERR, ERRRHEA (no head end, a
  // bad or unmet Content-Length) or ERRPAHD (status not 200).
  [[nodiscard]] tickora_return_code judge() const;
  // judge(), and on NOERR hands out the collected body in a new block of its length + 1 (the
  // caller frees it; *body is untouched otherwise).
  [[nodiscard]] tickora_return_code finish(char **body);
  // Once judge() said ERRPAHD: "HTTP 404 Not Found", then ": " and the first line of a text/plain
  // body (at most kExplanationMax bytes) when it has one; for a 407 from an HTTP proxy, where the
  // credentials go instead (never the credentials); kNoStatusLine when the status line could not
  // be read. May hold control bytes, which the last error text replaces.
  [[nodiscard]] std::string refusal(bool from_http_proxy, bool with_credentials) const;

  static constexpr std::string_view kNoStatusLine =
      "the answer does not start with a status line (HTTP/1.x and a three-digit status)";
  // The longest reason phrase and explanation kept.
  static constexpr std::size_t kExplanationMax = 200;

 private:
  void keep_body_only();
  void add_body(std::size_t n);
  void take_explanation(std::string_view piece);
  std::size_t wanted_room() const;
  std::size_t spare() const;
  void grow();

  BodySink *sink_ = nullptr;  // not owned; null: the body is collected
  HeapBlock data_;
  std::size_t len_ = 0;       // bytes kept: the response until its head ends, then the body
  std::size_t cap_ = 0;       // bytes allocated
  std::size_t received_ = 0;  // bytes received in all
  HeadEnd head_;
  BodyLength length_;            // read once the head has ended
  std::uint64_t body_left_ = 0;  // kKnown: body bytes still to come
  bool status_ok_ = false;       // the head, once found, reads status 200
  bool status_read_ = false;     // the head's status line could be read
  int status_ = 0;               // the status, once read
  std::string reason_;           // a status other than 200: its reason phrase
  std::string explanation_;      // not 200: the start of a text/plain body's first line
  bool explaining_ = false;      // more of the explanation's line is still to come
  bool body_ended_ = false;      // a zero byte ended the body
};

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_HTTP_H
