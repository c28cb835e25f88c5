// HTTP dates in and out, by calendar arithmetic on std::chrono: no gmtime, no locale, no static
// buffers, so any thread may call them.
#include "http_date.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <limits>

#include "dates.h"

namespace tickora::service {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                           "Thursday", "Friday", "Saturday"};

void append_two_digits(std::string &out, unsigned value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// A cursor over the value; every read checks the end first.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool literal(std::string_view word) {
    if (!text_.starts_with(word)) return false;
    text_.remove_prefix(word.size());
    return true;
  }

  // Exactly `min`..`max` digits.
  std::optional<int> number(std::size_t min, std::size_t max) {
    std::size_t n = 0;
    int value = 0;
    while (n < max && n < text_.size() && text_[n] >= '0' && text_[n] <= '9') {
      value = value * 10 + (text_[n] - '0');
      ++n;
    }
    if (n < min) return std::nullopt;
    text_.remove_prefix(n);
    return value;
  }

  // One of `names`, as its index.
  template <std::size_t N>
  std::optional<unsigned> name(const std::array<std::string_view, N> &names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<unsigned>(i);
    }
    return std::nullopt;
  }

  bool done() const { return text_.empty(); }

 private:
  std::string_view text_;
};

struct Parts {
  std::optional<int> year, day, hour, minute, second;
  std::optional<unsigned> month;
};

// The forms a date may take, in the order they are tried: "%x" reads a field, any other byte
// stands for itself. %a and %A are the weekday (read, not checked against the date), %b the month,
// %d a two-digit day, %e a day as two digits or a blank and one digit, %Y a four-digit year, %y a
// two-digit one, and %H:%M:%S the time.
constexpr std::array<std::string_view, 3> kForms = {
    "%a, %d %b %Y %H:%M:%S GMT",  // "Sun, 06 Nov 1994 08:49:37 GMT", the IMF-fixdate
    "%A, %d-%b-%y %H:%M:%S GMT",  // "Sunday, 06-Nov-94 08:49:37 GMT", the obsolete RFC 850 form
    "%a %b %e %H:%M:%S %Y",       // "Sun Nov  6 08:49:37 1994", the form of C's asctime()
};

// Stores `value` in `field`; whether there was one.
bool keep(std::optional<int> &field, std::optional<int> value) {
  field = value;
  return value.has_value();
}

// Reads the field `code` of kForms into `parts`.
bool read_field(Reader &in, char code, Parts &parts) {
  switch (code) {
    case 'a':
      return in.name(kWeekdays).has_value();
    case 'A':
      return in.name(kLongWeekdays).has_value();
    case 'b':
      parts.month = in.name(kMonthNames);
      return parts.month.has_value();
    case 'd':
      return keep(parts.day, in.number(2, 2));
    case 'e': {
      const bool padded = in.literal(" ");  // a one-digit day follows a blank
      return keep(parts.day, padded ? in.number(1, 1) : in.number(2, 2));
    }
    case 'Y':
      return keep(parts.year, in.number(4, 4));
    case 'y':
      if (!keep(parts.year, in.number(2, 2))) return false;
      *parts.year += *parts.year >= 70 ? 1900 : 2000;
      return true;
    case 'H':
      return keep(parts.hour, in.number(2, 2));
    case 'M':
      return keep(parts.minute, in.number(2, 2));
    case 'S':
      return keep(parts.second, in.number(2, 2));
    default:
      return false;
  }
}

// Reads all of `in` as the date form `form` (one of kForms) into `parts`.
bool read_form(Reader in, std::string_view form, Parts &parts) {
  while (!form.empty()) {
    const std::size_t field = form.find('%');
    if (!in.literal(form.substr(0, field))) return false;
    if (field == std::string_view::npos) break;
    if (field + 1 == form.size() || !read_field(in, form[field + 1], parts)) return false;
    form.remove_prefix(field + 2);
  }
  return in.done();
}

// The instant the parts name, when it is a real one that a time_t (and so the clock) can hold.
// Every part has at most four digits, so nothing here can overflow; the range check on the whole
// count of seconds keeps the conversion to the clock's nanoseconds from overflowing.
std::optional<system_clock::time_point> to_time(const Parts &parts) {
  const year_month_day date{year{*parts.year}, month{*parts.month + 1},
                            day{static_cast<unsigned>(*parts.day)}};
  if (!date.ok() || *parts.hour > 23 || *parts.minute > 59 || *parts.second > 60) return std::nullopt;
  const std::int64_t count = std::int64_t{sys_days{date}.time_since_epoch().count()} * 86400 +
                             *parts.hour * 3600 + *parts.minute * 60 + *parts.second;
  constexpr auto kLatest = duration_cast<seconds>(system_clock::time_point::max().time_since_epoch()).count();
  constexpr auto kEarliest =
      duration_cast<seconds>(system_clock::time_point::min().time_since_epoch()).count();
  if (count > kLatest || count < kEarliest || count > std::numeric_limits<std::time_t>::max() ||
      count < std::numeric_limits<std::time_t>::min()) {
    return std::nullopt;
  }
  return system_clock::time_point{duration_cast<system_clock::duration>(seconds{count})};
}

}  // namespace

std::string format_http_date(system_clock::time_point when) {
  const auto secs = floor<seconds>(when);
  const auto today = floor<days>(secs);
  const year_month_day date{today};
  const hh_mm_ss time{secs - today};
  std::string out;
  out.reserve(29);
  out += kWeekdays[weekday{today}.c_encoding()];
  out += ", ";
  append_two_digits(out, static_cast<unsigned>(date.day()));
  out += ' ';
  out += kMonthNames[static_cast<unsigned>(date.month()) - 1];
  out += ' ';
  out += std::to_string(static_cast<int>(date.year()));
  out += ' ';
  append_two_digits(out, static_cast<unsigned>(time.hours().count()));
  out += ':';
  append_two_digits(out, static_cast<unsigned>(time.minutes().count()));
  out += ':';
  append_two_digits(out, static_cast<unsigned>(time.seconds().count()));
  out += " GMT";
  return out;
}

std::optional<system_clock::time_point> parse_http_date(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  for (const std::string_view form : kForms) {
    Parts parts;
    if (read_form(Reader{text}, form, parts)) return to_time(parts);
  }
  return std::nullopt;
}

}  // namespace tickora::service
