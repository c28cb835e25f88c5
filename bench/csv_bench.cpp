// Parsing speed of the two CSV parsers on large bodies (MB/s and records/s), each run checked for
// its result.
//
// The parsers write into their body, so every iteration parses a fresh copy; the copy and the
// release of the list are not timed. The history body of 160,000 days is the size of a long
// daily history answer (about 7 MiB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bodies.h"
#include "detail/csv.h"
#include "stocks.h"

namespace {

using tickora::bench::Body;
using tickora::bench::history_body;
using tickora::bench::kMiB;
using tickora::bench::quotes_body;

std::int64_t length_of(const stock *list) {
  std::int64_t length = 0;
  for (; list != nullptr; list = list->NextStock) ++length;
  return length;
}

template <stock *(*Parse)(char *), Body (*Make)(std::int64_t)>
void parse_body(benchmark::State &state) {
  const Body body = Make(state.range(0));
  std::vector<char> copy(body.text.size() + 1);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(copy.data(), body.text.c_str(), copy.size());
    state.ResumeTiming();
    stock *list = Parse(copy.data());
    benchmark::DoNotOptimize(list);
    state.PauseTiming();
    const std::int64_t length = length_of(list);
    free_stocks(list);
    if (length != body.lines) {
      state.SkipWithError("the parse lost lines");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.text.size()));
  state.SetItemsProcessed(state.iterations() * body.lines);
  state.counters["lines"] = static_cast<double>(body.lines);
  state.counters["body_MiB"] = static_cast<double>(body.text.size()) / static_cast<double>(kMiB);
}

void BM_parse_csv_history_file(benchmark::State &state) {
  parse_body<tickora::detail::parse_csv_history_file, history_body>(state);
}
// Prices of every length from "0.123" to "9999.999".
void BM_parse_csv_history_file_mixed(benchmark::State &state) {
  parse_body<tickora::detail::parse_csv_history_file, tickora::bench::mixed_history_body>(state);
}
void BM_parse_csv_file(benchmark::State &state) {
  parse_body<tickora::detail::parse_csv_file, quotes_body>(state);
}

BENCHMARK(BM_parse_csv_history_file)->Arg(1)->Arg(7)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_csv_history_file_mixed)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_csv_file)->Arg(1)->Arg(7)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
