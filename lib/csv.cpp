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

// `value` times 10^exponent (exponent 0 to 19), or nullopt when that does not fit 64 bits.
std::optional<std::uint64_t> times_power_of_ten(std::uint64_t value, int exponent) {
  for (; exponent > 0; --exponent) {
    if (value > UINT64_MAX / 10) return std::nullopt;
    value *= 10;
  }
  return value;
}

// a - b exactly, at the larger number of places of the two; nullopt when that takes more than 64
// bits.
std::optional<PlainDecimal> decimal_difference(const PlainDecimal &a, const PlainDecimal &b) {
  const int places = std::max(a.places, b.places);
  const std::optional<std::uint64_t> scaled_a = times_power_of_ten(a.mantissa, places - a.places);
  const std::optional<std::uint64_t> scaled_b = times_power_of_ten(b.mantissa, places - b.places);
  if (!scaled_a || !scaled_b) return std::nullopt;
  PlainDecimal difference;
  difference.places = places;
  difference.negative = a.negative;
  if (a.negative != b.negative) {  // a sum of the magnitudes
    if (*scaled_a > UINT64_MAX - *scaled_b) return std::nullopt;
    difference.mantissa = *scaled_a + *scaled_b;
  } else if (*scaled_a >= *scaled_b) {
    difference.mantissa = *scaled_a - *scaled_b;
  } else {
    difference.mantissa = *scaled_b - *scaled_a;
    difference.negative = !a.negative;
  }
  if (difference.mantissa == 0) difference.negative = false;
  return difference;
}

// The previous close of a current quote, `current - variation`, as the double nearest to the
// difference of the two decimals the answer wrote ("1.0859" and "0.0024" give 1.0835 itself, not
// the difference of two rounded doubles). Numbers that are no plain decimals, or whose difference
// has no short path, take the difference of their doubles.
double exact_previous_close(std::string_view current, std::string_view variation, const Price &current_price,
                            const Price &variation_price) {
  const auto scan = [](std::string_view text, PlainDecimal *number) {
    const char *const begin = text.data() + numbers::skip_space(text, 0);
    return scan_plain_decimal(begin, text.data() + text.size(), number) != nullptr;
  };
  PlainDecimal a;
  PlainDecimal b;
  double value = 0.0;
  if (scan(current, &a) && scan(variation, &b)) {
    const std::optional<PlainDecimal> difference = decimal_difference(a, b);
    if (difference && exact_double(*difference, &value)) return value;
  }
  return current_price.exact - variation_price.exact;
}

// The change in percent of the previous close, in double precision; 0 for a previous close of 0.
double exact_percent_change(double variation, double previous) {
  return previous == 0.0 ? 0.0 : 100.0 * variation / previous;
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
  const Price current = read_price(fields[2]);
  record->CurrentPrice = current.single;
  record->Exact.CurrentPrice = current.exact;
  record->Date = TICKORA_STRDUP(fields[3], kUnit);
  record->Time = TICKORA_STRDUP(fields[4], kUnit);
  const Price variation = read_price(fields[5]);
  record->Variation = variation.single;
  record->Exact.Variation = variation.exact;
  record->Pourcentage = percent_change(record->CurrentPrice, record->Variation);
  record->LastPrice =
      round_to_float(static_cast<double>(record->CurrentPrice) - static_cast<double>(record->Variation));
  record->Exact.LastPrice = exact_previous_close(fields[2], fields[5], current, variation);
  record->Exact.Pourcentage = exact_percent_change(record->Exact.Variation, record->Exact.LastPrice);
  const Price open = read_price(fields[6]);
  const Price high = read_price(fields[7]);
  const Price low = read_price(fields[8]);
  record->OpenPrice = open.single;
  record->MaxPrice = high.single;
  record->MinPrice = low.single;
  record->Exact.OpenPrice = open.exact;
  record->Exact.MaxPrice = high.exact;
  record->Exact.MinPrice = low.exact;
  const Integer volume = read_integer(fields[9]);
  record->Volume = volume.value;
  record->Exact.Volume = volume.wide;
  return record;
}

// The strtok-like split of a history line, which is only read: commas before a field are
// skipped, and a field ends at the next comma. The line holds no NUL but has one at its end, so
// the two steps below stop there without comparing positions (bench/csv_bench: the 160,000-day
// parse 5 % faster than with bounds checks). A field's reader starts where skip_commas stopped and
// says where its number stopped; field_end goes on from there to the comma. A comma never
// continues a number, so the number read from the rest of the line is the field's own, and its
// digits are passed only once. Fields are a few bytes long, so a byte loop beats memchr here.
const char *skip_commas(const char *at) {
  while (*at == ',') ++at;
  return at;
}
const char *field_end(const char *from) {
  while (*from != ',' && *from != '\0') ++from;
  return from;
}

