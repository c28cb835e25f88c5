// tickora_client: prints current quotes as tables, or daily history as CSV lines.
//
// The command is chosen by the number of arguments alone; the proxy comes from http_proxy.
// Everything, error messages included, goes to standard output; failures exit with status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "format.h"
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

// Prints a text in exactly 20 columns: cut when longer, padded with blanks when shorter.
void PrintTextRow(const char *label, const char *text) {
  if (text == nullptr) {
    std::printf("| %-10s|                          |\n", label);
  } else if (std::strlen(text) > 20) {
    std::printf("| %-10s| %.20s     |\n", label, text);
  } else {
    std::printf("| %-10s| %-20s     |\n", label, text);
  }
}

void PrintPriceRow(const char *label, float price) {
  std::printf("| %-10s| %-7.2f                  |\n", label, static_cast<double>(price));
}

void PrintQuoteTable(const stock *quote) {
  if (quote->Time != nullptr) std::printf("%s ", quote->Time);
  if (quote->Date != nullptr) std::printf("%s ", quote->Date);
  std::fputs("\n----------------------------------------\n", stdout);
  PrintTextRow("Symbol", quote->Symbol);
  PrintTextRow("Name", quote->Name);
  PrintPriceRow("Price", quote->CurrentPrice);
  PrintPriceRow("Yesterday", quote->LastPrice);
  PrintPriceRow("Open", quote->OpenPrice);
  PrintPriceRow("Min", quote->MinPrice);
  PrintPriceRow("Max", quote->MaxPrice);
  std::printf("| Var       | %-6.2f (%5.2f %%)         |\n", static_cast<double>(quote->Variation),
              static_cast<double>(quote->Pourcentage));
  std::printf("| Volume    | %-9d                |\n", static_cast<int>(quote->Volume));
  std::fputs("----------------------------------------\n\n", stdout);
}

// Collects output lines and writes them to standard output in large blocks.
class OutputBuffer {
 public:
  OutputBuffer() = default;
  OutputBuffer(const OutputBuffer &) = delete;
  OutputBuffer &operator=(const OutputBuffer &) = delete;
  ~OutputBuffer() { Flush(); }

  // Room for `size` more bytes; the caller writes them and passes the end to Commit.
  char *Reserve(std::size_t size) {
    if (used_ + size > sizeof data_) Flush();
    return data_ + used_;
  }
  void Commit(const char *end) { used_ = static_cast<std::size_t>(end - data_); }
  void Append(std::string_view text) {
    if (text.size() > sizeof data_ / 2) {
      Flush();
      std::fwrite(text.data(), 1, text.size(), stdout);
      return;
    }
    char *out = Reserve(text.size());
    std::memcpy(out, text.data(), text.size());
    Commit(out + text.size());
  }
  void Flush() {
    std::fwrite(data_, 1, used_, stdout);
    used_ = 0;
  }

 private:
  char data_[1 << 16];
  std::size_t used_ = 0;
};

// "%s,%8.3f,%8.3f,%8.3f,%8.3f,%d\n" with date, open, high, low, close and volume.
void PrintHistoryLine(OutputBuffer &output, const stock *day) {
  using tickora::client::kNumberRoom;
  if (day->Date != nullptr) output.Append(day->Date);
  char *out = output.Reserve(5 * (kNumberRoom + 1) + 1);
  *out++ = ',';
  for (float price : {day->OpenPrice, day->MaxPrice, day->MinPrice, day->LastPrice}) {
    out = tickora::client::format_price(out, price);
    *out++ = ',';
  }
  out = tickora::client::format_volume(out, day->Volume);
  *out++ = '\n';
  output.Commit(out);
}

void GetStocks(const char *stock_liste) {
  DefProxy();
  stock *stocks_quotes = nullptr;
  const tickora_return_code error = get_stocks(stock_liste, &stocks_quotes);
  if (error != NOERR) FailWith("Error in getting stocks", error);
  for (stock *stocks_tmp = stocks_quotes; stocks_tmp != nullptr; stocks_tmp = next_stock(stocks_tmp)) {
    PrintQuoteTable(stocks_tmp);
  }
  free_stocks(stocks_quotes);
}

void GetHistorical(const char *symbol, const char *date1, const char *date2) {
  DefProxy();
  stock *stocks_quotes = nullptr;
  const tickora_return_code error = get_stock_history(symbol, date1, date2, &stocks_quotes);
  if (error != NOERR) FailWith("Error in getting stocks", error);
  {
    OutputBuffer output;
    for (stock *stocks_tmp = stocks_quotes; stocks_tmp != nullptr; stocks_tmp = next_stock(stocks_tmp)) {
      PrintHistoryLine(output, stocks_tmp);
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
