// The history parser on any body: no overread, consistent links, Date always six digits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "detail/csv.h"
#include "stocks.h"

namespace {

bool six_digits(const char *date) {
  if (date == nullptr || std::strlen(date) != 6) return false;
  for (int i = 0; i < 6; ++i) {
    if (date[i] < '0' || date[i] > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<char> body(data, data + size);
  body.push_back('\0');
  body.shrink_to_fit();
  stock *list = tickora::detail::parse_csv_history_file(body.data());
  const stock *previous = nullptr;
  for (const stock *record = list; record != nullptr; record = record->NextStock) {
    if (record->PreviousStock != previous || !six_digits(record->Date)) std::abort();
    if (record->Symbol != nullptr || record->Name != nullptr || record->Time != nullptr) std::abort();
    previous = record;
  }
  free_stocks(list);
  return 0;
}
