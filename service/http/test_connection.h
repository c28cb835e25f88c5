// A listener under test and the peer end of its connections: each connection is one end of a
// connected loopback pair that the listener adopts, the test holding the other end and writing and
// reading raw bytes with bounded waits.
#ifndef TICKORA_SERVICE_TEST_CONNECTION_H
#define TICKORA_SERVICE_TEST_CONNECTION_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "listener.h"

namespace tickora::service {

// One response cut from the bytes a peer read.
struct ReadResponse {
  unsigned status = 0;
  std::string head;  // status line and fields, blank line included
  std::string body;
};

// What the peer read: the whole responses in it, and whether the connection ended (the server
// closed or reset it) within the wait.
struct PeerRead {
  std::vector<ReadResponse> responses;
  std::string bytes;
  bool closed = false;
};

// The whole responses at the start of `bytes`. Bodies are Content-Length bytes long, none for a
// 304 or when `head_only` (answers to HEAD).
inline std::vector<ReadResponse> cut_responses(std::string_view bytes, bool head_only = false) {
  std::vector<ReadResponse> out;
  while (true) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos || !bytes.starts_with("HTTP/1.")) return out;
    ReadResponse response;
    response.head = std::string(bytes.substr(0, end + 4));
    response.status = static_cast<unsigned>(std::stoul(response.head.substr(9, 3)));
    std::size_t length = 0;
    const std::size_t field = response.head.find("\r\nContent-Length: ");
    if (field != std::string::npos && !head_only && response.status != 304) {
      length = std::stoul(response.head.substr(field + 18));
    }
    if (bytes.size() < end + 4 + length) return out;
    response.body = std::string(bytes.substr(end + 4, length));
    bytes.remove_prefix(end + 4 + length);
    out.push_back(std::move(response));
  }
}

// Reads from `fd` until the connection ends, or until `count` whole responses are in and nothing
// more came for `quiet`, or until `limit` has passed.
inline PeerRead read_responses(int fd, std::size_t count, bool head_only = false,
                               std::chrono::milliseconds quiet = std::chrono::milliseconds(150),
                               std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  PeerRead read;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto last_bytes = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) == 1) {
      char chunk[65536];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        read.closed = true;  // 0: the server's close; -1: its reset
        break;
      }
      read.bytes.append(chunk, static_cast<std::size_t>(n));
      last_bytes = std::chrono::steady_clock::now();
      continue;
    }
    const bool all_in = cut_responses(read.bytes, head_only).size() >= count;
    if (all_in && std::chrono::steady_clock::now() - last_bytes >= quiet) break;
  }
  read.responses = cut_responses(read.bytes, head_only);
  return read;
}

inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the server has closed: what it read is what counts
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A listener on 127.0.0.1 (never started: it accepts nothing) over a market of one symbol, AAA,
// served by two threads, with short time-outs; and the pairs it adopts.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tickora-listener-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data" / "AAA.csv")
        << "Date,Open,High,Low,Close,Volume\n2000-08-01,1,2,0.5,1.5,100\n";
    store_.emplace(dir_ / "data", [](const std::string &) {});
    ASSERT_TRUE(store_->refresh());
    log_fd_ = ::open((dir_ / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(log_fd_, 0);
    log_.emplace(log_fd_);
    options_.request_timeout = std::chrono::milliseconds(300);
    options_.write_timeout = std::chrono::milliseconds(300);
    options_.head_limit = 1024;
    options_.access_log = &*log_;
    options_.error_log = &*log_;
  }

  // Connections still open end with the io_context, and log as they end: the log goes last.
  void TearDown() override {
    for (int fd : peers_) ::close(fd);
    if (listener_) listener_->stop();
    work_.reset();
    io_->stop();
    threads_.clear();
    listener_.reset();
    io_.reset();
    log_.reset();
    ::close(log_fd_);
    std::filesystem::remove_all(dir_);
  }

  // Starts the listener with options_ (call once, after changing them).
  void start() {
    listener_.emplace(*io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0),
                      *store_, options_);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_->run(); });
  }

  // A new connection: the listener adopts one end and the test keeps the other, returned. A
  // `buffer_bytes` above 0 shrinks both ends' socket buffers, so that a long answer soon blocks.
  int connect(int buffer_bytes = 0) {
    if (!listener_) start();
    const int acceptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const auto *any = reinterpret_cast<sockaddr *>(&address);
    EXPECT_EQ(::bind(acceptor, any, size), 0);
    EXPECT_EQ(::listen(acceptor, 1), 0);
    EXPECT_EQ(::getsockname(acceptor, reinterpret_cast<sockaddr *>(&address), &size), 0);
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (buffer_bytes > 0) ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
    EXPECT_EQ(::connect(peer, any, size), 0);
    const int served = ::accept4(acceptor, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(acceptor);
    if (buffer_bytes > 0) ::setsockopt(served, SOL_SOCKET, SO_SNDBUF, &buffer_bytes, sizeof buffer_bytes);
    listener_->adopt(served);
    peers_.push_back(peer);
    return peer;
  }

  // Every line of the access and error logs so far.
  std::string log_text() {
    EXPECT_TRUE(log_->flush(std::chrono::milliseconds(2000)));
    std::ostringstream text;
    text << std::ifstream(dir_ / "log").rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  std::optional<MarketStore> store_;
  int log_fd_ = -1;
  std::optional<LineLog> log_;
  ListenerOptions options_;
  std::unique_ptr<boost::asio::io_context> io_ = std::make_unique<boost::asio::io_context>();
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      boost::asio::make_work_guard(*io_)};
  std::optional<Listener> listener_;
  std::vector<std::jthread> threads_;
  std::vector<int> peers_;
};

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_TEST_CONNECTION_H
