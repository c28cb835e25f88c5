// The log: escaping and cutting of outside text, and a writer that never holds up its callers.
#include "log.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

namespace tickora::service {
namespace {

TEST(Log, PiecesAreEscapedAndCut) {
  struct Row {
    const char *label;
    std::string text;
    std::string piece;
  };
  const Row rows[] = {
      {"plain", "GET /d/quotes.csv?s=BOBJ", "GET /d/quotes.csv?s=BOBJ"},
      {"control bytes", "a\r\n\x1b[2Jb", "a\\x0d\\x0a\\x1b[2Jb"},
      {"quote and backslash", "say \"hi\\\"", "say \\x22hi\\x5c\\x22"},
      {"bytes past ASCII", "\xc3\xa9", "\\xc3\\xa9"},
      {"200 bytes stay whole", std::string(200, 'A'), std::string(200, 'A')},
      {"201 bytes are cut", std::string(201, 'A'), std::string(200, 'A') + "...(201 bytes)"},
      {"10 MB", std::string(10 << 20, 'B'), std::string(200, 'B') + "...(10485760 bytes)"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(log_piece(row.text), row.piece);
    EXPECT_EQ(log_quoted(row.text), "\"" + row.piece + "\"");
  }
}

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds) ::close(fd);
  }
  // What arrives within `wait_ms` of silence.
  std::string read_all(int wait_ms) {
    std::string out;
    std::array<char, 65536> chunk{};
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, wait_ms) == 1) {
      const ssize_t n = ::read(fds[0], chunk.data(), chunk.size());
      if (n <= 0) break;
      out.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return out;
  }
  std::array<int, 2> fds{-1, -1};
};

TEST(Log, LinesAreWholeAndEscaped) {
  Pipe pipe;
  {
    LineLog log(pipe.fds[1]);
    log.write("first");
    log.write("forged\nsecond\x1b");
    log.write(std::string(5000, 'x'));
    EXPECT_TRUE(log.flush(std::chrono::seconds(5)));
  }
  const std::string out = pipe.read_all(100);
  EXPECT_EQ(out, "first\nforged\\x0asecond\\x1b\n" + std::string(4096, 'x') + "...(line of 5000 bytes)\n");
}

TEST(Log, AStreamNobodyReadsDropsAndCountsLines) {
  Pipe pipe;
  ASSERT_GT(::fcntl(pipe.fds[1], F_SETPIPE_SZ, 4096), 0);
  LineLog log(pipe.fds[1], 8);
  const std::string line(1000, 'a');
  for (int i = 0; i < 100; ++i) log.write(line);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writer fills the pipe and waits
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 10000; ++i) log.write(line);
  // A write that waited would wait for good, as nobody reads the pipe; the bound only has to stand
  // above a sanitizer build on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
      << "write() waited on the pipe";
  EXPECT_GT(log.dropped(), 10000U);
  EXPECT_FALSE(log.flush(std::chrono::milliseconds(50)));

  std::string out = pipe.read_all(200);  // the log moves again
  log.write("after");
  EXPECT_TRUE(log.flush(std::chrono::seconds(5)));
  out += pipe.read_all(200);
  EXPECT_NE(out.find(" log lines dropped while the log could not be written\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("\nafter\n"));
  // Every line is accounted for: written whole, or counted in a notice.
  std::uint64_t written = 0, counted = 0;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string_view text(out.data() + at, end - at);
    if (text == line) ++written;
    if (text.starts_with("tickora_server: ")) counted += std::stoull(std::string(text.substr(16)));
    at = end + 1;
  }
  EXPECT_EQ(written + counted, 10100U);
  EXPECT_EQ(counted, log.dropped());
}

}  // namespace
}  // namespace tickora::service
