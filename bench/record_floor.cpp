// record_floor: the memory cost alone of a history list, for bench/run's table.
//
// `record_floor DAYS` makes DAYS records as the history parser makes them (one malloc'ed stock
// block and one 7-byte date text each, linked in order, on the heap the client sets up for a
// history) and releases them with free_stocks; no fetch, parse or print. In a new process this is mostly the
// first touch of fresh pages, so it is the floor under any client that hands out the public record layout.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "heap.h"
#include "stocks.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DAYS\n", argv[0]);
    return 2;
  }
  const long days = std::strtol(argv[1], nullptr, 10);
  tickora::client::ReserveHeapForLongLists();  // the heap the client's history command has
  stock *head = nullptr;
  stock *tail = nullptr;
  for (long day = 0; day < days; ++day) {
    auto *record = static_cast<stock *>(std::calloc(1, sizeof(stock)));
    auto *date = static_cast<char *>(std::malloc(7));
    if (record == nullptr || date == nullptr) return 1;
    std::memcpy(date, "201231", 7);
    record->Date = date;
    record->PreviousStock = tail;
    (tail != nullptr ? tail->NextStock : head) = record;
    tail = record;
  }
  free_stocks(head);
  return 0;
}
