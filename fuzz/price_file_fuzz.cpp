// The price-file reader on any file: either an error at a line of the file, or days newest first,
// no two on one date, with prices in their range.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "price_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace tickora::service;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto parsed = parse_price_file(text);
  if (const auto *error = std::get_if<ParseError>(&parsed)) {
    if (error->message.empty() || error->line > size + 1) std::abort();
    return 0;
  }
  const PriceFile &file = std::get<PriceFile>(parsed);
  for (std::size_t i = 0; i < file.days.size(); ++i) {
    const Day &day = file.days[i];
    if (i > 0 && file.days[i - 1].days_since_epoch <= day.days_since_epoch) std::abort();
    for (const std::int32_t cents :
         {day.open_cents, day.high_cents, day.low_cents, day.close_cents, day.adj_close_cents}) {
      if (cents < 0) std::abort();
    }
    if (day.volume < 0) std::abort();
  }
  if ((file.skipped_rows == 0) != (file.first_skipped_line == 0)) std::abort();
  return 0;
}
