// The proxy setting, the response head scan, and http_get and http_get_streamed against scripted
// peers on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "detail/alloc.h"
#include "detail/http.h"
#include "detail/no_proxy.h"
#include "quote_peer.h"
#include "run_process.h"
#include "scripted_peer.h"
#include "stocks.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace std::string_view_literals;
using tickora::detail::current_proxy;
using tickora::detail::find_head_end;
using tickora::detail::HeadEnd;
using tickora::detail::http_get;
using tickora::detail::read_status;
using tickora::detail::reset_proxy;
using tickora::detail::set_socket_calls;
using tickora::detail::set_timeouts;
using tickora::detail::SocketCalls;
using tickora::detail::Timeouts;
using tickora::test::Close;
using tickora::test::direct_request;
using tickora::test::Drip;
using tickora::test::PeerOptions;
using tickora::test::proxied_request;
using tickora::test::ReadRequest;
using tickora::test::Reset;
using tickora::test::Script;
using tickora::test::ScriptedPeer;
using tickora::test::Send;
using tickora::test::SendFill;
using tickora::test::SendInPieces;
using tickora::test::Stall;

struct ProxyRow {
  const char *label;
  const char *text;  // the whole value handed to set_proxy
  bool expect_host;  // a host is recorded
  const char *host;  // recorded host
  int port;          // port afterwards (starts at 0)
  tickora_return_code code;
  const char *text_after;     // the caller's text afterwards
  const char *authorization;  // the recorded Basic token
};

constexpr ProxyRow kProxyRows[] = {
    {"host and port", "http://gateway:3128", true, "gateway", 3128, NOERR, "http://gateway", ""},
    {"slash after port", "http://gateway:3128/", true, "gateway", 3128, NOERR, "http://gateway", ""},
    {"path after port", "http://gateway:3128/a@b:1", true, "gateway", 3128, NOERR, "http://gateway", ""},
    {"blank before port", "http://gateway: 3128", true, "gateway", 3128, NOERR, "http://gateway", ""},
    {"plus sign", "http://gateway:+3128", true, "gateway", 3128, NOERR, "http://gateway", ""},
    {"minus one is no port", "http://gateway:-1", true, "gateway", 0, ERRPROX, "http://gateway", ""},
    {"port 0", "http://gateway:0", true, "gateway", 0, ERRPROX, "http://gateway", ""},
    {"port 65535", "http://gateway:65535", true, "gateway", 65535, NOERR, "http://gateway", ""},
    {"port 65536", "http://gateway:65536", true, "gateway", 0, ERRPROX, "http://gateway", ""},
    {"first colon ends host", "http://gateway:1:2", true, "gateway", 1, NOERR, "http://gateway", ""},
    {"largest port text", "http://gateway:2147483647", true, "gateway", 0, ERRPROX, "http://gateway", ""},
    {"smallest port text", "http://gateway:-2147483648", true, "gateway", 0, ERRPROX, "http://gateway", ""},
    {"scheme in upper case", "HTTP://gateway:3128", true, "gateway", 3128, NOERR, "HTTP://gateway", ""},
    {"scheme in mixed case", "Http://gateway:3128", true, "gateway", 3128, NOERR, "Http://gateway", ""},
    {"no scheme", "gateway:3128", true, "gateway", 3128, NOERR, "gateway", ""},
    {"no scheme, shorter than seven", "gw:31", true, "gw", 31, NOERR, "gw", ""},
    {"https is refused", "https://gw:8080", false, "", 0, ERRPROX, "https://gw:8080", ""},
    {"socks4 is refused", "socks4://gw:1080", false, "", 0, ERRPROX, "socks4://gw:1080", ""},
    {"socks4a is refused", "SOCKS4A://gw:1080", false, "", 0, ERRPROX, "SOCKS4A://gw:1080", ""},
    {"ftp is refused", "ftp://gw:21", false, "", 0, ERRPROX, "ftp://gw:21", ""},
    {"an empty scheme is no scheme token", "://gw:8080", false, "", 0, ERRPROX, "://gw:8080", ""},
    {"socks5", "socks5://gw:1080", true, "gw", 1080, NOERR, "socks5://gw", ""},
    {"socks5h in upper case", "SOCKS5H://gw:1080", true, "gw", 1080, NOERR, "SOCKS5H://gw", ""},
    {"socks5 credentials make no Basic token", "socks5://u:p@gw:1080", true, "gw", 1080, NOERR,
     "socks5://u:p@gw", ""},
    {"'://' inside a path is no scheme", "gw:3128/a://b", true, "gw", 3128, NOERR, "gw", ""},
    {"bracketed IPv6", "http://[::1]:3128", true, "::1", 3128, NOERR, "http://[::1]", ""},
    {"bracketed IPv6, no scheme", "[fe80::1]:8080/", true, "fe80::1", 8080, NOERR, "[fe80::1]", ""},
    {"user and password", "http://user:secret@gateway:3128", true, "gateway", 3128, NOERR,
     "http://user:secret@gateway", "dXNlcjpzZWNyZXQ="},
    {"percent-encoded password", "http://user:p%40ss@gateway:3128", true, "gateway", 3128, NOERR,
     "http://user:p%40ss@gateway", "dXNlcjpwQHNz"},
    {"unencoded @ in the password", "http://user:p@ss@gateway:3128", true, "gateway", 3128, NOERR,
     "http://user:p@ss@gateway", "dXNlcjpwQHNz"},
    {"user without a password", "http://user@gateway:3128", true, "gateway", 3128, NOERR,
     "http://user@gateway", "dXNlcjo="},
    {"a bad escape is kept", "http://u:%zz@gateway:3128", true, "gateway", 3128, NOERR,
     "http://u:%zz@gateway", "dToleno="},
    {"credentials and IPv6", "user:secret@[::1]:3128", true, "::1", 3128, NOERR, "user:secret@[::1]",
     "dXNlcjpzZWNyZXQ="},
    {"port not a number", "http://gateway:x", true, "gateway", 0, ERRPROX, "http://gateway", ""},
    {"colon without port", "http://gateway:", true, "gateway", 0, ERRPROX, "http://gateway", ""},
    {"no colon", "http://gateway", true, "gateway", 0, ERRPROX, "http://gateway", ""},
    {"no scheme, no port", "gateway", true, "gateway", 0, ERRPROX, "gateway", ""},
    {"IPv6 without a port", "http://[::1]", true, "::1", 0, ERRPROX, "http://[::1]", ""},
    {"port after the path", "http://gateway/x:3128", true, "gateway", 0, ERRPROX, "http://gateway/x:3128",
     ""},
    {"port beyond 32 bits", "http://gateway:2147483648", true, "gateway", 0, ERRPROX, "http://gateway", ""},
    {"port below 32 bits", "http://gateway:-2147483649", true, "gateway", 0, ERRPROX, "http://gateway", ""},
    {"huge port", "http://gateway:99999999999999999999", true, "gateway", 0, ERRPROX, "http://gateway", ""},
    {"empty host with port", "http://:3128", false, "", 0, ERRPROX, "http://:3128", ""},
    {"empty host after credentials", "http://user@:3128", false, "", 0, ERRPROX, "http://user@:3128", ""},
    {"empty brackets", "http://[]:3128", false, "", 0, ERRPROX, "http://[]:3128", ""},
    {"unclosed bracket", "http://[::1:3128", false, "", 0, ERRPROX, "http://[::1:3128", ""},
    {"scheme only", "http://", false, "", 0, ERRPROX, "http://", ""},
    {"six characters, no port", "http:/", false, "", 0, ERRPROX, "http:/", ""},
    {"short, no port", "gw", false, "", 0, ERRPROX, "gw", ""},
    {"empty text", "", false, "", 0, ERRPROX, "", ""},
};

TEST(SetProxy, Table) {
  for (const ProxyRow &row : kProxyRows) {
    SCOPED_TRACE(row.label);
    reset_proxy();
    // Exactly sized, so a read past the terminator is seen by AddressSanitizer.
    std::vector<char> text(row.text, row.text + std::strlen(row.text) + 1);
    EXPECT_EQ(set_proxy(text.data()), row.code);
    EXPECT_STREQ(text.data(), row.text_after);
    const auto setting = current_proxy();
    EXPECT_EQ(setting.in_use, row.expect_host);
    if (row.expect_host) {
      EXPECT_EQ(setting.host, row.host);
      EXPECT_EQ(setting.port, row.port);
      EXPECT_EQ(setting.authorization, row.authorization);
    }
  }
  reset_proxy();
}

TEST(SetProxy, LaterCallReplacesHostAndKeepsPortOnFailure) {
  reset_proxy();
  std::string first = "http://first:3128";
  ASSERT_EQ(set_proxy(first.data()), NOERR);
  std::string second = "http://second:none";
  EXPECT_EQ(set_proxy(second.data()), ERRPROX);
  const auto setting = current_proxy();
  EXPECT_EQ(setting.host, "second");
  EXPECT_EQ(setting.port, 3128);
  reset_proxy();
}

TEST(SetProxy, NullTextIsRefused) {
  reset_proxy();
  EXPECT_EQ(set_proxy(nullptr), ERRPROX);
  EXPECT_FALSE(current_proxy().in_use);
}

// ---------------------------------------------------------------------------------------------
// The response head, as a pure function over bytes.

struct HeadRow {
  const char *label;
  std::string response;
  tickora_return_code code;
  std::string body;  // on NOERR
};

