// Whole /d/quotes.csv answers of one market version, kept by their query: a list of symbols asked
// for again is answered with bytes that are ready, as a file is.
#ifndef TICKORA_SERVICE_QUOTE_ANSWERS_H
#define TICKORA_SERVICE_QUOTE_ANSWERS_H

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tickora::service {

// What a quote answer sends beside its status and type, which are always 200 and CSV.
struct KeptQuoteAnswer {
  std::string body;
  std::string etag;
  std::optional<std::chrono::system_clock::time_point> last_modified;
  bool last_modified_ambiguous = false;
};

// Answers by their raw query (the very bytes after '?'), least recently used first out once more
// than `max_entries` are kept or their bytes pass `max_bytes`; an answer over a sixteenth of
// `max_bytes` is not kept. Holds answers of one market version only: it is made and dropped with
// that version's quote book, so nothing kept can outlive the files it was made from.
// Thread-safe.
class QuoteAnswers {
 public:
  QuoteAnswers(std::size_t max_entries, std::size_t max_bytes);

  // The answer kept for `query`, or null.
  std::shared_ptr<const KeptQuoteAnswer> find(std::string_view query);
  // Keeps `answer` for `query` (replacing one kept for it), unless it is over its share.
  void keep(std::string_view query, std::shared_ptr<const KeptQuoteAnswer> answer);

  std::size_t size() const;   // answers kept now
  std::size_t bytes() const;  // of the answers and their queries, with a little for the bookkeeping

 private:
  struct Entry {
    std::string query;
    std::shared_ptr<const KeptQuoteAnswer> answer;
    std::size_t bytes = 0;
  };
  // Queries are long (a list of 200 symbols is over a kilobyte): hashed with the content hash.
  struct QueryHash {
    std::size_t operator()(std::string_view query) const;
  };
  using Order = std::list<Entry>;  // most recently used first

  void erase(Order::iterator entry);

  std::size_t max_entries_;
  std::size_t max_bytes_;
  mutable std::mutex mutex_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator, QueryHash> index_;  // keys view order_'s queries
  std::size_t bytes_ = 0;
};

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_QUOTE_ANSWERS_H
