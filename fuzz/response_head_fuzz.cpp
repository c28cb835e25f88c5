// Any bytes as a whole response, fed to the Response that http_get and http_get_streamed use, in
// receives of several sizes: every cut gives the same verdict and the same body, the streamed
// body is the collected one, a refusal's text is the same and one line, a body lies inside the input, holds
// no zero byte and never runs past its Content-Length; the incremental header-end search agrees with one
// whole scan, and a status the reader takes is the three digits after the first space of an "HTTP/1." line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "detail/http.h"

namespace {

using tickora::detail::BodyLength;
using tickora::detail::BodySink;
using tickora::detail::find_head_end;
using tickora::detail::HeadEnd;
using tickora::detail::Response;

void check(bool ok) {
  if (!ok) std::abort();
}

class JoiningSink final : public BodySink {
 public:
  void take(char *data, std::size_t size) override {
    check(size > 0 && std::memchr(data, '\0', size) == nullptr);
    joined.append(data, size);
  }
  std::string joined;
};

struct Outcome {
  tickora_return_code code = ERRRHEA;
  std::string body;
  std::string refusal;  // ERRPAHD: the text for the person, one line
  bool operator==(const Outcome &) const = default;
};

// Receives `input` into `response` at most `step` bytes at a time, as the receive loop does: it
// stops once the response is complete or over the limit, as at the peer's close.
void receive(Response &response, std::string_view input, std::size_t step) {
  while (!input.empty()) {
    const std::size_t n = std::min({input.size(), step, response.make_room()});
    std::memcpy(response.tail(), input.data(), n);
    input.remove_prefix(n);
    response.added(n);
    if (response.too_large() || response.complete()) return;
  }
}

// A refusal's text stays on one line and within its bounds, whatever the answer held.
void note_refusal(const Response &response, Outcome *outcome) {
  if (outcome->code != ERRPAHD) return;
  outcome->refusal = response.refusal(true, false);
  check(outcome->refusal.find_first_of("\r\n") == std::string::npos);
  check(outcome->refusal.size() <= 2 * Response::kExplanationMax + 200);
}

Outcome collected(std::string_view input, std::size_t step) {
  Response response;
  receive(response, input, step);
  Outcome outcome;
  char *body = nullptr;
  outcome.code = response.finish(&body);
  check((outcome.code == NOERR) == (body != nullptr));
  if (body != nullptr) {
    outcome.body = body;
    std::free(body);
  }
  note_refusal(response, &outcome);
  return outcome;
}

Outcome streamed(std::string_view input, std::size_t step) {
  JoiningSink sink;
  Response response{&sink};
  receive(response, input, step);
  Outcome outcome;
  outcome.code = response.judge();
  if (outcome.code == NOERR) outcome.body = sink.joined;
  note_refusal(response, &outcome);
  return outcome;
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

// A status that was read is the three digits after the line's first space, and reading only the
// first line gives the same answer.
void check_status(const char *text, std::size_t len) {
  const auto [read, status] = status_of(text, len);
  const std::string_view line{text, std::min(std::string_view(text, len).find('\n'), len)};
  check(status_of(line.data(), line.size()) == std::make_pair(read, status));
  if (!read) return;
  check(line.substr(0, 7) == "HTTP/1.");
  const std::size_t space = line.find(' ');
  check(space != std::string_view::npos);
  const std::string_view digits = line.substr(space + 1, 3);
  check(digits.size() == 3 && status == (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // Exactly sized and not terminated: the head is read by length, never as a C string.
  auto bytes = std::make_unique<char[]>(size == 0 ? 1 : size);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const char *text = bytes.get();
  const std::string_view input{text, size};

  // Receive sizes: everything at once, a byte at a time, and a stride taken from the input.
  const std::size_t stride = size == 0 ? 1 : 1 + static_cast<unsigned char>(text[0]) % 7;
  const Outcome whole_response = collected(input, size == 0 ? 1 : size);
  for (std::size_t step : {std::size_t{1}, stride}) {
    check(collected(input, step) == whole_response);
    check(streamed(input, step) == whole_response);
  }

  const HeadEnd whole = find_head_end(text, size, 0);
  if (whole.state != HeadEnd::State::kFound) check(whole_response.code == ERRRHEA);
  if (whole_response.code == NOERR) {
    const std::string_view after_head = input.substr(whole.at + 1);
    check(after_head.substr(0, whole_response.body.size()) == whole_response.body);
    check(whole_response.body.find('\0') == std::string::npos);
    const BodyLength length = tickora::detail::read_body_length(text, whole.at);
    check(length.kind != BodyLength::Kind::kInvalid);
    if (length.kind == BodyLength::Kind::kKnown) {
      check(after_head.size() >= length.bytes && whole_response.body.size() <= length.bytes);
      const bool zero_within = after_head.substr(0, length.bytes).find('\0') != std::string_view::npos;
      check(zero_within || whole_response.body.size() == length.bytes);
    } else {
      const bool zero_after = after_head.find('\0') != std::string_view::npos;
      check(zero_after || whole_response.body.size() == after_head.size());
    }
  }

  for (std::size_t step : {std::size_t{1}, stride}) {
    const HeadEnd pieces = scan_in_pieces(text, size, step);
    check(pieces.state == whole.state);
    if (whole.state != HeadEnd::State::kMore) check(pieces.at == whole.at);
  }

  check_status(text, size);
  // The header text alone decides ERRPAHD.
  if (whole.state == HeadEnd::State::kFound) {
    const auto [header_read, header_status] = status_of(text, whole.at);
    check((whole_response.code == ERRPAHD) == !(header_read && header_status == 200));
  }
  return 0;
}
