// HTTP dates in and out, by calendar arithmetic on std::chrono: no gmtime, no locale, no static
// buffers, so any thread may call them.
#include "http_date.h"

#include <array>

namespace tickora::service {
namespace {

using namespace std::chrono;

// Indexed by weekday::c_encoding(), which counts from Sunday as 0, so the order matters to
// format_http_date; the parser only needs a name to match.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                           "Thursday", "Friday", "Saturday"};
// Position 0 is January, while std::chrono counts months from 1: to_time adds one to the index and
// format_http_date takes one off.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void append_two_digits(std::string &out, unsigned value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// A cursor over the value; every read checks the end first.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The cursor moves only on a match, so name() can try one word after another from the same
  // place.
  bool literal(std::string_view word) {
    if (!text_.starts_with(word)) return false;
    text_.remove_prefix(word.size());
    return true;
  }

  // Exactly `min`..`max` digits.
  std::optional<int> number(std::size_t min, std::size_t max) {
    std::size_t n = 0;
    int value = 0;
    // Takes at most max digits and leaves the rest: with number(2, 2), 123 yields 12 and leaves
    // the 3 for the next literal to reject. With fewer than min digits nothing is consumed.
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

// Fields as read, before any range check; month is an index from 0. to_time dereferences all of
// them, so it may be called only after a reader has returned true.
struct Parts {
  std::optional<int> year, day, hour, minute, second;
  std::optional<unsigned> month;
};

// Checks the shape only, two digits each; 24:00:00 gets through here and is refused in to_time.
bool read_time(Reader &in, Parts &parts) {
  parts.hour = in.number(2, 2);
  if (!parts.hour || !in.literal(":")) return false;
  parts.minute = in.number(2, 2);
  if (!parts.minute || !in.literal(":")) return false;
  parts.second = in.number(2, 2);
  return parts.second.has_value();
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool read_fixdate(Reader in, Parts &parts) {
  if (!in.name(kWeekdays) || !in.literal(", ")) return false;
  parts.day = in.number(2, 2);
  if (!parts.day || !in.literal(" ")) return false;
  parts.month = in.name(kMonths);
  if (!parts.month || !in.literal(" ")) return false;
  parts.year = in.number(4, 4);
  if (!parts.year || !in.literal(" ") || !read_time(in, parts)) return false;
  return in.literal(" GMT") && in.done();
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
bool read_rfc850(Reader in, Parts &parts) {
  if (!in.name(kLongWeekdays) || !in.literal(", ")) return false;
  parts.day = in.number(2, 2);
  if (!parts.day || !in.literal("-")) return false;
  parts.month = in.name(kMonths);
  if (!parts.month || !in.literal("-")) return false;
  // Two digits need a century: below, 94 becomes 1994 and 05 becomes 2005, with 70 as the first
  // year of the 1900s.
  parts.year = in.number(2, 2);
  if (!parts.year || !in.literal(" ") || !read_time(in, parts)) return false;
  *parts.year += *parts.year >= 70 ? 1900 : 2000;
  return in.literal(" GMT") && in.done();
}

// "Sun Nov  6 08:49:37 1994"
bool read_asctime(Reader in, Parts &parts) {
  if (!in.name(kWeekdays) || !in.literal(" ")) return false;
  parts.month = in.name(kMonths);
  if (!parts.month || !in.literal(" ")) return false;
  // asctime pads a one-digit day with a blank. One blank is already taken, so a second one means
  // that a single digit follows.
  if (!in.literal(" ")) {
    parts.day = in.number(2, 2);
  } else {
    parts.day = in.number(1, 1);
  }
  if (!parts.day || !in.literal(" ") || !read_time(in, parts) || !in.literal(" ")) return false;
  parts.year = in.number(4, 4);
  return parts.year.has_value() && in.done();
}

std::optional<system_clock::time_point> to_time(const Parts &parts) {
  const year_month_day date{year{*parts.year}, month{*parts.month + 1},
                            day{static_cast<unsigned>(*parts.day)}};
  // Second 60 is let through for leap seconds; the sum then runs over into the next minute, so
  // 23:59:60 becomes 00:00:00 of the next day. date.ok() refuses days such as 31 February.
  if (!date.ok() || *parts.hour > 23 || *parts.minute > 59 || *parts.second > 60) return std::nullopt;
  return sys_days{date} + hours{*parts.hour} + minutes{*parts.minute} + seconds{*parts.second};
}

}  // namespace

std::string format_http_date(system_clock::time_point when) {
  // floor, here and for the day, rounds towards the past also before 1970, where a cast would
  // round up; it keeps secs - today within 0 to 86399 seconds.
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
  out += kMonths[static_cast<unsigned>(date.month()) - 1];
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
  Parts parts;
  // Each reader gets a fresh Reader by value and so starts at the first character. A failed
  // attempt may leave values in parts, but a reader that succeeds has set all six fields anew.
  if (read_fixdate(Reader{text}, parts) || read_rfc850(Reader{text}, parts) ||
      read_asctime(Reader{text}, parts)) {
    return to_time(parts);
  }
  return std::nullopt;
}

}  // namespace tickora::service
