// Where a price file's days go as they are read, and how they are kept: scale, order, repeats.
#ifndef TICKORA_SERVICE_DAY_SINK_H
#define TICKORA_SERVICE_DAY_SINK_H

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "decimal.h"
#include "market.h"
#include "price_file.h"
#include "row_values.h"

namespace tickora::service::price_reading {

// Copies exact days as `Step` units (10^-decimals) each into `file`, in the order of `days`; the
// division is by a constant, one instance per number of decimals.
template <std::int64_t Step, typename Days>
void store_days(const Days &days, bool wide, PriceFile &file) {
  file.days.resize(days.size());
  if (wide) file.prices.high_words.resize(days.size());
  std::size_t i = 0;
  for (const ExactDay &read : days) {
    std::array<std::int64_t, 5> steps{};
    for (std::size_t p = 0; p < steps.size(); ++p) steps[p] = read.prices[p] / Step;
    const auto low = [&](std::size_t p) {
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(steps[p])));
    };
    file.days[i] = Day{read.days_since_epoch, low(0), low(1), low(2), low(3), low(4), read.volume};
    if (wide) {
      for (std::size_t p = 0; p < steps.size(); ++p)
        file.prices.high_words[i][p] = static_cast<std::int32_t>(steps[p] >> 32);
    }
    ++i;
  }
}

// Keeps exact days in steps of 10^-decimals, the fewest decimals that hold every price; in 32 bits
// each where the widest price fits, else with their high words too.
template <typename Days>
void store_days(const Days &days, int needed_decimals, PriceFile &file) {
  std::int64_t widest = 0;
  for (const ExactDay &day : days) {
    for (const std::int64_t units : day.prices) widest = std::max(widest, units < 0 ? -units : units);
  }
  const auto decimals = static_cast<std::size_t>(needed_decimals);
  file.prices.decimals = static_cast<std::uint8_t>(decimals);
  const bool wide = widest / kUnitsPerStep[decimals] > std::numeric_limits<std::int32_t>::max();
  [&]<std::size_t... D>(std::index_sequence<D...>) {
    ((decimals == D ? store_days<kUnitsPerStep[D]>(days, wide, file) : void()), ...);
  }
  (std::make_index_sequence<kUnitsPerStep.size()>{});
}

// Where parse_price_file() puts the days as it reads them. While every price of the file fits 32
// bits in steps of the first row's decimals (at least 2), straight into days as they are stored,
// 32 bytes each; from the first price that does not, into exact days in units of 10^-8, the days
// so far turned into them, so that only the row that could not be held is read twice: most files
// never hold a day wider than it is stored.
class DaySink {
 public:
  DaySink(std::vector<Day> &narrow, std::vector<ExactDay> &exact, PriceTally &tally)
      : narrow_(narrow), exact_(exact), tally_(tally) {
    narrow_.clear();
    exact_.clear();
  }

  std::size_t scale() const { return narrow() ? narrow_scale_ : kPriceDecimals; }
  bool narrow() const { return mode_ == Mode::kNarrow; }

  void take(std::size_t, const Day &day) {
    follow_order(day.days_since_epoch);
    narrow_.push_back(day);
  }

  void take(std::size_t, const ExactDay &day) {
    follow_order(day.days_since_epoch);
    if (mode_ == Mode::kFirst) {
      start(day);
    } else {
      exact_.push_back(day);
    }
  }

  // From steps of the narrow scale to units of 10^-8, for a row with more decimals.
  void widen() {
    if (mode_ != Mode::kNarrow) return;
    exact_.reserve(narrow_.size() + 1);
    for (const Day &day : narrow_) {
      exact_.push_back(in_units(
          ExactDay{day.days_since_epoch, {day.open, day.high, day.low, day.close, day.adj_close}, day.volume},
          narrow_scale_));
    }
    narrow_.clear();
    mode_ = Mode::kExact;
    tally_.decimals = std::max(tally_.decimals, static_cast<int>(narrow_scale_));
  }

