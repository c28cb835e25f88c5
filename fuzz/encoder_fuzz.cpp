// Percent-encoding of user text: the result holds no byte that could break a request line, and
// decodes back to the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "detail/request.h"

namespace {

int hex_value(char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::string encoded(tickora::detail::percent_encoded_length(text), '\0');
  const char *end = tickora::detail::write_percent_encoded(encoded.data(), text);
  if (end != encoded.data() + encoded.size()) std::abort();
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(encoded[i]);
    if (byte <= 0x20 || byte >= 0x7F || byte == '#' || byte == '&') std::abort();
    if (byte != '%') {
      decoded.push_back(encoded[i]);
      continue;
    }
    if (i + 2 >= encoded.size()) std::abort();
    decoded.push_back(static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2])));
    i += 2;
  }
  if (decoded != text) std::abort();
  return 0;
}
