// The checks of the fields that are read and not served.
#include "row_values.h"

#include "price_messages.h"

namespace tickora::service::price_reading {

namespace {

// The usual <TICKER>: the file's symbol byte for byte (stooq writes tickers in capitals, as the
// symbol is), up to eight bytes compared as one word.
bool is_symbol(std::string_view ticker, const Layout &layout, bool words) {
  if (ticker.size() != layout.symbol.size()) return false;
  if (!words || ticker.size() > 8) return ticker == layout.symbol;
  return ((load_word(ticker.data()) ^ layout.symbol_word) & low_bytes(ticker.size())) == 0;
}

// Whether `text` and `before` are the same, at most eight bytes that may be read as words.
bool same_short_text(std::string_view text, std::string_view before) {
  return text.size() == before.size() && text.size() <= 8 && !text.empty() &&
         ((load_word(text.data()) ^ load_word(before.data())) & low_bytes(text.size())) == 0;
}

// The usual rows that usual_other_fields() leaves out: stooq's, <PER> "D" and <TICKER> the
// symbol, and checked texts that the last row had or that are short plain numbers after a '%'
// ("0.12%"). False for any other row, which check_fields_one_by_one() then checks, not only for a
// wrong one. Kept small and without locals on the stack: it runs once a row.
bool usual_or_repeated_fields(const Row &row, const Layout &layout) {
  const std::string_view period = row.fields[kPeriod].text;
  if (layout.field_number[kPeriod] != 0 && (period.size() != 1 || period[0] != 'D')) return false;
  if (layout.field_number[kTicker] != 0 && !layout.symbol.empty() &&
      !is_symbol(row.fields[kTicker].text, layout, row.words))
    return false;
  for (std::size_t i = 0; i < layout.checked; ++i) {
    const std::string_view field = row.fields[kFirstChecked + i].text;
    std::string_view &before = row.checked_before[i];
    if (row.words && same_short_text(field, before)) continue;
    std::string_view text = field;
    if (text.ends_with('%')) text.remove_suffix(1);
    if (!short_plain_number(text, row.words)) return false;
    before = field;
  }
  return true;
}

[[gnu::noinline]] bool check_fields_one_by_one(std::size_t number, const Row &row, const Layout &layout,
                                               ParseError &error) {
  // The usual <PER> and <TICKER> are "D" and the symbol byte for byte: one comparison each before
  // the one that ignores case.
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

}  // namespace

bool check_other_fields(std::size_t number, const Row &row, const Layout &layout, ParseError &error) {
  return usual_or_repeated_fields(row, layout) || check_fields_one_by_one(number, row, layout, error);
}

}  // namespace tickora::service::price_reading
