// The quote service's HTTP side: accepts connections and answers requests from the market.
#ifndef TICKORA_SERVICE_LISTENER_H
#define TICKORA_SERVICE_LISTENER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "health.h"
#include "library_csv.h"
#include "log.h"
#include "request_head.h"
#include "router.h"
#include "store.h"

namespace tickora::service {

struct ListenerOptions {
  // Covers the whole request head, the wait for the next request of a kept-alive connection included.
  std::chrono::milliseconds request_timeout{10000};
  std::chrono::milliseconds write_timeout{30000};
  std::size_t head_limit = 8192;  // request line and header lines together
  LineLog *access_log = nullptr;  // one line per request; null for none
  LineLog *error_log = nullptr;   // failures of the service itself; null for none
  bool verbose = false;           // also log idle connections closed at the time-out
  AnswerOptions answers;
  // Answers GET /healthz (logged only when verbose) and, while it says kLoading, every other
  // request with 503; null for neither.
  const ServiceHealth *health = nullptr;
  // How long caches may serve a data answer without asking again; 0 sends "no-cache", so that
  // they revalidate every time.
  std::chrono::seconds max_age{0};
  // Makes every answer in place of the router, for tests that need an answer the market cannot
  // give (one that throws, say); empty for the router.
  std::function<RoutedAnswer(const RequestHead &request)> router;
  // The event loops that serve connections, each run by one thread: a connection stays on the
  // one it is handed at accept (in turn), so threads never share a loop's queue or its locks.
  // Empty: connections are served on the listener's own io_context.
  std::vector<boost::asio::io_context *> connection_loops;
  // Runs for each connection accepted, before it is served, for tests that need the accept path
  // to throw (as it would out of memory); empty for nothing.
  std::function<void()> accepted_hook;
};

// Accepts on one endpoint and serves GET and HEAD in HTTP/1.0 and HTTP/1.1; an HTTP/1.0 request,
// or one asking for it, is answered and the connection closed. Runs on the threads that run the
// io_context, or on the connection loops when given; every connection's handlers run one at a time.
class Listener {
 public:
  // Binds and listens at once; throws boost::system::system_error when that fails.
  Listener(boost::asio::io_context &io, const boost::asio::ip::tcp::endpoint &endpoint,
           const MarketStore &market, ListenerOptions options);
  ~Listener();
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;

  boost::asio::ip::tcp::endpoint local_endpoint() const;
  void start();  // begins accepting
  // Serves `connected`, a connected stream socket that the listener owns from here, as if it had
  // been accepted: for tests that drive a connection from the other end. Throws
  // boost::system::system_error when the socket cannot be taken.
  void adopt(boost::asio::ip::tcp::socket::native_handle_type connected);
  void stop();  // stops accepting; connections in progress finish on their own
  // Stops accepting and closes every connection once its answer in flight is out (an idle one at
  // once); calls `drained` on some thread when the last connection has ended.
  void shut_down(std::function<void()> drained);
  // After the io_context has stopped: `drained` is no longer called.
  void forget_drained();

  struct State;  // the acceptor and the connections, defined in listener.cpp

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_LISTENER_H
