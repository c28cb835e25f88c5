// The real tickora_client: dispatch by argument count, the usage text, the proxy errors, and both
// commands end to end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "detail/http.h"
#include "quote_peer.h"
#include "run_process.h"

namespace {

using tickora::test::kBobjLine;
using tickora::test::kBobjTable;
using tickora::test::kEu;
using tickora::test::kHistory;
using tickora::test::kOldServiceAnswer;
using tickora::test::kOldServiceLines;
using tickora::test::kUs;
using tickora::test::kXyzLine;
using tickora::test::kXyzTable;
using tickora::test::stocks_error;

using tickora::test::ok_response;
using tickora::test::ProcessOptions;
using tickora::test::quotes_path;
using tickora::test::run_client;

constexpr const char *kUsage =
    "Usage:\n"
    "To get stocks quotes:\n"
    "tickora \"symbol1+symbol2\"\n"
    "exemple > tickora_client \"^IXIC+35000.PA+BOBJ\"\n"
    "To get stock historical quotes:\n"
    "tickora symbol first_date last_date\n"
    "exemple > tickora_client BOBJ 2000/01/01 2000/08/01\n";

TEST(ClientUsage, EveryOtherArgumentCountPrintsUsage) {
  const std::vector<std::vector<std::string>> arg_lists = {
      {}, {"A", "B"}, {"A", "B", "C", "D"}, {"A", "B", "C", "D", "E"}, {"", ""}};
  ProcessOptions options;
  options.env["http_proxy"] = "bad";  // never read for the usage text
  for (const auto &args : arg_lists) {
    SCOPED_TRACE(args.size());
    const auto result = run_client(args, options);
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
  }
}

// --help and --version are answered without the network (a bad http_proxy would fail a request
// at once), an unknown "--" option is refused with status 2, and "--" ends the options.
TEST(ClientOptions, AnsweredBeforeAnyRequest) {
  const std::string help =
      std::string(kUsage) +
      "Options:\n"
      "  --help     print this text and exit\n"
      "  --version  print the version and exit\n"
      "  --         end of options: the arguments after it are taken as they are\n"
      "Environment:\n"
      "  http_proxy  the proxy every request goes through, e.g. http://127.0.0.1:8080\n"
      "              or socks5h://127.0.0.1:1080\n"
      "  no_proxy    the servers reached directly, as curl reads it, e.g. .lan,10.0.0.0/8\n";
  const std::string refused = "\nTry 'tickora_client --help'.\n";
  struct Row {
    const char *label;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  } rows[] = {
      {"help", {"--help"}, help, "", 0},
      {"help among a command's arguments", {"BOBJ", "2000/01/01", "--help"}, help, "", 0},
      {"version", {"--version"}, std::string("tickora_client ") + TICKORA_VERSION + "\n", "", 0},
      {"unknown option", {"--x"}, "", "tickora_client: unknown option '--x'" + refused, 2},
      {"unknown option in a history command",
       {"BOBJ", "--from=2000/01/01", "2000/08/01"},
       "",
       "tickora_client: unknown option '--from=2000/01/01'" + refused,
       2},
      {"an option after an unknown one is not read",
       {"--x", "--help"},
       "",
       "tickora_client: unknown option '--x'" + refused,
       2},
      {"after --, --help is a symbol",
       {"--", "--help"},
       "Proxy error (20)\n",
       "tickora_client: ERRPROX: proxy setting lacks a host or a port\n",
       1},
      {"one dash is a symbol",
       {"-x"},
       "Proxy error (20)\n",
       "tickora_client: ERRPROX: proxy setting lacks a host or a port\n",
       1},
      {"-- alone leaves no arguments", {"--"}, kUsage, "", 0},
  };
  ProcessOptions options;
  options.env["http_proxy"] = "bad";
  for (const auto &row : rows) {
    SCOPED_TRACE(row.label);
    const auto result = run_client(row.args, options);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.exit_status, row.status);
  }
}

