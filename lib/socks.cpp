// SOCKS5: the greeting, the user/password sub-negotiation and the CONNECT, each answer read to
// its last byte so that the tunnel starts exactly where the proxy's reply ends. A failure names
// its reason in the last error text; the credentials are sent and never shown.
#include "detail/socks.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>

#include "detail/error.h"

namespace tickora::detail {
namespace {

constexpr char kVersion = 5;
constexpr char kNoAuthentication = 0;
constexpr char kUserPassword = 2;
constexpr unsigned char kNoAcceptableMethod = 0xFF;
constexpr char kUserPasswordVersion = 1;
constexpr char kConnect = 1;
constexpr char kIpv4 = 1;
constexpr char kDomainName = 3;
constexpr char kIpv6 = 4;
constexpr std::size_t kLongestName = 255;

// The reasons of the reply codes 1-8.
constexpr std::array<std::string_view, 9> kReplyReasons = {
    "succeeded",
    "general SOCKS server failure",
    "connection not allowed by ruleset",
    "network unreachable",
    "host unreachable",
    "connection refused by destination host",
    "TTL expired",
    "command not supported",
    "address type not supported",
};

[[nodiscard]] tickora_return_code refused(std::string_view reason) {
  set_last_error({"SOCKS5 proxy: ", reason});
  return ERRCONN;
}

[[nodiscard]] tickora_return_code cut_off() {
  return refused("the proxy's answer was cut off or did not come in time");
}

struct AddrinfoDeleter {
  void operator()(addrinfo *list) const { ::freeaddrinfo(list); }
};

// The CONNECT's address: ATYP and the address bytes (a length byte first for a name).
[[nodiscard]] tickora_return_code destination(const ProxySetting &proxy, std::string_view server,
                                              std::string *out) {
  if (proxy.kind == ProxySetting::Kind::kSocks5h) {
    if (server.size() > kLongestName) {
      set_last_error({"SOCKS5 proxy: a host name longer than 255 bytes cannot be sent"});
      return ERRWHEA;
    }
    out->push_back(kDomainName);
    out->push_back(static_cast<char>(server.size()));
    out->append(server);
    return NOERR;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  const std::string name{server};
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return ERRHOST;
  const std::unique_ptr<addrinfo, AddrinfoDeleter> list{found};
  if (list->ai_family == AF_INET6) {
    const auto *address = reinterpret_cast<const sockaddr_in6 *>(list->ai_addr);
    out->push_back(kIpv6);
    out->append(reinterpret_cast<const char *>(&address->sin6_addr), sizeof address->sin6_addr);
  } else {
    const auto *address = reinterpret_cast<const sockaddr_in *>(list->ai_addr);
    out->push_back(kIpv4);
    out->append(reinterpret_cast<const char *>(&address->sin_addr), sizeof address->sin_addr);
  }
  return NOERR;
}

// The greeting and the proxy's choice; then the credentials when it chose user/password.
[[nodiscard]] tickora_return_code authenticate(const Exchange &exchange, int fd, const ProxySetting &proxy) {
  const bool credentials = !proxy.user.empty();
  const std::string greeting = credentials ? std::string{kVersion, 2, kNoAuthentication, kUserPassword}
                                           : std::string{kVersion, 1, kNoAuthentication};
  if (!send_all(exchange, fd, greeting)) return cut_off();
  char choice[2] = {};
  if (!receive_exactly(exchange, fd, choice, sizeof choice)) return cut_off();
  if (choice[0] != kVersion) return refused("the proxy does not answer as a SOCKS5 proxy");
  if (static_cast<unsigned char>(choice[1]) == kNoAcceptableMethod) {
    return refused(credentials ? "the proxy accepts none of the offered authentication methods"
                               : "the proxy wants authentication; give a user name and password in "
                                 "http_proxy as socks5://USER:PASSWORD@HOST:PORT");
  }
  if (choice[1] == kNoAuthentication) return NOERR;
  if (choice[1] != kUserPassword || !credentials)
    return refused("the proxy chose a method that was not offered");
  std::string request{kUserPasswordVersion};
  request.push_back(static_cast<char>(proxy.user.size()));
  request.append(proxy.user);
  request.push_back(static_cast<char>(proxy.password.size()));
  request.append(proxy.password);
  const bool sent = send_all(exchange, fd, request);
  std::fill(request.begin(), request.end(), '\0');  // no copy of the password outlives its use
  if (!sent) return cut_off();
  char status[2] = {};
  if (!receive_exactly(exchange, fd, status, sizeof status)) return cut_off();
  if (status[1] != 0) return refused("the proxy refused the user name and password");
  return NOERR;
}

// The CONNECT reply: its head, then the bound address that ends it.
[[nodiscard]] tickora_return_code read_reply(const Exchange &exchange, int fd) {
  char head[4] = {};
  if (!receive_exactly(exchange, fd, head, sizeof head)) return cut_off();
  if (head[0] != kVersion) return refused("the proxy does not answer as a SOCKS5 proxy");
  const auto reply = static_cast<unsigned char>(head[1]);
  if (reply >= kReplyReasons.size()) {
    char digits[4] = {};
    (void)std::to_chars(digits, digits + 3, reply);
    return refused(std::string("unknown SOCKS reply ") + digits);
  }
  if (reply != 0) return refused(kReplyReasons[reply]);
  char bound[kLongestName + 2] = {};
  std::size_t address_size = 0;
  if (head[3] == kIpv4) {
    address_size = 4;
  } else if (head[3] == kIpv6) {
    address_size = 16;
  } else if (head[3] == kDomainName) {
    if (!receive_exactly(exchange, fd, bound, 1)) return cut_off();
    address_size = static_cast<unsigned char>(bound[0]);
  } else {
    return refused("the proxy's reply has an unknown address type");
  }
  if (!receive_exactly(exchange, fd, bound, address_size + 2)) return cut_off();  // and the port
  return NOERR;
}

}  // namespace

tickora_return_code socks5_connect(const Exchange &exchange, int fd, const ProxySetting &proxy,
                                   const char *server, std::uint16_t port) {
  std::string connect{kVersion, kConnect, 0};
  tickora_return_code code = destination(proxy, server, &connect);
  if (code != NOERR) return code;
  connect.push_back(static_cast<char>(port >> 8));
  connect.push_back(static_cast<char>(port & 0xFF));
  code = authenticate(exchange, fd, proxy);
  if (code != NOERR) return code;
  if (!send_all(exchange, fd, connect)) return cut_off();
  return read_reply(exchange, fd);
}

}  // namespace tickora::detail
