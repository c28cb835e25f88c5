// The readers of a data folder's files: CSV fields, dates, prices and volumes.
//
// A price file of a whole market's history is read at start-up for every symbol, so the row reader
// makes one pass over each line without copying: fields are views into the text, each read by the
// reader of its column. The header and names.csv are short and go through the same field splitter.
#include "price_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ranges>
#include <tuple>
#include <type_traits>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "log.h"
#include "web_format.h"

namespace tickora::service {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};

ParseError error_at(std::size_t line, std::string message) {
  return ParseError{line, std::move(message)};
}

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

[[gnu::always_inline]] inline std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The one digit reader: the run of decimal digits at the start of `text`, at most `max_digits` of
// them (more is no run at all, so that a value can never overflow). `count` is 0 when there is none.
struct DigitRun {
  std::uint64_t value = 0;
  std::size_t count = 0;
};

[[gnu::always_inline]] inline DigitRun digit_run(std::string_view text, std::size_t max_digits) {
  DigitRun run;
  while (run.count < text.size()) {
    const auto digit = static_cast<unsigned char>(text[run.count] - '0');
    if (digit > 9) break;
    if (run.count == max_digits) return DigitRun{};
    run.value = run.value * 10 + digit;
    ++run.count;
  }
  return run;
}

// Short numbers a word at a time: eight bytes of text in one integer, the first byte lowest. Only
// where the text goes on for eight bytes; the readers below fall back to digit_run() elsewhere.
constexpr std::uint64_t kOnes = 0x0101010101010101;

[[gnu::always_inline]] inline std::uint64_t load_word(const char *at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The lowest `count` bytes of a word, 1 <= count <= 8.
[[gnu::always_inline]] inline std::uint64_t low_bytes(std::size_t count) {
  return ~std::uint64_t{0} >> (64 - 8 * count);
}

// Whether every byte of `word` that `mask` selects is a decimal digit. A carry out of a byte that
// is not selected could spoil the one above it: callers select bytes at the bottom of the word or
// above bytes they have checked to be '.' or '-'.
[[gnu::always_inline]] inline bool all_digits(std::uint64_t word, std::uint64_t mask) {
  constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0;
  constexpr std::uint64_t kThrees = kOnes * 0x30;
  const std::uint64_t wrong =
      ((word & kHighNibbles) ^ kThrees) | (((word + kOnes * 6) & kHighNibbles) ^ kThrees);
  return (wrong & mask) == 0;
}

// The number written by the `count` (1 to 8) digits in the lowest bytes of `word`, first digit
// lowest, bytes above them ignored: pairs, then fours, then eight, with no branch per digit.
[[gnu::always_inline]] inline std::uint64_t word_value(std::uint64_t word, std::size_t count) {
  std::uint64_t value = (word & kOnes * 0x0F) << (8 * (8 - count));  // leading zero digits
  value = (value * 10 + (value >> 8)) & 0x00FF00FF00FF00FF;
  value = (value * 100 + (value >> 16)) & 0x0000FFFF0000FFFF;
  return (value * 10000 + (value >> 32)) & 0xFFFFFFFF;
}

// `text` is exactly 1 to `max_digits` digits.
[[gnu::always_inline]] inline std::optional<int> whole_number(std::string_view text, std::size_t max_digits) {
  const DigitRun run = digit_run(text, max_digits);
  if (run.count == 0 || run.count != text.size()) return std::nullopt;
  return static_cast<int>(run.value);
}

// One CSV field: its text without the enclosing quotes, and whether it had them. A doubled quote
// inside a quoted field stays doubled: no field that is read holds one, and an ignored one needs
// only to be skipped.
struct Field {
  std::string_view text;
  bool quoted = false;
};

// Takes the field at `at` in `line` and moves `at` past its comma (to line.size() + 1 after the
// last field). Blanks around a field are dropped. Nullopt when a quote is left open or text
// follows a closing quote.
[[gnu::always_inline]] inline std::optional<Field> next_field(std::string_view line, std::size_t &at) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at < line.size() && line[at] == '"') {
    const std::size_t begin = at + 1;
    std::size_t end = begin;
    while (true) {
      end = line.find('"', end);
      if (end == std::string_view::npos) return std::nullopt;
      if (end + 1 < line.size() && line[end + 1] == '"') {
        end += 2;
        continue;
      }
      break;
    }
    at = end + 1;
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at < line.size() && line[at] != ',') return std::nullopt;
    ++at;
    return Field{line.substr(begin, end - begin), true};
  }
  const std::size_t begin = at;
  while (at < line.size() && line[at] != ',') ++at;  // fields are short: a plain loop beats find()
  const Field field{trim(line.substr(begin, at - begin)), false};
  ++at;
  return field;
}

// Every field of a short line, quotes undoubled (the header, names.csv).
std::optional<std::vector<std::string>> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at <= line.size()) {
    const auto field = next_field(line, at);
    if (!field) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < field->text.size(); ++i) {
      text += field->text[i];
      if (field->quoted && field->text[i] == '"') ++i;  // the second of a doubled quote
    }
    fields.push_back(std::move(text));
  }
  return fields;
}

// Calls `each(line_number, line)` for every line of `text`, without its line end; stops at the
// first error that `each` returns.
template <typename Each>
std::optional<ParseError> for_each_line(std::string_view text, Each each) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::size_t number = 0;
  const char *at = text.data();
  const char *const end = at + text.size();
  while (at < end) {
    const auto *newline =
        static_cast<const char *>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    const char *line_end = newline != nullptr ? newline : end;
    ++number;
    if (auto error = each(number, std::string_view(at, static_cast<std::size_t>(line_end - at))))
      return error;
    at = line_end + 1;
  }
  return std::nullopt;
}

