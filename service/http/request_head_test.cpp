// Request heads: where one ends, how it reads, and which are refused before any answer is made.
#include "request_head.h"

#include <gtest/gtest.h>

namespace tickora::service {
namespace {

using Scan = HeadExtent::Scan;

TEST(RequestHead, FindsTheEndOfAHead) {
  struct Case {
    const char *label;
    std::string_view bytes;
    Scan scan;
    std::size_t skipped;
    std::size_t size;
  };
  const Case cases[] = {
      {"CRLF lines", "GET / HTTP/1.1\r\nHost: x\r\n\r\nNEXT", Scan::kComplete, 0, 27},
      {"bare LF lines", "GET / HTTP/1.0\n\nNEXT", Scan::kComplete, 0, 16},
      {"one leading CRLF skipped", "\r\nGET / HTTP/1.0\r\n\r\n", Scan::kComplete, 2, 18},
      {"one leading LF skipped", "\nGET / HTTP/1.0\r\n\r\n", Scan::kComplete, 1, 18},
      {"a second leading empty line is a head of its own", "\r\n\r\nGET / HTTP/1.0\r\n\r\n", Scan::kComplete,
       2, 2},
      {"no end yet", "GET / HTTP/1.0\r\nHost: x\r\n", Scan::kIncomplete, 0, 0},
      {"a lone CR", "\r", Scan::kIncomplete, 0, 0},
      {"nothing", "", Scan::kIncomplete, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const HeadExtent extent = find_head(c.bytes, 64);
    EXPECT_EQ(extent.scan, c.scan);
    EXPECT_EQ(extent.skipped, c.skipped);
    EXPECT_EQ(extent.size, c.size);
  }
  EXPECT_EQ(find_head(std::string(65, 'A'), 64).scan, Scan::kTooLarge);
  EXPECT_EQ(find_head("GET / HTTP/1.0\r\n" + std::string(60, 'A'), 64).scan, Scan::kTooLarge);
  EXPECT_EQ(find_head(std::string(62, 'A') + "\n\n", 64).scan, Scan::kComplete);
}

TEST(RequestHead, ReadsTheRequestLineAndFields) {
  const auto parsed = parse_request_head(
      "GET http://h:80/d/quotes.csv?s=BOBJ HTTP/1.2\r\nHost:  x \t\r\nconnection: Keep-Alive, Close\n"
      "X-Empty:\r\n\r\n");
  ASSERT_TRUE(std::holds_alternative<RequestHead>(parsed)) << std::get<std::string>(parsed);
  const auto &head = std::get<RequestHead>(parsed);
  EXPECT_EQ(head.method, "GET");
  EXPECT_EQ(head.target, "http://h:80/d/quotes.csv?s=BOBJ");
  EXPECT_EQ(head.version, 12U);
  EXPECT_EQ(head.answer_version(), 11U) << "any HTTP/1.x from 1.1 on is served as 1.1";
  ASSERT_EQ(head.fields.size(), 3U);
  EXPECT_EQ(head.field("HOST"), "x");
  EXPECT_EQ(head.field("x-empty"), "");
  EXPECT_FALSE(head.keep_alive()) << "close wins";
  EXPECT_EQ(head.count("host"), 1U);
}

TEST(RequestHead, RefusesMalformedHeads) {
  for (const char *text : {
           "\r\n",
           "GET /  HTTP/1.0\r\n\r\n",
           "GET / HTTP/2.0\r\n\r\n",
           "GET / HTTP/9.9\r\n\r\n",
           "GET / HTTP/1.10\r\n\r\n",
           "GET / http/1.1\r\n\r\n",
           "GET /a\x01 HTTP/1.0\r\n\r\n",
           "GET /\xC3\xA9 HTTP/1.0\r\n\r\n",
           "G(T / HTTP/1.0\r\n\r\n",
           " GET / HTTP/1.0\r\n\r\n",
           "GET / HTTP/1.0\rX\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n",
           "GET / HTTP/1.1\r\nHost : x\r\n\r\n",
           "GET / HTTP/1.1\r\n: x\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: x\ry\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: x\x7f\r\n\r\n",
           "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: x\r\n",
       }) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_request_head(text)));
  }
  EXPECT_TRUE(std::holds_alternative<std::string>(
      parse_request_head(std::string_view("GET / HTTP/1.0\r\n\0\r\n\r\n", 21))));
}

