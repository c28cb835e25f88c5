// /api/v1: the symbol list and histories as JSON, histories also as CSV.
//
// Prices are written as their shortest exact decimals with at least two places, in JSON as numbers
// ("45.50", "1.083517"),
// volumes as whole 64-bit numbers and dates as "YYYY-MM-DD". Every text from the data folder goes
// through the JSON string escaper, which also turns '<', '>' and '&' into \u escapes, so an answer
// is inert even where it ends up inside a page.
#include "api.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "format.h"
#include "price_row.h"
#include "query.h"

namespace tickora::service {
namespace {

constexpr std::string_view kJson = "application/json";
// Longer than any JSON day line; reserving it per day keeps the history answer to one allocation.
constexpr std::size_t kJsonDayBytes = 140;
constexpr std::size_t kCsvDayBytes = 80;

Answer json_error(unsigned status, std::string_view message) {
  Answer answer{status, std::string(kJson), "{\"error\":"};
  append_json_string(answer.body, message);
  answer.body += "}\n";
  return answer;
}

// The query's parameters, percent-decoded ('+' stands for a blank here, as browsers send form
// fields). An error answer for a malformed escape, a parameter without '=' or a repeated name.
using Parameters = std::vector<std::pair<std::string, std::string>>;

std::variant<Parameters, Answer> parse_parameters(std::string_view query) {
  Parameters parameters;
  while (const auto pair = take_query_pair(query)) {
    std::string raw_name(pair->name);
    std::string raw_value(pair->value);
    for (std::string *raw : {&raw_name, &raw_value}) {
      for (char &c : *raw) c = c == '+' ? ' ' : c;
    }
    const auto name = percent_decode(raw_name);
    if (!name) return json_error(400, "malformed %-escape in a parameter name");
    const auto value = percent_decode(raw_value);
    if (!value) return json_error(400, "malformed %-escape in parameter " + *name);
    if (!pair->has_value) return json_error(400, "parameter " + *name + " has no value");
    for (const auto &[known, unused] : parameters) {
      if (known == *name) return json_error(400, "parameter " + *name + " is given twice");
    }
    parameters.emplace_back(*name, *value);
  }
  return parameters;
}

std::optional<std::string_view> find(const Parameters &parameters, std::string_view name) {
  for (const auto &[key, value] : parameters) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// An answer for the first parameter that is not one of `allowed`.
std::optional<Answer> unknown_parameter(const Parameters &parameters,
                                        std::initializer_list<std::string_view> allowed) {
  for (const auto &[name, value] : parameters) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      return json_error(400, "unknown parameter " + name);
    }
  }
  return std::nullopt;
}

void append_symbol_entry(std::string &out, const Listing &listing) {
  const Series &series = *listing.series;
  out += "{\"symbol\":";
  append_json_string(out, series.symbol);
  out += ",\"name\":";
  append_json_string(out, listing.name);
  out += ",\"first\":";
  if (series.days.empty()) {
    out += "null,\"last\":null}";
    return;
  }
  out += '"';
  append_iso_date(out, series.days.back().date());
  out += "\",\"last\":\"";
  append_iso_date(out, series.days.front().date());
  out += "\"}";
}

Answer answer_symbols(std::string_view query, const Market &market) {
  auto parsed = parse_parameters(query);
  if (auto *error = std::get_if<Answer>(&parsed)) return std::move(*error);
  if (auto error = unknown_parameter(std::get<Parameters>(parsed), {})) return std::move(*error);
  Answer answer{200, std::string(kJson), "["};
  bool first = true;
  for (const auto &[symbol, listing] : market.listings()) {
    if (!first) answer.body += ',';
    first = false;
    answer.body += '\n';
    append_symbol_entry(answer.body, listing);
  }
  answer.body += "\n]\n";
  for (const auto &[symbol, listing] : market.listings()) add_data_time(answer, listing.series->modified);
  if (answer.last_modified) add_data_time(answer, market.names_modified());
  return answer;
}

// The file's name in the data folder, without the folder: an answer tells no path of the host.
std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// [{"file","line","column","kind","message"}, ...]: line and column only where they are known.
Answer answer_problems(std::string_view query, const Market &market) {
  auto parsed = parse_parameters(query);
  if (auto *error = std::get_if<Answer>(&parsed)) return std::move(*error);
  if (auto error = unknown_parameter(std::get<Parameters>(parsed), {})) return std::move(*error);
  Answer answer{200, std::string(kJson), "["};
  bool first = true;
  for (const FileProblem &problem : market.problems()) {
    answer.body += first ? "\n{\"file\":" : ",\n{\"file\":";
    first = false;
    append_json_string(answer.body, file_name(problem.path));
    if (problem.line > 0) answer.body += ",\"line\":" + std::to_string(problem.line);
    if (!problem.column_name.empty()) {
      answer.body += ",\"column\":";
      append_json_string(answer.body, problem.column_name);
    }
    answer.body +=
        problem.kind == FileProblem::Kind::kRefused ? ",\"kind\":\"refused\"" : ",\"kind\":\"note\"";
    answer.body += ",\"message\":";
    append_json_string(answer.body, problem.message);
    answer.body += '}';
  }
  answer.body += first ? "]\n" : "\n]\n";
  return answer;
}

// A day line is written into a buffer on the stack and appended whole; its fixed texts (names,
// quotes, commas) take 67 bytes of a JSON line, fewer of a CSV line.
constexpr std::size_t kDayLineBytes = 96 + 5 * kMaxPriceBytes + kMaxIntegerBytes + kIsoDateBytes;

char *put(char *out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The price fields of a day line in their order, each with its JSON name (quoted, and the colon).
struct PriceField {
  std::string_view json_name;
  std::int64_t PriceRow::*units;
};
constexpr std::array<PriceField, 5> kPriceFields = {{{"\"open\":", &PriceRow::open_units},
                                                     {"\"high\":", &PriceRow::high_units},
                                                     {"\"low\":", &PriceRow::low_units},
                                                     {"\"close\":", &PriceRow::close_units},
                                                     {"\"adj_close\":", &PriceRow::adj_close_units}}};

// Calls `each(field)` for every field of kPriceFields, unrolled, so that each name's length is a
// constant where it is copied: a loop over them made the JSON history a fifth slower.
template <typename Each>
void for_each_price_field(Each each) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (each(kPriceFields[I]), ...);
  }
  (std::make_index_sequence<kPriceFields.size()>{});
}

