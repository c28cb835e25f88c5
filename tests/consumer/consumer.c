/* A C99 program built against an installed tickora: the header under its installed name, the
 * C++ library linked into a C program, records built by the caller and released by the library. */
#include <tickora/stocks.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                          \
    }                                                                    \
  } while (0)

static char *copy_text(const char *text) {
  size_t size = strlen(text) + 1;
  char *copy = malloc(size);
  if (copy != NULL) memcpy(copy, text, size);
  return copy;
}

int main(void) {
  stock *us = calloc(1, sizeof(stock));
  stock *eu = calloc(1, sizeof(stock));
  char short_proxy[] = "http:/";
  CHECK(us != NULL && eu != NULL);
  us->Symbol = copy_text("\"BOBJ\"");
  eu->Symbol = copy_text("\"35000.PA\"");
  CHECK(us->Symbol != NULL && eu->Symbol != NULL);
  us->NextStock = eu;
  eu->PreviousStock = us;

  CHECK(find_stock(us, "BOBJ") == us);
  CHECK(find_stock(us, ".PA") == eu);
  CHECK(find_stock(us, "bobj") == NULL);
  CHECK(next_stock(us) == eu && next_stock(eu) == NULL);
  CHECK(previous_stock(eu) == us && previous_stock(us) == NULL);
  free_stocks(us);

  CHECK(strcmp(tickora_code_name(ERRRANG), "ERRRANG") == 0);
  CHECK(strcmp(tickora_code_message(200), "unknown code 200") == 0);
  CHECK(set_proxy(short_proxy) == ERRPROX);
  CHECK(yahoo_us_stocks_server[0] != '\0' && history_stocks_server[0] != '\0');
  puts("consumer_c: ok");
  return 0;
}
