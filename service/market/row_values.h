// A row's fields read into a day: its date, prices at the file's scale, volume and checks.
#ifndef TICKORA_SERVICE_ROW_VALUES_H
#define TICKORA_SERVICE_ROW_VALUES_H

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "dates.h"
#include "decimal.h"
#include "market.h"
#include "price_fields.h"
#include "price_forms.h"
#include "price_messages.h"
#include "row_reader.h"

namespace tickora::service::price_reading {

// A day as read, prices in steps of 10^-scale for the scale the row was read at (units of 10^-8 at
// scale 8).
struct ExactDay {
  std::int32_t days_since_epoch = 0;
  std::array<std::int64_t, 5> prices{};  // open, high, low, close, adj close
  std::int64_t volume = 0;

  std::chrono::sys_days date() const { return std::chrono::sys_days{std::chrono::days{days_since_epoch}}; }
};

// What the prices of a file need so far: their decimals, and the values rounded to 8 decimals.
struct PriceTally {
  int decimals = 0;
  RoundingNote rounded;
};

// What a row holds: a day, no prices at all, an error (then in `error`), or a price that the day
// it is read into cannot hold (more decimals than its scale, or past 32 bits). Errors go out
// through a parameter so that the usual row returns a plain enum, not a variant holding a string.
enum class RowKind { kDay, kNoPrices, kError, kNeedsWiderDay };

// The prices of a day as read_row() fills them: in 64 bits, or in the 32 bits of a stored day.
[[gnu::always_inline]] inline bool put_price(ExactDay &day, std::size_t i, std::int64_t steps) {
  day.prices[i] = steps;
  return true;
}

[[gnu::always_inline]] inline bool put_price(Day &day, std::size_t i, std::int64_t steps) {
  constexpr std::array<std::int32_t Day::*, 5> kPrices = {&Day::open, &Day::high, &Day::low, &Day::close,
                                                          &Day::adj_close};
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
  day.*kPrices[i] = static_cast<std::int32_t>(steps);
  return steps >= -kLimit && steps <= kLimit;
}

[[gnu::always_inline]] inline void adj_close_is_close(ExactDay &day) {
  day.prices[4] = day.prices[3];
}

[[gnu::always_inline]] inline void adj_close_is_close(Day &day) {
  day.adj_close = day.close;
}

// The fields a row has besides its day: stooq's <TICKER> and <PER>, and the numbers that are read
// and not served. False, with `error` set, for one that is wrong.
bool check_other_fields(std::size_t number, const Row &row, const Layout &layout, ParseError &error);

// Whether those fields are the usual ones, yfinance's "0.0", Alpha Vantage's "1.0" or stooq's
// "0", each told from one word in the row's own loop; false sends the row to check_other_fields(),
// as does a stooq <TICKER> or <PER>.
[[gnu::always_inline]] inline bool usual_other_fields(const Row &row, const Layout &layout) {
  if (layout.field_number[kPeriod] != 0 || layout.field_number[kTicker] != 0) return false;
  for (std::size_t i = 0; i < layout.checked; ++i) {
    if (!short_plain_number(row.fields[kFirstChecked + i].text, row.words)) return false;
  }
  return true;
}

// Reads a row's fields into `day`, its prices in steps of 10^-Scale: a constant, so that the
// division of the usual price, read as cents, by 10^6 at scale 2 is no division at all.
template <std::size_t Scale, typename Kept>
RowKind read_row(std::size_t number, const Row &row, const Layout &layout, DayCounter &day_number, Kept &day,
                 PriceTally &tally, ParseError &error) {
  const auto fail = [&](Column column, std::string_view why) {
    return field_error(number, row, layout, column, why, error);
  };
  const Field &date = row.fields[kDate];
  const std::int64_t when = parse_day(date.text, day_number);
  if (when == kNotADay) {
    fail(kDate, {});
    error.message =
        "date " + quoted(date.text) + " is not YYYY-MM-DD, MM/DD/YYYY, DD.MM.YYYY, YYYYMMDD or d-Mon-yy";
    return RowKind::kError;
  }
  day.days_since_epoch = static_cast<std::int32_t>(when);
  constexpr std::array<Column, 5> kPrices = {kOpen, kHigh, kLow, kClose, kAdjClose};
  if (std::all_of(kPrices.begin(), kPrices.end() - 1, [&](Column c) { return is_missing(row.fields[c]); })) {
    return RowKind::kNoPrices;
  }
  if (layout.checks_others && !usual_other_fields(row, layout) &&
      !check_other_fields(number, row, layout, error))
    return RowKind::kError;
  // Kept in a local while the row is read: through `tally` each price would wait for the last.
  // Stored days need no count: they have their scale's decimals at most (DaySink::widen()).
  constexpr bool kNarrow = std::is_same_v<Kept, Day>;
  int decimals = tally.decimals;
  std::size_t rounded = 0;
  Column first_rounded = kClose;
  // The prices that are not cents wait until the row's cents are in. yfinance's noise has its
  // digits read first and is tested after, one price's exact test independent of the next one's:
  // their chains of dependent steps overlap. The row's first bad price is still the one named (a
  // cents price that does not fit is no refusal: the row is read again at a wider scale).
  struct Deferred {
    std::size_t i;
    std::size_t prefix;  // the '$' left out
    WidenedDigits noise;
  };
  std::array<Deferred, kPrices.size()> deferred;  // the first `waiting` only: a row of cents sets none
  std::size_t waiting = 0;
  bool adj_close = true;  // false: it is the close, once that is in
  for (std::size_t i = 0; i < kPrices.size(); ++i) {
    const Column column = kPrices[i];
    if (column == kAdjClose && (!layout.has_adj_close || is_missing(row.fields[kAdjClose]))) {
      adj_close = false;
      break;
    }
    Field field = row.fields[column];
    // Nasdaq's "$184.25" takes the readers' short ways too (the text still goes on past it).
    if (!layout.decimal_comma && !field.text.empty() && field.text[0] == '$') [[unlikely]]
      field.text.remove_prefix(1);
    const char mark = layout.decimal_comma ? ',' : '.';
    std::int64_t cents = two_decimal_cents(field, row.words, mark);
    if (cents < 0) cents = padded_cents(field, row.words, mark);  // Alpha Vantage's "161.7300"
    if (cents >= 0) {
      // Eight digits at most: at scale 2 they always fit 32 bits.
      const bool fits = put_price(day, i, cents * kUnitsPerStep[2] / kUnitsPerStep[Scale]);
      if (Scale > 2 && !fits) return RowKind::kNeedsWiderDay;
      if constexpr (!kNarrow) decimals = std::max(decimals, 2);
      continue;
    }
    const WidenedDigits noise = layout.decimal_comma ? WidenedDigits{} : noise_digits(field, row.words);
    deferred[waiting++] = Deferred{i, row.fields[column].text.size() - field.text.size(), noise};
  }
  for (std::size_t k = 0; k < waiting; ++k) {
    const Deferred &waited = deferred[k];
    const Column column = kPrices[waited.i];
    Field field = row.fields[column];
    field.text.remove_prefix(waited.prefix);
    PriceRead price;
    if (waited.noise.decimals != 0) {
      if constexpr (kNarrow) {  // no count of decimals: whether the scale holds it is one test
        const std::int64_t units = widened_float_units(waited.noise.digits, waited.noise.decimals);
        if (units >= 0) {
          const auto unsigned_units = static_cast<std::uint64_t>(units);
          constexpr auto kStep = static_cast<std::uint64_t>(kUnitsPerStep[Scale]);
          if (unsigned_units % kStep != 0) return RowKind::kNeedsWiderDay;
          if (!put_price(day, waited.i, static_cast<std::int64_t>(unsigned_units / kStep)))
            return RowKind::kNeedsWiderDay;
          continue;
        }
      } else {
        price = read_widened_float(waited.noise.digits, waited.noise.decimals);
      }
      if (price.status != NumberStatus::kExact) price = read_price(field.text, field.quoted);
    } else if (!layout.decimal_comma) [[likely]] {
      price = Scale == 2 ? parse_price_out_of_line(field, row.words) : parse_price(field, row.words);
    } else {
      price = decimal_comma_price(field);
    }
    if (price.status != NumberStatus::kExact && price.status != NumberStatus::kRounded) {
      return fail(column, refusal_text(price.status, false));
    }
    if (static_cast<std::size_t>(price.decimals) > Scale) return RowKind::kNeedsWiderDay;
    if (!put_price(day, waited.i, price.units / kUnitsPerStep[Scale])) return RowKind::kNeedsWiderDay;
    if constexpr (!kNarrow) decimals = std::max(decimals, price.decimals);
    if (price.status == NumberStatus::kRounded && rounded++ == 0) first_rounded = column;
  }
  if (!adj_close) adj_close_is_close(day);
  tally.decimals = decimals;
  if (rounded > 0) {  // counted once the row is kept: a row read again is not counted twice
    if (tally.rounded.values == 0) {
      tally.rounded.line = number;
      tally.rounded.column = layout.field_number[first_rounded];
      tally.rounded.column_name = kColumnNames[first_rounded];
    }
    tally.rounded.values += rounded;
  }
  day.volume = 0;
  if (!is_missing(row.fields[kVolume])) {
    // Plain digits read alike with either decimal mark; any other volume of a ';' file is read
    // with its decimal comma.
    const Field &field = row.fields[kVolume];
    VolumeRead volume;
    if (const std::int64_t plain = plain_whole_number(field, row.words); plain >= 0) {
      volume = VolumeRead{plain, NumberStatus::kExact};
    } else if (!layout.decimal_comma) {
      const std::int64_t suffixed = suffixed_cents_volume(field, row.words);
      volume =
          suffixed >= 0 ? VolumeRead{suffixed, NumberStatus::kExact} : read_volume(field.text, field.quoted);
    }
    if (volume.status == NumberStatus::kNotANumber)
      volume = approximate_volume(row.fields[kVolume], layout.decimal_comma, row.words);
    if (volume.status != NumberStatus::kExact) return fail(kVolume, refusal_text(volume.status, true));
    day.volume = volume.value;
  }
  return RowKind::kDay;
}

// read_row() into a stored day, at a scale known only at run time.
inline RowKind read_row_at(std::size_t scale, std::size_t number, const Row &row, const Layout &layout,
                           DayCounter &day_number, Day &day, PriceTally &tally, ParseError &error) {
  switch (scale) {
    case 2:
      return read_row<2>(number, row, layout, day_number, day, tally, error);
    case 3:
      return read_row<3>(number, row, layout, day_number, day, tally, error);
    case 4:
      return read_row<4>(number, row, layout, day_number, day, tally, error);
    case 5:
      return read_row<5>(number, row, layout, day_number, day, tally, error);
    case 6:
      return read_row<6>(number, row, layout, day_number, day, tally, error);
    case 7:
      return read_row<7>(number, row, layout, day_number, day, tally, error);
    default:
      return read_row<kPriceDecimals>(number, row, layout, day_number, day, tally, error);
  }
}

}  // namespace tickora::service::price_reading

#endif  // TICKORA_SERVICE_ROW_VALUES_H
