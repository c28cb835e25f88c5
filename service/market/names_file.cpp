// Reading names.csv: one display name per symbol.
#include <algorithm>

#include "csv_fields.h"
#include "price_file.h"
#include "price_messages.h"

namespace tickora::service {

using namespace price_reading;

namespace {

// The first `max` bytes of `text`, or up to three fewer, so that no UTF-8 character is split. Bytes
// that are no UTF-8 (a run of continuation bytes) are cut at `max`: a name never ends up empty.
std::string_view cut_at_character(std::string_view text, std::size_t max) {
  // Past this test text[max] exists, so the look at the first byte left out stays inside the text.
  if (text.size() <= max) return text;
  const auto continues = [&](std::size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  // A cut is good when the first byte left out starts a character. With max 200 and a three-byte
  // character in bytes 198 to 200, end steps from 200 to 199 to 198 and stops on the lead byte.
  std::size_t end = max;
  while (end + 3 > max && end > 0 && continues(end)) --end;
  return text.substr(0, continues(end) ? max : end);
}

}  // namespace

std::variant<std::map<std::string, std::string>, ParseError> parse_names_file(std::string_view text,
                                                                              NameCuts *cuts) {
  std::map<std::string, std::string> names;
  bool have_header = false;
  const auto error =
      for_each_line(text, [&](std::size_t number, std::string_view line) -> std::optional<ParseError> {
        const std::string_view content = trim_padding(line);
        // Tested before the fields are split, so a comment may stand above the header and may hold
        // an unbalanced quote.
        if (content.empty() || content.front() == '#') return std::nullopt;
        const auto fields = split_fields(line);
        if (!fields) return error_at(number, "unbalanced double quote");
        if (!have_header) {
          if (fields->size() != 2 || !equals_ignoring_case((*fields)[0], "symbol") ||
              !equals_ignoring_case((*fields)[1], "name")) {
            return error_at(number, "header must be Symbol,Name");
          }
          have_header = true;
          return std::nullopt;
        }
        if (fields->size() != 2) return error_at(number, "a row is SYMBOL,NAME");
        const std::string &symbol = (*fields)[0];
        const std::string &name = (*fields)[1];
        if (!is_valid_symbol(symbol)) return error_at(number, quoted(symbol) + " is not a symbol");
        const bool has_control = std::any_of(name.begin(), name.end(), [](char c) {
          // Where char is signed, the bytes of a UTF-8 character are negative and would pass for
          // control characters without the cast.
          const auto u = static_cast<unsigned char>(c);
          return u < 0x20 || u == 0x7F;
        });
        // The whole name is tested before it is cut, so a control character past the limit still
        // refuses the row.
        if (has_control) return error_at(number, "name holds a control character");
        if (name.empty()) return error_at(number, "name is empty");
        const std::string_view kept = cut_at_character(name, kMaxNameBytes);
        // The count goes up only when a name was really cut and the caller gave cuts; the old
        // value 0 marks the first cut.
        if (kept.size() < name.size() && cuts != nullptr && cuts->count++ == 0) cuts->first_line = number;
        // emplace leaves an entry already there alone and reports false, so a repeated symbol is
        // an error even with the same name.
        if (!names.emplace(symbol, std::string(kept)).second)
          return error_at(number, "second row for " + symbol);
        return std::nullopt;
      });
  if (error) return *error;
  // Reached when the text holds nothing but blank and comment lines; a header without rows gives
  // an empty map instead.
  if (!have_header) return error_at(1, "header must be Symbol,Name");
  return names;
}

}  // namespace tickora::service
