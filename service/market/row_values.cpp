// The checks of the fields that are read and not served.
#include "row_values.h"

#include "price_messages.h"

namespace tickora::service::price_reading {

bool check_other_fields(std::size_t number, const Row &row, const Layout &layout, ParseError &error) {
  // The usual <PER> and <TICKER> are "D" and the symbol byte for byte (stooq writes tickers in
  // capitals, as the symbol is): one comparison each before the one that ignores case.
  const std::string_view period = row.fields[kPeriod].text;
  if (layout.field_number[kPeriod] != 0 && period != "D" && !equals_ignoring_case(period, "D")) {
    field_error(number, row, layout, kPeriod, " is not D: only daily data is served", error);
    return false;
  }
  const std::string_view ticker = row.fields[kTicker].text;
  if (layout.field_number[kTicker] != 0 && !layout.symbol.empty() && ticker != layout.symbol &&
      !equals_ignoring_case(ticker, layout.symbol)) {
    field_error(number, row, layout, kTicker,
                " is not the file's symbol " + std::string(layout.symbol) + " (taken from its name)", error);
    return false;
  }
  for (std::size_t i = 0; i < layout.checked; ++i) {
    const auto column = static_cast<Column>(kFirstChecked + i);
    const Field &field = row.fields[column];
    if (is_missing(field)) continue;
    std::string_view text = field.text;
    if (text.ends_with('%')) text.remove_suffix(1);
    // The usual <OPENINT>, "0.0000" or "0.12", from one word (the text still goes on past a '%'
    // taken off); then "-0.80", at once.
    if (short_plain_number(text, row.words) || plain_number(text)) continue;
    std::array<char, 64> buffer{};
    if (layout.decimal_comma) text = from_decimal_comma(text, buffer);
    const PriceRead read = read_price(text, field.quoted && !layout.decimal_comma);
    if (read.status == NumberStatus::kNotANumber) {
      field_error(number, row, layout, column, " is not a number", error);
      return false;
    }
  }
  return true;
}

}  // namespace tickora::service::price_reading
