/*
 * Parses field codes and writes quote lines as CSV by joining field texts rendered beforehand. A
 * known listing becomes eleven parts of a Rendering, its ten fields and then its whole line, held
 * either by the book of its market version or by the line itself. quote_line picks that source,
 * and quote_line_length and append_quote_line then read the same parts through it. A symbol with
 * no listing has no parts and is written from the requested text. The numeric values of Field
 * double as part positions, so the enum and the rendering order must stay in step.
 */
#include "quote_lines.h"

#include <array>
#include <chrono>
#include <utility>

#include "decimal.h"
#include "format.h"
#include "price_row.h"

namespace tickora::service {
namespace {

constexpr std::string_view kNotAvailable = "N/A";
// Must equal the number of Field values: the loops below cast 0 to 9 to Field, and the whole line
// sits at the part just after them.
constexpr std::size_t kFieldCount = 10;

void append_price(std::string &out, std::int64_t units) {
  std::array<char, kMaxPriceBytes> text;
  out.append(text.data(), write_price(text.data(), units));
}

// "+0.75", "-0.0024", "0.00".
void append_change(std::string &out, std::int64_t units) {
  // Only a rise needs its sign added here; zero stays bare.
  if (units > 0) out += '+';
  append_price(out, units);
}

// "\"8/1/2000\"": month and day without leading zeros.
void append_us_date(std::string &out, std::chrono::sys_days day) {
  const std::chrono::year_month_day date{day};
  out += '"';
  append_integer(out, static_cast<unsigned>(date.month()));
  out += '/';
  append_integer(out, static_cast<unsigned>(date.day()));
  out += '/';
  append_integer(out, static_cast<int>(date.year()));
  out += '"';
}

// The field of a listing whose series has days.
void append_listing_field(std::string &out, Field field, const Listing &listing, const PriceRow &day) {
  const Series &series = *listing.series;
  switch (field) {
    case Field::kSymbol:
      append_csv_text(out, series.symbol);
      return;
    case Field::kName:
      append_csv_text(out, listing.name);
      return;
    case Field::kLast:
      append_price(out, day.close_units);
      return;
    case Field::kDate:
      append_us_date(out, day.date);
      return;
    case Field::kTime:
      out += "\"4:00pm\"";  // the close of the day
      return;
    case Field::kChange:
      // The change can be missing even where the series has days; this field alone is then N/A.
      if (const auto change = last_change(series)) {
        append_change(out, change->units);
      } else {
        out += kNotAvailable;
      }
      return;
    case Field::kOpen:
      append_price(out, day.open_units);
      return;
    case Field::kHigh:
      append_price(out, day.high_units);
      return;
    case Field::kLow:
      append_price(out, day.low_units);
      return;
    case Field::kVolume:
      append_integer(out, day.volume);
      return;
  }
}

// The parts of a listing: one per field, in the order of Field, then the whole line of every field
// in that order (the default request), line feed included.
constexpr std::size_t kPartsPerListing = kFieldCount + 1;
// Counted from the listing's first part: if that is part 11, the symbol is part 11, the volume
// part 20 and the whole line part 21.
constexpr std::size_t kWholeLinePart = kFieldCount;

// Appends the eleven parts of one listing to `out`, which may already hold the parts of others.
// Nothing here settles the rendering, so its bytes stay in the string that the offsets are
// measured against.
void render_listing(const Listing &listing, Rendering &out) {
  const Series &series = *listing.series;
  const bool has_days = !series.days.empty();
  // The first of the days is the one quoted. Without days an empty row stands in, and only the
  // symbol, which does not read it, is rendered from the listing.
  const PriceRow day = has_days ? price_row(series, series.days.front()) : PriceRow{};
  const std::size_t first = out.parts();
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const auto field = static_cast<Field>(i);
    if (has_days || field == Field::kSymbol) {
      append_listing_field(out.bytes, field, listing, day);
    } else {
      out.bytes += kNotAvailable;  // a series without days: only its symbol is known
    }
    out.end_part();
  }
  // The whole line is joined from the parts just ended, so it cannot differ from the same fields
  // joined one by one. No part is ended inside the loop, so the commas belong to the whole line
  // alone.
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (i > 0) out.bytes += ',';
    // A view could move with the bytes as they grow: copy by offsets.
    const std::size_t begin = out.offsets[first + i];
    const std::size_t end = out.offsets[first + i + 1];
    out.bytes.append(out.bytes, begin, end - begin);
  }
  out.bytes += '\n';
  out.end_part();
}

// Whether `fields` is every field in the order of Field: the default request, served as the
// listing's whole line.
bool is_whole_line(const std::vector<Field> &fields) {
  // The size is compared first, which also keeps the index below in range. The same ten fields in
  // another order fail the loop and are joined field by field.
  if (fields.size() != kFieldCount) return false;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (fields[i] != static_cast<Field>(i)) return false;
  }
  return true;
}

// Part `part` of the ready bytes of a known listing's line.
std::string_view ready_part(const QuoteLine &line, std::size_t part) {
  // Only for a line with a listing: without one, `fields` is null.
  return line.fields->part(line.first + part);
}

}  // namespace

