// The loops at the entry of the service's long-lived threads, each catching what escapes the work
// it runs, so that a failure is a log line and never std::terminate.
#ifndef TICKORA_SERVICE_THREAD_ENTRIES_H
#define TICKORA_SERVICE_THREAD_ENTRIES_H

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tickora::service {

using LogLine = std::function<void(const std::string &)>;

// Runs `io` until it is stopped. A handler that throws (out of memory, say) loses its own
// connection only: it is logged as "a connection failed: WHY" and the thread goes on.
void serve_connections(boost::asio::io_context &io, const LogLine &log);

// Runs `work` until it returns or `stop` is requested. When it throws, "WHAT failed: WHY; started
// again in N s" is logged and it runs again after `pause` (at once ended by a stop request).
void run_until_stopped(std::stop_token stop, const std::function<void(std::stop_token)> &work,
                       std::chrono::milliseconds pause, const LogLine &log, std::string_view what);

// What an exception caught by `catch (...)` says: its what() when it is a std::exception.
std::string current_exception_text();

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_THREAD_ENTRIES_H
