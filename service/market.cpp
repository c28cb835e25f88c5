// Price files and the market built from them.
//
// A data folder holds one SYMBOL.csv per symbol and an optional names.csv. Files are read whole
// and parsed before anything of them is published, so a request sees either the previous version
// of a file or the new one, never a mix; a file that does not parse is reported with its line
// number and its previous version (if any) stays in service. Prices are kept as whole cents so that
// the answers print exactly the decimals that the files hold.
#include "market.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tickora::service {
namespace {

// Lower case, because parse_date folds the month before the search; position 0 is January, so the
// month number is the position plus one.
constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
// UTF-8 byte order mark. If for_each_line left it in place, it would stick to the first heading
// and that column would not be recognised.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Far above any real data folder; stops a stray huge file from exhausting memory.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{256} << 20;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for most negative values, which a plain char above 0x7F can have;
  // hence the cast to unsigned char.
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The carriage return goes only at the end, where a file with CRLF line ends leaves one on each
  // line.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Calls `each(line_number, line)` for every line of `text`, without its line end.
// Stops early and returns the error when `each` returns one.
template <typename Each>
std::optional<ParseError> for_each_line(std::string_view text, Each each) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a further newline end is npos, and substr then takes all that is left, so a last
    // line without a line end still counts. A newline at the very end adds no empty line.
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before the callback decides anything, so skipped blank lines count too and messages
    // match what an editor shows.
    ++number;
    if (auto error = each(number, line)) return error;
  }
  return std::nullopt;
}

// Splits one CSV line into fields. A field may be enclosed in double quotes (a doubled quote inside
// stands for one); blanks around a field are dropped. Nullopt when a quote is left open or text
// follows a closing quote.
std::optional<std::vector<std::string>> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  // One pass per field. The line a,"b ""c""", gives three fields: a, then b "c", then an empty
  // one, because a comma at the end starts one more pass. An empty line gives a single empty
  // field.
  while (true) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::string field;
    if (at < line.size() && line[at] == '"') {
      ++at;
      while (true) {
        if (at >= line.size()) return std::nullopt;
        if (line[at] == '"') {
          // Two quotes in a row are one quote of the text; a single one closes the field. Commas
          // met before that are plain text.
          if (at + 1 < line.size() && line[at + 1] == '"') {
            field += '"';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        field += line[at++];
      }
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
      if (at < line.size() && line[at] != ',') return std::nullopt;
    } else {
      const std::size_t end = std::min(line.find(',', at), line.size());
      field = std::string(trim(line.substr(at, end - at)));
      at = end;
    }
    fields.push_back(std::move(field));
    if (at >= line.size()) return fields;
    ++at;  // the comma
  }
}

// Reads 1 to `max_digits` decimal digits as a whole field.
std::optional<int> parse_small_number(std::string_view text, std::size_t max_digits) {
  // The length limit also bounds the value, so with the limits of 2 and 4 used here the int cannot
  // overflow. Signs and blanks are not digits and are refused.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<std::chrono::sys_days> make_date(int year, int month, int day) {
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // ok() is what rejects month 13, day 0 and 31 February; parse_date checks digits only.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days{date};
}

// YYYY-MM-DD, or d-Mon-yy / d-Mon-yyyy with an English month abbreviation in any case.
std::optional<std::chrono::sys_days> parse_date(std::string_view text) {
  const std::size_t first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view a = text.substr(0, first);
  const std::string_view b = text.substr(first + 1, second - first - 1);
  const std::string_view c = text.substr(second + 1);
  // Four characters before the first hyphen select the year-first form. 5-Jan-24 splits into 5,
  // Jan and 24 and takes the other path, giving 2024-01-05. A third hyphen would land in c and
  // fail the digit check.
  if (a.size() == 4) {
    const auto year = parse_small_number(a, 4);
    const auto month = parse_small_number(b, 2);
    const auto day = parse_small_number(c, 2);
    if (!year || !month || !day) return std::nullopt;
    return make_date(*year, *month, *day);
  }
  const auto day = parse_small_number(a, 2);
  const auto found = std::find(kMonthNames.begin(), kMonthNames.end(), lower(b));
  if (!day || found == kMonthNames.end() || (c.size() != 2 && c.size() != 4)) return std::nullopt;
  auto year = parse_small_number(c, 4);
  if (!year) return std::nullopt;
  if (c.size() == 2) year = expand_two_digit_year(*year);
  return make_date(*year, static_cast<int>(found - kMonthNames.begin()) + 1, *day);
}

