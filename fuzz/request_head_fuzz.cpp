// The service's request-head reader on any bytes a peer may send: where the head ends, how it
// reads, the checks before an answer and the split of its target. No overread, and what is read
// keeps the rules the reader promises.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "request_head.h"

namespace {

using namespace tickora::service;

void check_target(std::string_view target) {
  const auto parts = split_target(target);
  if (!parts) return;
  if (parts->path.empty() || parts->path.front() != '/') std::abort();
  if (parts->absolute == parts->host.empty()) std::abort();
  if (parts->path.find('#') != std::string_view::npos || parts->query.find('#') != std::string_view::npos) {
    std::abort();
  }
}

void check_head(const RequestHead &head) {
  if (head.method.empty() || head.target.empty() || head.version < 10 || head.version > 19) std::abort();
  for (const HeaderField &field : head.fields) {
    if (field.name.empty() || field.name.find_first_of(": \t\r\n") != std::string::npos) std::abort();
    if (field.value.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  (void)head.keep_alive();
  const auto refusal = check_request(head);
  if (refusal && (refusal->reason.empty() || (refusal->status != 400 && refusal->status != 405)))
    std::abort();
  if (!refusal && (head.count("transfer-encoding") > 0 || head.count("host") > 1)) std::abort();
  check_target(head.target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  check_target(bytes);
  const HeadExtent extent = find_head(bytes, 8192);
  if (extent.scan != HeadExtent::Scan::kComplete) return 0;
  if (extent.skipped > 2 || extent.size == 0 || extent.skipped + extent.size > size) std::abort();
  const auto parsed = parse_request_head(bytes.substr(extent.skipped, extent.size));
  if (const auto *head = std::get_if<RequestHead>(&parsed)) check_head(*head);
  return 0;
}
