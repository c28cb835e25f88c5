// The quote data model: return-code names, checked allocation and the list operations.
//
// Every heap block of the library comes from the helpers below so that one place prints the
// fatal allocation message and one test seam can fail any chosen allocation.
#include "stocks.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "detail/alloc.h"
#include "detail/lists.h"

namespace {

constexpr const char *kUnit = "lists";

// "unknown code N" for every byte value, built at compile time so lookups never fail.
struct UnknownTexts {
  std::array<std::array<char, 20>, 256> text{};
  constexpr UnknownTexts() {
    constexpr char prefix[] = "unknown code ";
    for (int value = 0; value < 256; ++value) {
      auto &out = text[static_cast<std::size_t>(value)];
      std::size_t at = 0;
      for (; prefix[at] != '\0'; ++at) out[at] = prefix[at];
      if (value >= 100) out[at++] = static_cast<char>('0' + value / 100);
      if (value >= 10) out[at++] = static_cast<char>('0' + value / 10 % 10);
      out[at++] = static_cast<char>('0' + value % 10);
      out[at] = '\0';
    }
  }
};
constexpr UnknownTexts kUnknown;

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

extern "C" const char *tickora_code_name(tickora_return_code code) {
  switch (code) {
#define TICKORA_NAME_CASE(name, value, text) \
  case value:                                \
    return #name;
    TICKORA_RETURN_CODES(TICKORA_NAME_CASE)
#undef TICKORA_NAME_CASE
    default:
      return kUnknown.text[code].data();
  }
}

extern "C" const char *tickora_code_message(tickora_return_code code) {
  switch (code) {
#define TICKORA_MESSAGE_CASE(name, value, text) \
  case value:                                   \
    return text;
    TICKORA_RETURN_CODES(TICKORA_MESSAGE_CASE)
#undef TICKORA_MESSAGE_CASE
    default:
      return kUnknown.text[code].data();
  }
}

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

stock *malloc_stock() {
  // All-zero bytes are null pointers, 0.0f and 0 on every platform we build for.
  auto *record = static_cast<stock *>(TICKORA_MALLOC(sizeof(stock), kUnit));
  std::memset(record, 0, sizeof(stock));
  return record;
}

void append_stock(stock **head, stock **tail, stock *record) {
  record->NextStock = nullptr;
  record->PreviousStock = *tail;
  if (*tail != nullptr) {
    (*tail)->NextStock = record;
  } else {
    *head = record;
  }
  *tail = record;
}

}  // namespace tickora::detail

extern "C" void free_stocks(stock *list) {
  while (list != nullptr) {
    stock *next = list->NextStock;
    // A history record has only its date: skipping the null texts saves three calls a day.
    for (char *text : {list->Symbol, list->Name, list->Time, list->Date}) {
      if (text != nullptr) std::free(text);
    }
    std::free(list);
    list = next;
  }
}

extern "C" stock *next_stock(stock *record) {
  return record->NextStock;
}

extern "C" stock *previous_stock(stock *record) {
  return record->PreviousStock;
}

extern "C" stock *find_stock(stock *from, const char *text) {
  for (stock *record = from; record != nullptr; record = record->NextStock) {
    if (record->Symbol != nullptr && std::strstr(record->Symbol, text) != nullptr) return record;
  }
  return nullptr;
}