TEST(ClientProxy, MalformedProxyEndsBeforeAnyRequest) {
  struct Row {
    const char *label;
    std::vector<std::string> args;
    const char *proxy;
  } rows[] = {
      {"quotes, no port", {"BOBJ"}, "http://gateway"},
      {"quotes, port not a number", {"BOBJ"}, "http://gateway:x"},
      {"quotes, short text", {"BOBJ"}, "abc"},
      {"quotes, port overflows", {"BOBJ"}, "http://gateway:4294967296"},
      {"history, no port", {"BOBJ", "2000/01/01", "2000/08/01"}, "http://gateway:"},
      {"empty symbol list still reads the proxy", {""}, "http://:3128"},
      {"empty host after credentials", {"BOBJ"}, "http://user:secret@:3128"},
      {"unclosed bracket", {"BOBJ"}, "http://[::1:3128"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    ProcessOptions options;
    options.env["http_proxy"] = row.proxy;
    const auto result = run_client(row.args, options);
    EXPECT_EQ(result.out, "Proxy error (20)\n");
    EXPECT_EQ(result.err, "tickora_client: ERRPROX: proxy setting lacks a host or a port\n");
    EXPECT_EQ(result.exit_status, 1);
  }
}

// The http_proxy forms people write: each one reaches the proxy, credentials as a second line.
TEST(ClientProxy, FormsPeopleWriteReachTheProxy) {
  struct Row {
    const char *label;
    std::string before_port;
    std::string after_port;
    std::string token;
  } rows[] = {
      {"scheme in upper case", "HTTP://127.0.0.1:", "", ""},
      {"no scheme", "127.0.0.1:", "", ""},
      {"trailing slash", "http://127.0.0.1:", "/", ""},
      {"credentials, percent-encoded", "http://user:p%40ss@127.0.0.1:", "", "dXNlcjpwQHNz"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    tickora::test::ScriptedPeer peer{
        tickora::test::answer_by_server({{kUs, tickora::test::ok_response(kBobjLine)}})};
    ProcessOptions options;
    options.env["http_proxy"] = row.before_port + std::to_string(peer.port()) + row.after_port;
    const auto result = run_client({"BOBJ"}, options);
    EXPECT_EQ(result.out, kBobjTable);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(peer.requests(), std::vector<std::string>{tickora::test::proxied_request(
                                   kUs, tickora::test::quotes_path("BOBJ"), row.token)});
  }
}

// Schemes and ports that no request can use: refused before anything is sent, with a line that
// names what was wrong.
TEST(ClientProxy, UnusableSchemesAndPortsTable) {
  tickora::test::ScriptedPeer peer{
      tickora::test::Script{tickora::test::ReadRequest(), tickora::test::Close()}};
  const std::string port = std::to_string(peer.port());
  const std::string supported = "\" is not supported; use http://, socks5:// or socks5h:// (or no scheme)\n";
  struct Row {
    std::string proxy;
    std::string err;  // after "tickora_client: ERRPROX: "
  };
  const std::vector<Row> rows = {
      {"https://127.0.0.1:" + port, "proxy scheme \"https" + supported},
      {"HTTPS://127.0.0.1:" + port, "proxy scheme \"HTTPS" + supported},
      {"socks4://127.0.0.1:" + port, "proxy scheme \"socks4" + supported},
      {"socks4a://127.0.0.1:" + port, "proxy scheme \"socks4a" + supported},
      {"ftp://user:secret@127.0.0.1:" + port, "proxy scheme \"ftp" + supported},
      {"http://127.0.0.1:0", "proxy port 0 is outside 1-65535\n"},
      {"socks5://127.0.0.1:65536", "proxy port 65536 is outside 1-65535\n"},
      {"http://127.0.0.1:-1", "proxy port -1 is outside 1-65535\n"},
      {"http://127.0.0.1:" + std::to_string(peer.port() + 65536),
       "proxy port " + std::to_string(peer.port() + 65536) + " is outside 1-65535\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.proxy);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"BOBJ"}, std::vector<std::string>{"BOBJ", "2000/1/1", "2000/8/1"}}) {
      ProcessOptions options;
      options.env["http_proxy"] = row.proxy;
      const auto result = run_client(args, options);
      EXPECT_EQ(result.out, "Proxy error (20)\n");
      EXPECT_EQ(result.err, "tickora_client: ERRPROX: " + row.err);
      EXPECT_EQ(result.exit_status, 1);
    }
  }
  EXPECT_EQ(peer.connections(), 0u);
}

// Both SOCKS5 forms from the client: the CONNECT names the service (socks5h) or its address looked
// up here (socks5, with the build whose servers are localhost, so the lookup stays on this machine),
// and the request goes through the tunnel in origin form.
TEST(ClientProxy, Socks5CarriesBothCommands) {
  using tickora::test::ReadBytes;
  using tickora::test::ReadRequest;
  using tickora::test::Send;
  const std::string greeting = std::string("\x05\x02\x00\x02", 4);
  const std::string auth = std::string("\x01\x05", 2) + "alice" + "\x06" + "s3cr@t";
  const std::string succeeded = std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38", 10);
  const auto connect_name = [](const std::string &name) {
    return std::string("\x05\x01\x00\x03", 4) + static_cast<char>(name.size()) + name +
           std::string("\x00\x50", 2);
  };
  struct Row {
    const char *label;
    std::string client;
    std::string scheme;
    std::vector<std::string> args;
    std::string server;
    std::string path;
    std::string body;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"socks5h, quotes",
       TICKORA_CLIENT_PATH,
       "socks5h",
       {"BOBJ"},
       kUs,
       quotes_path("BOBJ"),
       kBobjLine,
       kBobjTable},
      {"socks5h, history (ISO dates)",
       TICKORA_CLIENT_PATH,
       "SOCKS5H",
       {"ABC", "2001-02-03", "2001-12-31"},
       kHistory,
       "/table.csv?s=ABC&a=02&b=03&c=2001&d=12&e=31&f=2001&g=d&q=q&y=0&x=.csv",
       kOldServiceAnswer,
       kOldServiceLines},
      {"socks5, quotes",
       TICKORA_LOOPBACK_CLIENT_PATH,
       "socks5",
       {"BOBJ"},
       "localhost",
       quotes_path("BOBJ"),
       kBobjLine,
       kBobjTable},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const bool local_lookup = row.scheme == "socks5";
    // The address the client itself finds for localhost, as it would send it.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::string connect = connect_name(row.server);
    if (local_lookup) {
      ASSERT_EQ(::getaddrinfo("localhost", nullptr, &hints, &found), 0);
      const bool v6 = found->ai_family == AF_INET6;
      connect = std::string("\x05\x01\x00", 3) + (v6 ? '\x04' : '\x01');
      if (v6) {
        const auto *address = reinterpret_cast<const sockaddr_in6 *>(found->ai_addr);
        connect.append(reinterpret_cast<const char *>(&address->sin6_addr), 16);
      } else {
        const auto *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
        connect.append(reinterpret_cast<const char *>(&address->sin_addr), 4);
      }
      connect.append(std::string("\x00\x50", 2));
      ::freeaddrinfo(found);
    }
    tickora::test::ScriptedPeer peer{tickora::test::Script{
        ReadBytes(greeting.size()), Send(std::string("\x05\x02", 2)), ReadBytes(auth.size()),
        Send(std::string("\x01\x00", 2)), ReadBytes(connect.size()), Send(succeeded), ReadRequest(),
        Send(ok_response(row.body)), tickora::test::Close()}};
    ProcessOptions options;
    options.env["http_proxy"] = row.scheme + "://alice:s3cr%40t@127.0.0.1:" + std::to_string(peer.port());
    const auto result = tickora::test::run_process(row.client, row.args, options);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(peer.requests(),
              (std::vector<std::string>{greeting, auth, connect,
                                        tickora::test::direct_request(row.server, row.path)}));
  }
}

// A SOCKS5 refusal reaches the person who ran the client.
TEST(ClientProxy, Socks5RefusalSaysWhy) {
  using tickora::test::ReadBytes;
  using tickora::test::Send;
  const std::string connect =
      std::string("\x05\x01\x00\x03", 4) + static_cast<char>(kUs.size()) + kUs + std::string("\x00\x50", 2);
  tickora::test::ScriptedPeer peer{tickora::test::Script{
      ReadBytes(3), Send(std::string("\x05\x00", 2)), ReadBytes(connect.size()),
      Send(std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10)), tickora::test::Close()}};
  ProcessOptions options;
  options.env["http_proxy"] = "socks5h://127.0.0.1:" + std::to_string(peer.port());
  const auto result = run_client({"BOBJ"}, options);
  EXPECT_EQ(result.out, "Error in getting stocks (3)\n");
  EXPECT_EQ(result.err, "tickora_client: ERRCONN: SOCKS5 proxy: connection refused by destination host\n");
  EXPECT_EQ(result.exit_status, 1);
}

// One note per symbol the service knows nothing of; the tables and the status are as before.
TEST(ClientQuotes, NoteForEachSymbolWithoutData) {
  using tickora::test::answer_by_server;
  tickora::test::ScriptedPeer peer{answer_by_server(
      {{kUs,
        ok_response(std::string(kXyzLine) + kBobjLine + "QQQQ,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A,N/A\n")}})};
  const auto result = tickora::test::run_client_via(peer, {"XYZ+BOBJ+QQQQ"});
  EXPECT_EQ(result.out, kXyzTable + kBobjTable + tickora::test::no_data_table("QQQQ"));
  EXPECT_EQ(result.err,
            "tickora_client: no data for XYZ (the service knows no such symbol)\n"
            "tickora_client: no data for QQQQ (the service knows no such symbol)\n");
  EXPECT_EQ(result.exit_status, 0);
}

}  // namespace

