// The data folder's file formats: price files (one per symbol) and names.csv.
#ifndef TICKORA_SERVICE_PRICE_FILE_H
#define TICKORA_SERVICE_PRICE_FILE_H

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "decimal.h"
#include "market.h"

namespace tickora::service {

// Where a file stopped being readable: 1-based line number (0: the file as a whole), the column
// when one field is at fault (its 1-based number in the row and its name; 0 and empty otherwise),
// and what is wrong there.
struct ParseError {
  std::size_t line = 0;
  std::string message;
  std::size_t column = 0;
  std::string column_name = {};
};

// The values of a served file that had more than 8 decimals and were rounded to 8: how many, and
// where the first one is (`line` 0 when there was none).
struct RoundingNote {
  std::size_t values = 0;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string column_name = {};
};

// A price file as read: its days, newest first, how their prices read, and the rows left out
// because they hold no prices.
struct PriceFile {
  std::string_view form;  // the name of the form its header was recognised as (static text)
  std::vector<Day> days;
  PriceStorage prices;
  std::size_t skipped_rows = 0;
  std::size_t first_skipped_line = 0;  // 0 when none was skipped
  RoundingNote rounded;
  std::size_t repeated_days = 0;  // days given twice with the same values, kept once
};

// Bounds on what one file may hold; past them a price file is an error at the line that breaks
// them, and a longer name is cut.
inline constexpr std::size_t kMaxLineBytes = 4096;  // a line of a price file, its line feed not counted
inline constexpr std::size_t kMaxColumns = 64;      // fields of a price file's header
inline constexpr std::size_t kMaxNameBytes = 200;   // a name of names.csv

// Reads a price file of `symbol` (from the file's name; empty: not checked). The form is known
// by the header alone (see price_forms()); the header names Date, Open, High, Low, Close and
// Volume in any order, plus an optional Adj Close, under any of the forms' names (letter case,
// blanks around a name, trailing '*' and stooq's "<...>" are ignored); other columns are ignored,
// or read as numbers and not served (Dividends, Stock Splits, Capital Gains, dividend_amount,
// split_coefficient, Change %, <OPENINT>). Fields are separated by ',', ';' or tab, whichever the
// header holds most of; any field may be double-quoted. Then one row per day.
// - Dates: YYYY-MM-DD, with a time and offset after it or not (the day is the date as written),
//   MM/DD/YYYY (month first, as US downloads write it; M/D/YYYY too), DD.MM.YYYY, YYYYMMDD, and
//   d-Mon-yy or d-Mon-yyyy with an English month abbreviation in any case.
// - Prices: decimals as read_price() takes them, kept exactly to 8 decimals, negative ones too, up
//   to 9999999999.99999999 either way; inside double quotes the whole part may group its digits in
//   threes with commas ("1,234.50"). In a ';' file the decimal mark is ',' and '.' may group
//   ("16.952,33"). A value of more than 8 decimals that is no single-precision exporter's text is
//   rounded to 8 and counted in `rounded`; one that rounds to 0 but is not 0, or one out of range,
//   is an error naming its line and column.
// - Volumes: whole numbers from 0 to 2^63 - 1, grouped the same way; or approximate ones, rounded
//   to a whole share: with a K, M or B suffix ("230.50K"), in scientific notation ("1.5e6"), with a
//   fraction. A negative one, or one past that, is an error.
// - A missing value is written null, N/A, - or nothing. A row whose Open, High, Low and Close are
//   all missing is a day without data: it is skipped and counted. A missing Adj Close is the Close,
//   a missing Volume is 0; any other missing or unreadable field is an error.
// - stooq's <PER> must be D and its <TICKER> the symbol; a yfinance download's Ticker line must
//   name one ticker, the symbol.
// Blank lines, CRLF line ends, a UTF-8 byte order mark, a missing final line end, empty fields
// past the header's, and the header repeated between rows are accepted. Rows may come in any
// order; a date given twice with the same values is kept once, with other values it is an error
// naming both lines.
std::variant<PriceFile, ParseError> parse_price_file(std::string_view text, std::string_view symbol = {});

// Whether the first line of `text` names a date column (or starts yfinance's three-line header):
// a ".txt" file is a price file only then, so that a README.txt is left alone.
bool has_date_heading(std::string_view text);

// A form of price file as read: its name, how its header is known, and what it holds.
struct PriceFormInfo {
  std::string_view name;
  std::string_view header;   // an example header
  std::string_view dates;    // how its dates are written
  std::string_view volumes;  // "exact" or "approximate"
};
std::vector<PriceFormInfo> price_forms();

// Reads names.csv: a "Symbol,Name" header, then one "SYMBOL,NAME" row per symbol (fields may be
// double-quoted, a quoted name may hold commas). Blank lines and lines starting with '#' are skipped.
// A name longer than kMaxNameBytes is cut there, or before, at the start of a UTF-8 character; when
// `cuts` is given it receives how many were cut and the line of the first.
struct NameCuts {
  std::size_t count = 0;
  std::size_t first_line = 0;
};
std::variant<std::map<std::string, std::string>, ParseError> parse_names_file(std::string_view text,
                                                                              NameCuts *cuts = nullptr);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_PRICE_FILE_H
