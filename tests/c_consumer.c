/* A C99 program using the public header: the code type's size, the record layout with its exact
 * part, the lists, the last error text. */
#include "stocks.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A false condition gives the array a negative size, which stops compilation; C99 has no static
   assertion of its own. */
typedef char code_is_one_byte[sizeof(tickora_return_code) == 1 ? 1 : -1];

/* The loop makes the macro a single statement, so it can be used safely with a semicolon after an
   if. On failure it returns 1 from the function around it, which therefore has to return an int. */
#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                          \
    }                                                                    \
  } while (0)

int main(void) {
  stock *first;
  stock *second;
  (void)sizeof(code_is_one_byte);
  CHECK(offsetof(stock, Symbol) == 0);
  CHECK(offsetof(stock, Name) > offsetof(stock, Symbol));
  CHECK(offsetof(stock, Time) > offsetof(stock, Name));
  CHECK(offsetof(stock, Date) > offsetof(stock, Time));
  CHECK(offsetof(stock, CurrentPrice) > offsetof(stock, Date));
  /* From here to Volume the fields have to follow each other without gaps, so exact offsets are
     compared. Around the pointers only the order is checked, since padding may differ. */
  CHECK(offsetof(stock, LastPrice) == offsetof(stock, CurrentPrice) + sizeof(float));
  CHECK(offsetof(stock, OpenPrice) == offsetof(stock, LastPrice) + sizeof(float));
  CHECK(offsetof(stock, MinPrice) == offsetof(stock, OpenPrice) + sizeof(float));
  CHECK(offsetof(stock, MaxPrice) == offsetof(stock, MinPrice) + sizeof(float));
  CHECK(offsetof(stock, Variation) == offsetof(stock, MaxPrice) + sizeof(float));
  CHECK(offsetof(stock, Pourcentage) == offsetof(stock, Variation) + sizeof(float));
  CHECK(offsetof(stock, Volume) == offsetof(stock, Pourcentage) + sizeof(float));
  CHECK(offsetof(stock, PreviousStock) > offsetof(stock, Volume));
  CHECK(offsetof(stock, NextStock) > offsetof(stock, PreviousStock));
  /* The operand of sizeof is not evaluated, so the null pointer is never followed. */
  CHECK(sizeof(((stock *)0)->Volume) == 4);
  /* The exact part comes after everything older callers know, and holds doubles and an int64_t. */
  CHECK(offsetof(stock, Exact) == offsetof(stock, NextStock) + sizeof(stock *));
  /* Not an equality, because the compiler may pad the end of the record. */
  CHECK(offsetof(stock, Exact) + sizeof(((stock *)0)->Exact) <= sizeof(stock));
  CHECK(sizeof(((stock *)0)->Exact.CurrentPrice) == sizeof(double));
  CHECK(sizeof(((stock *)0)->Exact.Pourcentage) == sizeof(double));
  CHECK(sizeof(((stock *)0)->Exact.Volume) == 8);
  CHECK(offsetof(stock, Exact.Volume) > offsetof(stock, Exact.Pourcentage));
  CHECK(ERRRANG == 50 && NOERR == 0);
  CHECK(strcmp(tickora_code_name(ERRPROX), "ERRPROX") == 0);
  /* Before any failure the text is empty, not NULL. */
  CHECK(tickora_last_error() != NULL && tickora_last_error()[0] == '\0');
  {
    char proxy[] = "ftp://gateway:21";
    CHECK(set_proxy(proxy) == ERRPROX);
    CHECK(strstr(tickora_last_error(), "\"ftp\" is not supported") != NULL);
  }
  CHECK(set_no_proxy("localhost, 10.0.0.0/8") == NOERR);
  CHECK(set_no_proxy(NULL) == NOERR);
  /* The text left by the refused proxy has to be gone after calls that succeed. */
  CHECK(tickora_last_error()[0] == '\0');

  /* A C caller may build records with calloc and release them with free_stocks. */
  first = calloc(1, sizeof(stock));
  second = calloc(1, sizeof(stock));
  CHECK(first != NULL && second != NULL);
  /* Four letters, two quotes and the terminating zero make 7 bytes. The quotes are part of the
     stored symbol, yet find_stock below matches it by the bare name. */
  first->Symbol = malloc(7);
  CHECK(first->Symbol != NULL);
  memcpy(first->Symbol, "\"BOBJ\"", 7);
  first->NextStock = second;
  second->PreviousStock = first;
  CHECK(first->Exact.CurrentPrice == 0.0 && first->Exact.Volume == 0);
  /* A float cannot hold this price to the cent, and the volume exceeds the 4 bytes of the older
     field. */
  first->Exact.CurrentPrice = 18321.47;
  first->Exact.Volume = INT64_C(6234567890);
  second->Exact.LastPrice = 478123.45;
  CHECK(find_stock(first, "BOBJ") == first);
  /* This search has to pass the second record, whose Symbol is still NULL. */
  CHECK(find_stock(first, "IXIC") == NULL);
  CHECK(next_stock(first) == second && previous_stock(second) == first);
  CHECK(first->Exact.CurrentPrice == 18321.47 && first->Exact.Volume == INT64_C(6234567890));
  CHECK(next_stock(first)->Exact.LastPrice == 478123.45);
  /* Takes the head of the list and releases both records and the symbol, so none of them is freed
     separately or used afterwards. */
  free_stocks(first);
  puts("c_consumer: ok");
  return 0;
}
