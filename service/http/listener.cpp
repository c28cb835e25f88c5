// HTTP for the quote service, on Boost.Beast over Boost.Asio.
//
// The tickora library sends one bare "GET target HTTP/1.0" with no header lines (no Host), in
// origin form or, through a proxy, in absolute form with the quote host and ":80"; it reads until
// the connection closes. Proxies and curl send HTTP/1.1 with headers and may keep the connection.
// Every read of a request head runs under one deadline, so a peer that sends nothing, or drips,
// holds its connection for the request time-out at most; the head is capped so that a peer cannot
// make the service buffer without bound.
#include "listener.h"

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "entity_tag.h"
#include "http_date.h"
#include "request_head.h"
#include "router.h"
#include "validators.h"

namespace tickora::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainLimit = 256 * 1024;
// A piece of a long answer: small enough that making one never holds a thread for long (about
// 0.1 ms), so short requests on the same threads wait little behind long answers.
constexpr std::size_t kPieceBytes = 64 * 1024;
// What one read of a request head asks the socket for at most.
constexpr std::size_t kReadBytes = 4096;

std::string peer_text(const tcp::endpoint &peer) {
  const auto address = peer.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(peer.port());
}

}  // namespace

namespace {
class Session;
}  // namespace

struct Listener::State : std::enable_shared_from_this<Listener::State> {
  State(asio::io_context &io_context, const MarketStore &store, ListenerOptions opts)
      : io(io_context),
        acceptor(asio::make_strand(io_context)),
        retry(acceptor.get_executor()),
        market(store),
        options(std::move(opts)) {}

  void accept();
  void on_accept(beast::error_code ec, tcp::socket socket);
  void enroll(const std::shared_ptr<Session> &session);
  void leave(Session *session);
  void shut_down(std::function<void()> done);

  asio::io_context &io;
  tcp::acceptor acceptor;
  asio::steady_timer retry;  // waits out a failed accept (out of descriptors, for one)
  const MarketStore &market;
  const ListenerOptions options;
  bool accept_failing = false;  // a run of failures is reported once; touched on the acceptor's strand only

  std::mutex sessions_mutex;  // guards the three below
  std::unordered_map<Session *, std::weak_ptr<Session>> sessions;
  bool stopping = false;
  std::function<void()> on_drained;  // called once, when stopping and the last session has ended
};

