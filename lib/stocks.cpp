// Current quotes: symbols are routed by their market suffix to the US or the European quote
// server, each server with symbols gets one request naming all of them (US first), and the two
// parsed lists are joined, US records first.
//
// Symbols are percent-encoded (see detail/request.h); '+' separates them and '^', '.' pass as typed.
#include "detail/quotes.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "detail/alloc.h"
#include "detail/boundary.h"
#include "detail/csv.h"
#include "detail/http.h"
#include "detail/request.h"

extern "C" const char yahoo_us_stocks_server[] = TICKORA_US_QUOTE_SERVER;
extern "C" const char yahoo_eu_stocks_server[] = TICKORA_EU_QUOTE_SERVER;

namespace tickora::detail {
namespace {

constexpr const char *kUnit = "stocks";

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// The non-empty runs between '+' signs, in order, duplicates kept.
std::vector<std::string_view> split_symbols(std::string_view text) {
  std::vector<std::string_view> symbols;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) symbols.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return symbols;
}

// The encoded symbols joined by '+': the `s` parameter of one server's request.
std::string_view join_encoded(const std::vector<std::string_view> &symbols, std::vector<char> &storage) {
  std::size_t size = 0;
  for (std::string_view symbol : symbols) size += percent_encoded_length(symbol) + 1;
  storage.resize(size);
  char *out = storage.data();
  for (std::string_view symbol : symbols) {
    if (out != storage.data()) *out++ = '+';
    out = write_percent_encoded(out, symbol);
  }
  return {storage.data(), static_cast<std::size_t>(out - storage.data())};
}

stock *last_record(stock *list) {
  while (next_stock(list) != nullptr) list = next_stock(list);
  return list;
}

[[nodiscard]] tickora_return_code fetch_quotes(const char *symbols, stock **list) {
  std::vector<std::string_view> us_symbols;
  std::vector<std::string_view> eu_symbols;
  for (std::string_view symbol : split_symbols(symbols)) {
    (find_yahoo_source(symbol) == YAHOO_US ? us_symbols : eu_symbols).push_back(symbol);
  }
  std::vector<char> storage;
  stock *us_list = nullptr;
  if (!us_symbols.empty()) {
    const tickora_return_code code = download_stocks(join_encoded(us_symbols, storage), &us_list, YAHOO_US);
    if (code != NOERR) return code;
  }
  stock *eu_list = nullptr;
  if (!eu_symbols.empty()) {
    const tickora_return_code code =
        download_stocks(join_encoded(eu_symbols, storage), &eu_list, YAHOO_EUROPE);
    if (code != NOERR) {
      free_stocks(us_list);  // the caller receives nothing, so nothing may stay behind
      return code;
    }
  }
  if (us_list != nullptr && eu_list != nullptr) {
    stock *tail = last_record(us_list);
    tail->NextStock = eu_list;
    eu_list->PreviousStock = tail;
  }
  *list = us_list != nullptr ? us_list : eu_list;
  return NOERR;
}

}  // namespace

yahoo_source find_yahoo_source(std::string_view symbol) {
  const std::size_t dot = symbol.rfind('.');
  if (dot == std::string_view::npos) return YAHOO_US;
  const std::string_view suffix = symbol.substr(dot);
  for (std::string_view us_suffix : yahoo_us_ext) {
    if (equal_ignoring_case(suffix, us_suffix)) return YAHOO_US;
  }
  return YAHOO_EUROPE;
}

tickora_return_code download_stocks(std::string_view symbols, stock **list, yahoo_source source) {
  const char *server = source == YAHOO_US ? yahoo_us_stocks_server : yahoo_eu_stocks_server;
  // The path, in a block of exactly its length plus the terminator.
  const std::size_t length =
      TICKORA_ADD(TICKORA_ADD(yahoo_url_beg.size(), symbols.size(), kUnit), yahoo_url_end.size(), kUnit);
  auto *path = static_cast<char *>(TICKORA_MALLOC(TICKORA_ADD(length, 1, kUnit), kUnit));
  char *end = path;
  for (std::string_view piece : {yahoo_url_beg, symbols, yahoo_url_end}) {
    if (!piece.empty()) std::memcpy(end, piece.data(), piece.size());
    end += piece.size();
  }
  *end = '\0';
  char *body = nullptr;
  const tickora_return_code code = http_get(path, server, &body);
  std::free(path);
  if (code != NOERR) return code;
  stock *parsed = parse_csv_file(body);
  std::free(body);
  if (parsed == nullptr) return ERRPCSV;
  *list = parsed;
  return NOERR;
}

}  // namespace tickora::detail

extern "C" tickora_return_code get_stocks(const char *symbols, stock **list) {
  if (symbols == nullptr || list == nullptr) return ERRPCSV;
  // Nothing is sent before an exception could arise but a request that failed: ERRWHEA.
  return tickora::detail::guard_entry("stocks", __LINE__, ERRWHEA,
                                      [&] { return tickora::detail::fetch_quotes(symbols, list); });
}
