// The text behind tickora_last_error(): one line per thread on the last failure of an entry point.
#ifndef TICKORA_DETAIL_ERROR_H
#define TICKORA_DETAIL_ERROR_H

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace tickora::detail {

// Longest text kept, terminator excluded; longer texts are cut.
inline constexpr std::size_t kLastErrorMax = 511;

// Makes the pieces, joined, this thread's last error text. Bytes below 0x20 and 0x7F become '?'
// so that the text stays one printable line whatever a peer sent.
void set_last_error(std::initializer_list<std::string_view> pieces) noexcept;

// Empties this thread's last error text; each entry point starts with it.
void clear_last_error() noexcept;

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_ERROR_H
