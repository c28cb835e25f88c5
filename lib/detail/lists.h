// List operations used inside the library.
#ifndef TICKORA_DETAIL_LISTS_H
#define TICKORA_DETAIL_LISTS_H

#include "stocks.h"

namespace tickora::detail {

// A new blank record (texts NULL, numbers 0, links NULL); never null (fatal on failure, unit "lists").
stock *malloc_stock();

// Appends `record` after `*tail` (or makes it the head when `*head` is null) and sets both links.
void append_stock(stock **head, stock **tail, stock *record);

}  // namespace tickora::detail

#endif  // TICKORA_DETAIL_LISTS_H
