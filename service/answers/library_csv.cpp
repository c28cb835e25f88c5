// Request targets to answers, in the formats that the historic quote service used.
//
// Current quotes: GET /d/quotes.csv?s=SYM+SYM&f=snl1d1t1c1ohgv&e=.csv gives one line per symbol,
// text fields in double quotes, numbers bare, "N/A" for a missing value; a symbol without data gets
// "N/A" in every field but the symbol, which the client shows as a quote without data.
// History: GET /table.csv?s=SYM&a=MM&b=DD&c=YY&d=MM&e=DD&f=YY&g=d gives
// "Date,Open,High,Low,Close,Volume,Adj Close" and one line per day, newest first.
// Query values are percent-decoded; '+' separates symbols and is never a blank.
#include "library_csv.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <vector>

#include "dates.h"
#include "entity_tag.h"
#include "format.h"
#include "price_row.h"
#include "query.h"
#include "quote_lines.h"
#include "rendering_cache.h"
#include "text.h"

namespace tickora::service {
namespace {

constexpr std::string_view kDefaultFields = "snl1d1t1c1ohgv";
constexpr std::string_view kNoData = "No data available";
constexpr std::string_view kNoPrices = "No Prices in this date range";

Answer bad_request(std::string_view why) {
  return text_answer(400, "bad request: " + std::string(why));
}

// The query's parameters, raw (still percent-encoded); the first of a repeated name counts.
class Query {
 public:
  explicit Query(std::string_view query) {
    while (const auto pair = take_query_pair(query)) {
      if (!find(pair->name)) params_.emplace_back(pair->name, pair->value);
    }
  }

