// Conditional requests: If-None-Match against the entity tag, If-Modified-Since against
// Last-Modified.
#include "validators.h"

#include "http_date.h"
#include "text.h"

namespace tickora::service {
namespace {

// The opaque part of an entity tag (quotes included), "W/" dropped.
std::string_view opaque(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

}  // namespace

bool none_match_names(std::string_view value, std::string_view etag) {
  while (true) {
    while (!value.empty() && (is_blank(value.front()) || value.front() == ',')) value.remove_prefix(1);
    if (value.empty()) return false;
    if (value.front() == '*') return !etag.empty();
    // Position of the opening quote. For W/"ab" open is 2 and close is 5, so the substr below
    // takes the four characters "ab" with its quotes, the form that opaque() returns.
    const std::size_t open = value.starts_with("W/") ? 2 : 0;
    if (value.size() <= open || value[open] != '"') return false;
    const std::size_t close = value.find('"', open + 1);
    if (close == std::string_view::npos) return false;
    if (!etag.empty() && value.substr(open, close + 1 - open) == opaque(etag)) return true;
    value.remove_prefix(close + 1);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    if (!value.empty() && value.front() != ',') return false;
  }
}

bool copy_is_current(const Conditions &conditions, const Validators &validators) {
  // A field line counts even when its value is empty or malformed, so the dates below are not
  // consulted once the header is there.
  if (!conditions.if_none_match.empty()) {
    for (const std::string_view line : conditions.if_none_match) {
      if (none_match_names(line, validators.etag)) return true;
    }
    return false;
  }
  if (!conditions.if_modified_since || !validators.last_modified || validators.last_modified_ambiguous) {
    return false;
  }
  const auto since = parse_http_date(*conditions.if_modified_since);
  // HTTP dates carry whole seconds, so a Last-Modified of 12:00:00.4 must be floored first;
  // otherwise a client's 12:00:00 would look older than the very copy it names. An unreadable date
  // leaves since empty and gives false.
  return since && *since >= std::chrono::floor<std::chrono::seconds>(*validators.last_modified);
}

}  // namespace tickora::service
