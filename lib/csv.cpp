// The current-quote and history CSV parsers.
//
// Both parsers work in place on a NUL-terminated body: they write NUL over each line feed that
// ends a line (and the quote parser over each separator that ends a field), and copy every text a record
// keeps into its own heap block, so the caller may release the body right after the call. Current quotes
// split at commas outside double quotes and keep empty fields; history lines split like strtok (leading
// commas skipped, a run of commas one separator). Numbers are read by the readers of numbers.cpp, exactly as
// the C "%f" scan and atoi read them; dates as "%d-%3s-%d" or ISO.
//
// Nothing here keeps process-wide state: every parse keeps its cursors on the stack.
#include "detail/csv.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "detail/alloc.h"
#include "detail/lists.h"
#include "detail/numbers.h"

namespace tickora::detail {
namespace {

constexpr const char *kUnit = "csv";

// A quoted-field split from `start` at `separator`: the end of the field, and where the next
// field begins (the terminating NUL when the field ran to the end). The in-quotes flag starts
// false and every double quote the scan passes flips it.
struct Split {
  char *field_end;
  char *next;
};
Split split_quoted(char *start, char separator) {
  bool in_quotes = false;
  char *at = start;
  for (; *at != '\0'; ++at) {
    if (*at == separator && !in_quotes) {
      *at = '\0';
      return {at, at + 1};
    }
    if (*at == '"') in_quotes = !in_quotes;
  }
  return {at, at};
}

// Converts an exact double to float as IEEE rounding does, without the out-of-range conversion
// that C++ leaves undefined: beyond the largest float plus half its spacing the result is infinite.
float round_to_float(double value) {
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;
  if (std::isfinite(value) && std::fabs(value) >= kRoundsToInfinity) {
    return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// The change in percent of the previous close `current - variation`, from the exact difference of
// the two floats. A previous close of zero gives 0 (there is no meaningful percentage). Two
// distinct floats differ by at least 2^-24 of the larger, so a finite quotient stays within about
// 100 * 2^25; the clamp to ±FLT_MAX only guards the conversion. NaN comes only from infinite or NaN
// prices and stays NaN: the change of a price that is no number is no number either.
float percent_change(float current, float variation) {
  const double previous = static_cast<double>(current) - static_cast<double>(variation);
  if (previous == 0.0) return 0.0f;
  const double quotient = 100.0 * static_cast<double>(variation) / previous;
  if (std::isnan(quotient)) return std::numeric_limits<float>::quiet_NaN();
  if (quotient > FLT_MAX) return FLT_MAX;
  if (quotient < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(quotient);
}

// Occurrences of "N/A" in `line`, each search going on behind the previous match.
int count_not_available(std::string_view line) {
  int count = 0;
  for (std::size_t at = line.find("N/A"); at != std::string_view::npos; at = line.find("N/A", at + 3)) {
    ++count;
  }
  return count;
}

// One current-quote line (NUL-terminated at `end`) as a record; null when a field is missing.
ListOwner quote_record(char *line, char *end) {
  constexpr int kFields = 10;
  constexpr int kWithoutData = 6;  // this many "N/A" mark a quote without data
  if (count_not_available(std::string_view(line, static_cast<std::size_t>(end - line))) >= kWithoutData) {
    const Split symbol = split_quoted(line, ',');
    ListOwner record{malloc_stock()};
    record->Symbol =
        TICKORA_STRDUP(std::string_view(line, static_cast<std::size_t>(symbol.field_end - line)), kUnit);
    return record;
  }
  std::string_view fields[kFields];
  char *at = line;
  for (auto &field : fields) {
    if (*at == '\0') return nullptr;
    const Split split = split_quoted(at, ',');
    field = std::string_view(at, static_cast<std::size_t>(split.field_end - at));
    at = split.next;
  }
  ListOwner record{malloc_stock()};
  record->Symbol = TICKORA_STRDUP(fields[0], kUnit);
  record->Name = TICKORA_STRDUP(fields[1], kUnit);
  record->CurrentPrice = read_float(fields[2]);
  record->Date = TICKORA_STRDUP(fields[3], kUnit);
  record->Time = TICKORA_STRDUP(fields[4], kUnit);
  record->Variation = read_float(fields[5]);
  record->Pourcentage = percent_change(record->CurrentPrice, record->Variation);
  record->LastPrice =
      round_to_float(static_cast<double>(record->CurrentPrice) - static_cast<double>(record->Variation));
  record->OpenPrice = read_float(fields[6]);
  record->MaxPrice = read_float(fields[7]);
  record->MinPrice = read_float(fields[8]);
  record->Volume = read_integer(fields[9]).value;
  return record;
}

// A field of a history line, [begin, end).
struct Field {
  const char *begin;
  const char *end;
  std::string_view view() const { return std::string_view(begin, static_cast<std::size_t>(end - begin)); }
};

// The strtok-like split of a history line, which is only read: commas before a field are skipped,
// and the field ends at the next comma. A field is taken in two steps: field_start skips the
// commas; end_field finds the comma from `from` on and moves `at` behind it. `from` is the field's
// start, or where a number read from there stopped: a comma never continues a number, so the
// number read from the rest of the line is the field's own, and its digits are passed only once.
// Fields are a few bytes long, so a byte loop beats a memchr call here.
const char *field_start(const char *at, const char *end) {
  while (at < end && *at == ',') ++at;
  return at;
}
Field end_field(const char *&at, const char *start, const char *from, const char *end) {
  const char *stop = from;
  while (stop < end && *stop != ',') ++stop;
  at = stop < end ? stop + 1 : end;
  return {start, stop};
}

// The next field read as a price: false when none is left. The plain decimal, as nearly every
// price is, is read by read_float's short path on its own, which says where it stopped.
bool take_price(const char *&at, const char *end, float *price) {
  const char *const start = field_start(at, end);
  if (start == end) return false;
  const std::string_view rest(start, static_cast<std::size_t>(end - start));
  const char *stop = read_plain_decimal(start, end, price);
  if (stop == nullptr) {
    *price = read_float(rest);
    stop = start;
  }
  (void)end_field(at, start, stop, end);
  return true;
}

// The next field read as a volume; 0 when none is left.
std::int32_t take_volume(const char *&at, const char *end) {
  const char *const start = field_start(at, end);
  if (start == end) return 0;
  const Integer volume = read_integer(std::string_view(start, static_cast<std::size_t>(end - start)));
  (void)end_field(at, start, volume.digits.data() + volume.digits.size(), end);
  return volume.value;
}

// Three letters in lower case as one integer, so a month name is one comparison.
constexpr std::uint32_t pack_lower(char a, char b, char c) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(to_lower(a))) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(to_lower(b))) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(to_lower(c)));
}

bool is_letter(char c) {
  const char lower = to_lower(c);
  return lower >= 'a' && lower <= 'z';
}

// The month number 1-12 of `name` in any letter case, 0 for no month.
int month_number(std::string_view name) {
  if (name.size() != 3) return 0;
  switch (pack_lower(name[0], name[1], name[2])) {
    case pack_lower('j', 'a', 'n'):
      return 1;
    case pack_lower('f', 'e', 'b'):
      return 2;
    case pack_lower('m', 'a', 'r'):
      return 3;
    case pack_lower('a', 'p', 'r'):
      return 4;
    case pack_lower('m', 'a', 'y'):
      return 5;
    case pack_lower('j', 'u', 'n'):
      return 6;
    case pack_lower('j', 'u', 'l'):
      return 7;
    case pack_lower('a', 'u', 'g'):
      return 8;
    case pack_lower('s', 'e', 'p'):
      return 9;
    case pack_lower('o', 'c', 't'):
      return 10;
    case pack_lower('n', 'o', 'v'):
      return 11;
    case pack_lower('d', 'e', 'c'):
      return 12;
    default:
      return 0;
  }
}

void two_digits(int value, char *out) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// The "%d" conversion from `*at`, kept as its absolute value modulo 100 (the value of its last two
// digits), so that no number overflows. Advances `*at` past the digits; nullopt when no digit
// follows.
std::optional<int> read_mod100(std::string_view text, std::size_t *at) {
  const Integer number = read_integer(text.substr(*at));
  if (number.digits.empty()) return std::nullopt;
  *at = static_cast<std::size_t>(number.digits.data() + number.digits.size() - text.data());
  const std::string_view last_two =
      number.digits.substr(number.digits.size() - std::min<std::size_t>(number.digits.size(), 2));
  int value = 0;
  for (char c : last_two) value = value * 10 + (c - '0');
  return value;
}

// The usual "19-Sep-03" or "5-Sep-03" at the start of `text`, up to its end or a comma: one or two
// day digits, '-', three letters, '-', two year digits. Stores what
// "%d-%3s-%d" reads there, without its scan, and returns the date's length; 0 for any other form.
std::size_t usual_date(std::string_view text, char (&digits)[6]) {
  if (text.size() < 8) return 0;
  const std::size_t dash = is_digit(text[1]) ? 2 : 1;  // behind the day digits
  const std::size_t length = dash + 7;
  if (text.size() < length || (text.size() > length && text[length] != ',')) return 0;
  const std::string_view month = text.substr(dash + 1, 3);
  const bool usual = is_digit(text[0]) && text[dash] == '-' && text[dash + 4] == '-' &&
                     is_digit(text[dash + 5]) && is_digit(text[dash + 6]) && is_letter(month[0]) &&
                     is_letter(month[1]) && is_letter(month[2]);
  if (!usual) return 0;
  digits[0] = text[dash + 5];
  digits[1] = text[dash + 6];
  two_digits(month_number(month), digits + 2);
  digits[4] = dash == 2 ? text[0] : '0';
  digits[5] = text[dash - 1];
  return length;
}

// ISO "YYYY-MM-DD" after optional white space and not followed by a digit.
bool iso_date_digits(std::string_view field, char (&digits)[6]) {
  std::size_t at = 0;
  while (at < field.size() && is_space(field[at])) ++at;
  const std::string_view date = field.substr(at);
  constexpr std::string_view kForm = "dddd-dd-dd";
  if (date.size() < kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    if (kForm[i] == 'd' ? !is_digit(date[i]) : date[i] != kForm[i]) return false;
  }
  if (date.size() > kForm.size() && is_digit(date[kForm.size()])) return false;
  const char picked[6] = {date[2], date[3], date[5], date[6], date[8], date[9]};
  std::memcpy(digits, picked, sizeof digits);
  return true;
}

// The next field read as a history date: false when none is left. The usual form is read in the
// pass that finds the field's end.
bool take_date(const char *&at, const char *end, char (&digits)[6]) {
  const char *const start = field_start(at, end);
  if (start == end) return false;
  const std::size_t usual =
      usual_date(std::string_view(start, static_cast<std::size_t>(end - start)), digits);
  const Field field = end_field(at, start, start + usual, end);
  if (usual == 0) history_date_digits_general(field.view(), digits);
  return true;
}

// The six digits of a history date as a new heap text.
char *date_text(const char (&digits)[6]) {
  auto *text = static_cast<char *>(TICKORA_MALLOC(sizeof digits + 1, kUnit));
  std::memcpy(text, digits, sizeof digits);
  text[sizeof digits] = '\0';
  return text;
}

// One history day line [line, end) as a record; null when it has fewer than five fields.
ListOwner history_record(const char *line, const char *end) {
  const char *at = line;
  char digits[6];
  if (!take_date(at, end, digits)) return nullptr;
  float prices[4];  // open, high, low, close
  for (float &price : prices) {
    if (!take_price(at, end, &price)) return nullptr;
  }
  const std::int32_t volume = take_volume(at, end);
  ListOwner record{malloc_stock()};
  record->Date = date_text(digits);
  record->OpenPrice = prices[0];
  record->MaxPrice = prices[1];
  record->MinPrice = prices[2];
  record->LastPrice = prices[3];
  record->Volume = volume;
  return record;
}

}  // namespace

