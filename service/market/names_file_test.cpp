// names.csv: the display names of symbols, the rows refused and the names cut.
#include "price_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tickora::service {
namespace {

TEST(NamesFile, ReadsAndRejects) {
  const auto good = parse_names_file(
      "# synthetic\nSymbol,Name\n^IXIC,SAMPLE COMPOSITE\n\n\"BOBJ\",\"HOLDINGS, \"\"B\"\" SA\"\r\n");
  // The extra parentheses keep the comma between the map's template arguments from splitting the
  // macro's argument.
  ASSERT_TRUE((std::holds_alternative<std::map<std::string, std::string>>(good)));
  const auto &names = std::get<std::map<std::string, std::string>>(good);
  EXPECT_EQ(names.at("^IXIC"), "SAMPLE COMPOSITE");
  EXPECT_EQ(names.at("BOBJ"), "HOLDINGS, \"B\" SA");

  struct Row {
    const char *label;
    const char *text;
    std::size_t line;
  };
  const Row rows[] = {
      {"no header", "BOBJ,X\n", 1},
      {"symbol with a slash", "Symbol,Name\n../x,X\n", 2},
      {"control byte in name", "Symbol,Name\nBOBJ,A\tB\n", 2},
      {"three fields", "Symbol,Name\nBOBJ,A,B\n", 2},
      {"symbol twice", "Symbol,Name\nBOBJ,A\nBOBJ,B\n", 3},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const auto parsed = parse_names_file(row.text);
    ASSERT_TRUE(std::holds_alternative<ParseError>(parsed));
    EXPECT_EQ(std::get<ParseError>(parsed).line, row.line);
  }
}

TEST(NamesFile, CutsLongNamesAtACharacter) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // B comes to 201 bytes and C to exactly 200, one on each side of the limit. D's line is far
  // longer than kMaxLineBytes, which bounds price files only.
  const std::string text = "Symbol,Name\nA," + std::string(300, 'a') + "\nB," + std::string(198, 'b') + euro +
                           "\nC," + std::string(197, 'c') + euro + "\nD,\"" + std::string(70000, 'd') +
                           "\"\n";
  NameCuts cuts;
  const auto parsed = parse_names_file(text, &cuts);
  ASSERT_TRUE((std::holds_alternative<std::map<std::string, std::string>>(parsed)));
  const auto &names = std::get<std::map<std::string, std::string>>(parsed);
  EXPECT_EQ(names.at("A"), std::string(200, 'a'));
  EXPECT_EQ(names.at("B"), std::string(198, 'b')) << "the euro sign would end past 200 bytes";
  EXPECT_EQ(names.at("C"), std::string(197, 'c') + euro) << "ends exactly at 200 bytes";
  EXPECT_EQ(names.at("D"), std::string(200, 'd'));
  // A, B and D are cut; C fits whole and is not counted.
  EXPECT_EQ(cuts.count, 3U);

  // No UTF-8 at all: cut at 200 bytes, never back to nothing (found by fuzzing).
  const auto odd = parse_names_file("Symbol,Name\nX,N" + std::string(300, '\xA6') + "\n");
  ASSERT_TRUE((std::holds_alternative<std::map<std::string, std::string>>(odd)));
  const auto &odd_names = std::get<std::map<std::string, std::string>>(odd);
  // The name has 301 bytes. Three steps back from 200 reach byte 197, still a continuation byte,
  // so the cut returns to 200: the N and 199 bytes after it.
  EXPECT_EQ(odd_names.at("X"), "N" + std::string(199, '\xA6'));
  // The second call was given no cuts, so this is still the first file's result: A's row, just
  // below the header.
  EXPECT_EQ(cuts.first_line, 2U);
}

}  // namespace
}  // namespace tickora::service
