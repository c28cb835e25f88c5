// Sending a piece of a body: from memory, or, for a run of a file, with sendfile, by which the
// kernel hands the file's pages to the socket and the bytes are never copied through the service.
#ifndef TICKORA_SERVICE_FILE_SEND_H
#define TICKORA_SERVICE_FILE_SEND_H

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "answer.h"

namespace tickora::service {

// Sends `length` bytes of the file `descriptor` from `offset` to `socket`, waiting for room as the
// peer reads, and then calls `done` with the outcome and the bytes sent. Everything must go within
// `timeout`, else `done` gets boost::asio::error::timed_out. `socket` and `timer` must outlive
// the send, and the file must stay open and unchanged until `done` is called; `done` is called
// once, from the socket's executor. The caller starts no other write on the socket meanwhile.
void async_send_file(boost::asio::ip::tcp::socket &socket, boost::asio::steady_timer &timer, int descriptor,
                     std::uint64_t offset, std::size_t length, std::chrono::steady_clock::duration timeout,
                     std::function<void(boost::system::error_code, std::size_t)> done);

// Sends at once, without waiting, what the socket takes of `buffers`, marked as followed by more
// (MSG_MORE): an answer's head then leaves in one segment with the first bytes of the file run
// that async_send_file() sends next, not in a small segment of its own that the peer must wake
// for (TCP_NODELAY is on). Drops what was sent from the front of `buffers`; gives its size, 0 when
// the socket took nothing (then the caller writes `buffers` as usual).
std::size_t send_ahead(boost::asio::ip::tcp::socket &socket, std::span<boost::asio::const_buffer> buffers);

// Sends `piece`, which `pieces` gave from next_in_place(), to `stream`: from the file it lies in
// when it lies in one (as async_send_file), else from memory; `done` as above. `pieces` must
// outlive the send.
void async_send_piece(boost::beast::tcp_stream &stream, boost::asio::steady_timer &timer,
                      const BodyPieces &pieces, std::string_view piece,
                      std::chrono::steady_clock::duration timeout,
                      std::function<void(boost::system::error_code, std::size_t)> done);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_FILE_SEND_H
