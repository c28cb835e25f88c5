// HTTP/1.x request heads as the quote service reads them: where a head ends in the bytes received,
// its request line and header fields, the rules a head must meet before it is answered, and the
// parts of its target. Plain string work, no networking, so that every byte a peer controls goes
// through code that runs alone (in the unit tests and the fuzz targets).
#ifndef TICKORA_SERVICE_REQUEST_HEAD_H
#define TICKORA_SERVICE_REQUEST_HEAD_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tickora::service {

struct HeaderField {
  std::string name;   // as sent; compared without regard to letter case
  std::string value;  // blanks around it removed
};

struct RequestHead {
  std::string method;
  std::string target;
  unsigned version = 11;  // as sent, 10 * major + minor: "HTTP/1.0" is 10, "HTTP/1.2" is 12
  std::vector<HeaderField> fields;

  // How many fields are named `name`, and the value of the first (nullopt when there is none).
  std::size_t count(std::string_view name) const;
  std::optional<std::string_view> field(std::string_view name) const;
  // The version of the answer: HTTP/1.1 for any 1.x from 1.1 on, else HTTP/1.0.
  unsigned answer_version() const { return version >= 11 ? 11 : 10; }
  // Whether the connection stays open after the answer: HTTP/1.1 unless "Connection: close",
  // HTTP/1.0 only with "Connection: keep-alive".
  bool keep_alive() const;
};

// Where the head at the front of `bytes` ends. One empty line before the request line is skipped
// (`skipped` bytes); the head is the `size` bytes after it, through its empty line. kTooLarge once
// more than `limit` bytes hold no end of a head.
struct HeadExtent {
  enum class Scan { kIncomplete, kComplete, kTooLarge };
  Scan scan = Scan::kIncomplete;
  std::size_t skipped = 0;
  std::size_t size = 0;
};
HeadExtent find_head(std::string_view bytes, std::size_t limit);

// Reads a head that find_head() delimited: "METHOD TARGET HTTP/1.x", then "Name: value" lines,
// each ended by CRLF or a bare LF. A malformed head (a bare CR, a folded or nameless field, a
// control character, a version other than 1.x) gives the reason instead.
std::variant<RequestHead, std::string> parse_request_head(std::string_view head);

// Why a well-formed head is not answered: the status, the one-line reason, and whether the
// connection closes after the answer (it does whenever the bytes that follow cannot be trusted).
struct Refusal {
  unsigned status = 400;
  std::string reason;
  bool close = true;
};
// Nullopt for a head that may be answered: no Transfer-Encoding, at most one Host and one for
// HTTP/1.1, GET or HEAD (another method is 405, closing when a body is announced), no
// Content-Length but 0, and a target in origin or absolute form without userinfo. With an
// absolute-form target the target's host is the one that counts.
std::optional<Refusal> check_request(const RequestHead &head);

// A target split into its parts: "/PATH?QUERY#FRAGMENT" (origin form) or
// "http://HOST/PATH?QUERY" (absolute form, scheme in any case; a missing path is "/"). The
// fragment is dropped. Nullopt for any other form or an absolute form without a host.
struct TargetParts {
  std::string_view host;  // absolute form only, with its port and any userinfo
  std::string_view path;
  std::string_view query;
  bool absolute = false;
  bool has_userinfo = false;  // "http://user:password@host/": refused by check_request()
};
std::optional<TargetParts> split_target(std::string_view target);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_REQUEST_HEAD_H