// A plain non-negative decimal ("45", "45.2", "45.250000", ".5") in whole cents, rounded half away
// from zero on the third decimal.
std::optional<std::int64_t> parse_cents(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // Either side of the point may be missing, as in "45." or ".5", but not both.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (whole.size() > 13) return std::nullopt;  // keeps the arithmetic far from overflow
  std::int64_t cents = 0;
  for (char c : whole) {
    if (!is_digit(c)) return std::nullopt;
    cents = cents * 10 + (c - '0');
  }
  // Every digit is checked, although only the first three count, so 1.000x is refused.
  for (char c : fraction) {
    if (!is_digit(c)) return std::nullopt;
  }
  cents *= 100;
  // For 45.256 the steps give 4500, 4520, 4525, and the third decimal 6 lifts it to 4526. The
  // third digit alone decides: 45.2549 stays 4525. A carry works by itself, as 45.999 goes from
  // 4599 to 4600.
  if (!fraction.empty()) cents += 10 * (fraction[0] - '0');
  if (fraction.size() > 1) cents += fraction[1] - '0';
  if (fraction.size() > 2 && fraction[2] >= '5') ++cents;
  return cents;
}

std::optional<std::int64_t> parse_volume(std::string_view text) {
  // Eighteen digits always fit in 64 signed bits; nineteen might not.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The order carries meaning: kDate to kVolume are the columns a header must have, kAdjClose after
// them is optional, and kColumnCount sizes the arrays. kColumnNames follows the same order.
enum Column : std::size_t { kDate, kOpen, kHigh, kLow, kClose, kVolume, kAdjClose, kColumnCount };

std::optional<Column> column_of(std::string_view heading) {
  const std::string name = lower(heading);
  if (name == "date") return kDate;
  if (name == "open") return kOpen;
  if (name == "high") return kHigh;
  if (name == "low") return kLow;
  if (name == "close") return kClose;
  if (name == "volume") return kVolume;
  if (name == "adj close" || name == "adj. close" || name == "adjclose" || name == "adj_close")
    return kAdjClose;
  return std::nullopt;
}

constexpr std::array<std::string_view, kColumnCount> kColumnNames = {"Date",  "Open",   "High",     "Low",
                                                                     "Close", "Volume", "Adj Close"};

ParseError error_at(std::size_t line, std::string message) {
  return ParseError{line, std::move(message)};
}

}  // namespace

// Used both for lookups in Market::find and for file stems in refresh, so a file whose stem fails
// it is passed over. Slashes, blanks and the empty string do not pass.
bool is_valid_symbol(std::string_view symbol) {
  if (symbol.empty()) return false;
  return std::all_of(symbol.begin(), symbol.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '.' || c == '^' || c == '-' || c == '=' || c == '_';
  });
}

int expand_two_digit_year(int year) {
  return year >= 69 ? 1900 + year : 2000 + year;
}

