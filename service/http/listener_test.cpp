// The connection state machine, driven from the peer's end of a socket pair: keep-alive,
// pipelining, head limits, time-outs, half-closed peers and answers that fail.
#include <atomic>
#include <new>
#include <stdexcept>

#include "entity_tag.h"
#include "rendering_cache.h"
#include "test_connection.h"

namespace tickora::service {
namespace {

using namespace std::chrono_literals;

// One thing the peer does: send bytes, wait, or close its sending side.
struct Step {
  std::string bytes;
  std::chrono::milliseconds pause{0};
  bool shut_write = false;
};
Step send(std::string bytes) {
  return {std::move(bytes)};
}
Step pause(std::chrono::milliseconds how_long) {
  return {{}, how_long};
}
Step shut_write() {
  return {{}, {}, true};
}
// `text` one byte per step, `gap` apart.
std::vector<Step> drip(std::string_view text, std::chrono::milliseconds gap) {
  std::vector<Step> steps;
  for (char c : text) {
    steps.push_back(send(std::string(1, c)));
    steps.push_back(pause(gap));
  }
  return steps;
}

const std::string kQuote = "GET /d/quotes.csv?s=AAA HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string kMissing = "GET /nowhere HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string kQuoteClose = "GET /d/quotes.csv?s=AAA HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
const std::string kLibrary = "GET /d/quotes.csv?s=AAA HTTP/1.0\r\n\r\n";  // as the tickora library sends it

struct Case {
  std::string label;
  std::vector<Step> steps;
  std::vector<unsigned> statuses;  // of the whole responses read, in order
  bool closed;                     // the server ended the connection within the wait
  std::string field;               // a header line the last response has, when not empty
};

std::vector<Case> cases() {
  const std::string big_field = "X-Big: " + std::string(1100, 'b') + "\r\n";
  const std::string almost = "X-Fill: " + std::string(900, 'f') + "\r\n";
  std::vector<Case> rows = {
      {"HTTP/1.1 keeps the connection", {send(kQuote)}, {200}, false, ""},
      {"two requests one after another", {send(kQuote), pause(50ms), send(kQuote)}, {200, 200}, false, ""},
      {"HTTP/1.0 closes", {send(kLibrary)}, {200}, true, ""},
      {"HTTP/1.0 asking to keep",
       {send("GET /d/quotes.csv?s=AAA HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")},
       {200},
       false,
       "Connection: keep-alive"},
      {"HTTP/1.1 asking to close", {send(kQuoteClose)}, {200}, true, "Connection: close"},
      {"pipelined in one write", {send(kQuote + kMissing + kQuote)}, {200, 404, 200}, false, ""},
      {"pipelined, the second closes",
       {send(kQuote + kQuoteClose + kQuote)},
       {200, 200},
       true,
       "Connection: close"},
      {"HEAD gets no body", {send("HEAD /d/quotes.csv?s=AAA HTTP/1.1\r\nHost: h\r\n\r\n")}, {200}, false, ""},
      {"a head just under the limit",
       {send("GET /d/quotes.csv?s=AAA HTTP/1.1\r\nHost: h\r\n" + almost + "\r\n")},
       {200},
       false,
       ""},
      {"a head over the limit",
       {send("GET /d/quotes.csv?s=AAA HTTP/1.1\r\nHost: h\r\n" + big_field + "\r\n")},
       {431},
       true,
       "Connection: close"},
      {"a head over the limit without its end", {send("GET /" + std::string(3000, 'a'))}, {431}, true, ""},
      {"a malformed request line", {send("NONSENSE\r\n\r\n")}, {400}, true, "Connection: close"},
      {"a method not served", {send("POST / HTTP/1.1\r\nHost: h\r\n\r\n")}, {405}, false, "Allow: GET, HEAD"},
      {"a method not served, with a body",
       {send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc")},
       {405},
       true,
       "Connection: close"},
      {"half-closed after a request", {send(kQuote), shut_write()}, {200}, true, ""},
      {"half-closed in the middle of a head",
       {send("GET /d/quotes.csv HTTP/1.1\r\nHo"), shut_write()},
       {},
       true,
       ""},
      {"half-closed before a byte", {shut_write()}, {}, true, ""},
      {"silent: closed at the request time-out", {}, {}, true, ""},
      {"a head never finished: closed at the time-out", {send("GET / HTTP/1.1\r\n")}, {}, true, ""},
      {"idle after an answer: closed at the time-out", {send(kQuote), pause(500ms)}, {200}, true, ""},
  };
  // One deadline covers the whole head: dripping bytes does not keep the connection.
  Case dripped{"a head dripped past the time-out",
               drip("GET / HTTP/1.1\r\nX-Slow: 123456789\r\n", 20ms),
               {},
               true,
               ""};
  Case quick{"a head dripped within the time-out",
             drip("GET /d/quotes.csv?s=AAA HTTP/1.0\r\n\r\n", 1ms),
             {200},
             true,
             ""};
  rows.push_back(std::move(dripped));
  rows.push_back(std::move(quick));
  return rows;
}

TEST_F(ListenerTest, ConnectionStates) {
  start();
  for (const Case &row : cases()) {
    SCOPED_TRACE(row.label);
    const int peer = connect();
    for (const Step &step : row.steps) {
      if (!step.bytes.empty()) send_all(peer, step.bytes);
      if (step.pause.count() > 0) std::this_thread::sleep_for(step.pause);
      if (step.shut_write) ::shutdown(peer, SHUT_WR);
    }
    const bool head_only = row.steps.size() == 1 && row.steps[0].bytes.starts_with("HEAD ");
    // A row that ends closed waits for the close; one that stays open, a while after its answers.
    const PeerRead read = read_responses(peer, row.statuses.size(), head_only, row.closed ? 5000ms : 150ms);
    std::vector<unsigned> statuses;
    for (const ReadResponse &response : read.responses) statuses.push_back(response.status);
    EXPECT_EQ(statuses, row.statuses) << read.bytes;
    EXPECT_EQ(read.closed, row.closed) << read.bytes;
    if (!row.field.empty() && !read.responses.empty()) {
      EXPECT_NE(read.responses.back().head.find("\r\n" + row.field + "\r\n"), std::string::npos)
          << read.responses.back().head;
    }
    if (head_only && !read.responses.empty()) {
      EXPECT_EQ(read.responses[0].body, "");
    }
  }
}

TEST_F(ListenerTest, IdleConnectionClosesAtTheRequestTimeout) {
  const int peer = connect();
  const auto begin = std::chrono::steady_clock::now();
  const PeerRead read = read_responses(peer, 0, false, 5000ms);
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(read.closed);
  EXPECT_EQ(read.bytes, "");
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 2000ms);
}

// An accepted connection that cannot be served (the accept path out of memory) is lost alone:
// the listener logs it once and goes on accepting.
TEST_F(ListenerTest, AcceptThatThrowsLosesThatConnectionOnly) {
  std::atomic<int> accepted{0};
  options_.accepted_hook = [&accepted] {
    if (accepted++ == 0) throw std::bad_alloc();
  };
  start();
  listener_->start();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(listener_->local_endpoint().port());
  const std::vector<unsigned> expected[] = {{}, {200}};
  for (const auto &statuses : expected) {
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    peers_.push_back(peer);
    ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    send_all(peer, kLibrary);
    const PeerRead read = read_responses(peer, statuses.size(), false, 150ms, 5000ms);
    EXPECT_TRUE(read.closed);
    ASSERT_EQ(read.responses.size(), statuses.size()) << read.bytes;
    if (!statuses.empty()) {
      EXPECT_EQ(read.responses[0].status, statuses[0]);
    }
  }
  EXPECT_NE(log_text().find("tickora_server: accept failed (std::bad_alloc); retrying"), std::string::npos)
      << log_text();
}

// A body of `size` bytes of 'x', made one piece at a time; the piece numbered `throw_at` (from
// 1) throws instead, when not 0.
class TestPieces : public BodyPieces {
 public:
  TestPieces(std::uint64_t size, int throw_at) : size_(size), left_(size), throw_at_(throw_at) {}
  std::uint64_t size() const override { return size_; }
  void next(std::string &out, std::size_t min_bytes) override {
    if (++made_ == throw_at_) throw std::runtime_error("injected piece failure");
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, min_bytes));
    out.append(n, 'x');
    left_ -= n;
  }

