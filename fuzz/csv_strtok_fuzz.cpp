// csv_strtok over any text: fields stay inside the text, in order, and the split ends.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "detail/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  text.shrink_to_fit();
  const char *const begin = text.data();
  const char *const end = begin + text.size();
  const char *last = nullptr;
  std::size_t fields = 0;
  for (char *field = tickora::detail::csv_strtok(text.data(), ","); field != nullptr;
       field = tickora::detail::csv_strtok(nullptr, ",")) {
    if (field < begin || field >= end || (last != nullptr && field <= last)) std::abort();
    if (++fields > size + 1) std::abort();
    last = field;
  }
  return 0;
}