const HeadRow kHeadRows[] = {
    {"crlf crlf with header lines", "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\n\r\nIBM,1\nMSFT,2\n"s,
     NOERR, "IBM,1\nMSFT,2\n"s},
    {"lf lf", "HTTP/1.0 200 OK\nServer: q\n\nIBM,1\n"s, NOERR, "IBM,1\n"s},
    {"lf cr lf", "HTTP/1.0 200 OK\n\r\nIBM,1\n"s, NOERR, "IBM,1\n"s},
    {"lf cr cr lf is no end", "HTTP/1.0 200 OK\n\r\r\nIBM,1\n"s, ERRRHEA, ""s},
    {"lf cr cr lf, later end", "HTTP/1.0 200 OK\n\r\r\nX: 1\r\n\r\nIBM"s, NOERR, "IBM"s},
    {"cr cr is no end", "HTTP/1.0 200 OK\r\r\r\rIBM"s, ERRRHEA, ""s},
    {"blank line received last", "HTTP/1.0 200 OK\r\n\r\n"s, NOERR, ""s},
    {"header cut", "HTTP/1.0 200 OK\r\n"s, ERRRHEA, ""s},
    {"nothing at all", ""s, ERRRHEA, ""s},
    {"body keeps its blank lines", "HTTP/1.0 200 OK\n\n\n\nA\r\n\r\n"s, NOERR, "\n\nA\r\n\r\n"s},
    {"status 404", "HTTP/1.0 404 Not Found\r\n\r\nmissing"s, ERRPAHD, ""s},
    {"status 302", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n"s, ERRPAHD, ""s},
    {"status 2001 is no status", "HTTP/1.0 2001 OK\r\n\r\nIBM"s, ERRPAHD, ""s},
    {"status 2000 is no status", "HTTP/1.0 2000\r\n\r\nIBM"s, ERRPAHD, ""s},
    {"no status line", "IBM,1\n\nMSFT,2\n"s, ERRPAHD, ""s},
    {"version 2 line", "HTTP/2 200\r\n\r\nIBM"s, ERRPAHD, ""s},
    {"lower-case name", "http/1.0 200 OK\r\n\r\nIBM"s, ERRPAHD, ""s},
    {"zero byte before header end", "HTTP/1.0 200 OK\r\n\0\r\n\r\nIBM"s, ERRRHEA, ""s},
    {"zero byte in status line", "HTTP/1.0 2\00000 OK\r\n\r\nIBM"s, ERRRHEA, ""s},
    {"zero byte after header end", "HTTP/1.0 200 OK\r\n\r\nIB\0M,1\n"s, NOERR, "IB"s},
    {"zero byte first in body", "HTTP/1.0 200 OK\r\n\r\n\0IBM"s, NOERR, ""s},
};

// Responses with a Content-Length field: the body is that many bytes, and a close before they
// have all arrived is a cut answer.
std::string with_length(std::string_view length_field, std::string_view body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/csv\r\n" + std::string(length_field) + "\r\n\r\n" +
         std::string(body);
}

const std::string kLongBody = std::string(3000, 'd');

const HeadRow kLengthRows[] = {
    {"length met, then the close", with_length("Content-Length: 5", "IBM,1"), NOERR, "IBM,1"},
    {"name in upper case", with_length("CONTENT-LENGTH: 5", "IBM,1"), NOERR, "IBM,1"},
    {"name in lower case, no blank", with_length("content-length:5", "IBM,1"), NOERR, "IBM,1"},
    {"blanks around the value", with_length("Content-Length: \t 5 \t", "IBM,1"), NOERR, "IBM,1"},
    {"bare line feeds", "HTTP/1.0 200 OK\nContent-Length: 3\n\nIBM,1", NOERR, "IBM"},
    {"bytes after the length are no body", with_length("Content-Length: 3", "IBM,1\nMSFT"), NOERR, "IBM"},
    {"length 0", with_length("Content-Length: 0", "junk"), NOERR, ""},
    {"leading zeros", with_length("Content-Length: 0005", "IBM,1xx"), NOERR, "IBM,1"},
    {"two fields that agree", with_length("Content-Length: 5\r\ncontent-length: 5", "IBM,1xx"), NOERR,
     "IBM,1"},
    {"zero byte inside the length", with_length("Content-Length: 6", "IB\0M,1"s), NOERR, "IB"},
    {"other fields that end in the name", with_length("X-Content-Length: 3", "IBM,1"), NOERR, "IBM,1"},
    {"the name in the status line is no field", "HTTP/1.0 200 Content-Length: 3\r\n\r\nIBM,1", NOERR,
     "IBM,1"},
    {"cut: 3000 of 7201 bytes", with_length("Content-Length: 7201", kLongBody), ERRRHEA, ""},
    {"cut: one byte short", with_length("Content-Length: 6", "IBM,1"), ERRRHEA, ""},
    {"cut: no body at all", with_length("Content-Length: 5", ""), ERRRHEA, ""},
    {"cut after a zero byte", with_length("Content-Length: 9", "IB\0M,1"s), ERRRHEA, ""},
    {"two fields that differ", with_length("Content-Length: 5\r\nContent-Length: 6", "IBM,1x"), ERRRHEA, ""},
    {"empty value", with_length("Content-Length:", "IBM,1"), ERRRHEA, ""},
    {"blanks only", with_length("Content-Length:  ", "IBM,1"), ERRRHEA, ""},
    {"trailing letters", with_length("Content-Length: 5x", "IBM,1"), ERRRHEA, ""},
    {"sign", with_length("Content-Length: +5", "IBM,1"), ERRRHEA, ""},
    {"negative", with_length("Content-Length: -5", "IBM,1"), ERRRHEA, ""},
    {"two numbers", with_length("Content-Length: 5 5", "IBM,1"), ERRRHEA, ""},
    {"a list of equal values", with_length("Content-Length: 5, 5", "IBM,1"), ERRRHEA, ""},
    {"hexadecimal", with_length("Content-Length: 0x5", "IBM,1"), ERRRHEA, ""},
    {"beyond the response limit", with_length("Content-Length: 268435456", "IBM,1"), ERRRHEA, ""},
    {"beyond 64 bits", with_length("Content-Length: 99999999999999999999999", "IBM,1"), ERRRHEA, ""},
    {"status 404 with a length", "HTTP/1.0 404 Not Found\r\nContent-Length: 3\r\n\r\nnop", ERRPAHD, ""},
    {"status 404 with a bad length", "HTTP/1.0 404 Not Found\r\nContent-Length: x\r\n\r\nnop", ERRPAHD, ""},
};

// Every head row and every length row.
std::vector<HeadRow> response_rows() {
  std::vector<HeadRow> rows(std::begin(kHeadRows), std::end(kHeadRows));
  rows.insert(rows.end(), std::begin(kLengthRows), std::end(kLengthRows));
  return rows;
}

// Records what it is given, then overwrites each piece with zero bytes, as a sink may: the
// transport must not look at a piece again once it has handed it over.
class RecordingSink final : public tickora::detail::BodySink {
 public:
  explicit RecordingSink(bool keep = true) : keep_(keep) {}
  void take(char *data, std::size_t size) override {
    ++takes;
    taken += size;
    if (size == 0 || std::memchr(data, '\0', size) != nullptr) bad_piece = true;
    if (takes == 1) first_take = std::chrono::steady_clock::now();
    if (keep_) joined.append(data, size);
    std::memset(data, 0, size);
  }

  std::string joined;      // every piece, in order (when kept)
  std::size_t takes = 0;   // calls
  std::size_t taken = 0;   // bytes in all
  bool bad_piece = false;  // a piece was empty or held a zero byte
  std::chrono::steady_clock::time_point first_take;

 private:
  bool keep_;
};

// The Response of both entry points fed `bytes` `piece` bytes per receive, as the receive loop
// feeds it: until the bytes end (the close) or the response is complete.
void feed(tickora::detail::Response &response, std::string_view bytes, std::size_t piece) {
  while (!bytes.empty()) {
    const std::size_t n = std::min({bytes.size(), piece, response.make_room()});
    std::memcpy(response.tail(), bytes.data(), n);
    bytes.remove_prefix(n);
    response.added(n);
    if (response.too_large() || response.complete()) return;
  }
}

TEST(ResponseHead, Table) {
  for (const HeadRow &row : response_rows()) {
    SCOPED_TRACE(row.label);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, row.response.size() + 1}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      tickora::detail::Response collected;
      feed(collected, row.response, piece);
      char *body = nullptr;
      EXPECT_EQ(collected.finish(&body), row.code);
      EXPECT_EQ(body != nullptr, row.code == NOERR);
      if (body != nullptr) {
        EXPECT_EQ(std::string(body), row.body);
      }
      std::free(body);
      RecordingSink sink;
      tickora::detail::Response streamed{&sink};
      feed(streamed, row.response, piece);
      EXPECT_EQ(streamed.judge(), row.code);
      if (row.code == NOERR) {
        EXPECT_EQ(sink.joined, row.body);
      }
      EXPECT_FALSE(sink.bad_piece);
    }
  }
}