// The readers of the row's fields return plain integers, a negative (or kNotADay) one for a
// text they do not read, not optionals: GCC 12 hands an optional<int> back through memory in two
// stores that the caller reads as one word, which stalls.
constexpr std::int64_t kNotADay = std::numeric_limits<std::int64_t>::min();

// Day numbers from dates. Rows come day by day, so the month of the last date is kept: a date of
// the same month is one addition.
class DayCounter {
 public:
  std::int64_t operator()(int year, int month, int day) {
    if (year != year_ || month != month_) {
      if (month < 1 || month > 12) return kNotADay;
      const std::chrono::year_month first{std::chrono::year{year},
                                          std::chrono::month{static_cast<unsigned>(month)}};
      if (!first.ok()) return kNotADay;
      first_ = static_cast<std::int32_t>(std::chrono::sys_days{first / 1}.time_since_epoch().count());
      days_ = static_cast<int>(static_cast<unsigned>((first / std::chrono::last).day()));
      year_ = year;
      month_ = month;
    }
    if (day < 1 || day > days_) return kNotADay;
    return first_ + day - 1;
  }

 private:
  int year_ = -1;
  int month_ = -1;
  std::int32_t first_ = 0;  // the day number of the month's first day
  int days_ = 0;            // in the month
};

// YYYY-MM-DD, checked as two words ("YYYY-MM-" and "YY-MM-DD") with no branch per digit.
[[gnu::always_inline]] inline std::int64_t iso_day(std::string_view text, DayCounter &day_number) {
  if (text.size() != 10) return kNotADay;
  const std::uint64_t head = load_word(text.data());
  const std::uint64_t tail = load_word(text.data() + 2);
  constexpr std::uint64_t kDashes = 0xFF0000FF00000000;  // bytes 4 and 7 of the head
  const bool dashed = ((head ^ (kOnes * '-')) & kDashes) == 0;
  if (!dashed || !all_digits(head, ~kDashes) || !all_digits(tail, std::uint64_t{0xFFFF} << 48))
    return kNotADay;
  const auto digit = [&](std::size_t at) { return text[at] - '0'; };
  return day_number(digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3), digit(5) * 10 + digit(6),
                    digit(8) * 10 + digit(9));
}

// M/D/YYYY with one or two digits for month and day.
std::int64_t us_day(std::string_view text, DayCounter &day_number) {
  const std::size_t first = text.find('/');
  const std::size_t second = text.find('/', first + 1);
  if (second == std::string_view::npos || text.size() - second - 1 != 4) return kNotADay;
  const auto month = whole_number(text.substr(0, first), 2);
  const auto day = whole_number(text.substr(first + 1, second - first - 1), 2);
  const auto year = whole_number(text.substr(second + 1), 4);
  if (!year || !month || !day) return kNotADay;
  return day_number(*year, *month, *day);
}

std::int64_t named_month_day(std::string_view text, DayCounter &day_number) {
  const std::size_t first = text.find('-');
  const std::size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return kNotADay;
  const auto day = whole_number(text.substr(0, first), 2);
  const std::string_view month = text.substr(first + 1, second - first - 1);
  const std::string_view year_text = text.substr(second + 1);
  if (!day || (year_text.size() != 2 && year_text.size() != 4)) return kNotADay;
  auto year = whole_number(year_text, 4);
  if (!year) return kNotADay;
  if (year_text.size() == 2) year = expand_two_digit_year(*year);
  for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
    if (equals_ignoring_case(month, kMonthNames[i])) return day_number(*year, static_cast<int>(i) + 1, *day);
  }
  return kNotADay;
}

[[gnu::always_inline]] inline std::int64_t parse_day(std::string_view text, DayCounter &day_number) {
  if (text.size() == 10 && text[4] == '-') return iso_day(text, day_number);
  if (text.find('/') != std::string_view::npos) return us_day(text, day_number);
  return named_month_day(text, day_number);
}

[[gnu::always_inline]] inline bool is_missing(const Field &field) {
  const std::string_view text = field.text;
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') return false;  // the usual case, at once
  return text.empty() || text == "-" || equals_ignoring_case(text, "null") ||
         equals_ignoring_case(text, "n/a");
}

// Where the parts of "d+.dd" lie in a word, by the text's size (4 to 8).
struct TwoDecimalLayout {
  std::uint64_t digits = 0;    // the bytes that must be digits
  std::uint64_t point = 0;     // the byte that must be '.'
  std::uint64_t whole = 0;     // the whole part's bytes
  std::uint64_t fraction = 0;  // where the two decimals lie once moved down onto the point
};

constexpr std::array<TwoDecimalLayout, 9> kTwoDecimalLayouts = [] {
  std::array<TwoDecimalLayout, 9> layouts{};
  const auto low = [](std::size_t count) { return ~std::uint64_t{0} >> (64 - 8 * count); };
  for (std::size_t size = 4; size <= 8; ++size) {
    const std::size_t whole = size - 3;
    const std::uint64_t point = std::uint64_t{0xFF} << (8 * whole);
    layouts[size] = {low(size) & ~point, point, low(whole), low(size - 1) & ~low(whole)};
  }
  return layouts;
}();

