// The return-code table: every code's name and message, and a text for unknown values.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "stocks.h"

namespace {

TEST(ReturnCodes, TableIsCompleteAndUnique) {
  struct Code {
    int value;
    std::string name, message;
  };
  // The macro list is expanded through a row macro that turns an entry into its value, its
  // stringized name and its text, so a code added in stocks.h enters the loop below by itself.
  const std::vector<Code> codes = {
#define TICKORA_TEST_ROW(name, value, text) {value, #name, text},
      TICKORA_RETURN_CODES(TICKORA_TEST_ROW)
#undef TICKORA_TEST_ROW
  };
  // Written out in table order, so adding, removing, renumbering or reordering a code fails here
  // until this list follows.
  const std::vector<int> expected_values = {0, 1, 2, 3, 4, 5, 7, 8, 20, 30, 40, 50};
  std::vector<int> values;
  std::set<std::string> names, messages;
  for (const auto &code : codes) {
    SCOPED_TRACE(code.name);
    values.push_back(code.value);
    EXPECT_EQ(tickora_code_name(static_cast<tickora_return_code>(code.value)), code.name);
    EXPECT_EQ(tickora_code_message(static_cast<tickora_return_code>(code.value)), code.message);
    EXPECT_FALSE(code.message.empty());
    names.insert(code.name);
    messages.insert(code.message);
  }
  EXPECT_EQ(values, expected_values);
  EXPECT_EQ(names.size(), codes.size());
  EXPECT_EQ(messages.size(), codes.size());
  static_assert(sizeof(tickora_return_code) == 1);
}

TEST(ReturnCodes, UnknownValuesNameTheirNumber) {
  // 6 is the gap between 5 and 7; 9, 19 and 21 border on assigned codes; 255 is the largest value
  // one byte holds.
  for (int value : {6, 9, 19, 21, 99, 100, 255}) {
    const std::string expected = "unknown code " + std::to_string(value);
    EXPECT_EQ(tickora_code_name(static_cast<tickora_return_code>(value)), expected);
    EXPECT_EQ(tickora_code_message(static_cast<tickora_return_code>(value)), expected);
  }
}

}  // namespace