// The price field at `at`, which skip_commas left: false when none is left. Moves `at` to the next
// field. The plain decimal, as nearly every price is, is scanned once for both precisions and
// says where it stopped.
bool take_price(const char *&at, const char *end, Price *price) {
  if (at == end) return false;
  const char *stop = read_price_at(at, end, price);
  if (stop == nullptr) stop = at;
  at = skip_commas(field_end(stop));
  return true;
}

// The volume field at `at`, the last one read; 0 when none is left.
Integer take_volume(const char *at, const char *end) {
  return read_integer(std::string_view(at, static_cast<std::size_t>(end - at)));
}

// Three bytes as one integer, the first lowest.
constexpr std::uint32_t packed_bytes(const char *text) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16;
}

// The month number 1-12 of `name` in any letter case, 0 for no month. Setting the 0x20 bit of a
// byte lowers a letter's case and turns no other byte into a letter, so the three bytes, packed and
// so lowered, are compared with the twelve lower-case names, every one of them: no branch to
// predict, and the compiler compares four names at once. (bench/csv_bench's 160,000-day parse: 10 %
// faster than a switch on the first letter, 3 % slower than no month lookup at all.)
int month_number(std::string_view name) {
  static constexpr std::uint32_t kNames[12] = {packed_bytes("jan"), packed_bytes("feb"), packed_bytes("mar"),
                                               packed_bytes("apr"), packed_bytes("may"), packed_bytes("jun"),
                                               packed_bytes("jul"), packed_bytes("aug"), packed_bytes("sep"),
                                               packed_bytes("oct"), packed_bytes("nov"), packed_bytes("dec")};
  constexpr std::uint32_t kLowerCase = 0x202020;
  if (name.size() != 3) return 0;
  const std::uint32_t lowered = packed_bytes(name.data()) | kLowerCase;
  int month = 0;
  for (int i = 0; i < 12; ++i) month |= lowered == kNames[i] ? i + 1 : 0;
  return month;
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
// day digits, '-', a month name in any letter case, '-', two year digits. Stores what "%d-%3s-%d"
// reads there, without its scan, and returns the date's length; 0 for any other form, which
// history_date_digits_general then reads. This short path saves 5 of the 22 ms that bench/csv_bench
// takes for 160,000 days without it.
std::size_t usual_date(std::string_view text, char (&digits)[6]) {
  const char *const begin = text.data();
  const char *const end = begin + text.size();
  const char *at = begin;
  if (at != end && is_digit(*at)) ++at;
  if (at != end && is_digit(*at)) ++at;
  const std::size_t day_digits = static_cast<std::size_t>(at - begin);
  if (day_digits == 0 || end - at < 7 || at[0] != '-' || at[4] != '-') return 0;
  if (!is_digit(at[5]) || !is_digit(at[6])) return 0;
  if (end - at > 7 && at[7] != ',') return 0;
  const int month = month_number(std::string_view(at + 1, 3));
  if (month == 0) return 0;
  digits[0] = at[5];
  digits[1] = at[6];
  two_digits(month, digits + 2);
  digits[4] = day_digits == 2 ? begin[0] : '0';
  digits[5] = at[-1];
  return day_digits + 7;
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

// The date field at `at`, which skip_commas left: false when none is left. Moves `at` to the next
// field. The usual form is read in the pass that finds the field's end.
bool take_date(const char *&at, const char *end, char (&digits)[6]) {
  if (at == end) return false;
  const std::size_t usual = usual_date(std::string_view(at, static_cast<std::size_t>(end - at)), digits);
  const char *const stop = field_end(at + usual);
  if (usual == 0)
    history_date_digits_general(std::string_view(at, static_cast<std::size_t>(stop - at)), digits);
  at = skip_commas(stop);
  return true;
}

// The six digits of a history date as a new heap text.
char *date_text(const char (&digits)[6]) {
  auto *text = static_cast<char *>(TICKORA_MALLOC(sizeof digits + 1, kUnit));
  std::memcpy(text, digits, sizeof digits);
  text[sizeof digits] = '\0';
  return text;
}

// One history day line [line, end), which holds no NUL and has one at `end`, as a record; null
// when it has fewer than five fields.
ListOwner history_record(const char *line, const char *end) {
  const char *at = skip_commas(line);
  char digits[6];
  if (!take_date(at, end, digits)) return nullptr;
  Price prices[4];  // open, high, low, close
  for (Price &price : prices) {
    if (!take_price(at, end, &price)) return nullptr;
  }
  const Integer volume = take_volume(at, end);
  ListOwner record{malloc_stock()};
  record->Date = date_text(digits);
  record->OpenPrice = prices[0].single;
  record->MaxPrice = prices[1].single;
  record->MinPrice = prices[2].single;
  record->LastPrice = prices[3].single;
  record->Volume = volume.value;
  record->Exact.OpenPrice = prices[0].exact;
  record->Exact.MaxPrice = prices[1].exact;
  record->Exact.MinPrice = prices[2].exact;
  record->Exact.LastPrice = prices[3].exact;
  record->Exact.Volume = volume.wide;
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
