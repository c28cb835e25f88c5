/* tickora: current stock quotes and daily price history over HTTP/1.0.
 *
 * Plain C99 interface to a C++ library. Every operation that can fail returns a
 * tickora_return_code and writes its out-parameter only when it returns NOERR.
 * Records and texts handed out are malloc'ed; lists are released with free_stocks().
 * A failed heap allocation is not returned: the library prints
 * "Memory allocating error (UNIT line LINE)" on stderr and exits with status 1. */
#ifndef TICKORA_STOCKS_H
#define TICKORA_STOCKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The return codes: name, value, message. Values are permanent and reach users as numbers;
 * 6 and 9-19 were never used. */
#define TICKORA_RETURN_CODES(X)                               \
  X(NOERR, 0, "no error")                                     \
  X(ERRHOST, 1, "host name does not resolve")                 \
  X(ERRSOCK, 2, "socket could not be created")                \
  X(ERRCONN, 3, "connection to the host failed")              \
  X(ERRWHEA, 4, "request could not be sent in full")          \
  X(ERRRHEA, 5, "response was cut off, stalled or too large") \
  X(ERRPAHD, 7, "response status is not 200")                 \
  X(ERRPCSV, 8, "response body yielded no record")            \
  X(ERRPROX, 20, "proxy setting lacks a host or a port")      \
  X(ERRDATE, 30, "history date lacks one of its three parts") \
  X(ERRDATA, 40, "service has no data for the symbol")        \
  X(ERRRANG, 50, "service has no prices in the date range")

#define TICKORA_CODE_ENUM_ENTRY(name, value, text) name = value,
enum { TICKORA_RETURN_CODES(TICKORA_CODE_ENUM_ENTRY) };
#undef TICKORA_CODE_ENUM_ENTRY

/* One unsigned byte in C and in C++. */
typedef uint8_t tickora_return_code;
#ifdef __cplusplus
static_assert(sizeof(tickora_return_code) == 1, "tickora_return_code is one byte");
#else
typedef char tickora_return_code_is_one_byte[sizeof(tickora_return_code) == 1 ? 1 : -1];
#endif

/* The code's name ("ERRHOST"); for a value that is no code, "unknown code N". Never NULL. */
const char *tickora_code_name(tickora_return_code code);
/* A one-line English message for the code; for a value that is no code, "unknown code N". Never NULL. */
const char *tickora_code_message(tickora_return_code code);

/* One quote. The layout is ABI: fields are never reordered, retyped or inserted; new ones are
 * only appended. Each text is NULL or a malloc'ed NUL-terminated copy owned by the record.
 * In a list, the head's PreviousStock and the tail's NextStock are NULL, and
 * a->NextStock == b exactly when b->PreviousStock == a. History records have no Symbol,
 * Name or Time; their Date is six digits YYMMDD and LastPrice is the day's close.
 *
 * Read Exact; the float fields and the 32-bit Volume are kept for old callers. A float holds
 * the answer's number rounded to single precision (18321.47 prints as 18321.471 with %.3f);
 * Volume holds a volume beyond 32 bits saturated at INT32_MAX (INT32_MIN below), so 6234567890
 * is 2147483647 there. */
typedef struct stockstruct {
  char *Symbol;
  char *Name;
  char *Time;
  char *Date;
  float CurrentPrice;
  float LastPrice; /* previous close; in a history record the day's close */
  float OpenPrice;
  float MinPrice;
  float MaxPrice;
  float Variation;
  float Pourcentage; /* Variation in percent of LastPrice */
  int32_t Volume;
  struct stockstruct *PreviousStock;
  struct stockstruct *NextStock;
  /* The same numbers, each read from the answer's text on its own: a price is the double nearest
   * to the decimal the answer wrote, Volume the whole number (saturated at INT64_MAX or INT64_MIN
   * beyond 64 bits). LastPrice and Pourcentage of a current quote are derived as above, LastPrice
   * from the two decimals themselves. A record the library makes, or one from calloc, has it all
   * zero. The list functions never read it, so records allocated with an older, shorter stock
   * work too. */
  struct {
    double CurrentPrice;
    double LastPrice;
    double OpenPrice;
    double MinPrice;
    double MaxPrice;
    double Variation;
    double Pourcentage;
    int64_t Volume;
  } Exact;
} stock;