namespace {

// A 304 instead of a 200 (to a GET or HEAD) whose validators match the request's. A date later
// than the clock says nothing about the copy, so it never makes one current.
bool not_modified(const RequestHead &request, const Answer &answer,
                  std::chrono::system_clock::time_point now) {
  if (answer.status != 200) return false;
  constexpr std::string_view kIfNoneMatch = "if-none-match";
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<std::string_view> none_match;  // every line of it: together they are one list
  for (const HeaderField &field : request.fields) {
    if (std::ranges::equal(field.name, kIfNoneMatch, {}, lower)) none_match.push_back(field.value);
  }
  Conditions conditions{none_match, std::nullopt};
  if (request.count("if-modified-since") == 1) {
    const auto since = request.field("if-modified-since");
    const auto when = parse_http_date(*since);
    if (!when || *when <= now) conditions.if_modified_since = *since;
  }
  return copy_is_current(conditions,
                         Validators{answer.etag, answer.last_modified, answer.last_modified_ambiguous});
}

// The validators and freshness of a finished answer. A 200 body made whole is tagged by its
// bytes; a Last-Modified after now (a file dated ahead) is replaced by now, the Date sent. Errors
// are never kept; data answers may be kept but are revalidated unless --max-age allows staleness.
void settle_caching(Answer &answer, std::chrono::system_clock::time_point now, std::chrono::seconds max_age) {
  if (answer.last_modified && *answer.last_modified > now) answer.last_modified = now;
  const auto given = std::find_if(answer.fields.begin(), answer.fields.end(),
                                  [](const auto &field) { return field.first == "Cache-Control"; });
  if (given == answer.fields.end()) {
    std::string cache_control = "no-store";
    if (answer.status < 400) {
      cache_control = max_age.count() > 0 ? "max-age=" + std::to_string(max_age.count()) : "no-cache";
    }
    answer.fields.emplace_back("Cache-Control", std::move(cache_control));
  } else if (given->second == "no-store") {
    return;  // never kept, so never revalidated
  }
  if (answer.status == 200 && answer.etag.empty() && !answer.pieces) answer.etag = body_tag(answer.body);
}

void add_field(std::string &head, std::string_view name, std::string_view value) {
  head += name;
  head += ": ";
  head += value;
  head += "\r\n";
}

// The status line and header fields of a response, blank line included.
std::string response_head(unsigned version, unsigned status, const Answer &answer, std::uint64_t length,
                          bool keep_alive, std::chrono::system_clock::time_point now) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  std::string head = version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  head += std::to_string(status);
  head += ' ';
  head += std::string_view(reason.data(), reason.size());
  head += "\r\n";
  add_field(head, "Server", "tickora_server");
  add_field(head, "Date", format_http_date(now));
  if (status != 304) add_field(head, "Content-Type", answer.content_type);
  for (const auto &[name, value] : answer.fields) add_field(head, name, value);
  if (!answer.etag.empty()) add_field(head, "ETag", answer.etag);
  if (answer.last_modified) add_field(head, "Last-Modified", format_http_date(*answer.last_modified));
  if (status != 304) add_field(head, "Content-Length", std::to_string(length));
  if (version >= 11 && !keep_alive) add_field(head, "Connection", "close");
  if (version < 11 && keep_alive) add_field(head, "Connection", "keep-alive");
  head += "\r\n";
  return head;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Listener::State> listener)
      : stream_(std::move(socket)),
        listener_(std::move(listener)),
        buffer_(2 * listener_->options.head_limit) {
    boost::system::error_code ec;
    peer_ = stream_.socket().remote_endpoint(ec);
    // An answer goes out in several writes (head, pieces); without this, the short tail of each
    // write would wait for the peer's delayed acknowledgement of the one before.
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  ~Session() {
    if (writing_) log_request(sent_);  // cut off at shutdown: the bytes that did go out
    listener_->leave(this);
  }

  void start() {
    listener_->enroll(shared_from_this());
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&Session::read_request, shared_from_this()));
  }

  // The service stops: a connection waiting for a request with nothing of one yet closes now;
  // one reading a request or sending an answer closes once that answer is out.
  void shut_down() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      if (self->reading_ && self->buffer_.size() == 0) self->close();
    });
  }

 private:
  enum class After { kNextRequest, kClose, kDrainAndClose };

  const ListenerOptions &options() const { return listener_->options; }

  void read_request() {
    if (stopping_) {
      close();
      return;
    }
    reading_ = true;
    stream_.expires_after(options().request_timeout);  // one deadline for every read of the head
    take_head();
  }

  // Answers the head in the buffer once it is whole; else reads more of it.
  void take_head() {
    const auto bytes = buffer_.cdata();
    const std::string_view buffered(static_cast<const char *>(bytes.data()), bytes.size());
    const HeadExtent extent = find_head(buffered, options().head_limit);
    if (extent.scan == HeadExtent::Scan::kIncomplete && buffer_.size() < buffer_.max_size()) {
      const std::size_t room = std::min(kReadBytes, buffer_.max_size() - buffer_.size());
      stream_.async_read_some(buffer_.prepare(room),
                              beast::bind_front_handler(&Session::on_read, shared_from_this()));
      return;
    }
    reading_ = false;
    if (extent.scan != HeadExtent::Scan::kComplete) {
      send_error(http::status::request_header_fields_too_large, "request head is over the limit");
      return;
    }
    try {
      auto parsed = parse_request_head(buffered.substr(extent.skipped, extent.size));
      buffer_.consume(extent.skipped + extent.size);
      if (auto *why = std::get_if<std::string>(&parsed)) {
        send_error(http::status::bad_request, "malformed request: " + *why);
        return;
      }
      request_ = std::move(std::get<RequestHead>(parsed));
    } catch (const std::bad_alloc &) {
      send_error(http::status::service_unavailable, "out of memory for this request");
      return;
    }
    answer(request_);
  }

  void on_read(beast::error_code ec, std::size_t n) {
    buffer_.commit(n);
    if (!ec) {
      take_head();
      return;
    }
    reading_ = false;
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return;  // shut down
    if (ec == beast::error::timeout) {
      // Nothing of a next request: an idle connection (a kept-alive one, a preconnect), no fault.
      if (buffer_.size() > 0) {
        log_event("closed: no complete request within the time-out");
      } else if (options().verbose) {
        log_event("closed: idle for the request time-out");
      }
      return;  // the stream has closed the socket
    }
    close();  // the peer closed or reset the connection
  }

  void answer(const RequestHead &request) {
    const bool head = request.method == "HEAD";
    unlogged_ = false;
    After after = request.keep_alive() && !stopping_ ? After::kNextRequest : After::kClose;
    Answer answer;
    unsigned status = 0;
    const auto now = std::chrono::system_clock::now();
    try {
      if (auto refusal = check_request(request)) {
        answer = text_answer(refusal->status, refusal->reason);
        if (refusal->status == 405) answer.fields.emplace_back("Allow", std::string(kServedMethods));
        if (refusal->close) after = After::kDrainAndClose;
      } else {
        // Expect: 100-continue needs nothing more: the final answer goes out at once.
        answer = answer_target(request);
      }
      settle_caching(answer, now, options().max_age);
      status = not_modified(request, answer, now) ? 304 : answer.status;
      const std::uint64_t length = answer.pieces ? answer.pieces->size() : answer.body.size();
      head_ =
          response_head(request.answer_version(), status, answer, length, after == After::kNextRequest, now);
    } catch (const std::bad_alloc &) {
      // This request alone fails; the others go on. The text is short enough to fit what is left.
      answer = text_answer(503, "service unavailable: out of memory for this answer");
      answer.fields.emplace_back("Cache-Control", "no-store");
      status = 503;
      after = After::kClose;
      head_ = response_head(request.answer_version(), status, answer, answer.body.size(), false, now);
    }
    body_.clear();
    pieces_.reset();
    if (!head && status != 304) {
      body_ = std::move(answer.body);
      pieces_ = std::move(answer.pieces);
    }
    status_ = status;
    event_.clear();
    write(after);
  }

  // The router's answer to a GET or HEAD; the health check is logged only when verbose.
  Answer answer_target(const RequestHead &request) {
    RoutedAnswer routed =
        route_request(request.method, request.target, listener_->market, options().answers, options().health);
    unlogged_ = routed.quiet && !options().verbose;
    return std::move(routed.answer);
  }

  // An answer to a request that could not be read; the connection closes after it.
  void send_error(http::status status, const std::string &reason) {
    const auto now = std::chrono::system_clock::now();
    Answer answer = text_answer(static_cast<unsigned>(status), reason);
    settle_caching(answer, now, options().max_age);
    head_ = response_head(11, answer.status, answer, answer.body.size(), false, now);
    body_ = answer.body;
    pieces_.reset();
    status_ = answer.status;
    event_ = std::to_string(answer.status) + " " + reason;
    write(After::kDrainAndClose);
  }

  // Sends head_ and body_, then the pieces, each as the socket takes the one before; then logs
  // the body bytes that went out and goes on as `after` says (unless the peer went away).
  void write(After after) {
    stream_.expires_after(options().write_timeout);
    sent_ = 0;
    writing_ = event_.empty();
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(head_), asio::buffer(body_)};
    asio::async_write(stream_, buffers,
                      [self = shared_from_this(), after](beast::error_code ec, std::size_t n) {
                        self->sent_ = n > self->head_.size() ? n - self->head_.size() : 0;
                        self->on_written(after, ec);
                      });
  }

  void on_written(After after, beast::error_code ec) {
    if (!ec && pieces_) {
      piece_.clear();
      try {
        pieces_->next(piece_, kPieceBytes);
      } catch (const std::bad_alloc &) {
        piece_.clear();
        ec = asio::error::no_memory;  // the head is out: all that is left is to close
      }
      if (!ec && !piece_.empty()) {
        stream_.expires_after(options().write_timeout);
        asio::async_write(stream_, asio::buffer(piece_),
                          [self = shared_from_this(), after](beast::error_code write_ec, std::size_t n) {
                            self->sent_ += n;
                            self->on_written(after, write_ec);
                          });
        return;
      }
    }
    pieces_.reset();
    writing_ = false;
    if (event_.empty()) {
      log_request(sent_);
    } else {
      log_event(event_);
    }
    if (ec == asio::error::no_memory) log_event("closed: out of memory while making the answer");
    if (!ec) go_on(after);
  }

  void go_on(After after) {
    switch (after) {
      case After::kNextRequest:
        read_request();
        return;
      case After::kClose:
        close();
        return;
      case After::kDrainAndClose:
        drain();
        return;
    }
  }

  // After an error answer the peer may still be sending the rest of its request. Closing with
  // unread bytes makes the kernel send a reset, which can destroy the answer before the peer has
  // read it; so stop sending, read and drop what comes for a short while, then close.
  void drain() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kDrainTime);
    drained_ = 0;
    drain_more();
  }

  void drain_more() {
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainLimit) {
                                self->close();
                                return;
                              }
                              self->drain_more();
                            });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  // One access-log line for the request just answered, with the body bytes actually sent.
  void log_request(std::uint64_t sent) {
    if (options().access_log == nullptr || unlogged_) return;
    const unsigned version = request_.version;
    std::string line = peer_text(peer_) + " \"" + log_piece(request_.method) + " " +
                       log_piece(request_.target) + " HTTP/" + std::to_string(version / 10) + "." +
                       std::to_string(version % 10) + "\" " + std::to_string(status_) + " " +
                       std::to_string(sent);
    options().access_log->write(line);
  }

  void log_event(const std::string &what) {
    if (options().access_log == nullptr) return;
    options().access_log->write(peer_text(peer_) + " - " + what);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Listener::State> listener_;
  tcp::endpoint peer_;
  beast::flat_buffer buffer_;
  RequestHead request_;                 // the request being answered
  std::string head_;                    // the response head being sent
  std::string body_;                    // the response body being sent, when whole
  std::unique_ptr<BodyPieces> pieces_;  // the response body being sent, when in pieces
  std::string piece_;                   // the piece being sent
  std::uint64_t sent_ = 0;              // body bytes sent so far
  unsigned status_ = 0;
  std::string event_;      // the log line of an error answer; empty for a request's access line
  bool reading_ = false;   // waiting for a request head
  bool writing_ = false;   // sending the answer to a request, not yet logged
  bool stopping_ = false;  // the service stops: no further request on this connection
  bool unlogged_ = false;  // the request answered is left out of the access log
  std::array<char, 4096> scratch_{};
  std::size_t drained_ = 0;
};

}  // namespace

