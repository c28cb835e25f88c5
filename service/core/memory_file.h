// Bytes that will never change, kept in a sealed memory file so that the kernel can send them
// to a socket straight from its own pages (sendfile), as it sends a file from the page cache.
#ifndef TICKORA_SERVICE_MEMORY_FILE_H
#define TICKORA_SERVICE_MEMORY_FILE_H

#include <cstddef>
#include <optional>
#include <string_view>

namespace tickora::service {

// A read-only copy of some bytes in an anonymous memory file (memfd), sealed against any change
// and mapped for reading. Owns the descriptor and the mapping; move-only.
class MemoryFile {
 public:
  // A copy of `bytes`, or nullopt when none can be made (no memory, no descriptor left, or more
  // files open than the budget allows): the caller keeps the bytes itself.
  static std::optional<MemoryFile> copy_of(std::string_view bytes);

  MemoryFile(MemoryFile &&other) noexcept;
  MemoryFile &operator=(MemoryFile &&other) noexcept;
  MemoryFile(const MemoryFile &) = delete;
  MemoryFile &operator=(const MemoryFile &) = delete;
  ~MemoryFile();

  std::string_view bytes() const { return bytes_; }  // valid while this file lives
  int descriptor() const { return fd_; }

  // How many memory files may be open at once in this process: a quarter of the descriptor
  // limit, so that connections never run short of descriptors because of them.
  static std::size_t budget();
  static std::size_t open_now();

 private:
  MemoryFile(int fd, std::string_view mapped) : fd_(fd), bytes_(mapped) {}
  void release() noexcept;

  int fd_ = -1;
  std::string_view bytes_;  // the mapping
};

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_MEMORY_FILE_H
