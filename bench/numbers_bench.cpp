// Speed of the number readers: the float reader on the price texts of a history body, with and
// without its short path for plain decimals, each run checked against the other; and a price and
// a volume read inside their line, where the word reader applies.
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

// Prices as the fields of a history line hold them, of every length from "7.5" to "4312.125" in
// a random order, each followed by the rest of its line, and the volumes behind them.
std::vector<std::string> line_rests() {
  tickora::bench::Numbers numbers;
  std::vector<std::string> rests;
  for (int i = 0; i < 4096; ++i) {
    const std::uint64_t pick = numbers.next();
    std::string whole = std::to_string(pick % 10 == 0 ? pick % 10000 : pick % (pick % 3 == 0 ? 1000 : 100));
    const std::string decimals = std::to_string(1000 + numbers.next() % 1000).substr(1, 1 + pick % 3);
    rests.push_back(whole + "." + decimals + "," + std::to_string(numbers.next() % 100'000'000) + ",12.5\n");
  }
  return rests;
}

void BM_read_line_price_and_volume(benchmark::State &state) {
  const std::vector<std::string> rests = line_rests();
  for (auto _ : state) {
    for (const auto &rest : rests) {
      tickora::detail::Price price;
      const char *stop = tickora::detail::read_price_at(rest.data(), rest.data() + rest.size(), &price);
      benchmark::DoNotOptimize(price);
      benchmark::DoNotOptimize(tickora::detail::read_integer(std::string_view(stop + 1)).wide);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rests.size()));
}
BENCHMARK(BM_read_line_price_and_volume);

}  // namespace

BENCHMARK_MAIN();
