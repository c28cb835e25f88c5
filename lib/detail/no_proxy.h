// The no_proxy rules: which service hosts are reached directly although a proxy is set.
#ifndef TICKORA_DETAIL_NO_PROXY_H
#define TICKORA_DETAIL_NO_PROXY_H

#include <string_view>

namespace tickora::detail {

// True when `host` (a name, or an IPv4 or IPv6 address without brackets; read only) matches an
// entry of `list`, read as curl reads no_proxy: entries separated by commas, blanks around them
// ignored; "*" as the whole list matches every host; a name entry, with or without a leading dot,
// matches that name and every name ending in "." and it, in any letter case, a trailing dot on
// either ignored; an address entry (IPv6 bracketed or not) matches a host that is the same address;
// ADDRESS/BITS matches every host address whose first BITS bits are those of ADDRESS. A host that
// is a name never matches an address entry: nothing is looked up.
[[nodiscard]] bool no_proxy_matches(std::string_view list, std::string_view host);

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_NO_PROXY_H
