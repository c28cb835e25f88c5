#include "file_send.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <csignal>
#include <memory>
#include <utility>

namespace tickora::service {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One send in progress, kept alive by the handlers waiting on it.
class FileSend : public std::enable_shared_from_this<FileSend> {
 public:
  FileSend(tcp::socket &socket, asio::steady_timer &timer, int descriptor, std::uint64_t offset,
           std::size_t length, std::function<void(boost::system::error_code, std::size_t)> done)
      : socket_(socket),
        timer_(timer),
        descriptor_(descriptor),
        offset_(offset),
        left_(length),
        done_(std::move(done)) {}

  void start(std::chrono::steady_clock::duration timeout) {
    timer_.expires_after(timeout);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->finished_) return;  // the send ended first
      self->timed_out_ = true;
      boost::system::error_code ignored;
      self->socket_.cancel(ignored);
    });
    boost::system::error_code ec;
    if (!socket_.non_blocking()) socket_.non_blocking(true, ec);  // once per socket: it costs a call
    if (ec) {
      finish(ec);
      return;
    }
    send_more();
  }

 private:
  // Sends what the socket takes now; waits for room when it takes nothing more.
  void send_more() {
    while (left_ > 0) {
      if (timed_out_) {
        finish(asio::error::timed_out);
        return;
      }
      auto offset = static_cast<off_t>(offset_);
      const ssize_t n = ::sendfile(socket_.native_handle(), descriptor_, &offset, left_);
      if (n > 0) {
        offset_ += static_cast<std::uint64_t>(n);
        left_ -= static_cast<std::size_t>(n);
        sent_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        wait_for_room();
        return;
      }
      // Nothing sent of a run that is there: the file is shorter than it should be.
      finish(n == 0 ? asio::error::eof : boost::system::error_code(errno, boost::system::system_category()));
      return;
    }
    finish({});
  }

  void wait_for_room() {
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](boost::system::error_code ec) {
      if (self->timed_out_) ec = asio::error::timed_out;
      if (ec) {
        self->finish(ec);
        return;
      }
      self->send_more();
    });
  }

  // Hands the outcome on from the executor's queue, never from within the call that started the
  // send, so that a caller starting the next send from `done` does not nest.
  void finish(boost::system::error_code ec) {
    finished_ = true;
    timer_.cancel();
    asio::post(socket_.get_executor(), [done = std::move(done_), ec, sent = sent_] { done(ec, sent); });
  }

  tcp::socket &socket_;
  asio::steady_timer &timer_;
  int descriptor_;
  std::uint64_t offset_;
  std::size_t left_;
  std::size_t sent_ = 0;
  bool timed_out_ = false;
  bool finished_ = false;
  std::function<void(boost::system::error_code, std::size_t)> done_;
};

// sendfile has no MSG_NOSIGNAL: a peer gone mid-body would raise SIGPIPE and end the process,
// so the signal is ignored (as the service does anyway) and the send gets EPIPE instead.
void ignore_broken_pipes() {
  static const bool ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

}  // namespace

void async_send_file(tcp::socket &socket, asio::steady_timer &timer, int descriptor, std::uint64_t offset,
                     std::size_t length, std::chrono::steady_clock::duration timeout,
                     std::function<void(boost::system::error_code, std::size_t)> done) {
  ignore_broken_pipes();
  std::make_shared<FileSend>(socket, timer, descriptor, offset, length, std::move(done))->start(timeout);
}

std::size_t send_ahead(tcp::socket &socket, std::span<asio::const_buffer> buffers) {
  constexpr std::size_t kMostBuffers = 8;
  std::array<iovec, kMostBuffers> parts{};
  msghdr message{};
  message.msg_iov = parts.data();
  for (const asio::const_buffer &buffer : buffers.first(std::min(buffers.size(), kMostBuffers))) {
    parts[message.msg_iovlen++] = iovec{const_cast<void *>(buffer.data()), buffer.size()};
  }
  const ssize_t sent = ::sendmsg(socket.native_handle(), &message, MSG_MORE | MSG_DONTWAIT | MSG_NOSIGNAL);
  std::size_t left = sent > 0 ? static_cast<std::size_t>(sent) : 0;
  const std::size_t total = left;
  for (asio::const_buffer &buffer : buffers) {
    const std::size_t dropped = std::min(left, buffer.size());
    buffer += dropped;
    left -= dropped;
  }
  return total;
}

void async_send_piece(boost::beast::tcp_stream &stream, asio::steady_timer &timer, const BodyPieces &pieces,
                      std::string_view piece, std::chrono::steady_clock::duration timeout,
                      std::function<void(boost::system::error_code, std::size_t)> done) {
  if (const auto place = pieces.file_place(piece)) {
    async_send_file(stream.socket(), timer, place->descriptor, place->offset, piece.size(), timeout,
                    std::move(done));
    return;
  }
  stream.expires_after(timeout);
  asio::async_write(stream, asio::buffer(piece.data(), piece.size()), std::move(done));
}

}  // namespace tickora::service