// Rows are collected in file order and sorted newest first at the end; the first error ends the
// parse and no days are returned. A file with a header and no rows gives an empty list.
std::variant<std::vector<Day>, ParseError> parse_price_file(std::string_view text) {
  // For each column, the position of its field in a row; empty when the header lacks it.
  std::array<std::optional<std::size_t>, kColumnCount> index{};
  std::size_t field_count = 0;
  bool have_header = false;
  std::vector<Day> days;

  const auto read_header = [&](std::size_t number,
                               const std::vector<std::string> &fields) -> std::optional<ParseError> {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto column = column_of(fields[i]);
      if (!column) continue;
      if (index[*column])
        return error_at(number, "column " + std::string(kColumnNames[*column]) + " appears twice");
      index[*column] = i;
    }
    for (std::size_t c = kDate; c <= kVolume; ++c) {
      if (!index[c]) return error_at(number, "header has no " + std::string(kColumnNames[c]) + " column");
    }
    field_count = fields.size();
    have_header = true;
    return std::nullopt;
  };

  const auto read_row = [&](std::size_t number,
                            const std::vector<std::string> &fields) -> std::optional<ParseError> {
    // Once the counts agree, each position stored in index lies within fields, so the lookups
    // below need no check of their own.
    if (fields.size() != field_count) {
      return error_at(number, std::to_string(fields.size()) + " fields where the header has " +
                                  std::to_string(field_count));
    }
    Day day;
    const auto date = parse_date(fields[*index[kDate]]);
    if (!date)
      return error_at(number, "date \"" + fields[*index[kDate]] + "\" is not YYYY-MM-DD or d-Mon-yy");
    day.date = *date;
    const std::array<std::pair<Column, std::int64_t *>, 5> prices = {{{kOpen, &day.open_cents},
                                                                      {kHigh, &day.high_cents},
                                                                      {kLow, &day.low_cents},
                                                                      {kClose, &day.close_cents},
                                                                      {kAdjClose, &day.adj_close_cents}}};
    for (const auto &[column, out] : prices) {
      if (!index[column]) continue;
      const std::string &field = fields[*index[column]];
      const auto cents = parse_cents(field);
      if (!cents)
        return error_at(number, std::string(kColumnNames[column]) + " \"" + field + "\" is not a price");
      *out = *cents;
    }
    if (!index[kAdjClose]) day.adj_close_cents = day.close_cents;
    const std::string &volume_field = fields[*index[kVolume]];
    const auto volume = parse_volume(volume_field);
    if (!volume) return error_at(number, "Volume \"" + volume_field + "\" is not a whole number");
    day.volume = *volume;
    days.push_back(day);
    return std::nullopt;
  };

  std::vector<std::size_t> row_lines;  // line number of each day, to name duplicates
  const auto error =
      for_each_line(text, [&](std::size_t number, std::string_view line) -> std::optional<ParseError> {
        if (trim(line).empty()) return std::nullopt;
        const auto fields = split_fields(line);
        if (!fields) return error_at(number, "unbalanced double quote");
        if (!have_header) return read_header(number, *fields);
        // Added before the row is read; a row that fails ends the parse, so on success
        // row_lines[i] belongs to days[i].
        row_lines.push_back(number);
        return read_row(number, *fields);
      });
  if (error) return *error;
  if (!have_header) return error_at(1, "file is empty, a header line is needed");

  // Positions are sorted instead of the days themselves, so that row_lines still matches and a
  // duplicate can be named by its line.
  std::vector<std::size_t> order(days.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return days[a].date > days[b].date; });
  std::vector<Day> sorted;
  sorted.reserve(days.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && days[order[i]].date == days[order[i - 1]].date) {
      const std::size_t later = std::max(row_lines[order[i]], row_lines[order[i - 1]]);
      return error_at(later, "second row for the same date");
    }
    sorted.push_back(days[order[i]]);
  }
  return sorted;
}

std::variant<std::map<std::string, std::string>, ParseError> parse_names_file(std::string_view text) {
  std::map<std::string, std::string> names;
  bool have_header = false;
  const auto error =
      for_each_line(text, [&](std::size_t number, std::string_view line) -> std::optional<ParseError> {
        const std::string_view content = trim(line);
        if (content.empty() || content.front() == '#') return std::nullopt;
        const auto fields = split_fields(line);
        if (!fields) return error_at(number, "unbalanced double quote");
        // The first line that is neither blank nor a # line must be the header; its two words
        // match in any case.
        if (!have_header) {
          if (fields->size() != 2 || lower((*fields)[0]) != "symbol" || lower((*fields)[1]) != "name") {
            return error_at(number, "header must be Symbol,Name");
          }
          have_header = true;
          return std::nullopt;
        }
        if (fields->size() != 2) return error_at(number, "a row is SYMBOL,NAME");
        const std::string &symbol = (*fields)[0];
        const std::string &name = (*fields)[1];
        if (!is_valid_symbol(symbol)) return error_at(number, "\"" + symbol + "\" is not a symbol");
        const bool has_control = std::any_of(name.begin(), name.end(), [](char c) {
          const auto u = static_cast<unsigned char>(c);
          return u < 0x20 || u == 0x7F;
        });
        if (has_control) return error_at(number, "name holds a control character");
        if (name.empty()) return error_at(number, "name is empty");
        // emplace refuses a key that is already there. Keys are compared exactly, so abc and ABC
        // may both have a row.
        if (!names.emplace(symbol, name).second) return error_at(number, "second row for " + symbol);
        return std::nullopt;
      });
  if (error) return *error;
  if (!have_header) return error_at(1, "header must be Symbol,Name");
  return names;
}

