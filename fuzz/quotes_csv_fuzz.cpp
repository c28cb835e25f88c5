// The current-quote parser on any body: no overread, consistent links, every text released.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "detail/csv.h"
#include "stocks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<char> body(data, data + size);
  body.push_back('\0');
  body.shrink_to_fit();
  stock *list = tickora::detail::parse_csv_file(body.data());
  const stock *previous = nullptr;
  for (const stock *record = list; record != nullptr; record = record->NextStock) {
    if (record->PreviousStock != previous || record->Symbol == nullptr) std::abort();
    previous = record;
  }
  free_stocks(list);
  return 0;
}
