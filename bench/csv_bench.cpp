// Parsing speed of the two CSV parsers on large bodies (MB/s), each run checked for its result.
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

#include "detail/csv.h"
#include "stocks.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::int64_t kLongHistoryDays = 160'000;

// A small deterministic generator, so every run parses the same bytes.
class Numbers {
 public:
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  // A price text "dd.dd" (or "ddd.dd" when `wide`) of at least 10.
  std::string price(bool wide = false) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", 10 + next() % (wide ? 490 : 90), next() % 100);
    return text;
  }

 private:
  std::uint64_t state_ = 20261222;
};

std::string history_line(Numbers &numbers, std::int64_t day) {
  static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string close = numbers.price();
  char line[96];
  std::snprintf(line, sizeof line, "%d-%s-%02d,%s,%s,%s,%s,%u,%s\n", static_cast<int>(1 + day % 28),
                kMonths[day / 28 % 12], static_cast<int>(day / 336 % 100), numbers.price().c_str(),
                numbers.price().c_str(), numbers.price().c_str(), close.c_str(),
                1'000'000 + numbers.next() % 90'000'000, close.c_str());
  return line;
}

std::string quote_line(Numbers &numbers, std::int64_t index) {
  char line[160];
  std::snprintf(line, sizeof line,
                "\"SYM%05d.PA\",\"COMPANY %05d, S.A.\",%s,\"9/19/2003\",\"4:01pm\",-0.%02u,%s,%s,%s,%u\n",
                static_cast<int>(index % 100'000), static_cast<int>(index % 100'000),
                numbers.price(true).c_str(), numbers.next() % 100, numbers.price(true).c_str(),
                numbers.price(true).c_str(), numbers.price(true).c_str(), numbers.next() % 90'000'000);
  return line;
}

struct Body {
  std::string text;
  std::int64_t lines = 0;
};

// A history body of `mib` MiB (7: exactly the 160,000 days of a long history).
Body history_body(std::int64_t mib) {
  Numbers numbers;
  Body body{"Date,Open,High,Low,Close,Volume,Adj Close\n"};
  const auto bytes = static_cast<std::size_t>(mib) * kMiB;
  while (mib == 7 ? body.lines < kLongHistoryDays : body.text.size() < bytes) {
    body.text += history_line(numbers, body.lines++);
  }
  return body;
}

Body quotes_body(std::int64_t mib) {
  Numbers numbers;
  Body body;
  const auto bytes = static_cast<std::size_t>(mib) * kMiB;
  while (body.text.size() < bytes) body.text += quote_line(numbers, body.lines++);
  return body;
}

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
  state.counters["lines"] = static_cast<double>(body.lines);
  state.counters["body_MiB"] = static_cast<double>(body.text.size()) / static_cast<double>(kMiB);
}

void BM_parse_csv_history_file(benchmark::State &state) {
  parse_body<tickora::detail::parse_csv_history_file, history_body>(state);
}
void BM_parse_csv_file(benchmark::State &state) {
  parse_body<tickora::detail::parse_csv_file, quotes_body>(state);
}

BENCHMARK(BM_parse_csv_history_file)->Arg(1)->Arg(7)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_csv_file)->Arg(1)->Arg(7)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

// The number conversion alone, on the price texts of a history body.
void BM_scan_float(benchmark::State &state) {
  Numbers numbers;
  std::vector<std::string> fields;
  for (int i = 0; i < 4096; ++i) fields.push_back(numbers.price());
  for (auto _ : state) {
    for (const auto &field : fields) benchmark::DoNotOptimize(tickora::detail::scan_float(field));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fields.size()));
}
BENCHMARK(BM_scan_float);

}  // namespace

BENCHMARK_MAIN();
