/*
 * Builds log lines as strings and leaves writing them to the caller. Method and target pass
 * through log_piece() wherever a request is shown; the `what` texts go in as given.
 */
#include "connection_log.h"

#include "log.h"

namespace tickora::service {
namespace {

std::string peer_text(const boost::asio::ip::tcp::endpoint &peer) {
  const auto address = peer.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(peer.port());
}

// An exception_ptr can be read only by rethrowing and catching it, so `error` must not be null. A
// thrown int ends in the catch-all.
std::string what_of(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

}  // namespace

std::string access_line(const boost::asio::ip::tcp::endpoint &peer, const RequestHead &request,
                        unsigned status, std::uint64_t sent) {
  const unsigned version = request.version;
  // The version is major times ten plus minor: 11 gives 11 / 10 = 1 and 11 % 10 = 1, so
  // "HTTP/1.1".
  return peer_text(peer) + " \"" + log_piece(request.method) + " " + log_piece(request.target) + " HTTP/" +
         std::to_string(version / 10) + "." + std::to_string(version % 10) + "\" " + std::to_string(status) +
         " " + std::to_string(sent);
}

std::string event_line(const boost::asio::ip::tcp::endpoint &peer, std::string_view what) {
  return peer_text(peer) + " - " + std::string(what);
}

std::string error_line(const boost::asio::ip::tcp::endpoint &peer, const RequestHead *request,
                       std::string_view what_failed, const std::exception_ptr &error) {
  std::string line = "tickora_server: " + peer_text(peer);
  // Without a request, the peer is followed directly by ": " and what failed.
  if (request != nullptr)
    line += " \"" + log_piece(request->method) + " " + log_piece(request->target) + "\"";
  return line + ": " + std::string(what_failed) + ": " + what_of(error);
}

}  // namespace tickora::service
