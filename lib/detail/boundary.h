// The C boundary: no C++ exception may unwind into a C caller.
#ifndef TICKORA_DETAIL_BOUNDARY_H
#define TICKORA_DETAIL_BOUNDARY_H

#include <new>
#include <stdexcept>

#include "detail/alloc.h"
#include "detail/error.h"
#include "stocks.h"

namespace tickora::detail {

// Runs `body`, which returns a code, for a C entry point of `unit` at `line`. A failed allocation
// (std::bad_alloc, or std::length_error for a size no block can have) ends the process with the
// fatal allocation message; any other exception, such as a lock that could not be taken, returns
// `otherwise`. This thread's last error text is emptied first, so it only ever speaks of this call.
template <class Body>
[[nodiscard]] tickora_return_code guard_entry(const char *unit, int line, tickora_return_code otherwise,
                                              Body body) noexcept {
  clear_last_error();
  try {
    return body();
  } catch (const std::bad_alloc &) {
    allocation_failed(unit, line);
  } catch (const std::length_error &) {
    allocation_failed(unit, line);
  } catch (...) {
    return otherwise;
  }
}

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_BOUNDARY_H
