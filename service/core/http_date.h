// HTTP dates (Date, Last-Modified, If-Modified-Since): whole seconds of UTC.
#ifndef TICKORA_SERVICE_HTTP_DATE_H
#define TICKORA_SERVICE_HTTP_DATE_H

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tickora::service {

// "Sun, 06 Nov 1994 08:49:37 GMT" (the IMF-fixdate form), the fraction of the second dropped.
std::string format_http_date(std::chrono::system_clock::time_point when);

// Reads the IMF-fixdate form and the two obsolete forms a recipient must still accept,
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994"; nullopt for anything else.
// Blanks around the value are ignored. A two-digit year is 19xx from 70 on, else 20xx. An instant
// that the system clock cannot hold (about 1678 to 2262 with nanoseconds), or a time_t, is nullopt too.
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_HTTP_DATE_H
