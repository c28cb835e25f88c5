// GET /healthz. It reads only what the store keeps ready (the published market, the last load's
// figures) and never waits for a scan, so it answers at once while a large folder reloads.
#include "health.h"

#include <chrono>

#include "format.h"

namespace tickora::service {
namespace {

std::string_view state_name(ServiceHealth::State state) {
  switch (state) {
    case ServiceHealth::State::kLoading:
      return "loading";
    case ServiceHealth::State::kServing:
      return "serving";
    case ServiceHealth::State::kDraining:
      return "draining";
  }
  // Reached only by a value outside the enumerators; it then reads as not yet serving.
  return "loading";
}

// Writes the last two decimal digits of a value that is not negative, so 7 becomes "07".
void append_two_digits(std::string &out, long value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// "2026-12-25T17:40:05Z".
void append_iso_time(std::string &out, std::chrono::system_clock::time_point when) {
  // floor rounds down for times before 1970 as well, so the rest taken below is never negative and
  // stays under 24 hours.
  const auto day = std::chrono::floor<std::chrono::days>(when);
  append_iso_date(out, day);
  const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(when - day)};
  out += 'T';
  append_two_digits(out, time.hours().count());
  out += ':';
  append_two_digits(out, time.minutes().count());
  out += ':';
  append_two_digits(out, static_cast<long>(time.seconds().count()));
  out += 'Z';
}

}  // namespace

ServiceHealth::ServiceHealth(std::string version, const MarketStore &store)
    : version_(std::move(version)), store_(store) {}

Answer ServiceHealth::answer() const {
  // The state is read once, so the status code and the name in the body agree even if another
  // thread calls set() meanwhile.
  const State now = state();
  const MarketStore::LoadInfo info = store_.load_info();
  // Only kServing gives 200. The body starts here with an open JSON object, which the lines below
  // extend in order and close.
  Answer answer{now == State::kServing ? 200U : 503U, "application/json", "{\"status\":"};
  std::string &out = answer.body;
  append_json_string(out, state_name(now));
  out += ",\"version\":";
  append_json_string(out, version_);
  out += ",\"symbols\":";
  append_integer(out, static_cast<std::int64_t>(store_.current()->size()));
  out += ",\"last_load\":";
  // Without a time for the last load the field stays in the object as an unquoted null.
  if (info.last_load) {
    out += '"';
    append_iso_time(out, *info.last_load);
    out += '"';
  } else {
    out += "null";
  }
  out += ",\"problems\":";
  append_integer(out, static_cast<std::int64_t>(info.problems));
  out += "}\n";
  answer.fields.emplace_back("Cache-Control", "no-store");
  return answer;
}

}  // namespace tickora::service
