// The quote service's market: daily price series read from one CSV file per symbol.
#ifndef TICKORA_SERVICE_MARKET_H
#define TICKORA_SERVICE_MARKET_H

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tickora::service {

// One trading day, in 32 bytes so that a whole market's history fits in memory. Each price is a
// whole number of its series' price step, 10^-decimals (see PriceStorage): these are its low 32
// bits, which are all of it where the series' prices fit 32 bits. Volumes keep 64 bits: index and
// penny-stock volumes pass 2^32 shares a day.
struct Day {
  std::int32_t days_since_epoch = 0;  // 1970-01-01 is 0
  std::int32_t open = 0;
  std::int32_t high = 0;
  std::int32_t low = 0;
  std::int32_t close = 0;
  std::int32_t adj_close = 0;  // the close when the file has no Adj Close for the day
  std::int64_t volume = 0;

  std::chrono::sys_days date() const { return std::chrono::sys_days{std::chrono::days{days_since_epoch}}; }
};
static_assert(sizeof(Day) == 32);

// When a file version was written, as far as HTTP dates (whole seconds) can tell versions apart.
struct DataTime {
  std::chrono::system_clock::time_point when{};  // the file's modification time
  // Another version may carry the same second: the file changed twice within it, or this version
  // was read within the second it was written (a later write may still share it).
  bool ambiguous = false;
};

// How the prices of a series' days read. A file's prices are kept in steps of 10^-decimals, the
// fewest decimals that hold every price of the file exactly; where one of them does not fit 32
// bits in those steps, `high_words` holds the upper 32 bits of every day's five prices, in the
// order of the days, and the day itself the lower ones.
struct PriceStorage {
  std::uint8_t decimals = 2;
  std::vector<std::array<std::int32_t, 5>> high_words;  // empty when 32 bits hold every price
};

// The days of one symbol, newest first, no two on the same date.
struct Series {
  std::string symbol;  // as the file is named, without ".csv"
  std::vector<Day> days;
  std::chrono::system_clock::time_point loaded_at{};  // when the store read this version of the file
  DataTime modified;                                  // of the version read
  std::uint64_t content_hash = 0;                     // content_hash() of the file's bytes
  PriceStorage prices = {};
};

// A series as the market lists it, with its display name.
struct Listing {
  std::shared_ptr<const Series> series;
  std::string name;  // from names.csv, else the symbol
};

// A file of the data folder that is not served, or a note on one that is: where (line and column
// from 1, 0 when not one line or one field) and what.
struct FileProblem {
  enum class Kind : std::uint8_t {
    kRefused,  // the file's current version is not served (a known one keeps its last good version)
    kNote,     // worth knowing, and the file is served (values rounded to 8 decimals, days repeated)
  };
  Kind kind = Kind::kRefused;
  std::string path;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string column_name;
  std::string message;
  bool operator==(const FileProblem &) const = default;
};

// Letters, digits and ".^-=_" only, not empty and not starting with '.': the only symbols ever
// looked up or loaded (so "..csv" and hidden files are never symbols).
bool is_valid_symbol(std::string_view symbol);

// One consistent view of every loaded series. Immutable once published.
class Market {
 public:
  Market() = default;
  Market(const Market &) = delete;  // by_folded_ points into listings_
  Market &operator=(const Market &) = delete;
  // `names_modified`: of the names.csv version the names come from (none: the epoch).
  explicit Market(std::map<std::string, Listing, std::less<>> listings, DataTime names_modified = {},
                  std::vector<FileProblem> problems = {});

  // Exact match first, then without regard to letter case; null for an invalid or unknown symbol.
  const Listing *find(std::string_view symbol) const;
  std::size_t size() const { return listings_.size(); }
  // Every listing, ordered by symbol (byte order).
  const std::map<std::string, Listing, std::less<>> &listings() const { return listings_; }
  const DataTime &names_modified() const { return names_modified_; }
  // The files refused and the notes on served ones, in order of file name.
  const std::vector<FileProblem> &problems() const { return problems_; }
  // A number no other market of this process has had: what is made of one market version is
  // known by it, even once another market takes the same address.
  std::uint64_t serial() const { return serial_; }

 private:
  static std::uint64_t next_serial();

  std::uint64_t serial_ = next_serial();
  DataTime names_modified_;
  std::map<std::string, Listing, std::less<>> listings_;
  std::unordered_map<std::string_view, const Listing *> by_symbol_;  // keys view listings_' keys
  std::map<std::string, const Listing *, std::less<>> by_folded_;    // lower-case symbol -> first listing
  std::vector<FileProblem> problems_;
};

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_MARKET_H
