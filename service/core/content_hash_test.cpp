#include "content_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace tickora::service {
namespace {

TEST(ContentHash, IsXxh64) {
  std::string bytes;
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

}  // namespace
}  // namespace tickora::service
