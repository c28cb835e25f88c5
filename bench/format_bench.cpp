// Formatting speed of the client's two reports (MB/s of answer and records/s), each run checked.
//
// A generated answer of 1, 8 or 64 MiB (7: the 160,000 days of a long history) is parsed once,
// untimed; each iteration then formats every record and writes it to /dev/null as the client writes to
// standard output: history lines through its 64 KiB output buffer, quote tables through stdio. The snprintf
// line shows what the fast path saves.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bodies.h"
#include "detail/csv.h"
#include "format.h"
#include "stocks.h"

namespace {

using tickora::bench::Body;
using tickora::bench::kMiB;

struct ListDeleter {
  void operator()(stock *list) const { free_stocks(list); }
};
using List = std::unique_ptr<stock, ListDeleter>;

struct Parsed {
  Body body;
  List list;
};

template <stock *(*Parse)(char *), Body (*Make)(std::int64_t)>
Parsed parsed(std::int64_t mib) {
  Parsed result{Make(mib), nullptr};
  std::vector<char> copy(result.body.text.begin(), result.body.text.end());
  copy.push_back('\0');
  result.list.reset(Parse(copy.data()));
  return result;
}

void report(benchmark::State &state, const Body &body, std::int64_t output_bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.text.size()));
  state.SetItemsProcessed(state.iterations() * body.lines);
  state.counters["lines"] = static_cast<double>(body.lines);
  state.counters["out_MiB"] = static_cast<double>(output_bytes) / static_cast<double>(kMiB);
}

char *snprintf_line(char *out, const stock &day) {
  const int written = std::snprintf(out, 256, "%s,%8.3f,%8.3f,%8.3f,%8.3f,%lld\n", day.Date,
                                    day.Exact.OpenPrice, day.Exact.MaxPrice, day.Exact.MinPrice,
                                    day.Exact.LastPrice, static_cast<long long>(day.Exact.Volume));
  return out + written;
}

// The client's way: every line through its output buffer.
void fast_lines(const stock *list, std::FILE *sink) {
  tickora::client::OutputBuffer output(sink);
  for (const stock *day = list; day != nullptr; day = day->NextStock)
    tickora::client::write_history_line(output, *day);
}

// The same lines with snprintf, into a block of the same size.
void snprintf_lines(const stock *list, std::FILE *sink) {
  char block[1 << 16];
  std::size_t used = 0;
  for (const stock *day = list; day != nullptr; day = day->NextStock) {
    if (used > sizeof block - 256) {
      std::fwrite(block, 1, used, sink);
      used = 0;
    }
    used = static_cast<std::size_t>(snprintf_line(block + used, *day) - block);
  }
  std::fwrite(block, 1, used, sink);
}

// What `Lines` writes for the whole list, in memory.
std::string written_by(void (*lines)(const stock *, std::FILE *), const stock *list) {
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *memory = open_memstream(&text, &size);
  lines(list, memory);
  std::fclose(memory);
  std::string result(text, size);
  std::free(text);
  return result;
}

template <void (*Lines)(const stock *, std::FILE *),
          Body (*Make)(std::int64_t) = tickora::bench::history_body>
void history_lines(benchmark::State &state) {
  const Parsed input = parsed<tickora::detail::parse_csv_history_file, Make>(state.range(0));
  // Both ways must give the same bytes; one pass of each is compared before timing.
  const std::string fast = written_by(fast_lines, input.list.get());
  if (fast != written_by(snprintf_lines, input.list.get()) || fast.empty()) {
    state.SkipWithError("the fast history lines differ from snprintf");
    return;
  }
  std::FILE *sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    Lines(input.list.get(), sink);
    std::fflush(sink);
  }
  std::fclose(sink);
  report(state, input.body, static_cast<std::int64_t>(fast.size()));
}

void BM_format_history_lines(benchmark::State &state) {
  history_lines<fast_lines>(state);
}
void BM_format_history_lines_snprintf(benchmark::State &state) {
  history_lines<snprintf_lines>(state);
}
BENCHMARK(BM_format_history_lines)->Arg(1)->Arg(7)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
// Prices of every length from "0.123" to "9999.999": the digits of the whole part vary in number.
void BM_format_history_lines_mixed(benchmark::State &state) {
  history_lines<fast_lines, tickora::bench::mixed_history_body>(state);
}
BENCHMARK(BM_format_history_lines_mixed)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_format_history_lines_snprintf)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_format_quote_tables(benchmark::State &state) {
  const Parsed input = parsed<tickora::detail::parse_csv_file, tickora::bench::quotes_body>(state.range(0));
  std::FILE *sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    tickora::client::OutputBuffer output(sink);
    for (const stock *quote = input.list.get(); quote != nullptr; quote = quote->NextStock) {
      tickora::client::write_quote_table(output, *quote);
    }
  }
  std::fclose(sink);
  // The size of one report, for the output counter: the same tables into memory.
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *memory = open_memstream(&text, &size);
  {
    tickora::client::OutputBuffer output(memory);
    for (const stock *quote = input.list.get(); quote != nullptr; quote = quote->NextStock) {
      tickora::client::write_quote_table(output, *quote);
    }
  }
  std::fclose(memory);
  std::free(text);
  report(state, input.body, static_cast<std::int64_t>(size));
}
BENCHMARK(BM_format_quote_tables)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