// The usual price, "d+.dd" in four to eight bytes, read from one word when eight bytes may be
// read: no branch per digit. -1 for any other text, which read_price() then reads. Measured on
// 200,000 rows of seven fields on one core: 100 ns a row without this branch, 91 with it.
[[gnu::always_inline]] inline std::int64_t two_decimal_cents(const Field &field, bool words) {
  const std::size_t size = field.text.size();
  if (!words || size < 4 || size > 8) return -1;
  const TwoDecimalLayout &layout = kTwoDecimalLayouts[size];
  const std::uint64_t word = load_word(field.text.data());
  if (((word ^ (kOnes * '.')) & layout.point) != 0 || !all_digits(word, layout.digits)) return -1;
  return static_cast<std::int64_t>(
      word_value((word & layout.whole) | ((word >> 8) & layout.fraction), size - 1));
}

// Whether a byte of `word` is zero: the lowest flagged byte is always exact, only bytes above it
// can be false hits.
[[gnu::always_inline]] inline std::uint64_t zero_bytes(std::uint64_t word) {
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  return (word - kOnes) & ~word & kHigh;
}

// The decimals of a number that count, from the word whose lowest `count` bytes are its digits
// after the point: up to the last one that is not '0'.
[[gnu::always_inline]] inline int decimals_needed(std::uint64_t digits, std::size_t count) {
  const std::uint64_t nonzero = (digits ^ (kOnes * '0')) & low_bytes(count);
  return static_cast<int>((std::bit_width(nonzero) + 7) / 8);
}

// A price of more decimals, "d+.d+" with 1 to 8 digits on either side of the point, read from one
// word (two above eight bytes) when eight bytes may be read: no branch per digit. kNotANumber for
// any other text, which read_price() then reads. Cents take two_decimal_cents() first: this
// reader costs them 220 more instructions a row of seven fields.
[[gnu::always_inline]] inline PriceRead plain_decimal(const Field &field, bool words) {
  const std::size_t size = field.text.size();
  if (!words || size < 3 || size > 17) return PriceRead{};
  const char *const text = field.text.data();
  const std::uint64_t head = load_word(text);
  const std::uint64_t dots = zero_bytes(head ^ (kOnes * '.'));
  const std::size_t point = dots != 0 ? static_cast<std::size_t>(std::countr_zero(dots)) / 8 : 8;
  const std::size_t decimals = size - point - 1;
  if (point == 0 || point >= size || decimals == 0 || decimals > 8 || text[point] != '.') return PriceRead{};
  if (size <= 8) {  // the digits on both sides, moved together over the point
    const std::uint64_t whole_bytes = low_bytes(point);
    const std::uint64_t digits = (head & whole_bytes) | ((head >> 8) & low_bytes(size - 1) & ~whole_bytes);
    if (!all_digits(digits, low_bytes(size - 1))) return PriceRead{};
    return PriceRead{static_cast<std::int64_t>(word_value(digits, size - 1)) * kUnitsPerStep[decimals],
                     decimals_needed(head >> (8 * (point + 1)), decimals), NumberStatus::kExact};
  }
  const std::uint64_t tail = load_word(text + point + 1);
  if (!all_digits(head, low_bytes(point)) || !all_digits(tail, low_bytes(decimals))) return PriceRead{};
  const auto whole = static_cast<std::int64_t>(word_value(head, point));
  const auto fraction = static_cast<std::int64_t>(word_value(tail, decimals));
  return PriceRead{whole * kUnitsPerWhole + fraction * kUnitsPerStep[decimals],
                   decimals_needed(tail, decimals), NumberStatus::kExact};
}

// A price in units of 10^-8. `words`: eight bytes may be read from the field's start.
[[gnu::always_inline]] inline PriceRead parse_price(const Field &field, bool words) {
  if (const PriceRead plain = plain_decimal(field, words); plain.status == NumberStatus::kExact) return plain;
  return read_price(field.text, field.quoted);
}

// The same out of line, for rows whose prices are mostly cents: kept out of their loop, the cents'
// reading runs 15% faster.
[[gnu::noinline]] PriceRead parse_price_aside(const Field &field, bool words) {
  return parse_price(field, words);
}

// Plain digits, 1 to 16 of them, read a word at a time (two overlapping words above eight) when
// eight bytes may be read: no branch per digit. -1 for any other text, which read_volume() then
// reads. Measured as above: 96 ns a row without this branch, 91 with it.
[[gnu::always_inline]] inline std::int64_t plain_whole_number(const Field &field, bool words) {
  const std::size_t size = field.text.size();
  if (!words || size == 0 || size > 16) return -1;
  const std::uint64_t head = load_word(field.text.data());
  if (size <= 8)
    return all_digits(head, low_bytes(size)) ? static_cast<std::int64_t>(word_value(head, size)) : -1;
  const std::uint64_t last_eight = load_word(field.text.data() + size - 8);
  if (!all_digits(head, low_bytes(size - 8)) || !all_digits(last_eight, ~std::uint64_t{0})) return -1;
  return static_cast<std::int64_t>(word_value(head, size - 8) * 100'000'000 + word_value(last_eight, 8));
}

[[gnu::always_inline]] inline VolumeRead parse_volume(const Field &field, bool words) {
  if (const std::int64_t volume = plain_whole_number(field, words); volume >= 0)
    return VolumeRead{volume, NumberStatus::kExact};
  return read_volume(field.text, field.quoted);
}

enum Column : std::uint8_t { kDate, kOpen, kHigh, kLow, kClose, kVolume, kAdjClose, kColumnCount, kIgnored };

constexpr std::array<std::string_view, kColumnCount> kColumnNames = {"Date",  "Open",   "High",     "Low",
                                                                     "Close", "Volume", "Adj Close"};

