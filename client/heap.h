// Heap set-up for a client process that is about to build a long list.
#ifndef TICKORA_CLIENT_HEAP_H
#define TICKORA_CLIENT_HEAP_H

namespace tickora::client {

// Makes the C library's heap grow once by a large reserve offered huge pages, never trim, and
// free records into its fast bins.
// Advisory only: where the C library, the kernel or the address space lacks the means, the heap
// stays as it was.
void ReserveHeapForLongLists();

}  // namespace tickora::client

#endif  // TICKORA_CLIENT_HEAP_H
