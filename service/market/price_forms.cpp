// The table of forms, and the reading of a price file's header into its columns.
#include "price_forms.h"

#include <algorithm>

#include "csv_fields.h"
#include "price_messages.h"

namespace tickora::service::price_reading {

// Stars come off before the angle brackets, so "Adj. Close*" becomes "Adj. Close" and "<VOL>"
// becomes "VOL". The result is a view into the caller's text and must not outlive it.
std::string_view bare_heading(std::string_view heading) {
  heading = trim_padding(heading);
  while (!heading.empty() && heading.back() == '*') heading.remove_suffix(1);
  // Trimmed again because a star may have stood after a blank: "Close *" leaves "Close " once the
  // star is gone.
  heading = trim_padding(heading);
  if (heading.size() > 2 && heading.front() == '<' && heading.back() == '>')
    heading = heading.substr(1, heading.size() - 2);
  return heading;
}

// Several names lead to one column, and read_header then refuses a file that has two of them.
// kChecked is only a marker here: read_header replaces it with a number of its own for each such
// column.
Column column_of(std::string_view heading) {
  heading = bare_heading(heading);
  struct Alias {
    std::string_view name;
    Column column;
  };
  // Names are listed bare, as bare_heading returns them. The count must equal the entries: a
  // larger one would leave aliases with an empty name, which an empty heading would match.
  constexpr std::array<Alias, 33> kAliases = {{
      {"date", kDate},
      {"timestamp", kDate},
      {"datum", kDate},
      {"open", kOpen},
      {"eröffnung", kOpen},
      {"erster", kOpen},
      {"high", kHigh},
      {"hoch", kHigh},
      {"low", kLow},
      {"tief", kLow},
      {"close", kClose},
      {"close/last", kClose},
      {"price", kClose},
      {"schluss", kClose},
      {"schlusskurs", kClose},
      {"volume", kVolume},
      {"vol.", kVolume},
      {"vol", kVolume},
      {"volumen", kVolume},
      {"adj close", kAdjClose},
      {"adj. close", kAdjClose},
      {"adjclose", kAdjClose},
      {"adj_close", kAdjClose},
      {"adjusted_close", kAdjClose},
      {"ticker", kTicker},
      {"per", kPeriod},
      {"dividends", kChecked},
      {"stock splits", kChecked},
      {"capital gains", kChecked},
      {"dividend_amount", kChecked},
      {"split_coefficient", kChecked},
      {"change %", kChecked},
      {"openint", kChecked},
  }};
  for (const Alias &alias : kAliases) {
    if (equals_ignoring_case(heading, alias.name)) return alias.column;
  }
  // An unknown heading is no error. The column keeps its place in the layout, so the fields after
  // it still line up.
  return kIgnored;
}

// The forms of price file that are read, each known by its header alone: the separator, and the
// headings that only it has (every one must be there). The first row that matches names the form.
// Whatever the form, its columns are found by name in any order, any of the dates below is read,
// and the rows may come in any order.
struct PriceForm {
  std::string_view name;
  // Compared with what separator_of returns, so a form with another separator than comma,
  // semicolon or tab would not be matched.
  char separator;
  std::array<std::string_view, 2> marks;  // bare headings, '|' between names; empty ones are no mark
  bool three_line_header;                 // yfinance's Price / Ticker / Date lines
  std::string_view header;                // as the source writes it
  std::string_view dates;
  std::string_view volumes;  // "exact", or "approximate" where a source rounds them
};

// The order matters because form_of takes the first match. "Alpha Vantage adjusted" must stand
// before "Alpha Vantage", whose only mark, timestamp, both headers have. A form without marks
// matches any header with its separator and line count, so plain CSV comes after all other comma
// forms. It must also stay last, as form_of falls back on the last entry.
constexpr std::array<PriceForm, 11> kForms = {{
    {"stooq bulk",
     ',',
     {"ticker", "per"},
     false,
     "<TICKER>,<PER>,<DATE>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>,<OPENINT>",
     "YYYYMMDD",
     "exact"},
    {"yfinance download",
     ',',
     {},
     true,
     "Price,Close,High,Low,Open,Volume / Ticker,... / Date,,,...",
     "YYYY-MM-DD",
     "exact"},
    {"yfinance history",
     ',',
     {"dividends", "stock splits"},
     false,
     "Date,Open,High,Low,Close,Volume,Dividends,Stock Splits[,Capital Gains]",
     "YYYY-MM-DD hh:mm:ss+hh:mm",
     "exact"},
    {"Alpha Vantage adjusted",
     ',',
     {"timestamp", "adjusted_close"},
     false,
     "timestamp,open,high,low,close,adjusted_close,volume,dividend_amount,split_coefficient",
     "YYYY-MM-DD",
     "exact"},
    {"Alpha Vantage",
     ',',
     {"timestamp", ""},
     false,
     "timestamp,open,high,low,close,volume",
     "YYYY-MM-DD",
     "exact"},
    {"investing.com",
     ',',
     {"price", "change %"},
     false,
     "\"Date\",\"Price\",\"Open\",\"High\",\"Low\",\"Vol.\",\"Change %\"",
     "MM/DD/YYYY",
     "approximate (230.50K, 3.84B)"},
    {"Nasdaq", ',', {"close/last", ""}, false, "Date,Close/Last,Volume,Open,High,Low", "MM/DD/YYYY", "exact"},
    {"Yahoo",
     ',',
     {"adj close|adj. close|adjclose|adj_close", ""},
     false,
     "Date,Open,High,Low,Close,Adj Close,Volume",
     "YYYY-MM-DD",
     "exact"},
    {"semicolon-separated",
     ';',
     {},
     false,
     "Datum;Eröffnung;Hoch;Tief;Schluss;Volumen",
     "DD.MM.YYYY",
     "exact; approximate with a fraction"},
    {"tab-separated",
     '\t',
     {},
     false,
     "Date<TAB>Open<TAB>High<TAB>Low<TAB>Close<TAB>Volume",
     "any of the above",
     "exact; approximate in scientific notation"},
    {"plain CSV",
     ',',
     {},
     false,
     "Date,Open,High,Low,Close,Volume (any order)",
     "any of the above",
     "exact; approximate in scientific notation"},
}};

// Counts the three separators outside quotes. A tab wins a tie, a semicolon must outnumber the
// commas, and a line with no separator at all gives a comma.
char separator_of(std::string_view line) {
  std::array<std::size_t, 3> counts{};
  bool quoted = false;
  for (const char c : line) {
    // A doubled quote flips the state twice and so leaves it as it was.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ',') ++counts[0];
    if (c == ';') ++counts[1];
    if (c == '\t') ++counts[2];
  }
  // Without the test for more than 0, a heading that stands alone would count as tab-separated,
  // since 0 >= 0 holds twice.
  if (counts[2] > 0 && counts[2] >= counts[0] && counts[2] >= counts[1]) return '\t';
  return counts[1] > counts[0] ? ';' : ',';
}

// Whether `heading` is one of the '|'-separated names of `mark`.
bool marks_heading(std::string_view mark, std::string_view heading) {
  while (!mark.empty()) {
    // After the last name find returns npos, and min turns that into the length of what is left.
    const std::size_t bar = std::min(mark.find('|'), mark.size());
    if (equals_ignoring_case(mark.substr(0, bar), heading)) return true;
    // For the last name bar + 1 is past the end, and remove_prefix must not be given more than the
    // view holds.
    mark.remove_prefix(std::min(bar + 1, mark.size()));
  }
  return false;
}

// The name is only a label: the columns are found by column_of whichever form is chosen. The
// returned view points at the constant table, so it stays valid after the headings are gone.
std::string_view form_of(const std::vector<std::string> &headings, char separator, bool three_lines) {
  for (const PriceForm &form : kForms) {
    if (form.separator != separator || form.three_line_header != three_lines) continue;
    const bool marked = std::all_of(form.marks.begin(), form.marks.end(), [&](std::string_view mark) {
      // An unused second mark is an empty string and counts as met. marks_heading would return
      // false for it, and forms with one mark could then not match.
      return mark.empty() || std::any_of(headings.begin(), headings.end(), [&](const std::string &heading) {
               return marks_heading(mark, bare_heading(heading));
             });
    });
    if (marked) return form.name;
  }
  // Reached for a three-line header that is split by semicolons or tabs, since no entry in the
  // table has that combination.
  return kForms.back().name;
}

// Builds the layout that the rows are read by, or returns the first thing wrong with the header,
// reported at line `number`. With three_lines the line is the first of a yfinance download, and
// its ticker and date lines are checked apart, by read_ticker_lines.
std::variant<Layout, ParseError> read_header(std::size_t number, std::string_view line, bool three_lines) {
  if (auto too_long = check_line_length(number, line.size())) return std::move(*too_long);
  const char separator = separator_of(line);
  const auto fields = split_fields(line, separator);
  if (!fields) return error_at(number, "unbalanced double quote");
  if (fields->size() > kMaxColumns) {
    return error_at(number, "header of " + std::to_string(fields->size()) + " columns; at most " +
                                std::to_string(kMaxColumns));
  }
  Layout layout;
  layout.separator = separator;
  // A file split by semicolons leaves the comma free to be the decimal sign.
  layout.decimal_comma = separator == ';';
  layout.form = form_of(*fields, separator, three_lines);
  layout.header[0] = line;
  std::array<bool, kColumnCount> seen{};
  for (const std::string &heading : *fields) {
    // In a three-line header the word "Price" stands above the dates. Looked up by name it would
    // be the close, and the real Close column would then be refused as a second one.
    Column column = layout.columns.empty() && three_lines ? kDate : column_of(heading);
    if (column == kChecked) {
      if (layout.checked == kColumnCount - kFirstChecked)
        return error_at(number, "more than " + std::to_string(layout.checked) + " columns of other numbers");
      // Each checked column takes the next number from kFirstChecked on, so Dividends and Stock
      // Splits do not collide in `seen`.
      column = static_cast<Column>(kFirstChecked + layout.checked++);
    }
    layout.columns.push_back(column);
    // Ends up as the position of the last heading that is not empty, so empty headings left by
    // separators at the end of the line are not needed in a row. Empty ones in the middle still
    // count.
    if (!bare_heading(heading).empty()) layout.needed_fields = layout.columns.size();
    // Must come before `seen` is indexed, as any number of columns may be ignored without being
    // called duplicates.
    if (column == kIgnored) continue;
    if (seen[column])
      return error_at(number, "column " + std::string(bare_heading(heading)) + " appears twice");
    seen[column] = true;
    // Taken after the push, so fields are numbered from 1.
    layout.field_number[column] = layout.columns.size();
    layout.names[column] =
        column < kFirstChecked ? std::string(kColumnNames[column]) : std::string(trim_padding(heading));
  }
  // This relies on the order of the enumerators: the required columns run from kDate to kVolume,
  // and the optional ones must stay outside that range. The first one missing is the one named.
  for (std::size_t c = kDate; c <= kVolume; ++c) {
    if (!seen[c]) return error_at(number, "header has no " + std::string(kColumnNames[c]) + " column");
  }
  layout.has_adj_close = seen[kAdjClose];
  layout.checks_others = seen[kTicker] || seen[kPeriod] || layout.checked > 0;
  return layout;
}

std::string_view first_heading(std::string_view line) {
  const std::size_t end = line.find_first_of(",;\t");
  return bare_heading(line.substr(0, end == std::string_view::npos ? line.size() : end));
}

// yfinance's download header after its "Price,..." line: "Ticker,AAPL,AAPL,..." then "Date,,,...".
// One ticker, the file's symbol when that is known, or an error.
std::optional<ParseError> read_ticker_lines(std::string_view text, std::size_t &at, std::size_t &number,
                                            std::string_view symbol, std::array<std::string_view, 2> &lines) {
  // next_content_line moves `at` and `number` on, so after a success the caller stands behind the
  // "Date,..." line, and an error carries the number of the line it is about. On an error `lines`
  // may be partly filled.
  const std::string_view tickers_line = next_content_line(text, at, number);
  if (auto too_long = check_line_length(number, tickers_line.size())) return too_long;
  const auto tickers = split_fields(tickers_line);
  if (!tickers || tickers->empty() || !equals_ignoring_case(first_heading(tickers_line), "ticker"))
    return error_at(number, "a \"Price,...\" header must be followed by a \"Ticker,...\" line");
  std::vector<std::string> distinct;
  // Starts at 1 because field 0 is the word "Ticker" itself. The ticker is repeated above each
  // column, so only distinct ones count: "Ticker,X,X,X" holds one.
  for (std::size_t i = 1; i < tickers->size(); ++i) {
    const std::string ticker(trim_padding((*tickers)[i]));
    if (!ticker.empty() && std::find(distinct.begin(), distinct.end(), ticker) == distinct.end())
      distinct.push_back(ticker);
  }
  if (distinct.size() > 1) {
    std::string names;
    for (const std::string &ticker : distinct) names += (names.empty() ? "" : ", ") + quoted(ticker);
    const std::string example = is_valid_symbol(distinct[0]) ? distinct[0] : "AAPL";
    return error_at(number,
                    "a yfinance download of " + std::to_string(distinct.size()) + " tickers (" + names +
                        "); a file holds one symbol: save each ticker to its own file, as with df.xs(\"" +
                        example + "\", axis=1, level=1).to_csv(...)");
  }
  // Compared only when both sides are known. A ticker line with no names, or an empty symbol,
  // passes.
  if (distinct.size() == 1 && !symbol.empty() && !equals_ignoring_case(distinct[0], symbol)) {
    return error_at(number, "Ticker " + quoted(distinct[0]) + " is not the file's symbol " +
                                std::string(symbol) + " (taken from its name)");
  }
  lines[0] = tickers_line;
  const std::string_view date_line = next_content_line(text, at, number);
  if (auto too_long = check_line_length(number, date_line.size())) return too_long;
  if (!equals_ignoring_case(first_heading(date_line), "date"))
    return error_at(number, "a \"Ticker,...\" line must be followed by a \"Date,...\" line");
  lines[1] = date_line;
  return std::nullopt;
}

}  // namespace tickora::service::price_reading

namespace tickora::service {

using namespace price_reading;

bool has_date_heading(std::string_view text) {
  // The mark would otherwise stick to the first heading, and "Date" would not be recognised.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::size_t at = 0;
  std::size_t number = 0;
  const std::string_view line = next_content_line(text, at, number);
  if (line.size() > kMaxLineBytes) return false;                        // no header of any form
  if (equals_ignoring_case(first_heading(line), "price")) return true;  // yfinance's three lines
  // Unbalanced quotes give no fields, and the answer is then false, not an error.
  const auto fields = split_fields(line, separator_of(line));
  return fields && std::any_of(fields->begin(), fields->end(),
                               [](const std::string &heading) { return column_of(heading) == kDate; });
}

// Gives the forms in the order in which they are tried, without the separators and marks that
// form_of matches on.
std::vector<PriceFormInfo> price_forms() {
  std::vector<PriceFormInfo> forms;
  for (const PriceForm &form : kForms) forms.push_back({form.name, form.header, form.dates, form.volumes});
  return forms;
}

}  // namespace tickora::service
