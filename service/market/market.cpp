// The market: the published view of every loaded series, and the rule for symbols.
#include "market.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace tickora::service {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for a negative char other than
  // EOF.
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool is_valid_symbol(std::string_view symbol) {
  // The empty test has to come first, since front() on an empty view is undefined.
  if (symbol.empty() || symbol.front() == '.') return false;
  return std::all_of(symbol.begin(), symbol.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '.' || c == '^' || c == '-' || c == '=' || c == '_';
  });
}

std::uint64_t Market::next_serial() {
  static std::atomic<std::uint64_t> last{0};
  // The atomic increment gives markets built on different threads different numbers, starting at
  // 1.
  return ++last;
}

Market::Market(std::map<std::string, Listing, std::less<>> listings, DataTime names_modified,
               std::vector<FileProblem> problems)
    : names_modified_(names_modified), listings_(std::move(listings)), problems_(std::move(problems)) {
  by_symbol_.reserve(listings_.size());
  for (const auto &[symbol, listing] : listings_) {
    // The key views the map node's own string, so listings_ must keep its nodes for as long as
    // this index is used.
    by_symbol_.emplace(symbol, &listing);
    // emplace keeps the entry already there, and byte order puts capitals first: with ABC and abc
    // both listed, "abc" leads to ABC, so find("Abc") returns ABC.
    by_folded_.emplace(lower(symbol), &listing);
  }
}

const Listing *Market::find(std::string_view symbol) const {
  // Every listed symbol is valid, so an exact match needs no check.
  if (const auto exact = by_symbol_.find(symbol); exact != by_symbol_.end()) return exact->second;
  if (!is_valid_symbol(symbol)) return nullptr;
  if (const auto folded = by_folded_.find(lower(symbol)); folded != by_folded_.end()) return folded->second;
  return nullptr;
}

}  // namespace tickora::service
