// Request heads by RFC 9112: the request line, the field lines and the framing rules of a server
// that takes no request bodies.
//
// Anything that could make this service and a proxy in front of it disagree about where a request
// ends is refused and the connection closed: a body announced by Transfer-Encoding (whatever its
// coding, in any letter case) or by a Content-Length above 0, folded lines, bare CRs, two Hosts.
#include "request_head.h"

#include <algorithm>
#include <cstring>

#include "text.h"

namespace tickora::service {
namespace {

// RFC 9110 tchar: the bytes of a method or a field name.
bool is_token_char(char c) {
  if (is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// A byte of a field value: visible ASCII, blanks and obs-text; no other control character.
bool is_value_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7F);
}

// A byte of a request target: visible ASCII only.
bool is_target_char(char c) {
  return c > 0x20 && c < 0x7F;
}

// The line at the front of `rest` without its LF or CRLF, taken off `rest`; nullopt when no line
// end is left. A CR anywhere but before the LF stays in the line (and is refused by the caller).
std::optional<std::string_view> take_line(std::string_view &rest) {
  const std::size_t newline = rest.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  std::string_view line = rest.substr(0, newline);
  rest.remove_prefix(newline + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// "HTTP/1.x" as 10 + x; nullopt for anything else.
std::optional<unsigned> read_version(std::string_view text) {
  if (text.size() != 8 || !text.starts_with("HTTP/1.") || text[7] < '0' || text[7] > '9') return std::nullopt;
  return 10U + static_cast<unsigned>(text[7] - '0');
}

std::variant<RequestHead, std::string> read_request_line(std::string_view line) {
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::string("the request line is not METHOD TARGET VERSION");
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const auto version = read_version(line.substr(second + 1));
  if (!is_token(method)) return std::string("the method is not a token");
  if (target.empty() || !std::all_of(target.begin(), target.end(), is_target_char)) {
    return std::string("the request target is empty or holds a blank or control character");
  }
  if (!version) return std::string("the version is not HTTP/1.x");
  RequestHead head;
  head.method = method;
  head.target = target;
  head.version = *version;
  return head;
}

std::optional<std::string> read_field(std::string_view line, RequestHead &head) {
  if (is_blank(line.front())) return std::string("a folded header line");
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
    return std::string("a header line is not NAME: VALUE");
  }
  const std::string_view value = trim_blanks(line.substr(colon + 1));
  if (!std::all_of(value.begin(), value.end(), is_value_char)) {
    return std::string("a header value holds a control character");
  }
  head.fields.push_back(HeaderField{std::string(line.substr(0, colon)), std::string(value)});
  return std::nullopt;
}

// Whether the comma-separated list `list` holds `token`, letter case ignored.
bool list_has(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (equals_ignoring_case(trim_blanks(list.substr(0, comma)), token)) return true;
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return false;
}

Refusal bad_request(std::string reason) {
  return Refusal{400, "bad request: " + std::move(reason), true};
}

}  // namespace

std::size_t RequestHead::count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(fields.begin(), fields.end(), [&](const HeaderField &f) {
    return equals_ignoring_case(f.name, name);
  }));
}

std::optional<std::string_view> RequestHead::field(std::string_view name) const {
  for (const HeaderField &f : fields) {
    if (equals_ignoring_case(f.name, name)) return std::string_view(f.value);
  }
  return std::nullopt;
}

bool RequestHead::keep_alive() const {
  bool close = false;
  bool keep = false;
  for (const HeaderField &f : fields) {
    if (!equals_ignoring_case(f.name, "connection")) continue;
    close = close || list_has(f.value, "close");
    keep = keep || list_has(f.value, "keep-alive");
  }
  return version >= 11 ? !close : keep && !close;
}