// ---- Current quotes, end to end through a scripted proxy ----
namespace {

using tickora::test::answer_by_server;
using tickora::test::ok_response;
using tickora::test::proxied_request;
using tickora::test::quotes_path;
using tickora::test::run_client_via;
using tickora::test::ScriptedPeer;

struct QuoteRow {
  const char *label;
  std::string symbols;                         // the one argument
  std::map<std::string, std::string> answers;  // server -> whole response
  std::vector<std::string> requests;           // expected request bytes, in order
  std::string out;                             // expected standard output
  int exit_status;
};

std::vector<QuoteRow> quote_rows() {
  const std::string us_ixic_bobj = proxied_request(kUs, quotes_path("^IXIC+BOBJ"));
  return {
      {"us and european symbols: two requests, US first",
       "^IXIC+35000.PA+BOBJ",
       {{kUs, ok_response(std::string(kXyzLine) + kBobjLine)}, {kEu, ok_response(kXyzLine)}},
       {us_ixic_bobj, proxied_request(kEu, quotes_path("35000.PA"))},
       std::string(kXyzTable) + kBobjTable + kXyzTable,
       0},
      {"one server only",
       "BOBJ",
       {{kUs, ok_response(kBobjLine)}},
       {proxied_request(kUs, quotes_path("BOBJ"))},
       kBobjTable,
       0},
      {"european only",
       "35000.PA",
       {{kEu, ok_response(kXyzLine)}},
       {proxied_request(kEu, quotes_path("35000.PA"))},
       kXyzTable,
       0},
      {"empty pieces skipped",
       "+BOBJ++^IXIC+",
       {{kUs, ok_response(kBobjLine)}},
       {proxied_request(kUs, quotes_path("BOBJ+^IXIC"))},
       kBobjTable,
       0},
      {"duplicates kept",
       "BOBJ+BOBJ",
       {{kUs, ok_response(std::string(kBobjLine) + kBobjLine)}},
       {proxied_request(kUs, quotes_path("BOBJ+BOBJ"))},
       std::string(kBobjTable) + kBobjTable,
       0},
      {"empty argument: nothing at all", "", {}, {}, "", 0},
      {"only plus signs: nothing at all", "+++", {}, {}, "", 0},
      {"us failure: europe never asked",
       "BOBJ+35000.PA",
       {{kEu, ok_response(kXyzLine)}},
       {proxied_request(kUs, quotes_path("BOBJ"))},
       "Error in getting stocks (7)\n",
       1},
      {"europe fails after a good US answer",
       "BOBJ+35000.PA",
       {{kUs, ok_response(kBobjLine)}},
       {proxied_request(kUs, quotes_path("BOBJ")), proxied_request(kEu, quotes_path("35000.PA"))},
       "Error in getting stocks (7)\n",
       1},
      {"answer without a line",
       "BOBJ",
       {{kUs, ok_response("no line end")}},
       {proxied_request(kUs, quotes_path("BOBJ"))},
       "Error in getting stocks (8)\n",
       1},
      {"short line",
       "BOBJ",
       {{kUs, ok_response("BOBJ,1,2\n")}},
       {proxied_request(kUs, quotes_path("BOBJ"))},
       "Error in getting stocks (8)\n",
       1},
      {"injection attempts are encoded",
       "A B+C\r\nD+E&f=x+F#+G\tH+\xc3\xa9",
       {{kUs, ok_response(kXyzLine)}},
       {proxied_request(kUs, quotes_path("A%20B+C%0D%0AD+E%26f=x+F%23+G%09H+%C3%A9"))},
       kXyzTable,
       0},
  };
}

TEST(ClientQuotes, EndToEndTable) {
  for (const QuoteRow &row : quote_rows()) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{answer_by_server(row.answers)};
    const auto result = run_client_via(peer, {row.symbols});
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, tickora::test::stderr_for(row.out));
    EXPECT_EQ(result.exit_status, row.exit_status);
    EXPECT_EQ(peer.requests(), row.requests);
  }
}

// Every row of a table is 40 columns, unless its value text takes 25 columns or more.
void expect_rows_of_40_columns(const std::string &out) {
  std::size_t at = 0;
  for (std::size_t end = out.find('\n'); end != std::string::npos; at = end + 1, end = out.find('\n', at)) {
    const std::string line = out.substr(at, end - at);
    if (line.rfind("| ", 0) != 0 || line.size() < 15) continue;
    const std::string value = line.substr(13, line.size() - 13 - 2);  // "| LABEL     | " ... " |"
    const std::size_t last = value.find_last_not_of(' ');
    if (last == std::string::npos || last < 24) {
      EXPECT_EQ(line.size(), 40u) << line;
    }
  }
}

