// Caching decisions and response heads: a head is written field by field, in the order the answer
// gives its fields, after the service's own Server and Date.
#include "response_head.h"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "entity_tag.h"
#include "http_date.h"
#include "text.h"
#include "validators.h"

namespace tickora::service {
namespace {

void add_field(std::string &head, std::string_view name, std::string_view value) {
  head += name;
  head += ": ";
  head += value;
  head += "\r\n";
}

}  // namespace

// The tag and date compared here are the ones settle_caching leaves, so it has to run first:
// before that a computed ETag is still empty and gives If-None-Match nothing to match.
bool not_modified(const RequestHead &request, const Answer &answer,
                  std::chrono::system_clock::time_point now) {
  if (answer.status != 200) return false;
  std::vector<std::string_view> none_match;  // every line of it: together they are one list
  for (const HeaderField &field : request.fields) {
    if (equals_ignoring_case(field.name, "if-none-match")) none_match.push_back(field.value);
  }
  Conditions conditions{none_match, std::nullopt};
  // A repeated If-Modified-Since has no single meaning and is ignored like a missing one; a count
  // of exactly 1 also means there is a value to dereference.
  if (request.count("if-modified-since") == 1) {
    const auto since = request.field("if-modified-since");
    const auto when = parse_http_date(*since);
    // Only a date that parses and lies after now is dropped: at 12:00:00 a date of 12:00:00 is
    // kept and one of 12:00:01 is not. Text that does not parse is passed on for copy_is_current
    // to judge.
    if (!when || *when <= now) conditions.if_modified_since = *since;
  }
  return copy_is_current(conditions,
                         Validators{answer.etag, answer.last_modified, answer.last_modified_ambiguous});
}

void settle_caching(Answer &answer, std::chrono::system_clock::time_point now, std::chrono::seconds max_age) {
  // Comes before the early returns below, so a date ahead of the clock is pulled back whatever the
  // status or Cache-Control.
  if (answer.last_modified && *answer.last_modified > now) answer.last_modified = now;
  const auto given = std::find_if(answer.fields.begin(), answer.fields.end(),
                                  [](const auto &field) { return field.first == "Cache-Control"; });
  if (given == answer.fields.end()) {
    std::string cache_control = "no-store";
    if (answer.status < 400) {
      // A max_age of 60 s gives max-age=60 and zero or less gives no-cache, while a 404 keeps the
      // no-store set above.
      cache_control = max_age.count() > 0 ? "max-age=" + std::to_string(max_age.count()) : "no-cache";
    }
    answer.fields.emplace_back("Cache-Control", std::move(cache_control));
  } else if (given->second == "no-store") {
    return;  // never kept, so never revalidated
  }
  if (answer.status != 200 || !answer.etag.empty()) return;
  // A body short enough to be sent whole is tagged by its bytes, wherever they lie.
  if (!answer.pieces) {
    answer.etag = body_tag(answer.body);
  } else if (answer.pieces->short_and_ready()) {
    answer.etag = answer.pieces->bytes_tag();
  }
}

// The status parameter alone decides the status line and the omitted fields; answer.status is not
// read, so a 304 can be written from an answer that still says 200.
std::string response_head(unsigned version, unsigned status, const Answer &answer, std::uint64_t length,
                          bool keep_alive, std::chrono::system_clock::time_point now) {
  namespace http = boost::beast::http;
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  std::string head = version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  head += std::to_string(status);
  head += ' ';
  head += std::string_view(reason.data(), reason.size());
  head += "\r\n";
  add_field(head, "Server", "tickora_server");
  add_field(head, "Date", format_http_date(now));
  if (status != 304) add_field(head, "Content-Type", answer.content_type);
  for (const auto &[name, value] : answer.fields) add_field(head, name, value);
  if (!answer.etag.empty()) add_field(head, "ETag", answer.etag);
  if (answer.last_modified) add_field(head, "Last-Modified", format_http_date(*answer.last_modified));
  if (status != 304) add_field(head, "Content-Length", std::to_string(length));
  // The field is sent only where the choice differs from the version's default: 1.1 stays open
  // unless told close, 1.0 closes unless told keep-alive.
  if (version >= 11 && !keep_alive) add_field(head, "Connection", "close");
  if (version < 11 && keep_alive) add_field(head, "Connection", "keep-alive");
  head += "\r\n";
  return head;
}

}  // namespace tickora::service
