// The service's log: whole lines to one descriptor, written by one thread of its own, so that a
// stream nobody reads never holds up a request.
#ifndef TICKORA_SERVICE_LOG_H
#define TICKORA_SERVICE_LOG_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tickora::service {

// Bytes outside printable ASCII, the double quote and the backslash as \xHH, so that text from a
// request or a file cannot forge log lines or reach a terminal as control bytes.
std::string printable(std::string_view text);

// `text` for a log line: printable, cut to its first 200 bytes; a cut piece ends with the full
// length, as in AAAA...(10485760 bytes).
std::string log_piece(std::string_view text);

// log_piece() in double quotes.
std::string log_quoted(std::string_view text);

// Lines for one descriptor, from any thread. write() only queues: a writer thread takes the
// queue, so a line never interleaves with another. When `capacity` lines wait already, a line is
// dropped and counted, and the count is logged once the writer can write again. Control bytes of
// a line are escaped and a line is cut to 4096 bytes.
class LineLog {
 public:
  explicit LineLog(int fd, std::size_t capacity = 1024);
  // Writes what is queued, waiting up to 2 s for a descriptor that does not take it; after that
  // the writer thread is left to end with the process.
  ~LineLog();
  LineLog(const LineLog &) = delete;
  LineLog &operator=(const LineLog &) = delete;

  void write(std::string_view line);
  // Waits until every line queued so far is written or `limit` has passed; false for the latter.
  bool flush(std::chrono::milliseconds limit);
  std::uint64_t dropped() const;  // lines dropped since the start

  struct Shared;  // the queue, shared with the writer thread; defined in log.cpp

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_LOG_H
