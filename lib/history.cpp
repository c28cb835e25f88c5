// Daily price history: the request path is built from the symbol and the three parts of each
// date as typed (year/month/day or year-month-day, the same bytes either way), the history server's two "no
// prices" answers become codes, and the rest of the answer is parsed into one record per trading day while it
// is still being received.
//
// Symbol and date parts are percent-encoded like current-quote symbols, so "A&g=w" or a date part
// "03&y=9" cannot add or change parameters. Input of any length is sent whole.
#include "stocks.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "detail/alloc.h"
#include "detail/boundary.h"
#include "detail/csv.h"
#include "detail/error.h"
#include "detail/http.h"
#include "detail/request.h"

extern "C" const char history_stocks_server[] = TICKORA_HISTORY_SERVER;

namespace tickora::detail {
namespace {

constexpr const char *kUnit = "history";
constexpr std::string_view url_history_beg = "/table.csv?s=";
constexpr std::string_view url_history_end = "&g=d&q=q&y=0&x=.csv";

struct DateParts {
  std::string_view year, month, day;
};

// Splits "year/month/day" (or "year-month-day") the way strtok does on its separator: runs of it
// count as one, outer ones are ignored and anything after the third part is ignored. False when
// a part is missing.
bool split_date(std::string_view text, char separator, DateParts *parts) {
  std::array<std::string_view, 3> found;
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < found.size()) {
    at = text.find_first_not_of(separator, at);
    if (at == std::string_view::npos) break;
    std::size_t end = text.find(separator, at);
    if (end == std::string_view::npos) end = text.size();
    found[count++] = text.substr(at, end - at);
    at = end;
  }
  if (count < found.size()) return false;
  *parts = {found[0], found[1], found[2]};
  return true;
}

// Reads one date of either form into *parts. ERRDATE when a part is missing, or, with the last
// error text naming `which` date, when the text holds both separators.
[[nodiscard]] tickora_return_code read_date(std::string_view text, std::string_view which, DateParts *parts) {
  const bool slash = text.find('/') != std::string_view::npos;
  const bool dash = text.find('-') != std::string_view::npos;
  if (slash && dash) {
    set_last_error(
        {which, " date \"", text.substr(0, 64), "\" mixes '/' and '-': write YYYY/MM/DD or YYYY-MM-DD"});
    return ERRDATE;
  }
  return split_date(text, dash ? '-' : '/', parts) ? NOERR : ERRDATE;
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

// Watches a body for the service's two "no prices" answers, which may appear anywhere in it, as
// the body arrives: a marker cut by a piece's end is found too. "No data available" decides over
// "No Prices in this date range" wherever each appears.
class MarkerScan {
 public:
  // Looks at the next piece, before anything modifies it.
  void take(std::string_view piece) {
    if (no_data_) return;
    look_across(piece);
    look_in(piece);
    keep_tail(piece);
  }
  // ERRDATA, ERRRANG, or NOERR when neither marker was seen.
  [[nodiscard]] tickora_return_code verdict() const {
    if (no_data_) return ERRDATA;
    if (no_range_) return ERRRANG;
    return NOERR;
  }

 private:
  static constexpr std::string_view kNoData = "No data available";
  static constexpr std::string_view kNoRange = "No Prices in this date range";
  static constexpr std::size_t kTail = std::max(kNoData.size(), kNoRange.size()) - 1;

  void look_in(std::string_view text) {
    no_data_ = no_data_ || text.find(kNoData) != std::string_view::npos;
    no_range_ = no_range_ || text.find(kNoRange) != std::string_view::npos;
  }
  // A marker that begins in the kept tail and ends in `piece`.
  void look_across(std::string_view piece) {
    if (tail_size_ == 0) return;
    char joined[2 * kTail];
    const std::size_t head = std::min(piece.size(), kTail);
    std::memcpy(joined, tail_, tail_size_);
    std::memcpy(joined + tail_size_, piece.data(), head);
    look_in(std::string_view(joined, tail_size_ + head));
  }
  // The last kTail bytes seen so far, which may span several short pieces.
  void keep_tail(std::string_view piece) {
    if (piece.size() >= kTail) {
      std::memcpy(tail_, piece.data() + piece.size() - kTail, kTail);
      tail_size_ = kTail;
      return;
    }
    const std::size_t kept = std::min(tail_size_, kTail - piece.size());
    std::memmove(tail_, tail_ + tail_size_ - kept, kept);
    std::memcpy(tail_ + kept, piece.data(), piece.size());
    tail_size_ = kept + piece.size();
  }

  bool no_data_ = false;
  bool no_range_ = false;
  char tail_[kTail] = {};
  std::size_t tail_size_ = 0;
};

// The request path of a history download, or ERRDATE when a date lacks a part or mixes forms.
[[nodiscard]] tickora_return_code history_request(const char *symbol, const char *date1, const char *date2,
                                                  HeapBlock *path) {
  DateParts first;
  DateParts last;
  tickora_return_code code = read_date(date1, "first", &first);
  if (code == NOERR) code = read_date(date2, "last", &last);
  if (code != NOERR) return code;
  path->reset(history_path(symbol, first, last));
  return NOERR;
}

// Parses the body as it arrives, while looking for the markers; once one is seen the records
// made so far are dropped, since the answer then carries no prices.
class HistorySink final : public BodySink {
 public:
  void take(char *data, std::size_t size) override {
    markers_.take(std::string_view(data, size));
    if (markers_.verdict() != NOERR) {
      parser_.abandon();
      return;
    }
    parser_.take(data, size);
  }
  // The list, or the code of a marker or of a body that holds no day.
  [[nodiscard]] tickora_return_code finish(stock **list) {
    const tickora_return_code marker = markers_.verdict();
    if (marker != NOERR) return marker;
    stock *days = parser_.finish();
    if (days == nullptr) return ERRPCSV;
    *list = days;
    return NOERR;
  }

 private:
  MarkerScan markers_;
  HistoryParser parser_;
};

// Downloads and parses in one pass: the answer is parsed as it is received and never held whole.
[[nodiscard]] tickora_return_code fetch_history(const char *symbol, const char *date1, const char *date2,
                                                stock **list) {
  HeapBlock path;
  tickora_return_code code = history_request(symbol, date1, date2, &path);
  if (code != NOERR) return code;
  HistorySink sink;
  code = http_get_streamed(path.get(), history_stocks_server, sink);
  if (code != NOERR) return code;
  return sink.finish(list);
}

}  // namespace
}  // namespace tickora::detail

extern "C" tickora_return_code get_stock_history(const char *symbol, const char *date1, const char *date2,
                                                 stock **list) {
  if (symbol == nullptr || date1 == nullptr || date2 == nullptr || list == nullptr) return ERRDATE;
  return tickora::detail::guard_entry("history", __LINE__, ERRWHEA, [&] {
    return tickora::detail::fetch_history(symbol, date1, date2, list);
  });
}
