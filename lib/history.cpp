// Daily price history: the request path, the service's "no prices" answers and the parse.
#include "stocks.h"

extern "C" const char history_stocks_server[] = TICKORA_HISTORY_SERVER;

extern "C" tickora_return_code get_stock_history(const char *symbol, const char *date1, const char *date2,
                                                 stock **list) {
  (void)symbol;
  (void)date1;
  (void)date2;
  (void)list;
  return ERRCONN;  // not built yet
}
