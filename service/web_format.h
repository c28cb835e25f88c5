// Text building blocks of the web pages and the JSON/CSV API: escaping for HTML, JSON and CSV, two
// decimals from hundredths, ISO dates, and the one view of a day that every encoder reads.
#ifndef TICKORA_SERVICE_WEB_FORMAT_H
#define TICKORA_SERVICE_WEB_FORMAT_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decimal.h"
#include "market.h"

namespace tickora::service {

// A day as every encoder sees it, prices in units of 10^-8 (decimal.h). Built by price_row()
// alone, so that a change of the stored record touches that one function.
struct PriceRow {
  std::chrono::sys_days date;
  std::int64_t open_units = 0;
  std::int64_t high_units = 0;
  std::int64_t low_units = 0;
  std::int64_t close_units = 0;
  std::int64_t adj_close_units = 0;
  std::int64_t volume = 0;
};

// `day` is one of `series.days`.
PriceRow price_row(const Series &series, const Day &day);

// The days of `series` from `from` to `to`, both included and both optional; newest first, like
// the series itself.
std::span<const Day> days_between(const Series &series, std::optional<std::chrono::sys_days> from,
                                  std::optional<std::chrono::sys_days> to);

// "45.25", "-0.75", "0.05": hundredths with exactly two decimals (percentages; prices are written
// by write_price()).
void append_cents(std::string &out, std::int64_t cents);
void append_integer(std::string &out, std::int64_t value);
// "2000-08-01"; years outside 0..9999 are clamped into four digits (a file cannot hold them).
void append_iso_date(std::string &out, std::chrono::sys_days day);
// The same into a buffer with room for at most the given bytes; each returns the end of its text.
constexpr std::size_t kMaxCentsBytes = 24;
constexpr std::size_t kMaxIntegerBytes = 20;
constexpr std::size_t kIsoDateBytes = 10;
char *write_cents(char *out, std::int64_t cents);
char *write_integer(char *out, std::int64_t value);
char *write_iso_date(char *out, std::chrono::sys_days day);
std::string iso_date(std::chrono::sys_days day);
// Exactly YYYY-MM-DD naming a real date; nullopt for anything else.
std::optional<std::chrono::sys_days> parse_iso_date(std::string_view text);

// A CSV text field in double quotes: a quote is doubled and a control byte becomes '?'; all other
// bytes, UTF-8 or not, are kept.
void append_csv_text(std::string &out, std::string_view text);
// A JSON string literal, quotes included. Control characters, '"', '\\', '<', '>', '&' and the
// line separators U+2028/U+2029 are escaped; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string &out, std::string_view text);
// Text for an HTML element or a quoted attribute: & < > " ' as character references; bytes that
// are not UTF-8 become U+FFFD; control characters other than tab become U+FFFD too.
void append_html(std::string &out, std::string_view text);
std::string html_text(std::string_view text);

// The change of the last close against the close before, exactly in price units and in hundredths
// of a percent (rounded half away from zero, once). Nullopt without two days, percent nullopt when
// the close before is 0 or below.
struct Change {
  std::int64_t units = 0;
  std::optional<std::int64_t> hundredths_of_percent;
};
std::optional<Change> last_change(const Series &series);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_WEB_FORMAT_H
