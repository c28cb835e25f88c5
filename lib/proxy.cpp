// The proxy setting: the http_proxy values people copy from their shell set-up (curl's forms),
// read into one host, port and credentials, and stored together under one mutex so that a
// request running on another thread sees either the old setting or the new one, never a mix.
//
// An HTTP proxy's credentials are kept only as their Basic token, ready for the
// Proxy-Authorization line; a SOCKS5 proxy's are kept decoded for its user/password method.
// Nothing here prints them, and no error text quotes the proxy text, which may hold them.
#include "detail/proxy.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include "detail/alloc.h"
#include "detail/boundary.h"
#include "detail/error.h"
#include "detail/numbers.h"

namespace tickora::detail {
namespace {

constexpr std::size_t kShortText = 7;  // shorter texts without a port record nothing

std::mutex g_proxy_mutex;
// Guarded by g_proxy_mutex; null until a host is first recorded. A pointer, so that it is set up
// at compile time whatever the standard library's std::string can do there.
constinit std::unique_ptr<ProxySetting> g_proxy;
constinit std::unique_ptr<std::string> g_no_proxy;  // guarded by g_proxy_mutex; null: no list

constexpr std::uint16_t kLargestPort = 65535;

// Reads the port text after the host's colon as "%d" does (white space, a sign, digits, the rest
// ignored) into *port. False when no digit follows or the value does not fit 32 bits: a proxy
// port must not saturate into another port.
bool read_port(const char *text, std::int32_t *port) {
  const Integer number = read_integer(text);
  if (number.digits.empty() || number.overflow) return false;
  *port = number.value;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A URL scheme: a letter, then letters, digits, '+', '-' or '.'.
bool is_scheme_token(std::string_view text) {
  if (text.empty() || !is_letter(text.front())) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; });
}

// The kind of proxy `scheme` names; false for a scheme this library does not speak.
bool kind_of_scheme(std::string_view scheme, ProxySetting::Kind *kind) {
  if (scheme.empty() || equal_ignoring_case(scheme, "http")) {
    *kind = ProxySetting::Kind::kHttp;
  } else if (equal_ignoring_case(scheme, "socks5")) {
    *kind = ProxySetting::Kind::kSocks5;
  } else if (equal_ignoring_case(scheme, "socks5h")) {
    *kind = ProxySetting::Kind::kSocks5h;
  } else {
    return false;
  }
  return true;
}

// The pieces of a proxy text, as views into it.
struct ProxyParts {
  std::string_view scheme;          // empty: none given
  std::string_view host;            // empty: no host
  char *host_end = nullptr;         // the ':' after the host, or null when none follows
  bool has_credentials = false;     // an '@' ends a userinfo
  std::string_view user, password;  // still percent-encoded
};

// Splits "[SCHEME://][USERINFO@]HOST[:PORT...]". The authority ends at the first '/', '?' or '#'
// after the scheme; the userinfo ends at its last '@', so an unencoded '@' in a password is kept.
ProxyParts split_proxy(char *text) {
  ProxyParts parts;
  const std::string_view whole{text};
  std::size_t scheme_end = whole.find("://");
  if (scheme_end != std::string_view::npos && !is_scheme_token(whole.substr(0, scheme_end))) {
    scheme_end = std::string_view::npos;
  }
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  if (scheme_end != std::string_view::npos) parts.scheme = whole.substr(0, scheme_end);
  const std::string_view rest = whole.substr(start);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::size_t host_start = 0;
  const std::size_t at_sign = authority.rfind('@');
  if (at_sign != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at_sign);
    const std::size_t colon = userinfo.find(':');
    parts.has_credentials = true;
    parts.user = userinfo.substr(0, colon);
    parts.password = colon == std::string_view::npos ? std::string_view{} : userinfo.substr(colon + 1);
    host_start = at_sign + 1;
  }
  const std::string_view host_port = authority.substr(host_start);
  std::size_t after_host = 0;
  if (!host_port.empty() && host_port.front() == '[') {
    // An IPv6 literal: the brackets only delimit it; getaddrinfo gets what is inside.
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos) return ProxyParts{};
    parts.host = host_port.substr(1, close - 1);
    after_host = close + 1;
  } else {
    after_host = std::min(host_port.find(':'), host_port.size());
    parts.host = host_port.substr(0, after_host);
  }
  if (after_host < host_port.size() && host_port[after_host] == ':') {
    parts.host_end = text + start + host_start + after_host;
  }
  return parts;
}

}  // namespace

std::string percent_decoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
    if (low < 0) {
      decoded.push_back(text[i]);
      continue;
    }
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