void Listener::State::accept() {
  acceptor.async_accept(asio::make_strand(io),
                        beast::bind_front_handler(&State::on_accept, shared_from_this()));
}

void Listener::State::on_accept(beast::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
  if (ec) {
    // Typically EMFILE: back off briefly instead of spinning, then go on accepting.
    if (options.error_log != nullptr && !accept_failing) {
      options.error_log->write("tickora_server: accept failed (" + ec.message() + "); retrying");
    }
    accept_failing = true;
    retry.expires_after(kAcceptRetryDelay);
    retry.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
      if (!wait_ec) self->accept();
    });
    return;
  }
  accept_failing = false;
  try {
    std::make_shared<Session>(std::move(socket), shared_from_this())->start();
  } catch (const std::bad_alloc &) {
    // The socket closes with the failed session; the connections already served go on.
  }
  accept();
}

void Listener::State::enroll(const std::shared_ptr<Session> &session) {
  bool stopped = false;
  {
    std::lock_guard lock(sessions_mutex);
    sessions.emplace(session.get(), session);
    stopped = stopping;
  }
  if (stopped) session->shut_down();  // accepted just before the acceptor closed
}

void Listener::State::leave(Session *session) {
  std::function<void()> done;
  {
    std::lock_guard lock(sessions_mutex);
    sessions.erase(session);
    if (stopping && sessions.empty()) std::swap(done, on_drained);
  }
  if (done) done();
}