Market::Market(std::map<std::string, Listing, std::less<>> listings) : listings_(std::move(listings)) {
  // The folded index points into listings_, so that map must not change afterwards. emplace keeps
  // the first entry, and the map runs in byte order: with both ABC and abc listed, the folded key
  // abc leads to ABC.
  for (const auto &[symbol, listing] : listings_) by_folded_.emplace(lower(symbol), &listing);
}

const Listing *Market::find(std::string_view symbol) const {
  if (!is_valid_symbol(symbol)) return nullptr;
  if (const auto exact = listings_.find(symbol); exact != listings_.end()) return &exact->second;
  if (const auto folded = by_folded_.find(lower(symbol)); folded != by_folded_.end()) return folded->second;
  return nullptr;
}

MarketStore::MarketStore(std::filesystem::path dir, Logger log_error)
    : dir_(std::move(dir)), log_error_(std::move(log_error)) {}

std::shared_ptr<const Market> MarketStore::current() const {
  // The lock covers only the copy of the pointer. The caller's shared pointer keeps its market
  // alive even if publish replaces it meanwhile.
  std::lock_guard lock(mutex_);
  return current_;
}

// A version is read when it is new at the first scan, or when it has not changed since the scan
// before: a writer that is still appending keeps moving the stamp and is left alone.
bool MarketStore::due(Version &version, const FileStamp &seen, bool first) {
  // loaded holds the last stamp tried, not the last that parsed, so a bad file is neither read nor
  // reported again until it changes.
  if (version.loaded == seen) {
    version.pending.reset();
    return false;
  }
  // With A loaded and later scans that see B, C, C, the first two only set pending and the third
  // reads the file.
  if (first || version.pending == seen) {
    version.pending.reset();
    return true;
  }
  version.pending = seen;
  return false;
}

namespace {

std::variant<std::string, ParseError> read_whole_file(const std::filesystem::path &path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return ParseError{0, "cannot read: " + ec.message()};
  if (size > kMaxFileBytes) return ParseError{0, "file is larger than 256 MiB"};
  std::ifstream in(path, std::ios::binary);
  if (!in) return ParseError{0, "cannot open"};
  std::ostringstream content;
  content << in.rdbuf();
  // Only in is tested: inserting an empty file sets the fail bit on content, yet the empty string
  // is a valid result, and the parser reports it.
  if (in.bad()) return ParseError{0, "read error"};
  return std::move(content).str();
}

}  // namespace

void MarketStore::report(const std::filesystem::path &path, const ParseError &error, bool kept) {
  std::string text = path.string();
  if (error.line > 0) {
    text += ':';
    text += std::to_string(error.line);
  }
  text += ": ";
  text += error.message;
  text += kept ? "; the version loaded before stays in service" : "; not served";
  log_error_(text);
}