DayMonthYear scan_day_month_year(std::string_view text) {
  DayMonthYear result;
  std::size_t at = 0;
  const auto day = read_mod100(text, &at);
  if (!day) return result;
  result.day = *day;
  result.read = 1;
  if (at == text.size() || text[at] != '-') return result;
  ++at;
  // "%3s": white space skipped, then up to three characters that are not white space.
  while (at < text.size() && is_space(text[at])) ++at;
  std::size_t length = 0;
  while (length < 3 && at < text.size() && !is_space(text[at])) result.month[length++] = text[at++];
  if (length == 0) return result;
  result.read = 2;
  if (at == text.size() || text[at] != '-') return result;
  ++at;
  const auto year = read_mod100(text, &at);
  if (!year) return result;
  result.year = *year;
  result.read = 3;
  return result;
}

void history_date_digits(std::string_view text, char (&digits)[6]) {
  if (usual_date(text, digits) == text.size()) return;
  history_date_digits_general(text, digits);
}

void history_date_digits_general(std::string_view text, char (&digits)[6]) {
  if (iso_date_digits(text, digits)) return;
  const DayMonthYear date = scan_day_month_year(text);
  two_digits(date.year, digits);
  two_digits(month_number(date.month), digits + 2);
  two_digits(date.day, digits + 4);
}

