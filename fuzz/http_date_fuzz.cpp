// HTTP dates on any text: a date that reads is one the clock holds, and its fixed form reads back
// as the same instant.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http_date.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto when = tickora::service::parse_http_date(text);
  if (!when) return 0;
  if (std::chrono::floor<std::chrono::seconds>(*when) != *when) std::abort();
  const auto again = tickora::service::parse_http_date(tickora::service::format_http_date(*when));
  if (again != when) std::abort();
  return 0;
}