  std::optional<std::string_view> find(std::string_view name) const {
    for (const auto &[key, value] : params_) {
      if (key == name) return value;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> params_;
};

// Calls `each(requested, listing)` for every symbol of the list `symbols` ("A+B+%5EIXIC"), in order;
// stops with the reason at the first malformed or surplus one.
template <typename Each>
std::optional<std::string> for_each_symbol(std::string_view symbols, const Market &market, Each each) {
  std::size_t count = 0;
  while (!symbols.empty()) {
    const std::size_t end = symbols.find('+');  // split before decoding: "%2B" is part of a symbol
    const std::string_view piece = symbols.substr(0, end);
    symbols.remove_prefix(end == std::string_view::npos ? symbols.size() : end + 1);
    if (piece.empty()) continue;
    if (++count > kMaxQuoteSymbols) {
      return "at most " + std::to_string(kMaxQuoteSymbols) + " symbols (s=) per request";
    }
    if (piece.find('%') == std::string_view::npos) {  // nothing to decode, nothing to copy
      each(piece, market.find(piece));
      continue;
    }
    const auto symbol = percent_decode(piece);
    if (!symbol) return std::string("malformed %-escape in s");
    each(*symbol, market.find(*symbol));
  }
  if (count == 0) return std::string("no symbol list (s=)");
  return std::nullopt;
}

// The answer to `query` made afresh, with the lines of `book` when there is one (else made here).
Answer answer_quotes(const Query &query, const Market &market, const QuoteBook *book) {
  const auto symbols = query.find("s");
  if (!symbols) return bad_request("no symbol list (s=)");
  const auto codes = query.find("f");
  const auto decoded_codes = percent_decode(codes.value_or(kDefaultFields));
  if (!decoded_codes) return bad_request("malformed %-escape in f");
  const auto fields = parse_fields(*decoded_codes);
  if (!fields || fields->empty()) return bad_request("field codes (f=) other than s n l1 d1 t1 c1 o h g v");
  if (fields->size() > kMaxQuoteFields) {
    return bad_request("at most " + std::to_string(kMaxQuoteFields) + " field codes (f=) per request");
  }

  // The bound is checked before anything is rendered: a few names of 200 bytes and many field
  // codes must not make a small request cost megabytes.
  std::size_t bound = 0;
  std::vector<QuoteLine> lines;
  if (auto why = for_each_symbol(*symbols, market, [&](std::string_view requested, const Listing *listing) {
        bound += quote_line_bound(*fields, requested, listing);
        if (bound <= kMaxQuoteAnswerBytes) lines.push_back(quote_line(requested, listing, book));
      })) {
    return bad_request(*why);
  }
  if (bound > kMaxQuoteAnswerBytes) {
    return bad_request("the answer could take " + std::to_string(bound) + " bytes, over " +
                       std::to_string(kMaxQuoteAnswerBytes) + "; ask for fewer symbols or fields");
  }
  Answer answer;
  std::size_t length = 0;
  for (const QuoteLine &line : lines) length += quote_line_length(*fields, line);
  answer.body.reserve(length);
  for (const QuoteLine &line : lines) {
    if (line.listing != nullptr) add_data_time(answer, line.listing->series->modified);
    append_quote_line(answer.body, *fields, line);
  }
  if (answer.last_modified && std::find(fields->begin(), fields->end(), Field::kName) != fields->end()) {
    add_data_time(answer, market.names_modified());
  }
  answer.etag = body_tag(answer.body);  // what the listener would tag it with, made once when kept
  return answer;
}

struct Bound {
  std::optional<std::chrono::sys_days> day;  // nullopt: this side of the range is open
};

// 1 to `max_digits` decimal digits (at most 4) and nothing else.
std::optional<int> parse_number(std::string_view text, std::size_t max_digits) {
  const auto value = read_digits(text, std::min<std::size_t>(max_digits, 4));
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// One end of the range from its month, day and year parameters: all absent leaves it open; all
// present must name a real date. Nullopt for anything else.
std::optional<Bound> parse_bound(const Query &query, std::string_view month_name, std::string_view day_name,
                                 std::string_view year_name, bool zero_based_months) {
  const auto month_raw = query.find(month_name);
  const auto day_raw = query.find(day_name);
  const auto year_raw = query.find(year_name);
  const auto present = [](const std::optional<std::string_view> &v) { return v && !v->empty(); };
  if (!present(month_raw) && !present(day_raw) && !present(year_raw)) return Bound{};
  if (!present(month_raw) || !present(day_raw) || !present(year_raw)) return std::nullopt;
  const auto month_text = percent_decode(*month_raw);
  const auto day_text = percent_decode(*day_raw);
  const auto year_text = percent_decode(*year_raw);
  if (!month_text || !day_text || !year_text) return std::nullopt;
  auto month = parse_number(*month_text, 2);
  const auto day = parse_number(*day_text, 2);
  auto year = parse_number(*year_text, 4);
  if (!month || !day || !year || year_text->size() == 3) return std::nullopt;
  if (year_text->size() <= 2) year = expand_two_digit_year(*year);
  if (zero_based_months) month = *month + 1;
  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return std::nullopt;
  return Bound{std::chrono::sys_days{date}};
}

// History lines: "1-Aug-00,44.75,45.50,44.25,45.25,1234567,45.25", the date with the day without
// a leading zero, the English month abbreviation and a two-digit year. A long history is mostly
// this loop, so a line is made in a local buffer and appended once.
constexpr std::size_t kHistoryLineMax = 9 + 5 * kMaxPriceBytes + 20 + 7;  // date, numbers, separators

std::uint64_t magnitude_of(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

void append_history_day(std::string &out, const Series &series, const Day &stored) {
  const PriceRow day = price_row(series, stored);
  const std::chrono::year_month_day date{day.date};
  const int year = static_cast<int>(date.year()) % 100;
  std::array<char, kHistoryLineMax> line;
  char *at = write_integer(line.data(), static_cast<unsigned>(date.day()));
  *at++ = '-';
  const std::string_view month = kMonthNames[static_cast<unsigned>(date.month()) - 1];
  at = std::copy(month.begin(), month.end(), at);
  *at++ = '-';
  *at++ = static_cast<char>('0' + year / 10);
  *at++ = static_cast<char>('0' + year % 10);
  for (const std::int64_t units : {day.open_units, day.high_units, day.low_units, day.close_units}) {
    *at++ = ',';
    at = write_price(at, units);
  }
  *at++ = ',';
  at = write_integer(at, day.volume);
  *at++ = ',';
  at = write_price(at, day.adj_close_units);
  *at++ = '\n';
  out.append(line.data(), at);
}

std::size_t digits_of(std::uint64_t value) {
  std::size_t n = 1;
  for (; value >= 10000; value /= 10000) n += 4;
  return n + (value >= 10) + (value >= 100) + (value >= 1000);
}

std::size_t integer_length(std::int64_t value) {
  return (value < 0 ? 1 : 0) + digits_of(magnitude_of(value));
}

// The length of append_history_day()'s line without making it (a test checks the two agree).
std::size_t history_day_length(const Series &series, const Day &stored) {
  const PriceRow day = price_row(series, stored);
  const auto day_of_month = static_cast<unsigned>(std::chrono::year_month_day{day.date}.day());
  std::size_t n = (day_of_month >= 10 ? 2 : 1) + 7;  // "-Mon-YY"
  for (const std::int64_t units : {day.open_units, day.high_units, day.low_units, day.close_units}) {
    n += 1 + price_length(units);
  }
  return n + 1 + integer_length(day.volume) + 1 + price_length(day.adj_close_units) + 1;
}

constexpr std::string_view kHistoryHeader = "Date,Open,High,Low,Close,Volume,Adj Close\n";

// The history body from a span of a series' days, newest first.
class HistoryPieces final : public BodyPieces {
 public:
  HistoryPieces(std::shared_ptr<const Series> series, std::span<const Day> days)
      : series_(std::move(series)), days_(days), size_(kHistoryHeader.size()) {
    for (const Day &day : days_) size_ += history_day_length(*series_, day);
  }

  std::uint64_t size() const override { return size_; }

  void next(std::string &out, std::size_t min_bytes) override {
    const std::size_t start = out.size();
    if (!header_done_) {
      out += kHistoryHeader;
      header_done_ = true;
    }
    while (next_ < days_.size() && out.size() - start < min_bytes)
      append_history_day(out, *series_, days_[next_++]);
  }

 private:
  std::shared_ptr<const Series> series_;  // owns the days of days_
  std::span<const Day> days_;
  std::uint64_t size_;
  std::size_t next_ = 0;
  bool header_done_ = false;
};

// The /table.csv lines of every day of `series`, a part each, newest first.
void render_history(const Series &series, Rendering &out) {
  for (const Day &day : series.days) {
    append_history_day(out.bytes, series, day);
    out.end_part();
  }
}

std::size_t history_length(const Series &series) {
  std::size_t length = 0;
  for (const Day &day : series.days) length += history_day_length(series, day);
  return length;
}

// The whole history of `listing`, rendered once per version when `cache` keeps it; null when it
// is not kept (no cache, or too large for it).
std::shared_ptr<const Rendering> rendered_history(const Listing &listing, RenderingCache *cache) {
  if (cache == nullptr) return nullptr;
  const Series &series = *listing.series;
  return cache->find_or_make(
      listing.series, RenderForm::kHistoryCsv, [&series] { return history_length(series); },
      [&series](Rendering &out) { render_history(series, out); });
}

Answer answer_history(const Query &query, std::string_view raw_query, const Market &market,
                      const AnswerOptions &options) {
  const auto symbol_raw = query.find("s");
  if (!symbol_raw || symbol_raw->empty()) return bad_request("no symbol (s=)");
  const auto symbol = percent_decode(*symbol_raw);
  if (!symbol) return bad_request("malformed %-escape in s");
  const auto first = parse_bound(query, "a", "b", "c", options.zero_based_months);
  if (!first) return bad_request("first date (a, b, c) is not a date");
  const auto last = parse_bound(query, "d", "e", "f", options.zero_based_months);
  if (!last) return bad_request("last date (d, e, f) is not a date");
  if (const auto interval = query.find("g"); interval && *interval != "d") {
    return bad_request("only daily prices are served (g=d)");
  }

  const Listing *listing = market.find(*symbol);
  if (listing == nullptr) return text_answer(200, kNoData);
  const auto days = days_between(*listing->series, first->day, last->day);
  Answer answer = days.empty() ? text_answer(200, kNoPrices) : Answer{};
  add_data_time(answer, listing->series->modified);  // the file's days decide either answer
  if (days.empty()) return answer;
  // A range of days is a run of the rendered lines: the header and that run, unformatted.
  std::unique_ptr<BodyPieces> pieces;
  if (auto rendering = rendered_history(*listing, options.renderings)) {
    const auto first = static_cast<std::size_t>(days.data() - listing->series->days.data());
    const std::string_view run = rendering->run(first, first + days.size());
    pieces = rendered_pieces(kHistoryHeader, std::move(rendering), run, {});
  } else {
    pieces = std::make_unique<HistoryPieces>(listing->series, days);
  }
  if (set_body(answer, std::move(pieces))) {
    // Not made yet, so tagged by what makes it: the file's bytes, the request and the months rule.
    answer.etag =
        derived_tag({"table", raw_query, options.zero_based_months ? "months from 0" : "months from 1",
                     std::to_string(listing->series->content_hash)});
  }
  return answer;
}

}  // namespace

Answer quotes_csv(std::string_view query, const Market &market, const AnswerOptions &options) {
  const auto book = options.quote_books != nullptr ? options.quote_books->book_for(market) : nullptr;
  if (book == nullptr) return answer_quotes(Query{query}, market, nullptr);
  // The same query of the same version gives the same bytes: an answer made once is sent again.
  if (auto kept = book->answers().find(query)) return std::move(*kept);
  Answer answer = answer_quotes(Query{query}, market, book.get());
  if (answer.status == 200) book->answers().offer(query, answer);
  return answer;
}

Answer history_csv(std::string_view query, const Market &market, const AnswerOptions &options) {
  return answer_history(Query{query}, query, market, options);
}

}  // namespace tickora::service
