// One connection's life: read a request head under one deadline, answer it, send the answer
// (whole, or in pieces as the socket takes them), then read the next request, close, or linger.
// The tickora library sends a bare "GET target HTTP/1.0" (no Host; absolute form through a proxy)
// and reads until the close; proxies and curl send HTTP/1.1 and may keep the connection. One
// deadline covers every read of a head, which is capped, so a silent or dripping peer holds its
// connection for the request time-out at most. Whatever a step throws ends its connection only.
#include "connection.h"

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/status.hpp>
#include <exception>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "connection_log.h"
#include "file_send.h"
#include "request_head.h"
#include "response_head.h"
#include "router.h"

namespace tickora::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// After an error answer: how long, and for how many bytes at most, the rest of the request is read
// and dropped before the connection closes.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerLimit = 256 * 1024;
// A piece of a long answer: small enough that making one never holds a thread for long, so short
// requests on the same threads wait little behind long answers.
constexpr std::size_t kPieceBytes = 64 * 1024;
// What one read of a request head asks the socket for at most.
constexpr std::size_t kReadBytes = 4096;

// The answer when none could be made: closes the connection, is never kept by a cache.
Answer failure_answer(unsigned status, std::string_view text) {
  Answer answer = text_answer(status, text);
  answer.fields.emplace_back("Cache-Control", "no-store");
  return answer;
}

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<ConnectionSet> set)
      : stream_(std::move(socket)), set_(std::move(set)), buffer_(2 * set_->options().head_limit) {
    boost::system::error_code ec;
    peer_ = stream_.socket().remote_endpoint(ec);
    // An answer goes out in several writes (head, pieces); without this, the short tail of each
    // write would wait for the peer's delayed acknowledgement of the one before.
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  ~Connection() {
    try {
      if (answer_unlogged_) log_request(sent_);  // cut off at shutdown: the bytes that did go out
    } catch (...) {
      // Out of memory for the line: the answer goes unlogged.
    }
    set_->remove(this);
  }

  void start() {
    set_->add(shared_from_this());
    asio::dispatch(stream_.get_executor(),
                   [self = shared_from_this()] { self->guarded([&] { self->read_request(); }); });
  }

  // The service stops: a connection waiting for a request with nothing of one yet closes now;
  // one reading a request or sending an answer closes once that answer is out.
  void shut_down() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      if (self->awaiting_head_ && self->buffer_.size() == 0) self->close();
    });
  }

 private:
  enum class AfterAnswer { kNextRequest, kClose, kLingerThenClose };

  const ListenerOptions &options() const { return set_->options(); }

  // Runs one step of the connection, a completion handler's body. Whatever escapes it (out of
  // memory for a log line, say) is logged and ends this connection alone.
  template <class Step>
  void guarded(Step &&step) {
    try {
      step();
    } catch (...) {
      close();
      log_error("the connection failed", std::current_exception(), false);
    }
  }

  void read_request() {
    if (stopping_) {
      close();
      return;
    }
    awaiting_head_ = true;
    stream_.expires_after(options().request_timeout);  // one deadline for every read of the head
    answer_or_read_head();
  }

  // Answers the head in the buffer once it is whole; else reads more of it.
  void answer_or_read_head() {
    const auto bytes = buffer_.cdata();
    const std::string_view buffered(static_cast<const char *>(bytes.data()), bytes.size());
    const HeadExtent extent = find_head(buffered, options().head_limit);
    if (extent.scan == HeadExtent::Scan::kIncomplete && buffer_.size() < buffer_.max_size()) {
      const std::size_t room = std::min(kReadBytes, buffer_.max_size() - buffer_.size());
      stream_.async_read_some(buffer_.prepare(room),
                              [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                self->guarded([&] { self->on_read(ec, n); });
                              });
      return;
    }
    awaiting_head_ = false;
    if (extent.scan != HeadExtent::Scan::kComplete) {
      send_refusal(http::status::request_header_fields_too_large, "request head is over the limit");
      return;
    }
    try {
      auto parsed = parse_request_head(buffered.substr(extent.skipped, extent.size));
      buffer_.consume(extent.skipped + extent.size);
      if (auto *why = std::get_if<std::string>(&parsed)) {
        send_refusal(http::status::bad_request, "malformed request: " + *why);
        return;
      }
      request_ = std::move(std::get<RequestHead>(parsed));
    } catch (const std::bad_alloc &) {
      send_refusal(http::status::service_unavailable, "out of memory for this request");
      return;
    }
    answer(request_);
  }

  void on_read(beast::error_code ec, std::size_t n) {
    buffer_.commit(n);
    if (!ec) return answer_or_read_head();
    awaiting_head_ = false;
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return;  // shut down
    if (ec == beast::error::timeout) {
      // Nothing of a next request: an idle connection (a kept-alive one, a preconnect), no fault.
      if (buffer_.size() > 0) {
        log_line("closed: no complete request within the time-out");
      } else if (options().verbose) {
        log_line("closed: idle for the request time-out");
      }
      return;  // the stream has closed the socket
    }
    close();  // the peer closed or reset the connection
  }

  void answer(const RequestHead &request) {
    const bool head_only = request.method == "HEAD";
    quiet_ = false;
    AfterAnswer after = request.keep_alive() && !stopping_ ? AfterAnswer::kNextRequest : AfterAnswer::kClose;
    Answer answer;
    unsigned status = 0;
    const auto now = std::chrono::system_clock::now();
    bool made = false;
    try {
      if (auto refusal = check_request(request)) {
        answer = text_answer(refusal->status, refusal->reason);
        if (refusal->status == 405) answer.fields.emplace_back("Allow", std::string(kServedMethods));
        if (refusal->close) after = AfterAnswer::kLingerThenClose;
      } else {
        // Expect: 100-continue needs nothing more: the final answer goes out at once.
        answer = answer_from_router(request);
      }
      settle_caching(answer, now, options().max_age);
      status = not_modified(request, answer, now) ? 304 : answer.status;
      const std::uint64_t length = answer.pieces ? answer.pieces->size() : answer.body.size();
      const bool keep_alive = after == AfterAnswer::kNextRequest;
      head_ = response_head(request.answer_version(), status, answer, length, keep_alive, now);
      made = true;
    } catch (const std::bad_alloc &) {
      // This request alone fails; the others go on. The text is short enough to fit what is left.
      answer = failure_answer(503, "service unavailable: out of memory for this answer");
    } catch (...) {
      log_error("the answer failed", std::current_exception(), true);
      answer = failure_answer(500, "internal server error: the answer could not be made");
    }
    if (!made) {
      status = answer.status;
      after = AfterAnswer::kClose;
      head_ = response_head(request.answer_version(), status, answer, answer.body.size(), false, now);
    }
    body_.clear();
    pieces_.reset();
    if (!head_only && status != 304) {
      body_ = std::move(answer.body);
      pieces_ = std::move(answer.pieces);
    }
    status_ = status;
    error_line_.clear();
    write(after);
  }

  // The router's answer to a GET or HEAD; the health check is logged only when verbose.
  Answer answer_from_router(const RequestHead &request) {
    RoutedAnswer routed = options().router ? options().router(request)
                                           : route_request(request.method, request.target, set_->market(),
                                                           options().answers, options().health);
    quiet_ = routed.quiet && !options().verbose;
    return std::move(routed.answer);
  }

  // An answer to a request that could not be read; the connection closes after it.
  void send_refusal(http::status status, const std::string &reason) {
    const auto now = std::chrono::system_clock::now();
    Answer answer = text_answer(static_cast<unsigned>(status), reason);
    settle_caching(answer, now, options().max_age);
    head_ = response_head(11, answer.status, answer, answer.body.size(), false, now);
    body_ = answer.body;
    pieces_.reset();
    status_ = answer.status;
    error_line_ = std::to_string(answer.status) + " " + reason;
    write(AfterAnswer::kLingerThenClose);
  }

  // Sends head_, body_ and the pieces as the socket takes each; logs, then goes on as `after` says.
  void write(AfterAnswer after) {
    stream_.expires_after(options().write_timeout);
    sent_ = 0;
    answer_unlogged_ = error_line_.empty();
    first_write_ = {asio::buffer(head_), asio::buffer(body_)};
    const std::size_t count = 2 + gather_leading_pieces(std::span(first_write_).subspan(2));
    const auto buffers = std::span(first_write_).first(count);
    const std::size_t ahead = piece_made_ ? send_ahead(stream_.socket(), buffers) : 0;  // a file run follows
    asio::async_write(stream_, buffers,  // what is left, if anything: none completes at once
                      [self = shared_from_this(), after, ahead](beast::error_code ec, std::size_t n) {
                        self->sent_ = n + ahead > self->head_.size() ? n + ahead - self->head_.size() : 0;
                        self->guarded([&] { self->on_written(after, ec); });
                      });
  }

  // The body's leading pieces (a header line, a run) into `buffers`, to go with the head in one
  // write; a run in a file is left in piece_view_ for sendfile, unless the body is short: a second
  // call would cost more than the copy, and send the head alone. Gives the count.
  std::size_t gather_leading_pieces(std::span<asio::const_buffer> buffers) {
    std::size_t filled = 0;
    const bool short_body = pieces_ && pieces_->short_and_ready();
    while (pieces_ && filled < buffers.size()) {
      const auto piece = pieces_->next_in_place(SIZE_MAX);
      if (!piece || piece->empty()) break;  // pieces that are made, or the end of the body
      if (!short_body && pieces_->file_place(*piece)) {
        piece_view_ = *piece;
        piece_made_ = true;
        break;
      }
      buffers[filled++] = asio::buffer(piece->data(), piece->size());
    }
    return filled;
  }

  void on_written(AfterAnswer after, beast::error_code ec) {
    std::string_view failure;  // why the rest of the body cannot be made
    if (!ec && pieces_) {
      if (!std::exchange(piece_made_, false)) failure = make_piece();
      if (failure.empty() && !piece_view_.empty()) {
        send_piece(after);
        return;
      }
    }
    pieces_.reset();
    answer_unlogged_ = false;
    if (error_line_.empty()) {
      log_request(sent_);
    } else {
      log_line(error_line_);
    }
    if (!failure.empty()) {
      log_line(failure);  // the head is out: all that is left is to close
      close();
      return;
    }
    if (!ec) continue_after(after);
  }

  void send_piece(AfterAnswer after) {
    async_send_piece(stream_, send_timer_, *pieces_, piece_view_, options().write_timeout,
                     [self = shared_from_this(), after](beast::error_code ec, std::size_t n) {
                       self->sent_ += n;
                       self->guarded([&] { self->on_written(after, ec); });
                     });
  }

  // The next piece into piece_view_ (empty at the end), or the log line to close with instead.
  std::string_view make_piece() {
    piece_.clear();
    piece_view_ = {};
    try {
      const auto in_place = pieces_->next_in_place(SIZE_MAX);  // costs no memory: all at once
      if (!in_place) pieces_->next(piece_, kPieceBytes);
      piece_view_ = in_place.value_or(std::string_view(piece_));
      return {};
    } catch (const std::bad_alloc &) {
      return "closed: out of memory while making the answer";
    } catch (...) {
      log_error("the answer failed while being sent", std::current_exception(), true);
      return "closed: the answer failed while being made";
    }
  }

  void continue_after(AfterAnswer after) {
    switch (after) {
      case AfterAnswer::kNextRequest:
        read_request();
        return;
      case AfterAnswer::kClose:
        close();
        return;
      case AfterAnswer::kLingerThenClose:
        linger();
        return;
    }
  }

  // After an error answer the peer may still be sending the rest of its request. Closing with
  // unread bytes makes the kernel send a reset, which can destroy the answer before the peer has
  // read it; so stop sending, read and drop what comes for a short while, then close.
  void linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kLingerTime);
    dropped_ = 0;
    drop_more();
  }

  void drop_more() {
    stream_.async_read_some(asio::buffer(discard_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->dropped_ += n;
                              if (ec || self->dropped_ > kLingerLimit) {
                                self->close();
                                return;
                              }
                              self->guarded([&] { self->drop_more(); });
                            });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  void log_request(std::uint64_t sent) {
    if (options().access_log == nullptr || quiet_) return;
    options().access_log->write(access_line(peer_, request_, status_, sent));
  }

  void log_line(std::string_view what) {
    if (options().access_log == nullptr) return;
    options().access_log->write(event_line(peer_, what));
  }

  void log_error(std::string_view what_failed, const std::exception_ptr &error, bool answering) noexcept {
    if (options().error_log == nullptr) return;
    try {
      options().error_log->write(error_line(peer_, answering ? &request_ : nullptr, what_failed, error));
    } catch (...) {
      // Not even the line fits: the failure goes unlogged, and the connection closes all the same.
    }
  }

  beast::tcp_stream stream_;
  asio::steady_timer send_timer_{stream_.get_executor()};  // the deadline of a piece sent from a file
  std::shared_ptr<ConnectionSet> set_;
  tcp::endpoint peer_;
  beast::flat_buffer buffer_;
  RequestHead request_;                            // the request being answered
  std::string head_;                               // the response head being sent
  std::string body_;                               // the response body being sent, when whole
  std::array<asio::const_buffer, 5> first_write_;  // the head, body_ and the leading pieces in memory
  std::unique_ptr<BodyPieces> pieces_;             // the response body being sent, when in pieces
  std::string piece_;                              // the piece being made
  std::string_view piece_view_;                    // the piece being sent: piece_, or a run of a rendering
  bool piece_made_ = false;                        // piece_view_ is made, not yet sent
  std::uint64_t sent_ = 0;                         // body bytes sent so far
  unsigned status_ = 0;
  std::string error_line_;        // the log line of an error answer; empty for a request's access line
  bool awaiting_head_ = false;    // waiting for a request head
  bool answer_unlogged_ = false;  // sending the answer to a request, not yet logged
  bool stopping_ = false;         // the service stops: no further request on this connection
  bool quiet_ = false;            // the request answered is left out of the access log
  std::array<char, 4096> discard_{};
  std::size_t dropped_ = 0;  // bytes read and dropped while lingering
};

