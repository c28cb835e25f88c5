// The row loop of a price file: its header, then every row into the day sink, then the days in order.
//
// A price file of a whole market's history is read at start-up for every symbol, so the row reader
// makes one pass over each line without copying: fields are views into the text, each read by the
// reader of its column. The parts: price_forms (the table of forms, the header), row_reader (a
// row's fields), row_values (a row into a day), price_fields (numbers), day_sink (scale, order,
// repeats), price_messages (refusals), csv_fields (lines and fields); names.csv is names_file.cpp.
#include "price_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "csv_fields.h"
#include "dates.h"
#include "day_sink.h"
#include "price_forms.h"
#include "price_messages.h"
#include "row_reader.h"
#include "row_values.h"

namespace tickora::service {
namespace {

using namespace price_reading;

// Hands every day of a price file to `sink`, in file order: sink.take(line_number, day) with a
// stored day in steps of 10^-sink.scale() while sink.narrow(), else with an exact day; a row that
// a stored day cannot hold is read again as an exact one after sink.widen(). `tally` receives what
// the prices need.
template <typename Sink>
std::variant<PriceFile, ParseError> read_days(std::string_view text, std::string_view symbol,
                                              PriceTally &tally, Sink &sink) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::size_t at = 0;
  std::size_t number = 0;
  const std::string_view header_line = next_content_line(text, at, number);
  if (header_line.empty()) return error_at(1, "file is empty, a header line is needed");
  const bool three_lines = equals_ignoring_case(first_heading(header_line), "price");
  const std::size_t header_number = number;
  std::array<std::string_view, 2> ticker_lines{};
  if (three_lines) {
    if (auto failure = read_ticker_lines(text, at, number, symbol, ticker_lines)) return std::move(*failure);
  }
  auto header = read_header(header_number, header_line, three_lines);
  if (auto *failure = std::get_if<ParseError>(&header)) return std::move(*failure);
  Layout &layout = std::get<Layout>(header);
  layout.symbol = symbol;
  if (!symbol.empty())
    std::memcpy(&layout.symbol_word, symbol.data(), std::min(symbol.size(), sizeof layout.symbol_word));
  layout.header[1] = ticker_lines[0];
  layout.header[2] = ticker_lines[1];
  PriceFile file;
  file.form = layout.form;
  Row row;
  FieldEnds ends(layout.separator);
  DayCounter day_number;
  ParseError error;
  bool blank = false;
  while (at < text.size()) {
    ++number;
    if (repeats_header(text, at, layout)) [[unlikely]] {
      skip_line(text, at);
      continue;
    }
    if (auto failure = take_row(text, at, ends, number, layout, row, blank)) return std::move(*failure);
    if (blank) continue;
    RowKind kind = RowKind::kNeedsWiderDay;
    if (sink.narrow()) {
      Day day;
      kind = read_row_at(sink.scale(), number, row, layout, day_number, day, tally, error);
      if (kind == RowKind::kDay) sink.take(number, day);
      if (kind == RowKind::kNeedsWiderDay) sink.widen();
    }
    if (kind == RowKind::kNeedsWiderDay) {
      ExactDay day;
      kind = read_row<kPriceDecimals>(number, row, layout, day_number, day, tally, error);
      if (kind == RowKind::kDay) sink.take(number, day);
    }
    if (kind == RowKind::kError) return error;
    if (kind == RowKind::kNoPrices) {
      if (file.skipped_rows++ == 0) file.first_skipped_line = number;
    }
  }
  return file;
}

// The two lines that hold `day`, for the error that names both.
ParseError same_date_error(std::string_view text, std::string_view symbol, std::chrono::sys_days day) {
  struct Lines {
    std::chrono::sys_days day;
    std::vector<std::size_t> lines;
    std::size_t scale() const { return kPriceDecimals; }
    bool narrow() const { return false; }
    void widen() {}
    void take(std::size_t number, const ExactDay &seen) {
      if (seen.date() == day) lines.push_back(number);
    }
    void take(std::size_t, const Day &) {}  // never: no day is narrow here
  } sink{day, {}};
  PriceTally tally;
  (void)read_days(text, symbol, tally, sink);
  const std::vector<std::size_t> &lines = sink.lines;
  const std::size_t first = lines.empty() ? 0 : lines[0];
  const std::size_t second = lines.size() < 2 ? first : lines[1];
  return error_at(second, "second row for the same date " + iso_date(day) +
                              " with other values, the first is line " + std::to_string(first));
}

}  // namespace

std::variant<PriceFile, ParseError> parse_price_file(std::string_view text, std::string_view symbol) {
  // The days are read into buffers of the thread's, kept from file to file, and copied once, in
  // the service's order, into a vector of exactly their number: a whole market holds no spare
  // capacity, and no day is copied to grow the vector (counting the lines first to size the
  // vector would read every file twice). A huge file's buffers are let go.
  constexpr std::size_t kKeptDays = std::size_t{1} << 16;
  thread_local std::vector<Day> narrow;
  thread_local std::vector<ExactDay> exact;
  PriceTally tally;
  DaySink sink(narrow, exact, tally);
  auto result = read_days(text, symbol, tally, sink);
  if (auto *file = std::get_if<PriceFile>(&result)) {
    file->rounded = tally.rounded;
    if (const auto twice = sink.finish(*file)) result = same_date_error(text, symbol, *twice);
  }
  if (narrow.capacity() > kKeptDays) narrow = std::vector<Day>();
  if (exact.capacity() > kKeptDays) exact = std::vector<ExactDay>();
  return result;
}

}  // namespace tickora::service
