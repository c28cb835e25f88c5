// The entry points on several threads at once: after one set_proxy, eight threads call get_stocks
// and get_stock_history in turn against one concurrent scripted peer, each with symbols of its
// own, and check every list they get (contents, order and both links). Built with
// ThreadSanitizer by .ci/steps/45-tsan; the normal and sanitizer runs execute it too. And the
// proxy setting, written while it is read, is always read whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "detail/http.h"
#include "detail/proxy.h"
#include "scripted_peer.h"
#include "stocks.h"

namespace {

using namespace std::chrono_literals;
using tickora::test::Close;
using tickora::test::Script;
using tickora::test::ScriptedPeer;
using tickora::test::Send;

constexpr int kThreads = 8;
constexpr int kRounds = 6;

// A small number taken from a symbol, so that the peer and the checks agree on the values of
// every quote without sharing state.
unsigned symbol_hash(std::string_view symbol) {
  unsigned hash = 0;
  for (char c : symbol) hash = hash * 31 + static_cast<unsigned char>(c);
  return hash;
}

// Values with exact float representations: quarters below 1000.
float quote_price(std::string_view symbol) {
  return static_cast<float>(symbol_hash(symbol) % 4000) / 4.0f;
}
int quote_volume(std::string_view symbol) {
  return static_cast<int>(symbol_hash(symbol) % 1000000);
}
// The name tells which server answered.
std::string quote_name(std::string_view server, std::string_view symbol) {
  return std::string(server == yahoo_us_stocks_server ? "US " : "EU ") + std::string(symbol);
}
int history_days(std::string_view symbol) {
  return 2 + static_cast<int>(symbol_hash(symbol) % 5);
}
float day_close(std::string_view symbol, int day) {
  return quote_price(symbol) + static_cast<float>(day);
}

// The text between `before` and the next `after` in `text`, or "" when either is missing.
std::string_view between(std::string_view text, std::string_view before, std::string_view after) {
  const std::size_t start = text.find(before);
  if (start == std::string_view::npos) return {};
  const std::size_t from = start + before.size();
  const std::size_t end = text.find(after, from);
  return end == std::string_view::npos ? std::string_view{} : text.substr(from, end - from);
}

// Answers "GET http://SERVER:80PATH HTTP/1.0" from the symbols in PATH alone.
Script answer(const std::string &request) {
  const std::string_view line = request;
  const std::string_view server = between(line, "GET http://", ":80/");
  const std::string_view symbols = between(line, "?s=", "&");
  std::string body;
  if (server == history_stocks_server) {
    body = "Date,Open,High,Low,Close,Volume\n";
    for (int day = 1; day <= history_days(symbols); ++day) {
      char text[128];
      std::snprintf(text, sizeof text, "%d-Aug-00,1.5,2.5,0.5,%.2f,%d\n", day,
                    static_cast<double>(day_close(symbols, day)), quote_volume(symbols) + day);
      body += text;
    }
  } else if (server == yahoo_us_stocks_server || server == yahoo_eu_stocks_server) {
    for (std::size_t at = 0; at < symbols.size();) {
      std::size_t end = symbols.find('+', at);
      if (end == std::string_view::npos) end = symbols.size();
      const std::string_view symbol = symbols.substr(at, end - at);
      char text[256];
      std::snprintf(text, sizeof text, "%.*s,%s,%.2f,8/1/2000,4:01PM,0.25,1,2,3,%d\n",
                    static_cast<int>(symbol.size()), symbol.data(), quote_name(server, symbol).c_str(),
                    static_cast<double>(quote_price(symbol)), quote_volume(symbol));
      body += text;
      at = end + 1;
    }
  } else {
    return Script{Send("HTTP/1.0 404 Not Found\r\n\r\n"), Close()};
  }
  return Script{Send("HTTP/1.0 200 OK\r\n\r\n" + body), Close()};
}

// Collects what a thread found wrong; reported by the main thread.
struct Findings {
  std::vector<std::string> problems;
  void add(const std::string &what) { problems.push_back(what); }
};

// Both links of every record agree, the head has no predecessor and the tail no successor.
std::vector<const stock *> walk(const stock *list, const std::string &context, Findings &findings) {
  std::vector<const stock *> records;
  const stock *previous = nullptr;
  for (const stock *record = list; record != nullptr; record = record->NextStock) {
    if (record->PreviousStock != previous) findings.add(context + ": PreviousStock does not match");
    records.push_back(record);
    previous = record;
    if (records.size() > 1000) {
      findings.add(context + ": list does not end");
      break;
    }
  }
  return records;
}

bool same_text(const char *text, std::string_view expected) {
  return text != nullptr && text == expected;
}

void check_quotes(int thread, int round, Findings &findings) {
  const std::string prefix = "T" + std::to_string(thread) + "R" + std::to_string(round);
  // Two US symbols and two European ones, given mixed; the list holds the US ones first.
  const std::vector<std::string> us = {prefix + "A", prefix + "B.TO"};
  const std::vector<std::string> eu = {prefix + "C.PA", prefix + "D.DE"};
  const std::string symbols = eu[0] + "+" + us[0] + "+" + eu[1] + "+" + us[1];
  stock *list = nullptr;
  const tickora_return_code code = get_stocks(symbols.c_str(), &list);
  const std::string context = "get_stocks(" + symbols + ")";
  if (code != NOERR) {
    findings.add(context + " returned " + std::to_string(code));
    return;
  }
  const std::vector<const stock *> records = walk(list, context, findings);
  std::vector<std::pair<std::string, std::string>> expected;
  for (const std::string &symbol : us) expected.emplace_back(yahoo_us_stocks_server, symbol);
  for (const std::string &symbol : eu) expected.emplace_back(yahoo_eu_stocks_server, symbol);
  if (records.size() != expected.size()) {
    findings.add(context + ": " + std::to_string(records.size()) + " records");
  } else {
    for (std::size_t i = 0; i < records.size(); ++i) {
      const stock &record = *records[i];
      const auto &[server, symbol] = expected[i];
      const bool right =
          same_text(record.Symbol, symbol) && same_text(record.Name, quote_name(server, symbol)) &&
          same_text(record.Date, "8/1/2000") && same_text(record.Time, "4:01PM") &&
          record.CurrentPrice == quote_price(symbol) && record.Volume == quote_volume(symbol) &&
          record.Variation == 0.25f && record.MaxPrice == 2.0f;
      if (!right) findings.add(context + ": record " + std::to_string(i) + " is not " + symbol);
    }
  }
  free_stocks(list);
}

void check_history(int thread, int round, Findings &findings) {
  const std::string symbol = "H" + std::to_string(thread) + "R" + std::to_string(round);
  stock *list = nullptr;
  const tickora_return_code code = get_stock_history(symbol.c_str(), "2000/08/01", "2000/08/31", &list);
  const std::string context = "get_stock_history(" + symbol + ")";
  if (code != NOERR) {
    findings.add(context + " returned " + std::to_string(code));
    return;
  }
  const std::vector<const stock *> records = walk(list, context, findings);
  if (static_cast<int>(records.size()) != history_days(symbol)) {
    findings.add(context + ": " + std::to_string(records.size()) + " records");
  } else {
    for (std::size_t i = 0; i < records.size(); ++i) {
      const stock &record = *records[i];
      const int day = static_cast<int>(i) + 1;
      char date[16];
      std::snprintf(date, sizeof date, "0008%02d", day);
      const bool right = same_text(record.Date, date) && record.Symbol == nullptr &&
                         record.LastPrice == day_close(symbol, day) && record.OpenPrice == 1.5f &&
                         record.Volume == quote_volume(symbol) + day;
      if (!right) findings.add(context + ": day " + std::to_string(day) + " is wrong");
    }
  }
  free_stocks(list);
}

TEST(Threads, EightThreadsGetTheirOwnListsThroughOneProxy) {
  ScriptedPeer peer{tickora::test::Responder{answer}, tickora::test::PeerOptions{0, true}};
  // A lost wakeup or a deadlock must fail the test, not stall it.
  tickora::detail::set_timeouts(tickora::detail::Timeouts{5000ms, 20000ms});
  std::string proxy = peer.proxy_url();
  ASSERT_EQ(set_proxy(proxy.data()), NOERR);

  std::vector<Findings> findings(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &findings] {
      for (int round = 0; round < kRounds; ++round) {
        check_quotes(t, round, findings[static_cast<std::size_t>(t)]);
        check_history(t, round, findings[static_cast<std::size_t>(t)]);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    for (const std::string &problem : findings[static_cast<std::size_t>(t)].problems)
      ADD_FAILURE() << problem;
  }
  // Three requests per round and thread: US, Europe, history.
  EXPECT_EQ(peer.connections(), std::size_t{kThreads * kRounds * 3});
  tickora::detail::reset_proxy();
  tickora::detail::set_timeouts(tickora::detail::Timeouts{});
}

// A proxy set again and again while other threads read it: every reader sees one whole setting,
// a host with its own port and credentials, never the new host with the old port.
TEST(Threads, ProxySettingIsReadWhole) {
  tickora::detail::reset_proxy();
  std::atomic<bool> stop{false};
  std::thread writer([&stop] {
    for (int i = 0; i < 4000; ++i) {
      std::string text = i % 2 == 0 ? "http://u:p@alpha:1111" : "beta:2222";
      EXPECT_EQ(set_proxy(text.data()), NOERR);
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  std::vector<int> mixed(4, 0);
  for (int &count : mixed) {
    readers.emplace_back([&stop, &count] {
      while (!stop) {
        const tickora::detail::ProxySetting setting = tickora::detail::current_proxy();
        if (!setting.in_use) continue;
        const bool alpha = setting.host == "alpha" && setting.port == 1111 && setting.authorization == "dTpw";
        const bool beta = setting.host == "beta" && setting.port == 2222 && setting.authorization.empty();
        if (!alpha && !beta) ++count;
      }
    });
  }
  writer.join();
  for (std::thread &reader : readers) reader.join();
  EXPECT_EQ(mixed, std::vector<int>(4, 0));
  tickora::detail::reset_proxy();
}

}  // namespace