void Listener::State::shut_down(std::function<void()> done) {
  std::vector<std::shared_ptr<Session>> live;
  bool idle = false;
  {
    std::lock_guard lock(sessions_mutex);
    stopping = true;
    for (const auto &[raw, weak] : sessions) {
      if (auto session = weak.lock()) live.push_back(std::move(session));
    }
    idle = sessions.empty();
    if (!idle) std::swap(on_drained, done);
  }
  for (const auto &session : live) session->shut_down();
  live.clear();              // a session may end here, and call on_drained
  if (idle && done) done();  // nothing was in flight
}

Listener::Listener(asio::io_context &io, const tcp::endpoint &endpoint, const MarketStore &market,
                   ListenerOptions options)
    : state_(std::make_shared<State>(io, market, std::move(options))) {
  auto &acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
}

Listener::~Listener() = default;

tcp::endpoint Listener::local_endpoint() const {
  return state_->acceptor.local_endpoint();
}

void Listener::start() {
  asio::dispatch(state_->acceptor.get_executor(), [state = state_] { state->accept(); });
}

void Listener::shut_down(std::function<void()> drained) {
  asio::dispatch(state_->acceptor.get_executor(), [state = state_, drained = std::move(drained)]() mutable {
    beast::error_code ec;
    state->acceptor.close(ec);
    state->retry.cancel();
    state->shut_down(std::move(drained));
  });
}

void Listener::forget_drained() {
  std::lock_guard lock(state_->sessions_mutex);
  state_->on_drained = nullptr;
}

void Listener::stop() {
  asio::dispatch(state_->acceptor.get_executor(), [state = state_] {
    beast::error_code ec;
    state->acceptor.close(ec);
    state->retry.cancel();
  });
}

}  // namespace tickora::service
