// tickora_client: prints current quotes as tables, or daily history as CSV lines.
//
// The command is chosen by the number of arguments alone; the proxy comes from http_proxy.
// Everything, error messages included, goes to standard output; failures exit with status 1.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "format.h"
#include "stocks.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

// Ends the process after a library failure.
[[noreturn]] void FailWith(const char *what, tickora_return_code error) {
  std::printf("%s (%d)\n", what, error);
  std::exit(1);
}

// Hands http_proxy to the library. Unset or empty means no proxy, as for curl and wget.
void DefProxy() {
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
  free_stocks(stocks_quotes);
}

// A long history is a record and a date text for every day: tens of MiB of small heap blocks,
// and with 4 KiB pages each first touch of a page is a fault of its own, which costs more than
// parsing the day. So before the download the heap is made to grow once by kHeapReserve, and
// that part is offered huge pages; what the list never touches stays virtual. Advisory only: where
// the C library or the kernel lacks the means, the heap grows as usual.
void ReserveHeapForLongLists() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHeapReserve = std::size_t{64} << 20;
  constexpr std::size_t kProbe = 120 * 1024;  // more than a young heap has spare, below mmap's threshold
  if (mallopt(M_TOP_PAD, static_cast<int>(kHeapReserve)) != 1) return;
  void *probe = std::malloc(kProbe);
  if (probe == nullptr) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(probe) & ~(page - 1);
  std::free(probe);  // back to the top of the heap, which keeps the reserve
  const auto to = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (to > from) (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#endif
}

void GetHistorical(const char *symbol, const char *date1, const char *date2) {
  DefProxy();
  ReserveHeapForLongLists();
  stock *stocks_quotes = nullptr;
  const tickora_return_code error = get_stock_history(symbol, date1, date2, &stocks_quotes);
  if (error != NOERR) FailWith("Error in getting stocks", error);
  {
    tickora::client::OutputBuffer output(stdout);
    for (stock *stocks_tmp = stocks_quotes; stocks_tmp != nullptr; stocks_tmp = next_stock(stocks_tmp)) {
      tickora::client::write_history_line(output, *stocks_tmp);
    }
  }
  free_stocks(stocks_quotes);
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
  return std::fflush(stdout) == 0 ? 0 : 1;
}
