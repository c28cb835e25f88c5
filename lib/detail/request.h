// The bytes of a GET request, and the percent-encoding of the user texts in its target.
#ifndef TICKORA_DETAIL_REQUEST_H
#define TICKORA_DETAIL_REQUEST_H

#include <cstddef>
#include <string_view>

#include "detail/alloc.h"
#include "detail/proxy.h"
#include "stocks.h"

namespace tickora::detail {

// Number of bytes `text` takes once percent-encoded: bytes <= 0x20, 0x7F, >= 0x80, '#', '%' and
// '&' become %XX (upper-case hex); every other byte is kept.
[[nodiscard]] std::size_t percent_encoded_length(std::string_view text);

// Writes `text` percent-encoded at `out` (room for percent_encoded_length bytes); returns the end.
char *write_percent_encoded(char *out, std::string_view text);

// A request's bytes in a malloc'ed block of exactly `size` bytes (no terminator).
struct Request {
  HeapBlock bytes;
  std::size_t size = 0;
  std::string_view view() const { return {bytes.get(), size}; }
};

// The GET of `path` (origin form) on `server`, with the header lines Host: SERVER (the port is
// always 80, so it is left out) and User-Agent: tickora/VERSION (the project's version):
//   direct:  "GET PATH HTTP/1.0\r\nHost: SERVER\r\nUser-Agent: tickora/VERSION\r\n\r\n"
//   proxied: "GET http://SERVER:80PATH HTTP/1.0\r\nHost: SERVER\r\nUser-Agent: tickora/VERSION\r\n"
//            then, when the proxy has credentials, "Proxy-Authorization: Basic TOKEN\r\n", then "\r\n".
// `proxy` null means origin form: direct, or through a SOCKS5 tunnel. On NOERR *request holds the bytes;
// ERRWHEA (nothing written) when path or server holds a byte <= 0x20 or 0x7F, which would end the line early
// or add a header.
[[nodiscard]] tickora_return_code build_request(std::string_view path, std::string_view server,
                                                const ProxySetting *proxy, Request *request);

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_REQUEST_H
