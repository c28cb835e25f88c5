// The real tickora_client against peers that misbehave: silent, drip-fed, reset or closed early,
// flooding, sending garbage or zero bytes, splitting the header end anywhere, reading late. Each
// run must end with the one expected line on standard output, the code's line on standard error, the
// expected exit status and no signal, within a stated time.
//
// The client's time-outs are shortened through the test build's environment seam: 1.5 s for each
// wait for progress and 3 s for a whole exchange, so that every row ends within seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "detail/http.h"
#include "quote_peer.h"
#include "run_process.h"
#include "scripted_peer.h"
#include "stocks.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using tickora::test::Close;
using tickora::test::Drip;
using tickora::test::kBobjLine;
using tickora::test::kBobjTable;
using tickora::test::no_data_table;
using tickora::test::ok_response;
using tickora::test::proxied_request;
using tickora::test::quotes_path;
using tickora::test::ReadRequest;
using tickora::test::Reset;
using tickora::test::Script;
using tickora::test::ScriptedPeer;
using tickora::test::Send;
using tickora::test::SendFill;
using tickora::test::Stall;
using tickora::test::stocks_error;

constexpr milliseconds kIoTimeout = 1500ms;
constexpr milliseconds kTotalTimeout = 3000ms;
// Room for process start, a loaded machine and the sanitizer build on top of what a row waits.
constexpr milliseconds kSlack = 5000ms;

// Deterministic bytes from 1 to 255 without a line feed: no header end, no zero byte.
std::string garbage(std::size_t size) {
  std::mt19937 random{20261222};
  std::uniform_int_distribution<int> byte(1, 255);
  std::string bytes(size, '\0');
  for (char &c : bytes) {
    do {
      c = static_cast<char>(byte(random));
    } while (c == '\n');
  }
  return bytes;
}

// Header lines up to `size` bytes, every one ended, none of them blank.
std::string endless_header(std::size_t size) {
  std::string header = "HTTP/1.0 200 OK\r\n";
  const std::string line = "X-Filler: 0123456789abcdefghijklmnopqrstuvwxyz\r\n";
  while (header.size() < size) header += line;
  return header;
}

struct HostileRow {
  std::string label;
  std::vector<std::string> args;  // the client's arguments
  std::vector<Script> scripts;    // one per connection, in order
  std::string out;                // everything expected on standard output
  int exit_status;
  milliseconds at_least;  // the run must not end sooner (a time-out that fired early)
  milliseconds at_most;   // nor later
  milliseconds io_timeout = kIoTimeout;
  milliseconds total_timeout = kTotalTimeout;
  std::vector<std::string> requests = {};  // when not empty, the exact request bytes expected
  // ERRPAHD: what standard error says about the answer
  std::string refusal = std::string(tickora::detail::Response::kNoStatusLine);
};

// A response whose header end falls at every possible receive boundary: the peer sends the bytes
// before the split, pauses so that they arrive as a receive of their own, then the rest.
void add_split_rows(std::vector<HostileRow> &rows) {
  const char *const kHeaderEnds[] = {"\r\n\r\n", "\n\n", "\n\r\n", "\n\r\r\nX: z\r\n\r\n"};
  for (const char *header_end : kHeaderEnds) {
    const std::string head = std::string("HTTP/1.0 200 OK\r\nX: y") + header_end;
    const std::string response = head + kBobjLine;
    for (std::size_t split = 1; split <= head.size(); ++split) {
      rows.push_back({"header end split at " + std::to_string(split) + " of " + testing::PrintToString(head),
                      {"BOBJ"},
                      {Script{ReadRequest(), Send(response.substr(0, split)), Stall(30ms),
                              Send(response.substr(split)), Close()}},
                      kBobjTable,
                      0,
                      0ms,
                      kSlack});
    }
  }
}

// 3000 symbols, half of them for the European server, read by a peer that waits a second before
// it reads each request. Loopback buffers take the whole request, so this proves that the client
// waits for a late reader within its bounds and that every byte of a long request arrives.
void add_slow_reader_rows(std::vector<HostileRow> &rows) {
  std::string symbols;
  std::string us_query;
  std::string eu_query;
  std::string us_answer;
  std::string eu_answer;
  std::string us_tables;
  std::string eu_tables;
  for (int i = 0; i < 3000; ++i) {
    const bool europe = i % 2 == 1;
    const std::string symbol = "S" + std::to_string(10000 + i) + (europe ? ".PA" : "");
    symbols += (i == 0 ? "" : "+") + symbol;
    std::string &query = europe ? eu_query : us_query;
    query += (query.empty() ? "" : "+") + symbol;
    (europe ? eu_answer : us_answer) += symbol + ",N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A\r\n";
    (europe ? eu_tables : us_tables) += no_data_table(symbol);
  }
  const std::vector<std::string> requests = {proxied_request(yahoo_us_stocks_server, quotes_path(us_query)),
                                             proxied_request(yahoo_eu_stocks_server, quotes_path(eu_query))};
  rows.push_back({"slow reader, 3000 symbols",
                  {symbols},
                  {Script{Stall(1000ms), ReadRequest(), Send(ok_response(us_answer)), Close()},
                   Script{Stall(1000ms), ReadRequest(), Send(ok_response(eu_answer)), Close()}},
                  us_tables + eu_tables,
                  0,
                  2000ms,
                  2000ms + kSlack,
                  5000ms,
                  20000ms,
                  requests});
  rows.push_back({"reader that never reads, 3000 symbols",
                  {symbols},
                  {Script{Stall(20s)}},
                  stocks_error(ERRRHEA),
                  1,
                  kIoTimeout,
                  kIoTimeout + kSlack});
}