TEST(ClientQuotes, ColumnWidths) {
  struct Row {
    const char *label;
    const char *line;
    std::vector<std::string> rows;  // table rows expected somewhere in the output
  } rows[] = {
      {"20-character symbol whole, 21 cut",
       "ABCDEFGHIJKLMNOPQRST,ABCDEFGHIJKLMNOPQRSTU,1,d,t,0,0,0,0,0\n",
       {"| Symbol    | ABCDEFGHIJKLMNOPQRST     |\n", "| Name      | ABCDEFGHIJKLMNOPQRST     |\n"}},
      {"quoted name loses its closing quote",
       "\"X\",\"ABCDEFGHIJKLMNOPQRS\",1,d,t,0,0,0,0,0\n",
       {"| Symbol    | \"X\"                      |\n", "| Name      | \"ABCDEFGHIJKLMNOPQRS     |\n"}},
      {"negative change", "X,N,10,d,t,-0.75,0,0,0,0\n", {"| Var       | -0.75  (-6.98 %)         |\n"}},
      {"percentage of six characters",
       "X,N,9,d,t,-1.025,0,0,0,0\n",
       {"| Var       | -1.02  (-10.22 %)        |\n"}},
      {"wide price and volume",
       "X,N,12345.5,d,t,0,0,0,0,1234567890\n",
       {"| Price     | 12345.50                 |\n", "| Volume    | 1234567890               |\n"}},
      {"index above 10,000 with a 10-digit volume",
       "^X,INDEX,18321.47,d,t,12.5,18300.25,18330.75,18290.5,6234567890\n",
       {"| Price     | 18321.47                 |\n", "| Yesterday | 18308.97                 |\n",
        "| Open      | 18300.25                 |\n", "| Min       | 18290.50                 |\n",
        "| Max       | 18330.75                 |\n", "| Var       | 12.50  ( 0.07 %)         |\n",
        "| Volume    | 6234567890               |\n"}},
      {"price above 100,000 and the largest 64-bit volume",
       "X,N,478123.45,d,t,-1000.05,478000,478200,477000.5,9223372036854775807\n",
       {"| Price     | 478123.45                |\n", "| Yesterday | 479123.50                |\n",
        "| Var       | -1000.05 (-0.21 %)       |\n", "| Volume    | 9223372036854775807      |\n"}},
      {"volume past 64 bits saturates",
       "X,N,1,d,t,0,0,0,0,99999999999999999999\n",
       {"| Volume    | 9223372036854775807      |\n"}},
      {"FX rate, coin and penny stock at two decimals",
       "EURUSD=X,EUR/USD,1.083517,d,t,-0.0024,0.00000412,0.0217,1.0835,0\n",
       {"| Price     | 1.08                     |\n", "| Yesterday | 1.09                     |\n",
        "| Open      | 0.00                     |\n", "| Max       | 0.02                     |\n",
        "| Var       | -0.00  (-0.22 %)         |\n"}},
      {"wide change and percentage",
       "X,N,20000,d,t,10000.5,0,0,0,0\n",
       {"| Var       | 10000.50 (100.01 %)      |\n"}},
      {"values of 24, 25 and 26 columns",
       "X,N,1e20,d,t,0,1e21,1e22,-1e21,0\n",
       {"| Price     | 100000000000000000000.00 |\n", "| Open      | 1000000000000000000000.00 |\n",
        "| Max       | 10000000000000000000000.00 |\n", "| Min       | -1000000000000000000000.00 |\n"}},
      {"zero previous close",
       "X,N,5,d,t,5,0,0,0,0\n",
       {"| Yesterday | 0.00                     |\n", "| Var       | 5.00   ( 0.00 %)         |\n"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{answer_by_server({{kUs, ok_response(row.line)}})};
    const auto result = run_client_via(peer, {"X"});
    EXPECT_EQ(result.exit_status, 0);
    for (const std::string &expected : row.rows)
      EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
    expect_rows_of_40_columns(result.out);
  }
}

TEST(ClientQuotes, TransportFailuresReachTheMessage) {
  struct Row {
    const char *label;
    tickora::test::Script script;
    int code;
  } rows[] = {
      // Each peer reads the request first: a close racing the connect would be a connect failure.
      {"peer closes at once", {tickora::test::ReadRequest(), tickora::test::Close()}, ERRRHEA},
      {"reset in the header",
       {tickora::test::ReadRequest(), tickora::test::Send("HTTP/1.0 200"), tickora::test::Reset()},
       ERRRHEA},
      {"status 404",
       {tickora::test::ReadRequest(), tickora::test::Send("HTTP/1.0 404 Not Found\r\n\r\n"),
        tickora::test::Close()},
       ERRPAHD},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{tickora::test::Script{row.script}};
    const auto result = run_client_via(peer, {"BOBJ"});
    EXPECT_EQ(result.out, stocks_error(row.code));
    EXPECT_EQ(result.exit_status, 1);
  }
  tickora::test::ProcessOptions options;
  options.env["http_proxy"] = "http://proxy.invalid:3128";
  EXPECT_EQ(run_client({"BOBJ"}, options).out, "Error in getting stocks (1)\n");
  const tickora::test::RefusingPort refusing;
  options.env["http_proxy"] = refusing.proxy_url();
  EXPECT_EQ(run_client({"BOBJ"}, options).out, "Error in getting stocks (3)\n");
}

}  // namespace

// ---- History, end to end through a scripted proxy ----
namespace {

using tickora::test::ok_response;
using tickora::test::proxied_request;
using tickora::test::run_client_via;
using tickora::test::ScriptedPeer;

std::string history_request(const std::string &query) {
  return proxied_request(kHistory, "/table.csv?s=" + query + "&g=d&q=q&y=0&x=.csv");
}

struct HistoryRow {
  const char *label;
  std::vector<std::string> args;  // symbol, first date, last date
  std::string body;               // the answer's body (status 200)
  std::string query;              // expected query up to "&g=", or "" when nothing may be sent
  std::string out;
  int exit_status;
};

std::vector<HistoryRow> history_rows() {
  const std::string long_symbol(300, 'S');
  const std::string long_year(196, '2');
  return {
      {"the old service's answer",
       {"ABC", "2001/02/03", "2001/12/31"},
       kOldServiceAnswer,
       "ABC&a=02&b=03&c=2001&d=12&e=31&f=2001",
       kOldServiceLines,
       0},
      {"fields as typed",
       {"BOBJ", "2001/2/3", "2001/12/31"},
       kOldServiceAnswer,
       "BOBJ&a=2&b=3&c=2001&d=12&e=31&f=2001",
       kOldServiceLines,
       0},
      {"ISO dates: the same request bytes",
       {"ABC", "2001-02-03", "2001-12-31"},
       kOldServiceAnswer,
       "ABC&a=02&b=03&c=2001&d=12&e=31&f=2001",
       kOldServiceLines,
       0},
      {"one ISO date, one slash date",
       {"ABC", "2001-2-3", "2001/12/31"},
       kOldServiceAnswer,
       "ABC&a=2&b=3&c=2001&d=12&e=31&f=2001",
       kOldServiceLines,
       0},
      {"ISO date lacks a part",
       {"X", "2000-08", "2000/8/1"},
       kOldServiceAnswer,
       "",
       "Error in getting stocks (30)\n",
       1},
      {"doubled, outer and fourth fields",
       {"X", "2001//02/03", "/2002/03/04/05"},
       kOldServiceAnswer,
       "X&a=02&b=03&c=2001&d=03&e=04&f=2002",
       kOldServiceLines,
       0},
      {"padding, wide price, volume 0",
       {"X", "2000/1/1", "2000/8/1"},
       "Date,Open,High,Low,Close\n1-Aug-00,12345.5,46.5,44.125,999.999,0\n5-Mar-99,45.25,0,0,0\n",
       "X&a=1&b=1&c=2000&d=8&e=1&f=2000",
       "000801,12345.500,  46.500,  44.125, 999.999,0\n990305,  45.250,   0.000,   0.000,   0.000,0\n",
       0},
      {"exact numbers: index, price above 100,000, FX, coin, penny stock, futures, 64-bit volumes",
       {"X", "2000/1/1", "2000/8/1"},
       "Date,Open,High,Low,Close,Volume\n"
       "1-Aug-00,18321.47,18330.75,18290.5,18321.47,6234567890\n"
       "2-Aug-00,478123.45,478200,478000.125,478123.45,9223372036854775807\n"
       "3-Aug-00,1.083517,1.0859,1.0835,0.00000412,99999999999999999999\n"
       "4-Aug-00,0.0217,0.0220,0.0210,-37.63,-6234567890\n",
       "X&a=1&b=1&c=2000&d=8&e=1&f=2000",
       "000801,18321.470,18330.750,18290.500,18321.470,6234567890\n"
       "000802,478123.450,478200.000,478000.125,478123.450,9223372036854775807\n"
       "000803,   1.084,   1.086,   1.083,   0.000,9223372036854775807\n"
       "000804,   0.022,   0.022,   0.021, -37.630,-6234567890\n",
       0},
      {"no data",
       {"X", "2000/1/1", "2000/8/1"},
       "<p>No data available</p>\n",
       "X&a=1&b=1&c=2000&d=8&e=1&f=2000",
       "Error in getting stocks (40)\n",
       1},
      {"no prices",
       {"X", "2000/1/1", "2000/8/1"},
       "No Prices in this date range\n",
       "X&a=1&b=1&c=2000&d=8&e=1&f=2000",
       "Error in getting stocks (50)\n",
       1},
      {"both markers: no data wins",
       {"X", "2000/1/1", "2000/8/1"},
       "No Prices in this date range\nNo data available\n",
       "X&a=1&b=1&c=2000&d=8&e=1&f=2000",
       "Error in getting stocks (40)\n",
       1},
      {"marker in other capitalisation is handed on",
       {"X", "2000/1/1", "2000/8/1"},
       "no data available\n",
       "X&a=1&b=1&c=2000&d=8&e=1&f=2000",
       "Error in getting stocks (8)\n",
       1},
      {"header only",
       {"X", "2000/1/1", "2000/8/1"},
       "Date,Open,High,Low,Close,Volume\n",
       "X&a=1&b=1&c=2000&d=8&e=1&f=2000",
       "Error in getting stocks (8)\n",
       1},
      {"first date lacks a part",
       {"X", "2000/08", "2000/8/1"},
       kOldServiceAnswer,
       "",
       "Error in getting stocks (30)\n",
       1},
      {"last date lacks a part",
       {"X", "2000/8/1", "//2000//"},
       kOldServiceAnswer,
       "",
       "Error in getting stocks (30)\n",
       1},
      {"empty date", {"X", "", "2000/8/1"}, kOldServiceAnswer, "", "Error in getting stocks (30)\n", 1},
      {"injection attempts are encoded",
       {"A&g=w", "2001/02/03&y=9", "2001/1 2/3#"},
       kOldServiceAnswer,
       "A%26g=w&a=02&b=03%26y=9&c=2001&d=1%202&e=3%23&f=2001",
       kOldServiceLines,
       0},
      {"long symbol and date sent whole",
       {long_symbol, long_year + "/1/1", "2001/1/1"},
       kOldServiceAnswer,
       long_symbol + "&a=1&b=1&c=" + long_year + "&d=1&e=1&f=2001",
       kOldServiceLines,
       0},
  };
}

TEST(ClientHistory, EndToEndTable) {
  for (const HistoryRow &row : history_rows()) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{tickora::test::Script{
        tickora::test::ReadRequest(), tickora::test::Send(ok_response(row.body)), tickora::test::Close()}};
    const auto result = run_client_via(peer, row.args);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, tickora::test::stderr_for(row.out));
    EXPECT_EQ(result.exit_status, row.exit_status);
    const std::vector<std::string> expected =
        row.query.empty() ? std::vector<std::string>{} : std::vector<std::string>{history_request(row.query)};
    EXPECT_EQ(peer.requests(), expected);
    if (row.query.empty()) {
      EXPECT_EQ(peer.connections(), 0u);
    }
  }
}

