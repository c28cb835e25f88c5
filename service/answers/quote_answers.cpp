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

QuoteAnswers::QuoteAnswers(std::size_t max_entries, std::size_t max_bytes)
    : max_entries_(max_entries), max_bytes_(max_bytes) {}

std::shared_ptr<const KeptQuoteAnswer> QuoteAnswers::find(std::string_view query) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(query);
  if (found == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, found->second);
  return found->second->answer;
}

void QuoteAnswers::keep(std::string_view query, std::shared_ptr<const KeptQuoteAnswer> answer) {
  const std::size_t bytes = kEntryOverhead + query.size() + answer->body.size() + answer->etag.size();
  if (max_entries_ == 0 || bytes > max_bytes_ / 16) return;
  Entry entry{std::string(query), std::move(answer), bytes};
  std::lock_guard lock(mutex_);
  if (const auto kept = index_.find(query); kept != index_.end()) erase(kept->second);
  while (!order_.empty() && (order_.size() >= max_entries_ || bytes_ + bytes > max_bytes_)) {
    erase(std::prev(order_.end()));
  }
  order_.push_front(std::move(entry));
  try {
    index_.emplace(order_.front().query, order_.begin());
  } catch (...) {
    order_.pop_front();  // out of memory for the index: kept nowhere, and the bounds still hold
    throw;
  }
  bytes_ += bytes;
}

std::size_t QuoteAnswers::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

std::size_t QuoteAnswers::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void QuoteAnswers::erase(Order::iterator entry) {
  index_.erase(entry->query);
  bytes_ -= entry->bytes;
  order_.erase(entry);
}

}  // namespace tickora::service
