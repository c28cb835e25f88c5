// Dates of price files, answers and HTTP: month names, ISO dates read and written, and the day
// readers of every date form a price file may hold.
#ifndef TICKORA_SERVICE_DATES_H
#define TICKORA_SERVICE_DATES_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "digit_words.h"
#include "text.h"

namespace tickora::service {

// The English month abbreviations, January first, as HTTP dates and the library's history
// answers write them.
inline constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The month (1 to 12) that `name` abbreviates, in any letter case; 0 for none.
int month_of_name(std::string_view name);

// Two-digit years: 69-99 are 19xx, 00-68 are 20xx.
int expand_two_digit_year(int year);

// "2000-08-01"; years outside 0..9999 are clamped into four digits (a file cannot hold them).
void append_iso_date(std::string &out, std::chrono::sys_days day);
// The same into a buffer with room for kIsoDateBytes; returns the end of its text.
constexpr std::size_t kIsoDateBytes = 10;
char *write_iso_date(char *out, std::chrono::sys_days day);
std::string iso_date(std::chrono::sys_days day);
// Exactly YYYY-MM-DD naming a real date; nullopt for anything else.
std::optional<std::chrono::sys_days> parse_iso_date(std::string_view text);

// The day readers return plain day numbers, a negative (or kNotADay) one for a
// text they do not read, not optionals: GCC 12 hands an optional<int> back through memory in two
// stores that the caller reads as one word, which stalls.
inline constexpr std::int64_t kNotADay = std::numeric_limits<std::int64_t>::min();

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

// Day, month and four-digit year parted by `separator`, one or two digits for day and month:
// M/D/YYYY (month first, as US exports write it) or D.M.YYYY (as European exports write it).
inline std::int64_t separated_day(std::string_view text, char separator, bool month_first,
                                  DayCounter &day_number) {
  const std::size_t first = position_of(text, separator);
  const std::size_t second = position_of(text, separator, first + 1);
  if (second == std::string_view::npos || text.size() - second - 1 != 4) return kNotADay;
  const auto leading = read_digits(text.substr(0, first), 2);
  const auto middle = read_digits(text.substr(first + 1, second - first - 1), 2);
  const auto year = read_digits(text.substr(second + 1), 4);
  if (!year || !leading || !middle) return kNotADay;
  const auto y = static_cast<int>(*year);
  const auto a = static_cast<int>(*leading);
  const auto b = static_cast<int>(*middle);
  return month_first ? day_number(y, a, b) : day_number(y, b, a);
}

// d-Mon-yy or d-Mon-yyyy, an English month abbreviation in any case, as the library's history
// answers and old downloads write it.
inline std::int64_t named_month_day(std::string_view text, DayCounter &day_number) {
  const std::size_t first = text.find('-');
  const std::size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return kNotADay;
  const auto day = read_digits(text.substr(0, first), 2);
  const int month = month_of_name(text.substr(first + 1, second - first - 1));
  const std::string_view year_text = text.substr(second + 1);
  if (!day || month == 0 || (year_text.size() != 2 && year_text.size() != 4)) return kNotADay;
  const auto digits = read_digits(year_text, 4);
  if (!digits) return kNotADay;
  const auto year = static_cast<int>(*digits);
  return day_number(year_text.size() == 2 ? expand_two_digit_year(year) : year, month,
                    static_cast<int>(*day));
}

// YYYYMMDD, as stooq's bulk files write it.
// Read as one word.
[[gnu::always_inline]] inline std::int64_t compact_day(std::string_view text, DayCounter &day_number) {
  if (text.size() != 8) return kNotADay;
  const std::uint64_t word = load_word(text.data());
  if (!all_digits(word, ~std::uint64_t{0})) return kNotADay;
  return day_number(static_cast<int>(word_value(word, 4)), static_cast<int>(word_value(word >> 32, 2)),
                    static_cast<int>(word_value(word >> 48, 2)));
}

// DD.MM.YYYY or MM/DD/YYYY with both leading zeros, `separator` at bytes 2 and 5: checked as two
// words ("DD.MM.YY" and ".MM.YYYY") with no branch per digit. kNotADay for any other text, which
// separated_day() then reads.
[[gnu::always_inline]] inline std::int64_t two_digit_separated_day(std::string_view text, char separator,
                                                                   bool month_first, DayCounter &day_number) {
  if (text.size() != 10) return kNotADay;
  const std::uint64_t head = load_word(text.data());
  const std::uint64_t tail = load_word(text.data() + 2);
  constexpr std::uint64_t kSeparators = 0x0000FF0000FF0000;  // bytes 2 and 5 of the head
  const std::uint64_t separators = kOnes * static_cast<unsigned char>(separator);
  if (((head ^ separators) & kSeparators) != 0 || !all_digits(head, ~kSeparators) ||
      !all_digits(tail, std::uint64_t{0xFFFF} << 48))
    return kNotADay;
  const auto digit = [&](std::size_t at) { return text[at] - '0'; };
  const int leading = digit(0) * 10 + digit(1);
  const int middle = digit(3) * 10 + digit(4);
  const int year = digit(6) * 1000 + digit(7) * 100 + digit(8) * 10 + digit(9);
  return month_first ? day_number(year, leading, middle) : day_number(year, middle, leading);
}

// A date in any of the forms read. A time after the date ("2023-01-03 00:00:00-05:00") is left
// aside: the trading day is the date as written, whatever the offset.
[[gnu::always_inline]] inline std::int64_t parse_day(std::string_view text, DayCounter &day_number) {
  if (text.size() >= 10 && text[4] == '-') {
    if (text.size() == 10) return iso_day(text, day_number);
    if (text[10] != ' ' && text[10] != 'T') return kNotADay;
    return iso_day(text.substr(0, 10), day_number);
  }
  if (text.size() == 10 && (text[2] == '/' || text[2] == '.')) {
    const bool month_first = text[2] == '/';
    const std::int64_t day = two_digit_separated_day(text, text[2], month_first, day_number);
    if (day != kNotADay) return day;
  }
  // Eight digits hold no separator: stooq's dates need not be searched for one first.
  if (text.size() == 8 && text[0] >= '0' && text[0] <= '9') {
    if (const std::int64_t day = compact_day(text, day_number); day != kNotADay) return day;
  }
  if (position_of(text, '/') != std::string_view::npos) return separated_day(text, '/', true, day_number);
  if (position_of(text, '.') != std::string_view::npos) return separated_day(text, '.', false, day_number);
  return named_month_day(text, day_number);
}

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_DATES_H
