// The one view of a stored day that every encoder reads, and the day ranges and changes the
// answers are made of.
#ifndef TICKORA_SERVICE_PRICE_ROW_H
#define TICKORA_SERVICE_PRICE_ROW_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "decimal.h"
#include "market.h"

namespace tickora::service {

// A day as every encoder sees it, prices in units of 10^-8 (decimal.h). Built by price_row()
// alone, so that a change of the stored record touches that one function.
struct PriceRow {
  std::chrono::sys_days date;
  std::int64_t open_units = 0;
  std::int64_t high_units = 0;
  std::int64_t low_units = 0;
  std::int64_t close_units = 0;
  std::int64_t adj_close_units = 0;
  std::int64_t volume = 0;
};

// `day` is one of `series.days`.
PriceRow price_row(const Series &series, const Day &day);

// The days of `series` from `from` to `to`, both included and both optional; newest first, like
// the series itself.
std::span<const Day> days_between(const Series &series, std::optional<std::chrono::sys_days> from,
                                  std::optional<std::chrono::sys_days> to);

// The change of the last close against the close before, exactly in price units and in hundredths
// of a percent (rounded half away from zero, once). Nullopt without two days, percent nullopt when
// the close before is 0 or below.
struct Change {
  std::int64_t units = 0;
  std::optional<std::int64_t> hundredths_of_percent;
};
std::optional<Change> last_change(const Series &series);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_PRICE_ROW_H
