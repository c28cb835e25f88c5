// Checked heap allocation shared by every unit of the library.
//
// A failed allocation is never an error code: the process prints
// "Memory allocating error (UNIT line LINE)" on stderr and exits with status 1.
// Blocks come from malloc, so texts and records handed to callers are released with free.
#ifndef TICKORA_DETAIL_ALLOC_H
#define TICKORA_DETAIL_ALLOC_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace tickora::detail {

// Prints the allocation failure message for `unit` and `line` and exits with status 1.
[[noreturn]] void allocation_failed(const char *unit, int line);

// malloc(size), never null (size 0 is served as 1 byte).
void *checked_malloc(std::size_t size, const char *unit, int line);

// realloc(block, size), never null; on failure `block` is not released (the process ends anyway).
void *checked_realloc(void *block, std::size_t size, const char *unit, int line);

// A new NUL-terminated heap copy of `text`, in a block of exactly text.size() + 1 bytes.
char *checked_strdup(std::string_view text, const char *unit, int line);

// a + b, or the fatal allocation failure when the sum does not fit a size_t.
std::size_t checked_add(std::size_t a, std::size_t b, const char *unit, int line);

// Test seam: the allocation numbered `n` (counted from 1 after this call) fails; 0 disables.
// Builds with TICKORA_TEST_HOOKS also read TICKORA_FAIL_ALLOC_AT from the environment at the
// first allocation, so a test can fail allocation N of a whole client run.
void fail_allocation_at(std::uint64_t n);

// Number of allocations made through the helpers since the process started.
std::uint64_t allocation_count();

// Owns a malloc'ed text block.
struct FreeDeleter {
  void operator()(char *block) const { std::free(block); }
};
using HeapBlock = std::unique_ptr<char, FreeDeleter>;

}  // namespace tickora::detail

#define TICKORA_MALLOC(size, unit) ::tickora::detail::checked_malloc((size), (unit), __LINE__)
#define TICKORA_REALLOC(block, size, unit) \
  ::tickora::detail::checked_realloc((block), (size), (unit), __LINE__)
#define TICKORA_STRDUP(text, unit) ::tickora::detail::checked_strdup((text), (unit), __LINE__)
#define TICKORA_ADD(a, b, unit) ::tickora::detail::checked_add((a), (b), (unit), __LINE__)

#endif  // TICKORA_DETAIL_ALLOC_H
