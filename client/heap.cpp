// Each day of a history is a record and a date text: a long one is hundreds of MiB of small
// blocks, and the first touch of each 4 KiB page costs more than parsing its days. One growth with
// huge pages makes the 1,280,000-day report 18 % faster (bench/run --against a build without it).
#include "heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "stocks.h"

namespace tickora::client {

void ReserveHeapForLongLists() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHeapReserve = std::size_t{256} << 20;  // about two million days
  // After the reserve the heap grows with glibc's own top pad: a pad as large as the reserve would
  // make every later growth ask for it too, and fail where the request alone would fit.
  constexpr int kGlibcTopPad = 128 * 1024;
  // Never trimmed: a trim would hand the reserve back at the first free next to its top.
  constexpr int kNoTrimBelow = 1 << 30;
  constexpr std::size_t kProbe = 120 * 1024;  // more than a young heap has spare, below mmap's threshold
  // A record (144 bytes) is freed into a fast bin, as its date text is: a larger block is merged
  // with its free neighbours at once, and every merge past 64 KiB sweeps all the fast bins' date
  // texts (malloc_consolidate took 4 ms of a 160,000-day report). 160 is glibc's largest setting.
  constexpr int kFastBlock = 160;
  static_assert(sizeof(stock) <= kFastBlock, "a record fits a fast bin");
  if (mallopt(M_TRIM_THRESHOLD, kNoTrimBelow) != 1) return;
  (void)mallopt(M_MXFAST, kFastBlock);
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
