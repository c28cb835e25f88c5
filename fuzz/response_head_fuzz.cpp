// The response head scan and status check on any bytes: no overread, a body that lies inside the
// input and holds no zero byte, the incremental header-end search agreeing with one whole scan
// wherever the bytes are cut, and the status reader agreeing with sscanf on the whole input and
// on the header.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "detail/http.h"

namespace {

using tickora::detail::find_head_end;
using tickora::detail::HeadEnd;

void check(bool ok) {
  if (!ok) std::abort();
}

// Feeds `data` to find_head_end in pieces, as receives would: prefix ends every `step` bytes,
// each scan resuming where the previous one asked to.
HeadEnd scan_in_pieces(const char *data, std::size_t len, std::size_t step) {
  HeadEnd end;
  for (std::size_t have = 0; have < len && end.state == HeadEnd::State::kMore;) {
    have = std::min(len, have + step);
    end = find_head_end(data, have, end.at);
  }
  return end;
}

std::pair<bool, int> status_of(const char *text, std::size_t len) {
  int status = -1;
  const bool read = tickora::detail::read_status(text, len, &status);
  return {read, status};
}

std::pair<bool, int> sscanf_status(const std::string &text) {
  int status = -1;
  const bool read = std::sscanf(text.c_str(), "HTTP/1.%*d %03d", &status) == 1;
  return {read, status};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // Exactly sized and not terminated: the head is read by length, never as a C string.
  auto bytes = std::make_unique<char[]>(size == 0 ? 1 : size);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const char *text = bytes.get();

  const auto head = tickora::detail::parse_response_head(text, size);
  const HeadEnd whole = find_head_end(text, size, 0);
  if (head.code == NOERR) {
    check(whole.state == HeadEnd::State::kFound);
    check(head.body_offset == whole.at + 1);
    check(head.body_offset <= size && head.body_length <= size - head.body_offset);
    check(std::memchr(text + head.body_offset, '\0', head.body_length) == nullptr);
    const std::size_t body_end = head.body_offset + head.body_length;
    check(body_end == size || text[body_end] == '\0');
  } else {
    check(head.code == (whole.state == HeadEnd::State::kFound ? ERRPAHD : ERRRHEA));
  }

  // Receive boundaries at every byte, and at a stride taken from the input.
  const std::size_t stride = size == 0 ? 1 : 1 + static_cast<unsigned char>(text[0]) % 7;
  for (std::size_t step : {std::size_t{1}, stride}) {
    const HeadEnd pieces = scan_in_pieces(text, size, step);
    check(pieces.state == whole.state);
    if (whole.state != HeadEnd::State::kMore) check(pieces.at == whole.at);
  }

  // The status reader on the whole input up to its first zero byte, the text sscanf would see.
  const auto *zero = static_cast<const char *>(std::memchr(text, '\0', size));
  const std::size_t text_len = zero == nullptr ? size : static_cast<std::size_t>(zero - text);
  const auto [read, status] = status_of(text, text_len);
  const auto scanned = sscanf_status(std::string(text, text_len));
  check(read == scanned.first);
  if (read) check(status == scanned.second);

  // The header text holds no zero byte, so it is such a text too.
  if (whole.state == HeadEnd::State::kFound) {
    const auto [header_read, header_status] = status_of(text, whole.at);
    const auto expected = sscanf_status(std::string(text, whole.at));
    check(header_read == expected.first);
    if (header_read) check(header_status == expected.second);
    check((head.code == NOERR) == (header_read && header_status == 200));
  }
  return 0;
}
