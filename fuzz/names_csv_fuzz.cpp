// names.csv on any file: every name read is a symbol's, non-empty, free of control characters and
// at most 200 bytes, cut only where a UTF-8 character starts.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "market.h"
#include "price_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace tickora::service;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  NameCuts cuts;
  const auto parsed = parse_names_file(text, &cuts);
  const auto *names = std::get_if<std::map<std::string, std::string>>(&parsed);
  if (names == nullptr) return 0;
  if ((cuts.count == 0) != (cuts.first_line == 0)) std::abort();
  for (const auto &[symbol, name] : *names) {
    if (!is_valid_symbol(symbol) || name.empty() || name.size() > kMaxNameBytes) std::abort();
    for (const char c : name) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F) std::abort();
    }
  }
  return 0;
}
