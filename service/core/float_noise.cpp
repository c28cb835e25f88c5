// Single-precision noise recognised exactly: whether a text is the shortest decimal of a float's
// widening to a double, and that float's own shortest decimal, by integer arithmetic on the
// float's binary value.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "decimal.h"
#include "powers_of_ten.h"

namespace tickora::service {
namespace {

// 10^-decimals, each the double nearest to it.
constexpr std::array<double, 19> kDoubleTenths = {1,     1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,
                                                  1e-7,  1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13,
                                                  1e-14, 1e-15, 1e-16, 1e-17, 1e-18};

// A float that is not a power of two, below 2^23 and at least 2^-39: significand / 2^shift,
// the significand of 24 bits.
struct FloatParts {
  std::uint64_t significand = 0;
  int shift = 0;
};

// The parts of `value`; nullopt for a power of two (its lower neighbour is nearer than the upper)
// and for floats outside that range.
[[gnu::always_inline]] inline std::optional<FloatParts> float_parts(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const auto exponent = static_cast<int>(bits >> 23);  // no sign: prices are read unsigned
  const std::uint32_t mantissa = bits & ((std::uint32_t{1} << 23) - 1);
  const FloatParts parts{(std::uint64_t{1} << 23) | mantissa, 150 - exponent};
  if (mantissa == 0 || parts.shift < 1 || parts.shift > 62) return std::nullopt;
  return parts;
}

// The multiple of 10^-decimals nearest to a float, in those steps (of two as near, the even
// one), and how far it lies from the float, in units of 2^-shift * 10^-decimals: below 2^shift.
// For decimals up to 8 only: the product of the significand and 10^decimals fits 64 bits.
struct NearestStep {
  std::uint64_t steps = 0;
  std::uint64_t distance = 0;
};

[[gnu::always_inline]] inline NearestStep nearest_step(FloatParts parts, std::size_t decimals) {
  const std::uint64_t scaled = parts.significand * static_cast<std::uint64_t>(kPowersOfTen[decimals]);
  const std::uint64_t one = std::uint64_t{1} << parts.shift;
  const std::uint64_t below = scaled >> parts.shift;
  const std::uint64_t rest = scaled & (one - 1);
  // Up when past the half, or on it with an odd step below: one comparison, no branch on a
  // rounding that goes either way as often.
  const bool up = rest + (below & 1) > one / 2;
  return NearestStep{below + static_cast<std::uint64_t>(up), up ? one - rest : rest};
}

// How far the multiple of 10^-decimals nearest to a float lies from it, in the units of
// nearest_step(), for any decimals: only the product's bits below 2^shift count, and those are
// its low word's.
[[gnu::always_inline]] inline std::uint64_t nearest_step_distance(FloatParts parts, std::size_t decimals) {
  const std::uint64_t one = std::uint64_t{1} << parts.shift;
  const std::uint64_t rest =
      parts.significand * static_cast<std::uint64_t>(kPowersOfTen[decimals]) & (one - 1);
  return std::min(rest, one - rest);
}

// Whether a step at `distance` (as nearest_step() gives it) lies within 2^-(shift + 1 + finer) of
// the float: within its own rounding interval for `finer` 0, within its widening's for 29. The
// bounds belong to the interval when `closed`. On the scale of the distance the bound is
// 10^decimals / 2^(1 + finer), and a distance is a whole number, so the bound is taken down.
[[gnu::always_inline]] inline bool within_interval(std::uint64_t distance, std::size_t decimals, int finer,
                                                   bool closed) {
  const auto bound = static_cast<std::uint64_t>(kPowersOfTen[decimals]) - (closed ? 0 : 1);
  return distance <= bound >> (1 + finer);
}

// Whether `digits` / 10^decimals is the shortest decimal that reads back as the float's widening
// to a double: it is the nearest multiple of 10^-decimals to the value (of two as near, the even
// one), within the double's rounding interval, and no multiple of 10^-(decimals - 1) is (the
// nearest would be). The text's distance from the value is one product less the digits moved up
// by the shift: no rounding to compute. The float is the one nearest to the text (nearest_float()
// errs by a few parts in 2^53, and a power of two has no parts), so that distance is below
// 10^decimals <= 10^18 in magnitude: the two terms' low words, subtracted with wrap-around, give
// it whole, with no 128-bit product.
bool is_shortest_widening(std::uint64_t digits, std::size_t decimals, FloatParts parts) {
  constexpr int kWidening = 29;  // a double's significand has 29 bits more than a float's
  const std::uint64_t value = parts.significand * static_cast<std::uint64_t>(kPowersOfTen[decimals]);
  const std::uint64_t text = digits << parts.shift;
  const auto signed_apart = static_cast<std::int64_t>(value - text);
  const auto apart = static_cast<std::uint64_t>(signed_apart < 0 ? -signed_apart : signed_apart);
  const std::uint64_t half = std::uint64_t{1} << (parts.shift - 1);
  const bool nearest = apart < half || (apart == half && digits % 2 == 0);
  return nearest && within_interval(apart, decimals, kWidening, true) &&
         !within_interval(nearest_step_distance(parts, decimals - 1), decimals - 1, kWidening, true);
}

// The most decimals, up to 8, whose step is wider than the rounding interval of a float with
// `shift`: 10^decimals < 2^shift. By shift (0 to 62).
constexpr std::array<std::uint8_t, 63> kDecimalsWiderThan = [] {
  std::array<std::uint8_t, 63> decimals{};
  for (std::size_t shift = 1; shift < decimals.size(); ++shift) {
    std::uint8_t d = 0;
    while (d < kPriceDecimals && kPowersOfTen[d + 1U] < (std::int64_t{1} << shift)) ++d;
    decimals[shift] = d;
  }
  return decimals;
}();

// The decimals that `units` of 10^-8 need: 8 less their trailing zeros. Whole cents, the usual
// price, are told by three tests that do not wait on one another; other values count their zeros.
[[gnu::always_inline]] inline int decimals_of_units(std::uint64_t units) {
  if (units % 1'000'000 == 0) {
    return 2 - static_cast<int>(units % 10'000'000 == 0) - static_cast<int>(units % 100'000'000 == 0);
  }
  int decimals = kPriceDecimals;
  for (; units % 10 == 0; units /= 10) --decimals;
  return decimals;
}

// The float's own shortest decimal in units of 10^-8, the multiple of 10^-decimals nearest to it
// for the fewest decimals whose steps are wider than its rounding interval and one of which lies
// in it; -1 when that needs more than 8 decimals or a step fits twice in the interval. At the
// most decimals whose step is wider than the interval, at most one step lies in it, and a step of
// fewer decimals that lies in it is that one: it is the answer, its trailing zeros dropped.
std::int64_t float_shortest_units(FloatParts parts) {
  const bool closed = parts.significand % 2 == 0;  // ties round to the even significand
  const std::size_t most = kDecimalsWiderThan[static_cast<std::size_t>(parts.shift)];
  const NearestStep nearest = nearest_step(parts, most);
  if (!within_interval(nearest.distance, most, 0, closed)) return -1;
  return static_cast<std::int64_t>(nearest.steps * static_cast<std::uint64_t>(kUnitsPerStep[most]));
}

// The float next to digits / 10^decimals, without reading the text as a double: the product is
// off by a bit or two of a double, far less than half a float's step, so it rounds to the float
// that an exporter's text was written from. It is only a candidate: the exact test that follows
// takes it or leaves the text to the slower readers.
[[gnu::always_inline]] inline float nearest_float(std::uint64_t digits, std::size_t decimals) {
  return static_cast<float>(static_cast<double>(static_cast<std::int64_t>(digits)) * kDoubleTenths[decimals]);
}

}  // namespace

std::int64_t widened_float_units(std::uint64_t digits, std::size_t decimals) {
  if (decimals <= kPriceDecimals || decimals >= kPowersOfTen.size()) return -1;
  const auto parts = float_parts(nearest_float(digits, decimals));
  if (!parts || !is_shortest_widening(digits, decimals, *parts)) return -1;
  return float_shortest_units(*parts);
}

PriceRead read_widened_float(std::uint64_t digits, std::size_t decimals) {
  const std::int64_t units = widened_float_units(digits, decimals);
  if (units < 0) return {};
  return PriceRead{units, decimals_of_units(static_cast<std::uint64_t>(units)), NumberStatus::kExact};
}

}  // namespace tickora::service
