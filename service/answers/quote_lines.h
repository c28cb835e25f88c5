// The lines of /d/quotes.csv: field codes, and each series' fields rendered once per version so
// that an answer of many symbols is a join of ready bytes.
#ifndef TICKORA_SERVICE_QUOTE_LINES_H
#define TICKORA_SERVICE_QUOTE_LINES_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market.h"
#include "rendering_cache.h"

namespace tickora::service {

enum class Field { kSymbol, kName, kLast, kDate, kTime, kChange, kOpen, kHigh, kLow, kVolume };

// Splits a field-code run such as "snl1d1t1c1ohgv"; nullopt at the first code not served.
std::optional<std::vector<Field>> parse_fields(std::string_view codes);

// One requested symbol of an answer: the listing it names, or none (then `requested`, decoded, is
// what the line shows), and the rendering of the listing's fields.
struct QuoteLine {
  std::string requested;
  const Listing *listing = nullptr;
  std::shared_ptr<const Rendering> fields;
};

// The line of `requested` (known as `listing`, or null), with its fields rendered from `cache`
// (or made for this answer alone when `cache` is null).
QuoteLine quote_line(std::string_view requested, const Listing *listing, RenderingCache *cache);

// The most bytes a line of `fields` can take, known before anything is rendered: a text field in
// quotes, each quote doubled; a number at most 24 bytes; a comma or the line feed after each.
std::size_t quote_line_bound(const std::vector<Field> &fields, std::string_view requested,
                             const Listing *listing);

// The exact bytes of the line, and the line itself, fields separated by commas, with its line
// feed. Text fields are in double quotes; a field without data is N/A; a symbol without data
// has N/A in every field but the symbol.
std::size_t quote_line_length(const std::vector<Field> &fields, const QuoteLine &line);
void append_quote_line(std::string &out, const std::vector<Field> &fields, const QuoteLine &line);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_QUOTE_LINES_H
