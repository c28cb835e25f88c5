// Powers of ten as 64-bit integers, for the exact decimal readers.
#ifndef TICKORA_SERVICE_POWERS_OF_TEN_H
#define TICKORA_SERVICE_POWERS_OF_TEN_H

#include <array>
#include <cstdint>
#include <limits>

namespace tickora::service {

// 10^exponent for 0 to 18.
inline constexpr std::array<std::int64_t, 19> kPowersOfTen = [] {
  std::array<std::int64_t, 19> powers{};
  std::int64_t power = 1;
  for (std::int64_t &p : powers) {
    p = power;
    power = power < std::numeric_limits<std::int64_t>::max() / 10 ? power * 10 : power;
  }
  return powers;
}();

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_POWERS_OF_TEN_H
