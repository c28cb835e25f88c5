// A C++ program built against an installed tickora: the header under its short name, the C
// interface from C++ with the list owned by a unique_ptr, and the proxy setting.
#include <stocks.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct FreeStocks {
  void operator()(stock *list) const { free_stocks(list); }
};
using StockList = std::unique_ptr<stock, FreeStocks>;

char *CopyText(const std::string &text) {
  auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Three records linked both ways, as the library hands them out.
StockList MakeList() {
  StockList head;
  stock *tail = nullptr;
  for (const char *symbol : {"\"^IXIC\"", "\"BOBJ\"", "\"35000.PA\""}) {
    auto *record = static_cast<stock *>(std::calloc(1, sizeof(stock)));
    if (record == nullptr) std::abort();
    record->Symbol = CopyText(symbol);
    record->PreviousStock = tail;
    if (tail == nullptr) {
      head.reset(record);
    } else {
      tail->NextStock = record;
    }
    tail = record;
  }
  return head;
}

int failures = 0;

void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "consumer_cxx: failed: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  StockList list = MakeList();
  stock *bobj = find_stock(list.get(), "BOBJ");
  Check(bobj != nullptr && std::strcmp(bobj->Symbol, "\"BOBJ\"") == 0, "find_stock finds BOBJ");
  Check(bobj != nullptr && previous_stock(bobj) == list.get(), "BOBJ follows the head");
  Check(find_stock(bobj, "^IXIC") == nullptr, "the search goes forward only");
  Check(find_stock(list.get(), "") == list.get(), "an empty text matches the start record");

  std::string proxy = "http://127.0.0.1:3128";
  Check(set_proxy(proxy.data()) == NOERR, "a proxy with a port is accepted");
  Check(std::strcmp(proxy.c_str(), "http://127.0.0.1") == 0, "set_proxy cuts the text at the port's colon");
  std::string portless = "http://127.0.0.1";
  Check(set_proxy(portless.data()) == ERRPROX, "a proxy without a port is refused");
  Check(std::strcmp(tickora_code_name(NOERR), "NOERR") == 0, "NOERR has its name");

  if (failures != 0) return 1;
  std::puts("consumer_cxx: ok");
  return 0;
}
