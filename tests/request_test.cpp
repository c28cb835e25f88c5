// Request bytes: both forms with their Host and User-Agent lines, the proxy's credentials, the refusal of
// bytes that would break the request line, and the percent-encoding of user texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detail/proxy.h"
#include "detail/request.h"

namespace {

using tickora::detail::build_request;
using tickora::detail::ProxySetting;
using tickora::detail::Request;

// An empty token stands for a proxy without credentials: the table below expects no
// Proxy-Authorization line for it.
ProxySetting proxy_with(std::string token) {
  ProxySetting proxy;
  proxy.in_use = true;
  proxy.host = "gateway";
  proxy.port = 3128;
  proxy.authorization = std::move(token);
  return proxy;
}

// Without a proxy the request line carries the bare path; with one it carries the absolute URL
// including port 80, while the Host line stays the bare server name in both forms.
TEST(BuildRequest, ExactBytesTable) {
  const ProxySetting plain = proxy_with("");
  const ProxySetting with_credentials = proxy_with("dXNlcjpzZWNyZXQ=");
  struct Row {
    const char *label;
    const ProxySetting *proxy;
    std::string path;
    std::string server;
    std::string bytes;
  };
  // TICKORA_VERSION is joined to its neighbours by literal concatenation, so it must expand to a
  // string literal. The token is expected verbatim after "Basic ", which means that build_request
  // does no encoding of its own.
  const std::vector<Row> rows = {
      {"direct", nullptr, "/table.csv?s=IBM", "ichart.example",
       "GET /table.csv?s=IBM HTTP/1.0\r\nHost: ichart.example\r\n"
       "User-Agent: tickora/" TICKORA_VERSION "\r\n\r\n"},
      {"through the proxy", &plain, "/table.csv?s=IBM", "ichart.example",
       "GET http://ichart.example:80/table.csv?s=IBM HTTP/1.0\r\nHost: ichart.example\r\n"
       "User-Agent: tickora/" TICKORA_VERSION "\r\n\r\n"},
      {"through the proxy, with credentials", &with_credentials, "/d/quotes.csv?s=A+B", "quotes.example",
       "GET http://quotes.example:80/d/quotes.csv?s=A+B HTTP/1.0\r\nHost: quotes.example\r\n"
       "User-Agent: tickora/" TICKORA_VERSION "\r\n"
       "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n"},
      {"a long path, whole", nullptr, "/" + std::string(600, 'p'), "h",
       "GET /" + std::string(600, 'p') +
           " HTTP/1.0\r\nHost: h\r\nUser-Agent: tickora/" TICKORA_VERSION "\r\n\r\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    Request request;
    // ASSERT leaves the test at the first refused row, so the view is compared only for a request
    // that was really built.
    ASSERT_EQ(build_request(row.path, row.server, row.proxy, &request), NOERR);
    EXPECT_EQ(request.view(), row.bytes);
  }
}

TEST(BuildRequest, RefusesBytesThatWouldBreakALine) {
  const ProxySetting plain = proxy_with("");
  const std::string rows[][2] = {
      {"/a b", "h"}, {"/a\r\nX: 1", "h"}, {"/a\x7f", "h"}, {"/a", "h\r\nX: 1"}, {"/a", "h h"},
  };
  for (const auto &[path, server] : rows) {
    // PrintToString escapes control bytes, which keeps a row holding CR LF readable on one trace
    // line.
    SCOPED_TRACE(testing::PrintToString(path + " " + server));
    // The cast gives both list elements the same type; a bare nullptr beside a pointer would leave
    // the element type undeducible.
    for (const ProxySetting *proxy : {static_cast<const ProxySetting *>(nullptr), &plain}) {
      Request request;
      EXPECT_EQ(build_request(path, server, proxy, &request), ERRWHEA);
      // A refusal must also leave the request empty, so no partly written bytes can be sent.
      EXPECT_EQ(request.size, 0u);
    }
  }
}

TEST(PercentEncoding, OnlyUnsafeBytesAreEncoded) {
  struct Row {
    const char *label;
    // A std::string rather than a char pointer, because the nul row needs its explicit length of 3
    // to keep the byte after the nul.
    std::string text;
    const char *expected;
  } rows[] = {
      {"index and dot kept", "^IXIC.PA", "^IXIC.PA"},
      {"space", "A B", "A%20B"},
      {"crlf", "A\r\nB", "A%0D%0AB"},
      {"parameter", "A&f=x", "A%26f=x"},
      {"fragment and percent", "A#%", "A%23%25"},
      {"tab and del", "\t\x7f", "%09%7F"},
      {"non-ascii", "\xc3\xa9", "%C3%A9"},
      {"nul byte", std::string("A\0B", 3), "A%00B"},
      {"other punctuation kept", "=-_~!$'()*,;:@/?", "=-_~!$'()*,;:@/?"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    // The buffer has exactly the announced length, so the length function and the writer are
    // checked against each other: "A#%" needs 1 + 3 + 3 = 7 bytes. A writer that stops short
    // leaves '?' filler behind and returns an earlier end.
    std::string out(tickora::detail::percent_encoded_length(row.text), '?');
    char *end = tickora::detail::write_percent_encoded(out.data(), row.text);
    EXPECT_EQ(end, out.data() + out.size());
    EXPECT_EQ(out, row.expected);
  }
}

}  // namespace