 private:
  std::uint64_t size_;
  std::uint64_t left_;
  int throw_at_;
  int made_ = 0;
};

Answer pieces_answer(std::uint64_t size, int throw_at) {
  Answer answer;
  answer.pieces = std::make_unique<TestPieces>(size, throw_at);
  return answer;
}

// 8 MB of numbered lines in a memory file, sent as a run between a head and a tail line.
std::string file_body_text() {
  std::string text;
  for (int i = 0; text.size() < (8 << 20); ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

std::shared_ptr<const Rendering> file_rendering() {
  static const std::shared_ptr<const Rendering> rendering = [] {
    auto made = std::make_shared<Rendering>();
    made->bytes = file_body_text();
    made->end_part();
    made->settle();
    return made;
  }();
  EXPECT_TRUE(rendering->file);
  return rendering;
}

// The first `length` bytes of the memory file's text (all of it by default) between a head and a
// tail line.
Answer file_answer(std::size_t length = std::string_view::npos) {
  const auto rendering = file_rendering();
  Answer answer;
  answer.pieces = rendered_pieces("head\n", rendering, rendering->all().substr(0, length), "tail\n");
  return answer;
}
constexpr std::size_t kShortRun = 10000;

// /throw throws from the router, /throw-int throws what is no std::exception, /no-memory runs out
// of memory, /pieces-fail sends a 1 MB body whose second piece throws, /long sends 8 MB made in
// pieces, /long-file 8 MB from a memory file, /short-file the first kShortRun bytes of that file;
// the rest goes to the router.
RoutedAnswer failing_router(const RequestHead &request, const MarketStore &store,
                            const ListenerOptions &options) {
  if (request.target == "/throw") throw std::runtime_error("injected failure");
  if (request.target == "/throw-int") throw 7;
  if (request.target == "/no-memory") throw std::bad_alloc();
  if (request.target == "/pieces-fail") return {pieces_answer(1 << 20, 2)};
  if (request.target == "/long") return {pieces_answer(8 << 20, 0)};
  if (request.target == "/long-file") return {file_answer()};
  if (request.target == "/short-file") return {file_answer(kShortRun)};
  return route_request(request.method, request.target, store, options.answers, options.health);
}

class FailingAnswers : public ListenerTest {
 protected:
  void SetUp() override {
    ListenerTest::SetUp();
    options_.request_timeout = 5s;  // a connection kept across the rows stays open
    options_.router = [this](const RequestHead &request) {
      return failing_router(request, *store_, options_);
    };
    start();
  }
};

TEST_F(FailingAnswers, AnswerThatThrowsIs500AndTheOthersGoOn) {
  struct Row {
    const char *target;
    unsigned status;
    const char *error_log;  // what the error log says of it; empty for nothing
  };
  const Row rows[] = {
      {"/throw", 500, "\"GET /throw\": the answer failed: injected failure"},
      {"/throw-int", 500, "\"GET /throw-int\": the answer failed: an exception of unknown type"},
      {"/no-memory", 503, ""},
  };
  const int other = connect();  // kept alive across the failures
  for (const Row &row : rows) {
    SCOPED_TRACE(row.target);
    const int peer = connect();
    send_all(peer, std::string("GET ") + row.target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    const PeerRead read = read_responses(peer, 1, false, 5000ms);
    ASSERT_EQ(read.responses.size(), 1U) << read.bytes;
    EXPECT_EQ(read.responses[0].status, row.status);
    EXPECT_NE(read.responses[0].head.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_NE(read.responses[0].head.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
    EXPECT_TRUE(read.closed);
    if (*row.error_log != '\0') {
      EXPECT_NE(log_text().find(row.error_log), std::string::npos) << log_text();
    }
    EXPECT_NE(
        log_text().find(std::string("\"GET ") + row.target + " HTTP/1.1\" " + std::to_string(row.status)),
        std::string::npos);

    send_all(other, kQuote);
    const PeerRead still = read_responses(other, 1);
    ASSERT_EQ(still.responses.size(), 1U) << still.bytes;
    EXPECT_EQ(still.responses[0].status, 200U);
    EXPECT_FALSE(still.closed);
  }
}

TEST_F(FailingAnswers, PieceThatThrowsClosesAfterTheBytesSent) {
  const int peer = connect();
  send_all(peer, "GET /pieces-fail HTTP/1.1\r\nHost: h\r\n\r\n");
  const PeerRead read = read_responses(peer, 1, false, 5000ms);
  EXPECT_TRUE(read.closed);
  EXPECT_TRUE(read.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << read.bytes.substr(0, 200);
  EXPECT_NE(read.bytes.find("\r\nContent-Length: 1048576\r\n"), std::string::npos);
  EXPECT_TRUE(read.responses.empty());  // the body is cut: no whole response
  const std::string log = log_text();
  EXPECT_NE(log.find("\"GET /pieces-fail\": the answer failed while being sent: injected piece failure"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\"GET /pieces-fail HTTP/1.1\" 200 65536"), std::string::npos) << log;
  EXPECT_NE(log.find(" - closed: the answer failed while being made"), std::string::npos) << log;

  const int next = connect();
  send_all(next, kQuote);
  EXPECT_EQ(read_responses(next, 1).responses.size(), 1U);
}

// A peer that stops reading: once the socket takes nothing for the write time-out the
// connection closes with the body cut; a peer that only pauses gets it whole, and the connection
// goes on to its next request. Alike for bodies made in pieces and sent from a file.
TEST_F(FailingAnswers, WriteThatWouldBlock) {
  struct Row {
    const char *label;
    const char *target;
    std::chrono::milliseconds pause;
    bool whole;
  };
  const Row rows[] = {
      {"pauses for less than the write time-out", "/long", 100ms, true},
      {"stops reading for longer than the write time-out", "/long", 1000ms, false},
      {"from a file, pauses for less than the write time-out", "/long-file", 100ms, true},
      {"from a file, stops reading for longer than the write time-out", "/long-file", 1000ms, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const int peer = connect(16 * 1024);
    send_all(peer, std::string("GET ") + row.target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    std::this_thread::sleep_for(row.pause);
    const PeerRead read = read_responses(peer, 1, false, row.whole ? 150ms : 5000ms, 20000ms);
    ASSERT_TRUE(read.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << read.bytes.substr(0, 200);
    EXPECT_EQ(read.responses.size(), row.whole ? 1U : 0U) << read.bytes.size() << " bytes";
    EXPECT_EQ(read.closed, !row.whole);
    if (!row.whole) continue;
    if (std::string_view(row.target) == "/long-file") {
      EXPECT_TRUE(read.responses[0].body == "head\n" + file_body_text() + "tail\n");
    }
    send_all(peer, kQuote);
    const PeerRead next = read_responses(peer, 1);
    ASSERT_EQ(next.responses.size(), 1U) << next.bytes.substr(0, 200);
    EXPECT_EQ(next.responses[0].status, 200U);
  }
}

// A short body whose bytes lie ready (a run of a rendering) is sent from where it lies, and
// tagged by its bytes as a body made whole is: the tag revalidates, and HEAD gives the same head.
TEST_F(FailingAnswers, ShortRunOfAFileIsTaggedByItsBytes) {
  const std::string body = "head\n" + file_body_text().substr(0, kShortRun) + "tail\n";
  const std::string tag = body_tag(body);
  const int peer = connect();
  send_all(peer,
           "GET /short-file HTTP/1.1\r\nHost: h\r\n\r\n"
           "GET /short-file HTTP/1.1\r\nHost: h\r\nIf-None-Match: " +
               tag +
               "\r\n\r\n"
               "GET /short-file HTTP/1.1\r\nHost: h\r\nIf-None-Match: \"other\"\r\n\r\n");
  const PeerRead read = read_responses(peer, 3);
  ASSERT_EQ(read.responses.size(), 3U) << read.bytes.substr(0, 300);
  const struct {
    const char *label;
    unsigned status;
    const char *body;  // null: the whole body
  } rows[] = {{"asked for", 200, nullptr}, {"revalidated", 304, ""}, {"another tag", 200, nullptr}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].label);
    const ReadResponse &response = read.responses[i];
    EXPECT_EQ(response.status, rows[i].status);
    EXPECT_NE(response.head.find("\r\nETag: " + tag + "\r\n"), std::string::npos) << response.head;
    EXPECT_TRUE(response.body == (rows[i].body == nullptr ? body : rows[i].body)) << response.body.size();
  }
  const int head_peer = connect();
  send_all(head_peer, "HEAD /short-file HTTP/1.1\r\nHost: h\r\n\r\n" + kQuote);
  const PeerRead heads = read_responses(head_peer, 1, true);
  ASSERT_GE(heads.responses.size(), 1U) << heads.bytes.substr(0, 300);
  EXPECT_NE(heads.responses[0].head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(heads.responses[0].head.find("\r\nETag: " + tag + "\r\n"), std::string::npos);
  // Nothing of the body follows the head: the next answer comes straight after it.
  EXPECT_NE(heads.bytes.find("\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << heads.bytes.substr(0, 600);
}

// Answers from a file asked for at once by a peer that reads late: the head of each after the first
// meets a socket still full of the one before, and every body comes whole and in order.
TEST_F(FailingAnswers, PipelinedFileBodiesBehindAFullSocket) {
  const int peer = connect(16 * 1024);
  const std::string request = "GET /long-file HTTP/1.1\r\nHost: h\r\n\r\n";
  send_all(peer, request + request + request);
  std::this_thread::sleep_for(100ms);  // the first body fills the socket's buffers meanwhile
  const PeerRead read = read_responses(peer, 3, false, 500ms, 10s);
  ASSERT_EQ(read.responses.size(), 3U);
  for (const auto &response : read.responses) {
    EXPECT_EQ(response.status, 200U);
    EXPECT_TRUE(response.body == "head\n" + file_body_text() + "tail\n");
  }
}

// A peer that goes away in the middle of a body sent from a file ends that connection alone.
TEST_F(FailingAnswers, PeerGoneDuringAFileBody) {
  const int peer = connect(16 * 1024);
  send_all(peer, "GET /long-file HTTP/1.1\r\nHost: h\r\n\r\n");
  char some[4096];
  ASSERT_GT(::recv(peer, some, sizeof some, 0), 0);
  ::shutdown(peer, SHUT_RDWR);
  const int next = connect();
  send_all(next, kQuote);
  const PeerRead read = read_responses(next, 1);
  ASSERT_EQ(read.responses.size(), 1U);
  EXPECT_EQ(read.responses[0].status, 200U);
  // Logged with the bytes that went out, once the send fails or times out.
  const auto logged = [this] {
    return log_text().find("\"GET /long-file HTTP/1.1\" 200 ") != std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!logged() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(logged()) << log_text();
}

}  // namespace
}  // namespace tickora::service
