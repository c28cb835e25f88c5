// The history parser on any body: no overread, consistent links, Date always six digits; the
// same body fed to HistoryParser in pieces, cut where the input says, gives the very same list;
// and the list is the one the general readers give field by field, without the short paths the
// parser takes for the usual forms of prices and dates.
#include <string.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "detail/csv.h"
#include "detail/numbers.h"
#include "stocks.h"

namespace {

bool six_digits(const char *date) {
  if (date == nullptr || std::strlen(date) != 6) return false;
  for (int i = 0; i < 6; ++i) {
    if (date[i] < '0' || date[i] > '9') return false;
  }
  return true;
}

bool same_text(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

bool same_bits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The fields of one line split as strtok splits at commas.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(',', at);
    if (at == std::string_view::npos) return fields;
    const std::size_t stop = std::min(line.find(',', at), line.size());
    fields.push_back(line.substr(at, stop - at));
    at = stop;
  }
}

// The day of one line read by the general readers alone, field by field; false when the line has
// fewer than five fields.
bool general_day(std::string_view line, stock *day) {
  const std::vector<std::string_view> fields = split_fields(line);
  if (fields.size() < 5) return false;
  char digits[6];
  tickora::detail::history_date_digits_general(fields[0], digits);
  day->Date = strndup(digits, sizeof digits);
  day->OpenPrice = tickora::detail::read_float_general(fields[1]);
  day->MaxPrice = tickora::detail::read_float_general(fields[2]);
  day->MinPrice = tickora::detail::read_float_general(fields[3]);
  day->LastPrice = tickora::detail::read_float_general(fields[4]);
  day->Volume = fields.size() > 5 ? tickora::detail::read_integer(fields[5]).value : 0;
  day->Exact.OpenPrice = tickora::detail::read_double_general(fields[1]);
  day->Exact.MaxPrice = tickora::detail::read_double_general(fields[2]);
  day->Exact.MinPrice = tickora::detail::read_double_general(fields[3]);
  day->Exact.LastPrice = tickora::detail::read_double_general(fields[4]);
  day->Exact.Volume = fields.size() > 5 ? tickora::detail::read_integer(fields[5]).wide : 0;
  return true;
}

// The list the parser must give for `body`, made without its short paths: every day line
// (a line behind the header that ends in a line feed) read by general_day; empty when the parser
// must give null.
std::vector<stock> general_days(std::string_view body) {
  std::vector<stock> days;
  const std::size_t header_end = body.find('\n');
  if (header_end == std::string_view::npos) return days;
  for (std::size_t at = header_end + 1, end = body.find('\n', at); end != std::string_view::npos;
       at = end + 1, end = body.find('\n', at)) {
    stock day{};
    if (!general_day(body.substr(at, end - at), &day)) {
      for (stock &made : days) std::free(made.Date);
      return {};
    }
    days.push_back(day);
  }
  return days;
}

bool same_record(const stock &a, const stock &b) {
  return same_text(a.Date, b.Date) && same_text(a.Symbol, b.Symbol) && same_text(a.Name, b.Name) &&
         same_text(a.Time, b.Time) && same_bits(a.OpenPrice, b.OpenPrice) &&
         same_bits(a.MaxPrice, b.MaxPrice) && same_bits(a.MinPrice, b.MinPrice) &&
         same_bits(a.LastPrice, b.LastPrice) && same_bits(a.CurrentPrice, b.CurrentPrice) &&
         same_bits(a.Variation, b.Variation) && same_bits(a.Pourcentage, b.Pourcentage) &&
         a.Volume == b.Volume && std::memcmp(&a.Exact, &b.Exact, sizeof a.Exact) == 0;
}

// The list against the general readers' days; frees their dates.
bool same_as_general(const stock *list, std::vector<stock> days) {
  bool same = true;
  for (stock &day : days) {
    same = same && list != nullptr && same_record(*list, day);
    if (list != nullptr) list = list->NextStock;
    std::free(day.Date);
  }
  return same && list == nullptr;
}

bool same_list(const stock *a, const stock *b) {
  for (; a != nullptr && b != nullptr; a = a->NextStock, b = b->NextStock) {
    if (!same_record(*a, *b)) return false;
  }
  return a == nullptr && b == nullptr;
}

// The body (the input up to its first zero byte) in pieces. The first byte seeds the lengths:
// its low bits pick a length of 1 to 64 bytes, and when its top bit is set each later piece
// takes the next length of a small generator, so cuts land on every kind of byte. Each piece is
// a block of exactly its bytes, released once taken.
stock *parse_in_pieces(const char *body, std::size_t size, std::uint8_t seed) {
  tickora::detail::HistoryParser parser;
  std::uint32_t state = seed;
  std::size_t length = 1 + (seed & 63u);
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = length < size - at ? length : size - at;
    std::vector<char> piece(body + at, body + at + n);
    parser.take(piece.data(), piece.size());
    at += n;
    if ((seed & 0x80u) != 0) {
      state = state * 1103515245u + 12345u;
      length = 1 + ((state >> 16) & 63u);
    }
  }
  return parser.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<char> body(data, data + size);
  body.push_back('\0');
  body.shrink_to_fit();
  const std::vector<char> original = body;  // the whole parse writes over its body
  const std::string_view text(original.data(), std::strlen(original.data()));
  stock *list = tickora::detail::parse_csv_history_file(body.data());
  const stock *previous = nullptr;
  for (const stock *record = list; record != nullptr; record = record->NextStock) {
    if (record->PreviousStock != previous || !six_digits(record->Date)) std::abort();
    if (record->Symbol != nullptr || record->Name != nullptr || record->Time != nullptr) std::abort();
    previous = record;
  }
  if (!same_as_general(list, general_days(text))) std::abort();
  const std::uint8_t seed = size > 0 ? data[0] : 0;
  stock *pieces = parse_in_pieces(original.data(), std::strlen(original.data()), seed);
  if (!same_list(pieces, list)) std::abort();
  previous = nullptr;
  for (const stock *record = pieces; record != nullptr; record = record->NextStock) {
    if (record->PreviousStock != previous) std::abort();
    previous = record;
  }
  free_stocks(pieces);
  free_stocks(list);
  return 0;
}