// The text for a refused answer, however its bytes are cut: the status, the reason and the first
// line of a text/plain body within its Content-Length.
TEST(ResponseHead, RefusalTextTable) {
  struct Row {
    const char *label;
    std::string response;
    std::string text;
  } rows[] = {
      {"reason and explanation",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\n\r\nno such date\r\nx",
       "HTTP 400 Bad Request: no such date"},
      {"explanation within the length",
       "HTTP/1.1 503 Busy\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nbusy now",
       "HTTP 503 Busy: busy"},
      {"an invalid length: no explanation",
       "HTTP/1.1 503 Busy\r\nContent-Type: text/plain\r\nContent-Length: x\r\n\r\nbusy now", "HTTP 503 Busy"},
      {"a zero byte ends the explanation", "HTTP/1.0 500 E\r\nContent-Type: text/plain\r\n\r\nab\0cd"s,
       "HTTP 500 E: ab"},
      {"no content type: no explanation", "HTTP/1.0 404 Not Found\r\n\r\nmissing", "HTTP 404 Not Found"},
      {"text/plainer is another type", "HTTP/1.0 404 Gone\r\nContent-Type: text/plainer\r\n\r\nmissing",
       "HTTP 404 Gone"},
      {"a leading zero is kept", "HTTP/1.0 099 Odd\r\n\r\n", "HTTP 099 Odd"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, row.response.size()}) {
      tickora::detail::Response response;
      feed(response, row.response, piece);
      char *body = nullptr;
      ASSERT_EQ(response.finish(&body), ERRPAHD);
      EXPECT_EQ(response.refusal(false, false), row.text);
    }
  }
}

// The incremental search must find what one scan over everything finds, wherever the bytes split.
TEST(ResponseHead, IncrementalScanMatchesWholeScan) {
  for (const HeadRow &row : kHeadRows) {
    SCOPED_TRACE(row.label);
    const HeadEnd whole = find_head_end(row.response.data(), row.response.size(), 0);
    for (std::size_t split = 0; split <= row.response.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      HeadEnd part = find_head_end(row.response.data(), split, 0);
      if (part.state == HeadEnd::State::kMore)
        part = find_head_end(row.response.data(), row.response.size(), part.at);
      EXPECT_EQ(part.state, whole.state);
      EXPECT_EQ(part.at, whole.at);
    }
  }
}

// The status line: "HTTP/1.", the minor version, one space, exactly three digits, then a space or
// the line end. Anything else is no status at all.
TEST(ResponseHead, StatusLineTable) {
  struct Row {
    const char *line;
    bool read;
    int status;
    const char *reason;
  } rows[] = {
      {"HTTP/1.0 200 OK", true, 200, "OK"},
      {"HTTP/1.1 200", true, 200, ""},
      {"HTTP/1.1 200\r\n", true, 200, ""},
      {"HTTP/1.1 404 Not Found\r\nX: 1", true, 404, "Not Found"},
      {"HTTP/1.0 400 Bad Request\n", true, 400, "Bad Request"},
      {"HTTP/1.1 200 \r\n", true, 200, ""},
      {"HTTP/1.9 503 Service Unavailable", true, 503, "Service Unavailable"},
      {"HTTP/1.0 020 odd", true, 20, "odd"},
      {"HTTP/1.0 2000", false, 0, ""},
      {"HTTP/1.0 2001 OK", false, 0, ""},
      {"HTTP/1.0 20", false, 0, ""},
      {"HTTP/1.0 200x", false, 0, ""},
      {"HTTP/1.0 +200", false, 0, ""},
      {"HTTP/1.0 -20", false, 0, ""},
      {"HTTP/1.0  200", false, 0, ""},
      {"HTTP/1.0\t200", false, 0, ""},
      {"HTTP/1.0200", false, 0, ""},
      {"HTTP/1. 200", false, 0, ""},
      {"HTTP/1.x 200", false, 0, ""},
      {"HTTP/1.1\r\n200", false, 0, ""},
      {"HTTP/2 200", false, 0, ""},
      {"http/1.0 200 OK", false, 0, ""},
      {" HTTP/1.1 200", false, 0, ""},
      {"HTTP/1.1 2 00", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::string(row.line)));
    const std::string text = row.line;  // exactly sized: no read past its end goes unseen
    int status = -1;
    std::string_view reason = "unset";
    EXPECT_EQ(read_status(text.data(), text.size(), &status, &reason), row.read);
    if (row.read) {
      EXPECT_EQ(status, row.status);
      EXPECT_EQ(reason, row.reason);
    } else {
      EXPECT_EQ(status, -1);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// http_get against scripted peers, reached through the proxy setting.

// What fetch() sends through the proxy, byte for byte.
constexpr const char *kIbmRequest =
    "GET http://quotes.example:80/d/quotes.csv?s=IBM HTTP/1.0\r\nHost: quotes.example\r\n"
    "User-Agent: tickora/" TICKORA_VERSION "\r\n\r\n";

struct Fetched {
  tickora_return_code code = ERRRHEA;
  bool written = false;  // the body pointer was written
  std::string body;
};

Fetched fetch(const char *path = "/d/quotes.csv?s=IBM", const char *server = "quotes.example") {
  char sentinel = 0;
  char *body = &sentinel;
  Fetched fetched;
  fetched.code = http_get(path, server, &body);
  fetched.written = body != &sentinel;
  if (fetched.written && body != nullptr) {
    fetched.body = body;
    std::free(body);
  }
  return fetched;
}

tickora_return_code fetch_streamed(RecordingSink &sink, const char *path = "/d/quotes.csv?s=IBM",
                                   const char *server = "quotes.example") {
  return tickora::detail::http_get_streamed(path, server, sink);
}

// The two entry points: http_get collects the body, http_get_streamed hands it to a sink.
enum class Entry { kCollected, kStreamed };
constexpr Entry kEntries[] = {Entry::kCollected, Entry::kStreamed};

const char *entry_name(Entry entry) {
  return entry == Entry::kCollected ? "http_get" : "http_get_streamed";
}

// One fetch through `entry`. For the streamed entry the body is what the sink took (on a failure
// a beginning of the body, which the caller would discard) and `written` means NOERR.
Fetched fetch_by(Entry entry, const char *path = "/d/quotes.csv?s=IBM",
                 const char *server = "quotes.example") {
  if (entry == Entry::kCollected) return fetch(path, server);
  RecordingSink sink;
  Fetched fetched;
  fetched.code = tickora::detail::http_get_streamed(path, server, sink);
  fetched.written = fetched.code == NOERR;
  fetched.body = sink.joined;
  EXPECT_FALSE(sink.bad_piece);
  return fetched;
}

class HttpGet : public testing::Test {
 protected:
  void SetUp() override {
    reset_proxy();
    // Short enough that a broken test fails quickly, long enough for a loaded sanitizer build.
    set_timeouts(Timeouts{5000ms, 20000ms});
  }
  void TearDown() override {
    reset_proxy();
    set_timeouts(Timeouts{});
  }
  static void use_proxy(const std::string &url) {
    std::string text = url;
    ASSERT_EQ(set_proxy(text.data()), NOERR) << url;
  }
};

// Every row through both entry points: the collected body of http_get and the pieces that
// http_get_streamed hands its sink.
TEST_F(HttpGet, ResponsesTable) {
  for (const HeadRow &row : response_rows()) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{Script{ReadRequest(), Send(std::string(row.response)), Close()}};
    use_proxy(peer.proxy_url());
    const Fetched got = fetch();
    EXPECT_EQ(got.code, row.code);
    EXPECT_EQ(got.written, row.code == NOERR);
    if (row.code == NOERR) {
      EXPECT_EQ(got.body, row.body);
    }
    RecordingSink sink;
    EXPECT_EQ(fetch_streamed(sink), row.code);
    if (row.code == NOERR) {
      EXPECT_EQ(sink.joined, row.body);
    }
    EXPECT_EQ(peer.requests(), std::vector<std::string>(2, kIbmRequest));
  }
}

// Once the announced length has arrived the answer is complete: a peer that then holds the
// connection open does not hold the caller.
TEST_F(HttpGet, FullAnswerEndsWithoutTheClose) {
  struct Row {
    const char *label;
    Script script;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"whole answer at once",
       Script{ReadRequest(), Send(with_length("Content-Length: 5", "IBM,1")), Stall(10s)}, "IBM,1"},
      {"empty body", Script{ReadRequest(), Send(with_length("Content-Length: 0", "")), Stall(10s)}, ""},
      {"body in two pieces",
       Script{ReadRequest(), Send(with_length("Content-Length: 5", "IB")), Stall(100ms), Send("M,1"),
              Stall(10s)},
       "IBM,1"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{row.script, PeerOptions{0, true}};  // the first connection stays open
    use_proxy(peer.proxy_url());
    auto start = std::chrono::steady_clock::now();
    const Fetched got = fetch();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(got.code, NOERR);
    EXPECT_EQ(got.body, row.body);
    RecordingSink sink;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch_streamed(sink), NOERR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(sink.joined, row.body);
  }
}

struct SplitRow {
  const char *label;
  Script script;
  tickora_return_code code;
  std::string body;
};

TEST_F(HttpGet, ResponsesInPiecesTable) {
  const std::string response = "HTTP/1.0 200 OK\r\n\r\nIBM,1\n";
  const std::vector<SplitRow> rows = {
      {"header end straddles two receives",
       Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n"), Stall(50ms), Send("\r\nIBM,1\n"), Close()}, NOERR,
       "IBM,1\n"},
      {"lf cr | lf", Script{ReadRequest(), Send("HTTP/1.0 200 OK\n\r"), Stall(50ms), Send("\nIBM"), Close()},
       NOERR, "IBM"},
      {"one byte per receive", Script{ReadRequest(), Drip(response, 2ms), Close()}, NOERR, "IBM,1\n"},
      {"zero byte | header end",
       Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n"), Stall(50ms), Send("\0\r\n\r\nIBM"s), Close()},
       ERRRHEA, ""},
      {"zero byte in a later receive",
       Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nIBM,1\n"), Stall(50ms), Send("MS\0FT,2\n"s),
              Stall(50ms), Send("SAP,3\n"), Close()},
       NOERR, "IBM,1\nMS"},
      {"zero byte first in a receive",
       Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nIBM,1\n"), Stall(50ms), Send("\0MSFT\n"s), Close()},
       NOERR, "IBM,1\n"},
      {"zero byte in the receive of the head end",
       Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n"), Stall(50ms), Send("\r\nIB\0M\n"s), Stall(50ms),
              Send("MSFT\n"), Close()},
       NOERR, "IB"},
      {"zero byte, then a long tail",
       Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nIBM\0"s), SendFill(200000), Close()}, NOERR, "IBM"},
      {"peer closes at once", Script{ReadRequest(), Close()}, ERRRHEA, ""},
      {"reset mid-body", Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nIBM,1"), Stall(50ms), Reset()},
       ERRRHEA, ""},
      {"reset before the header ends", Script{ReadRequest(), Send("HTTP/1.0 200"), Stall(50ms), Reset()},
       ERRRHEA, ""},
  };
  for (const SplitRow &row : rows) {
    SCOPED_TRACE(row.label);
    for (const Entry entry : kEntries) {
      SCOPED_TRACE(entry_name(entry));
      ScriptedPeer peer{row.script};
      use_proxy(peer.proxy_url());
      const Fetched got = fetch_by(entry);
      EXPECT_EQ(got.code, row.code);
      EXPECT_EQ(got.written, row.code == NOERR);
      if (entry == Entry::kCollected || row.code == NOERR) {
        EXPECT_EQ(got.body, row.body);
      }
    }
  }
}

