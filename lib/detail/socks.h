// The SOCKS5 handshake that opens a tunnel through a proxy to the service.
#ifndef TICKORA_DETAIL_SOCKS_H
#define TICKORA_DETAIL_SOCKS_H

#include <cstdint>

#include "detail/http.h"
#include "detail/proxy.h"
#include "stocks.h"

namespace tickora::detail {

// Asks the SOCKS5 proxy connected on `fd` for a tunnel to `server` (read only) on `port`: the
// greeting offers no authentication, and user/password too when `proxy` has a user; then the
// CONNECT names `server` itself for kSocks5h, or its first address (IPv4 or IPv6) looked up here
// for kSocks5. Every send and receive is bounded by `exchange`. NOERR once the proxy has
// answered "succeeded"; the HTTP request then goes through `fd` as to the server itself. Otherwise
// this thread's last error text names the reason, and the code is ERRHOST (kSocks5: `server` does
// not resolve), ERRWHEA (kSocks5h: `server` longer than 255 bytes; nothing sent) or ERRCONN (the
// proxy refused the methods, the credentials or the connection, or its answer was cut, late or
// not SOCKS5).
[[nodiscard]] tickora_return_code socks5_connect(const Exchange &exchange, int fd, const ProxySetting &proxy,
                                                 const char *server, std::uint16_t port);

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_SOCKS_H
