// The process-wide proxy setting: read from the texts people write, kept behind one lock.
#ifndef TICKORA_DETAIL_PROXY_H
#define TICKORA_DETAIL_PROXY_H

#include <cstdint>
#include <string>
#include <string_view>

#include "stocks.h"

namespace tickora::detail {

// A copy of the proxy setting taken under its lock, so a request sees one consistent host, port
// and credentials.
struct ProxySetting {
  bool in_use = false;
  std::string host;  // a name or an address; an IPv6 literal without its brackets
  std::int32_t port = 0;
  std::string authorization;  // the Basic token of the proxy's credentials; empty: none
};

// Records the proxy in `text` (modifiable, NUL-terminated; not null): "[SCHEME://][USER[:PASSWORD]@]
// HOST:PORT[/...]", the scheme in any letter case or left out, HOST a name or a bracketed IPv6
// literal, USER and PASSWORD percent-encoded, PORT read as "%d" reads it (blanks and a sign
// allowed, the rest ignored). Overwrites the ':' after the host with NUL. NOERR when a host and a
// port that fits 32 bits were read: host, port and credentials are stored together. ERRPROX
// otherwise; a host that was read is still stored with its credentials, keeping the earlier port,
// except when the host is empty or the text is shorter than seven characters (then nothing
// changes, the text included).
[[nodiscard]] tickora_return_code record_proxy(char *text);

// The current proxy setting (in_use false when no host was ever recorded).
[[nodiscard]] ProxySetting current_proxy();

// Test seam: forgets the proxy setting, as at process start.
void reset_proxy();

// The Basic token of `user` and `password`: base64 of "USER:PASSWORD".
[[nodiscard]] std::string basic_token(std::string_view user, std::string_view password);

// `text` with every "%XX" (two hex digits) replaced by its byte; other bytes, a lone '%' among
// them, are kept.
[[nodiscard]] std::string percent_decoded(std::string_view text);

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_PROXY_H
