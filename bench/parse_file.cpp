// parse_file: parses one answer body or price file from a file, for counting the parsers'
// instructions with `valgrind --tool=callgrind --toggle-collect=...` in bench/run, or for timing
// tickora_server's reader of price files on one core.
//
// `parse_file history|quotes FILE` reads FILE whole, hands it to the history or current-quote
// parser and prints the number of records; exit status 1 when the parser returns no list.
// `parse_file price FILE [ROUNDS]` (built with the server) reads FILE with tickora_server's price
// file reader ROUNDS times (default 20) and prints its days and the fastest round's nanoseconds a
// row; exit status 1 when the file is refused.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "detail/csv.h"
#include "stocks.h"
#ifdef TICKORA_PARSE_PRICE_FILES
#include "price_file.h"
#endif

namespace {

std::vector<char> file_bytes(const char *path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int parse_answer(bool history, const char *path) {
  std::vector<char> body = file_bytes(path);
  body.push_back('\0');
  stock *list = history ? tickora::detail::parse_csv_history_file(body.data())
                        : tickora::detail::parse_csv_file(body.data());
  long records = 0;
  for (const stock *record = list; record != nullptr; record = record->NextStock) ++records;
  free_stocks(list);
  std::printf("%ld\n", records);
  return list != nullptr ? 0 : 1;
}

#ifdef TICKORA_PARSE_PRICE_FILES
int parse_prices(const char *path, long rounds) {
  const std::vector<char> bytes = file_bytes(path);
  const std::string_view text(bytes.data(), bytes.size());
  double fastest = 0;
  std::size_t days = 0;
  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  for (long round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const auto parsed = tickora::service::parse_price_file(text);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    if (const auto *error = std::get_if<tickora::service::ParseError>(&parsed)) {
      std::fprintf(stderr, "line %zu: %s\n", error->line, error->message.c_str());
      return 1;
    }
    days = std::get<tickora::service::PriceFile>(parsed).days.size();
    if (round == 0 || took.count() < fastest) fastest = took.count();
  }
  std::printf("%zu days, %.1f ns a line\n", days, fastest / static_cast<double>(lines));
  return 0;
}
#endif

}  // namespace

int main(int argc, char **argv) {
  const std::string_view kind = argc > 1 ? argv[1] : "";
#ifdef TICKORA_PARSE_PRICE_FILES
  if (kind == "price" && (argc == 3 || argc == 4))
    return parse_prices(argv[2], argc == 4 ? std::atol(argv[3]) : 20);
#endif
  if (argc != 3 || (kind != "history" && kind != "quotes")) {
    std::fprintf(stderr, "usage: %s history|quotes FILE, or price FILE [ROUNDS]\n", argv[0]);
    return 2;
  }
  return parse_answer(kind == "history", argv[2]);
}
