// The conditional-request rules that turn a 200 into a 304.
#include "validators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tickora::service {
namespace {

using namespace std::chrono_literals;

TEST(EntityTags, IfNoneMatchListsCompareWeakly) {
  // An entity tag carries its quotes as part of the value, so they are escaped here and in the
  // rows; the unquoted row fails for lack of them.
  const std::string tag = "\"44bc2cf5ad770999-3\"";
  const struct {
    const char *label;
    const char *value;
    bool names;
  } rows[] = {
      {"the tag", "\"44bc2cf5ad770999-3\"", true},
      {"weak form", "W/\"44bc2cf5ad770999-3\"", true},
      {"in a list", "\"x\", \"44bc2cf5ad770999-3\"", true},
      {"in a list without blanks", "\"x\",W/\"44bc2cf5ad770999-3\"", true},
      {"empty elements", " , ,\t\"44bc2cf5ad770999-3\" ,", true},
      {"a comma inside a tag", "\"a,b\", \"44bc2cf5ad770999-3\"", true},
      {"any", "*", true},
      {"another tag", "\"44bc2cf5ad770999-4\"", false},
      {"unquoted", "44bc2cf5ad770999-3", false},
      {"lower-case weak prefix", "w/\"44bc2cf5ad770999-3\"", false},
      {"a malformed element ends the list", "\"x\" junk, \"44bc2cf5ad770999-3\"", false},
      {"unterminated", "\"44bc2cf5ad770999-3", false},
      {"empty", "", false},
  };
  for (const auto &row : rows) {
    // The trace puts the row's label into a failure message, since all rows share the one
    // expectation.
    SCOPED_TRACE(row.label);
    EXPECT_EQ(none_match_names(row.value, tag), row.names);
  }
  EXPECT_FALSE(none_match_names("*", ""));  // no current representation
  // The rows vary the request side only; here the prefix is on the server's own tag.
  EXPECT_TRUE(none_match_names("\"x\"", "W/\"x\""));
}

TEST(ConditionalRequests, EntityTagsComeBeforeDates) {
  // The 400 ms put the write time inside the second that at_written names, so the row for the same
  // second passes only if copy_is_current floors the time before comparing.
  const auto written = std::chrono::system_clock::time_point{std::chrono::seconds{965131200}} + 400ms;
  const std::string_view at_written = "Tue, 01 Aug 2000 12:00:00 GMT";
  const std::string_view before = "Tue, 01 Aug 2000 11:59:59 GMT";
  const std::string_view tag = "\"t1\"";
  // The rows hold spans over these vectors, which therefore must outlive the table. The first tag
  // does not match, so the second line has to be looked at.
  const std::vector<std::string_view> match = {"\"t0\"", "\"t1\""};  // two field lines
  const std::vector<std::string_view> other = {"\"t0\""};
  const struct {
    const char *label;
    std::span<const std::string_view> if_none_match;
    std::optional<std::string_view> since;
    bool ambiguous;
    bool current;
  } rows[] = {
      {"no validators", {}, std::nullopt, false, false},
      {"a matching tag on the second line", match, std::nullopt, false, true},
      {"another tag", other, std::nullopt, false, false},
      {"a tag that does not match wins over a date that does", other, at_written, false, false},
      {"a matching tag wins over an older date", match, before, false, true},
      {"a matching tag, ambiguous second", match, std::nullopt, true, true},
      {"the same second", {}, at_written, false, true},
      {"a later date", {}, "Tue, 01 Aug 2000 13:00:00 GMT", false, true},
      {"an earlier second", {}, before, false, false},
      {"a second that cannot tell versions apart", {}, at_written, true, false},
      {"an unreadable date", {}, "yesterday", false, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.label);
    // Tag and write time are the same for all rows; only the request fields and the ambiguous flag
    // vary.
    EXPECT_EQ(
        copy_is_current(Conditions{row.if_none_match, row.since}, Validators{tag, written, row.ambiguous}),
        row.current);
  }
  // Without a Last-Modified there is nothing to compare the date with, so the answer is no even
  // though the request's date is readable.
  EXPECT_FALSE(copy_is_current(Conditions{{}, at_written}, Validators{tag, std::nullopt, false}));
}

}  // namespace
}  // namespace tickora::service
