// The current-quote and history CSV parsers.
//
// Both parsers work in place on a NUL-terminated body: they write NUL over each line feed that
// ends a line and each separator that ends a field taken, and copy every text a record keeps
// into its own heap block, so the caller may release the body right after the call. Current
// quotes split at commas outside double quotes and keep empty fields; history lines split like
// strtok (leading commas skipped, a run of commas one separator). Numbers read exactly as the C
// "%f" scan and atoi would read them, but without the scanf machinery: plain decimals and the
// usual "19-Sep-03" dates take short exact paths, so a long history answer parses about eight
// times faster than with sscanf (bench/csv_bench.cpp).
//
// Nothing here keeps process-wide state: csv_strtok's resume position is per thread, and every
// parse keeps its cursors on the stack.
#include "detail/csv.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "detail/alloc.h"
#include "detail/lists.h"

namespace tickora::detail {

const char *const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

constexpr const char *kUnit = "csv";

// The resume position of csv_strtok on this thread.
thread_local char *csv_strtok_next = nullptr;

// Character classes of the "C" locale, which the library never changes.
bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_xdigit(char c) {
  const char lower = to_lower(c);
  return is_digit(c) || (lower >= 'a' && lower <= 'f');
}

// The bytes of `text` before its first NUL.
std::string_view up_to_nul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// True when `text` continues at `at` with `word` (lower case), in any letter case.
bool continues_with(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (to_lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

float with_sign(float magnitude, bool negative) {
  return negative ? -magnitude : magnitude;
}

// Exponent digits after 'e' or 'p', saturated far beyond any float so that no value overflows.
long long exponent_value(std::string_view digits, bool negative) {
  constexpr long long kLimit = 1'000'000'000;
  long long value = 0;
  for (char c : digits) {
    if (value < kLimit) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// A collected number that std::from_chars refused as out of range: the correctly rounded float is
// then infinite when the leading digit sits above the radix point and zero when below. `digits`
// is the mantissa with an optional radix point; `bits_per_digit` is 1 for decimal (the decimal
// exponent decides the side alike) and 4 for hexadecimal, `exponent` the scaled exponent.
float out_of_range(std::string_view digits, long long exponent, int bits_per_digit) {
  const std::size_t point = digits.find('.');
  const std::size_t whole = point == std::string_view::npos ? digits.size() : point;
  long long lead = 0;  // position of the first non-zero digit, relative to the radix point
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] == '.' || digits[i] == '0') continue;
    lead = static_cast<long long>(whole) - static_cast<long long>(i < whole ? i : i - 1) - 1;
    break;
  }
  return lead * bits_per_digit + exponent >= 0 ? std::numeric_limits<float>::infinity() : 0.0f;
}

// Powers of ten that are exact in a float: with an integer mantissa of at most 2^24, one float
// multiplication or division by them is the correctly rounded result, as strtof gives it.
constexpr float kExactPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr std::uint32_t kExactMantissaLimit = 1u << 24;

// Digits, then a point and digits, from `at`: what they read as one integer, how many digits
// there are in all, how many follow the point, and where they stop. The integer is exact while
// there are at most kExactRunDigits digits.
struct DecimalRun {
  std::uint32_t mantissa = 0;
  std::ptrdiff_t digits = 0;
  std::ptrdiff_t places = 0;
  const char *stop = nullptr;
};
constexpr std::ptrdiff_t kExactRunDigits = 9;

// Always inlined: it runs four times for every usual day line.
[[gnu::always_inline]] inline DecimalRun decimal_run(const char *at, const char *end) {
  DecimalRun run;
  const char *const start = at;
  for (; at != end && is_digit(*at); ++at) {
    run.mantissa = run.mantissa * 10 + static_cast<std::uint32_t>(*at - '0');
  }
  run.digits = at - start;
  if (at != end && *at == '.') {
    const char *const point = at;
    for (++at; at != end && is_digit(*at); ++at) {
      run.mantissa = run.mantissa * 10 + static_cast<std::uint32_t>(*at - '0');
    }
    run.places = at - point - 1;
    run.digits += run.places;
  }
  run.stop = at;
  return run;
}

// The common field "[sign]ddd.dd" in [at, end), read in one pass: stores the value in `*value`
// and returns where the number stopped, when it stops at a byte that cannot continue a number
// (no exponent, no "0x") and is exact (at most nine digits, at most 2^24 as an integer, at most
// ten places); null otherwise, for the general scan to decide.
const char *plain_decimal(const char *at, const char *end, float *value) {
#if FLT_EVAL_METHOD == 0
  bool negative = false;
  if (at != end && (*at == '+' || *at == '-')) {
    negative = *at == '-';
    ++at;
  }
  const DecimalRun run = decimal_run(at, end);
  // No digit ("." alone among them), a mantissa beyond 2^24 or more than ten places: not exact.
  const bool exact = run.digits != 0 && run.digits <= kExactRunDigits &&
                     run.mantissa <= kExactMantissaLimit && run.places <= 10;
  if (!exact) return nullptr;
  if (run.stop != end) {
    const char stop = to_lower(*run.stop);
    if (stop == 'e' || stop == 'x') return nullptr;
  }
  *value = with_sign(static_cast<float>(run.mantissa) / kExactPowersOfTen[run.places], negative);
  return run.stop;
#else
  (void)at;
  (void)end;
  (void)value;
  return nullptr;
#endif
}

// The characters the "%f" scan collects from `at` on, before handing them to strtof: digits, one
// point, and an exponent letter once a digit was seen (a sign may follow it directly), plus hex
// digits before the exponent in hexadecimal. The scan pushes back only the one character that
// stopped it, so "1e" stays collected and strtof then reads just the "1".
struct Collected {
  std::string_view mantissa;
  std::string_view exponent;  // from the exponent letter on; empty when none
};
Collected collect_number(std::string_view text, std::size_t at, bool hex, bool got_digit) {
  const char exponent_letter = hex ? 'p' : 'e';
  const std::size_t start = at;
  std::size_t letter = std::string_view::npos;
  bool got_dot = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    const bool in_exponent = letter != std::string_view::npos;
    if (is_digit(c) || (!in_exponent && hex && is_xdigit(c))) {
      got_digit = true;
    } else if (in_exponent && at == letter + 1 && (c == '+' || c == '-')) {
      continue;
    } else if (got_digit && !in_exponent && to_lower(c) == exponent_letter) {
      letter = at;
    } else if (!got_dot && !in_exponent && c == '.') {
      got_dot = true;
    } else {
      break;
    }
  }
  if (letter == std::string_view::npos) return {text.substr(start, at - start), {}};
  return {text.substr(start, letter - start), text.substr(letter, at - letter)};
}

// The value strtof gives for what the "%f" scan collected (at least one mantissa digit, or in
// hexadecimal possibly none: "0x." reads as the "0"). An exponent counts only when a digit
// follows its letter and optional sign.
float collected_value(Collected number, bool hex, bool negative) {
  if (number.mantissa.find_first_not_of('.') == std::string_view::npos) return with_sign(0.0f, negative);
  std::string_view exponent_digits;
  bool exponent_negative = false;
  if (!number.exponent.empty()) {
    exponent_digits = number.exponent.substr(1);
    if (!exponent_digits.empty() && (exponent_digits[0] == '+' || exponent_digits[0] == '-')) {
      exponent_negative = exponent_digits[0] == '-';
      exponent_digits.remove_prefix(1);
    }
    if (exponent_digits.empty()) number.exponent = {};
  }
  const char *const end = number.exponent.empty() ? number.mantissa.data() + number.mantissa.size()
                                                  : number.exponent.data() + number.exponent.size();
  float value = 0.0f;
  const auto result = std::from_chars(number.mantissa.data(), end, value,
                                      hex ? std::chars_format::hex : std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    value = out_of_range(number.mantissa, exponent_value(exponent_digits, exponent_negative), hex ? 4 : 1);
  }
  return with_sign(value, negative);
}

// "nan" or "inf"/"infinity" after the sign, as the "%f" scan reads them. The scan reads "nan" and
// stops (a "(...)" behind is not read, so no payload); after "inf" a further 'i' commits it to the
// whole "infinity", and anything short of that converts nothing.
std::optional<float> special_value(std::string_view text, std::size_t at, bool negative) {
  if (to_lower(text[at]) == 'n') {
    if (!continues_with(text, at, "nan")) return 0.0f;
    return with_sign(std::numeric_limits<float>::quiet_NaN(), negative);
  }
  if (to_lower(text[at]) == 'i') {
    if (!continues_with(text, at, "inf")) return 0.0f;
    if (at + 3 < text.size() && to_lower(text[at + 3]) == 'i' && !continues_with(text, at, "infinity")) {
      return 0.0f;
    }
    return with_sign(std::numeric_limits<float>::infinity(), negative);
  }
  return std::nullopt;
}

// Digits of an unsigned decimal number from `at`: their count and the value modulo 100.
struct DigitRun {
  std::size_t count = 0;
  int mod100 = 0;
};
DigitRun digit_run(std::string_view text, std::size_t at) {
  DigitRun run;
  while (at + run.count < text.size() && is_digit(text[at + run.count])) {
    run.mod100 = (run.mod100 * 10 + (text[at + run.count] - '0')) % 100;
    ++run.count;
  }
  return run;
}

// The "%d" conversion from `*at`: white space, a sign, digits. Advances `*at` past what it read;
// nullopt (with `*at` wherever the scan stopped) when no digit follows.
std::optional<int> scan_decimal_mod100(std::string_view text, std::size_t *at) {
  while (*at < text.size() && is_space(text[*at])) ++*at;
  if (*at < text.size() && (text[*at] == '+' || text[*at] == '-')) ++*at;
  const DigitRun run = digit_run(text, *at);
  if (run.count == 0) return std::nullopt;
  *at += run.count;
  return run.mod100;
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

// The month number 1-12 of `name` in any letter case, 0 for no month. Names are compared as
// three lower-case bytes packed into one integer; the table follows `months` entry by entry.
constexpr std::uint32_t pack_lower(char a, char b, char c) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(to_lower(a))) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(to_lower(b))) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(to_lower(c)));
}
int month_number(std::string_view name) {
  // The twelve packed names land in twelve different slots of (key * 111) >> 7 mod 16, so one
  // comparison decides; slot entries are month numbers, 0 where no month lands.
  static constexpr std::uint32_t kMultiplier = 111;
  static constexpr int kShift = 7;
  static constexpr std::uint32_t kPacked[12] = {
      pack_lower('J', 'a', 'n'), pack_lower('F', 'e', 'b'), pack_lower('M', 'a', 'r'),
      pack_lower('A', 'p', 'r'), pack_lower('M', 'a', 'y'), pack_lower('J', 'u', 'n'),
      pack_lower('J', 'u', 'l'), pack_lower('A', 'u', 'g'), pack_lower('S', 'e', 'p'),
      pack_lower('O', 'c', 't'), pack_lower('N', 'o', 'v'), pack_lower('D', 'e', 'c')};
  static constexpr auto kSlots = [] {
    std::array<int, 16> slots{};
    for (int month = 0; month < 12; ++month) slots[(kPacked[month] * kMultiplier >> kShift) & 15] = month + 1;
    return slots;
  }();
  static_assert(std::count(kSlots.begin(), kSlots.end(), 0) == 4, "two month names share a slot");
  if (name.size() != 3) return 0;
  const std::uint32_t key = pack_lower(name[0], name[1], name[2]);
  const int month = kSlots[(key * kMultiplier >> kShift) & 15];
  return month != 0 && kPacked[month - 1] == key ? month : 0;
}

