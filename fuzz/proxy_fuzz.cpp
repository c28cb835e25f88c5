// set_proxy on any text: never reads past the terminator, and a NOERR always records a host.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "detail/http.h"
#include "stocks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  text.shrink_to_fit();
  const tickora_return_code code = set_proxy(text.data());
  if (code != NOERR && code != ERRPROX) std::abort();
  const auto setting = tickora::detail::current_proxy();
  if (code == NOERR && !setting.in_use) std::abort();
  tickora::detail::reset_proxy();
  return 0;
}