HeadExtent find_head(std::string_view bytes, std::size_t limit) {
  HeadExtent extent;
  if (bytes.starts_with("\r\n")) {
    extent.skipped = 2;
  } else if (bytes.starts_with("\n")) {
    extent.skipped = 1;
  } else if (bytes == "\r") {
    return extent;
  }
  const std::string_view head = bytes.substr(extent.skipped);
  std::size_t at = 0;
  while (true) {
    const std::size_t newline = head.find('\n', at);
    const std::size_t seen = newline == std::string_view::npos ? head.size() : newline + 1;
    if (seen > limit) {
      extent.scan = HeadExtent::Scan::kTooLarge;
      return extent;
    }
    if (newline == std::string_view::npos) return extent;
    const std::size_t length = newline - at;
    const bool empty = length == 0 || (length == 1 && head[at] == '\r');
    if (empty && at > 0) {
      extent.scan = HeadExtent::Scan::kComplete;
      extent.size = newline + 1;
      return extent;
    }
    at = newline + 1;
    if (empty) {  // a second empty line before the request line: a head of its own, refused
      extent.scan = HeadExtent::Scan::kComplete;
      extent.size = at;
      return extent;
    }
  }
}

std::variant<RequestHead, std::string> parse_request_head(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::string("a NUL byte in the head");
  const auto first = take_line(text);
  if (!first || first->empty()) return std::string("no request line");
  if (first->find('\r') != std::string_view::npos) return std::string("a bare CR in the request line");
  auto parsed = read_request_line(*first);
  auto *head = std::get_if<RequestHead>(&parsed);
  if (head == nullptr) return parsed;
  while (const auto line = take_line(text)) {
    if (line->empty()) return parsed;
    if (line->find('\r') != std::string_view::npos) return std::string("a bare CR in a header line");
    if (auto error = read_field(*line, *head)) return std::move(*error);
  }
  return std::string("the head has no empty line at its end");
}

std::optional<Refusal> check_request(const RequestHead &head) {
  if (head.count("transfer-encoding") > 0) {
    return bad_request("Transfer-Encoding in a request; this service takes no request bodies");
  }
  const bool has_body = std::any_of(head.fields.begin(), head.fields.end(), [](const HeaderField &f) {
    return equals_ignoring_case(f.name, "content-length") && f.value != "0";
  });
  const std::size_t hosts = head.count("host");
  if (hosts > 1) return bad_request("two Host fields");
  if (hosts == 0 && head.version >= 11) return bad_request("an HTTP/1.1 request has exactly one Host field");
  // Another method is 405 with or without a body; with one, the connection closes unread.
  if (head.method != "GET" && head.method != "HEAD") {
    return Refusal{405, "method not allowed: GET and HEAD only", has_body};
  }
  if (has_body) return bad_request("a GET or HEAD request has no body (Content-Length other than 0)");
  const auto target = split_target(head.target);
  if (!target) return bad_request("request target is neither /path nor http://host/path");
  if (target->has_userinfo) return bad_request("userinfo (user@) in the request target");
  return std::nullopt;
}

std::optional<TargetParts> split_target(std::string_view target) {
  constexpr std::string_view kScheme = "http://";
  TargetParts parts;
  if (target.size() >= kScheme.size() && equals_ignoring_case(target.substr(0, kScheme.size()), kScheme)) {
    target.remove_prefix(kScheme.size());
    const std::size_t path = std::min(target.find_first_of("/?#"), target.size());
    parts.host = target.substr(0, path);
    parts.absolute = true;
    parts.has_userinfo = parts.host.find('@') != std::string_view::npos;
    if (parts.host.empty()) return std::nullopt;
    target.remove_prefix(path);
    if (target.empty() || target.front() != '/') {
      parts.path = "/";
      if (target.starts_with('?')) parts.query = target.substr(1, target.find('#') - 1);
      return parts;
    }
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  target = target.substr(0, target.find('#'));
  const std::size_t question = target.find('?');
  parts.path = target.substr(0, question);
  if (question != std::string_view::npos) parts.query = target.substr(question + 1);
  return parts;
}

}  // namespace tickora::service
