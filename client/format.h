// Fast formatting for the client's history lines, byte for byte what printf gives.
#ifndef TICKORA_CLIENT_FORMAT_H
#define TICKORA_CLIENT_FORMAT_H

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tickora::client {

// Room for any "%8.3f" of a float (39 integer digits, sign, point, 3 decimals) or a "%d".
inline constexpr std::size_t kNumberRoom = 48;

// Writes `value` as printf("%8.3f", (double)value) does at `out`; returns the end.
// A float times 1000 is exact in a double (24 + 10 bits), so rounding that product to an integer
// in the default round-to-nearest-even mode gives the same digits as printf's exact rounding.
inline char *format_price(char *out, float value) {
  const double scaled = static_cast<double>(value) * 1000.0;
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 1e18) {
    const int written = std::snprintf(out, kNumberRoom, "%8.3f", static_cast<double>(value));
    return out + written;
  }
  const auto thousandths = static_cast<std::uint64_t>(std::nearbyint(std::fabs(scaled)));
  char digits[24];
  char *end = std::to_chars(digits, digits + sizeof digits, thousandths / 1000).ptr;
  *end++ = '.';
  const auto fraction = static_cast<unsigned>(thousandths % 1000);
  *end++ = static_cast<char>('0' + fraction / 100);
  *end++ = static_cast<char>('0' + fraction / 10 % 10);
  *end++ = static_cast<char>('0' + fraction % 10);
  const std::size_t length = static_cast<std::size_t>(end - digits) + (std::signbit(value) ? 1 : 0);
  for (std::size_t pad = length; pad < 8; ++pad) *out++ = ' ';
  if (std::signbit(value)) *out++ = '-';
  const auto digit_count = static_cast<std::size_t>(end - digits);
  std::memcpy(out, digits, digit_count);
  return out + digit_count;
}

// Writes `value` as printf("%d") does at `out`; returns the end.
inline char *format_volume(char *out, std::int32_t value) {
  return std::to_chars(out, out + kNumberRoom, value).ptr;
}

}  // namespace tickora::client

#endif  // TICKORA_CLIENT_FORMAT_H
