// tickora_client: prints current quotes as tables, or daily history as CSV lines.
//
// The command is chosen by the number of arguments; --help and --version are answered first, and
// any other argument starting with "--" is refused (status 2) before the network is used. The
// proxy comes from http_proxy.
// Reports and the error lines scripts read go to standard output; on every failure one line for
// a person, "tickora_client: NAME: MESSAGE", goes to standard error, and the status is 1. MESSAGE
// is the library's own account of the failure when it has one (what the server or proxy said),
// else the code's message.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// --help: the usage text, then the options and the environment.
void Help() {
  Usage();
  std::fputs("Options:\n", stdout);
  std::fputs("  --help     print this text and exit\n", stdout);
  std::fputs("  --version  print the version and exit\n", stdout);
  std::fputs("  --         end of options: the arguments after it are taken as they are\n", stdout);
  std::fputs("Environment:\n", stdout);
  std::fputs("  http_proxy  the proxy every request goes through, e.g. http://127.0.0.1:8080\n", stdout);
  std::fputs("              or socks5h://127.0.0.1:1080\n", stdout);
  std::fputs("  no_proxy    the servers reached directly, as curl reads it, e.g. .lan,10.0.0.0/8\n", stdout);
}

// What the command line asks for, once its options are taken out.
enum class Request { kRun, kHelp, kVersion, kBadOption };

// Reads the options before a "--" and drops that marker from `args`; `bad` receives an unknown one.
Request ReadOptions(std::vector<std::string_view> &args, std::string_view &bad) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      return Request::kRun;
    }
    if (!arg.starts_with("--")) continue;
    if (arg == "--help") return Request::kHelp;
    if (arg == "--version") return Request::kVersion;
    bad = arg;
    return Request::kBadOption;
  }
  return Request::kRun;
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

// Leaves the reports' blocks to go out as they are: they leave the output buffer 64 KiB at a time,
// and stdio's own buffer (4 KiB for /dev/null, a pipe or most files) cut each into two or three
// writes. Called before anything is printed on standard output.
void UnbufferStandardOutput() {
  (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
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
  UnbufferStandardOutput();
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
  UnbufferStandardOutput();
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
  // Views of argv's own texts, so each data() below is still NUL-terminated.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string_view bad;
  switch (ReadOptions(args, bad)) {
    case Request::kHelp:
      Help();
      break;
    case Request::kVersion:
      std::fputs("tickora_client " TICKORA_VERSION "\n", stdout);
      break;
    case Request::kBadOption:
      std::fprintf(stderr, "tickora_client: unknown option '%.*s'\nTry 'tickora_client --help'.\n",
                   static_cast<int>(bad.size()), bad.data());
      return 2;
    case Request::kRun:
      if (args.size() == 1) {
        GetStocks(args[0].data());
      } else if (args.size() == 3) {
        GetHistorical(args[0].data(), args[1].data(), args[2].data());
      } else {
        Usage();
      }
      break;
  }
  CheckOutput();
  return 0;
}
