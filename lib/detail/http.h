// The HTTP transport used inside the library: the proxy setting and one GET.
#ifndef TICKORA_DETAIL_HTTP_H
#define TICKORA_DETAIL_HTTP_H

#include <cstdint>
#include <string>

#include "stocks.h"

namespace tickora::detail {

// A copy of the proxy setting taken under its lock, so a request sees one consistent host and port.
struct ProxySetting {
  bool in_use = false;
  std::string host;
  std::int32_t port = 0;
};

// The current proxy setting (in_use false when set_proxy never recorded a host).
ProxySetting current_proxy();

// Test seam: forgets the proxy setting, as at process start.
void reset_proxy();

// Fetches `path` (origin form, read only) from `server` on port 80, or through the proxy.
// On NOERR *body receives a new malloc'ed NUL-terminated text (caller frees); on any other code
// *body is untouched. Codes: ERRHOST, ERRSOCK, ERRCONN, ERRWHEA, ERRRHEA, ERRPAHD.
[[nodiscard]] tickora_return_code http_get(const char *path, const char *server, char **body);

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_HTTP_H
