// The lines of /d/quotes.csv: field codes, and each series' fields rendered once per version so
// that an answer of many symbols is a join of ready bytes.
#ifndef TICKORA_SERVICE_QUOTE_LINES_H
#define TICKORA_SERVICE_QUOTE_LINES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "market.h"
#include "quote_answers.h"
#include "rendering_cache.h"

namespace tickora::service {

enum class Field { kSymbol, kName, kLast, kDate, kTime, kChange, kOpen, kHigh, kLow, kVolume };

// Splits a field-code run such as "snl1d1t1c1ohgv"; nullopt at the first code not served.
std::optional<std::vector<Field>> parse_fields(std::string_view codes);

// Every listing's quote fields of one market version, rendered at once on first use, so that a
// request of many symbols reads them without a lock or a count of users per symbol; and the whole
// answers made of that version, for requests that come again.
class QuoteBook {
 public:
  // Bounds on the answers kept with one version. An answer of a few symbols is made again as
  // quickly as it is found, so only longer ones are kept.
  static constexpr std::size_t kKeptAnswers = 256;
  static constexpr std::size_t kKeptAnswerBytes = std::size_t{4} << 20;
  static constexpr std::size_t kKeptAnswerMinBytes = 1024;

  explicit QuoteBook(const Market &market);

  std::uint64_t market_serial() const { return market_serial_; }
  const Rendering &fields() const { return fields_; }
  // The first part of the fields of `listing`, a listing of the book's market.
  std::size_t first_part(const Listing *listing) const { return first_part_.at(listing); }
  // Answers made of this version; they go with the book. Thread-safe.
  QuoteAnswers &answers() const { return answers_; }

 private:
  std::uint64_t market_serial_;
  Rendering fields_;
  std::unordered_map<const Listing *, std::size_t> first_part_;
  mutable QuoteAnswers answers_{kKeptAnswers, kKeptAnswerBytes, kKeptAnswerMinBytes};
};

// The book of the market being served, made again when another market version is asked for.
class QuoteBooks {
 public:
  std::shared_ptr<const QuoteBook> book_for(const Market &market);

 private:
  std::atomic<std::shared_ptr<const QuoteBook>> current_;
};

// One requested symbol of an answer: the listing it names, or none (then `requested`, decoded, is
// what the line shows), and where the listing's fields are.
struct QuoteLine {
  std::string requested;
  const Listing *listing = nullptr;
  const Rendering *fields = nullptr;  // the listing's fields start at part `first`
  std::size_t first = 0;
  std::shared_ptr<const Rendering> own;  // the fields, when made for this answer alone
};

// The line of `requested` (known as `listing`, or null), its fields from `book` (of the market
// `listing` is in) or, when `book` is null, made for this answer alone.
QuoteLine quote_line(std::string_view requested, const Listing *listing, const QuoteBook *book);

// The most bytes a line of `fields` can take, known before anything is rendered: a text field in
// quotes, each quote doubled; a number at most 24 bytes; a comma or the line feed after each.
std::size_t quote_line_bound(const std::vector<Field> &fields, std::string_view requested,
                             const Listing *listing);

// The exact bytes of the line, and the line itself, fields separated by commas, with its line
// feed. Text fields are in double quotes; a field without data is N/A; a symbol without data
// has N/A in every field but the symbol.
std::size_t quote_line_length(const std::vector<Field> &fields, const QuoteLine &line);
void append_quote_line(std::string &out, const std::vector<Field> &fields, const QuoteLine &line);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_QUOTE_LINES_H
