// The process-wide proxy setting: read from the texts people write, kept behind one lock.
#ifndef TICKORA_DETAIL_PROXY_H
#define TICKORA_DETAIL_PROXY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "stocks.h"

namespace tickora::detail {

// A copy of the proxy setting taken under its lock, so a request sees one consistent host, port
// and credentials.
struct ProxySetting {
  enum class Kind : std::uint8_t { kHttp, kSocks5, kSocks5h };
  bool in_use = false;
  Kind kind = Kind::kHttp;
  std::string host;  // a name or an address; an IPv6 literal without its brackets
  std::int32_t port = 0;
  std::string authorization;   // kHttp: the Basic token of the proxy's credentials; empty: none
  std::string user, password;  // SOCKS: the decoded credentials, each at most 255 bytes; user empty: none
  std::string no_proxy;        // the list of set_no_proxy, kept even while no proxy is recorded
};

// The longest SOCKS5 user name or password (one length byte each).
inline constexpr std::size_t kSocksCredentialMax = 255;

// Records the proxy in `text` (modifiable, NUL-terminated; not null): "[SCHEME://][USER[:PASSWORD]@]
// HOST:PORT[/...]", SCHEME http, socks5 or socks5h in any letter case, or left out (http); a prefix
// before "://" that is no scheme token (letters, then letters, digits, '+', '-', '.') is no scheme.
// HOST a name or a bracketed IPv6 literal, USER and PASSWORD percent-encoded, PORT read as "%d"
// reads it (blanks and a sign allowed, the rest ignored). Overwrites the ':' after the host with
// NUL. NOERR when a host and a port in 1-65535 were read: kind, host, port and credentials are
// stored together. ERRPROX otherwise, with the last error text set where the code's message does
// not say it: another scheme or SOCKS credentials over kSocksCredentialMax change nothing (the text
// included); a host that was read is still stored with its credentials, keeping the earlier port,
// except when the host is empty or the text is shorter than seven characters (then nothing
// changes, the text included).
[[nodiscard]] tickora_return_code record_proxy(char *text);

// The current proxy setting (in_use false when no host was ever recorded).
[[nodiscard]] ProxySetting current_proxy();

// Keeps `list` (a copy) as the no_proxy list of every later request; empty turns it off.
void record_no_proxy(std::string_view list);

// Test seam: forgets the proxy setting and the no_proxy list, as at process start.
void reset_proxy();

// The Basic token of `user` and `password`: base64 of "USER:PASSWORD".
[[nodiscard]] std::string basic_token(std::string_view user, std::string_view password);

// `text` with every "%XX" (two hex digits) replaced by its byte; other bytes, a lone '%' among
// them, are kept.
[[nodiscard]] std::string percent_decoded(std::string_view text);

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_PROXY_H
