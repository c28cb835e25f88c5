// The response head scan and status check on any bytes: no overread, a body that lies inside the
// input and holds no zero byte, the incremental header-end search agreeing with one whole scan
// wherever the bytes are cut, and the status reader agreeing with sscanf.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

  // The header text holds no zero byte, so sscanf sees the same bytes once it is terminated.
  if (whole.state == HeadEnd::State::kFound) {
    const std::string header(text, whole.at);
    int expected = -1;
    const bool scanned = std::sscanf(header.c_str(), "HTTP/1.%*d %03d", &expected) == 1;
    int status = -1;
    const bool read = tickora::detail::read_status(text, whole.at, &status);
    check(read == scanned);
    if (read) check(status == expected);
    check((head.code == NOERR) == (read && status == 200));
  }
  return 0;
}
