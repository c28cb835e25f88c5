// Whole /d/quotes.csv answers of one market version, kept by their query: a list of symbols asked
// for again is answered with bytes that are ready, as a file is.
#ifndef TICKORA_SERVICE_QUOTE_ANSWERS_H
#define TICKORA_SERVICE_QUOTE_ANSWERS_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "answer.h"

namespace tickora::service {

// Answers by their raw query (the very bytes after '?'), least recently used first out once more
// than `max_entries` are kept or their bytes pass `max_bytes`; an answer over a sixteenth of
// `max_bytes` is not kept. A query is kept the second time its answer is offered, while the first
// is still noted among the last few queries offered: queries that never come again (more distinct
// lists than the cache holds) cost a note each, and push out nothing.
// Holds answers of one market version only: it is made and dropped with that version's quote
// book, so that nothing kept is ever found for another version. Thread-safe.
class QuoteAnswers {
 public:
  // Answers with bodies under `min_body_bytes` are never kept: they are made again as quickly.
  QuoteAnswers(std::size_t max_entries, std::size_t max_bytes, std::size_t min_body_bytes = 0);

  // A copy of the answer kept for `query`, or nullopt.
  std::optional<Answer> find(std::string_view query);
  // Offers `answer`, made afresh for `query` (a 200 whose body was made whole, entity tag set),
  // to be kept as above.
  void offer(std::string_view query, const Answer &answer);

  std::size_t size() const;   // answers kept now
  std::size_t bytes() const;  // of the answers and their queries, with a little for the bookkeeping

 private:
  // What a quote answer sends beside its status and type, which are always 200 and CSV.
  struct Kept {
    std::string body;
    std::string etag;
    std::optional<std::chrono::system_clock::time_point> last_modified;
    bool last_modified_ambiguous = false;
  };
  struct Entry {
    std::string query;
    std::shared_ptr<const Kept> answer;
    std::size_t bytes = 0;
  };
  // Queries are long (a list of 200 symbols is over a kilobyte): hashed with the content hash.
  struct QueryHash {
    std::size_t operator()(std::string_view query) const;
  };
  using Order = std::list<Entry>;  // most recently used first
  static constexpr std::size_t kNotes = 256;

  bool noted_before(std::uint64_t hash);   // notes `hash` unless it was; the lock held
  void keep(Entry entry, Order &dropped);  // the lock held; what is pushed out goes to `dropped`

  std::size_t max_entries_;
  std::size_t max_bytes_;
  std::size_t min_body_bytes_;
  mutable std::mutex mutex_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator, QueryHash> index_;  // keys view order_'s queries
  std::size_t bytes_ = 0;
  std::array<std::uint64_t, kNotes> notes_{};  // hashes of queries offered once, by hash
};

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_QUOTE_ANSWERS_H
