// Daily price history: the request path is built from the symbol and the three parts of each
// date as typed, the history server's two "no prices" answers become codes, and the rest of the
// answer is parsed into one record per trading day.
//
// Symbol and date parts are percent-encoded like current-quote symbols, so "A&g=w" or a date part
// "03&y=9" cannot add or change parameters. Input of any length is sent whole.
#include "detail/history.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "detail/alloc.h"
#include "detail/csv.h"
#include "detail/http.h"
#include "detail/quotes.h"

extern "C" const char history_stocks_server[] = TICKORA_HISTORY_SERVER;

namespace tickora::detail {
namespace {

constexpr const char *kUnit = "history";
constexpr std::string_view url_history_beg = "/table.csv?s=";
constexpr std::string_view url_history_end = "&g=d&q=q&y=0&x=.csv";

struct DateParts {
  std::string_view year, month, day;
};

// Splits "year/month/day" the way strtok does on "/": runs of '/' count as one separator, outer
// ones are ignored and anything after the third part is ignored. False when a part is missing.
bool split_date(std::string_view text, DateParts *parts) {
  std::array<std::string_view, 3> found;
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < found.size()) {
    at = text.find_first_not_of('/', at);
    if (at == std::string_view::npos) break;
    std::size_t end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    found[count++] = text.substr(at, end - at);
    at = end;
  }
  if (count < found.size()) return false;
  *parts = {found[0], found[1], found[2]};
  return true;
}

// "/table.csv?s=SYM&a=M1&b=D1&c=Y1&d=M2&e=D2&f=Y2&g=d&q=q&y=0&x=.csv" in a new heap text.
char *history_path(std::string_view symbol, const DateParts &first, const DateParts &last) {
  const std::pair<std::string_view, std::string_view> fields[] = {
      {url_history_beg, symbol}, {"&a=", first.month}, {"&b=", first.day}, {"&c=", first.year},
      {"&d=", last.month},       {"&e=", last.day},    {"&f=", last.year}};
  std::size_t length = url_history_end.size() + 1;
  for (const auto &[head, value] : fields) {
    length = TICKORA_ADD(length, TICKORA_ADD(head.size(), percent_encoded_length(value), kUnit), kUnit);
  }
  auto *path = static_cast<char *>(TICKORA_MALLOC(length, kUnit));
  char *out = path;
  for (const auto &[head, value] : fields) {
    std::memcpy(out, head.data(), head.size());
    out = write_percent_encoded(out + head.size(), value);
  }
  std::memcpy(out, url_history_end.data(), url_history_end.size());
  out[url_history_end.size()] = '\0';
  return path;
}

}  // namespace

tickora_return_code get_history_csv(const char *symbol, const char *date1, const char *date2, char **body) {
  DateParts first;
  DateParts last;
  if (!split_date(date1, &first) || !split_date(date2, &last)) return ERRDATE;
  char *path = history_path(symbol, first, last);
  char *answer = nullptr;
  const tickora_return_code code = http_get(path, history_stocks_server, &answer);
  std::free(path);
  if (code != NOERR) return code;
  // The service reports its two empty answers in the body; the first marker found decides.
  if (std::strstr(answer, "No data available") != nullptr) {
    std::free(answer);
    return ERRDATA;
  }
  if (std::strstr(answer, "No Prices in this date range") != nullptr) {
    std::free(answer);
    return ERRRANG;
  }
  *body = answer;
  return NOERR;
}

}  // namespace tickora::detail

namespace {

tickora_return_code fetch_history(const char *symbol, const char *date1, const char *date2, stock **list) {
  char *body = nullptr;
  const tickora_return_code code = tickora::detail::get_history_csv(symbol, date1, date2, &body);
  if (code != NOERR) return code;
  stock *days = tickora::detail::parse_csv_history_file(body);
  std::free(body);
  if (days == nullptr) return ERRPCSV;
  *list = days;
  return NOERR;
}

}  // namespace

extern "C" tickora_return_code get_stock_history(const char *symbol, const char *date1, const char *date2,
                                                 stock **list) {
  if (symbol == nullptr || date1 == nullptr || date2 == nullptr || list == nullptr) return ERRDATE;
  try {
    return fetch_history(symbol, date1, date2, list);
  } catch (const std::bad_alloc &) {
    // The request line and the proxy copy are std::strings inside the transport.
    tickora::detail::allocation_failed("http", __LINE__);
  }
}