std::string basic_token(std::string_view user, std::string_view password) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string plain;
  plain.append(user).append(1, ':').append(password);
  std::string token;
  token.reserve((plain.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < plain.size(); i += 3) {
    const std::size_t left = plain.size() - i;
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(plain[i])) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(plain[i + 1])) << 8;
    if (left > 2) group |= static_cast<unsigned char>(plain[i + 2]);
    token.push_back(kAlphabet[(group >> 18) & 0x3F]);
    token.push_back(kAlphabet[(group >> 12) & 0x3F]);
    token.push_back(left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    token.push_back(left > 2 ? kAlphabet[group & 0x3F] : '=');
  }
  return token;
}

namespace {

// Fills the credentials of `setting` (kind already set) from the encoded pieces. False, with the
// last error text set, when a SOCKS5 user name or password is too long for its length byte.
bool take_credentials(const ProxyParts &parts, ProxySetting *setting) {
  if (!parts.has_credentials) return true;
  std::string user = percent_decoded(parts.user);
  std::string password = percent_decoded(parts.password);
  if (setting->kind == ProxySetting::Kind::kHttp) {
    setting->authorization = basic_token(user, password);
    return true;
  }
  if (user.size() > kSocksCredentialMax || password.size() > kSocksCredentialMax) {
    set_last_error({"the SOCKS5 proxy's ", user.size() > kSocksCredentialMax ? "user name" : "password",
                    " is longer than 255 bytes"});
    return false;
  }
  if (user.empty()) return true;  // an empty user name asks for no authentication
  setting->user = std::move(user);
  setting->password = std::move(password);
  return true;
}

// Reads the port after the host's colon: true with *port in 1-65535. An unreadable port leaves the
// code's message to speak; one out of range says which.
bool take_port(const ProxyParts &parts, std::int32_t *port) {
  std::int32_t value = 0;
  if (parts.host_end == nullptr || !read_port(parts.host_end + 1, &value)) return false;
  if (value >= 1 && value <= kLargestPort) {
    *port = value;
    return true;
  }
  char digits[16] = {};
  (void)std::to_chars(digits, digits + sizeof digits - 1, value);
  set_last_error({"proxy port ", digits, " is outside 1-65535"});
  return false;
}

}  // namespace

tickora_return_code record_proxy(char *text) {
  const ProxyParts parts = split_proxy(text);
  ProxySetting setting;
  if (!kind_of_scheme(parts.scheme, &setting.kind)) {
    constexpr std::size_t kShownScheme = 32;
    set_last_error({"proxy scheme \"", parts.scheme.substr(0, kShownScheme),
                    "\" is not supported; use http://, socks5:// or socks5h:// (or no scheme)"});
    return ERRPROX;
  }
  if (!take_credentials(parts, &setting)) return ERRPROX;
  std::int32_t port = 0;
  const bool port_read = take_port(parts, &port);
  if (parts.host.empty()) return ERRPROX;
  if (!port_read && std::strlen(text) < kShortText) return ERRPROX;
  setting.in_use = true;
  setting.host = std::string{parts.host};
  if (parts.host_end != nullptr) *parts.host_end = '\0';
  auto recorded = std::make_unique<ProxySetting>(std::move(setting));
  std::lock_guard<std::mutex> lock(g_proxy_mutex);
  recorded->port = port_read || g_proxy == nullptr ? port : g_proxy->port;
  g_proxy.swap(recorded);  // the earlier setting is released once the lock is let go
  return port_read ? NOERR : ERRPROX;
}

void record_no_proxy(std::string_view list) {
  auto recorded = list.empty() ? nullptr : std::make_unique<std::string>(list);
  std::lock_guard<std::mutex> lock(g_proxy_mutex);
  g_no_proxy.swap(recorded);
}

ProxySetting current_proxy() {
  try {
    std::lock_guard<std::mutex> lock(g_proxy_mutex);
    ProxySetting setting = g_proxy == nullptr ? ProxySetting{} : *g_proxy;
    if (g_no_proxy != nullptr) setting.no_proxy = *g_no_proxy;
    return setting;
  } catch (const std::bad_alloc &) {
    allocation_failed("proxy", __LINE__);
  }
}

void reset_proxy() {
  std::lock_guard<std::mutex> lock(g_proxy_mutex);
  g_proxy.reset();
  g_no_proxy.reset();
}

}  // namespace tickora::detail

extern "C" tickora_return_code set_proxy(char *proxy) {
  if (proxy == nullptr) return ERRPROX;
  // ERRPROX also when the lock could not be taken: then nothing was recorded.
  return tickora::detail::guard_entry("proxy", __LINE__, ERRPROX,
                                      [&] { return tickora::detail::record_proxy(proxy); });
}

extern "C" tickora_return_code set_no_proxy(const char *list) {
  return tickora::detail::guard_entry("proxy", __LINE__, NOERR, [&] {
    tickora::detail::record_no_proxy(list == nullptr ? std::string_view{} : std::string_view{list});
    return NOERR;
  });
}
