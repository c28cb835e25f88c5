// send_ahead(): what an empty and a full socket take of an answer's head.
#include "file_send.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <string>

namespace tickora::service {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A connected pair on loopback: `sender`, non-blocking with a small send buffer, and `peer`.
struct SocketPair {
  asio::io_context io;
  tcp::socket sender{io};
  tcp::socket peer{io};

  SocketPair() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    peer.connect(acceptor.local_endpoint());
    acceptor.accept(sender);
    sender.set_option(asio::socket_base::send_buffer_size(4096));
    sender.non_blocking(true);
  }

  // Writes to the sender until the socket takes no more; gives the bytes written.
  std::size_t fill() {
    const std::string block(4096, 'x');
    std::size_t written = 0;
    for (;;) {
      const ssize_t n =
          ::send(sender.native_handle(), block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) return written;
      written += static_cast<std::size_t>(n);
    }
  }

  std::string receive(std::size_t bytes) {
    std::string got(bytes, '\0');
    asio::read(peer, asio::buffer(got));
    return got;
  }
};

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n";
const std::string kLead = "Date,Open\n";

TEST(SendAhead, AnEmptySocketTakesEveryBufferAndTheyAreDropped) {
  SocketPair pair;
  std::array<asio::const_buffer, 3> buffers = {asio::buffer(kHead), asio::const_buffer(),
                                               asio::buffer(kLead)};
  EXPECT_EQ(send_ahead(pair.sender, buffers), kHead.size() + kLead.size());
  for (const auto &buffer : buffers) EXPECT_EQ(buffer.size(), 0U);
  EXPECT_EQ(pair.receive(kHead.size() + kLead.size()), kHead + kLead);
}

TEST(SendAhead, AFullSocketTakesNothingAndTheBuffersStay) {
  SocketPair pair;
  const std::size_t filler = pair.fill();
  ASSERT_GT(filler, 0U);
  std::array<asio::const_buffer, 2> buffers = {asio::buffer(kHead), asio::buffer(kLead)};
  EXPECT_EQ(send_ahead(pair.sender, buffers), 0U);
  EXPECT_EQ(buffers[0].data(), kHead.data());
  EXPECT_EQ(buffers[0].size(), kHead.size());
  EXPECT_EQ(buffers[1].size(), kLead.size());
  // The peer gets what the socket took before, and nothing after it.
  EXPECT_EQ(pair.receive(filler), std::string(filler, 'x'));
  EXPECT_EQ(pair.peer.available(), 0U);
}

}  // namespace
}  // namespace tickora::service
