// The query reader on any query string: the pairs are views inside it that together cover it, and
// a decoded value is never longer than its escaped form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "query.h"

namespace {

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view whole(reinterpret_cast<const char *>(data), size);
  std::string_view query = whole;
  std::size_t seen = 0;
  while (const auto pair = tickora::service::take_query_pair(query)) {
    if (!inside(pair->name, whole) || !inside(pair->value, whole)) std::abort();
    if (pair->name.find('&') != std::string_view::npos || pair->value.find('&') != std::string_view::npos) {
      std::abort();
    }
    if (!pair->has_value && !pair->value.empty()) std::abort();
    if (pair->name.empty() && !pair->has_value) std::abort();  // an empty pair is skipped
    seen += pair->name.size() + pair->value.size();
    for (const std::string_view text : {pair->name, pair->value}) {
      const auto decoded = tickora::service::percent_decode(text);
      if (decoded && decoded->size() > text.size()) std::abort();
    }
  }
  if (seen > size || !query.empty()) std::abort();
  return 0;
}
