// The quote service's market: daily price series read from one CSV file per symbol.
#ifndef TICKORA_SERVICE_MARKET_H
#define TICKORA_SERVICE_MARKET_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tickora::service {

// One trading day. Prices are whole cents, rounded half away from zero from the file's decimals.
struct Day {
  std::chrono::sys_days date;
  std::int64_t open_cents = 0;
  std::int64_t high_cents = 0;
  std::int64_t low_cents = 0;
  std::int64_t close_cents = 0;
  std::int64_t adj_close_cents = 0;  // the close when the file has no Adj Close column
  std::int64_t volume = 0;
};

// The days of one symbol, newest first, no two on the same date.
struct Series {
  std::string symbol;  // as the file is named, without ".csv"
  std::vector<Day> days;
  std::chrono::system_clock::time_point loaded_at{};  // when the store read this version of the file
};

// A series as the market lists it, with its display name.
struct Listing {
  std::shared_ptr<const Series> series;
  std::string name;  // from names.csv, else the symbol
};

// Where a file stopped being readable: 1-based line number and what is wrong there.
struct ParseError {
  std::size_t line = 0;
  std::string message;
};

// Reads a price file: a header naming Date, Open, High, Low, Close and Volume in any order (case
// ignored, optional double quotes, an Adj Close column and unknown columns allowed), then one row
// per day with as many fields as the header. Dates are YYYY-MM-DD or d-Mon-yy (also d-Mon-yyyy);
// prices are plain non-negative decimals; volume is a non-negative integer. Blank lines, CRLF line
// ends, a UTF-8 byte order mark and a missing final line end are accepted. Rows may come in any
// order; the result is newest first. Any other deviation is an error naming its line.
std::variant<std::vector<Day>, ParseError> parse_price_file(std::string_view text);

// Reads names.csv: a "Symbol,Name" header, then one "SYMBOL,NAME" row per symbol (fields may be
// double-quoted, a quoted name may hold commas). Blank lines and lines starting with '#' are skipped.
std::variant<std::map<std::string, std::string>, ParseError> parse_names_file(std::string_view text);

// Letters, digits and ".^-=_" only, not empty: the only symbols ever looked up or loaded.
bool is_valid_symbol(std::string_view symbol);

// Two-digit years: 69-99 are 19xx, 00-68 are 20xx.
int expand_two_digit_year(int year);

// One consistent view of every loaded series. Immutable once published.
class Market {
 public:
  Market() = default;
  Market(const Market &) = delete;  // by_folded_ points into listings_
  Market &operator=(const Market &) = delete;
  explicit Market(std::map<std::string, Listing, std::less<>> listings);

  // Exact match first, then without regard to letter case; null for an invalid or unknown symbol.
  const Listing *find(std::string_view symbol) const;
  std::size_t size() const { return listings_.size(); }
  // Every listing, ordered by symbol (byte order).
  const std::map<std::string, Listing, std::less<>> &listings() const { return listings_; }

 private:
  std::map<std::string, Listing, std::less<>> listings_;
  std::map<std::string, const Listing *, std::less<>> by_folded_;  // lower-case symbol -> first listing
};

// Loads DIR/SYMBOL.csv and DIR/names.csv and keeps them current. refresh() may run on one thread
// while any number of threads call current(); a published Market never changes.
class MarketStore {
 public:
  using Logger = std::function<void(const std::string &)>;

  MarketStore(std::filesystem::path dir, Logger log_error);

  // Rescans the folder. On the first call every readable file is loaded at once; later a new or
  // changed file is loaded once it has stayed unchanged for one call, so a file still being
  // written is never read. A file that fails to read is reported once per version: a new one is
  // left out, a known one keeps its last good days. Removed files leave the market.
  // Returns false when the folder itself cannot be listed.
  bool refresh();

  std::shared_ptr<const Market> current() const;

 private:
  struct FileStamp {
    std::filesystem::file_time_type mtime;
    std::uintmax_t size = 0;
    bool operator==(const FileStamp &) const = default;
  };
  struct Version {
    std::optional<FileStamp> loaded;   // the version in service, or the last one reported as bad
    std::optional<FileStamp> pending;  // a changed version seen at the previous scan
  };
  struct Entry {
    Version version;
    std::shared_ptr<const Series> good;  // null while no version has read cleanly
  };

  static bool due(Version &version, const FileStamp &seen, bool first);
  bool refresh_series(const std::string &symbol, Entry &entry, const FileStamp &seen, bool first);
  bool refresh_names(const std::optional<FileStamp> &seen, bool first);
  void report(const std::filesystem::path &path, const ParseError &error, bool kept);
  void publish();

  std::filesystem::path dir_;
  Logger log_error_;
  bool scanned_ = false;
  std::map<std::string, Entry> entries_;
  std::map<std::string, std::string> names_;
  Version names_version_;
  mutable std::mutex mutex_;  // guards current_ only
  std::shared_ptr<const Market> current_ = std::make_shared<const Market>();
};

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_MARKET_H
