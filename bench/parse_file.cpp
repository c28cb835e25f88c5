// parse_file: parses one answer body from a file, for counting the parsers' instructions with
// `valgrind --tool=callgrind --toggle-collect=...` in bench/run.
//
// `parse_file history|quotes FILE` reads FILE whole, hands it to the history or current-quote
// parser and prints the number of records; exit status 1 when the parser returns no list.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "detail/csv.h"
#include "stocks.h"

int main(int argc, char **argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "history" && std::string_view(argv[1]) != "quotes")) {
    std::fprintf(stderr, "usage: %s history|quotes FILE\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  std::vector<char> body{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  body.push_back('\0');
  const bool history = std::string_view(argv[1]) == "history";
  stock *list = history ? tickora::detail::parse_csv_history_file(body.data())
                        : tickora::detail::parse_csv_file(body.data());
  long records = 0;
  for (const stock *record = list; record != nullptr; record = record->NextStock) ++records;
  free_stocks(list);
  std::printf("%ld\n", records);
  return list != nullptr ? 0 : 1;
}