stock *parse_csv_file(char *body) {
  ListBuilder list;
  char *line = body;
  for (char *end = std::strchr(line, '\n'); end != nullptr; end = std::strchr(line, '\n')) {
    *end = '\0';
    ListOwner record = quote_record(line, end);
    if (!record) return nullptr;
    list.append(std::move(record));
    line = end + 1;
  }
  return list.release();
}

stock *parse_csv_history_file(char *body) {
  HistoryParser parser;
  parser.take(body, std::strlen(body));
  return parser.finish();
}

void HistoryParser::take(char *data, std::size_t size) {
  if (failed_) return;
  char *at = data;
  char *const end = data + size;
  if (unfinished_size_ != 0) {
    auto *line_end = static_cast<char *>(std::memchr(at, '\n', size));
    if (line_end == nullptr) {
      keep_unfinished(at, end);
      return;
    }
    keep_unfinished(at, line_end);
    take_line(unfinished_.get(), unfinished_.get() + unfinished_size_);
    unfinished_size_ = 0;
    at = line_end + 1;
  }
  while (!failed_) {
    auto *line_end = static_cast<char *>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    if (line_end == nullptr) break;
    take_line(at, line_end);
    at = line_end + 1;
  }
  if (!failed_) keep_unfinished(at, end);
}