void ConnectionSet::serve(tcp::socket socket) {
  try {
    std::make_shared<Connection>(std::move(socket), shared_from_this())->start();
  } catch (...) {
    // Out of memory, say: the socket closes with the failed connection; the others go on.
  }
}

void ConnectionSet::add(const std::shared_ptr<Connection> &connection) {
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    open_.emplace(connection.get(), connection);
    stopped = stopping_;
  }
  if (stopped) connection->shut_down();  // accepted just before the acceptor closed
}

void ConnectionSet::remove(Connection *connection) {
  std::function<void()> done;
  {
    std::lock_guard lock(mutex_);
    open_.erase(connection);
    if (stopping_ && open_.empty()) std::swap(done, on_drained_);
  }
  if (done) done();
}

void ConnectionSet::shut_down(std::function<void()> drained) {
  std::vector<std::shared_ptr<Connection>> live;
  bool idle = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto &[raw, weak] : open_) {
      if (auto connection = weak.lock()) live.push_back(std::move(connection));
    }
    idle = open_.empty();
    if (!idle) std::swap(on_drained_, drained);
  }
  for (const auto &connection : live) connection->shut_down();
  live.clear();                    // a connection may end here, and call on_drained_
  if (idle && drained) drained();  // nothing was in flight
}

}  // namespace tickora::service
