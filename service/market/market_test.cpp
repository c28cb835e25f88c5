// The market's symbols: what may be looked up.
#include "market.h"

#include <gtest/gtest.h>

#include <vector>

namespace tickora::service {
namespace {

TEST(Symbol, OnlyPlainCharactersAreLookedUp) {
  for (const char *ok : {"^IXIC", "35000.PA", "BRK-B", "EURUSD=X", "A_B", "a"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(is_valid_symbol(ok));
  }
  // The explicit length 3 keeps the byte after the NUL: built from the bare literal, the string
  // would end at "a", which the list above accepts as a symbol.
  for (const std::string &bad :
       std::vector<std::string>{"", "../../etc/passwd", "a/b", "/etc/passwd", "a b", "a%2F", "a\\b",
                                "\xc3\xa9", std::string("a\0b", 3), "a+b", "a\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_valid_symbol(bad));
  }
}

}  // namespace
}  // namespace tickora::service
