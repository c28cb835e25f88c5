// The no_proxy list as curl reads it. Addresses are compared as bytes from inet_pton, so
// "::1", "0:0::1" and "[::1]" are one address; names are compared as text, since nothing is
// resolved to decide whether a proxy is bypassed.
#include "detail/no_proxy.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

#include "detail/numbers.h"

namespace tickora::detail {
namespace {

// An address of either family as its bytes in network order.
struct Address {
  int family = 0;  // AF_INET or AF_INET6; 0: the text is no address
  std::array<unsigned char, 16> bytes{};
  std::size_t bits() const { return family == AF_INET ? 32 : 128; }
};

Address parse_address(std::string_view text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  Address address;
  if (text.empty() || text.size() > 45) return address;  // longer than any IPv6 text
  const std::string terminated{text};
  if (::inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET;
  } else if (::inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET6;
  }
  return address;
}

// The first `bits` bits of both addresses agree.
bool same_prefix(const Address &a, const Address &b, std::size_t bits) {
  std::size_t at = 0;
  for (; bits >= 8; bits -= 8, ++at) {
    if (a.bytes[at] != b.bytes[at]) return false;
  }
  if (bits == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - bits));
  return (a.bytes[at] & mask) == (b.bytes[at] & mask);
}

// An address entry, with or without "/BITS", against the host's address.
bool address_matches(std::string_view entry, const Address &host) {
  const std::size_t slash = entry.find('/');
  const Address network = parse_address(entry.substr(0, slash));
  if (network.family == 0 || network.family != host.family) return false;
  std::size_t bits = network.bits();
  if (slash != std::string_view::npos) {
    const std::string_view digits = entry.substr(slash + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty() ||
        bits > network.bits())
      return false;
  }
  return same_prefix(network, host, bits);
}

std::string_view without_trailing_dot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// A name entry: the host itself, or a host under it.
bool name_matches(std::string_view entry, std::string_view host) {
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  entry = without_trailing_dot(entry);
  host = without_trailing_dot(host);
  if (entry.empty() || host.size() < entry.size()) return false;
  if (host.size() == entry.size()) return equal_ignoring_case(host, entry);
  const std::size_t start = host.size() - entry.size();
  return host[start - 1] == '.' && equal_ignoring_case(host.substr(start), entry);
}

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool no_proxy_matches(std::string_view list, std::string_view host) {
  if (trim(list) == "*") return true;
  const Address host_address = parse_address(host);
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view entry = trim(list.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    const bool matches =
        host_address.family != 0 ? address_matches(entry, host_address) : name_matches(entry, host);
    if (matches) return true;
  }
  return false;
}

}  // namespace tickora::detail
