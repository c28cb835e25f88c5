// Query strings of request targets: "name=value" pairs and %XX escapes.
#ifndef TICKORA_SERVICE_QUERY_H
#define TICKORA_SERVICE_QUERY_H

#include <optional>
#include <string>
#include <string_view>

namespace tickora::service {

// Decodes %XX escapes; '+' stays '+'. Nullopt for a '%' not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

// One "name=value" pair of a query, raw (still percent-encoded). A pair without '=' has an empty
// value and `has_value` false.
struct QueryPair {
  std::string_view name;
  std::string_view value;
  bool has_value = false;
};

// Takes the next non-empty '&'-separated pair off the front of `query`; nullopt once none is left.
// Views into the query, so nothing is copied; each caller applies its own rules to the pairs.
std::optional<QueryPair> take_query_pair(std::string_view &query);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_QUERY_H