void two_digits(int value, char *out) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// The usual "19-Sep-03": digits, '-', three letters, '-', digits up to the end of the field. Any
// other form (blanks, signs, ISO, odd month names) is left to the general scan.
bool common_date_digits(std::string_view field, char (&digits)[6]) {
  std::size_t at = 0;
  const DigitRun day = digit_run(field, at);
  at += day.count;
  if (day.count == 0 || field.size() - at < 6 || field[at] != '-' || field[at + 4] != '-') return false;
  const std::string_view name = field.substr(at + 1, 3);
  for (char c : name) {
    if (to_lower(c) < 'a' || to_lower(c) > 'z') return false;
  }
  at += 5;
  const DigitRun year = digit_run(field, at);
  if (year.count == 0 || at + year.count != field.size()) return false;
  two_digits(year.mod100, digits);
  two_digits(month_number(name), digits + 2);
  two_digits(day.mod100, digits + 4);
  return true;
}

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
  record->CurrentPrice = scan_float(fields[2]);
  record->Date = TICKORA_STRDUP(fields[3], kUnit);
  record->Time = TICKORA_STRDUP(fields[4], kUnit);
  record->Variation = scan_float(fields[5]);
  record->Pourcentage = percent_change(record->CurrentPrice, record->Variation);
  record->LastPrice =
      round_to_float(static_cast<double>(record->CurrentPrice) - static_cast<double>(record->Variation));
  record->OpenPrice = scan_float(fields[6]);
  record->MaxPrice = scan_float(fields[7]);
  record->MinPrice = scan_float(fields[8]);
  record->Volume = scan_int(fields[9]);
  return record;
}