std::vector<HostileRow> hostile_rows() {
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: text/csv\r\n";
  std::vector<HostileRow> rows = {
      {"silence after accept",
       {"BOBJ"},
       {Script{Stall(20s)}},
       stocks_error(ERRRHEA),
       1,
       kIoTimeout,
       kIoTimeout + kSlack},
      {"silence after the request, history",
       {"BOBJ", "2000/01/01", "2000/08/01"},
       {Script{ReadRequest(), Stall(20s)}},
       stocks_error(ERRRHEA),
       1,
       kIoTimeout,
       kIoTimeout + kSlack},
      {"one byte per second",
       {"BOBJ"},
       {Script{ReadRequest(), Drip(ok_response(kBobjLine), 1000ms)}},
       stocks_error(ERRRHEA),
       1,
       kTotalTimeout,
       kTotalTimeout + kSlack},
      {"reset in the header",
       {"BOBJ"},
       {Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\nContent-Ty"), Reset()}},
       stocks_error(ERRRHEA),
       1,
       0ms,
       kSlack},
      // The part before the reset parses as a whole line: a cut answer must not pass for a short one.
      {"reset in the body",
       {"BOBJ"},
       {Script{ReadRequest(), Send(ok_response(std::string(kBobjLine) + "IBM,INTERNATIONAL BUS")), Reset()}},
       stocks_error(ERRRHEA),
       1,
       0ms,
       kSlack},
      {"close after half the header",
       {"BOBJ"},
       {Script{ReadRequest(), Send(header.substr(0, header.size() / 2)), Close()}},
       stocks_error(ERRRHEA),
       1,
       0ms,
       kSlack},
      {"10 MiB of header without a blank line",
       {"BOBJ"},
       {Script{ReadRequest(), Send(endless_header(10u << 20)), Close()}},
       stocks_error(ERRRHEA),
       1,
       0ms,
       kSlack},
      // Over the response limit (256 MiB): a code, not the allocation failure. The long total
      // time-out makes sure that the limit, not the clock, ends the run.
      {"300 MiB body",
       {"BOBJ"},
       {Script{ReadRequest(), Send(header + "\r\n"), SendFill(300u << 20, 'x'), Close()}},
       stocks_error(ERRRHEA),
       1,
       0ms,
       30000ms,
       10000ms,
       60000ms},
      {"binary garbage, no line feed",
       {"BOBJ"},
       {Script{ReadRequest(), Send(garbage(65536)), Close()}},
       stocks_error(ERRRHEA),
       1,
       0ms,
       kSlack},
      {"binary garbage, then a blank line",
       {"BOBJ"},
       {Script{ReadRequest(), Send(garbage(65536) + "\r\n\r\n" + kBobjLine), Close()}},
       stocks_error(ERRPAHD),
       1,
       0ms,
       kSlack},
      {"zero byte before the header end",
       {"BOBJ"},
       {Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n" + std::string(1, '\0') + "\r\n\r\n" + kBobjLine),
               Close()}},
       stocks_error(ERRRHEA),
       1,
       0ms,
       kSlack},
      {"zero bytes first in the body",
       {"BOBJ"},
       {Script{ReadRequest(), Send(ok_response(std::string(64, '\0') + kBobjLine)), Close()}},
       stocks_error(ERRPCSV),
       1,
       0ms,
       kSlack},
      // The body ends at its first zero byte; what it hides is never parsed.
      {"zero bytes after a good line",
       {"BOBJ"},
       {Script{ReadRequest(), Send(ok_response(kBobjLine + std::string(64, '\0') + "X,1\n\0\0")), Close()}},
       kBobjTable,
       0,
       0ms,
       kSlack},
      {"zero bytes amid a history answer",
       {"BOBJ", "2000/01/01", "2000/08/01"},
       {Script{ReadRequest(),
               Send(ok_response("Date,Open,High,Low,Close,Volume\n1-Aug-00,1,2," + std::string(2, '\0') +
                                ",4,5\n")),
               Close()}},
       stocks_error(ERRPCSV),
       1,
       0ms,
       kSlack},
      {"every byte its own receive",
       {"BOBJ"},
       {Script{ReadRequest(), Drip(ok_response(kBobjLine), 1ms), Close()}},
       kBobjTable,
       0,
       0ms,
       kSlack},
  };
  add_split_rows(rows);
  add_slow_reader_rows(rows);
  return rows;
}

TEST(HostilePeer, ClientEndsWithTheCodeWithinItsBound) {
  for (const HostileRow &row : hostile_rows()) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{row.scripts};
    tickora::test::ProcessOptions options;
    options.env["TICKORA_IO_TIMEOUT_MS"] = std::to_string(row.io_timeout.count());
    options.env["TICKORA_TOTAL_TIMEOUT_MS"] = std::to_string(row.total_timeout.count());
    options.timeout = row.at_most + 10s;
    const auto result = tickora::test::run_client_via(peer, row.args, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, row.exit_status);
    EXPECT_EQ(result.err, tickora::test::stderr_for(row.out, row.refusal));
    // A whole table dump on failure would drown the row's label.
    EXPECT_TRUE(result.out == row.out) << "standard output, first 300 bytes: " << result.out.substr(0, 300);
    EXPECT_GE(result.elapsed, row.at_least);
    EXPECT_LE(result.elapsed, row.at_most);
    if (!row.requests.empty()) {
      EXPECT_TRUE(peer.requests() == row.requests);
    }
  }
}

}  // namespace
