// The connections of one listener: each one reads request heads and sends answers until it
// closes, and the set of them lets a shutdown reach every one still open.
#ifndef TICKORA_SERVICE_CONNECTION_H
#define TICKORA_SERVICE_CONNECTION_H

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "listener.h"
#include "store.h"

namespace tickora::service {

class Connection;  // one connection's state machine, defined in connection.cpp

// What the connections of one listener share (the market, the options) and which of them are open.
// Thread-safe; each connection runs on the executor of its socket, one handler at a time.
class ConnectionSet : public std::enable_shared_from_this<ConnectionSet> {
 public:
  // `market` must outlive every connection.
  ConnectionSet(const MarketStore &market, ListenerOptions options)
      : market_(market), options_(std::move(options)) {}

  // Serves `socket`, connected, on an executor that runs its handlers one at a time (a strand, or
  // a loop of one thread), until the connection closes. When it cannot start (out of memory), the
  // socket closes at once and the other connections go on.
  void serve(boost::asio::ip::tcp::socket socket);
  // Closes every connection once its answer in flight is out (an idle one at once), and every
  // one served from now on after its first answer; calls `drained` on some thread when the last
  // has ended (at once when none is open).
  void shut_down(std::function<void()> drained);
  void forget_drained() {  // `drained` is no longer called
    std::lock_guard lock(mutex_);
    on_drained_ = nullptr;
  }

  const MarketStore &market() const { return market_; }
  const ListenerOptions &options() const { return options_; }

  // Called by each connection when it starts and when it ends.
  void add(const std::shared_ptr<Connection> &connection);
  void remove(Connection *connection);

 private:
  const MarketStore &market_;
  const ListenerOptions options_;
  std::mutex mutex_;  // guards the three below
  std::unordered_map<Connection *, std::weak_ptr<Connection>> open_;
  bool stopping_ = false;
  std::function<void()> on_drained_;  // called once, when stopping and the last connection has ended
};

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_CONNECTION_H
