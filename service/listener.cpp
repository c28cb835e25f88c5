// HTTP for the quote service, on Boost.Beast over Boost.Asio.
//
// The tickora library sends one bare "GET target HTTP/1.0" with no header lines (no Host), in
// origin form or, through a proxy, in absolute form with the quote host and ":80"; it reads until
// the connection closes. Proxies and curl send HTTP/1.1 with headers and may keep the connection.
// Every read of a request head runs under one deadline, so a peer that sends nothing, or drips,
// holds its connection for the request time-out at most; the head is capped so that a peer cannot
// make the service buffer without bound.
#include "listener.h"

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <string>

namespace tickora::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainLimit = 256 * 1024;

// Request text for the log: bytes outside printable ASCII and the quote are written as \xHH, so a
// request cannot forge log lines.
std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string peer_text(const tcp::endpoint &peer) {
  const auto address = peer.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(peer.port());
}

}  // namespace

void LineLog::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

struct Listener::State : std::enable_shared_from_this<Listener::State> {
  State(asio::io_context &io_context, const MarketStore &store, ListenerOptions opts)
      : io(io_context),
        acceptor(asio::make_strand(io_context)),
        retry(acceptor.get_executor()),
        market(store),
        options(std::move(opts)) {}

  void accept();
  void on_accept(beast::error_code ec, tcp::socket socket);

  asio::io_context &io;
  tcp::acceptor acceptor;
  asio::steady_timer retry;  // waits out a failed accept (out of descriptors, for one)
  const MarketStore &market;
  const ListenerOptions options;
  bool accept_failing = false;  // a run of failures is reported once; touched on the acceptor's strand only
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<const Listener::State> listener)
      : stream_(std::move(socket)),
        listener_(std::move(listener)),
        buffer_(2 * listener_->options.head_limit) {
    boost::system::error_code ec;
    peer_ = stream_.socket().remote_endpoint(ec);
  }

  void start() {
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&Session::read_request, shared_from_this()));
  }

 private:
  const ListenerOptions &options() const { return listener_->options; }

  void read_request() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(options().head_limit));
    stream_.expires_after(options().request_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream || ec == asio::error::connection_reset || ec == asio::error::eof) {
      close();
      return;
    }
    if (ec == beast::error::timeout) {
      log_event("closed: no complete request within the time-out");
      return;  // the stream has closed the socket
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      send_error(http::status::request_header_fields_too_large, "request head is over the limit");
      return;
    }
    if (ec) {
      send_error(http::status::bad_request, "malformed request: " + ec.message());
      return;
    }
    answer(parser_->get());
  }

  void answer(const http::request<http::empty_body> &request) {
    const bool head = request.method() == http::verb::head;
    Answer answer;
    if (request.method() != http::verb::get && !head) {
      answer = Answer{405, "text/plain", "method not allowed: GET and HEAD only\n"};
    } else {
      const auto target = request.target();
      answer = answer_request(std::string_view(target.data(), target.size()), *listener_->market.current(),
                              options().answers);
    }
    auto &response = response_.emplace(static_cast<http::status>(answer.status), request.version());
    response.set(http::field::server, "tickora_server");
    response.set(http::field::content_type, answer.content_type);
    if (answer.status == 405) response.set(http::field::allow, "GET, HEAD");
    response.keep_alive(request.keep_alive());
    response.content_length(answer.body.size());
    const std::size_t sent = head ? 0 : answer.body.size();
    if (!head) response.body() = std::move(answer.body);
    log_request(request, answer.status, sent);
    write(request.keep_alive() ? After::kNextRequest : After::kClose);
  }

  // An answer to a request that could not be read; the connection closes after it.
  void send_error(http::status status, std::string reason) {
    auto &response = response_.emplace(status, 11);
    response.set(http::field::server, "tickora_server");
    response.set(http::field::content_type, "text/plain");
    response.keep_alive(false);
    response.body() = reason + "\n";
    response.prepare_payload();
    log_event(std::to_string(static_cast<unsigned>(status)) + " " + reason);
    write(After::kDrainAndClose);
  }

  enum class After { kNextRequest, kClose, kDrainAndClose };

  void write(After after) {
    stream_.expires_after(options().write_timeout);
    http::async_write(stream_, *response_,
                      beast::bind_front_handler(&Session::on_write, shared_from_this(), after));
  }

  void on_write(After after, beast::error_code ec, std::size_t) {
    if (ec) return;  // the peer went away; the socket closes with the session
    switch (after) {
      case After::kNextRequest:
        response_.reset();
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

  void log_request(const http::request<http::empty_body> &request, unsigned status, std::uint64_t length) {
    if (options().access_log == nullptr) return;
    const unsigned version = request.version();
    const auto method = request.method_string();
    const auto target = request.target();
    std::string line = peer_text(peer_) + " \"" + printable(std::string_view(method.data(), method.size())) +
                       " " + printable(std::string_view(target.data(), target.size())) + " HTTP/" +
                       std::to_string(version / 10) + "." + std::to_string(version % 10) + "\" " +
                       std::to_string(status) + " " + std::to_string(length);
    options().access_log->write(line);
  }

  void log_event(const std::string &what) {
    if (options().access_log == nullptr) return;
    options().access_log->write(peer_text(peer_) + " - " + what);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<const Listener::State> listener_;
  tcp::endpoint peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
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
  std::make_shared<Session>(std::move(socket), shared_from_this())->start();
  accept();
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

void Listener::stop() {
  asio::dispatch(state_->acceptor.get_executor(), [state = state_] {
    beast::error_code ec;
    state->acceptor.close(ec);
    state->retry.cancel();
  });
}

}  // namespace tickora::service
