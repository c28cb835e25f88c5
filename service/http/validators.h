// Conditional requests: whether a GET or HEAD that names the copy it holds may be answered with 304.
#ifndef TICKORA_SERVICE_VALIDATORS_H
#define TICKORA_SERVICE_VALIDATORS_H

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tickora::service {

// Whether an If-None-Match value (a comma-separated list of entity tags, or "*") names `etag`,
// by the weak comparison: "W/" on either side is ignored. A malformed element ends the list, so
// that a value that cannot be read never turns an answer into a 304.
bool none_match_names(std::string_view if_none_match, std::string_view etag);

// The validators of a request, as its header fields give them.
struct Conditions {
  std::span<const std::string_view> if_none_match;    // every If-None-Match field line
  std::optional<std::string_view> if_modified_since;  // only when the request has exactly one
};

// The validators of a 200 answer.
struct Validators {
  std::string_view etag;                                               // empty: none
  std::optional<std::chrono::system_clock::time_point> last_modified;  // as sent, never after `now`
  bool last_modified_ambiguous = false;                                // its second may hold another version
};

// Whether the request's copy is current, so that a 304 answers it. If-None-Match decides alone
// when present; otherwise an If-Modified-Since at or after Last-Modified (to the second), unless
// that second cannot tell versions apart.
bool copy_is_current(const Conditions &conditions, const Validators &validators);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_VALIDATORS_H
