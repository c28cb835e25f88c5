// The refusals of price files as the log, --check and the problems list show them.
#include "price_messages.h"

#include "log.h"
#include "row_reader.h"
#include "row_values.h"

namespace tickora::service::price_reading {

// For a fault of a whole line: the column's number and name keep their defaults, which field_error
// fills in.
ParseError error_at(std::size_t line, std::string message) {
  return ParseError{line, std::move(message)};
}

// A line of exactly kMaxLineBytes gives nullopt; one byte more gives the error.
std::optional<ParseError> check_line_length(std::size_t number, std::size_t bytes) {
  if (bytes <= kMaxLineBytes) return std::nullopt;
  return error_at(number,
                  "line of " + std::to_string(bytes) + " bytes; at most " + std::to_string(kMaxLineBytes));
}

std::string quoted(std::string_view text) {
  return log_quoted(text);
}

// The text continues a sentence begun with the heading and the quoted field, hence the leading
// spaces.
std::string refusal_text(NumberStatus status, bool volume) {
  switch (status) {
    case NumberStatus::kTooSmall:
      return " is not 0 but rounds to 0 at 8 decimals";
    case NumberStatus::kTooLarge:
      return volume ? " does not fit: volumes are kept up to 9223372036854775807"
                    : " does not fit: prices are kept from -" + std::string(kMaxPriceText) + " to " +
                          std::string(kMaxPriceText);
    case NumberStatus::kNegative:
      return " is negative";
    // field_error matches these two endings to decide on the hint, so they have to be changed
    // together with it.
    default:
      return volume ? " is not a whole number" : " is not a price";
  }
}

std::string number_hint(const Layout &layout) {
  const std::string separator =
      layout.separator == '\t' ? "tab" : "\"" + std::string(1, layout.separator) + "\"";
  return " (this file uses " + separator + " as field separator and " +
         (layout.decimal_comma ? "\",\" as decimal comma, \".\" between thousands)"
                               : "\".\" as decimal point)");
}

RowKind field_error(std::size_t number, const Row &row, const Layout &layout, Column column,
                    std::string_view why, ParseError &error) {
  const std::string_view text = row.fields[column].text;
  std::string message = layout.names[column] + " " + quoted(text) + std::string(why);
  // The hint follows when the text's form is at fault and it holds a possible separator: "12,5" as
  // a price gets it, "x" does not. A `why` such as " is negative" gets none, whatever the text
  // holds.
  if (why.ends_with("not a price") || why.ends_with("not a whole number") || why.ends_with("not a number")) {
    if (text.find_first_of(",.;") != std::string_view::npos) message += number_hint(layout);
  }
  error = ParseError{number, std::move(message), layout.field_number[column], layout.names[column]};
  return RowKind::kError;
}

}  // namespace tickora::service::price_reading
