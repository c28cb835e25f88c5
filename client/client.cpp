// tickora_client: prints current quotes as tables, or daily history as CSV lines.
//
// The command is chosen by the number of arguments alone; the proxy comes from http_proxy.
// Reports and the error lines scripts read go to standard output; on every failure one line for
// a person, "tickora_client: NAME: MESSAGE", goes to standard error, and the status is 1. MESSAGE
// is the library's own account of the failure when it has one (what the server or proxy said),
// else the code's message.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "format.h"
#include "heap.h"
#include "stocks.h"

namespace {

void Usage() {
  std::fputs("Usage:\n", stdout);
  std::fputs("To get stocks quotes:\n", stdout);
  std::fputs("tickora \"symbol1+symbol2\"\n", stdout);
  std::fputs("exemple > tickora_client \"^IXIC+35000.PA+BOBJ\"\n", stdout);
  std::fputs("To get stock historical quotes:\n", stdout);
  std::fputs("tickora symbol first_date last_date\n", stdout);
  std::fputs("exemple > tickora_client BOBJ 2000/01/01 2000/08/01\n", stdout);
}

// Ends the process after a library failure: the line scripts read on standard output, and the
// code's name and message for a person on standard error.
[[noreturn]] void FailWith(const char *what, tickora_return_code error) {
  std::printf("%s (%d)\n", what, error);
  const char *detail = tickora_last_error();
  std::fprintf(stderr, "tickora_client: %s: %s\n", tickora_code_name(error),
               *detail != '\0' ? detail : tickora_code_message(error));
  std::exit(1);
}

// One line on standard error for each quote the service had no data for: its table of zeros
// alone looks like a company without trades. The symbol is shown without the double quotes the
// service may put around it, and with its control bytes as '?'.
void NoteQuotesWithoutData(const stock *quotes) {
  for (const stock *quote = quotes; quote != nullptr; quote = quote->NextStock) {
    if (quote->Name != nullptr || quote->Date != nullptr || quote->Symbol == nullptr) continue;
    std::string symbol(quote->Symbol);
    if (symbol.size() >= 2 && symbol.front() == '"' && symbol.back() == '"')
      symbol = symbol.substr(1, symbol.size() - 2);
    for (char &c : symbol) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    std::fprintf(stderr, "tickora_client: no data for %s (the service knows no such symbol)\n",
                 symbol.c_str());
  }
}

// Ends the process with status 1 when standard output did not take everything written to it (a
// full device, a closed descriptor): a report that was lost must not look delivered.
void CheckOutput() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return;
  std::fputs("tickora_client: write error: standard output could not be written\n", stderr);
  std::exit(1);
}

// Hands no_proxy (or, when it is unset, NO_PROXY) to the library, as curl reads them.
void DefNoProxy() {
  const char *list = std::getenv("no_proxy");
  if (list == nullptr) list = std::getenv("NO_PROXY");
  if (list != nullptr) (void)set_no_proxy(list);
}

// Hands http_proxy to the library. Unset or empty means no proxy, as for curl and wget.
void DefProxy() {
  DefNoProxy();
  const char *proxy = std::getenv("http_proxy");
  if (proxy == nullptr || *proxy == '\0') return;
  std::string copy(proxy);  // set_proxy cuts its text; the environment's own stays intact
  const tickora_return_code error = set_proxy(copy.data());
  if (error != NOERR) FailWith("Proxy error", error);
}

void GetStocks(const char *stock_liste) {
  DefProxy();
  stock *stocks_quotes = nullptr;
  const tickora_return_code error = get_stocks(stock_liste, &stocks_quotes);
  if (error != NOERR) FailWith("Error in getting stocks", error);
  {
    tickora::client::OutputBuffer output(stdout);
    for (stock *stocks_tmp = stocks_quotes; stocks_tmp != nullptr; stocks_tmp = next_stock(stocks_tmp)) {
      tickora::client::write_quote_table(output, *stocks_tmp);
    }
  }
  NoteQuotesWithoutData(stocks_quotes);
  free_stocks(stocks_quotes);
}

void GetHistorical(const char *symbol, const char *date1, const char *date2) {
  DefProxy();
  tickora::client::ReserveHeapForLongLists();
  stock *stocks_quotes = nullptr;
  const tickora_return_code error = get_stock_history(symbol, date1, date2, &stocks_quotes);
  if (error != NOERR) FailWith("Error in getting stocks", error);
  // Each day is released as soon as it is printed, while it is still in the cache.
  tickora::client::OutputBuffer output(stdout);
  stock *stocks_tmp = stocks_quotes;
  while (stocks_tmp != nullptr) {
    tickora::client::write_history_line(output, *stocks_tmp);
    stock *printed = stocks_tmp;
    stocks_tmp = next_stock(printed);
    printed->NextStock = nullptr;
    free_stocks(printed);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2) {
    GetStocks(argv[1]);
  } else if (argc == 4) {
    GetHistorical(argv[1], argv[2], argv[3]);
  } else {
    Usage();
  }
  CheckOutput();
  return 0;
}