// A field of a history line, [begin, end); begin is null when no field was left.
struct Field {
  char *begin;
  char *end;
  std::string_view view() const { return std::string_view(begin, static_cast<std::size_t>(end - begin)); }
};

// The strtok-like split of a history line: commas before a field are skipped and the comma that
// ends a field is overwritten with NUL; `at` moves behind it. Fields are a few bytes long, so a
// byte loop beats a memchr call here.
Field take_history_field(char *&at, char *end) {
  char *start = at;
  while (start < end && *start == ',') ++start;
  if (start == end) {
    at = end;
    return {nullptr, nullptr};
  }
  char *stop = start;
  while (stop < end && *stop != ',') ++stop;
  if (stop < end) {
    *stop = '\0';
    at = stop + 1;
  } else {
    at = end;
  }
  return {start, stop};
}

// A price field of a history line, taken as take_history_field takes it, with its value: the
// usual plain decimal is read in the same pass that finds the field's end.
Field take_price_field(char *&at, char *end, float *price) {
  char *start = at;
  while (start < end && *start == ',') ++start;
  const char *stop = plain_decimal(start, end, price);
  if (stop == nullptr || (stop != end && *stop != ',')) {
    const Field field = take_history_field(at, end);
    if (field.begin != nullptr) *price = scan_float(field.view());
    return field;
  }
  char *field_end = start + (stop - start);
  if (field_end < end) {
    *field_end = '\0';
    at = field_end + 1;
  } else {
    at = end;
  }
  return {start, field_end};
}