// The column a heading names: case, surrounding blanks and trailing '*' do not count.
Column column_of(std::string_view heading) {
  heading = trim(heading);
  while (!heading.empty() && heading.back() == '*') heading.remove_suffix(1);
  heading = trim(heading);
  struct Alias {
    std::string_view name;
    Column column;
  };
  constexpr std::array<Alias, 12> kAliases = {{{"date", kDate},
                                               {"open", kOpen},
                                               {"high", kHigh},
                                               {"low", kLow},
                                               {"close", kClose},
                                               {"close/last", kClose},
                                               {"volume", kVolume},
                                               {"vol.", kVolume},
                                               {"adj close", kAdjClose},
                                               {"adj. close", kAdjClose},
                                               {"adjclose", kAdjClose},
                                               {"adj_close", kAdjClose}}};
  for (const Alias &alias : kAliases) {
    if (equals_ignoring_case(heading, alias.name)) return alias.column;
  }
  return kIgnored;
}

// The columns of a price file, from its header line.
struct Layout {
  std::vector<Column> columns;                           // one per field of a row
  std::array<std::size_t, kColumnCount> field_number{};  // of each column in a row, from 1
  bool has_adj_close = false;
};

std::optional<ParseError> check_line_length(std::size_t number, std::size_t bytes) {
  if (bytes <= kMaxLineBytes) return std::nullopt;
  return error_at(number,
                  "line of " + std::to_string(bytes) + " bytes; at most " + std::to_string(kMaxLineBytes));
}

std::variant<Layout, ParseError> read_header(std::size_t number, std::string_view line) {
  if (auto too_long = check_line_length(number, line.size())) return std::move(*too_long);
  const auto fields = split_fields(line);
  if (!fields) return error_at(number, "unbalanced double quote");
  if (fields->size() > kMaxColumns) {
    return error_at(number, "header of " + std::to_string(fields->size()) + " columns; at most " +
                                std::to_string(kMaxColumns));
  }
  Layout layout;
  std::array<bool, kColumnCount> seen{};
  for (const std::string &heading : *fields) {
    const Column column = column_of(heading);
    layout.columns.push_back(column);
    if (column == kIgnored) continue;
    if (seen[column])
      return error_at(number, "column " + std::string(kColumnNames[column]) + " appears twice");
    seen[column] = true;
    layout.field_number[column] = layout.columns.size();
  }
  for (std::size_t c = kDate; c <= kVolume; ++c) {
    if (!seen[c]) return error_at(number, "header has no " + std::string(kColumnNames[c]) + " column");
  }
  layout.has_adj_close = seen[kAdjClose];
  return layout;
}

// A field in an error text, which goes to the log: escaped and cut (a 10 MB line is no 10 MB
// log line).
std::string quoted(std::string_view text) {
  return log_quoted(text);
}

// One row's fields by column; a row is read field by field straight from the line.
struct Row {
  std::array<Field, kColumnCount> fields{};
  bool words = false;  // the text goes on for eight bytes past the row's end, so past each field's start
};

// The position of the first ',' or line feed at or after `at` in `text`, or its size. Sixteen or
// eight bytes at a time: this loop sees every byte of a whole market, and a byte loop spends half
// the start-up here.
[[gnu::always_inline]] inline std::size_t field_end(std::string_view text, std::size_t at) {
#ifdef __SSE2__
  // Sixteen bytes hold every usual field whole: one step, no loop exit that depends on the
  // field's length and is mispredicted (107 ns a row with eight bytes a step, 99 with sixteen).
  while (at + 16 <= text.size()) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at));
    const __m128i ends =
        _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(',')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n')));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(ends));
    if (hits != 0) return at + static_cast<std::size_t>(std::countr_zero(hits));
    at += 16;
  }
#endif
  while (at + 8 <= text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    const std::uint64_t hits = zero_bytes(word ^ (kOnes * ',')) | zero_bytes(word ^ (kOnes * '\n'));
    if (hits != 0) return at + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
    at += 8;
  }
  while (at < text.size() && text[at] != ',' && text[at] != '\n') ++at;
  return at;
}

// The field ends of a row one after the other. Each ',' and line feed of a 64-byte stretch is a bit
// of one word, so the next end is the next set bit: no scan from each field's start, whose load
// waits for the previous field's end (two cores, --check on the market folder: 1.107 s to
// 1.057 s). Near the text's end, and without SSE2, field_end() scans.
class FieldEnds {
 public:
  // The position of the first ',' or line feed at or after `at` in `text`, or its size.
  [[gnu::always_inline]] std::size_t next(std::string_view text, std::size_t at) {
#ifdef __SSE2__
    while (true) {
      if (at - base_ >= 64) {  // outside the stretch (unsigned: before it too)
        if (at + 64 > text.size()) return field_end(text, at);
        load(text, at);
      }
      const std::uint64_t ahead = bits_ & (~std::uint64_t{0} << (at - base_));
      if (ahead != 0) return base_ + static_cast<std::size_t>(std::countr_zero(ahead));
      at = base_ + 64;
    }
#else
    return field_end(text, at);
#endif
  }

 private:
#ifdef __SSE2__
  void load(std::string_view text, std::size_t at) {
    base_ = at;
    bits_ = 0;
    for (std::size_t part = 0; part < 4; ++part) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at + 16 * part));
      const __m128i ends =
          _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(',')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n')));
      bits_ |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(ends))} << (16 * part);
    }
  }

  // The stretch starts at base_; the start value puts every position outside it.
  std::size_t base_ = std::numeric_limits<std::size_t>::max() - 63;
  std::uint64_t bits_ = 0;
#endif
};

// Bytes that make a field take the long way: blanks to trim and quotes.
constexpr std::array<bool, 256> kEdgeBytes = [] {
  std::array<bool, 256> edges{};
  edges[' '] = edges['\t'] = edges['\r'] = edges['"'] = true;
  return edges;
}();