void append_json_day(std::string &out, const PriceRow &row) {
  std::array<char, kDayLineBytes> line;
  char *at = put(line.data(), "{\"date\":\"");
  at = write_iso_date(at, row.date);
  *at++ = '"';
  for_each_price_field([&](const PriceField &field) {
    *at++ = ',';
    at = write_price(put(at, field.json_name), row.*field.units);
  });
  at = write_integer(put(at, ",\"volume\":"), row.volume);
  *at++ = '}';
  out.append(line.data(), at);
}

void append_csv_day(std::string &out, const PriceRow &row) {
  std::array<char, kDayLineBytes> line;
  char *at = write_iso_date(line.data(), row.date);
  for_each_price_field([&](const PriceField &field) {
    *at++ = ',';
    at = write_price(at, row.*field.units);
  });
  *at++ = ',';
  at = write_integer(at, row.volume);
  *at++ = '\n';
  out.append(line.data(), at);
}

// A date parameter: absent, or exactly YYYY-MM-DD naming a real date.
std::variant<std::optional<std::chrono::sys_days>, Answer> date_parameter(const Parameters &parameters,
                                                                          std::string_view name) {
  const auto text = find(parameters, name);
  if (!text) return std::optional<std::chrono::sys_days>{};
  const auto date = parse_iso_date(*text);
  if (!date) {
    std::string message = "parameter " + std::string(name) + " is not a date YYYY-MM-DD: ";
    message += *text;
    return json_error(400, message);
  }
  return date;
}

Answer answer_history(std::string_view raw_symbol, std::string_view query, const Market &market) {
  auto parsed = parse_parameters(query);
  if (auto *error = std::get_if<Answer>(&parsed)) return std::move(*error);
  const Parameters &parameters = std::get<Parameters>(parsed);
  if (auto error = unknown_parameter(parameters, {"from", "to", "format"})) return std::move(*error);

  const auto symbol = percent_decode(raw_symbol);
  if (!symbol) return json_error(400, "malformed %-escape in the symbol");
  auto from = date_parameter(parameters, "from");
  if (auto *error = std::get_if<Answer>(&from)) return std::move(*error);
  auto to = date_parameter(parameters, "to");
  if (auto *error = std::get_if<Answer>(&to)) return std::move(*error);
  const auto first = std::get<0>(from);
  const auto last = std::get<0>(to);
  if (first && last && *first > *last) return json_error(400, "parameter from is after parameter to");
  const auto format = find(parameters, "format").value_or("json");
  if (format != "json" && format != "csv") {
    return json_error(400, "parameter format is neither json nor csv: " + std::string(format));
  }

  const Listing *listing = market.find(*symbol);
  if (listing == nullptr) return json_error(404, "unknown symbol " + *symbol);
  const bool csv = format == "csv";
  Answer answer{200, std::string(csv ? kCsvType : kJson),
                history_body(*listing->series, days_between(*listing->series, first, last), csv)};
  add_data_time(answer, listing->series->modified);  // the days alone; no name is in the answer
  return answer;
}

}  // namespace

std::string history_body(const Series &series, std::span<const Day> days, bool csv) {
  std::string body;
  body.reserve(64 + days.size() * (csv ? kCsvDayBytes : kJsonDayBytes));
  body += csv ? "date,open,high,low,close,adj_close,volume\n" : "[";
  for (auto day = days.rbegin(); day != days.rend(); ++day) {
    if (csv) {
      append_csv_day(body, price_row(series, *day));
      continue;
    }
    if (day != days.rbegin()) body += ',';
    body += '\n';
    append_json_day(body, price_row(series, *day));
  }
  if (!csv) body += "\n]\n";
  return body;
}

Answer symbols_api(std::string_view query, const Market &market) {
  return answer_symbols(query, market);
}

Answer problems_api(std::string_view query, const Market &market) {
  return answer_problems(query, market);
}

Answer history_api(std::string_view raw_symbol, std::string_view query, const Market &market) {
  if (raw_symbol.empty() || raw_symbol.find('/') != std::string_view::npos) return unknown_api_path();
  return answer_history(raw_symbol, query, market);
}

Answer unknown_api_path() {
  return json_error(404, "no such API path; there are /api/v1/symbols and /api/v1/history/SYMBOL");
}

}  // namespace tickora::service
