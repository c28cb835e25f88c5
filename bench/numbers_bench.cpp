// Speed of the float reader on the price texts of a history body, with and without its short
// path for plain decimals, each run checked against the other.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bodies.h"
#include "detail/numbers.h"

namespace {

std::vector<std::string> price_fields() {
  tickora::bench::Numbers numbers;
  std::vector<std::string> fields;
  for (int i = 0; i < 4096; ++i) fields.push_back(numbers.price());
  return fields;
}

template <float (*Read)(std::string_view)>
void read_prices(benchmark::State &state) {
  const std::vector<std::string> fields = price_fields();
  for (auto _ : state) {
    for (const auto &field : fields) benchmark::DoNotOptimize(Read(field));
  }
  for (const auto &field : fields) {
    if (Read(field) != tickora::detail::read_float_general(field)) state.SkipWithError("the readers differ");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fields.size()));
}

void BM_read_float(benchmark::State &state) {
  read_prices<tickora::detail::read_float>(state);
}
void BM_read_float_general(benchmark::State &state) {
  read_prices<tickora::detail::read_float_general>(state);
}
BENCHMARK(BM_read_float);
BENCHMARK(BM_read_float_general);

}  // namespace

BENCHMARK_MAIN();