TEST(ClientHistory, TransportFailureReachesTheMessage) {
  ScriptedPeer peer{tickora::test::Script{tickora::test::ReadRequest(),
                                          tickora::test::Send("HTTP/1.0 302 Found\r\nLocation: x\r\n\r\n"),
                                          tickora::test::Close()}};
  const auto result = run_client_via(peer, {"X", "2000/1/1", "2000/8/1"});
  EXPECT_EQ(result.out, "Error in getting stocks (7)\n");
  EXPECT_EQ(result.exit_status, 1);
}

// Answers that give their Content-Length: one cut before its end prints no data at all, and one
// that is complete ends the client at once though the peer holds the connection open.
TEST(ClientContentLength, CutAndHeldAnswersTable) {
  const auto with_length = [](const std::string &body, std::size_t length) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/csv\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n" + body;
  };
  const std::string history = kOldServiceAnswer;
  const std::string quotes = std::string(kBobjLine) + kBobjLine;
  const std::vector<std::string> history_args = {"ABC", "2001/02/03", "2001/12/31"};
  struct Row {
    const char *label;
    std::vector<std::string> args;
    tickora::test::Script script;
    std::string out;
    int exit_status;
  };
  const std::vector<Row> rows = {
      {"history cut inside its days",
       history_args,
       {tickora::test::ReadRequest(), tickora::test::Send(with_length(history.substr(0, 60), history.size())),
        tickora::test::Close()},
       stocks_error(ERRRHEA),
       1},
      {"history cut a byte short",
       history_args,
       {tickora::test::ReadRequest(), tickora::test::Send(with_length(history, history.size() + 1)),
        tickora::test::Close()},
       stocks_error(ERRRHEA),
       1},
      {"quotes cut inside the second line",
       {"BOBJ"},
       {tickora::test::ReadRequest(),
        tickora::test::Send(with_length(quotes.substr(0, std::strlen(kBobjLine) + 10), quotes.size())),
        tickora::test::Close()},
       stocks_error(ERRRHEA),
       1},
      {"history complete, the connection held open",
       history_args,
       {tickora::test::ReadRequest(), tickora::test::Send(with_length(history, history.size())),
        tickora::test::Stall(std::chrono::seconds{10})},
       kOldServiceLines,
       0},
      {"quotes complete, bytes after the length, the connection held open",
       {"BOBJ"},
       {tickora::test::ReadRequest(), tickora::test::Send(with_length(quotes + "junk", quotes.size())),
        tickora::test::Stall(std::chrono::seconds{10})},
       std::string(kBobjTable) + kBobjTable,
       0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{row.script};
    const auto result = run_client_via(peer, row.args);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.exit_status, row.exit_status);
    EXPECT_LT(result.elapsed, std::chrono::seconds{1});
  }
}

// The answer's markers are found wherever the pieces of the answer are cut; the pauses between
// the sends make the client receive each piece on its own.
tickora::test::Script answer_in_pieces(const std::vector<std::string> &pieces) {
  tickora::test::Script script{tickora::test::ReadRequest(),
                               tickora::test::Send("HTTP/1.0 200 OK\r\nContent-Type: text/csv\r\n\r\n")};
  for (const std::string &piece : pieces) {
    script.steps.push_back(tickora::test::Stall(std::chrono::milliseconds{40}));
    script.steps.push_back(tickora::test::Send(piece));
  }
  script.steps.push_back(tickora::test::Close());
  return script;
}

