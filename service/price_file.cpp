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
constexpr std::int64_t kMaxCents = std::numeric_limits<std::int32_t>::max();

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

// The whole number at the start of `text`: plain digits or, when `grouped` is allowed, 1 to 3
// digits followed by ",ddd" groups. `used` receives the characters read; nullopt when there are none.
std::optional<std::uint64_t> whole_part(std::string_view text, bool grouped, std::size_t &used) {
  constexpr std::size_t kMaxDigits = 18;  // far from overflow, far above any price or volume
  const DigitRun first = digit_run(text, kMaxDigits);
  used = first.count;
  if (first.count == 0) return std::nullopt;
  if (!grouped || first.count > 3) return first.value;
  std::uint64_t value = first.value;
  std::size_t digits = first.count;
  while (used < text.size() && text[used] == ',') {
    const DigitRun group = digit_run(text.substr(used + 1), 3);
    if (group.count != 3 || digits + 3 > kMaxDigits) return std::nullopt;
    value = value * 1000 + group.value;
    digits += 3;
    used += 4;
  }
  return value;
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
// read: no branch per digit. -1 for any other text, which digit_run() then reads. Measured on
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

// Cents, or -1 for a text that is no price. `words`: eight bytes may be read from the field's start.
[[gnu::always_inline]] inline std::int64_t parse_cents(const Field &field, bool words) {
  if (const std::int64_t cents = two_decimal_cents(field, words); cents >= 0) return cents;
  std::string_view text = field.text;
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  // Ten digits are always above the highest price, so the whole part cannot overflow.
  const DigitRun first = digit_run(text, 10);
  std::size_t used = first.count;
  std::uint64_t whole = first.value;
  if (used < text.size() && text[used] == ',') {
    const auto grouped = whole_part(text, field.quoted, used);
    if (!grouped) return -1;
    whole = *grouped;
  }
  std::uint64_t cents = whole * 100;
  if (used < text.size()) {
    if (text[used] != '.') return -1;
    const std::string_view fraction = text.substr(used + 1);
    if (digit_run(fraction, fraction.size()).count != fraction.size()) return -1;
    if (used == 0 && fraction.empty()) return -1;
    if (!fraction.empty()) cents += static_cast<std::uint64_t>(10 * (fraction[0] - '0'));
    if (fraction.size() > 1) cents += static_cast<std::uint64_t>(fraction[1] - '0');
    if (fraction.size() > 2 && fraction[2] >= '5') ++cents;
  } else if (used == 0) {
    return -1;
  }
  if (cents > kMaxCents) return -1;
  return static_cast<std::int64_t>(cents);
}

// Plain digits, 1 to 16 of them, read a word at a time (two overlapping words above eight) when
// eight bytes may be read: no branch per digit. -1 for any other text, which digit_run() then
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

// A volume, or -1 for a text that is no whole number.
[[gnu::always_inline]] inline std::int64_t parse_volume(const Field &field, bool words) {
  if (const std::int64_t volume = plain_whole_number(field, words); volume >= 0) return volume;
  const DigitRun plain = digit_run(field.text, 18);
  if (plain.count > 0 && plain.count == field.text.size()) return static_cast<std::int64_t>(plain.value);
  std::size_t used = 0;
  const auto value = whole_part(field.text, field.quoted, used);
  if (!value || used != field.text.size()) return -1;
  return static_cast<std::int64_t>(*value);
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
  std::vector<Column> columns;  // one per field of a row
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
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  while (at + 8 <= text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    // The lowest flagged byte is always exact; only bytes after it can be false hits.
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

// What a row holds: a day, no prices at all, or an error (then in `error`). Errors go out through a
// parameter so that the usual row returns a plain enum, not a variant holding a string.
enum class RowKind { kDay, kNoPrices, kError };

RowKind read_row(std::size_t number, const Row &row, const Layout &layout, DayCounter &day_number, Day &day,
                 ParseError &error) {
  const auto fail = [&](std::string message) {
    error = error_at(number, std::move(message));
    return RowKind::kError;
  };
  const Field &date = row.fields[kDate];
  const std::int64_t when = parse_day(date.text, day_number);
  if (when == kNotADay)
    return fail("date " + quoted(date.text) + " is not YYYY-MM-DD, MM/DD/YYYY or d-Mon-yy");
  day.days_since_epoch = static_cast<std::int32_t>(when);
  constexpr std::array<Column, 4> kPrices = {kOpen, kHigh, kLow, kClose};
  if (std::all_of(kPrices.begin(), kPrices.end(), [&](Column c) { return is_missing(row.fields[c]); })) {
    return RowKind::kNoPrices;
  }
  const std::array<std::pair<Column, std::int32_t *>, 4> targets = {{{kOpen, &day.open_cents},
                                                                     {kHigh, &day.high_cents},
                                                                     {kLow, &day.low_cents},
                                                                     {kClose, &day.close_cents}}};
  for (const auto &[column, out] : targets) {
    const std::int64_t cents = parse_cents(row.fields[column], row.words);
    if (cents < 0)
      return fail(std::string(kColumnNames[column]) + " " + quoted(row.fields[column].text) +
                  " is not a price");
    *out = static_cast<std::int32_t>(cents);
  }
  day.adj_close_cents = day.close_cents;
  if (layout.has_adj_close && !is_missing(row.fields[kAdjClose])) {
    const std::int64_t cents = parse_cents(row.fields[kAdjClose], row.words);
    if (cents < 0) return fail("Adj Close " + quoted(row.fields[kAdjClose].text) + " is not a price");
    day.adj_close_cents = static_cast<std::int32_t>(cents);
  }
  day.volume = 0;
  if (!is_missing(row.fields[kVolume])) {
    const std::int64_t volume = parse_volume(row.fields[kVolume], row.words);
    if (volume < 0) return fail("Volume " + quoted(row.fields[kVolume].text) + " is not a whole number");
    day.volume = volume;
  }
  return RowKind::kDay;
}

bool is_blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return is_blank(c); });
}