// The fields of the usual day line, as the general path below would read them.
struct CommonDay {
  char digits[6];
  float prices[4];  // open, high, low, close
  std::int32_t volume;
};

// Up to `limit` decimal digits from `*at`: their value, and `*at` moved behind them; the count
// read is `*at` minus where it started.
std::uint32_t few_digits(const char *&at, const char *end, std::ptrdiff_t limit) {
  std::uint32_t value = 0;
  const char *const stop = end - at > limit ? at + limit : end;
  for (; at != stop && is_digit(*at); ++at) value = value * 10 + static_cast<std::uint32_t>(*at - '0');
  return value;
}

// A price of the usual day line from `at`: at most seven digits in all, with or without a point,
// no sign. Stores the value and moves `at` behind it; false, with `at` unmoved, for anything else.
// What follows is for the caller to check. Seven digits stay below 2^24, so the one division by
// an exact power of ten gives what plain_decimal gives for the same bytes.
bool usual_price(const char *&at, const char *end, float *price) {
#if FLT_EVAL_METHOD == 0
  const DecimalRun run = decimal_run(at, end);
  if (run.digits == 0 || run.digits > 7) return false;
  *price = static_cast<float>(run.mantissa) / kExactPowersOfTen[run.places];
  at = run.stop;
  return true;
#else
  (void)at;
  (void)end;
  (void)price;
  return false;  // without exact float arithmetic the general path decides
#endif
}