TEST(ClientHistory, MarkersCutAcrossPiecesTable) {
  const std::string header = "Date,Open,High,Low,Close,Volume\n";
  const std::string day = "1-Aug-00,44.75,45.50,44.25,45.25,1234567\n";
  struct Row {
    const char *label;
    tickora::test::Script script;
    std::string out;
    int exit_status = 1;
  };
  const std::vector<Row> rows = {
      {"no data cut in two", answer_in_pieces({header + "<p>No data av", "ailable</p>\n"}),
       stocks_error(ERRDATA)},
      {"no prices cut in two", answer_in_pieces({"No Prices in th", "is date range\n"}),
       stocks_error(ERRRANG)},
      {"no data in three pieces, the middle one a byte",
       answer_in_pieces({header + "No data a", "v", "ailable\n"}), stocks_error(ERRDATA)},
      {"no data one byte at a time",
       tickora::test::Script{tickora::test::ReadRequest(),
                             tickora::test::Drip(tickora::test::ok_response("No data available\n"),
                                                 std::chrono::milliseconds{2}),
                             tickora::test::Close()},
       stocks_error(ERRDATA)},
      {"no prices early, no data late, both cut",
       answer_in_pieces(
           {header + "No Prices in this da", "te range\n" + day + day, day + "No da", "ta available\n"}),
       stocks_error(ERRDATA)},
      {"no data after good days", answer_in_pieces({header + day + day + "No data a", "vailable\n"}),
       stocks_error(ERRDATA)},
      {"no prices after good days", answer_in_pieces({header + day + "No Prices in this date r", "ange"}),
       stocks_error(ERRRANG)},
      {"no prices before a short day line",
       answer_in_pieces({header + "No Prices in", " this date range\n", "1-Aug-00,1\n"}),
       stocks_error(ERRRANG)},
      {"bytes between the halves: no marker",
       answer_in_pieces({header + day + "No data av", "zz", "ailable\n"}), stocks_error(ERRPCSV)},
      {"no prices with its last byte replaced: no marker",
       answer_in_pieces({header + day + "No Prices in this date rang", "x", "e\n"}), stocks_error(ERRPCSV)},
      {"short day line, then no data",
       answer_in_pieces({header + day + "1-Aug-00,1\n", "No data available\n"}), stocks_error(ERRDATA)},
      {"a marker behind a zero byte is not read",
       answer_in_pieces({header + day, std::string("\0No data av", 11), "ailable\n"}),
       "000801,  44.750,  45.500,  44.250,  45.250,1234567\n", 0},
      {"reset after good days",
       tickora::test::Script{tickora::test::ReadRequest(),
                             tickora::test::Send(tickora::test::ok_response(header + day + day + "1-Aug")),
                             tickora::test::Stall(std::chrono::milliseconds{40}), tickora::test::Reset()},
       stocks_error(ERRRHEA)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{row.script};
    const auto result = run_client_via(peer, {"X", "2000/1/1", "2000/8/1"});
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, tickora::test::stderr_for(row.out));
    EXPECT_EQ(result.exit_status, row.exit_status);
  }
}

// Each marker, cut at every byte, after a good day line: the day is dropped and the code printed.
TEST(ClientHistory, MarkerCutAtEveryByte) {
  const std::string before = "Date,Open,High,Low,Close,Volume\n1-Aug-00,44.75,45.50,44.25,45.25,1234567\n<p>";
  const std::pair<std::string, int> markers[] = {{"No data available", ERRDATA},
                                                 {"No Prices in this date range", ERRRANG}};
  for (const auto &[marker, code] : markers) {
    for (std::size_t cut = 1; cut < marker.size(); ++cut) {
      SCOPED_TRACE(marker.substr(0, cut) + " | " + marker.substr(cut));
      ScriptedPeer peer{answer_in_pieces({before + marker.substr(0, cut), marker.substr(cut) + "</p>\n"})};
      const auto result = run_client_via(peer, {"X", "2000/1/1", "2000/8/1"});
      EXPECT_EQ(result.out, stocks_error(code));
      EXPECT_EQ(result.exit_status, 1);
    }
  }
}

// A long answer in 1000-byte pieces prints the lines it prints when it arrives at once.
TEST(ClientHistory, LongAnswerInPiecesPrintsTheSameLines) {
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string body = "Date,Open,High,Low,Close,Volume,Adj. Close\n";
  constexpr int kDays = 5000;
  for (int i = 0; i < kDays; ++i) {
    char line[128];
    // Now and then a leading comma, which sends the line down the parser's general path.
    std::snprintf(line, sizeof line, "%s%d-%s-%02d,%d.%02d,%d.%02d,%d.%02d,%d.%02d,%d,%d.%02d\n",
                  i % 97 == 0 ? "," : "", 1 + i % 28, kMonths[i % 12], i % 100, 10 + i % 400, i % 100,
                  11 + i % 400, (i * 7) % 100, 9 + i % 400, (i * 3) % 100, 10 + i % 401, (i * 11) % 100,
                  1000 + i * 37, 10 + i % 401, (i * 11) % 100);
    body += line;
  }
  const std::vector<std::string> args = {"X", "2000/1/1", "2000/8/1"};
  ScriptedPeer at_once{tickora::test::Script{tickora::test::ReadRequest(),
                                             tickora::test::Send(ok_response(body)), tickora::test::Close()}};
  const auto whole = run_client_via(at_once, args);
  ScriptedPeer in_pieces{tickora::test::Script{
      tickora::test::ReadRequest(),
      tickora::test::SendInPieces(ok_response(body), 1000, std::chrono::milliseconds{1}),
      tickora::test::Close()}};
  const auto pieces = run_client_via(in_pieces, args);
  ASSERT_EQ(whole.exit_status, 0) << whole.out.substr(0, 200);
  EXPECT_EQ(pieces.exit_status, 0);
  EXPECT_EQ(std::count(whole.out.begin(), whole.out.end(), '\n'), kDays);
  EXPECT_EQ(whole.out.substr(0, whole.out.find('\n') + 1),
            "000101,  10.000,  11.000,   9.000,  10.000,1000\n");
  EXPECT_TRUE(pieces.out == whole.out)
      << "first difference at byte "
      << std::distance(
             pieces.out.begin(),
             std::mismatch(pieces.out.begin(), pieces.out.end(), whole.out.begin(), whole.out.end()).first);
  EXPECT_EQ(pieces.err, "");
}

}  // namespace

