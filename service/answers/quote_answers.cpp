#include "quote_answers.h"

#include <utility>

#include "content_hash.h"

namespace tickora::service {
namespace {

// What an entry costs beside its bytes: its list and index nodes, the answer's block.
constexpr std::size_t kEntryOverhead = 128;

}  // namespace

std::size_t QuoteAnswers::QueryHash::operator()(std::string_view query) const {
  return static_cast<std::size_t>(content_hash(query));
}

QuoteAnswers::QuoteAnswers(std::size_t max_entries, std::size_t max_bytes, std::size_t min_body_bytes)
    : max_entries_(max_entries), max_bytes_(max_bytes), min_body_bytes_(min_body_bytes) {}

std::optional<Answer> QuoteAnswers::find(std::string_view query) {
  std::shared_ptr<const Kept> kept;
  {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(query);
    if (found == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, found->second);
    kept = found->second->answer;
  }
  Answer answer;  // copied without the lock
  answer.body = kept->body;
  answer.etag = kept->etag;
  answer.last_modified = kept->last_modified;
  answer.last_modified_ambiguous = kept->last_modified_ambiguous;
  return answer;
}

void QuoteAnswers::offer(std::string_view query, const Answer &answer) {
  const std::size_t bytes = kEntryOverhead + query.size() + answer.body.size() + answer.etag.size();
  if (max_entries_ == 0 || bytes > max_bytes_ / 16 || answer.body.size() < min_body_bytes_) return;
  const std::uint64_t hash = content_hash(query);
  {
    std::lock_guard lock(mutex_);
    if (!noted_before(hash)) return;
  }
  Entry entry{std::string(query),
              std::make_shared<const Kept>(
                  Kept{answer.body, answer.etag, answer.last_modified, answer.last_modified_ambiguous}),
              bytes};
  Order dropped;  // freed once the lock is let go
  std::lock_guard lock(mutex_);
  keep(std::move(entry), dropped);
}

std::size_t QuoteAnswers::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

std::size_t QuoteAnswers::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

bool QuoteAnswers::noted_before(std::uint64_t hash) {
  // One note a slot: a query noted long ago has likely been written over, which is the point. A
  // hash of another query in the slot only keeps this one a request early.
  std::uint64_t &note = notes_[hash % kNotes];
  const bool noted = note == hash;
  note = noted ? 0 : hash;
  return noted;
}

void QuoteAnswers::keep(Entry entry, Order &dropped) {
  const auto drop = [&](Order::iterator at) {
    index_.erase(at->query);
    bytes_ -= at->bytes;
    dropped.splice(dropped.end(), order_, at);
  };
  if (const auto kept = index_.find(entry.query); kept != index_.end()) drop(kept->second);
  while (!order_.empty() && (order_.size() >= max_entries_ || bytes_ + entry.bytes > max_bytes_)) {
    drop(std::prev(order_.end()));
  }
  order_.push_front(std::move(entry));
  try {
    index_.emplace(order_.front().query, order_.begin());
  } catch (...) {
    order_.pop_front();  // out of memory for the index: kept nowhere, and the bounds still hold
    throw;
  }
  bytes_ += order_.front().bytes;
}

}  // namespace tickora::service
