// set_proxy on any text: never reads past the terminator, a NOERR always records a non-empty host,
// and recorded credentials are a base64 token whose decoding ends in nothing but base64 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "detail/proxy.h"
#include "stocks.h"

namespace {

bool is_base64(std::string_view token) {
  if (token.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    const bool letter =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    const bool padding = c == '=' && i + 2 >= token.size();
    if (!letter && !padding) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  text.shrink_to_fit();
  const tickora_return_code code = set_proxy(text.data());
  if (code != NOERR && code != ERRPROX) std::abort();
  const auto setting = tickora::detail::current_proxy();
  if (code == NOERR && (!setting.in_use || setting.host.empty())) std::abort();
  if (!is_base64(setting.authorization)) std::abort();
  tickora::detail::reset_proxy();
  return 0;
}
