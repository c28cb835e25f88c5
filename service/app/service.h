// tickora_server's run: the first load, the listener, the reloads and the stop, from start to end.
#ifndef TICKORA_SERVICE_SERVICE_H
#define TICKORA_SERVICE_SERVICE_H

#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "health.h"
#include "listener.h"
#include "log.h"
#include "options.h"
#include "quote_lines.h"
#include "rendering_cache.h"
#include "shutdown.h"
#include "store.h"
#include "thread_entries.h"

namespace tickora::service {

// What the process needs before it serves: every descriptor it may have (a busy service holds
// one per connection) and SIGPIPE ignored (a peer gone mid-answer is an error code, not the end).
void prepare_process();

// --check: reads the folder as the service would and prints the report on standard output.
// Returns its exit status, or 128 + the signal when SIGINT or SIGTERM stopped it (between two
// files, within a fraction of a second). The service signals must be blocked already.
int run_check(const Options &options);

// The service: listens at once (every request but /healthz gets 503 until the first load is
// done), loads the folder, serves it and keeps it current until a stop signal ends it (see
// Shutdown). The service signals must be blocked already (block_service_signals()).
class Service {
 public:
  explicit Service(Options options);
  Service(const Service &) = delete;
  Service &operator=(const Service &) = delete;

  // Returns the exit status: 0 after a stop, 1 when the port cannot be listened on or the first
  // load fails. Standard output gets "tickora_server listening on ADDRESS:PORT" once it serves.
  int run();

 private:
  bool listen();
  std::optional<int> load();  // the first load; the exit status when the service ends there
  std::jthread start_reloads();
  void log(const std::string &line);  // "tickora_server: LINE" on standard error

  Options options_;
  LineLog log_;
  LogLine log_line_;
  MarketStore store_;
  ServiceHealth health_;
  RenderingCache renderings_;
  QuoteBooks quote_books_;
  // One loop a serving thread; their work guards hold them until the service stops. Declared
  // before io_, so that they outlive it: its pending accept holds a socket of one of them.
  std::vector<std::unique_ptr<boost::asio::io_context>> connection_loops_;
  boost::asio::io_context io_;  // the acceptor, the signals' work and the shutdown's timers
  std::optional<Listener> listener_;
  std::stop_source first_load_;
  std::stop_source reloads_;  // stopped once the service stops accepting
  Shutdown shutdown_;
};

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_SERVICE_H