// The usual field: neither blanks nor a quote at its ends. Takes it and moves `at` onto its comma
// or line end, or returns false and leaves both alone.
[[gnu::always_inline]] inline bool plain_field(std::string_view text, std::size_t &at, FieldEnds &ends,
                                               Field &field) {
  if (at >= text.size()) return false;
  const std::size_t end = ends.next(text, at);
  const auto first = static_cast<unsigned char>(text[at]);
  const auto last = static_cast<unsigned char>(text[end > at ? end - 1 : at]);
  if (kEdgeBytes[first] || kEdgeBytes[last]) return false;
  field = Field{std::string_view(text.data() + at, end - at), false};
  at = end;
  return true;
}

void while_blank(std::string_view text, std::size_t &at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// Reads the row that starts at `at` in `text`, every field straight into its column, and moves `at`
// past the row's line feed. `blank` tells a line of nothing but blanks, which is no row. Inlined
// into the row loop: 7% less time a row (one core, 91 to 85 ns; two cores, --check on the market
// folder 1.24 to 1.18 s); inlining read_row() as well made it slower again.
[[gnu::always_inline]] inline std::optional<ParseError> take_row(std::string_view text, std::size_t &position,
                                                                 FieldEnds &ends, std::size_t number,
                                                                 const Layout &layout, Row &row,
                                                                 bool &blank) {
  const std::size_t columns = layout.columns.size();
  const Column *const column_of_field = layout.columns.data();
  std::size_t at = position;  // a local the compiler keeps in a register: `row` might alias `position`
  std::size_t count = 0;
  blank = false;
  while (true) {
    const std::size_t begin = at;
    Field field;
    if (plain_field(text, at, ends, field)) {
      // nothing to trim or unquote: `at` is on the comma or the line end
    } else if (while_blank(text, at); at < text.size() && text[at] == '"') {
      const std::string_view line = text.substr(0, std::min(text.find('\n', at), text.size()));
      const auto quoted = next_field(line, at);
      if (!quoted) return error_at(number, "unbalanced double quote");
      field = *quoted;
      --at;  // back onto the comma or the line end
    } else {
      at = field_end(text, begin);
      field = Field{trim(text.substr(begin, at - begin)), false};
    }
    if (count < columns && column_of_field[count] != kIgnored) row.fields[column_of_field[count]] = field;
    ++count;
    const bool line_ends = at >= text.size() || text[at] == '\n';
    ++at;
    if (!line_ends) continue;
    blank = count == 1 && field.text.empty() && !field.quoted;
    break;
  }
  // The line's bytes (at is one past its line feed, or past the end): one comparison a row.
  if (at - position - 1 > kMaxLineBytes) return check_line_length(number, at - position - 1);
  position = at;
  row.words = at + 8 <= text.size();
  if (!blank && count != columns) {
    return error_at(number,
                    std::to_string(count) + " fields where the header has " + std::to_string(columns));
  }
  return std::nullopt;
}

// A day as read, prices in steps of 10^-scale for the scale the row was read at (units of 10^-8 at
// scale 8).
struct ExactDay {
  std::int32_t days_since_epoch = 0;
  std::array<std::int64_t, 5> prices{};  // open, high, low, close, adj close
  std::int64_t volume = 0;

  std::chrono::sys_days date() const { return std::chrono::sys_days{std::chrono::days{days_since_epoch}}; }
};

// What the prices of a file need so far: their decimals, and the values rounded to 8 decimals.
struct PriceTally {
  int decimals = 0;
  RoundingNote rounded;
};

// What a row holds: a day, no prices at all, an error (then in `error`), or a price that the day
// it is read into cannot hold (more decimals than its scale, or past 32 bits). Errors go out
// through a parameter so that the usual row returns a plain enum, not a variant holding a string.
enum class RowKind { kDay, kNoPrices, kError, kWider };

// The prices of a day as read_row() fills them: in 64 bits, or in the 32 bits of a stored day.
[[gnu::always_inline]] inline bool put_price(ExactDay &day, std::size_t i, std::int64_t steps) {
  day.prices[i] = steps;
  return true;
}

[[gnu::always_inline]] inline bool put_price(Day &day, std::size_t i, std::int64_t steps) {
  constexpr std::array<std::int32_t Day::*, 5> kPrices = {&Day::open, &Day::high, &Day::low, &Day::close,
                                                          &Day::adj_close};
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
  day.*kPrices[i] = static_cast<std::int32_t>(steps);
  return steps >= -kLimit && steps <= kLimit;
}

[[gnu::always_inline]] inline void adj_close_is_close(ExactDay &day) {
  day.prices[4] = day.prices[3];
}

[[gnu::always_inline]] inline void adj_close_is_close(Day &day) {
  day.adj_close = day.close;
}

// Why a number's text is not kept, for the error naming it.
std::string refusal_text(NumberStatus status, bool volume) {
  switch (status) {
    case NumberStatus::kTooSmall:
      return " is not 0 but rounds to 0 at 8 decimals";
    case NumberStatus::kTooLarge:
      return volume ? " does not fit: volumes are kept up to 9223372036854775807"
                    : " does not fit: prices are kept from -" + std::string(kMaxPriceText) + " to " +
                          std::string(kMaxPriceText);
    case NumberStatus::kNegative:
      return " is negative";
    default:
      return volume ? " is not a whole number" : " is not a price";
  }
}

// The error naming a row's field and what is wrong with it.
[[gnu::noinline]] RowKind field_error(std::size_t number, const Row &row, const Layout &layout, Column column,
                                      std::string_view why, ParseError &error) {
  error = ParseError{
      number, std::string(kColumnNames[column]) + " " + quoted(row.fields[column].text) + std::string(why),
      layout.field_number[column], std::string(kColumnNames[column])};
  return RowKind::kError;
}

// Reads a row's fields into `day`, its prices in steps of 10^-Scale: a constant, so that the
// division of the usual price, read as cents, by 10^6 at scale 2 is no division at all.
template <std::size_t Scale, typename Kept>
RowKind read_row(std::size_t number, const Row &row, const Layout &layout, DayCounter &day_number, Kept &day,
                 PriceTally &tally, ParseError &error) {
  const auto fail = [&](Column column, std::string_view why) {
    return field_error(number, row, layout, column, why, error);
  };
  const Field &date = row.fields[kDate];
  const std::int64_t when = parse_day(date.text, day_number);
  if (when == kNotADay) {
    fail(kDate, {});
    error.message = "date " + quoted(date.text) + " is not YYYY-MM-DD, MM/DD/YYYY or d-Mon-yy";
    return RowKind::kError;
  }
  day.days_since_epoch = static_cast<std::int32_t>(when);
  constexpr std::array<Column, 5> kPrices = {kOpen, kHigh, kLow, kClose, kAdjClose};
  if (std::all_of(kPrices.begin(), kPrices.end() - 1, [&](Column c) { return is_missing(row.fields[c]); })) {
    return RowKind::kNoPrices;
  }
  // Kept in a local while the row is read: through `tally` each price would wait for the last.
  // Stored days need no count: they have their scale's decimals at most (DaySink::widen()).
  constexpr bool kNarrow = std::is_same_v<Kept, Day>;
  int decimals = tally.decimals;
  std::size_t rounded = 0;
  Column first_rounded = kClose;
  for (std::size_t i = 0; i < kPrices.size(); ++i) {
    const Column column = kPrices[i];
    if (column == kAdjClose && (!layout.has_adj_close || is_missing(row.fields[kAdjClose]))) {
      adj_close_is_close(day);
      break;
    }
    if (const std::int64_t cents = two_decimal_cents(row.fields[column], row.words); cents >= 0) {
      // Eight digits at most: at scale 2 they always fit 32 bits.
      const bool fits = put_price(day, i, cents * kUnitsPerStep[2] / kUnitsPerStep[Scale]);
      if (Scale > 2 && !fits) return RowKind::kWider;
      if constexpr (!kNarrow) decimals = std::max(decimals, 2);
      continue;
    }
    const PriceRead price = Scale == 2 ? parse_price_aside(row.fields[column], row.words)
                                       : parse_price(row.fields[column], row.words);
    if (price.status != NumberStatus::kExact && price.status != NumberStatus::kRounded) {
      return fail(column, refusal_text(price.status, false));
    }
    if (static_cast<std::size_t>(price.decimals) > Scale) return RowKind::kWider;
    if (!put_price(day, i, price.units / kUnitsPerStep[Scale])) return RowKind::kWider;
    if constexpr (!kNarrow) decimals = std::max(decimals, price.decimals);
    if (price.status == NumberStatus::kRounded && rounded++ == 0) first_rounded = column;
  }
  tally.decimals = decimals;
  if (rounded > 0) {  // counted once the row is kept: a row read again is not counted twice
    if (tally.rounded.values == 0) {
      tally.rounded.line = number;
      tally.rounded.column = layout.field_number[first_rounded];
      tally.rounded.column_name = kColumnNames[first_rounded];
    }
    tally.rounded.values += rounded;
  }
  day.volume = 0;
  if (!is_missing(row.fields[kVolume])) {
    const VolumeRead volume = parse_volume(row.fields[kVolume], row.words);
    if (volume.status != NumberStatus::kExact) return fail(kVolume, refusal_text(volume.status, true));
    day.volume = volume.value;
  }
  return RowKind::kDay;
}

// read_row() into a stored day, at a scale known only at run time.
RowKind read_row_at(std::size_t scale, std::size_t number, const Row &row, const Layout &layout,
                    DayCounter &day_number, Day &day, PriceTally &tally, ParseError &error) {
  switch (scale) {
    case 2:
      return read_row<2>(number, row, layout, day_number, day, tally, error);
    case 3:
      return read_row<3>(number, row, layout, day_number, day, tally, error);
    case 4:
      return read_row<4>(number, row, layout, day_number, day, tally, error);
    case 5:
      return read_row<5>(number, row, layout, day_number, day, tally, error);
    case 6:
      return read_row<6>(number, row, layout, day_number, day, tally, error);
    case 7:
      return read_row<7>(number, row, layout, day_number, day, tally, error);
    default:
      return read_row<kPriceDecimals>(number, row, layout, day_number, day, tally, error);
  }
}

bool is_blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return is_blank(c); });
}

