// The record lists: blank records, appending, and the public list operations.
#include "detail/lists.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "detail/alloc.h"
#include "stocks.h"

namespace {

constexpr const char *kUnit = "lists";

}  // namespace

namespace tickora::detail {

stock *malloc_stock() {
  // All-zero bytes are null pointers, 0.0 and 0 on every platform we build for. Two clears, the
  // older part and the exact one: each is a few vector stores, where GCC makes one clear of the
  // whole 144 bytes a "rep stos", whose start-up took 2 ms of a 160,000-day history report.
  auto *record = static_cast<stock *>(TICKORA_MALLOC(sizeof(stock), kUnit));
  std::memset(record, 0, offsetof(stock, Exact));
  std::memset(&record->Exact, 0, sizeof record->Exact);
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
