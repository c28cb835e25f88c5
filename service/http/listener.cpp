// The listener: accepts connections on one endpoint and hands each to the connection set
// (connection.cpp), which serves it on its loop (or a strand of its own). A failed accept (out of
// descriptors, say) is retried after a short wait instead of spinning.
#include "listener.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>

#include "connection.h"

namespace tickora::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);

}  // namespace

struct Listener::State : std::enable_shared_from_this<Listener::State> {
  State(asio::io_context &io_context, const MarketStore &store, ListenerOptions options)
      : io(io_context),
        loops(options.connection_loops),
        acceptor(asio::make_strand(io_context)),
        retry(acceptor.get_executor()),
        connections(std::make_shared<ConnectionSet>(store, std::move(options))) {}

  // Where the next connection runs: the next loop in turn, on the acceptor's strand only. A loop
  // run by one thread already runs a connection's handlers one at a time; the listener's own
  // io_context may have several threads, so there a connection gets a strand.
  asio::any_io_executor next_executor() {
    if (loops.empty()) return asio::make_strand(io);
    asio::io_context &loop = *loops[next % loops.size()];
    ++next;
    return loop.get_executor();
  }

  void accept();
  void on_accept(beast::error_code ec, tcp::socket socket);
  void note_failure(std::string_view why) noexcept;
  void accept_later();    // after kAcceptRetryDelay
  void close_acceptor();  // on the acceptor's strand

  asio::io_context &io;
  std::vector<asio::io_context *> loops;  // where connections run; empty: on `io`
  std::size_t next = 0;
  tcp::acceptor acceptor;
  asio::steady_timer retry;     // waits out a failed accept
  bool accept_failing = false;  // a run of failures is reported once; touched on the acceptor's strand only
  std::shared_ptr<ConnectionSet> connections;
};

// Starts the next accept; one that cannot start (out of memory) is tried again after the pause,
// so that accepting never stops for good.
void Listener::State::accept() {
  try {
    acceptor.async_accept(next_executor(), beast::bind_front_handler(&State::on_accept, shared_from_this()));
  } catch (const std::exception &e) {
    note_failure(e.what());
    accept_later();
  }
}

void Listener::State::on_accept(beast::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
  if (ec) {
    note_failure(ec.message());
    accept_later();
    return;
  }
  accept_failing = false;
  try {
    if (connections->options().accepted_hook) connections->options().accepted_hook();
    connections->serve(std::move(socket));
  } catch (const std::exception &e) {
    note_failure(e.what());  // this connection is lost with its socket; the next is accepted
  }
  accept();
}

// Logged once for a run of failures.
void Listener::State::note_failure(std::string_view why) noexcept {
  LineLog *error_log = connections->options().error_log;
  try {
    if (error_log != nullptr && !accept_failing) {
      error_log->write("tickora_server: accept failed (" + std::string(why) + "); retrying");
    }
  } catch (...) {
    // Not even the line fits: the retry goes on unlogged.
  }
  accept_failing = true;
}

void Listener::State::accept_later() {
  retry.expires_after(kAcceptRetryDelay);
  retry.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
    if (!wait_ec) self->accept();
  });
}

void Listener::State::close_acceptor() {
  beast::error_code ec;
  acceptor.close(ec);
  retry.cancel();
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

void Listener::adopt(tcp::socket::native_handle_type connected) {
  tcp::socket socket(asio::make_strand(state_->io));
  socket.assign(state_->acceptor.local_endpoint().protocol(), connected);
  state_->connections->serve(std::move(socket));
}

void Listener::shut_down(std::function<void()> drained) {
  asio::dispatch(state_->acceptor.get_executor(), [state = state_, drained = std::move(drained)]() mutable {
    state->close_acceptor();
    state->connections->shut_down(std::move(drained));
  });
}

void Listener::forget_drained() {
  state_->connections->forget_drained();
}

void Listener::stop() {
  asio::dispatch(state_->acceptor.get_executor(), [state = state_] { state->close_acceptor(); });
}

}  // namespace tickora::service
