/*
 * Builds quoted entity tags from content_hash, taken either over a body's parts, with their total
 * length added in hex, or over a version number followed by length-prefixed inputs.
 */
#include "entity_tag.h"

#include "content_hash.h"

namespace tickora::service {
namespace {

void append_hex(std::string &out, std::uint64_t value, int digits) {
  constexpr std::string_view kHex = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void append_length_hex(std::string &out, std::uint64_t value) {
  // Starting at 1 writes a zero length as "0"; stopping at 16 keeps the shift below 64 bits.
  int digits = 1;
  while (digits < 16 && (value >> (digits * 4)) != 0) ++digits;
  append_hex(out, value, digits);
}

}  // namespace

std::string body_tag(std::span<const std::string_view> parts) {
  std::uint64_t length = 0;
  for (const std::string_view part : parts) length += part.size();
  std::string tag = "\"";
  append_hex(tag, content_hash(parts), 16);
  tag += '-';
  append_length_hex(tag, length);
  tag += '"';
  return tag;
}

std::string body_tag(std::string_view body) {
  return body_tag(std::span<const std::string_view>(&body, 1));
}

std::string derived_tag(std::initializer_list<std::string_view> parts) {
  std::string input = "v" + std::to_string(kOutputFormatVersion);
  // The lengths mark where parts end: "ab", "c" gives 2:ab and 1:c, but "a", "bc" gives 1:a and
  // 2:bc.
  for (const std::string_view part : parts) {
    input += '\n';
    input += std::to_string(part.size());
    input += ':';
    input += part;
  }
  std::string tag = "\"d";
  append_hex(tag, content_hash(input), 16);
  tag += '"';
  return tag;
}

}  // namespace tickora::service