// The usual day line "19-Sep-03,50.00,51.00,49.00,49.65,20346633[,...]" read in one pass: a date
// of day digits, a three-letter month and year digits; four usual prices, each behind exactly
// one comma; then a volume of at most nine digits (ended by a comma, a carriage return before the
// line end, or the line end) or no volume at all. The line is only read. False for anything else:
// the general path then decides with the full "%d-%3s-%d", "%f" and atoi rules, so both give
// equal records.
bool common_day(const char *line, const char *end, CommonDay *day) {
  const char *at = line;
  const char *const day_start = at;
  const std::uint32_t day_number = few_digits(at, end, 2);
  if (at == day_start || end - at < 6 || at[0] != '-' || at[4] != '-') return false;
  const std::string_view name(at + 1, 3);
  for (char c : name) {
    if (to_lower(c) < 'a' || to_lower(c) > 'z') return false;
  }
  at += 5;
  const char *const year_start = at;
  const std::uint32_t year = few_digits(at, end, 4);
  if (at == year_start || at == end || *at != ',') return false;
  for (float &price : day->prices) {
    ++at;  // behind the comma
    if (!usual_price(at, end, &price)) return false;
    if (at != end && *at != ',') return false;
    if (at == end && &price != &day->prices[3]) return false;  // fewer than five fields
  }
  day->volume = 0;
  if (at != end) {
    ++at;  // behind the comma after the close
    const char *const volume_start = at;
    day->volume = static_cast<std::int32_t>(few_digits(at, end, 9));
    if (at == volume_start) return false;
    const bool volume_ends = at == end || *at == ',' || (*at == '\r' && at + 1 == end);
    if (!volume_ends) return false;
  }
  two_digits(static_cast<int>(year % 100), day->digits);
  two_digits(month_number(name), day->digits + 2);
  two_digits(static_cast<int>(day_number % 100), day->digits + 4);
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
ListOwner history_record(char *line, char *end) {
  CommonDay common;
  if (common_day(line, end, &common)) {
    ListOwner record{malloc_stock()};
    record->Date = date_text(common.digits);
    record->OpenPrice = common.prices[0];
    record->MaxPrice = common.prices[1];
    record->MinPrice = common.prices[2];
    record->LastPrice = common.prices[3];
    record->Volume = common.volume;
    return record;
  }
  char *at = line;
  const Field date = take_history_field(at, end);
  if (date.begin == nullptr) return nullptr;
  float prices[4];  // open, high, low, close
  for (float &price : prices) {
    if (take_price_field(at, end, &price).begin == nullptr) return nullptr;
  }
  const Field volume = take_history_field(at, end);
  char digits[6];
  history_date_digits(date.view(), digits);
  ListOwner record{malloc_stock()};
  record->Date = date_text(digits);
  record->OpenPrice = prices[0];
  record->MaxPrice = prices[1];
  record->MinPrice = prices[2];
  record->LastPrice = prices[3];
  record->Volume = volume.begin != nullptr ? scan_int(volume.view()) : 0;
  return record;
}

}  // namespace

float scan_float(std::string_view field) {
  std::size_t at = 0;
  while (at < field.size() && is_space(field[at])) ++at;
  float plain = 0.0f;
  if (plain_decimal(field.data() + at, field.data() + field.size(), &plain) != nullptr) return plain;
  const std::string_view text = up_to_nul(field);
  if (at >= text.size()) return 0.0f;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') {
    negative = text[at] == '-';
    ++at;
    if (at == text.size()) return 0.0f;
  }
  if (const auto special = special_value(text, at, negative)) return *special;
  const bool hex = text[at] == '0' && at + 1 < text.size() && to_lower(text[at + 1]) == 'x';
  const Collected number = collect_number(text, hex ? at + 2 : at, hex, false);
  // Nothing collected (or just "0x") fails before conversion: even "-0x" leaves +0.
  if (number.mantissa.empty()) return 0.0f;
  // A decimal point alone is no number either; in hexadecimal the "0" before the 'x' is.
  if (!hex && number.mantissa == ".") return 0.0f;
  return collected_value(number, hex, negative);
}

std::int32_t scan_int(std::string_view field) {
  const std::string_view text = field;  // a NUL stops the digits like any other byte
  std::size_t at = 0;
  while (at < text.size() && is_space(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  constexpr std::int64_t kBeyond = std::int64_t{1} << 32;  // past either end of the range
  std::int64_t value = 0;
  for (; at < text.size() && is_digit(text[at]); ++at) {
    if (value < kBeyond) value = value * 10 + (text[at] - '0');
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

DayMonthYear scan_day_month_year(std::string_view field) {
  const std::string_view text = up_to_nul(field);
  DayMonthYear result;
  std::size_t at = 0;
  const auto day = scan_decimal_mod100(text, &at);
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
  const auto year = scan_decimal_mod100(text, &at);
  if (!year) return result;
  result.year = *year;
  result.read = 3;
  return result;
}

void history_date_digits(std::string_view field, char (&digits)[6]) {
  if (common_date_digits(field, digits)) return;
  const std::string_view text = up_to_nul(field);
  if (iso_date_digits(text, digits)) return;
  const DayMonthYear date = scan_day_month_year(text);
  two_digits(date.year, digits);
  two_digits(month_number(date.month), digits + 2);
  two_digits(date.day, digits + 4);
}

char *csv_strtok(char *text, const char *delimiter) {
  char *start = text != nullptr ? text : csv_strtok_next;
  if (start == nullptr || *start == '\0') return nullptr;
  const char separator = delimiter != nullptr ? delimiter[0] : '\0';
  csv_strtok_next = split_quoted(start, separator).next;
  return start;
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
