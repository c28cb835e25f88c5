// answer_peer: a minimal static answer server for the end-to-end benchmarks in bench/run.
//
// Binds 127.0.0.1 on a free port, prints that port on one line of standard output and serves
// until standard input closes. Each connection sends one GET (origin form as curl and Python send
// it, or absolute form as a client behind a proxy sends it); the answer is read from DIR:
// "/table.csv?s=SYM..." gives the file history-SYM.csv, "/d/quotes.csv?..." gives quotes.csv.
// Files are read once and kept in memory, so every fetch of an answer costs the same. Each answer
// is "HTTP/1.0 200 OK" with a Content-Length, the body, then the server's close, as the quote
// service answers; a request for anything else gets a 404.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr std::size_t kMaxRequestBytes = std::size_t{1} << 20;

std::string g_directory;
std::mutex g_cache_mutex;
std::map<std::string, std::shared_ptr<const std::string>> g_cache;  // file name -> contents

std::shared_ptr<const std::string> answer_file(const std::string &name) {
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  auto found = g_cache.find(name);
  if (found != g_cache.end()) return found->second;
  std::ifstream file(g_directory + "/" + name, std::ios::binary);
  if (!file) return nullptr;
  std::ostringstream contents;
  contents << file.rdbuf();
  auto text = std::make_shared<const std::string>(contents.str());
  g_cache.emplace(name, text);
  return text;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The request head up to its blank line (CRLF or bare LF); empty when the peer gave none.
std::string read_request(int fd) {
  std::string request;
  char chunk[16384];
  while (request.size() < kMaxRequestBytes) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};
    request.append(chunk, static_cast<std::size_t>(got));
    if (request.find("\r\n\r\n") != std::string::npos || request.find("\n\n") != std::string::npos) {
      return request;
    }
  }
  return {};
}

// The file that answers the target of "GET TARGET HTTP/1.x"; empty for none.
std::string file_for(std::string_view request) {
  if (request.substr(0, 4) != "GET ") return {};
  std::string_view target = request.substr(4, request.find(' ', 4) - 4);
  if (target.substr(0, 7) == "http://") {
    const std::size_t slash = target.find('/', 7);
    target = slash == std::string_view::npos ? std::string_view{} : target.substr(slash);
  }
  if (target.substr(0, 13) == "/d/quotes.csv") return "quotes.csv";
  constexpr std::string_view kHistory = "/table.csv?s=";
  if (target.substr(0, kHistory.size()) != kHistory) return {};
  const std::string_view symbol = target.substr(kHistory.size(), target.find('&') - kHistory.size());
  if (symbol.empty() || symbol.find_first_of("/.%") != std::string_view::npos) return {};
  return "history-" + std::string(symbol) + ".csv";
}

void serve(int fd) {
  const std::string request = read_request(fd);
  if (!request.empty()) {
    const std::string name = file_for(request);
    const auto body = name.empty() ? nullptr : answer_file(name);
    if (body == nullptr) {
      (void)send_all(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    } else {
      const std::string head =
          "HTTP/1.0 200 OK\r\nContent-Type: text/csv\r\nContent-Length: " + std::to_string(body->size()) +
          "\r\n\r\n";
      if (send_all(fd, head)) (void)send_all(fd, *body);
    }
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  g_directory = argv[1];
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    std::perror("answer_peer");
    return 1;
  }
  std::printf("%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  // Serve until whoever started us closes our standard input.
  pollfd waits[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (waits[1].revents != 0) {
      char byte;
      if (::read(STDIN_FILENO, &byte, 1) <= 0) return 0;
    }
    if ((waits[0].revents & POLLIN) != 0) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) std::thread(serve, fd).detach();
    }
  }
}
