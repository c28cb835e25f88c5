// Small in-memory markets for the service's tests: a series parsed from price-file text, and a
// market made from a table of listings.
#ifndef TICKORA_SERVICE_TEST_MARKET_H
#define TICKORA_SERVICE_TEST_MARKET_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "market.h"
#include "price_file.h"

namespace tickora::service {

// The series of the price file `csv` (header line included). A file that does not parse is a test
// failure, and gives an empty series.
inline std::shared_ptr<const Series> series_of(const std::string &symbol, const std::string &csv) {
  auto parsed = parse_price_file(csv);
  if (auto *error = std::get_if<ParseError>(&parsed)) {
    ADD_FAILURE() << symbol << ": line " << error->line << ": " << error->message;
    return std::make_shared<const Series>(Series{symbol, {}, {}, {}, 0});
  }
  const PriceFile &file = std::get<PriceFile>(parsed);
  return std::make_shared<const Series>(Series{symbol, file.days, {}, {}, 0, file.prices});
}

struct TestListing {
  std::string symbol;
  std::string csv;   // the price file, header line included
  std::string name;  // as names.csv would give it
};

// A market of the given listings (the market cannot be copied or moved, hence the pointer).
inline std::unique_ptr<Market> market_of(std::initializer_list<TestListing> table) {
  std::map<std::string, Listing, std::less<>> listings;
  for (const TestListing &listing : table) {
    listings.emplace(listing.symbol, Listing{series_of(listing.symbol, listing.csv), listing.name});
  }
  return std::make_unique<Market>(std::move(listings));
}

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_TEST_MARKET_H