// Calls `each(line_number, day)` for every day of a price file, in file order.
template <typename Each>
std::variant<PriceFile, ParseError> read_days(std::string_view text, Each each) {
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
    Day day;
    const RowKind kind = read_row(number, row, *layout, day_number, day, error);
    if (kind == RowKind::kError) return error;
    if (kind == RowKind::kNoPrices) {
      if (file.skipped_rows++ == 0) file.first_skipped_line = number;
      continue;
    }
    each(number, day);
  }
  return file;
}

bool newer(const Day &a, const Day &b) {
  return a.days_since_epoch > b.days_since_epoch;
}

// The two lines that hold `day`, for the error that names both.
ParseError same_date_error(std::string_view text, const Day &day) {
  std::vector<std::size_t> lines;
  (void)read_days(text, [&](std::size_t number, const Day &seen) {
    if (seen.days_since_epoch == day.days_since_epoch) lines.push_back(number);
  });
  const std::size_t first = lines.empty() ? 0 : lines[0];
  const std::size_t second = lines.size() < 2 ? first : lines[1];
  return error_at(second, "second row for the same date " + iso_date(day.date()) + ", the first is line " +
                              std::to_string(first));
}

}  // namespace

std::variant<PriceFile, ParseError> parse_price_file(std::string_view text) {
  // The days are read into a buffer of the thread's, kept from file to file, and copied once, in
  // the service's order, into a vector of exactly their number: a whole market holds no spare
  // capacity, and no day is copied to grow the vector. (Counting the lines first to size the
  // vector, then reversing it in place, cost 7 ns a row more.) A huge file's buffer is let go.
  constexpr std::size_t kKeptDays = std::size_t{1} << 16;
  thread_local std::vector<Day> read;
  read.clear();
  // Downloads come oldest first, the service's own answers newest first: the order is followed
  // while the rows are read, and only a file in neither order is sorted.
  bool oldest_first = true;
  bool newest_first = true;
  auto result = read_days(text, [&](std::size_t, const Day &day) {
    if (!read.empty()) {
      oldest_first = oldest_first && day.days_since_epoch > read.back().days_since_epoch;
      newest_first = newest_first && day.days_since_epoch < read.back().days_since_epoch;
    }
    read.push_back(day);
  });
  auto *file = std::get_if<PriceFile>(&result);
  if (file != nullptr) {
    file->days = oldest_first ? std::vector<Day>(read.rbegin(), read.rend())
                              : std::vector<Day>(read.begin(), read.end());
  }
  if (read.capacity() > kKeptDays) read = std::vector<Day>();
  if (file == nullptr || oldest_first || newest_first) return result;
  std::vector<Day> &days = file->days;
  std::sort(days.begin(), days.end(), newer);
  const auto same = std::adjacent_find(days.begin(), days.end(), [](const Day &a, const Day &b) {
    return a.days_since_epoch == b.days_since_epoch;
  });
  if (same != days.end()) return same_date_error(text, *same);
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
