// Request bytes: the request line in origin or absolute form, the Host line that name-based
// virtual hosts need, the User-Agent line that lets logs and filters tell tickora apart, the
// proxy's credentials, and the percent-encoding of the user texts (symbols
// and date parts) that the quote and history requests put in their targets.
//
// User text never changes a request: what could end the line, start a fragment or add a parameter
// is percent-encoded before it gets here, and build_request refuses anything else that could.
#include "detail/request.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace tickora::detail {
namespace {

constexpr const char *kUnit = "request";
constexpr std::string_view kUserAgentLine = "\r\nUser-Agent: tickora/" TICKORA_VERSION "\r\n";

bool needs_encoding(unsigned char byte) {
  return byte <= 0x20 || byte >= 0x7F || byte == '#' || byte == '%' || byte == '&';
}

// Bytes that would end the request line early or add a header line: control bytes, space, DEL.
bool fits_request_line(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

// The pieces one after another in a block of exactly their length.
Request joined(std::initializer_list<std::string_view> pieces) {
  Request request;
  for (std::string_view piece : pieces) request.size = TICKORA_ADD(request.size, piece.size(), kUnit);
  request.bytes.reset(static_cast<char *>(TICKORA_MALLOC(request.size, kUnit)));
  char *out = request.bytes.get();
  for (std::string_view piece : pieces) {
    if (!piece.empty()) std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  }
  return request;
}

}  // namespace

std::size_t percent_encoded_length(std::string_view text) {
  std::size_t length = text.size();
  for (char c : text) {
    if (needs_encoding(static_cast<unsigned char>(c))) length += 2;
  }
  return length;
}

char *write_percent_encoded(char *out, std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_encoding(byte)) {
      *out++ = '%';
      *out++ = kHex[byte >> 4];
      *out++ = kHex[byte & 0x0F];
    } else {
      *out++ = c;
    }
  }
  return out;
}

tickora_return_code build_request(std::string_view path, std::string_view server, const ProxySetting *proxy,
                                  Request *request) {
  if (!fits_request_line(path) || !fits_request_line(server)) return ERRWHEA;
  if (proxy == nullptr) {
    *request = joined({"GET ", path, " HTTP/1.0\r\nHost: ", server, kUserAgentLine, "\r\n"});
    return NOERR;
  }
  // Absolute form: the origin's name and port go in the request target, whole.
  const std::string_view token = proxy->authorization;
  const std::string_view credentials_head = token.empty() ? "" : "Proxy-Authorization: Basic ";
  const std::string_view credentials_end = token.empty() ? "" : "\r\n";
  *request = joined({"GET http://", server, ":80", path, " HTTP/1.0\r\nHost: ", server, kUserAgentLine,
                     credentials_head, token, credentials_end, "\r\n"});
  return NOERR;
}

}  // namespace tickora::detail