// Hands every day of a price file to `sink`, in file order: sink.take(line_number, day) with a
// stored day in steps of 10^-sink.scale() while sink.narrow(), else with an exact day; a row that
// a stored day cannot hold is read again as an exact one after sink.widen(). `tally` receives what
// the prices need.
template <typename Sink>
std::variant<PriceFile, ParseError> read_days(std::string_view text, PriceTally &tally, Sink &sink) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::size_t at = 0;
  std::size_t number = 0;
  std::optional<Layout> layout;
  while (!layout && at < text.size()) {  // blank lines, then the header
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (is_blank_line(line)) continue;
    auto header = read_header(number, line);
    if (auto *failure = std::get_if<ParseError>(&header)) return std::move(*failure);
    layout = std::move(std::get<Layout>(header));
  }
  if (!layout) return error_at(1, "file is empty, a header line is needed");
  PriceFile file;
  Row row;
  FieldEnds ends;
  DayCounter day_number;
  ParseError error;
  bool blank = false;
  while (at < text.size()) {
    ++number;
    if (auto failure = take_row(text, at, ends, number, *layout, row, blank)) return std::move(*failure);
    if (blank) continue;
    RowKind kind = RowKind::kWider;
    if (sink.narrow()) {
      Day day;
      kind = read_row_at(sink.scale(), number, row, *layout, day_number, day, tally, error);
      if (kind == RowKind::kDay) sink.take(number, day);
      if (kind == RowKind::kWider) sink.widen();
    }
    if (kind == RowKind::kWider) {
      ExactDay day;
      kind = read_row<kPriceDecimals>(number, row, *layout, day_number, day, tally, error);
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
ParseError same_date_error(std::string_view text, std::chrono::sys_days day) {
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
  (void)read_days(text, tally, sink);
  const std::vector<std::size_t> &lines = sink.lines;
  const std::size_t first = lines.empty() ? 0 : lines[0];
  const std::size_t second = lines.size() < 2 ? first : lines[1];
  return error_at(second, "second row for the same date " + iso_date(day) + ", the first is line " +
                              std::to_string(first));
}

// Copies exact days as `Step` units (10^-decimals) each into `file`, in the order of `days`; the
// division is by a constant, one instance per number of decimals.
template <std::int64_t Step, typename Days>
void store_days(const Days &days, bool wide, PriceFile &file) {
  file.days.resize(days.size());
  if (wide) file.prices.high_words.resize(days.size());
  std::size_t i = 0;
  for (const ExactDay &read : days) {
    std::array<std::int64_t, 5> steps{};
    for (std::size_t p = 0; p < steps.size(); ++p) steps[p] = read.prices[p] / Step;
    const auto low = [&](std::size_t p) {
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(steps[p])));
    };
    file.days[i] = Day{read.days_since_epoch, low(0), low(1), low(2), low(3), low(4), read.volume};
    if (wide) {
      for (std::size_t p = 0; p < steps.size(); ++p)
        file.prices.high_words[i][p] = static_cast<std::int32_t>(steps[p] >> 32);
    }
    ++i;
  }
}

