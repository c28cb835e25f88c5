// Heap set-up for a client process that is about to build a long list.
#ifndef TICKORA_CLIENT_HEAP_H
#define TICKORA_CLIENT_HEAP_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tickora::client {

// A long history is a record and a date text for every day: tens of MiB of small heap blocks, and
// with 4 KiB pages each first touch of a page is a fault of its own, which costs more than
// parsing the day. So the heap is made to grow once by kHeapReserve, and that part is offered
// huge pages; what the list never touches stays virtual, and beyond the reserve the heap grows as
// usual. Advisory only: where the C library or the kernel lacks the means, nothing changes.
inline void ReserveHeapForLongLists() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHeapReserve = std::size_t{64} << 20;
  constexpr std::size_t kProbe = 120 * 1024;  // more than a young heap has spare, below mmap's threshold
  if (mallopt(M_TOP_PAD, static_cast<int>(kHeapReserve)) != 1) return;
  void *probe = std::malloc(kProbe);
  if (probe == nullptr) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(probe) & ~(page - 1);
  std::free(probe);  // back to the top of the heap, which keeps the reserve
  const auto to = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (to > from) (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace tickora::client

#endif  // TICKORA_CLIENT_HEAP_H
