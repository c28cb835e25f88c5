/*
 * Checks the ASCII text helpers against tables of inputs and expected results, with a few direct
 * comparisons for folding and trimming. Each table row runs under a trace of its input, so a
 * failure names the row.
 */
#include "text.h"

#include <gtest/gtest.h>

namespace tickora::service {
namespace {

TEST(Text, ComparesIgnoringAsciiCaseOnly) {
  const struct {
    const char *a;
    const char *b;
    bool same;
  } rows[] = {{"Content-Length", "content-length", true},
              {"", "", true},
              {"abc", "abcd", false},
              {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII, so not folded
              {"[", "{", false}};               // 0x5B and 0x7B differ by the case bit only
  for (const auto &row : rows) {
    SCOPED_TRACE(row.a);
    EXPECT_EQ(equals_ignoring_case(row.a, row.b), row.same);
  }
  // Digits, dots, spaces and carets pass through unchanged.
  EXPECT_EQ(lower_case("BRK.B ^GSPC"), "brk.b ^gspc");
  // The blank inside the text stays; only the ends are trimmed.
  EXPECT_EQ(trim_blanks(" \t x y\t "), "x y");
}

// "12345" is refused by its length alone, while "+1" and "1 " fit the limit and fail at the
// character that is no digit.
TEST(Text, ReadsDigitsAndNothingElse) {
  const struct {
    const char *text;
    std::size_t max_digits;
    std::optional<std::uint64_t> value;
  } rows[] = {{"07", 2, 7},
              {"2024", 4, 2024},
              {"12345", 4, std::nullopt},
              {"", 4, std::nullopt},
              {"+1", 4, std::nullopt},
              {"1 ", 4, std::nullopt},
              {"9999999999999999999", 19, 9999999999999999999ULL},
              {"99999999999999999999", 20, std::nullopt}};  // past 19 digits, never wraps
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(read_digits(row.text, row.max_digits), row.value);
  }
}

}  // namespace
}  // namespace tickora::service
