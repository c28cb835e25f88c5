// XXH64, written from its published description.
#include "content_hash.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tickora::service {
namespace {

constexpr std::uint64_t kPrime1 = 11400714785074694791ULL;
constexpr std::uint64_t kPrime2 = 14029467366897019727ULL;
constexpr std::uint64_t kPrime3 = 1609587929392839161ULL;
constexpr std::uint64_t kPrime4 = 9650029242287828579ULL;
constexpr std::uint64_t kPrime5 = 2870177450012600261ULL;

std::uint64_t rotl(std::uint64_t x, int r) {
  return (x << r) | (x >> (64 - r));
}

// Little-endian loads, whatever the machine, so that the hash is the same everywhere.
template <typename Word>
std::uint64_t load_le(const char *p) {
  Word v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (std::size_t i = sizeof v; i-- > 0;)
      v = static_cast<Word>((v << 8) | static_cast<unsigned char>(p[i]));
  }
  return v;
}

std::uint64_t load64(const char *p) {
  return load_le<std::uint64_t>(p);
}

std::uint64_t load32(const char *p) {
  return load_le<std::uint32_t>(p);
}

std::uint64_t xxh_round(std::uint64_t acc, std::uint64_t input) {
  return rotl(acc + input * kPrime2, 31) * kPrime1;
}

std::uint64_t merge(std::uint64_t acc, std::uint64_t lane) {
  return (acc ^ xxh_round(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

// XXH64 over the concatenation of `parts`: whole stripes are read where they lie, and only a
// stripe that spans two parts is gathered first.
std::uint64_t content_hash(std::span<const std::string_view> parts, std::uint64_t seed) {
  std::array<std::uint64_t, 4> lanes = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
  const auto stripe = [&lanes](const char *p) {
    for (std::size_t i = 0; i < 4; ++i) lanes[i] = xxh_round(lanes[i], load64(p + 8 * i));
  };
  std::array<char, 32> pending{};  // the start of a stripe that the next part completes
  std::size_t held = 0;
  std::uint64_t total = 0;
  for (const std::string_view part : parts) {
    const char *p = part.data();
    const char *const end = p + part.size();
    total += part.size();
    if (held > 0) {
      const std::size_t taken = std::min(pending.size() - held, part.size());
      std::copy_n(p, taken, pending.data() + held);
      held += taken;
      p += taken;
      if (held < pending.size()) continue;
      stripe(pending.data());
      held = 0;
    }
    for (; end - p >= 32; p += 32) stripe(p);
    std::copy(p, end, pending.data());  // no memcpy: an empty part may have no data
    held = static_cast<std::size_t>(end - p);
  }
  std::uint64_t h = seed + kPrime5;
  if (total >= 32) {
    h = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18);
    for (const std::uint64_t lane : lanes) h = merge(h, lane);
  }
  h += total;
  const char *p = pending.data();
  const char *const end = p + held;
  for (; end - p >= 8; p += 8) h = rotl(h ^ xxh_round(0, load64(p)), 27) * kPrime1 + kPrime4;
  if (end - p >= 4) {
    h = rotl(h ^ (load32(p) * kPrime1), 23) * kPrime2 + kPrime3;
    p += 4;
  }
  for (; p < end; ++p) h = rotl(h ^ (static_cast<unsigned char>(*p) * kPrime5), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

std::uint64_t content_hash(std::string_view bytes, std::uint64_t seed) {
  return content_hash(std::span<const std::string_view>(&bytes, 1), seed);
}

}  // namespace tickora::service