// ---- The direct path: origin-form requests to port 80, in a private network namespace ----
namespace {

using tickora::test::ok_response;
using tickora::test::ScriptedPeer;

TEST(Port80Client, BothCommandsGoDirectlyToTheirServers) {
  // Only inside the namespace that client_port80_netns makes: the host's port 80 is not ours.
  if (std::getenv("TICKORA_NETNS") == nullptr || !tickora::test::can_listen_on(80)) {
    GTEST_SKIP() << "port 80 is served only in a private network namespace (ctest -R client_port80_netns)";
  }
  ScriptedPeer peer{
      [](const std::string &request) {
        const bool history = request.rfind("GET /table.csv?", 0) == 0;
        return tickora::test::Script{
            tickora::test::Send(ok_response(history ? kOldServiceAnswer : std::string(kXyzLine) + kBobjLine)),
            tickora::test::Close()};
      },
      tickora::test::PeerOptions{80, false}};
  const auto run = [](const std::vector<std::string> &args) {
    tickora::test::ProcessOptions options;
    options.env["http_proxy"] = std::nullopt;
    return tickora::test::run_process(TICKORA_LOOPBACK_CLIENT_PATH, args, options);
  };
  const auto quotes = run({"^IXIC+35000.PA+BOBJ"});
  EXPECT_EQ(quotes.exit_status, 0);
  EXPECT_EQ(quotes.out, std::string(kXyzTable) + kBobjTable + kXyzTable + kBobjTable);
  const auto history = run({"ABC", "2001/02/03", "2001/12/31"});
  EXPECT_EQ(history.exit_status, 0);
  EXPECT_EQ(history.out, kOldServiceLines);
  EXPECT_EQ(
      peer.requests(),
      (std::vector<std::string>{
          tickora::test::direct_request("localhost", "/d/quotes.csv?s=^IXIC+BOBJ&f=snl1d1t1c1ohgv&e=.csv"),
          tickora::test::direct_request("localhost", "/d/quotes.csv?s=35000.PA&f=snl1d1t1c1ohgv&e=.csv"),
          tickora::test::direct_request(
              "localhost", "/table.csv?s=ABC&a=02&b=03&c=2001&d=12&e=31&f=2001&g=d&q=q&y=0&x=.csv")}));
}

// no_proxy and NO_PROXY as curl reads them: a matching service is reached directly whatever
// http_proxy says, any other through the proxy.
TEST(Port80Client, NoProxyFormsTable) {
  if (std::getenv("TICKORA_NETNS") == nullptr || !tickora::test::can_listen_on(80)) {
    GTEST_SKIP() << "port 80 is served only in a private network namespace (ctest -R client_port80_netns)";
  }
  struct Row {
    const char *label;
    std::optional<std::string> lower, upper;  // no_proxy, NO_PROXY
    std::string proxy_scheme;
    bool direct;
  };
  const std::vector<Row> rows = {
      {"the name", "localhost", std::nullopt, "http://", true},
      {"upper case and a trailing dot", "LocalHost.", std::nullopt, "http://", true},
      {"a leading dot, in a list with blanks", " other.example , .localhost", std::nullopt, "http://", true},
      {"star", "*", std::nullopt, "socks5h://", true},
      {"NO_PROXY when no_proxy is unset", std::nullopt, "localhost", "http://", true},
      {"no_proxy before NO_PROXY", "other.example", "localhost", "http://", false},
      {"a subdomain does not cover its parent", "a.localhost", std::nullopt, "http://", false},
      {"an address entry does not cover a name", "127.0.0.1", std::nullopt, "http://", false},
      {"an empty list", "", std::nullopt, "http://", false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer origin{
        tickora::test::Script{tickora::test::ReadRequest(), tickora::test::Send(ok_response(kBobjLine)),
                              tickora::test::Close()},
        tickora::test::PeerOptions{80, false}};
    ScriptedPeer proxy{tickora::test::Script{
        tickora::test::ReadRequest(), tickora::test::Send(ok_response(kXyzLine)), tickora::test::Close()}};
    tickora::test::ProcessOptions options;
    options.env["http_proxy"] = row.proxy_scheme + "127.0.0.1:" + std::to_string(proxy.port());
    options.env["no_proxy"] = row.lower;
    options.env["NO_PROXY"] = row.upper;
    const auto result = tickora::test::run_process(TICKORA_LOOPBACK_CLIENT_PATH, {"BOBJ"}, options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, row.direct ? kBobjTable : kXyzTable);
    EXPECT_EQ(origin.connections(), row.direct ? 1u : 0u);
    EXPECT_EQ(proxy.connections(), row.direct ? 0u : 1u);
    if (row.direct) {
      EXPECT_EQ(origin.requests(), std::vector<std::string>{tickora::test::direct_request(
                                       "localhost", "/d/quotes.csv?s=BOBJ&f=snl1d1t1c1ohgv&e=.csv")});
    }
  }
}

}  // namespace

// ---- Errors a person can read, and output that cannot be written ----
namespace {

using tickora::test::ok_response;
using tickora::test::ScriptedPeer;

// Every code the client can meet from outside: standard output keeps its line, and standard error
// gets "tickora_client: NAME: MESSAGE" from the error table. (ERRSOCK and ERRWHEA need a system
// that refuses sockets or a peer whose buffers fill before the request is out; the same line
// reports them.)
TEST(ClientErrors, StandardErrorLineForEachCode) {
  const tickora::test::RefusingPort refusing;
  const std::string refused_proxy = refusing.proxy_url();

  const std::vector<std::string> history = {"X", "2000/1/1", "2000/8/1"};
  struct Row {
    std::vector<std::string> args;
    std::string proxy;  // "" : the scripted peer
    std::string body;   // the peer's status 200 body, or the whole response when it starts with HTTP
    std::string out;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{"BOBJ"},
       "http://proxy.invalid:3128",
       "",
       "Error in getting stocks (1)\n",
       "tickora_client: ERRHOST: host name does not resolve\n"},
      {{"BOBJ"},
       refused_proxy,
       "",
       "Error in getting stocks (3)\n",
       "tickora_client: ERRCONN: connection to the host failed\n"},
      {{"BOBJ"},
       "",
       "HTTP/1.0 200 OK\r\nContent-Length: 99\r\n\r\nBOBJ",
       "Error in getting stocks (5)\n",
       "tickora_client: ERRRHEA: response was cut off, stalled or too large\n"},
      {{"BOBJ"},
       "",
       "HTTP/1.0 404 Not Found\r\n\r\n",
       "Error in getting stocks (7)\n",
       "tickora_client: ERRPAHD: HTTP 404 Not Found\n"},
      {{"BOBJ"},
       "",
       "no line",
       "Error in getting stocks (8)\n",
       "tickora_client: ERRPCSV: response body yielded no record\n"},
      {{"BOBJ"},
       "http://proxy.example",
       "",
       "Proxy error (20)\n",
       "tickora_client: ERRPROX: proxy setting lacks a host or a port\n"},
      {{"X", "2000/13", "2000/8/1"},
       "",
       "",
       "Error in getting stocks (30)\n",
       "tickora_client: ERRDATE: history date lacks one of its three parts\n"},
      {history, "", "No data available\n", "Error in getting stocks (40)\n",
       "tickora_client: ERRDATA: service has no data for the symbol\n"},
      {history, "", "No Prices in this date range\n", "Error in getting stocks (50)\n",
       "tickora_client: ERRRANG: service has no prices in the date range\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.err);
    const std::string response = row.body.rfind("HTTP/", 0) == 0 ? row.body : ok_response(row.body);
    ScriptedPeer peer{tickora::test::Script{tickora::test::ReadRequest(), tickora::test::Send(response),
                                            tickora::test::Close()}};
    ProcessOptions options;
    options.env["http_proxy"] = row.proxy.empty() ? peer.proxy_url() : row.proxy;
    const auto result = run_client(row.args, options);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.exit_status, 1);
  }
}

// A refusal says what the server said: the status line's code and reason, and the first line of a
// text/plain body, cut at 200 bytes, control bytes as '?'. A proxy's 407 says where credentials go.
TEST(ClientErrors, RefusalsSayWhatTheServerSaid) {
  const auto answer = [](const std::string &status, const std::string &type, const std::string &body) {
    return "HTTP/1.1 " + status + "\r\n" + (type.empty() ? "" : "Content-Type: " + type + "\r\n") + "\r\n" +
           body;
  };
  const std::string long_line(250, 'x');
  struct Row {
    const char *label;
    std::string response;
    std::string proxy_credentials;  // "user:password@" or ""
    std::string err;                // after "tickora_client: ERRPAHD: "
  };
  const std::vector<Row> rows = {
      {"400 with an explanation",
       answer("400 Bad Request", "text/plain; charset=utf-8", "first date (a, b, c) is not a date\nmore\n"),
       "", "HTTP 400 Bad Request: first date (a, b, c) is not a date"},
      {"400 without a body", answer("400 Bad Request", "", ""), "", "HTTP 400 Bad Request"},
      {"403 with an explanation", answer("403 Forbidden", "TEXT/PLAIN", "not for you\r\n"), "",
       "HTTP 403 Forbidden: not for you"},
      {"404 with an HTML body: no explanation", answer("404 Not Found", "text/html", "<h1>Not Found</h1>"),
       "", "HTTP 404 Not Found"},
      {"404 without a reason", answer("404", "text/plain", "nothing here"), "", "HTTP 404: nothing here"},
      {"500 with an explanation", answer("500 Internal Server Error", "text/plain", "disk on fire"), "",
       "HTTP 500 Internal Server Error: disk on fire"},
      {"503 without a body", answer("503 Service Unavailable", "text/plain", ""), "",
       "HTTP 503 Service Unavailable"},
      {"control bytes shown as ?", answer("500 Oops\x01", "text/plain", "a\tb\x1b[31mc\x7f"), "",
       "HTTP 500 Oops?: a?b?[31mc?"},
      {"a long line cut at 200 bytes", answer("400 Bad Request", "text/plain", long_line + "\n"), "",
       "HTTP 400 Bad Request: " + long_line.substr(0, 200)},
      {"407 without credentials", answer("407 Proxy Authentication Required", "text/plain", "who are you"),
       "",
       "HTTP 407 Proxy Authentication Required: the proxy wants a user name and password, given in "
       "http_proxy as http://USER:PASSWORD@HOST:PORT"},
      {"407 with credentials never shows them",
       answer("407 Proxy Authentication Required", "text/plain", "who are you"), "alice:s3cret@",
       "HTTP 407 Proxy Authentication Required: the proxy refused the user name and password in http_proxy"},
      {"four-digit status", "HTTP/1.0 2000 OK\r\n\r\n" + std::string(kBobjLine), "",
       std::string(tickora::detail::Response::kNoStatusLine)},
      {"status followed by a letter", "HTTP/1.0 200x\r\n\r\n" + std::string(kBobjLine), "",
       std::string(tickora::detail::Response::kNoStatusLine)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    for (const bool history : {false, true}) {
      SCOPED_TRACE(history ? "history" : "quotes");
      ScriptedPeer peer{tickora::test::Script{tickora::test::ReadRequest(), tickora::test::Send(row.response),
                                              tickora::test::Close()}};
      ProcessOptions options;
      options.env["http_proxy"] =
          "http://" + row.proxy_credentials + "127.0.0.1:" + std::to_string(peer.port());
      const auto result = run_client(
          history ? std::vector<std::string>{"X", "2000/1/1", "2000/8/1"} : std::vector<std::string>{"BOBJ"},
          options);
      EXPECT_EQ(result.out, "Error in getting stocks (7)\n");
      EXPECT_EQ(result.err, "tickora_client: ERRPAHD: " + row.err + "\n");
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.err.find("s3cret"), std::string::npos);
    }
  }
}

// Mixed date forms are refused before anything is sent, with both accepted forms named.
TEST(ClientErrors, MixedDateFormsNameBothForms) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"X", "2024/01-02", "2024/02/01"},
       "tickora_client: ERRDATE: first date \"2024/01-02\" mixes '/' and '-': write YYYY/MM/DD or "
       "YYYY-MM-DD\n"},
      {{"X", "2024-01-02", "2024-02/01"},
       "tickora_client: ERRDATE: last date \"2024-02/01\" mixes '/' and '-': write YYYY/MM/DD or "
       "YYYY-MM-DD\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.err);
    ScriptedPeer peer{tickora::test::Script{tickora::test::ReadRequest(), tickora::test::Close()}};
    const auto result = tickora::test::run_client_via(peer, row.args);
    EXPECT_EQ(result.out, "Error in getting stocks (30)\n");
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(peer.connections(), 0u);
  }
}

