#include "entity_tag.h"

#include <gtest/gtest.h>

#include <string>

namespace tickora::service {
namespace {

TEST(EntityTags, AreQuotedAndFollowTheBytes) {
  EXPECT_EQ(body_tag(""), "\"ef46db3751d8e999-0\"");
  EXPECT_EQ(body_tag("abc"), "\"44bc2cf5ad770999-3\"");
  EXPECT_NE(body_tag("45.25\n"), body_tag("45.26\n"));
  const std::string derived = derived_tag({"table", "/table.csv?s=BOBJ"});
  EXPECT_EQ(derived.size(), 19U);  // quotes, "d", 16 hex digits
  EXPECT_TRUE(derived.starts_with("\"d") && derived.ends_with("\"")) << derived;
  EXPECT_EQ(derived, derived_tag({"table", "/table.csv?s=BOBJ"}));
  // Parts are kept apart: moving a byte from one to the next is another input.
  EXPECT_NE(derived_tag({"ab", "c"}), derived_tag({"a", "bc"}));
}

}  // namespace
}  // namespace tickora::service
