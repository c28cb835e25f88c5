// Current quotes: routing symbols to the US or European server, downloading and joining.
#include "stocks.h"

extern "C" const char yahoo_us_stocks_server[] = TICKORA_US_QUOTE_SERVER;
extern "C" const char yahoo_eu_stocks_server[] = TICKORA_EU_QUOTE_SERVER;

extern "C" tickora_return_code get_stocks(const char *symbols, stock **list) {
  (void)symbols;
  (void)list;
  return ERRCONN;  // not built yet
}
