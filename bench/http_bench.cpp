// http_get fetching large bodies from a local server: time must grow linearly with the body, so
// the 64 MiB run should cost about 8 times the 8 MiB run (a quadratic receive loop costs ~64).
//
// glibc serves blocks over 32 MiB with fresh mmap'ed pages on every call but reuses heap pages for
// smaller ones, and first-touch page faults can cost more than the copying itself on a virtualised
// host. So the plain run compares a cold 64 MiB with a warm 8 MiB; FreshPages makes both sizes
// cold (every large block mmap'ed), WarmHeap makes both warm (no block mmap'ed or trimmed).
// BM_LoopbackBaseline moves the same bytes over a plain socket into a buffer touched beforehand: its 64/8
// ratio is what the machine's caches and loopback add by themselves.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "detail/http.h"
#include "stocks.h"

namespace {

// Answers every connection on 127.0.0.1 with the same response, read request first, then an
// orderly close. One connection at a time, as http_get makes them.
class LocalServer {
 public:
  explicit LocalServer(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  LocalServer(const LocalServer &) = delete;
  LocalServer &operator=(const LocalServer &) = delete;
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stop_) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) != 1) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string request;
      char chunk[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(conn, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, static_cast<std::size_t>(n));
      }
      for (std::size_t at = 0; at < response_.size();) {
        const ssize_t n = ::send(conn, response_.data() + at, response_.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::shutdown(conn, SHUT_WR);
      while (::recv(conn, chunk, sizeof chunk, 0) > 0) {
      }
      ::close(conn);
    }
  }

  std::string response_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Lines like a history answer, so the body is realistic text without zero bytes.
std::string history_body(std::size_t size) {
  const std::string line = "31-Dec-20,50.00,51.00,49.00,49.65,20346633,49.65\n";
  std::string body;
  body.reserve(size);
  while (body.size() + line.size() <= size) body += line;
  body.append(size - body.size(), 'x');
  return body;
}

void BM_HttpGetBody(benchmark::State &state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  LocalServer server{"HTTP/1.0 200 OK\r\nContent-Type: text/csv\r\n\r\n" + history_body(size)};
  std::string proxy = server.proxy_url();
  if (set_proxy(proxy.data()) != NOERR) {
    state.SkipWithError("set_proxy failed");
    return;
  }
  for (auto _ : state) {
    char *body = nullptr;
    const tickora_return_code code = tickora::detail::http_get("/table.csv?s=IBM", "history.example", &body);
    if (code != NOERR || std::strlen(body) != size) {
      state.SkipWithError("wrong response");
      std::free(body);
      break;
    }
    benchmark::DoNotOptimize(body);
    std::free(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
  tickora::detail::reset_proxy();
}
BENCHMARK(BM_HttpGetBody)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The variants run in registration order, each changing the allocator for the rest of the run.
void BM_HttpGetBodyFreshPages(benchmark::State &state) {
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // a fixed threshold: no dynamic raise after a free
  BM_HttpGetBody(state);
}
BENCHMARK(BM_HttpGetBodyFreshPages)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpGetBodyWarmHeap(benchmark::State &state) {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  BM_HttpGetBody(state);
}
BENCHMARK(BM_HttpGetBodyWarmHeap)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoopbackBaseline(benchmark::State &state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string response = "HTTP/1.0 200 OK\r\n\r\n" + history_body(size);
  LocalServer server{response};
  const std::string url = server.proxy_url();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
  std::string buffer(response.size() + 65536, '\1');
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::size_t got = 0;
    const std::string_view request = "GET / HTTP/1.0\r\n\r\n";
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      for (ssize_t n = 1; n > 0; got += static_cast<std::size_t>(n)) {
        n = ::recv(fd, buffer.data() + got, buffer.size() - got, 0);
        if (n < 0) break;
      }
    }
    ::close(fd);
    if (got != response.size()) {
      state.SkipWithError("short transfer");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_LoopbackBaseline)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
