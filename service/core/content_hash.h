// A content hash that is the same on every machine and in every process: the identity of a file
// version and of an answer's bytes.
#ifndef TICKORA_SERVICE_CONTENT_HASH_H
#define TICKORA_SERVICE_CONTENT_HASH_H

#include <cstdint>
#include <span>
#include <string_view>

namespace tickora::service {

// XXH64 of `bytes`: a fast 64-bit hash, the same on every machine and in every process.
std::uint64_t content_hash(std::string_view bytes, std::uint64_t seed = 0);
// XXH64 of the bytes of `parts` one after another, as if they were one text.
std::uint64_t content_hash(std::span<const std::string_view> parts, std::uint64_t seed = 0);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_CONTENT_HASH_H
