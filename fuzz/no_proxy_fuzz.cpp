// The no_proxy matcher on any list and host (the input up to its first line feed is the list, the
// rest the host): never reads outside them, "*" matches every host, a host written as the list's
// only entry matches it, and an empty entry changes nothing (but for "*", which only counts as the
// whole list).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "detail/no_proxy.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // Exactly sized and not terminated: the matcher reads views by length.
  auto bytes = std::make_unique<char[]>(size == 0 ? 1 : size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(data[i]);
  const std::string_view input{bytes.get(), size};
  const std::size_t split = input.find('\n');
  const std::string_view list = input.substr(0, split);
  const std::string_view host =
      split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

  const bool matches = tickora::detail::no_proxy_matches(list, host);
  check(tickora::detail::no_proxy_matches("*", host));
  // "*" counts only as the whole list, so "*," is a list of two entries that match nothing.
  if (list.find('*') == std::string_view::npos) {
    check(tickora::detail::no_proxy_matches(std::string(list) + ",", host) == matches);
  }
  const bool plain_entry =
      !host.empty() && host.front() != '.' && host.find_first_of(", \t/") == std::string_view::npos;
  if (plain_entry) check(tickora::detail::no_proxy_matches(host, host));
  return 0;
}
