/*
 * Checks content_hash() in two ways: against fixed values, which pin the algorithm and the use of
 * the seed, and against itself, where a text cut into parts must hash as the whole. The second way
 * needs no known values and so can try many cuts at several lengths. It would miss a change that
 * alters both overloads alike, which the fixed values are there to catch.
 */
#include "content_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tickora::service {
namespace {

TEST(ContentHash, IsXxh64) {
  std::string bytes;
  // 768 bytes, each byte value three times: 24 whole stripes of 32 and no tail.
  for (int i = 0; i < 256 * 3; ++i) bytes += static_cast<char>(i % 256);
  const struct {
    std::string text;
    std::uint64_t seed;
    std::uint64_t hash;
  } rows[] = {{"", 0, 0xef46db3751d8e999ULL},
              {"a", 0, 0xd24ec4f1a98c6e5bULL},
              {"abc", 0, 0x44bc2cf5ad770999ULL},
              {"abc", 1, 0xbea9ca8199328908ULL},
              {"0123456789abcdef0123456789abcdef!", 0, 0x8afff4daac4e677eULL},  // lanes and every tail
              {bytes, 0, 0x8e03c838c596036fULL}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text.size());
    EXPECT_EQ(content_hash(row.text, row.seed), row.hash);
  }
}

// Parts hash as the text they make: cut anywhere, into stripes or within one, with empty parts.
TEST(ContentHash, PartsHashAsTheirConcatenation) {
  std::string text;
  // The letters repeat after 26, not 32, so neighbouring stripes differ and a swapped one would
  // show.
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i * 7 % 26);
  const struct {
    const char *label;
    std::vector<std::size_t> cuts;  // where the text is cut into parts, in order
  } rows[] = {{"one part", {}},
              {"cut within the first stripe", {5}},
              {"cut at a stripe's end", {32}},
              {"a stripe across three parts", {10, 20, 40}},
              {"empty parts", {0, 0, 70, 70, 200}},
              {"one byte a part", [] {
                 std::vector<std::size_t> every(199);
                 for (std::size_t i = 0; i < every.size(); ++i) every[i] = i + 1;
                 return every;
               }()}};
  // Around the stripe of 32 bytes: 31 never fills one, 33 leaves one byte over.
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{3}, std::size_t{31}, std::size_t{33}, text.size()}) {
    const std::string_view whole = std::string_view(text).substr(0, length);
    for (const auto &row : rows) {
      SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(length) + " bytes");
      std::vector<std::string_view> parts;
      std::size_t from = 0;
      for (const std::size_t cut : row.cuts) {  // a cut past the end cuts at the end
        // With length 3 the cut at 5 becomes 3, giving parts of 3 and 0 bytes. Cuts must ascend,
        // or to - from would wrap.
        const std::size_t to = std::min(cut, length);
        parts.push_back(whole.substr(from, to - from));
        from = to;
      }
      parts.push_back(whole.substr(from));
      EXPECT_EQ(content_hash(parts, 7), content_hash(whole, 7));
    }
  }
}

}  // namespace
}  // namespace tickora::service
