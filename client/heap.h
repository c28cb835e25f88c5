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

// A long history is a record and a date text for every day: tens or hundreds of MiB of small
// heap blocks, and with 4 KiB pages each first touch of a page is a fault of its own, which costs
// more than parsing the day. So the heap is made to grow once by kHeapReserve, and that part is
// offered huge pages; what the list never touches stays virtual. Afterwards the heap grows as
// usual, with glibc's own top pad (a large pad would make every later growth ask for the pad
// too, and fail where the request alone would fit), and is never trimmed, which would hand the
// reserve back at the first free next to its top. Advisory only: where the C library, the kernel
// or the address space lacks the means, the heap stays as it was.
inline void ReserveHeapForLongLists() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHeapReserve = std::size_t{256} << 20;  // about two million days
  constexpr int kGlibcTopPad = 128 * 1024;
  constexpr int kNoTrimBelow = 1 << 30;
  constexpr std::size_t kProbe = 120 * 1024;  // more than a young heap has spare, below mmap's threshold
  if (mallopt(M_TRIM_THRESHOLD, kNoTrimBelow) != 1) return;
  if (mallopt(M_TOP_PAD, static_cast<int>(kHeapReserve)) != 1) return;
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  void *probe = std::malloc(kProbe);
  std::free(probe);  // back to the top of the heap, which keeps the reserve
  (void)mallopt(M_TOP_PAD, kGlibcTopPad);
  const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (probe == nullptr || after < before + kHeapReserve) return;  // the heap did not grow by it
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = (before + page - 1) & ~(page - 1);
  (void)madvise(reinterpret_cast<void *>(from), after - from, MADV_HUGEPAGE);
#endif
}

}  // namespace tickora::client

#endif  // TICKORA_CLIENT_HEAP_H