// Keeps exact days in steps of 10^-decimals, the fewest decimals that hold every price; in 32 bits
// each where the widest price fits, else with their high words too.
template <typename Days>
void store_days(const Days &days, int needed_decimals, PriceFile &file) {
  std::int64_t widest = 0;
  for (const ExactDay &day : days) {
    for (const std::int64_t units : day.prices) widest = std::max(widest, units < 0 ? -units : units);
  }
  const auto decimals = static_cast<std::size_t>(needed_decimals);
  file.prices.decimals = static_cast<std::uint8_t>(decimals);
  const bool wide = widest / kUnitsPerStep[decimals] > std::numeric_limits<std::int32_t>::max();
  [&]<std::size_t... D>(std::index_sequence<D...>) {
    ((decimals == D ? store_days<kUnitsPerStep[D]>(days, wide, file) : void()), ...);
  }
  (std::make_index_sequence<kUnitsPerStep.size()>{});
}

// Where parse_price_file() puts the days as it reads them. While every price of the file fits 32
// bits in steps of the first row's decimals (at least 2), straight into days as they are stored,
// 32 bytes each; from the first price that does not, into exact days in units of 10^-8, the days
// so far turned into them, so that only the row that could not be held is read twice. Reading
// exact days for every file and narrowing them afterwards made a whole market's start-up a fifth
// slower.
class DaySink {
 public:
  DaySink(std::vector<Day> &narrow, std::vector<ExactDay> &exact, PriceTally &tally)
      : narrow_(narrow), exact_(exact), tally_(tally) {
    narrow_.clear();
    exact_.clear();
  }

  std::size_t scale() const { return narrow() ? narrow_scale_ : kPriceDecimals; }
  bool narrow() const { return mode_ == Mode::kNarrow; }

  void take(std::size_t, const Day &day) {
    follow_order(day.days_since_epoch);
    narrow_.push_back(day);
  }

  void take(std::size_t, const ExactDay &day) {
    follow_order(day.days_since_epoch);
    if (mode_ == Mode::kFirst) {
      start(day);
    } else {
      exact_.push_back(day);
    }
  }

  // From steps of the narrow scale to units of 10^-8, for a row with more decimals.
  void widen() {
    if (mode_ != Mode::kNarrow) return;
    exact_.reserve(narrow_.size() + 1);
    for (const Day &day : narrow_) {
      exact_.push_back(in_units(
          ExactDay{day.days_since_epoch, {day.open, day.high, day.low, day.close, day.adj_close}, day.volume},
          narrow_scale_));
    }
    narrow_.clear();
    mode_ = Mode::kExact;
    tally_.decimals = std::max(tally_.decimals, static_cast<int>(narrow_scale_));
  }

  // The days, newest first, into `file`; an error for two rows of one date.
  std::optional<ParseError> finish(std::string_view text, PriceFile &file) {
    if (mode_ == Mode::kExact) {
      if (!oldest_first_ && !newest_first_) {
        if (auto error = sort_newest_first(text, exact_)) return error;
      }
      if (oldest_first_) {
        store_days(std::ranges::reverse_view(exact_), tally_.decimals, file);
      } else {
        store_days(exact_, tally_.decimals, file);
      }
      return std::nullopt;
    }
    if (!oldest_first_ && !newest_first_) {
      if (auto error = sort_newest_first(text, narrow_)) return error;
    }
    file.days = oldest_first_ ? std::vector<Day>(narrow_.rbegin(), narrow_.rend())
                              : std::vector<Day>(narrow_.begin(), narrow_.end());
    file.prices.decimals = static_cast<std::uint8_t>(narrow_scale_);
    return std::nullopt;
  }

