// /api/v1: the symbol list, the file problems and histories as JSON, histories also as CSV (their
// lines are history_lines.cpp's). Every text from the data folder goes through the JSON string
// escaper, which also turns '<', '>' and '&' into \u escapes, so an answer is inert even where it
// ends up inside a page. A long history is made while it is sent.
#include "api.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "entity_tag.h"
#include "format.h"
#include "history_lines.h"
#include "price_row.h"
#include "query.h"

namespace tickora::service {
namespace {

constexpr std::string_view kJsonType = "application/json";

Answer json_error(unsigned status, std::string_view message) {
  Answer answer{status, std::string(kJsonType), "{\"error\":"};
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

// An error answer when `query` holds a parameter: for the answers that take none.
std::optional<Answer> refuse_parameters(std::string_view query) {
  auto parsed = parse_parameters(query);
  if (auto *error = std::get_if<Answer>(&parsed)) return std::move(*error);
  return unknown_parameter(std::get<Parameters>(parsed), {});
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

// The file's name in the data folder, without the folder: an answer tells no path of the host.
std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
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

Answer history_answer(std::string_view raw_symbol, std::string_view query, const Market &market,
                      const AnswerOptions &options) {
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
  const std::span<const Day> days = days_between(*listing->series, first, last);
  Answer answer{200, std::string(csv ? kCsvType : kJsonType), ""};
  add_data_time(answer, listing->series->modified);  // the days alone; no name is in the answer
  if (set_body(answer, history_lines(listing->series, days, csv ? HistoryForm::kCsv : HistoryForm::kJson,
                                     options.renderings))) {
    // Not made yet, so tagged by what makes it: the file's bytes, the form and which of its days.
    const auto offset = static_cast<std::size_t>(days.data() - listing->series->days.data());
    answer.etag = derived_tag({"api history", format, std::to_string(offset), std::to_string(days.size()),
                               std::to_string(listing->series->content_hash)});
  }
  return answer;
}

}  // namespace

Answer symbols_api(std::string_view query, const Market &market) {
  if (auto error = refuse_parameters(query)) return std::move(*error);
  Answer answer{200, std::string(kJsonType), "["};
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

// [{"file","line","column","kind","message"}, ...]: line and column only where they are known.
Answer problems_api(std::string_view query, const Market &market) {
  if (auto error = refuse_parameters(query)) return std::move(*error);
  Answer answer{200, std::string(kJsonType), "["};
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

std::string history_body(const Series &series, std::span<const Day> days, bool csv) {
  // The series is the caller's, alive for this call: the pieces need not share it.
  auto pieces = history_lines(std::shared_ptr<const Series>(std::shared_ptr<const Series>{}, &series), days,
                              csv ? HistoryForm::kCsv : HistoryForm::kJson);
  std::string body;
  body.reserve(static_cast<std::size_t>(pieces->size()));
  pieces->next(body, body.capacity());
  return body;
}

Answer history_api(std::string_view raw_symbol, std::string_view query, const Market &market,
                   const AnswerOptions &options) {
  if (raw_symbol.empty() || raw_symbol.find('/') != std::string_view::npos) return unknown_api_path();
  return history_answer(raw_symbol, query, market, options);
}

Answer unknown_api_path() {
  return json_error(404, "no such API path; there are /api/v1/symbols and /api/v1/history/SYMBOL");
}

}  // namespace tickora::service