/* Host names of the quote service, fixed when the library is built. */
extern const char yahoo_us_stocks_server[];
extern const char yahoo_eu_stocks_server[];
extern const char history_stocks_server[];

/* Sends every later request through the proxy in `proxy` (modifiable): [SCHEME://][USER[:PASSWORD]@]
 * HOST:PORT[/...], HOST a name or a bracketed IPv6 literal such as [::1], USER and PASSWORD
 * percent-encoded (the library never prints them). SCHEME, in any letter case: http or none (an
 * HTTP proxy; credentials go as "Proxy-Authorization: Basic ..."), socks5 (a SOCKS5 proxy; the
 * service's name is resolved here) or socks5h (a SOCKS5 proxy that resolves the name itself; it is
 * never looked up here). SOCKS5 credentials are sent with the user/password method; an empty USER
 * means none. Overwrites the ':' after the host with NUL. Returns NOERR, or ERRPROX with
 * tickora_last_error() saying why: another scheme, or a SOCKS5 USER or PASSWORD over 255 bytes
 * (nothing recorded, the text untouched); an empty host; no port, or one outside 1-65535 (a host
 * that was read is then still recorded with the earlier port, unless the text is shorter than seven
 * characters). Thread-safe. */
tickora_return_code set_proxy(char *proxy);

/* Names the services that later requests reach directly, whatever set_proxy recorded, as curl reads
 * no_proxy: a comma-separated list (blanks around entries ignored); "*" alone matches every host;
 * a name (with or without a leading dot) matches that host and every host under it, in any letter
 * case, a trailing dot ignored; an IPv4 or IPv6 address matches a host written as that address, and
 * ADDRESS/BITS (10.0.0.0/8, ::1/128) every address in that block. `list` is copied (read only);
 * NULL or "" turns the list off. Returns NOERR. Thread-safe. */
tickora_return_code set_no_proxy(const char *list);

/* A one-line English text on the last failure of an entry point called on this thread (set_proxy,
 * get_stocks, get_stock_history): for ERRPAHD "HTTP 400 Bad Request: " and the first line of the
 * answer's text/plain body (at most 200 bytes, control bytes as '?'), or for an HTTP proxy's 407
 * where credentials go (never the credentials); the SOCKS5 proxy's reason; the part of a date or
 * proxy setting that was refused. "" after a success, or when the code's own
 * message says all. Never NULL; valid until this thread's next call of an entry point. */
const char *tickora_last_error(void);

/* Fetches the current quotes of `symbols` (read only), joined by '+'. On NOERR *list receives
 * the new list (US-routed symbols first; NULL when there was no symbol), owned by the caller and
 * released with free_stocks(); on any other code *list is untouched. Codes: NOERR, ERRHOST, ERRSOCK,
 * ERRCONN, ERRWHEA, ERRRHEA, ERRPAHD, ERRPCSV (also for a NULL argument). A symbol the service has
 * no data for gets a record with its Symbol alone (every other text NULL, every number 0). Through a
 * SOCKS5 proxy, a refusal or a failed handshake is ERRCONN. Thread-safe. */
tickora_return_code get_stocks(const char *symbols, stock **list);

/* Fetches the daily prices of `symbol` from `date1` to `date2`, each year/month/day or
 * year-month-day (each part is sent as typed, the same for both forms). On NOERR *list receives a
 * new list that the caller releases with free_stocks(); on any other code *list is untouched. Codes:
 * those of get_stocks, ERRDATE (a date lacks a part or mixes '/' and '-', or a NULL argument;
 * nothing is sent), ERRDATA and ERRRANG (the service has no prices). Thread-safe. */
tickora_return_code get_stock_history(const char *symbol, const char *date1, const char *date2, stock **list);

/* Releases `list` and every record after it, with their texts; NULL is allowed. Records may come
 * from calloc. */
void free_stocks(stock *list);

/* The record after `record` (not NULL), or NULL after the tail. */
stock *next_stock(stock *record);

/* The record before `record` (not NULL), or NULL before the head. */
stock *previous_stock(stock *record);

/* The first record from `from` on (NULL allowed) whose Symbol contains `text` (byte-wise,
 * case-sensitive); records without a Symbol are skipped. NULL when none matches. */
stock *find_stock(stock *from, const char *text);

#ifdef __cplusplus
}
#endif

#endif /* TICKORA_STOCKS_H */
