// Month names, two-digit years and ISO dates; the day readers of price files are inline in
// dates.h, where the row loop takes them.
#include "dates.h"

#include <algorithm>

namespace tickora::service {
namespace {

// Needs a value of 0 to 99, since the tens are not reduced: 7 gives "07", but 120 would put a
// character past '9' in the first place.
char *write_two_digits(char *out, unsigned value) {
  *out++ = static_cast<char>('0' + value / 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

}  // namespace

int month_of_name(std::string_view name) {
  for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
    // The index counts from 0, so the 1 added makes January 1 and leaves 0 free to mean no match.
    if (equals_ignoring_case(name, kMonthNames[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

int expand_two_digit_year(int year) {
  return year >= 69 ? 1900 + year : 2000 + year;
}

char *write_iso_date(char *out, std::chrono::sys_days day) {
  const std::chrono::year_month_day date{day};
  // Keeps year / 100 within two digits, so the text is always exactly kIsoDateBytes long; a
  // negative year would otherwise wrap when cast to unsigned.
  const int year = std::clamp(static_cast<int>(date.year()), 0, 9999);
  out = write_two_digits(out, static_cast<unsigned>(year / 100));
  out = write_two_digits(out, static_cast<unsigned>(year % 100));
  *out++ = '-';
  out = write_two_digits(out, static_cast<unsigned>(date.month()));
  *out++ = '-';
  return write_two_digits(out, static_cast<unsigned>(date.day()));
}

void append_iso_date(std::string &out, std::chrono::sys_days day) {
  std::array<char, kIsoDateBytes> text;
  out.append(text.data(), write_iso_date(text.data(), day));
}

std::string iso_date(std::chrono::sys_days day) {
  std::string out;
  append_iso_date(out, day);
  return out;
}

std::optional<std::chrono::sys_days> parse_iso_date(std::string_view text) {
  DayCounter day_number;
  const std::int64_t day = iso_day(text, day_number);
  // Compared with kNotADay and not with zero, because days before 1970 have valid negative
  // numbers.
  if (day == kNotADay) return std::nullopt;
  return std::chrono::sys_days{std::chrono::days{day}};
}

}  // namespace tickora::service
