/*
 * Turns stored days back into prices in units of 10^-8, and picks date ranges and the latest
 * change out of a series. Days are kept newest first, which both the binary searches and the
 * choice of the last two closes rely on. Changes are computed from the rebuilt rows, not from the
 * stored steps.
 */
#include "price_row.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tickora::service {

PriceRow price_row(const Series &series, const Day &day) {
  std::array<std::int64_t, 5> steps = {day.open, day.high, day.low, day.close, day.adj_close};
  const PriceStorage &prices = series.prices;
  if (!prices.high_words.empty()) {
    // The index comes from the day's address, so a copy of a day would read the wrong entry.
    const auto &high = prices.high_words[static_cast<std::size_t>(&day - series.days.data())];
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // Through 32 unsigned bits, so that a negative low half does not spread its sign over the
      // high word.
      const std::uint64_t low_bits = static_cast<std::uint32_t>(steps[i]);
      steps[i] = static_cast<std::int64_t>(static_cast<std::uint64_t>(high[i]) << 32 | low_bits);
    }
  }
  // With 2 decimals, a stored 1725 times 10^6 gives 1725000000 units, 17.25.
  const std::int64_t step = kUnitsPerStep[std::min<std::size_t>(prices.decimals, kPriceDecimals)];
  return PriceRow{day.date(),      steps[0] * step, steps[1] * step, steps[2] * step,
                  steps[3] * step, steps[4] * step, day.volume};
}

std::span<const Day> days_between(const Series &series, std::optional<std::chrono::sys_days> from,
                                  std::optional<std::chrono::sys_days> to) {
  const std::span<const Day> days(series.days);
  const auto newest_first = [](const Day &day, std::chrono::sys_days date) { return day.date() > date; };
  const auto begin = to ? std::lower_bound(days.begin(), days.end(), *to, newest_first) : days.begin();
  // Searching from `begin` makes a `from` later than `to` an empty range, not a reversed one.
  const auto end =
      from ? std::upper_bound(begin, days.end(), *from,
                              [](std::chrono::sys_days date, const Day &day) { return day.date() < date; })
           : days.end();
  return {begin, end};
}

std::optional<Change> last_change(const Series &series) {
  if (series.days.size() < 2) return std::nullopt;
  const std::int64_t last = price_row(series, series.days[0]).close_units;
  const std::int64_t before = price_row(series, series.days[1]).close_units;
  Change change{last - before, std::nullopt};
  if (before <= 0) return change;
  // Hundredths of a percent, 10000 * change / before, rounded half away from zero: exact in 128
  // bits for any two prices.
  __extension__ using Wide = __int128;
  const Wide scaled = static_cast<Wide>(change.units) * 10000;
  // Division truncates toward zero, so half is added away from it: 1 on 20000 gives (10000 +
  // 10000) / 20000 = 1.
  const Wide half = before / 2;
  const Wide hundredths = (scaled >= 0 ? scaled + half : scaled - half) / before;
  constexpr Wide kLimit = std::numeric_limits<std::int64_t>::max();
  if (hundredths > -kLimit && hundredths < kLimit)
    change.hundredths_of_percent = static_cast<std::int64_t>(hundredths);
  return change;
}

}  // namespace tickora::service
