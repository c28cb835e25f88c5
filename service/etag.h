// Validators of the quote service's answers: content hashes, entity tags, and whether a
// conditional GET or HEAD may be answered with 304.
#ifndef TICKORA_SERVICE_ETAG_H
#define TICKORA_SERVICE_ETAG_H

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tickora::service {

// Raise this whenever the same files and the same request can give other bytes: a change in how
// price files are read or how numbers, dates or lines are written. Tags derived from file
// contents (answers made while they are sent) include it, so caches never keep an old form.
inline constexpr unsigned kOutputFormatVersion = 2;  // 2: prices exact to 8 decimals

// XXH64 of `bytes`: a fast 64-bit hash, the same on every machine and in every process.
std::uint64_t content_hash(std::string_view bytes, std::uint64_t seed = 0);

// A strong entity tag for a body sent whole: "\"<16 hex digits of its hash>-<length in hex>\"".
std::string body_tag(std::string_view body);

// A strong entity tag for an answer made while it is sent: from the output format version and
// `parts` (what the answer is made of, such as the request's path and query and the hash of the
// file it reads), each hashed with its length so that no two lists give the same input.
std::string derived_tag(std::initializer_list<std::string_view> parts);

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

#endif  // TICKORA_SERVICE_ETAG_H
