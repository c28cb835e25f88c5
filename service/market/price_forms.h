// The forms of price file and their headers: which columns a file has, found by name.
#ifndef TICKORA_SERVICE_PRICE_FORMS_H
#define TICKORA_SERVICE_PRICE_FORMS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "price_file.h"

namespace tickora::service::price_reading {

// The columns a row is read into. kTicker and kPeriod are checked against the file, the kChecked
// ones (from kFirstChecked on) are read as numbers and not served.
enum Column : std::uint8_t {
  kDate,
  kOpen,
  kHigh,
  kLow,
  kClose,
  kVolume,
  kAdjClose,
  kTicker,
  kPeriod,
  kFirstChecked,
  kColumnCount = kFirstChecked + 8,
  kChecked = 0xFE,  // from a heading: the next free checked column
  kIgnored = 0xFF,
};

inline constexpr std::array<std::string_view, kFirstChecked> kColumnNames = {
    "Date", "Open", "High", "Low", "Close", "Volume", "Adj Close", "<TICKER>", "<PER>"};

// The columns of a price file, from its header line.
struct Layout {
  std::vector<Column> columns;                           // one per field of a row
  std::array<std::size_t, kColumnCount> field_number{};  // of each column in a row, from 1
  std::array<std::string, kColumnCount> names;           // each column's heading, for errors
  std::size_t needed_fields = 0;  // up to the last named heading: empty ones may be left out
  std::size_t checked = 0;        // checked columns, from kFirstChecked on
  bool has_adj_close = false;
  bool checks_others = false;  // <TICKER>, <PER> or checked columns
  char separator = ',';
  bool decimal_comma = false;  // ';' files: "16.952,33"
  std::string_view form;
  std::string_view symbol;                      // the file's, for <TICKER>; empty for none
  std::uint64_t symbol_word = 0;                // its first eight bytes, zeros past its end
  std::array<std::string_view, 3> header = {};  // the header's lines, skipped where repeated
};

// A heading as compared: case, surrounding blanks and '*', and stooq's "<...>" do not count.
std::string_view bare_heading(std::string_view heading);
// The column a heading names, in any of the forms' names.
Column column_of(std::string_view heading);
// The separator of a header line: the one of ',', ';' and tab that it holds most of, outside quotes.
char separator_of(std::string_view line);
// The columns and form of a price file from its header line (`three_lines`: yfinance's download).
std::variant<Layout, ParseError> read_header(std::size_t number, std::string_view line,
                                             bool three_lines = false);
// The first field of a line, as a bare heading.
std::string_view first_heading(std::string_view line);
// yfinance's download header after its "Price,..." line: "Ticker,AAPL,AAPL,..." then "Date,,,...".
// One ticker, the file's symbol when that is known, or an error.
std::optional<ParseError> read_ticker_lines(std::string_view text, std::size_t &at, std::size_t &number,
                                            std::string_view symbol, std::array<std::string_view, 2> &lines);

}  // namespace tickora::service::price_reading

#endif  // TICKORA_SERVICE_PRICE_FORMS_H