// Consumes the run from the left, one code at a time. "snl1" gives symbol, name, last; a repeated
// code gives its field again; a lone "l" matches no code and fails the whole run. An empty run
// gives an empty list, not nullopt.
std::optional<std::vector<Field>> parse_fields(std::string_view codes) {
  constexpr std::array<std::pair<std::string_view, Field>, kFieldCount> kCodes = {{{"l1", Field::kLast},
                                                                                   {"d1", Field::kDate},
                                                                                   {"t1", Field::kTime},
                                                                                   {"c1", Field::kChange},
                                                                                   {"s", Field::kSymbol},
                                                                                   {"n", Field::kName},
                                                                                   {"o", Field::kOpen},
                                                                                   {"h", Field::kHigh},
                                                                                   {"g", Field::kLow},
                                                                                   {"v", Field::kVolume}}};
  std::vector<Field> fields;
  while (!codes.empty()) {
    bool matched = false;
    for (const auto &[code, field] : kCodes) {  // two-character codes are tried first
      if (codes.starts_with(code)) {
        fields.push_back(field);
        codes.remove_prefix(code.size());
        matched = true;
        break;
      }
    }
    if (!matched) return std::nullopt;
  }
  return fields;
}

// Listings are keyed by address, so first_part finds only listings of this very market object, and
// the address of any other makes it throw.
QuoteBook::QuoteBook(const Market &market) : market_serial_(market.serial()) {
  first_part_.reserve(market.size());
  for (const auto &[symbol, listing] : market.listings()) {
    // The part count is taken before rendering, when it is the index of the part about to be
    // written: 0 for the first listing, 11 for the second, 22 for the third.
    first_part_.emplace(&listing, fields_.parts());
    render_listing(listing, fields_);
  }
}

// Takes no lock of its own: threads that miss together may each build a book, and the last one
// stored stays. Each caller's pointer keeps its book alive after another replaces it. Only one
// book is held here, so requests alternating between two versions build it anew at each switch.
std::shared_ptr<const QuoteBook> QuoteBooks::book_for(const Market &market) {
  auto book = current_.load();
  if (book == nullptr || book->market_serial() != market.serial()) {
    book = std::make_shared<const QuoteBook>(market);
    current_.store(book);
  }
  return book;
}

// A line made from a book points into it without owning it, so the caller must hold the book for
// as long as the line is read. A line made alone owns its rendering and can be copied or moved
// freely, since the rendering itself stays where it is.
QuoteLine quote_line(std::string_view requested, const Listing *listing, const QuoteBook *book) {
  QuoteLine line;
  line.listing = listing;
  if (listing == nullptr) {
    line.requested = requested;
  } else if (book != nullptr) {
    line.fields = &book->fields();
    line.first = book->first_part(listing);
  } else {
    auto own = std::make_shared<Rendering>();
    render_listing(*listing, *own);
    // The address is taken before `own` is moved from. `first` stays 0, because this rendering
    // holds one listing only.
    line.fields = own.get();
    line.own = std::move(own);
  }
  return line;
}

std::size_t quote_line_bound(const std::vector<Field> &fields, std::string_view requested,
                             const Listing *listing) {
  std::size_t bound = 0;
  for (const Field field : fields) {
    if (field == Field::kSymbol) {
      // Two quotes and the separator make 3, and each character may be doubled: a symbol of two
      // characters counts 3 + 2 * 2 = 7.
      bound += 3 + 2 * (listing != nullptr ? listing->series->symbol.size() : requested.size());
    } else if (field == Field::kName && listing != nullptr) {
      bound += 3 + 2 * listing->name.size();
    } else {
      // 24 bytes for the value and one for its separator.
      bound += 25;
    }
  }
  return bound;
}

std::size_t quote_line_length(const std::vector<Field> &fields, const QuoteLine &line) {
  // The whole line already contains its commas and line feed, so nothing is added to its size.
  if (line.listing != nullptr && is_whole_line(fields)) return ready_part(line, kWholeLinePart).size();
  // Three fields take two commas and one line feed. For an unknown NOPE with symbol and last, the
  // sum is 2 + 6 + 3 = 11, the bytes of "NOPE",N/A and its line feed.
  std::size_t length = fields.size();  // the commas and the line feed
  for (const Field field : fields) {
    if (line.listing != nullptr) {
      length += ready_part(line, static_cast<std::size_t>(field)).size();
    } else {
      length += field == Field::kSymbol ? csv_text_length(line.requested) : kNotAvailable.size();
    }
  }
  return length;
}

// Makes the same choices, in the same order, as quote_line_length; a change to one needs the same
// change in the other, or the announced length and the bytes part ways.
void append_quote_line(std::string &out, const std::vector<Field> &fields, const QuoteLine &line) {
  if (line.listing != nullptr && is_whole_line(fields)) {
    out += ready_part(line, kWholeLinePart);
    return;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    if (line.listing != nullptr) {
      // The value of the field is its part number within the listing, whatever place it has in the
      // request.
      out += ready_part(line, static_cast<std::size_t>(fields[i]));
    } else if (fields[i] == Field::kSymbol) {
      append_csv_text(out, line.requested);
    } else {
      out += kNotAvailable;
    }
  }
  out += '\n';
}

}  // namespace tickora::service
