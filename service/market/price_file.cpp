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
#include <tuple>
#include <type_traits>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "format.h"
#include "log.h"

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
[[gnu::always_inline]] inline std::optional<Field> next_field(std::string_view line, std::size_t &at,
                                                              char separator = ',') {
  while (at < line.size() && line[at] != separator && is_blank(line[at])) ++at;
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
    while (at < line.size() && line[at] != separator && is_blank(line[at])) ++at;
    if (at < line.size() && line[at] != separator) return std::nullopt;
    ++at;
    return Field{line.substr(begin, end - begin), true};
  }
  const std::size_t begin = at;
  while (at < line.size() && line[at] != separator) ++at;  // fields are short: a plain loop beats find()
  const Field field{trim(line.substr(begin, at - begin)), false};
  ++at;
  return field;
}

// Every field of a short line, quotes undoubled (the header, names.csv).
std::optional<std::vector<std::string>> split_fields(std::string_view line, char separator = ',') {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at <= line.size()) {
    const auto field = next_field(line, at, separator);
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

// The first `c` in a short text at or after `from`, or npos: a plain loop, where find() calls
// memchr() once a field (a tenth of investing.com's start-up).
[[gnu::always_inline]] inline std::size_t position_of(std::string_view text, char c, std::size_t from = 0) {
  for (std::size_t at = from; at < text.size(); ++at) {
    if (text[at] == c) return at;
  }
  return std::string_view::npos;
}

// Day, month and four-digit year parted by `separator`, one or two digits for day and month:
// M/D/YYYY (month first, as US exports write it) or D.M.YYYY (as European exports write it).
std::int64_t separated_day(std::string_view text, char separator, bool month_first, DayCounter &day_number) {
  const std::size_t first = position_of(text, separator);
  const std::size_t second = position_of(text, separator, first + 1);
  if (second == std::string_view::npos || text.size() - second - 1 != 4) return kNotADay;
  const auto leading = whole_number(text.substr(0, first), 2);
  const auto middle = whole_number(text.substr(first + 1, second - first - 1), 2);
  const auto year = whole_number(text.substr(second + 1), 4);
  if (!year || !leading || !middle) return kNotADay;
  return month_first ? day_number(*year, *leading, *middle) : day_number(*year, *middle, *leading);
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

// YYYYMMDD, as stooq's bulk files write it.
std::int64_t compact_day(std::string_view text, DayCounter &day_number) {
  const auto year = whole_number(text.substr(0, 4), 4);
  const auto month = whole_number(text.substr(4, 2), 2);
  const auto day = whole_number(text.substr(6, 2), 2);
  if (!year || !month || !day) return kNotADay;
  return day_number(*year, *month, *day);
}

// A date in any of the forms read. A time after the date ("2023-01-03 00:00:00-05:00") is left
// aside: the trading day is the date as written, whatever the offset.
[[gnu::always_inline]] inline std::int64_t parse_day(std::string_view text, DayCounter &day_number) {
  if (text.size() >= 10 && text[4] == '-') {
    if (text.size() == 10) return iso_day(text, day_number);
    if (text[10] != ' ' && text[10] != 'T') return kNotADay;
    return iso_day(text.substr(0, 10), day_number);
  }
  if (position_of(text, '/') != std::string_view::npos) return separated_day(text, '/', true, day_number);
  if (position_of(text, '.') != std::string_view::npos) return separated_day(text, '.', false, day_number);
  if (text.size() == 8 && text[0] >= '0' && text[0] <= '9') {
    if (const std::int64_t day = compact_day(text, day_number); day != kNotADay) return day;
  }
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

// yfinance's single-precision noise, "131.52999877929688": 1 to 8 digits before the point and 9
// to 16 after it, 18 at most in all, read in three words (the last ends at most 7 bytes past the
// field) and handed to read_widened_float(). kNotANumber for any other text.
[[gnu::always_inline]] inline PriceRead widened_float_text(const char *text, std::size_t point,
                                                           std::size_t decimals) {
  if (decimals > 16 || point + decimals > 18) return PriceRead{};
  const std::uint64_t head = load_word(text);
  const std::uint64_t first = load_word(text + point + 1);
  const std::uint64_t rest = load_word(text + point + 9);
  if (!all_digits(head, low_bytes(point)) || !all_digits(first, ~std::uint64_t{0}) ||
      !all_digits(rest, low_bytes(decimals - 8)))
    return PriceRead{};
  const std::uint64_t fraction =
      word_value(first, 8) * static_cast<std::uint64_t>(kUnitsPerStep[16 - decimals]) +
      word_value(rest, decimals - 8);
  const std::uint64_t whole = word_value(head, point);
  return read_widened_float(whole * static_cast<std::uint64_t>(kUnitsPerWhole) *
                                    static_cast<std::uint64_t>(kUnitsPerStep[16 - decimals]) +
                                fraction,
                            decimals);
}

// A price of more decimals, "d+.d+" with 1 to 8 digits on either side of the point, read from one
// word (two above eight bytes) when eight bytes may be read: no branch per digit. kNotANumber for
// any other text, which read_price() then reads. Cents take two_decimal_cents() first: this
// reader costs them 220 more instructions a row of seven fields.
[[gnu::always_inline]] inline PriceRead plain_decimal(const Field &field, bool words) {
  const std::size_t size = field.text.size();
  if (!words || size < 3 || size > 19) return PriceRead{};
  const char *const text = field.text.data();
  const std::uint64_t head = load_word(text);
  const std::uint64_t dots = zero_bytes(head ^ (kOnes * '.'));
  const std::size_t point = dots != 0 ? static_cast<std::size_t>(std::countr_zero(dots)) / 8 : 8;
  const std::size_t decimals = size - point - 1;
  if (point == 0 || point >= size || decimals == 0 || text[point] != '.') return PriceRead{};
  if (decimals > 8) return widened_float_text(text, point, decimals);
  if (size > 17) return PriceRead{};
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

// The columns a row is read into. kTicker and kPeriod are checked against the file, the kChecked
// ones (from kFirstChecked on) are read as numbers and not served.
enum Column : std::uint8_t {
  kDate,
  kOpen,
  kHigh,
  kLow,
  kClose,
  kVolume,
  kAdjClose,
  kTicker,
  kPeriod,
  kFirstChecked,
  kColumnCount = kFirstChecked + 8,
  kChecked = 0xFE,  // from a heading: the next free checked column
  kIgnored = 0xFF,
};

constexpr std::array<std::string_view, kFirstChecked> kColumnNames = {
    "Date", "Open", "High", "Low", "Close", "Volume", "Adj Close", "<TICKER>", "<PER>"};

// A heading as compared: case, surrounding blanks and '*', and stooq's "<...>" do not count.
std::string_view bare_heading(std::string_view heading) {
  heading = trim(heading);
  while (!heading.empty() && heading.back() == '*') heading.remove_suffix(1);
  heading = trim(heading);
  if (heading.size() > 2 && heading.front() == '<' && heading.back() == '>')
    heading = heading.substr(1, heading.size() - 2);
  return heading;
}

// The column a heading names, in any of the forms below.
Column column_of(std::string_view heading) {
  heading = bare_heading(heading);
  struct Alias {
    std::string_view name;
    Column column;
  };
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
  return kIgnored;
}

// The forms of price file that are read, each known by its header alone: the separator, and the
// headings that only it has (every one must be there). The first row that matches names the form.
// Whatever the form, its columns are found by name in any order, any of the dates below is read,
// and the rows may come in any order.
struct PriceForm {
  std::string_view name;
  char separator;
  std::array<std::string_view, 2> marks;  // bare headings, '|' between names; empty ones are no mark
  bool three_line_header;                 // yfinance's Price / Ticker / Date lines
  std::string_view header;                // as the source writes it
  std::string_view dates;
  std::string_view volumes;  // "exact", or "approximate" where a source rounds them
};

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

// The columns of a price file, from its header line.
struct Layout {
  std::vector<Column> columns;                           // one per field of a row
  std::array<std::size_t, kColumnCount> field_number{};  // of each column in a row, from 1
  std::array<std::string, kColumnCount> names;           // each column's heading, for errors
  std::size_t needed_fields = 0;  // up to the last named heading: empty ones may be left out
  std::size_t checked = 0;        // checked columns, from kFirstChecked on
  bool has_adj_close = false;
  bool checks_others = false;  // <TICKER>, <PER> or checked columns
  char separator = ',';
  bool decimal_comma = false;  // ';' files: "16.952,33"
  std::string_view form;
  std::string_view symbol;                      // the file's, for <TICKER>; empty for none
  std::array<std::string_view, 3> header = {};  // the header's lines, skipped where repeated
};

// The separator of a header line: the one of ',', ';' and tab that it holds most of, outside quotes.
char separator_of(std::string_view line) {
  std::array<std::size_t, 3> counts{};
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ',') ++counts[0];
    if (c == ';') ++counts[1];
    if (c == '\t') ++counts[2];
  }
  if (counts[2] > 0 && counts[2] >= counts[0] && counts[2] >= counts[1]) return '\t';
  return counts[1] > counts[0] ? ';' : ',';
}

// Whether `heading` is one of the '|'-separated names of `mark`.
bool marks_heading(std::string_view mark, std::string_view heading) {
  while (!mark.empty()) {
    const std::size_t bar = std::min(mark.find('|'), mark.size());
    if (equals_ignoring_case(mark.substr(0, bar), heading)) return true;
    mark.remove_prefix(std::min(bar + 1, mark.size()));
  }
  return false;
}

std::string_view form_of(const std::vector<std::string> &headings, char separator, bool three_lines) {
  for (const PriceForm &form : kForms) {
    if (form.separator != separator || form.three_line_header != three_lines) continue;
    const bool marked = std::all_of(form.marks.begin(), form.marks.end(), [&](std::string_view mark) {
      return mark.empty() || std::any_of(headings.begin(), headings.end(), [&](const std::string &heading) {
               return marks_heading(mark, bare_heading(heading));
             });
    });
    if (marked) return form.name;
  }
  return kForms.back().name;
}

std::optional<ParseError> check_line_length(std::size_t number, std::size_t bytes) {
  if (bytes <= kMaxLineBytes) return std::nullopt;
  return error_at(number,
                  "line of " + std::to_string(bytes) + " bytes; at most " + std::to_string(kMaxLineBytes));
}

std::variant<Layout, ParseError> read_header(std::size_t number, std::string_view line,
                                             bool three_lines = false) {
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
  layout.decimal_comma = separator == ';';
  layout.form = form_of(*fields, separator, three_lines);
  layout.header[0] = line;
  std::array<bool, kColumnCount> seen{};
  for (const std::string &heading : *fields) {
    Column column = layout.columns.empty() && three_lines ? kDate : column_of(heading);
    if (column == kChecked) {
      if (layout.checked == kColumnCount - kFirstChecked)
        return error_at(number, "more than " + std::to_string(layout.checked) + " columns of other numbers");
      column = static_cast<Column>(kFirstChecked + layout.checked++);
    }
    layout.columns.push_back(column);
    if (!bare_heading(heading).empty()) layout.needed_fields = layout.columns.size();
    if (column == kIgnored) continue;
    if (seen[column])
      return error_at(number, "column " + std::string(bare_heading(heading)) + " appears twice");
    seen[column] = true;
    layout.field_number[column] = layout.columns.size();
    layout.names[column] =
        column < kFirstChecked ? std::string(kColumnNames[column]) : std::string(trim(heading));
  }
  for (std::size_t c = kDate; c <= kVolume; ++c) {
    if (!seen[c]) return error_at(number, "header has no " + std::string(kColumnNames[c]) + " column");
  }
  layout.has_adj_close = seen[kAdjClose];
  layout.checks_others = seen[kTicker] || seen[kPeriod] || layout.checked > 0;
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

// The position of the first separator or line feed at or after `at` in `text`, or its size.
// Sixteen or eight bytes at a time: this loop sees every byte of a whole market, and a byte loop
// spends half the start-up here.
[[gnu::always_inline]] inline std::size_t field_end(std::string_view text, std::size_t at, char separator) {
#ifdef __SSE2__
  // Sixteen bytes hold every usual field whole: one step, no loop exit that depends on the
  // field's length and is mispredicted (107 ns a row with eight bytes a step, 99 with sixteen).
  const __m128i separators = _mm_set1_epi8(separator);
  while (at + 16 <= text.size()) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at));
    const __m128i ends =
        _mm_or_si128(_mm_cmpeq_epi8(chunk, separators), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n')));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(ends));
    if (hits != 0) return at + static_cast<std::size_t>(std::countr_zero(hits));
    at += 16;
  }
#endif
  const std::uint64_t separator_bytes = kOnes * static_cast<unsigned char>(separator);
  while (at + 8 <= text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    const std::uint64_t hits = zero_bytes(word ^ separator_bytes) | zero_bytes(word ^ (kOnes * '\n'));
    if (hits != 0) return at + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
    at += 8;
  }
  while (at < text.size() && text[at] != separator && text[at] != '\n') ++at;
  return at;
}

// The field ends of a row one after the other. Each ',' and line feed of a 64-byte stretch is a bit
// of one word, so the next end is the next set bit: no scan from each field's start, whose load
// waits for the previous field's end (two cores, --check on the market folder: 1.107 s to
// 1.057 s). Near the text's end, and without SSE2, field_end() scans.
class FieldEnds {
 public:
  explicit FieldEnds(char separator) : separator_(separator) {}

  // The position of the first separator or line feed at or after `at` in `text`, or its size.
  [[gnu::always_inline]] std::size_t next(std::string_view text, std::size_t at) {
#ifdef __SSE2__
    while (true) {
      if (at - base_ >= 64) {  // outside the stretch (unsigned: before it too)
        if (at + 64 > text.size()) return field_end(text, at, separator_);
        load(text, at);
      }
      const std::uint64_t ahead = bits_ & (~std::uint64_t{0} << (at - base_));
      if (ahead != 0) return base_ + static_cast<std::size_t>(std::countr_zero(ahead));
      at = base_ + 64;
    }
#else
    return field_end(text, at, separator_);
#endif
  }

 private:
  char separator_;
#ifdef __SSE2__
  void load(std::string_view text, std::size_t at) {
    base_ = at;
    bits_ = 0;
    const __m128i separators = _mm_set1_epi8(separator_);
    for (std::size_t part = 0; part < 4; ++part) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at + 16 * part));
      const __m128i ends =
          _mm_or_si128(_mm_cmpeq_epi8(chunk, separators), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n')));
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

// The usual quoted field, "4,704.81": its closing quote right before the separator or the line
// end, no quote or line feed inside. Takes it and moves `at` onto that end, or returns false and
// leaves both alone for next_field().
[[gnu::always_inline]] inline bool closed_quote(std::string_view text, std::size_t &at, char separator,
                                                Field &field) {
  std::size_t close = at + 1;  // fields are short: a plain loop beats memchr() twice
  while (close < text.size() && text[close] != '"' && text[close] != '\n') ++close;
  if (close == text.size() || text[close] != '"') return false;
  const std::size_t end = close + 1;
  if (end < text.size() && text[end] != separator && text[end] != '\n') return false;
  const char *const open = text.data() + at + 1;
  const std::size_t size = close - at - 1;
  field = Field{std::string_view(open, size), true};
  at = end;
  return true;
}

void while_blank(std::string_view text, std::size_t &at, char separator) {
  while (at < text.size() && text[at] != separator && (text[at] == ' ' || text[at] == '\t')) ++at;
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
  bool filled_past = false;  // a field past the header's columns holds text
  std::size_t line_end = 0;  // found at the row's first quoted field
  blank = false;
  while (true) {
    const std::size_t begin = at;
    Field field;
    if (plain_field(text, at, ends, field)) {
      // nothing to trim or unquote: `at` is on the comma or the line end
    } else if (while_blank(text, at, layout.separator); at < text.size() && text[at] == '"') {
      if (!closed_quote(text, at, layout.separator, field)) {  // blanks after it, a doubled quote
        if (line_end < at) line_end = std::min(text.find('\n', at), text.size());  // once a row
        const auto quoted = next_field(text.substr(0, line_end), at, layout.separator);
        if (!quoted) return error_at(number, "unbalanced double quote");
        field = *quoted;
        --at;  // back onto the separator or the line end
      }
    } else {
      at = field_end(text, begin, layout.separator);
      field = Field{trim(text.substr(begin, at - begin)), false};
    }
    if (count < columns) {
      if (column_of_field[count] != kIgnored) row.fields[column_of_field[count]] = field;
    } else {
      filled_past = filled_past || !field.text.empty() || field.quoted;
    }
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
  // Pasted files: empty fields past the header's, or empty trailing headings' fields left out.
  if (!blank && (count < layout.needed_fields || filled_past)) {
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

// What a number of the file must look like, for an error on one that does not.
std::string number_hint(const Layout &layout) {
  const std::string separator =
      layout.separator == '\t' ? "tab" : "\"" + std::string(1, layout.separator) + "\"";
  return " (this file uses " + separator + " as field separator and " +
         (layout.decimal_comma ? "\",\" as decimal comma, \".\" between thousands)"
                               : "\".\" as decimal point)");
}

// The error naming a row's field and what is wrong with it.
[[gnu::noinline]] RowKind field_error(std::size_t number, const Row &row, const Layout &layout, Column column,
                                      std::string_view why, ParseError &error) {
  const std::string_view text = row.fields[column].text;
  std::string message = layout.names[column] + " " + quoted(text) + std::string(why);
  if (why.ends_with("not a price") || why.ends_with("not a whole number") || why.ends_with("not a number")) {
    if (text.find_first_of(",.;") != std::string_view::npos) message += number_hint(layout);
  }
  error = ParseError{number, std::move(message), layout.field_number[column], layout.names[column]};
  return RowKind::kError;
}

// A number of a ';' file, "16.952,33" or "16952,33", in `buffer` as read_price() reads it
// ("16952.33"): '.' may group the whole part's digits in threes. Empty when it is not written so,
// for read_price() to refuse.
std::string_view from_decimal_comma(std::string_view text, std::array<char, 64> &buffer) {
  if (text.size() > buffer.size()) return {};
  std::size_t size = 0;
  std::size_t group = 0;     // digits since the last '.'
  bool grouped = false;      // a '.' was seen
  bool after_point = false;  // the ',' was seen
  for (const char c : text) {
    if (c == '.' || c == ',') {
      const bool group_ok = grouped ? group == 3 : group >= 1 && group <= 3;
      if (after_point || (c == '.' && !group_ok) || (c == ',' && grouped && group != 3)) return {};
      grouped = grouped || c == '.';
      after_point = c == ',';
      group = 0;
      if (c == ',') buffer[size++] = '.';
      continue;
    }
    if (c >= '0' && c <= '9') ++group;
    buffer[size++] = c;
  }
  if (grouped && !after_point && group != 3) return {};
  return std::string_view(buffer.data(), size);
}

// A price of a ';' file.
[[gnu::noinline]] PriceRead decimal_comma_price(const Field &field) {
  std::array<char, 64> buffer{};  // past the converted text, eight bytes may always be read
  return parse_price(Field{from_decimal_comma(field.text, buffer), false}, true);
}

// A volume that is no plain whole number: with a K, M or B suffix ("230.50K"), in scientific
// notation ("1.5e6"), with a fraction, or in a ';' file's digits. Rounded to a whole share, half
// up: such volumes are approximate.
[[gnu::noinline]] VolumeRead approximate_volume(const Field &field, bool decimal_comma) {
  std::array<char, 64> buffer{};
  std::string_view text = decimal_comma ? from_decimal_comma(field.text, buffer) : field.text;
  const bool grouped = field.quoted && !decimal_comma;
  if (decimal_comma) {  // elsewhere parse_volume() has tried this
    if (const VolumeRead whole = read_volume(text, false); whole.status != NumberStatus::kNotANumber)
      return whole;
  }
  std::int64_t scale = 1;
  if (!text.empty()) {
    constexpr std::array<std::pair<char, std::int64_t>, 3> kSuffixes = {
        {{'k', 1'000}, {'m', 1'000'000}, {'b', 1'000'000'000}}};
    for (const auto &[letter, factor] : kSuffixes) {
      if (lower_ascii(text.back()) == letter) {
        scale = factor;
        text.remove_suffix(1);
      }
    }
  }
  if (text.starts_with('$') || text.starts_with("-$")) return VolumeRead{};  // a price's sign, not a volume's
  const PriceRead read = read_price(text, grouped);
  if (read.status == NumberStatus::kTooLarge) return VolumeRead{0, NumberStatus::kTooLarge};
  if (read.status != NumberStatus::kExact && read.status != NumberStatus::kRounded) return VolumeRead{};
  if (read.units < 0) return VolumeRead{0, NumberStatus::kNegative};
  const std::int64_t whole = read.units / kUnitsPerWhole;
  const std::int64_t fraction = read.units % kUnitsPerWhole;  // below 10^8: times 10^9 fits
  if (whole > std::numeric_limits<std::int64_t>::max() / scale - 1)
    return VolumeRead{0, NumberStatus::kTooLarge};
  return VolumeRead{whole * scale + (fraction * scale + kUnitsPerWhole / 2) / kUnitsPerWhole,
                    NumberStatus::kExact};
}

// "-d.d": an optional '-', digits and at most one '.' among them.
bool plain_number(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  const std::size_t point = position_of(text, '.');
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (point == std::string_view::npos) return !text.empty() && digits(text);
  return text.size() > 1 && digits(text.substr(0, point)) && digits(text.substr(point + 1));
}

// The fields a row has besides its day: stooq's <TICKER> and <PER>, and the numbers that are read
// and not served. False, with `error` set, for one that is wrong.
[[gnu::noinline]] bool check_other_fields(std::size_t number, const Row &row, const Layout &layout,
                                          ParseError &error) {
  if (layout.field_number[kPeriod] != 0 && !equals_ignoring_case(row.fields[kPeriod].text, "D")) {
    field_error(number, row, layout, kPeriod, " is not D: only daily data is served", error);
    return false;
  }
  if (layout.field_number[kTicker] != 0 && !layout.symbol.empty() &&
      !equals_ignoring_case(row.fields[kTicker].text, layout.symbol)) {
    field_error(number, row, layout, kTicker,
                " is not the file's symbol " + std::string(layout.symbol) + " (taken from its name)", error);
    return false;
  }
  for (std::size_t i = 0; i < layout.checked; ++i) {
    const auto column = static_cast<Column>(kFirstChecked + i);
    const Field &field = row.fields[column];
    if (is_missing(field)) continue;
    std::string_view text = field.text;
    if (text.ends_with('%')) text.remove_suffix(1);
    if (plain_number(text)) continue;  // the usual <OPENINT>, "0.0000" or "-0.80", at once
    std::array<char, 64> buffer{};
    if (layout.decimal_comma) text = from_decimal_comma(text, buffer);
    const PriceRead read = read_price(text, field.quoted && !layout.decimal_comma);
    if (read.status == NumberStatus::kNotANumber) {
      field_error(number, row, layout, column, " is not a number", error);
      return false;
    }
  }
  return true;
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
    error.message =
        "date " + quoted(date.text) + " is not YYYY-MM-DD, MM/DD/YYYY, DD.MM.YYYY, YYYYMMDD or d-Mon-yy";
    return RowKind::kError;
  }
  day.days_since_epoch = static_cast<std::int32_t>(when);
  constexpr std::array<Column, 5> kPrices = {kOpen, kHigh, kLow, kClose, kAdjClose};
  if (std::all_of(kPrices.begin(), kPrices.end() - 1, [&](Column c) { return is_missing(row.fields[c]); })) {
    return RowKind::kNoPrices;
  }
  if (layout.checks_others && !check_other_fields(number, row, layout, error)) return RowKind::kError;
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
    PriceRead price;
    if (!layout.decimal_comma) [[likely]] {
      Field field = row.fields[column];
      // Nasdaq's "$184.25" takes the readers' short ways too (the text still goes on past it).
      if (!field.text.empty() && field.text[0] == '$') [[unlikely]]
        field.text.remove_prefix(1);
      if (const std::int64_t cents = two_decimal_cents(field, row.words); cents >= 0) {
        // Eight digits at most: at scale 2 they always fit 32 bits.
        const bool fits = put_price(day, i, cents * kUnitsPerStep[2] / kUnitsPerStep[Scale]);
        if (Scale > 2 && !fits) return RowKind::kWider;
        if constexpr (!kNarrow) decimals = std::max(decimals, 2);
        continue;
      }
      price = Scale == 2 ? parse_price_aside(field, row.words) : parse_price(field, row.words);
    } else {
      price = decimal_comma_price(row.fields[column]);
    }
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
    VolumeRead volume = layout.decimal_comma ? VolumeRead{} : parse_volume(row.fields[kVolume], row.words);
    if (volume.status == NumberStatus::kNotANumber)
      volume = approximate_volume(row.fields[kVolume], layout.decimal_comma);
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
// The next non-blank line at `at`, moving `at` past it and counting it in `number`; empty at the end.
std::string_view next_content_line(std::string_view text, std::size_t &at, std::size_t &number) {
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!is_blank_line(line)) return line;
  }
  return {};
}

// The first field of a line, as a bare heading.
std::string_view first_heading(std::string_view line) {
  const std::size_t end = line.find_first_of(",;\t");
  return bare_heading(line.substr(0, end == std::string_view::npos ? line.size() : end));
}

// yfinance's download header after its "Price,..." line: "Ticker,AAPL,AAPL,..." then "Date,,,...".
// One ticker, the file's symbol when that is known, or an error.
std::optional<ParseError> read_ticker_lines(std::string_view text, std::size_t &at, std::size_t &number,
                                            std::string_view symbol, std::array<std::string_view, 2> &lines) {
  const std::string_view tickers_line = next_content_line(text, at, number);
  if (auto too_long = check_line_length(number, tickers_line.size())) return too_long;
  const auto tickers = split_fields(tickers_line);
  if (!tickers || tickers->empty() || !equals_ignoring_case(first_heading(tickers_line), "ticker"))
    return error_at(number, "a \"Price,...\" header must be followed by a \"Ticker,...\" line");
  std::vector<std::string> distinct;
  for (std::size_t i = 1; i < tickers->size(); ++i) {
    const std::string ticker(trim((*tickers)[i]));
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

// Whether the text at `at` is a line of the header again, as where two exports were joined.
[[gnu::always_inline]] inline bool repeats_header(std::string_view text, std::size_t at,
                                                  const Layout &layout) {
  for (const std::string_view line : layout.header) {
    if (line.empty() || text.size() - at < line.size() || text[at] != line[0]) continue;
    if (text.compare(at, line.size(), line) != 0) continue;
    const std::size_t end = at + line.size();
    if (end == text.size() || text[end] == '\n') return true;
  }
  return false;
}

// The line that starts at `at`, moving `at` past it.
void skip_line(std::string_view text, std::size_t &at) {
  at = std::min(text.find('\n', at), text.size()) + 1;
}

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
    RowKind kind = RowKind::kWider;
    if (sink.narrow()) {
      Day day;
      kind = read_row_at(sink.scale(), number, row, layout, day_number, day, tally, error);
      if (kind == RowKind::kDay) sink.take(number, day);
      if (kind == RowKind::kWider) sink.widen();
    }
    if (kind == RowKind::kWider) {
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
  std::optional<ParseError> finish(std::string_view text, std::string_view symbol, PriceFile &file) {
    if (mode_ == Mode::kExact) {
      if (!oldest_first_ && !newest_first_) {
        if (auto error = sort_newest_first(text, symbol, exact_, file.repeated_days)) return error;
        oldest_first_ = false;
      }
      if (oldest_first_) std::reverse(exact_.begin(), exact_.end());
      store_days(exact_, tally_.decimals, file);
      return std::nullopt;
    }
    if (!oldest_first_ && !newest_first_) {
      if (auto error = sort_newest_first(text, symbol, narrow_, file.repeated_days)) return error;
      oldest_first_ = false;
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

  static bool same_values(const Day &a, const Day &b) {
    return a.open == b.open && a.high == b.high && a.low == b.low && a.close == b.close &&
           a.adj_close == b.adj_close && a.volume == b.volume;
  }

  static bool same_values(const ExactDay &a, const ExactDay &b) {
    return a.prices == b.prices && a.volume == b.volume;
  }

  // Sorts the days; a day given twice with the same values (two joined exports that overlap) is
  // kept once, with other values it is an error naming both lines.
  template <typename Kept>
  static std::optional<ParseError> sort_newest_first(std::string_view text, std::string_view symbol,
                                                     std::vector<Kept> &days, std::size_t &repeated) {
    const auto newer = [](const Kept &a, const Kept &b) { return a.days_since_epoch > b.days_since_epoch; };
    std::sort(days.begin(), days.end(), newer);
    const auto same_day = [](const Kept &a, const Kept &b) {
      return a.days_since_epoch == b.days_since_epoch;
    };
    const auto same = std::adjacent_find(days.begin(), days.end(), [&](const Kept &a, const Kept &b) {
      return same_day(a, b) && !same_values(a, b);
    });
    if (same != days.end()) return same_date_error(text, symbol, same->date());
    const auto kept = std::unique(days.begin(), days.end(), same_day);
    repeated = static_cast<std::size_t>(days.end() - kept);
    days.erase(kept, days.end());
    return std::nullopt;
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

std::variant<PriceFile, ParseError> parse_price_file(std::string_view text, std::string_view symbol) {
  // The days are read into buffers of the thread's, kept from file to file, and copied once, in
  // the service's order, into a vector of exactly their number: a whole market holds no spare
  // capacity, and no day is copied to grow the vector. (Counting the lines first to size the
  // vector, then reversing it in place, cost 7 ns a row more.) A huge file's buffers are let go.
  constexpr std::size_t kKeptDays = std::size_t{1} << 16;
  thread_local std::vector<Day> narrow;
  thread_local std::vector<ExactDay> exact;
  PriceTally tally;
  DaySink sink(narrow, exact, tally);
  auto result = read_days(text, symbol, tally, sink);
  if (auto *file = std::get_if<PriceFile>(&result)) {
    file->rounded = tally.rounded;
    if (auto error = sink.finish(text, symbol, *file)) result = std::move(*error);
  }
  if (narrow.capacity() > kKeptDays) narrow = std::vector<Day>();
  if (exact.capacity() > kKeptDays) exact = std::vector<ExactDay>();
  return result;
}

bool has_date_heading(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::size_t at = 0;
  std::size_t number = 0;
  const std::string_view line = next_content_line(text, at, number);
  if (line.size() > kMaxLineBytes) return false;                        // no header of any form
  if (equals_ignoring_case(first_heading(line), "price")) return true;  // yfinance's three lines
  const auto fields = split_fields(line, separator_of(line));
  return fields && std::any_of(fields->begin(), fields->end(),
                               [](const std::string &heading) { return column_of(heading) == kDate; });
}

std::vector<PriceFormInfo> price_forms() {
  std::vector<PriceFormInfo> forms;
  for (const PriceForm &form : kForms) forms.push_back({form.name, form.header, form.dates, form.volumes});
  return forms;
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