 private:
  enum class Mode { kFirst, kNarrow, kExact };

  // Downloads come oldest first, the service's own answers newest first: the order is followed
  // while the rows are read, and only a file in neither order is sorted.
  void follow_order(std::int32_t day) {
    if (any_) {
      oldest_first_ = oldest_first_ && day > last_;
      newest_first_ = newest_first_ && day < last_;
    }
    any_ = true;
    last_ = day;
  }

  // The first row, read in units, chooses the narrow scale.
  void start(const ExactDay &day) {
    narrow_scale_ = static_cast<std::size_t>(std::max(2, tally_.decimals));
    Day stored{day.days_since_epoch, 0, 0, 0, 0, 0, day.volume};
    bool fits = true;
    for (std::size_t p = 0; p < day.prices.size(); ++p) {
      fits = put_price(stored, p, day.prices[p] / kUnitsPerStep[narrow_scale_]) && fits;
    }
    mode_ = fits ? Mode::kNarrow : Mode::kExact;
    if (fits) {
      narrow_.push_back(stored);
    } else {
      exact_.push_back(day);
    }
  }

  static ExactDay in_units(ExactDay day, std::size_t scale) {
    for (std::int64_t &price : day.prices) price *= kUnitsPerStep[scale];
    return day;
  }

  template <typename Kept>
  static std::optional<ParseError> sort_newest_first(std::string_view text, std::vector<Kept> &days) {
    const auto newer = [](const Kept &a, const Kept &b) { return a.days_since_epoch > b.days_since_epoch; };
    std::sort(days.begin(), days.end(), newer);
    const auto same = std::adjacent_find(days.begin(), days.end(), [](const Kept &a, const Kept &b) {
      return a.days_since_epoch == b.days_since_epoch;
    });
    if (same == days.end()) return std::nullopt;
    return same_date_error(text, same->date());
  }

  std::vector<Day> &narrow_;
  std::vector<ExactDay> &exact_;
  PriceTally &tally_;
  Mode mode_ = Mode::kFirst;
  std::size_t narrow_scale_ = 2;  // the decimals of the stored days' steps
  bool any_ = false;
  std::int32_t last_ = 0;
  bool oldest_first_ = true;
  bool newest_first_ = true;
};

}  // namespace

std::variant<PriceFile, ParseError> parse_price_file(std::string_view text) {
  // The days are read into buffers of the thread's, kept from file to file, and copied once, in
  // the service's order, into a vector of exactly their number: a whole market holds no spare
  // capacity, and no day is copied to grow the vector. (Counting the lines first to size the
  // vector, then reversing it in place, cost 7 ns a row more.) A huge file's buffers are let go.
  constexpr std::size_t kKeptDays = std::size_t{1} << 16;
  thread_local std::vector<Day> narrow;
  thread_local std::vector<ExactDay> exact;
  PriceTally tally;
  DaySink sink(narrow, exact, tally);
  auto result = read_days(text, tally, sink);
  if (auto *file = std::get_if<PriceFile>(&result)) {
    file->rounded = tally.rounded;
    if (auto error = sink.finish(text, *file)) result = std::move(*error);
  }
  if (narrow.capacity() > kKeptDays) narrow = std::vector<Day>();
  if (exact.capacity() > kKeptDays) exact = std::vector<ExactDay>();
  return result;
}

namespace {

// The first `max` bytes of `text`, or up to three fewer, so that no UTF-8 character is split. Bytes
// that are no UTF-8 (a run of continuation bytes) are cut at `max`: a name never ends up empty.
std::string_view cut_at_character(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  const auto continues = [&](std::size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  std::size_t end = max;
  while (end + 3 > max && end > 0 && continues(end)) --end;
  return text.substr(0, continues(end) ? max : end);
}

}  // namespace

std::variant<std::map<std::string, std::string>, ParseError> parse_names_file(std::string_view text,
                                                                              NameCuts *cuts) {
  std::map<std::string, std::string> names;
  bool have_header = false;
  const auto error =
      for_each_line(text, [&](std::size_t number, std::string_view line) -> std::optional<ParseError> {
        const std::string_view content = trim(line);
        if (content.empty() || content.front() == '#') return std::nullopt;
        const auto fields = split_fields(line);
        if (!fields) return error_at(number, "unbalanced double quote");
        if (!have_header) {
          if (fields->size() != 2 || !equals_ignoring_case((*fields)[0], "symbol") ||
              !equals_ignoring_case((*fields)[1], "name")) {
            return error_at(number, "header must be Symbol,Name");
          }
          have_header = true;
          return std::nullopt;
        }
        if (fields->size() != 2) return error_at(number, "a row is SYMBOL,NAME");
        const std::string &symbol = (*fields)[0];
        const std::string &name = (*fields)[1];
        if (!is_valid_symbol(symbol)) return error_at(number, quoted(symbol) + " is not a symbol");
        const bool has_control = std::any_of(name.begin(), name.end(), [](char c) {
          const auto u = static_cast<unsigned char>(c);
          return u < 0x20 || u == 0x7F;
        });
        if (has_control) return error_at(number, "name holds a control character");
        if (name.empty()) return error_at(number, "name is empty");
        const std::string_view kept = cut_at_character(name, kMaxNameBytes);
        if (kept.size() < name.size() && cuts != nullptr && cuts->count++ == 0) cuts->first_line = number;
        if (!names.emplace(symbol, std::string(kept)).second)
          return error_at(number, "second row for " + symbol);
        return std::nullopt;
      });
  if (error) return *error;
  if (!have_header) return error_at(1, "header must be Symbol,Name");
  return names;
}

}  // namespace tickora::service