// A report written to a full device is lost: the client says so and exits 1, whatever the command.
TEST(ClientErrors, FailingStandardOutputEndsWithStatusOne) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::string long_history = "Date,Open,High,Low,Close,Volume\n";
  for (int day = 0; day < 20000; ++day) long_history += "1-Aug-00,44.75,45.50,44.25,45.25,1234567\n";
  struct Row {
    const char *label;
    std::vector<std::string> args;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"long history", {"BOBJ", "1999/01/01", "2001/12/31"}, long_history},
      {"short history", {"ABC", "2001/02/03", "2001/12/31"}, kOldServiceAnswer},
      {"quotes", {"BOBJ"}, kBobjLine},
      {"usage text", {}, ""},
      {"failure line", {"BOBJ"}, "no line"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{tickora::test::Script{
        tickora::test::ReadRequest(), tickora::test::Send(ok_response(row.body)), tickora::test::Close()}};
    ProcessOptions options;
    options.prefix = {"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
    const auto result = tickora::test::run_client_via(peer, row.args, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.signal, 0);
    EXPECT_NE(result.err.find("tickora_client: "), std::string::npos) << result.err;
  }
}

}  // namespace

// ---- Memory checking of whole runs under valgrind ----
namespace {

using tickora::test::answer_by_server;
using tickora::test::ok_response;
using tickora::test::ScriptedPeer;

TEST(ClientValgrind, NoLeakOrErrorOnSuccessAndFailure) {
#ifdef TICKORA_SANITIZED
  GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#endif
  if (std::system("valgrind --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
  struct Row {
    const char *label;
    std::vector<std::string> args;
    std::map<std::string, std::string> answers;
    int exit_status;
  } rows[] = {
      {"quotes", {"^IXIC+35000.PA+BOBJ"}, {{kUs, ok_response(kBobjLine)}, {kEu, ok_response(kXyzLine)}}, 0},
      {"quotes, europe fails after US", {"BOBJ+35000.PA"}, {{kUs, ok_response(kBobjLine)}}, 1},
      {"quotes, short line after good ones",
       {"BOBJ"},
       {{kUs, ok_response(std::string(kBobjLine) + "X,1\n")}},
       1},
      {"history", {"ABC", "2001/02/03", "2001/12/31"}, {{kHistory, ok_response(kOldServiceAnswer)}}, 0},
      {"history, no data",
       {"ABC", "2001/02/03", "2001/12/31"},
       {{kHistory, ok_response("No data available")}},
       1},
      {"history, short day line",
       {"ABC", "2001/02/03", "2001/12/31"},
       {{kHistory, ok_response(std::string(kOldServiceAnswer) + "1-Aug-00,1,2\n")}},
       1},
      {"history, bad date", {"ABC", "2001/02", "2001/12/31"}, {}, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{answer_by_server(row.answers)};
    tickora::test::ProcessOptions options;
    options.prefix = {"valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
                      "--errors-for-leak-kinds=definite,indirect"};
    options.timeout = std::chrono::milliseconds{60000};
    const auto result = tickora::test::run_client_via(peer, row.args, options);
    EXPECT_EQ(result.exit_status, row.exit_status) << result.err;
    EXPECT_EQ(result.err, tickora::test::stderr_for(result.out));  // valgrind adds nothing
  }
}

}  // namespace
