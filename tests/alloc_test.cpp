// The fatal allocation path: the message names unit and line, and a wrapped size is a failure.
#include <gtest/gtest.h>

#include <cstdint>

#include "detail/alloc.h"
#include "detail/lists.h"

namespace {

using tickora::detail::malloc_stock;

TEST(AllocationDeathTest, FailurePrintsUnitAndLineThenExits) {
  // The statement runs in a child process, so the armed failure and the exit do not reach the
  // other checks.
  EXPECT_EXIT(
      {
        tickora::detail::fail_allocation_at(1);
        (void)malloc_stock();
      },
      testing::ExitedWithCode(1), "^Memory allocating error \\(lists line [0-9]+\\)\n$");
  // Counting starts at 1: the first copy succeeds and the second fails. The unit in the message is
  // the one passed to the macro.
  EXPECT_EXIT(
      {
        tickora::detail::fail_allocation_at(2);
        char *kept = TICKORA_STRDUP("first", "csv");
        (void)kept;
        (void)TICKORA_STRDUP("second", "csv");
      },
      testing::ExitedWithCode(1), "^Memory allocating error \\(csv line [0-9]+\\)\n$");
}

TEST(AllocationDeathTest, SizeOverflowIsAnAllocationFailure) {
  // SIZE_MAX + 1 would wrap to 0, a size that malloc could grant.
  EXPECT_EXIT((void)TICKORA_ADD(SIZE_MAX, 1, "http"), testing::ExitedWithCode(1),
              "Memory allocating error \\(http line [0-9]+\\)");
}

}  // namespace
