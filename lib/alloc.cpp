// Checked allocation: every heap block of the library comes from these helpers, so one place
// prints the fatal allocation message and one test seam can fail any chosen allocation.
#include "detail/alloc.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_fail_at{0};  // absolute allocation number that fails; 0: none

#ifdef TICKORA_TEST_HOOKS
// Reads TICKORA_FAIL_ALLOC_AT once, before the first allocation is counted.
void read_failure_from_environment() {
  static const bool done = [] {
    const char *value = std::getenv("TICKORA_FAIL_ALLOC_AT");
    if (value != nullptr && *value != '\0') g_fail_at = std::strtoull(value, nullptr, 10);
    return true;
  }();
  (void)done;
}
#endif

// Counts one allocation; true when the test seam says this one must fail. Without the test seams
// nothing is counted: a long history makes two allocations a day, and a locked increment each
// would cost more than the day's malloc.
bool next_allocation_fails() {
#ifdef TICKORA_TEST_HOOKS
  read_failure_from_environment();
  // Relaxed: the count orders nothing else, and the seam is set before the allocations it targets.
  const std::uint64_t number = g_allocations.fetch_add(1, std::memory_order_relaxed) + 1;
  return number == g_fail_at.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

}  // namespace

namespace tickora::detail {

void allocation_failed(const char *unit, int line) {
  std::fprintf(stderr, "Memory allocating error (%s line %d)\n", unit, line);
  std::exit(1);
}

void *checked_malloc(std::size_t size, const char *unit, int line) {
  void *block = next_allocation_fails() ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) allocation_failed(unit, line);
  return block;
}

void *checked_realloc(void *block, std::size_t size, const char *unit, int line) {
  void *grown = next_allocation_fails() ? nullptr : std::realloc(block, size == 0 ? 1 : size);
  if (grown == nullptr) allocation_failed(unit, line);
  return grown;
}

char *checked_strdup(std::string_view text, const char *unit, int line) {
  const std::size_t size = checked_add(text.size(), 1, unit, line);
  auto *copy = static_cast<char *>(checked_malloc(size, unit, line));
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

std::size_t checked_add(std::size_t a, std::size_t b, const char *unit, int line) {
  if (a > SIZE_MAX - b) allocation_failed(unit, line);
  return a + b;
}

void fail_allocation_at(std::uint64_t n) {
#ifdef TICKORA_TEST_HOOKS
  read_failure_from_environment();
#endif
  g_fail_at = n == 0 ? 0 : g_allocations.load() + n;
}

std::uint64_t allocation_count() {
  return g_allocations.load();
}

}  // namespace tickora::detail
