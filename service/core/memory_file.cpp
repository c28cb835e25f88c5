/*
 * Copies bytes into a sealed memory file and maps it read-only, while one atomic count for the
 * process bounds how many exist. copy_of() takes a place in that count before it creates the
 * descriptor. The place then belongs to the object and moves with it until release() gives it
 * back. A descriptor of -1 marks an object that owns nothing.
 */
#include "memory_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "write_all.h"

namespace tickora::service {
namespace {

std::atomic<std::size_t> open_files{0};

// Takes one place of the budget; false when none is left.
bool take_place() {
  std::size_t now = open_files.load(std::memory_order_relaxed);
  // A failed exchange reloads `now`, so the budget is tested against the fresh count and two
  // threads cannot both take the last place.
  do {
    if (now >= MemoryFile::budget()) return false;
  } while (!open_files.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
  return true;
}

}  // namespace

std::size_t MemoryFile::budget() {
  // Read once, at the first call: a soft limit of 1024 gives 256 places from then on.
  static const std::size_t places = [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::size_t{256};
    return static_cast<std::size_t>(limit.rlim_cur / 4);
  }();
  return places;
}

std::size_t MemoryFile::open_now() {
  return open_files.load(std::memory_order_relaxed);
}

std::optional<MemoryFile> MemoryFile::copy_of(std::string_view bytes) {
  if (bytes.empty() || !take_place()) return std::nullopt;
  int fd = ::memfd_create("tickora-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  void *mapped = MAP_FAILED;
  // The bytes must be written before F_SEAL_WRITE, which makes later writes fail; F_SEAL_SEAL then
  // fixes the set of seals.
  if (fd >= 0 && write_all(fd, bytes) &&
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) {
    mapped = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
  }
  if (mapped == MAP_FAILED) {  // the one cleanup point of every failure above
    if (fd >= 0) ::close(fd);
    open_files.fetch_sub(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  return MemoryFile(fd, std::string_view(static_cast<const char *>(mapped), bytes.size()));
}

MemoryFile::MemoryFile(MemoryFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), bytes_(std::exchange(other.bytes_, {})) {}

MemoryFile &MemoryFile::operator=(MemoryFile &&other) noexcept {
  if (this != &other) {
    // Must come first, as the next lines overwrite the old descriptor and mapping.
    release();
    fd_ = std::exchange(other.fd_, -1);
    bytes_ = std::exchange(other.bytes_, {});
  }
  return *this;
}

MemoryFile::~MemoryFile() {
  release();
}

// Pages already handed to a socket stay valid after this: the kernel holds them until sent.
void MemoryFile::release() noexcept {
  if (fd_ < 0) return;
  ::munmap(const_cast<char *>(bytes_.data()), bytes_.size());
  ::close(fd_);
  open_files.fetch_sub(1, std::memory_order_relaxed);
  fd_ = -1;
  bytes_ = {};
}

}  // namespace tickora::service
