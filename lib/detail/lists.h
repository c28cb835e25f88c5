// List operations used inside the library.
#ifndef TICKORA_DETAIL_LISTS_H
#define TICKORA_DETAIL_LISTS_H

#include <memory>

#include "stocks.h"

namespace tickora::detail {

// A new blank record (texts NULL, numbers 0, links NULL); never null (fatal on failure, unit "lists").
stock *malloc_stock();

// Appends `record` after `*tail` (or makes it the head when `*head` is null) and sets both links.
void append_stock(stock **head, stock **tail, stock *record);

// Releases a list (or a lone record) unless released to a caller.
struct ListDeleter {
  void operator()(stock *list) const { free_stocks(list); }
};
using ListOwner = std::unique_ptr<stock, ListDeleter>;

// Records appended in order; the whole list is released unless handed out.
class ListBuilder {
 public:
  void append(ListOwner record) {
    stock *raw = record.release();
    stock *head = head_.release();
    append_stock(&head, &tail_, raw);
    head_.reset(head);
  }
  // Hands the list out (null when nothing was appended); the builder is empty afterwards.
  stock *release() {
    tail_ = nullptr;
    return head_.release();
  }

 private:
  ListOwner head_;
  stock *tail_ = nullptr;
};

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_LISTS_H