bool MarketStore::refresh_series(const std::string &symbol, Entry &entry, const FileStamp &seen, bool first) {
  if (!due(entry.version, seen, first)) return false;
  // Recorded before the read: if the file changes while it is read, its stamp will differ at the
  // next scan and it becomes due again.
  entry.version.loaded = seen;
  const auto path = dir_ / (symbol + ".csv");
  auto content = read_whole_file(path);
  if (auto *failure = std::get_if<ParseError>(&content)) {
    report(path, *failure, entry.good != nullptr);
    return false;
  }
  auto parsed = parse_price_file(std::get<std::string>(content));
  if (auto *failure = std::get_if<ParseError>(&parsed)) {
    report(path, *failure, entry.good != nullptr);
    return false;
  }
  // A new Series replaces the pointer, and the old one is left untouched for markets that still
  // hold it.
  entry.good = std::make_shared<const Series>(
      Series{symbol, std::move(std::get<std::vector<Day>>(parsed)), std::chrono::system_clock::now()});
  return true;
}

bool MarketStore::refresh_names(const std::optional<FileStamp> &seen, bool first) {
  const auto path = dir_ / "names.csv";
  if (!seen) {
    const bool had = names_version_.loaded.has_value();
    names_version_ = {};
    names_.clear();
    return had;
  }
  if (!due(names_version_, *seen, first)) return false;
  const bool kept = names_version_.loaded.has_value();
  names_version_.loaded = seen;
  auto content = read_whole_file(path);
  if (auto *failure = std::get_if<ParseError>(&content)) {
    report(path, *failure, kept);
    return false;
  }
  auto parsed = parse_names_file(std::get<std::string>(content));
  if (auto *failure = std::get_if<ParseError>(&parsed)) {
    report(path, *failure, kept);
    return false;
  }
  names_ = std::move(std::get<std::map<std::string, std::string>>(parsed));
  return true;
}

bool MarketStore::refresh() {
  // refresh changes entries_ and names_ without the lock, so calls must not overlap; the mutex
  // covers current_ alone.
  const bool first = !scanned_;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir_, ec);
  if (ec) {
    log_error_(dir_.string() + ": cannot list the data folder: " + ec.message());
    return false;
  }
  // The folder is listed in full before any entry is touched, so a listing that fails midway
  // cannot drop symbols that are in service.
  std::map<std::string, FileStamp> seen;
  std::optional<FileStamp> names_seen;
  for (; it != std::filesystem::directory_iterator{}; it.increment(ec)) {
    const auto &path = it->path();
    if (path.extension() != ".csv" || !it->is_regular_file(ec)) continue;
    FileStamp stamp{it->last_write_time(ec), it->file_size(ec)};
    if (ec) continue;  // gone between listing and stat; the next scan settles it
    const std::string stem = path.stem().string();
    // "names" would itself pass as a symbol, so it is taken out first.
    if (stem == "names") {
      names_seen = stamp;
    } else if (is_valid_symbol(stem)) {
      seen.emplace(stem, stamp);
    }
  }
  if (ec) {
    log_error_(dir_.string() + ": cannot list the data folder: " + ec.message());
    return false;
  }

  // The first scan publishes even if the folder has no usable file, so that there is a market to
  // hand out.
  bool changed = first;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (seen.contains(entry->first)) {
      ++entry;
    } else {
      // An entry that never parsed was not in the market, so losing it needs no new one.
      changed = changed || entry->second.good != nullptr;
      entry = entries_.erase(entry);
    }
  }
  for (const auto &[symbol, stamp] : seen) {
    // The call stands left of ||, so it runs for each symbol even when changed is already true.
    // entries_[symbol] makes the entry of a new symbol.
    changed = refresh_series(symbol, entries_[symbol], stamp, first) || changed;
  }
  changed = refresh_names(names_seen, first) || changed;
  // Set only after a full listing; until then each call still counts as the first scan.
  scanned_ = true;
  if (changed) publish();
  return true;
}

void MarketStore::publish() {
  // Built outside the lock, so that current() waits only for the pointer swap.
  std::map<std::string, Listing, std::less<>> listings;
  for (const auto &[symbol, entry] : entries_) {
    if (!entry.good) continue;
    const auto name = names_.find(symbol);
    // A symbol without a row in names.csv gets the symbol itself as its name.
    listings.emplace(symbol, Listing{entry.good, name != names_.end() ? name->second : symbol});
  }
  auto market = std::make_shared<const Market>(std::move(listings));
  std::lock_guard lock(mutex_);
  current_ = std::move(market);
}

}  // namespace tickora::service
