// The number readers and the date reader against the C library on the same text, and the float
// and double readers with and without their short paths: any difference aborts.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "detail/csv.h"
#include "detail/numbers.h"

namespace {

// The same bits, or both NaN.
template <typename Real>
bool same_value(Real a, Real b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void check_float(const std::string &field) {
  float expected = 0.0f;
  if (std::sscanf(field.c_str(), "%f", &expected) != 1) expected = 0.0f;
  if (!same_value(tickora::detail::read_float(field), expected)) std::abort();
  if (!same_value(tickora::detail::read_float_general(field), expected)) std::abort();
}

void check_double(const std::string &field) {
  double expected = 0.0;
  if (std::sscanf(field.c_str(), "%lf", &expected) != 1) expected = 0.0;
  if (!same_value(tickora::detail::read_double(field), expected)) std::abort();
  if (!same_value(tickora::detail::read_double_general(field), expected)) std::abort();
  const tickora::detail::Price price = tickora::detail::read_price(field);
  if (!same_value(price.exact, expected) || !same_value(price.single, tickora::detail::read_float(field)))
    std::abort();
}

// The 64-bit reading saturates as strtoll does; the 32-bit one as before.
void check_wide_int(const std::string &field) {
  const long long expected = std::strtoll(field.c_str(), nullptr, 10);
  if (tickora::detail::read_integer(field).wide != expected) std::abort();
}

void check_int(const std::string &field) {
  errno = 0;
  const long wide = std::strtol(field.c_str(), nullptr, 10);
  if (errno == ERANGE || wide < INT32_MIN || wide > INT32_MAX) {
    const std::int32_t saturated = wide < 0 ? INT32_MIN : INT32_MAX;
    const auto read = tickora::detail::read_integer(field);
    if (read.value != saturated || !read.overflow) std::abort();
    return;
  }
  const auto read = tickora::detail::read_integer(field);
  if (read.value != std::atoi(field.c_str()) || read.overflow) std::abort();
}

void check_date(const std::string &field) {
  int day = 0;
  int year = 0;
  char month[4] = {};
  int read = std::sscanf(field.c_str(), "%d-%3s-%d", &day, month, &year);
  if (read < 0) read = 0;
  const auto scanned = tickora::detail::scan_day_month_year(field);
  if (scanned.read != read) std::abort();
  if (read >= 2 && std::strcmp(scanned.month, month) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The field as the parsers see it: up to the first NUL.
  std::string field(reinterpret_cast<const char *>(data), size);
  field.resize(std::strlen(field.c_str()));
  check_float(field);
  check_double(field);
  check_int(field);
  check_wide_int(field);
  check_date(field);
  return 0;
}