struct RequestRow {
  const char *label;
  std::string path;
  std::string server;
};

TEST_F(HttpGet, ProxyRequestBytesTable) {
  const std::vector<RequestRow> rows = {
      {"quote path", "/d/quotes.csv?s=IBM+MSFT&f=snl1d1t1c1ohgv&e=.csv", "download.finance.example"},
      {"600-byte path", "/" + std::string(599, 'p'), "quotes.example"},
      {"300-byte host", "/x", std::string(296, 'h') + ".com"},
      {"bytes above 0x7f pass", "/caf\xc3\xa9", "quotes.example"},
  };
  for (const RequestRow &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nok"), Close()}};
    use_proxy(peer.proxy_url());
    const Fetched got = fetch(row.path.c_str(), row.server.c_str());
    EXPECT_EQ(got.code, NOERR);
    EXPECT_EQ(got.body, "ok");
    EXPECT_EQ(peer.requests(), std::vector<std::string>{proxied_request(row.server, row.path)});
  }
}

// Each form of proxy text people write reaches the peer, and credentials go in a second header
// line after Host, decoded before they are encoded.
TEST_F(HttpGet, ProxyFormsTable) {
  struct Row {
    const char *label;
    std::string before_port;  // the proxy text up to the port
    std::string after_port;
    bool ipv6;
    std::string token;  // the expected Basic token, or "" for no Proxy-Authorization line
  };
  const std::vector<Row> rows = {
      {"scheme, host, port", "http://127.0.0.1:", "", false, ""},
      {"scheme in upper case", "HTTP://127.0.0.1:", "", false, ""},
      {"no scheme", "127.0.0.1:", "", false, ""},
      {"trailing slash", "http://127.0.0.1:", "/", false, ""},
      {"host name", "http://localhost:", "", false, ""},
      {"user and password", "http://user:secret@127.0.0.1:", "", false, "dXNlcjpzZWNyZXQ="},
      {"percent-encoded password", "http://user:p%40ss@127.0.0.1:", "/", false, "dXNlcjpwQHNz"},
      {"user without a password", "user@127.0.0.1:", "", false, "dXNlcjo="},
      {"bracketed IPv6 literal", "http://[::1]:", "", true, ""},
      {"IPv6 with credentials", "HTTP://user:secret@[::1]:", "/", true, "dXNlcjpzZWNyZXQ="},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    std::unique_ptr<ScriptedPeer> peer;
    try {
      peer = std::make_unique<ScriptedPeer>(Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nok"), Close()},
                                            PeerOptions{0, false, row.ipv6});
    } catch (const std::runtime_error &error) {
      std::printf("skipped row %s: %s\n", row.label, error.what());  // no ::1 on this machine
      continue;
    }
    use_proxy(row.before_port + std::to_string(peer->port()) + row.after_port);
    const Fetched got = fetch();
    EXPECT_EQ(got.code, NOERR);
    EXPECT_EQ(got.body, "ok");
    EXPECT_EQ(peer->requests(),
              std::vector<std::string>{proxied_request("quotes.example", "/d/quotes.csv?s=IBM", row.token)});
  }
}

