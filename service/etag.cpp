// Entity tags and conditional requests. A tag is the hash of the answer's bytes when the answer
// is made whole, or of what it is made from when it is made while it is sent; either way two
// replicas reading the same files give the same tag, whatever their start or file times.
#include "etag.h"

#include <array>
#include <bit>
#include <cstring>

#include "http_date.h"

namespace tickora::service {
namespace {

// The multipliers of XXH64. Changing one changes the hashes, and with them the tags that clients
// already hold.
constexpr std::uint64_t kPrime1 = 11400714785074694791ULL;
constexpr std::uint64_t kPrime2 = 14029467366897019727ULL;
constexpr std::uint64_t kPrime3 = 1609587929392839161ULL;
constexpr std::uint64_t kPrime4 = 9650029242287828579ULL;
constexpr std::uint64_t kPrime5 = 2870177450012600261ULL;

// r must be from 1 to 63: with 0 the right shift would be by 64, which is undefined.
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
    // Goes from the last byte to the first, so that p[0] ends up as the lowest byte.
    for (std::size_t i = sizeof v; i-- > 0;)
      v = static_cast<Word>((v << 8) | static_cast<unsigned char>(p[i]));
  }
  return v;
}

std::uint64_t load64(const char *p) {
  return load_le<std::uint64_t>(p);
}

// Widened to 64 bits here, so the caller's multiplication is not cut to 32.
std::uint64_t load32(const char *p) {
  return load_le<std::uint32_t>(p);
}

std::uint64_t xxh_round(std::uint64_t acc, std::uint64_t input) {
  return rotl(acc + input * kPrime2, 31) * kPrime1;
}

std::uint64_t merge(std::uint64_t acc, std::uint64_t lane) {
  return (acc ^ xxh_round(0, lane)) * kPrime1 + kPrime4;
}

// Writes exactly `digits` digits, highest first, keeping leading zeros.
void append_hex(std::string &out, std::uint64_t value, int digits) {
  constexpr std::string_view kHex = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Uses as few digits as the value needs: 300 gives "12c" and 0 gives "0". The limit of 16 is
// tested first, since a shift by 64 would be undefined.
void append_length_hex(std::string &out, std::uint64_t value) {
  int digits = 1;
  while (digits < 16 && (value >> (digits * 4)) != 0) ++digits;
  append_hex(out, value, digits);
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The opaque part of an entity tag (quotes included), "W/" dropped.
std::string_view opaque(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

}  // namespace

// Input is eaten in shrinking steps: 45 bytes go as one block of 32, one word of 8, one of 4 and
// one single byte. Sums and products wrap modulo 2^64, as the algorithm expects.
std::uint64_t content_hash(std::string_view bytes, std::uint64_t seed) {
  const char *p = bytes.data();
  const char *const end = p + bytes.size();
  std::uint64_t h = 0;
  if (bytes.size() >= 32) {
    std::array<std::uint64_t, 4> lanes = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
    for (; end - p >= 32; p += 32) {
      // Lane i takes bytes 8i to 8i + 7 of each block, so the order of the words matters.
      for (std::size_t i = 0; i < 4; ++i) lanes[i] = xxh_round(lanes[i], load64(p + 8 * i));
    }
    h = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18);
    for (const std::uint64_t lane : lanes) h = merge(h, lane);
  } else {
    h = seed + kPrime5;
  }
  h += bytes.size();
  for (; end - p >= 8; p += 8) h = rotl(h ^ xxh_round(0, load64(p)), 27) * kPrime1 + kPrime4;
  if (end - p >= 4) {
    h = rotl(h ^ (load32(p) * kPrime1), 23) * kPrime2 + kPrime3;
    p += 4;
  }
  // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and the hash
  // would differ between machines.
  for (; p < end; ++p) h = rotl(h ^ (static_cast<unsigned char>(*p) * kPrime5), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

std::string body_tag(std::string_view body) {
  std::string tag = "\"";
  append_hex(tag, content_hash(body), 16);
  tag += '-';
  append_length_hex(tag, body.size());
  tag += '"';
  return tag;
}

// The lengths keep the lists apart: "ab", "c" adds "2:ab" and "1:c", while "a", "bc" adds "1:a"
// and "2:bc".
std::string derived_tag(std::initializer_list<std::string_view> parts) {
  std::string input = "v" + std::to_string(kOutputFormatVersion);
  for (const std::string_view part : parts) {
    input += '\n';
    input += std::to_string(part.size());
    input += ':';
    input += part;
  }
  // The 'd' and the missing '-' keep these tags distinct from those of body_tag.
  std::string tag = "\"d";
  append_hex(tag, content_hash(input), 16);
  tag += '"';
  return tag;
}

bool none_match_names(std::string_view value, std::string_view etag) {
  while (true) {
    while (!value.empty() && (is_blank(value.front()) || value.front() == ',')) value.remove_prefix(1);
    if (value.empty()) return false;
    if (value.front() == '*') return !etag.empty();
    const std::size_t open = value.starts_with("W/") ? 2 : 0;
    if (value.size() <= open || value[open] != '"') return false;
    // Searching for the closing quote, not the next comma, lets a tag contain commas.
    const std::size_t close = value.find('"', open + 1);
    if (close == std::string_view::npos) return false;
    if (!etag.empty() && value.substr(open, close + 1 - open) == opaque(etag)) return true;
    value.remove_prefix(close + 1);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    // Only a comma or the end may follow a tag; anything else makes the element malformed.
    if (!value.empty() && value.front() != ',') return false;
  }
}

bool copy_is_current(const Conditions &conditions, const Validators &validators) {
  if (!conditions.if_none_match.empty()) {
    for (const std::string_view line : conditions.if_none_match) {
      if (none_match_names(line, validators.etag)) return true;
    }
    // No tag matched, so the date is not consulted, even if it would say the copy is current.
    return false;
  }
  if (!conditions.if_modified_since || !validators.last_modified || validators.last_modified_ambiguous) {
    return false;
  }
  const auto since = parse_http_date(*conditions.if_modified_since);
  // HTTP dates carry whole seconds: a file changed at 10.7 s is announced as 10, and without the
  // floor that same date sent back would look older than the file. An unreadable date gives false.
  return since && *since >= std::chrono::floor<std::chrono::seconds>(*validators.last_modified);
}

}  // namespace tickora::service
