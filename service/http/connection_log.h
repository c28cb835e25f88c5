// The lines a connection writes to the access and error logs.
#ifndef TICKORA_SERVICE_CONNECTION_LOG_H
#define TICKORA_SERVICE_CONNECTION_LOG_H

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "request_head.h"

namespace tickora::service {

// The access-log line of a request answered: the peer, the request line, the status and the
// body bytes actually sent.
std::string access_line(const boost::asio::ip::tcp::endpoint &peer, const RequestHead &request,
                        unsigned status, std::uint64_t sent);
// An access-log line of what happened on a connection outside any answer ("closed: ...").
std::string event_line(const boost::asio::ip::tcp::endpoint &peer, std::string_view what);
// An error-log line of a failure of the service itself: the peer, the request line when
// `request` is given, what failed and the text of `error`.
std::string error_line(const boost::asio::ip::tcp::endpoint &peer, const RequestHead *request,
                       std::string_view what_failed, const std::exception_ptr &error);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_CONNECTION_LOG_H