  // The days, newest first, into `file`; or the date of two rows with other values.
  std::optional<std::chrono::sys_days> finish(PriceFile &file) {
    if (mode_ == Mode::kExact) {
      if (!oldest_first_ && !newest_first_) {
        if (auto error = sort_newest_first(exact_, file.repeated_days)) return error;
        oldest_first_ = false;
      }
      if (oldest_first_) std::reverse(exact_.begin(), exact_.end());
      store_days(exact_, tally_.decimals, file);
      return std::nullopt;
    }
    if (!oldest_first_ && !newest_first_) {
      if (auto error = sort_newest_first(narrow_, file.repeated_days)) return error;
      oldest_first_ = false;
    }
    file.days = oldest_first_ ? std::vector<Day>(narrow_.rbegin(), narrow_.rend())
                              : std::vector<Day>(narrow_.begin(), narrow_.end());
    file.prices.decimals = static_cast<std::uint8_t>(narrow_scale_);
    return std::nullopt;
  }

 private:
  enum class Mode { kFirst, kNarrow, kExact };

  // Downloads come oldest first, the service's own answers newest first: the order is followed
  // while the rows are read, and only a file in neither order is sorted.
  void follow_order(std::int32_t day) {
    if (any_) {
      oldest_first_ = oldest_first_ && day > last_;
      newest_first_ = newest_first_ && day < last_;
    }
    any_ = true;
    last_ = day;
  }

  // The first row, read in units, chooses the narrow scale.
  void start(const ExactDay &day) {
    narrow_scale_ = static_cast<std::size_t>(std::max(2, tally_.decimals));
    Day stored{day.days_since_epoch, 0, 0, 0, 0, 0, day.volume};
    bool fits = true;
    for (std::size_t p = 0; p < day.prices.size(); ++p) {
      fits = put_price(stored, p, day.prices[p] / kUnitsPerStep[narrow_scale_]) && fits;
    }
    mode_ = fits ? Mode::kNarrow : Mode::kExact;
    if (fits) {
      narrow_.push_back(stored);
    } else {
      exact_.push_back(day);
    }
  }

  static ExactDay in_units(ExactDay day, std::size_t scale) {
    for (std::int64_t &price : day.prices) price *= kUnitsPerStep[scale];
    return day;
  }

  static bool same_values(const Day &a, const Day &b) {
    return a.open == b.open && a.high == b.high && a.low == b.low && a.close == b.close &&
           a.adj_close == b.adj_close && a.volume == b.volume;
  }

  static bool same_values(const ExactDay &a, const ExactDay &b) {
    return a.prices == b.prices && a.volume == b.volume;
  }

  // Sorts the days; a day given twice with the same values (two joined exports that overlap) is
  // kept once; with other values its date is returned.
  template <typename Kept>
  static std::optional<std::chrono::sys_days> sort_newest_first(std::vector<Kept> &days,
                                                                std::size_t &repeated) {
    const auto newer = [](const Kept &a, const Kept &b) { return a.days_since_epoch > b.days_since_epoch; };
    std::sort(days.begin(), days.end(), newer);
    const auto same_day = [](const Kept &a, const Kept &b) {
      return a.days_since_epoch == b.days_since_epoch;
    };
    const auto same = std::adjacent_find(days.begin(), days.end(), [&](const Kept &a, const Kept &b) {
      return same_day(a, b) && !same_values(a, b);
    });
    if (same != days.end()) return same->date();
    const auto kept = std::unique(days.begin(), days.end(), same_day);
    repeated = static_cast<std::size_t>(days.end() - kept);
    days.erase(kept, days.end());
    return std::nullopt;
  }

  std::vector<Day> &narrow_;
  std::vector<ExactDay> &exact_;
  PriceTally &tally_;
  Mode mode_ = Mode::kFirst;
  std::size_t narrow_scale_ = 2;  // the decimals of the stored days' steps
  bool any_ = false;
  std::int32_t last_ = 0;
  bool oldest_first_ = true;
  bool newest_first_ = true;
};

}  // namespace tickora::service::price_reading

#endif  // TICKORA_SERVICE_DAY_SINK_H
