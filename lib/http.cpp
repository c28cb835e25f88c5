// The HTTP transport: the process-wide proxy setting and the one network operation, http_get.
//
// The proxy text is "scheme://host:port" with a seven-character prefix that is not examined.
// The setting lives behind a mutex so that requests on several threads read it consistently.
#include "detail/http.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "detail/alloc.h"

namespace {

constexpr const char *kUnit = "http";
constexpr std::size_t kProxyPrefixLength = 7;  // "http://"

std::mutex g_proxy_mutex;
char *g_proxy_server = nullptr;  // heap copy owned here; null: no proxy
std::int32_t g_proxy_port = 0;

// Reads a decimal int the way "%d" does (leading white space, optional sign, digits, rest
// ignored) into *port. False when no digit follows or the value does not fit 32 bits.
bool read_port(const char *text, std::int32_t *port) {
  const char *at = text;
  while (std::isspace(static_cast<unsigned char>(*at)) != 0) ++at;
  const bool negative = *at == '-';
  if (*at == '-' || *at == '+') ++at;
  if (std::isdigit(static_cast<unsigned char>(*at)) == 0) return false;
  // Accumulate as a negative number so INT32_MIN is reachable without overflow.
  std::int64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*at)) != 0; ++at) {
    value = value * 10 - (*at - '0');
    if (value < INT32_MIN) return false;
  }
  if (!negative) {
    value = -value;
    if (value > INT32_MAX) return false;
  }
  *port = static_cast<std::int32_t>(value);
  return true;
}

// Replaces the recorded proxy host with a copy of `host`, releasing the earlier copy.
void record_proxy_host(const char *host) {
  char *copy = TICKORA_STRDUP(host, kUnit);
  std::lock_guard<std::mutex> lock(g_proxy_mutex);
  std::free(g_proxy_server);
  g_proxy_server = copy;
}

}  // namespace

extern "C" tickora_return_code set_proxy(char *proxy) {
  if (proxy == nullptr || strnlen(proxy, kProxyPrefixLength) < kProxyPrefixLength) return ERRPROX;
  char *host = proxy + kProxyPrefixLength;
  const char *port_text = nullptr;
  if (*host == ':' || *host == '\0') {
    // Empty host: the prefix is cut and the port text starts at the host itself, so it never reads.
    proxy[kProxyPrefixLength - 1] = '\0';
    port_text = host;
  } else {
    char *colon = std::strchr(host, ':');
    if (colon != nullptr) {
      *colon = '\0';
      port_text = colon + 1;
    }
  }
  record_proxy_host(host);
  std::int32_t port = 0;
  if (port_text == nullptr || !read_port(port_text, &port)) return ERRPROX;
  std::lock_guard<std::mutex> lock(g_proxy_mutex);
  g_proxy_port = port;
  return NOERR;
}

namespace tickora::detail {

ProxySetting current_proxy() {
  std::lock_guard<std::mutex> lock(g_proxy_mutex);
  ProxySetting setting;
  if (g_proxy_server != nullptr) {
    setting.in_use = true;
    setting.host = g_proxy_server;
    setting.port = g_proxy_port;
  }
  return setting;
}

void reset_proxy() {
  std::lock_guard<std::mutex> lock(g_proxy_mutex);
  std::free(g_proxy_server);
  g_proxy_server = nullptr;
  g_proxy_port = 0;
}

tickora_return_code http_get(const char *path, const char *server, char **body) {
  (void)path;
  (void)server;
  (void)body;
  return ERRCONN;  // the transport is not built yet
}

}  // namespace tickora::detail
