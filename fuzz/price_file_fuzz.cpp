// The price-file reader on any file: either an error at a line of the file, or days newest first,
// no two on one date, with prices in their range that are written and read back exactly.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "decimal.h"
#include "format.h"
#include "price_file.h"
#include "price_row.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace tickora::service;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto parsed = parse_price_file(text);
  if (const auto *error = std::get_if<ParseError>(&parsed)) {
    if (error->message.empty() || error->line > size + 1) std::abort();
    return 0;
  }
  const PriceFile &file = std::get<PriceFile>(parsed);
  const Series series{"X", file.days, {}, {}, 0, file.prices};
  if (!series.prices.high_words.empty() && series.prices.high_words.size() != series.days.size())
    std::abort();
  for (std::size_t i = 0; i < series.days.size(); ++i) {
    const Day &day = series.days[i];
    if (i > 0 && series.days[i - 1].days_since_epoch <= day.days_since_epoch) std::abort();
    const PriceRow row = price_row(series, day);
    for (const std::int64_t units :
         {row.open_units, row.high_units, row.low_units, row.close_units, row.adj_close_units}) {
      if (units < -kMaxPriceUnits || units > kMaxPriceUnits) std::abort();
      const PriceRead back = read_price(price_text(units), false);
      if (back.status != NumberStatus::kExact || back.units != units) std::abort();
    }
    if (day.volume < 0) std::abort();
  }
  if ((file.skipped_rows == 0) != (file.first_skipped_line == 0)) std::abort();
  if ((file.rounded.values == 0) != (file.rounded.line == 0)) std::abort();
  return 0;
}
