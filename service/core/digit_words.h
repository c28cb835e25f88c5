// Digits read from text eight bytes at a time.
#ifndef TICKORA_SERVICE_DIGIT_WORDS_H
#define TICKORA_SERVICE_DIGIT_WORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace tickora::service {

// Short numbers a word at a time: eight bytes of text in one integer, the first byte lowest. Only
// where the text goes on for eight bytes; elsewhere the readers go byte by byte.
inline constexpr std::uint64_t kOnes = 0x0101010101010101;

[[gnu::always_inline]] inline std::uint64_t load_word(const char *at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The lowest `count` bytes of a word, 1 <= count <= 8.
[[gnu::always_inline]] inline std::uint64_t low_bytes(std::size_t count) {
  return ~std::uint64_t{0} >> (64 - 8 * count);
}

// Whether every byte of `word` that `mask` selects is a decimal digit. A carry out of a byte that
// is not selected could spoil the one above it: callers select bytes at the bottom of the word or
// above bytes they have checked to be '.' or '-'.
[[gnu::always_inline]] inline bool all_digits(std::uint64_t word, std::uint64_t mask) {
  constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0;
  constexpr std::uint64_t kThrees = kOnes * 0x30;
  const std::uint64_t wrong =
      ((word & kHighNibbles) ^ kThrees) | (((word + kOnes * 6) & kHighNibbles) ^ kThrees);
  return (wrong & mask) == 0;
}

// The number written by the `count` (1 to 8) digits in the lowest bytes of `word`, first digit
// lowest, bytes above them ignored: pairs, then fours, then eight, with no branch per digit.
[[gnu::always_inline]] inline std::uint64_t word_value(std::uint64_t word, std::size_t count) {
  std::uint64_t value = (word & kOnes * 0x0F) << (8 * (8 - count));  // leading zero digits
  value = (value * 10 + (value >> 8)) & 0x00FF00FF00FF00FF;
  value = (value * 100 + (value >> 16)) & 0x0000FFFF0000FFFF;
  return (value * 10000 + (value >> 32)) & 0xFFFFFFFF;
}

// Whether a byte of `word` is zero: the lowest flagged byte is always exact, only bytes above it
// can be false hits.
[[gnu::always_inline]] inline std::uint64_t zero_bytes(std::uint64_t word) {
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  return (word - kOnes) & ~word & kHigh;
}

// The first `c` in a short text at or after `from`, or npos: a plain loop, where find() calls
// memchr() once a field, a call that costs more than the few bytes of a field.
[[gnu::always_inline]] inline std::size_t position_of(std::string_view text, char c, std::size_t from = 0) {
  for (std::size_t at = from; at < text.size(); ++at) {
    if (text[at] == c) return at;
  }
  return std::string_view::npos;
}

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_DIGIT_WORDS_H