void HistoryParser::abandon() {
  failed_ = true;
  (void)ListOwner{list_.release()};
  unfinished_.reset();
  unfinished_size_ = 0;
  unfinished_capacity_ = 0;
}

stock *HistoryParser::finish() {
  if (failed_) return nullptr;
  return list_.release();
}

// One complete line [line, end), its line feed overwritten with NUL: the header, or a day.
void HistoryParser::take_line(char *line, char *end) {
  *end = '\0';
  if (!header_seen_) {
    header_seen_ = true;
    return;
  }
  ListOwner record = history_record(line, end);
  if (!record) {
    abandon();
    return;
  }
  list_.append(std::move(record));
}

// Appends [begin, end) to the unfinished line, which stays NUL-terminated.
void HistoryParser::keep_unfinished(const char *begin, const char *end) {
  const auto size = static_cast<std::size_t>(end - begin);
  if (size == 0) return;
  const std::size_t needed = TICKORA_ADD(TICKORA_ADD(unfinished_size_, size, kUnit), 1, kUnit);
  if (needed > unfinished_capacity_) {
    const std::size_t capacity = std::max(needed, std::max<std::size_t>(unfinished_capacity_ * 2, 256));
    auto *block = static_cast<char *>(TICKORA_REALLOC(unfinished_.get(), capacity, kUnit));
    (void)unfinished_.release();
    unfinished_.reset(block);
    unfinished_capacity_ = capacity;
  }
  std::memcpy(unfinished_.get() + unfinished_size_, begin, size);
  unfinished_size_ += size;
  unfinished_.get()[unfinished_size_] = '\0';
}

}  // namespace tickora::detail
