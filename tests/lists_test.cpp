// The list operations: blank records, links, find_stock and free_stocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "detail/alloc.h"
#include "detail/lists.h"
#include "stocks.h"

// AddressSanitizer builds carry LeakSanitizer, which the test below asks directly.
#if defined(__SANITIZE_ADDRESS__)
#define TICKORA_HAS_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature, GCC through the macro above. The query has its own nested
// #if because a preprocessor without __has_feature could not parse the call, even behind a
// defined() test.
#define TICKORA_HAS_LEAK_CHECK 1
#endif
#endif
#ifdef TICKORA_HAS_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using tickora::detail::append_stock;
using tickora::detail::malloc_stock;

// A list of records with the given symbols (nullptr: a history record without Symbol).
stock *make_list(const std::vector<const char *> &symbols) {
  stock *head = nullptr;
  // Both ends start null and are passed by address, so append_stock can set them on the first
  // record. An empty symbol list returns null.
  stock *tail = nullptr;
  for (const char *symbol : symbols) {
    stock *record = malloc_stock();
    // Duplicated because the record owns its texts and free_stocks releases them. A nullptr entry
    // leaves Symbol null, as malloc_stock made it.
    if (symbol != nullptr) record->Symbol = TICKORA_STRDUP(symbol, "test");
    append_stock(&head, &tail, record);
  }
  return head;
}

// Counts from zero: nth(list, 0) is list itself. There is no length check, so n must stay within
// the list.
stock *nth(stock *list, int n) {
  while (n-- > 0) list = next_stock(list);
  return list;
}

TEST(Lists, BlankRecordIsZeroed) {
  stock *record = malloc_stock();
  EXPECT_EQ(record->Symbol, nullptr);
  EXPECT_EQ(record->Name, nullptr);
  EXPECT_EQ(record->Time, nullptr);
  EXPECT_EQ(record->Date, nullptr);
  for (float value : {record->CurrentPrice, record->LastPrice, record->OpenPrice, record->MinPrice,
                      record->MaxPrice, record->Variation, record->Pourcentage}) {
    EXPECT_EQ(value, 0.0f);
  }
  EXPECT_EQ(record->Volume, 0);
  EXPECT_EQ(record->PreviousStock, nullptr);
  EXPECT_EQ(record->NextStock, nullptr);
  const auto &exact = record->Exact;
  for (double value : {exact.CurrentPrice, exact.LastPrice, exact.OpenPrice, exact.MinPrice, exact.MaxPrice,
                       exact.Variation, exact.Pourcentage}) {
    EXPECT_EQ(value, 0.0);
    // -0.0 compares equal to 0.0, so the sign needs its own check.
    EXPECT_FALSE(std::signbit(value));
  }
  EXPECT_EQ(exact.Volume, 0);
  free_stocks(record);
  free_stocks(nullptr);
}

TEST(Lists, LinksRunBothWays) {
  stock *list = make_list({"\"A\"", "\"B\"", "\"C\""});
  EXPECT_EQ(previous_stock(list), nullptr);
  EXPECT_EQ(next_stock(nth(list, 2)), nullptr);
  // Stops before the last record, which has no next record to come back from.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(previous_stock(next_stock(nth(list, i))), nth(list, i));
  free_stocks(list);
}

TEST(Lists, FindStock) {
  // The rows below refer to these positions: 1 is the record without Symbol, and 3 also contains
  // the text of 2.
  stock *list = make_list({"\"IXIC\"", nullptr, "\"BOBJ\"", "\"BOBJ.PA\""});
  struct Row {
    const char *label;
    int from;
    const char *text;
    int expected;  // index, or -1 for null
  } rows[] = {
      {"quoted symbol found by bare text", 0, "BOBJ", 2},
      {"part of a symbol", 0, "BOB", 2},
      {"case-sensitive", 0, "bobj", -1},
      {"nearest match wins", 3, "BOBJ", 3},
      {"empty text finds the start", 0, "", 0},
      {"history record skipped as start", 1, "", 2},
      {"no match", 0, "MSFT", -1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    stock *expected = row.expected < 0 ? nullptr : nth(list, row.expected);
    // The search begins at the given record itself: "BOBJ" from 3 gives 3, not 2. From 1, the
    // empty text gives 2, since a null Symbol matches nothing.
    EXPECT_EQ(find_stock(nth(list, row.from), row.text), expected);
  }
  EXPECT_EQ(find_stock(nullptr, "BOBJ"), nullptr);
  free_stocks(list);
}

TEST(Lists, FindStockOverHistoryRecords) {
  stock *days = make_list({nullptr, nullptr});
  EXPECT_EQ(find_stock(days, ""), nullptr);
  EXPECT_EQ(find_stock(days, "X"), nullptr);
  free_stocks(days);
}

// free_stocks releases records a C caller made with calloc and every text they hold: LeakSanitizer
// finds nothing left behind. Without it there is no way to see a leak, so the test skips.
TEST(Lists, FreeStocksTakesCallocRecordsWithTexts) {
#ifndef TICKORA_HAS_LEAK_CHECK
  GTEST_SKIP() << "needs LeakSanitizer (the asan-ubsan preset)";
#else
  // The zeroed memory matters: texts and links that are not set below must be null when
  // free_stocks reaches them.
  auto *first = static_cast<stock *>(std::calloc(1, sizeof(stock)));
  auto *second = static_cast<stock *>(std::calloc(1, sizeof(stock)));
  first->Name = static_cast<char *>(std::malloc(4));
  std::memcpy(first->Name, "abc", 4);
  second->Date = static_cast<char *>(std::malloc(7));
  std::memcpy(second->Date, "000801", 7);
  // Linked by hand in both directions, since append_stock is not involved here.
  first->NextStock = second;
  second->PreviousStock = first;
  free_stocks(first);
  // The recoverable check reports at once through its result and lets the remaining tests run.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