// The exact bytes of a request with credentials: the Proxy-Authorization line follows Host.
TEST_F(HttpGet, ProxyCredentialsRequestBytes) {
  ScriptedPeer peer{Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nok"), Close()}};
  use_proxy("http://user:secret@127.0.0.1:" + std::to_string(peer.port()));
  EXPECT_EQ(fetch("/x", "quotes.example").code, NOERR);
  EXPECT_EQ(peer.requests(), std::vector<std::string>{"GET http://quotes.example:80/x HTTP/1.0\r\n"
                                                      "Host: quotes.example\r\n"
                                                      "User-Agent: tickora/" TICKORA_VERSION "\r\n"
                                                      "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"
                                                      "\r\n"});
}

// The recorded port is a 32-bit int; only its low 16 bits name the TCP port.
// A port whose low 16 bits name the peer's port is still no port: it never reaches the peer.
TEST_F(HttpGet, ProxyPortOutsideItsRangeIsRefused) {
  ScriptedPeer peer{Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nok"), Close()}};
  for (const int port : {peer.port() + 65536, peer.port() - 65536, peer.port() + 3 * 65536, 0}) {
    SCOPED_TRACE(port);
    reset_proxy();
    std::string text = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(set_proxy(text.data()), ERRPROX);
    EXPECT_EQ(std::string(tickora_last_error()),
              "proxy port " + std::to_string(port) + " is outside 1-65535");
    EXPECT_EQ(current_proxy().port, 0);
  }
  EXPECT_EQ(peer.connections(), 0u);
}

TEST_F(HttpGet, RefusesBytesThatWouldBreakTheRequestLine) {
  struct Row {
    const char *label;
    const char *path;
    const char *server;
  };
  const Row rows[] = {
      {"null path", nullptr, "quotes.example"},
      {"null server", "/a", nullptr},
      {"space in path", "/a b", "quotes.example"},
      {"crlf in path", "/a\r\nX-Injected: 1", "quotes.example"},
      {"tab in path", "/a\tb", "quotes.example"},
      {"del in path", "/a\x7f", "quotes.example"},
      {"low control byte in path", "/\x01", "quotes.example"},
      {"space in host", "/a", "quotes example"},
      {"lf in host", "/a", "quotes.example\n"},
      {"crlf and a header in host", "/a", "quotes.example\r\nX-Injected: 1"},
      {"del in host", "/a", "quotes\x7f"},
  };
  ScriptedPeer peer{Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nok"), Close()}};
  use_proxy(peer.proxy_url());
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    for (const Entry entry : kEntries) {
      SCOPED_TRACE(entry_name(entry));
      const Fetched got = fetch_by(entry, row.path, row.server);
      EXPECT_EQ(got.code, ERRWHEA);
      EXPECT_FALSE(got.written);
      EXPECT_EQ(got.body, "");
    }
  }
  // Connections are served in order, so once this one is done no refused call can still arrive.
  EXPECT_EQ(fetch("/a", "quotes.example").code, NOERR);
  EXPECT_EQ(peer.connections(), 1u);
  EXPECT_EQ(peer.requests(), std::vector<std::string>{proxied_request("quotes.example", "/a")});
}

TEST_F(HttpGet, ConnectionRefusedIsErrconn) {
  const tickora::test::RefusingPort refusing;
  use_proxy(refusing.proxy_url());
  const Fetched got = fetch();
  EXPECT_EQ(got.code, ERRCONN);
  EXPECT_FALSE(got.written);
}

TEST_F(HttpGet, UnresolvableHostIsErrhost) {
  SCOPED_TRACE("direct");
  EXPECT_EQ(fetch("/a", "no-such-host.invalid").code, ERRHOST);
  use_proxy("http://no-such-proxy.invalid:3128");
  SCOPED_TRACE("proxy");
  const Fetched got = fetch();
  EXPECT_EQ(got.code, ERRHOST);
  EXPECT_FALSE(got.written);
}

struct SlowRow {
  const char *label;
  Timeouts timeouts;
  Script script;
  std::chrono::milliseconds at_least;  // the call must not end sooner
};

// A peer that never completes its answer must not hold the caller beyond the bounds.
TEST_F(HttpGet, SlowPeersEndWithinTheBounds) {
  const std::string response = "HTTP/1.0 200 OK\r\n\r\n" + std::string(1000, 'x');
  const std::vector<SlowRow> rows = {
      {"silent after the request", Timeouts{200ms, 10000ms}, Script{ReadRequest(), Stall(10s)}, 200ms},
      {"silent mid-header", Timeouts{200ms, 10000ms},
       Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n"), Stall(10s)}, 200ms},
      {"silent mid-body", Timeouts{200ms, 10000ms},
       Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nIBM"), Stall(10s)}, 200ms},
      {"drip-fed past the exchange limit", Timeouts{2000ms, 300ms},
       Script{ReadRequest(), Drip(response, 20ms)}, 300ms},
  };
  for (const SlowRow &row : rows) {
    SCOPED_TRACE(row.label);
    set_timeouts(row.timeouts);
    ScriptedPeer peer{row.script};
    use_proxy(peer.proxy_url());
    const auto start = std::chrono::steady_clock::now();
    const Fetched got = fetch();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got.code, ERRRHEA);
    EXPECT_FALSE(got.written);
    EXPECT_GE(elapsed, row.at_least);
    EXPECT_LT(elapsed, row.at_least + 3s);
  }
}

// A body of every byte value but zero, in 1000-byte sends, many times the receive window: each
// receive takes what has arrived, and both entry points give it byte exact.
TEST_F(HttpGet, LargeBodyInSmallPiecesArrivesByteExact) {
  std::string body(20u << 20, '\0');
  std::mt19937 random{7};
  std::uniform_int_distribution<int> byte(1, 255);
  for (char &c : body) c = static_cast<char>(byte(random));
  ScriptedPeer peer{Script{ReadRequest(), SendInPieces("HTTP/1.0 200 OK\r\n\r\n" + body, 1000), Close()}};
  use_proxy(peer.proxy_url());
  for (const Entry entry : kEntries) {
    SCOPED_TRACE(entry_name(entry));
    const Fetched got = fetch_by(entry);
    ASSERT_EQ(got.code, NOERR);
    ASSERT_EQ(got.body.size(), body.size());
    EXPECT_TRUE(got.body == body);
  }
}

// Bodies arriving after their head, sized around the receive buffer's first capacities, so that a
// body fills the block to its last byte (the terminator must still fit; ASan sees it if not).
TEST_F(HttpGet, BodiesAroundBufferBoundariesAreWhole) {
  for (const std::size_t size : {16383u, 16384u, 32767u, 32768u, 32769u, 49151u, 49152u, 49153u, 73728u}) {
    SCOPED_TRACE(size);
    const std::string body(size, 'b');
    ScriptedPeer peer{Script{ReadRequest(), Send("HTTP/1.0 200 OK\n\n"), Stall(30ms), Send(body), Close()}};
    use_proxy(peer.proxy_url());
    const Fetched got = fetch();
    EXPECT_EQ(got.code, NOERR);
    EXPECT_TRUE(got.body == body);
  }
}

// Calls on several threads at once, each answered from its own request by a concurrent peer.
TEST_F(HttpGet, ConcurrentFetchesGetTheirOwnAnswers) {
  ScriptedPeer peer{
      [](const std::string &request) {
        const std::string path = request.substr(0, request.find(" HTTP/1.0"));
        return Script{Stall(20ms), Send("HTTP/1.0 200 OK\r\n\r\n" + path.substr(path.rfind('/'))), Close()};
      },
      PeerOptions{0, true}};
  use_proxy(peer.proxy_url());
  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  std::vector<std::string> failures[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string name = "/" + std::to_string(t) + "-" + std::to_string(round);
        const Fetched got = fetch(("/q" + name).c_str(), "quotes.example");
        if (got.code != NOERR || got.body != name) failures[t].push_back(name + " got " + got.body);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], std::vector<std::string>{}) << "thread " << t;
  EXPECT_EQ(peer.requests().size(), static_cast<std::size_t>(kThreads * kRounds));
}

TEST_F(HttpGet, PeerScriptsServeConnectionsInOrder) {
  ScriptedPeer peer{
      std::vector<Script>{Script{ReadRequest(), Send("HTTP/1.0 404 Not Found\r\n\r\n"), Close()},
                          Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nIBM"), Close()}}};
  use_proxy(peer.proxy_url());
  EXPECT_EQ(fetch().code, ERRPAHD);
  EXPECT_EQ(fetch().body, "IBM");
  EXPECT_EQ(fetch().code, ERRRHEA);  // beyond the list: closed at once
  EXPECT_EQ(peer.connections(), 3u);
  EXPECT_EQ(peer.requests().size(), 2u);
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Whatever the outcome, the call leaves no socket behind (blocks are LeakSanitizer's to check).
TEST_F(HttpGet, NoDescriptorOutlivesACall) {
  set_timeouts(Timeouts{200ms, 5000ms});
  const std::vector<Script> scripts = {
      Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nIBM"), Close()},
      Script{ReadRequest(), Send("HTTP/1.0 404 Not Found\r\n\r\n"), Close()},
      Script{ReadRequest(), Close()},
      Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nIB"), Stall(30ms), Reset()},
      Script{ReadRequest(), Stall(2s)},
  };
  const std::size_t before = open_descriptors();
  for (const Script &script : scripts) {
    ScriptedPeer peer{script};
    use_proxy(peer.proxy_url());
    (void)fetch();
  }
  use_proxy("http://127.0.0.1:1");  // nothing listens on port 1
  EXPECT_EQ(fetch().code, ERRCONN);
  EXPECT_EQ(open_descriptors(), before);
}

// The response limit holds for both entry points, though a streamed body is never kept whole.
TEST_F(HttpGet, ResponseOverTheLimitIsErrrhea) {
  ScriptedPeer peer{Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\n"),
                           SendFill(tickora::detail::kMaxResponseBytes), Close()}};
  use_proxy(peer.proxy_url());
  const Fetched got = fetch();
  EXPECT_EQ(got.code, ERRRHEA);
  EXPECT_FALSE(got.written);
  RecordingSink sink{false};
  EXPECT_EQ(fetch_streamed(sink), ERRRHEA);
  EXPECT_LT(sink.taken, tickora::detail::kMaxResponseBytes);
}

// Every allocation of a fetch, failed in turn, ends the process with the unit's message.
TEST_F(HttpGet, FailedAllocationEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Script script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\n" + std::string(200000, 'x')), Close()};
  std::uint64_t allocations = 0;
  {
    ScriptedPeer peer{script};
    use_proxy(peer.proxy_url());
    const std::uint64_t before = tickora::detail::allocation_count();
    ASSERT_EQ(fetch().code, NOERR);
    allocations = tickora::detail::allocation_count() - before;
  }
  ASSERT_GE(allocations, 3u);  // the first block, growth, the exact body
  for (std::uint64_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EXIT(
        {
          ScriptedPeer peer{script};
          use_proxy(peer.proxy_url());
          tickora::detail::fail_allocation_at(n);
          (void)fetch();
          std::exit(0);
        },
        testing::ExitedWithCode(1), "Memory allocating error \\((http|request) line [0-9]+\\)");
  }
}

// ---------------------------------------------------------------------------------------------
// http_get_streamed: the body handed to a sink piece by piece as it is received.

// Responses beyond the head table: several lines, a zero byte late in the body, an error page.
std::vector<std::string> streamed_responses() {
  std::vector<std::string> responses;
  for (const HeadRow &row : kHeadRows) responses.emplace_back(row.response);
  responses.push_back(
      "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\n\r\nDate,Open\r\n1-Aug-00,1\r\n2-Aug-00,2\r\n");
  responses.push_back("HTTP/1.0 200 OK\r\n\r\nIBM,1\nMSFT,2\nOR\0CL,3\nSAP,4\n"s);
  responses.push_back("HTTP/1.0 500 Internal Server Error\r\n\r\n" + std::string(300, 'e'));
  return responses;
}

// Sent in pieces of 1 to 7 bytes with a pause after each, so that the receives see the pieces:
// the sink's bytes, joined, are the body http_get collects from the same response, and only a
// status 200 body reaches the sink at all.
TEST_F(HttpGet, StreamedPiecesJoinToTheCollectedBody) {
  for (const std::string &response : streamed_responses()) {
    SCOPED_TRACE(testing::PrintToString(response));
    Fetched collected;
    {
      ScriptedPeer peer{Script{ReadRequest(), Send(response), Close()}};
      use_proxy(peer.proxy_url());
      collected = fetch();
    }
    for (std::size_t piece = 1; piece <= 7; ++piece) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      ScriptedPeer peer{Script{ReadRequest(), SendInPieces(response, piece, 1ms), Close()}};
      use_proxy(peer.proxy_url());
      RecordingSink sink;
      EXPECT_EQ(fetch_streamed(sink), collected.code);
      EXPECT_EQ(sink.joined, collected.code == NOERR ? collected.body : "");
      EXPECT_FALSE(sink.bad_piece);
    }
  }
}

// The first bytes of the body reach the sink while the peer is still holding back the rest.
TEST_F(HttpGet, StreamedBodyReachesTheSinkBeforeTheAnswerEnds) {
  ScriptedPeer peer{Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nIBM,1\n"), Stall(1500ms),
                           Send("MSFT,2\n"), Close()}};
  use_proxy(peer.proxy_url());
  RecordingSink sink;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch_streamed(sink), NOERR);
  const auto end = std::chrono::steady_clock::now();
  EXPECT_EQ(sink.joined, "IBM,1\nMSFT,2\n");
  ASSERT_GE(sink.takes, 2u);
  EXPECT_GE(end - start, 1500ms);
  EXPECT_LT(sink.first_take - start, end - start - 1000ms);
}

// A status other than 200 gives ERRPAHD and the sink nothing, even for a long body in pieces.
TEST_F(HttpGet, StreamedErrorStatusHandsNothingOn) {
  const std::vector<Script> scripts = {
      Script{ReadRequest(), SendInPieces("HTTP/1.0 404 Not Found\r\n\r\n" + std::string(200000, 'm'), 1000),
             Close()},
      Script{ReadRequest(), Send("HTTP/1.1 302 Found\r\nLocation: /x\r\n"), Stall(50ms), Send("\r\nmoved"),
             Close()},
      Script{ReadRequest(), Send("HTTP/1.0 20"), Stall(50ms), Send("1 Created\r\n\r\nnot 200"), Close()},
  };
  for (const Script &script : scripts) {
    ScriptedPeer peer{script};
    use_proxy(peer.proxy_url());
    RecordingSink sink;
    EXPECT_EQ(fetch_streamed(sink), ERRPAHD);
    EXPECT_EQ(sink.takes, 0u);
  }
}

// A reset after part of the body is ERRRHEA; what the sink took is a beginning of the body.
TEST_F(HttpGet, StreamedResetMidBodyIsErrrhea) {
  const std::string big(150000, 'b');
  const std::vector<SplitRow> rows = {
      {"short body", Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nIBM,1\nMSFT"), Stall(50ms), Reset()},
       ERRRHEA, "IBM,1\nMSFT"},
      {"body over several windows",
       Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\n"), SendInPieces(big, 1000), Stall(50ms), Reset()},
       ERRRHEA, big},
      {"reset before the head ends", Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n"), Stall(50ms), Reset()},
       ERRRHEA, ""},
  };
  for (const SplitRow &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{row.script};
    use_proxy(peer.proxy_url());
    RecordingSink sink;
    EXPECT_EQ(fetch_streamed(sink), row.code);
    EXPECT_TRUE(row.body.compare(0, sink.joined.size(), sink.joined) == 0 &&
                sink.joined.size() <= row.body.size())
        << sink.joined.size() << " bytes taken";
  }
}

// The response cut in two at every byte, the head end included: the sink gets the whole body.
TEST_F(HttpGet, StreamedResponseCutAtEveryByte) {
  const std::string responses[] = {"HTTP/1.0 200 OK\r\nContent-Type: text/csv\r\n\r\nIBM,1\nMSFT,2\n",
                                   "HTTP/1.0 200 OK\n\r\nIBM\n"};
  for (const std::string &response : responses) {
    const std::string body = response.substr(response.find("IBM"));
    for (std::size_t cut = 1; cut < response.size(); ++cut) {
      SCOPED_TRACE(testing::PrintToString(response.substr(0, cut)));
      ScriptedPeer peer{Script{ReadRequest(), Send(response.substr(0, cut)), Stall(20ms),
                               Send(response.substr(cut)), Close()}};
      use_proxy(peer.proxy_url());
      RecordingSink sink;
      EXPECT_EQ(fetch_streamed(sink), NOERR);
      EXPECT_EQ(sink.joined, body);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The socket calls misbehaving as a busy system may let them: interrupted, ready without data,
// moving a few bytes at a time, or never completing.

// One counter per wrapped call, so that interruptions of two calls cannot fall into lock-step.
bool every_other_call(std::atomic<unsigned> &count) {
  return count.fetch_add(1) % 2 == 0;
}
std::atomic<unsigned> g_polls{0};
std::atomic<unsigned> g_sends{0};
std::atomic<unsigned> g_recvs{0};

int connect_interrupted(int fd, const sockaddr *addr, socklen_t len) {
  (void)::connect(fd, addr, len);  // goes on in the background, as a signal would leave it
  errno = EINTR;
  return -1;
}
// Connects before returning, so that only the polls of the send reach poll_never_writable.
int connect_at_once(int fd, const sockaddr *addr, socklen_t len) {
  if (::connect(fd, addr, len) == 0) return 0;
  if (errno != EINPROGRESS) return -1;
  pollfd pfd{fd, POLLOUT, 0};
  return ::poll(&pfd, 1, 2000) == 1 ? 0 : -1;
}
int connect_pending(int fd, const sockaddr *addr, socklen_t len) {
  (void)::connect(fd, addr, len);
  errno = EINPROGRESS;
  return -1;
}
int poll_interrupted(pollfd *fds, nfds_t n, int timeout_ms) {
  if (every_other_call(g_polls)) {
    errno = EINTR;
    return -1;
  }
  return ::poll(fds, n, timeout_ms);
}
// Never reports a socket writable: sleeps out the wait and says "nothing happened".
int poll_never_writable(pollfd *fds, nfds_t n, int timeout_ms) {
  if ((fds[0].events & POLLOUT) == 0) return ::poll(fds, n, timeout_ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
  return 0;
}
ssize_t send_interrupted(int fd, const void *data, std::size_t len, int flags) {
  if (every_other_call(g_sends)) {
    errno = EINTR;
    return -1;
  }
  return ::send(fd, data, len, flags);
}
ssize_t send_three_bytes(int fd, const void *data, std::size_t len, int flags) {
  return ::send(fd, data, std::min<std::size_t>(len, 3), flags);
}
ssize_t send_would_block(int, const void *, std::size_t, int) {
  errno = EAGAIN;
  return -1;
}
ssize_t recv_interrupted(int fd, void *data, std::size_t len, int flags) {
  if (every_other_call(g_recvs)) {
    errno = EINTR;
    return -1;
  }
  return ::recv(fd, data, len, flags);
}
ssize_t recv_spurious(int fd, void *data, std::size_t len, int flags) {
  if (every_other_call(g_recvs)) {
    errno = EAGAIN;
    return -1;
  }
  return ::recv(fd, data, len, flags);
}
ssize_t recv_three_bytes(int fd, void *data, std::size_t len, int flags) {
  return ::recv(fd, data, std::min<std::size_t>(len, 3), flags);
}
ssize_t recv_would_block(int, void *, std::size_t, int) {
  errno = EAGAIN;
  return -1;
}

SocketCalls calls(decltype(SocketCalls::connect) connect, decltype(SocketCalls::poll) poll,
                  decltype(SocketCalls::send) send, decltype(SocketCalls::recv) recv) {
  SocketCalls result;
  result.connect = connect;
  result.poll = poll;
  result.send = send;
  result.recv = recv;
  return result;
}

class HttpGetSocketCalls : public HttpGet {
 protected:
  void TearDown() override {
    set_socket_calls(SocketCalls{});
    HttpGet::TearDown();
  }
};

struct CallsRow {
  const char *label;
  SocketCalls sys;
  tickora_return_code code;
};

TEST_F(HttpGetSocketCalls, RetriesCompleteTheExchange) {
  const std::vector<CallsRow> rows = {
      {"every other call interrupted",
       calls(connect_interrupted, poll_interrupted, send_interrupted, recv_interrupted), NOERR},
      {"three bytes per send and receive", calls(::connect, ::poll, send_three_bytes, recv_three_bytes),
       NOERR},
      {"readable without data", calls(::connect, ::poll, ::send, recv_spurious), NOERR},
  };
  const std::string body = "IBM,1\n" + std::string(3000, 'q');
  for (const CallsRow &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\n" + body), Close()}};
    use_proxy(peer.proxy_url());
    set_socket_calls(row.sys);
    const Fetched got = fetch();
    set_socket_calls(SocketCalls{});
    EXPECT_EQ(got.code, NOERR);
    EXPECT_TRUE(got.body == body);
    EXPECT_EQ(peer.requests(), std::vector<std::string>{kIbmRequest});
  }
}

TEST_F(HttpGetSocketCalls, CallsThatNeverProgressTimeOut) {
  const std::vector<CallsRow> rows = {
      {"connect never completes", calls(connect_pending, poll_never_writable, ::send, ::recv), ERRCONN},
      {"socket never takes the request", calls(::connect, ::poll, send_would_block, ::recv), ERRWHEA},
      {"socket never writable", calls(connect_at_once, poll_never_writable, ::send, ::recv), ERRWHEA},
      {"readable but never any data", calls(::connect, ::poll, ::send, recv_would_block), ERRRHEA},
  };
  for (const CallsRow &row : rows) {
    SCOPED_TRACE(row.label);
    set_timeouts(Timeouts{200ms, 10000ms});
    ScriptedPeer peer{Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nIBM"), Close()}};
    use_proxy(peer.proxy_url());
    set_socket_calls(row.sys);
    const auto start = std::chrono::steady_clock::now();
    const Fetched got = fetch();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    set_socket_calls(SocketCalls{});
    EXPECT_EQ(got.code, row.code);
    EXPECT_FALSE(got.written);
    EXPECT_GE(elapsed, 200ms);
    EXPECT_LT(elapsed, 3s);
  }
}

// The real client reads both limits from the environment in test builds, so runs of the binary
// against slow peers end quickly too.
TEST(HttpClientTimeouts, EnvironmentShortensTheLimits) {
  struct Row {
    const char *label;
    const char *io_ms;
    const char *total_ms;
    Script script;
  };
  const std::vector<Row> rows = {
      {"silent peer", "200", "60000", Script{ReadRequest(), Stall(10s)}},
      {"drip-fed peer", "5000", "300",
       Script{ReadRequest(), Drip("HTTP/1.0 200 OK\r\n\r\n" + std::string(500, 'x'), 20ms)}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{row.script};
    tickora::test::ProcessOptions options;
    options.env["http_proxy"] = peer.proxy_url();
    options.env["TICKORA_IO_TIMEOUT_MS"] = row.io_ms;
    options.env["TICKORA_TOTAL_TIMEOUT_MS"] = row.total_ms;
    options.timeout = 8000ms;
    const auto result = tickora::test::run_client({"IBM"}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "Error in getting stocks (5)\n");
    EXPECT_LT(result.elapsed, 4000ms);
    EXPECT_EQ(peer.requests().size(), 1u);
  }
}

// ---------------------------------------------------------------------------------------------
// The direct path to port 80. These run in a private network namespace (see tests/cmake/http.cmake,
// which sets TICKORA_NETNS); elsewhere they skip, since port 80 of the host is not ours to take.

class Port80 : public HttpGet {
 protected:
  void SetUp() override {
    HttpGet::SetUp();
    if (std::getenv("TICKORA_NETNS") == nullptr) {
      GTEST_SKIP() << "needs a private network namespace: run through ctest (netns tests, as root)";
    }
    if (!tickora::test::can_listen_on(80)) GTEST_SKIP() << "cannot bind 127.0.0.1:80 here";
  }
};

TEST_F(Port80, RequestBytesTable) {
  const std::vector<RequestRow> rows = {
      {"quote path", "/d/quotes.csv?s=IBM&f=snl1d1t1c1ohgv&e=.csv", "127.0.0.1"},
      {"600-byte path sent whole", "/" + std::string(599, 'p'), "127.0.0.1"},
      {"host name looked up", "/table.csv?s=IBM", "localhost"},
  };
  for (const RequestRow &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nIBM,1\n"), Close()},
                      PeerOptions{80}};
    const Fetched got = fetch(row.path.c_str(), row.server.c_str());
    EXPECT_EQ(got.code, NOERR);
    EXPECT_EQ(got.body, "IBM,1\n");
    EXPECT_EQ(peer.requests(), std::vector<std::string>{direct_request(row.server, row.path)});
  }
}

TEST_F(Port80, NoListenerIsErrconn) {
  const Fetched got = fetch("/a", "127.0.0.1");
  EXPECT_EQ(got.code, ERRCONN);
  EXPECT_FALSE(got.written);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SOCKS5: the handshake bytes, byte for byte, against a scripted proxy, then the request through
// the tunnel in origin form.
namespace {

using tickora::test::ReadBytes;

const std::string kNoAuthGreeting = "\x05\x01\x00"s;
const std::string kAuthGreeting = "\x05\x02\x00\x02"s;
const std::string kChoseNoAuth = "\x05\x00"s;
const std::string kChoseUserPassword = "\x05\x02"s;
const std::string kSucceededV4 = "\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38"s;
const std::string kTunnelAnswer = "HTTP/1.0 200 OK\r\n\r\nok";

// The CONNECT for `address` (ATYP and address bytes) on port 80.
std::string connect_to(const std::string &address) {
  return "\x05\x01\x00"s + address + "\x00\x50"s;
}

std::string name_address(const std::string &name) {
  return "\x03"s + static_cast<char>(name.size()) + name;
}

// A CONNECT reply with code `reply` and an IPv4 bound address.
std::string reply_with(int reply) {
  return "\x05"s + static_cast<char>(reply) + "\x00\x01\x7f\x00\x00\x01\x04\x38"s;
}

// The same set-up as HttpGet's: no proxy and short time-outs, put back afterwards.
class Socks5 : public HttpGet {};

TEST_F(Socks5, HandshakeBytesTable) {
  const std::string quotes_name = name_address("quotes.example");
  struct Row {
    const char *label;
    std::string scheme_and_credentials;  // "socks5h://", "socks5://u:p@", ...
    std::string server;                  // the service host handed to http_get
    Script script;
    std::vector<std::string> requests;  // what the proxy read, message by message
  };
  const std::string connect_name = connect_to(quotes_name);
  const std::string request = direct_request("quotes.example", "/x");
  const std::vector<Row> rows = {
      {"socks5h sends the name",
       "socks5h://",
       "quotes.example",
       {ReadBytes(3), Send(kChoseNoAuth), ReadBytes(connect_name.size()), Send(kSucceededV4), ReadRequest(),
        Send(kTunnelAnswer), Close()},
       {kNoAuthGreeting, connect_name, request}},
      {"socks5 sends an IPv4 address",
       "socks5://",
       "127.0.0.1",
       {ReadBytes(3), Send(kChoseNoAuth), ReadBytes(10), Send(kSucceededV4), ReadRequest(),
        Send(kTunnelAnswer), Close()},
       {kNoAuthGreeting, connect_to("\x01\x7f\x00\x00\x01"s), direct_request("127.0.0.1", "/x")}},
      {"socks5 sends an IPv6 address",
       "SOCKS5://",
       "::1",
       {ReadBytes(3), Send(kChoseNoAuth), ReadBytes(22), Send(kSucceededV4), ReadRequest(),
        Send(kTunnelAnswer), Close()},
       {kNoAuthGreeting, connect_to("\x04"s + std::string(15, '\0') + "\x01"s), direct_request("::1", "/x")}},
      {"credentials, percent-decoded",
       "socks5h://u%40x:p%3Ass@",
       "quotes.example",
       {ReadBytes(4), Send(kChoseUserPassword), ReadBytes(10), Send("\x01\x00"s),
        ReadBytes(connect_name.size()), Send(kSucceededV4), ReadRequest(), Send(kTunnelAnswer), Close()},
       {kAuthGreeting, "\x01\x03u@x\x04p:ss"s, connect_name, request}},
      {"credentials offered, no authentication chosen",
       "socks5h://u:p@",
       "quotes.example",
       {ReadBytes(4), Send(kChoseNoAuth), ReadBytes(connect_name.size()), Send(kSucceededV4), ReadRequest(),
        Send(kTunnelAnswer), Close()},
       {kAuthGreeting, connect_name, request}},
      {"an empty user name asks for no authentication",
       "socks5h://:secret@",
       "quotes.example",
       {ReadBytes(3), Send(kChoseNoAuth), ReadBytes(connect_name.size()), Send(kSucceededV4), ReadRequest(),
        Send(kTunnelAnswer), Close()},
       {kNoAuthGreeting, connect_name, request}},
      {"bound address as a name, in pieces",
       "socks5h://",
       "quotes.example",
       {ReadBytes(3), Send(kChoseNoAuth), ReadBytes(connect_name.size()),
        SendInPieces("\x05\x00\x00\x03\x05proxy\x04\x38"s, 3, 20ms), ReadRequest(), Send(kTunnelAnswer),
        Close()},
       {kNoAuthGreeting, connect_name, request}},
      {"bound address IPv6",
       "socks5h://",
       "quotes.example",
       {ReadBytes(3), Send(kChoseNoAuth), ReadBytes(connect_name.size()),
        Send("\x05\x00\x00\x04"s + std::string(16, '\x01') + "\x04\x38"s), ReadRequest(), Send(kTunnelAnswer),
        Close()},
       {kNoAuthGreeting, connect_name, request}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{row.script};
    use_proxy(row.scheme_and_credentials + "127.0.0.1:" + std::to_string(peer.port()));
    char *body = nullptr;
    EXPECT_EQ(http_get("/x", row.server.c_str(), &body), NOERR);
    EXPECT_STREQ(body, "ok");
    std::free(body);
    EXPECT_EQ(peer.requests(), row.requests);
  }
}

// Every way a SOCKS5 proxy can say no: a code, and a reason in the last error text.
TEST_F(Socks5, RefusalsTable) {
  const std::string connect_name = connect_to(name_address("quotes.example"));
  const auto refused_with = [&](const std::string &reply) {
    return Script{ReadBytes(3), Send(kChoseNoAuth), ReadBytes(connect_name.size()), Send(reply), Close()};
  };
  struct Row {
    std::string label;
    std::string credentials;
    Script script;
    tickora_return_code code;
    std::string reason;  // after "SOCKS5 proxy: "
  };
  std::vector<Row> rows = {
      {"no acceptable method, no credentials",
       "",
       {ReadBytes(3), Send("\x05\xff"s), Close()},
       ERRCONN,
       "the proxy wants authentication; give a user name and password in http_proxy as "
       "socks5://USER:PASSWORD@HOST:PORT"},
      {"no acceptable method, with credentials",
       "u:p@",
       {ReadBytes(4), Send("\x05\xff"s), Close()},
       ERRCONN,
       "the proxy accepts none of the offered authentication methods"},
      {"user name and password refused",
       "u:p@",
       {ReadBytes(4), Send(kChoseUserPassword), ReadBytes(5), Send("\x01\x01"s), Close()},
       ERRCONN,
       "the proxy refused the user name and password"},
      {"a method that was not offered",
       "",
       {ReadBytes(3), Send(kChoseUserPassword), Close()},
       ERRCONN,
       "the proxy chose a method that was not offered"},
      {"not a SOCKS5 answer",
       "",
       {ReadBytes(3), Send("HTTP/1.0 400 Bad Request\r\n\r\n"), Close()},
       ERRCONN,
       "the proxy does not answer as a SOCKS5 proxy"},
      {"greeting answer cut",
       "",
       {ReadBytes(3), Send("\x05"s), Close()},
       ERRCONN,
       "the proxy's answer was cut off or did not come in time"},
      {"reply cut in its address", "", refused_with("\x05\x00\x00\x01\x7f"s), ERRCONN,
       "the proxy's answer was cut off or did not come in time"},
      {"reset instead of a reply",
       "",
       {ReadBytes(3), Send(kChoseNoAuth), ReadBytes(connect_name.size()), Reset()},
       ERRCONN,
       "the proxy's answer was cut off or did not come in time"},
      {"unknown address type in the reply", "", refused_with("\x05\x00\x00\x07"s), ERRCONN,
       "the proxy's reply has an unknown address type"},
      {"unknown reply 9", "", refused_with(reply_with(9)), ERRCONN, "unknown SOCKS reply 9"},
      {"unknown reply 255", "", refused_with(reply_with(255)), ERRCONN, "unknown SOCKS reply 255"},
  };
  const char *const kReasons[] = {"general SOCKS server failure",
                                  "connection not allowed by ruleset",
                                  "network unreachable",
                                  "host unreachable",
                                  "connection refused by destination host",
                                  "TTL expired",
                                  "command not supported",
                                  "address type not supported"};
  for (int reply = 1; reply <= 8; ++reply) {
    rows.push_back({"reply " + std::to_string(reply), "", refused_with(reply_with(reply)), ERRCONN,
                    kReasons[reply - 1]});
  }
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer peer{row.script};
    use_proxy("socks5h://" + row.credentials + "127.0.0.1:" + std::to_string(peer.port()));
    char *body = nullptr;
    EXPECT_EQ(http_get("/x", "quotes.example", &body), row.code);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(std::string(tickora_last_error()), "SOCKS5 proxy: " + row.reason);
  }
}

// A proxy that goes silent in the handshake is left after the progress time-out, not waited for.
TEST_F(Socks5, SilentProxyEndsAtTheTimeout) {
  const std::string connect_name = connect_to(name_address("quotes.example"));
  const std::vector<Script> scripts = {
      {ReadBytes(3), Stall(3000ms)},
      {ReadBytes(3), Send(kChoseNoAuth), ReadBytes(connect_name.size()), Stall(3000ms)},
      {ReadBytes(3), Send(kChoseNoAuth), ReadBytes(connect_name.size()), Send("\x05\x00\x00\x01\x7f"s),
       Stall(3000ms)},
  };
  set_timeouts(Timeouts{200ms, 20000ms});
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(i);
    ScriptedPeer peer{scripts[i]};
    use_proxy("socks5h://127.0.0.1:" + std::to_string(peer.port()));
    char *body = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(http_get("/x", "quotes.example", &body), ERRCONN);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  }
}

// What cannot go through a SOCKS5 proxy is refused before it is sent.
TEST_F(Socks5, TooLongTextsAreRefused) {
  ScriptedPeer peer{Script{ReadBytes(3), Close()}};
  use_proxy("socks5h://127.0.0.1:" + std::to_string(peer.port()));
  const std::string long_name(256, 'h');
  char *body = nullptr;
  EXPECT_EQ(http_get("/x", long_name.c_str(), &body), ERRWHEA);
  EXPECT_EQ(std::string(tickora_last_error()),
            "SOCKS5 proxy: a host name longer than 255 bytes cannot be sent");
  struct Row {
    const char *label;
    std::string credentials;
    std::string error;
  } rows[] = {
      {"256-byte user", std::string(256, 'u') + ":p",
       "the SOCKS5 proxy's user name is longer than 255 bytes"},
      {"256-byte password, %-encoded", "u:" + std::string(255, 'p') + "%41",
       "the SOCKS5 proxy's password is longer than 255 bytes"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    reset_proxy();
    std::string text = "socks5://" + row.credentials + "@127.0.0.1:1080";
    const std::string before = text;
    EXPECT_EQ(set_proxy(text.data()), ERRPROX);
    EXPECT_EQ(std::string(tickora_last_error()), row.error);
    EXPECT_EQ(text, before);
    EXPECT_FALSE(current_proxy().in_use);
  }
  // 255 bytes each still fit.
  std::string text = "socks5://" + std::string(255, 'u') + ":" + std::string(255, 'p') + "@127.0.0.1:1080";
  EXPECT_EQ(set_proxy(text.data()), NOERR);
  EXPECT_EQ(current_proxy().user.size(), 255u);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// no_proxy, read as curl reads it.
namespace {

TEST(NoProxy, MatchesTable) {
  struct Row {
    const char *list;
    const char *host;
    bool matches;
  } rows[] = {
      {"*", "quotes.example", true},
      {" * ", "10.1.2.3", true},
      {"*.example", "quotes.example", false},  // '*' only as the whole list
      {"", "quotes.example", false},
      {"quotes.example", "quotes.example", true},
      {"example", "quotes.example", true},
      {".example", "quotes.example", true},
      {".quotes.example", "quotes.example", true},
      {"example", "quotesexample", false},
      {"les.example", "quotes.example", false},
      {"quotes.example", "example", false},
      {"QUOTES.Example", "quotes.EXAMPLE", true},
      {"quotes.example.", "quotes.example", true},
      {"quotes.example", "quotes.example.", true},
      {"a.example, b.example ,lan", "quotes.lan", true},
      {"a.example,,b.example", "b.example", true},
      {"a.example,b.example", "c.example", false},
      {"10.0.0.5", "10.0.0.5", true},
      {"10.0.0.5", "10.0.0.50", false},
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/24", "192.168.1.255", true},
      {"192.168.1.0/25", "192.168.1.128", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"10.0.0.0/x", "10.0.0.1", false},
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"::1/128", "::1", true},
      {"::1/128", "::2", false},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"10.0.0.0/8", "::ffff:10.0.0.1", false},  // families never mix
      {"10.0.0.5", "ten.example", false},        // nothing is resolved
      {"localhost", "127.0.0.1", false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.list) + " / " + row.host);
    EXPECT_EQ(tickora::detail::no_proxy_matches(row.list, row.host), row.matches);
  }
}

// A service that matches no entry is asked through the proxy; the list can be turned off again.
TEST(NoProxy, OtherServersStillGoThroughTheProxy) {
  reset_proxy();
  ScriptedPeer peer{Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nok"), Close()}};
  std::string text = peer.proxy_url();
  ASSERT_EQ(set_proxy(text.data()), NOERR);
  for (const char *list : {"other.example, .quotes.example", "", static_cast<const char *>(nullptr)}) {
    SCOPED_TRACE(list == nullptr ? "null" : list);
    ASSERT_EQ(set_no_proxy(list), NOERR);
    char *body = nullptr;
    EXPECT_EQ(http_get("/x", "www.example", &body), NOERR);
    std::free(body);
  }
  EXPECT_EQ(peer.connections(), 3u);
  reset_proxy();
}

}  // namespace

// A matching service is reached directly on port 80, whatever the proxy setting says: only in a
// private network namespace (the Port80 fixture skips elsewhere).
TEST_F(Port80, NoProxyMatchGoesDirect) {
  struct Row {
    const char *label;
    const char *list;
    const char *server;
    bool ipv6 = false;
  } rows[] = {
      {"name", "localhost", "localhost"},
      {"name in upper case, trailing dot", "LOCALHOST.", "localhost"},
      {"leading dot", "other.example,.localhost", "localhost"},
      {"star", "*", "localhost"},
      {"IPv4 address", "127.0.0.1", "127.0.0.1"},
      {"IPv4 block", "127.0.0.0/8", "127.0.0.1"},
      {"IPv6 block", "::1/128", "::1", true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    ScriptedPeer proxy{Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nproxy"), Close()}};
    ScriptedPeer origin{Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\ndirect"), Close()},
                        PeerOptions{80, false, row.ipv6}};
    for (const char *scheme : {"http://", "socks5://"}) {
      SCOPED_TRACE(scheme);
      use_proxy(scheme + std::string("127.0.0.1:") + std::to_string(proxy.port()));
      ASSERT_EQ(set_no_proxy(row.list), NOERR);
      const Fetched got = fetch("/x", row.server);
      EXPECT_EQ(got.code, NOERR);
      EXPECT_EQ(got.body, "direct");
    }
    EXPECT_EQ(proxy.connections(), 0u);
    EXPECT_EQ(origin.requests(), std::vector<std::string>(2, direct_request(row.server, "/x")));
  }
}

// The last error text is each thread's own: a refusal on one thread never shows on another, and
// the next call on the same thread starts from nothing.
TEST(LastError, BelongsToItsThreadAndItsCall) {
  reset_proxy();
  std::string text = "https://gateway:443";
  ASSERT_EQ(set_proxy(text.data()), ERRPROX);
  const std::string mine = tickora_last_error();
  EXPECT_NE(mine.find("\"https\""), std::string::npos);
  std::string other = "unset";
  std::thread([&] { other = tickora_last_error(); }).join();
  EXPECT_EQ(other, "");
  EXPECT_EQ(std::string(tickora_last_error()), mine);
  std::string good = "http://gateway:3128";
  EXPECT_EQ(set_proxy(good.data()), NOERR);
  EXPECT_EQ(std::string(tickora_last_error()), "");
  reset_proxy();
}

// socks5:// looks the server up here: a name that does not resolve is ERRHOST before the proxy
// hears a byte. Only in the private namespace, where no lookup can leave the machine.
TEST_F(Port80, Socks5NameThatDoesNotResolveIsErrhost) {
  ScriptedPeer proxy{Script{ReadBytes(3), Close()}};
  use_proxy("socks5://127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(fetch("/x", "quotes.invalid").code, ERRHOST);
  for (const std::string &bytes : proxy.requests()) EXPECT_EQ(bytes, "");
}
