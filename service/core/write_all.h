// Writing whole byte runs to a descriptor.
#ifndef TICKORA_SERVICE_WRITE_ALL_H
#define TICKORA_SERVICE_WRITE_ALL_H

#include <string_view>

namespace tickora::service {

// Writes all of `bytes` to `fd`, retrying interrupted and short writes; false on any failure,
// with part of the bytes maybe written.
bool write_all(int fd, std::string_view bytes);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_WRITE_ALL_H