RequestHead head_of(std::string_view text) {
  auto parsed = parse_request_head(text);
  if (auto *why = std::get_if<std::string>(&parsed)) ADD_FAILURE() << *why;
  return std::get<RequestHead>(parsed);
}

TEST(RequestHead, ChecksFramingHostAndTarget) {
  struct Case {
    const char *head;
    unsigned status;  // 0: answered
    bool close;
  };
  const Case cases[] = {
      {"GET /d/quotes.csv?s=BOBJ HTTP/1.0\r\n\r\n", 0, false},
      {"GET http://u:p@host/d/quotes.csv HTTP/1.0\r\n\r\n", 400, true},
      {"GET http://u@host HTTP/1.1\r\nHost: host\r\n\r\n", 400, true},
      {"GET http://quote.example:80/d/quotes.csv HTTP/1.1\r\nHost: other\r\n\r\n", 0, false},
      {"GET http://quote.example/d/quotes.csv HTTP/1.1\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400, true},
      {"GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: a\r\ntRANSFER-eNCODING: xchunked\r\n\r\n", 400, true},
      {"GET / HTTP/1.0\r\nTransfer-Encoding:\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", 0, false},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 0, 0\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\nContent-Length: 7\r\n\r\n", 400, true},
      {"POST / HTTP/1.1\r\nHost: a\r\n\r\n", 405, false},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n", 405, true},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 400, true},
      {"HEAD / HTTP/1.1\r\nHost: a\r\n\r\n", 0, false},
      {"GET * HTTP/1.1\r\nHost: a\r\n\r\n", 400, true},
      {"GET host:80 HTTP/1.1\r\nHost: a\r\n\r\n", 400, true},
      {"GET http:///d/quotes.csv HTTP/1.0\r\n\r\n", 400, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.head);
    const auto refusal = check_request(head_of(c.head));
    EXPECT_EQ(refusal ? refusal->status : 0U, c.status) << (refusal ? refusal->reason : "");
    if (refusal) {
      EXPECT_EQ(refusal->close, c.close);
    }
  }
}

TEST(RequestHead, KeepsTheConnectionAsTheVersionSays) {
  EXPECT_TRUE(head_of("GET / HTTP/1.1\r\nHost: a\r\n\r\n").keep_alive());
  EXPECT_TRUE(head_of("GET / HTTP/1.3\r\nHost: a\r\n\r\n").keep_alive());
  EXPECT_FALSE(head_of("GET / HTTP/1.1\r\nHost: a\r\nConnection: upgrade, CLOSE\r\n\r\n").keep_alive());
  EXPECT_FALSE(head_of("GET / HTTP/1.0\r\n\r\n").keep_alive());
  EXPECT_TRUE(head_of("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n").keep_alive());
}

TEST(RequestHead, SplitsTargets) {
  struct Case {
    const char *target;
    const char *host, *path, *query;
  };
  const Case cases[] = {
      {"/d/quotes.csv?s=A+B&f=sl1", "", "/d/quotes.csv", "s=A+B&f=sl1"},
      {"/table.csv#frag?x", "", "/table.csv", ""},
      {"HTTP://Host:80/x?y#z", "Host:80", "/x", "y"},
      {"http://host", "host", "/", ""},
      {"http://host?s=1", "host", "/", "s=1"},
      {"http://host#f", "host", "/", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    const auto parts = split_target(c.target);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->query, c.query);
    EXPECT_FALSE(parts->has_userinfo);
  }
  for (const char *bad : {"", "*", "x/y", "http://", "http:///x", "https://host/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(split_target(bad).has_value());
  }
  EXPECT_TRUE(split_target("http://a:b@host/")->has_userinfo);
}

}  // namespace
}  // namespace tickora::service
