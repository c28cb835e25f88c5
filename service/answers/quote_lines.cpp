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
constexpr std::size_t kFieldCount = 10;

void append_price(std::string &out, std::int64_t units) {
  std::array<char, kMaxPriceBytes> text;
  out.append(text.data(), write_price(text.data(), units));
}

// "+0.75", "-0.0024", "0.00".
void append_change(std::string &out, std::int64_t units) {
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

// The field of a series with days, but for the name, which names.csv gives.
void append_series_field(std::string &out, Field field, const Series &series, const PriceRow &day) {
  switch (field) {
    case Field::kSymbol:
      append_csv_text(out, series.symbol);
      return;
    case Field::kName:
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

// One part per field, in the order of Field; the name's part is empty.
void render_fields(const Series &series, Rendering &out) {
  const bool has_days = !series.days.empty();
  const PriceRow day = has_days ? price_row(series, series.days.front()) : PriceRow{};
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const auto field = static_cast<Field>(i);
    if (has_days || field == Field::kSymbol) {
      append_series_field(out.bytes, field, series, day);
    } else if (field != Field::kName) {
      out.bytes += kNotAvailable;
    }
    out.end_part();
  }
}

std::size_t fields_bound(const Series &series) {
  return 3 + 2 * series.symbol.size() + kFieldCount * 25;
}

// What one field of `line` shows, when it is not the name: ready bytes or N/A.
std::size_t field_length(Field field, const QuoteLine &line) {
  if (line.listing == nullptr) {
    return field == Field::kSymbol ? csv_text_length(line.requested) : kNotAvailable.size();
  }
  if (field == Field::kName) {
    return line.listing->series->days.empty() ? kNotAvailable.size() : csv_text_length(line.listing->name);
  }
  return line.fields->part(static_cast<std::size_t>(field)).size();
}

void append_field(std::string &out, Field field, const QuoteLine &line) {
  if (line.listing == nullptr) {
    if (field == Field::kSymbol) {
      append_csv_text(out, line.requested);
    } else {
      out += kNotAvailable;
    }
  } else if (field == Field::kName) {
    if (line.listing->series->days.empty()) {
      out += kNotAvailable;
    } else {
      append_csv_text(out, line.listing->name);
    }
  } else {
    out += line.fields->part(static_cast<std::size_t>(field));
  }
}

}  // namespace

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

QuoteLine quote_line(std::string_view requested, const Listing *listing, RenderingCache *cache) {
  QuoteLine line;
  line.listing = listing;
  if (listing == nullptr) {
    line.requested = requested;
    return line;
  }
  const Series &series = *listing->series;
  const auto size = [&series] { return fields_bound(series); };
  const auto render = [&series](Rendering &out) { render_fields(series, out); };
  if (cache != nullptr)
    line.fields = cache->find_or_make(listing->series, RenderForm::kQuoteFields, size, render);
  if (line.fields == nullptr) {
    auto made = std::make_shared<Rendering>();
    render(*made);
    line.fields = std::move(made);
  }
  return line;
}

std::size_t quote_line_bound(const std::vector<Field> &fields, std::string_view requested,
                             const Listing *listing) {
  std::size_t bound = 0;
  for (const Field field : fields) {
    if (field == Field::kSymbol) {
      bound += 3 + 2 * (listing != nullptr ? listing->series->symbol.size() : requested.size());
    } else if (field == Field::kName && listing != nullptr) {
      bound += 3 + 2 * listing->name.size();
    } else {
      bound += 25;
    }
  }
  return bound;
}

std::size_t quote_line_length(const std::vector<Field> &fields, const QuoteLine &line) {
  std::size_t length = fields.size();  // the commas and the line feed
  for (const Field field : fields) length += field_length(field, line);
  return length;
}

void append_quote_line(std::string &out, const std::vector<Field> &fields, const QuoteLine &line) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    append_field(out, fields[i], line);
  }
  out += '\n';
}

}  // namespace tickora::service
