// A scripted TCP peer for network tests: it listens on 127.0.0.1 (or ::1), records the exact bytes of every
// request and answers each connection with a script of steps (bytes in chosen pieces and delays,
// silence, an orderly close, a reset).
//
//   ScriptedPeer peer{Script{ReadRequest(), Send("HTTP/1.0 200 OK\r\n\r\nbody"), Close()}};
//   std::string proxy = peer.proxy_url();   // "http://127.0.0.1:PORT", for set_proxy
//   ... run the client ...
//   EXPECT_EQ(peer.requests(), std::vector<std::string>{"GET http://host:80/x HTTP/1.0\r\nHost:
//   host\r\n\r\n"});
//
// Every wait of the peer is bounded and sleeps in slices that check a stop flag, so the destructor
// returns within about a second even while a script is stalling or a client is not reading.
#ifndef TICKORA_TESTS_SCRIPTED_PEER_H
#define TICKORA_TESTS_SCRIPTED_PEER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tickora::test {

using std::chrono::milliseconds;

// One step of a script. Build steps with the functions below rather than by hand.
struct Step {
  enum class Kind { kReadRequest, kReadBytes, kSend, kFill, kStall, kClose, kReset };
  Kind kind = Kind::kClose;
  std::string bytes;      // kSend: the bytes to send; kFill: bytes[0] is the fill byte
  std::size_t count = 0;  // kFill, kReadBytes: how many bytes
  std::size_t piece = 0;  // kSend/kFill: bytes per send call, 0 = as few calls as possible
  milliseconds delay{0};  // kSend/kFill: pause after each piece; kStall: the silence
};

// Reads the request up to and including its blank line (CRLF CRLF or LF LF) and records it. Gives
// up, recording what it has, when the client closes, after 1 MiB, or after 5 s without a blank line.
Step ReadRequest();
// Reads exactly `count` bytes (a binary message such as a SOCKS5 greeting) and records them as a
// request of their own. Gives up, recording what it has, when the client closes or after 5 s.
Step ReadBytes(std::size_t count);
// Sends `bytes` at once.
Step Send(std::string bytes);
// Sends `bytes` in pieces of `piece` bytes (the last may be shorter), pausing `delay` after each.
Step SendInPieces(std::string bytes, std::size_t piece, milliseconds delay = milliseconds{0});
// Sends `bytes` one byte at a time, pausing `interval` after each byte.
Step Drip(std::string bytes, milliseconds interval);
// Sends `count` copies of `fill` without holding them in memory (endless or huge bodies).
Step SendFill(std::size_t count, char fill = 'x');
// Says nothing for `duration` (ends early when the peer stops).
Step Stall(milliseconds duration);
// Orderly close: shuts down the sending side, reads what the client still sends (at most 2 s) so
// the kernel does not turn the close into a reset, then closes. A script ends with this by default.
Step Close();
// Abortive close: SO_LINGER 0 and close, so the client sees a connection reset.
Step Reset();

// The steps run for one connection, in order. A step that fails because the client went away ends
// the script early (the connection is then closed).
struct Script {
  std::vector<Step> steps;
  Script() = default;
  Script(std::initializer_list<Step> list) : steps(list) {}
};

// Called with the recorded request bytes of a connection; returns the script for the rest of it.
using Responder = std::function<Script(const std::string &request)>;

struct PeerOptions {
  std::uint16_t port = 0;   // 0: a free port chosen by the system; 80 needs root or a namespace
  bool concurrent = false;  // serve each connection on its own thread instead of one after another
  bool ipv6 = false;        // listen on ::1 instead of 127.0.0.1
};

class ScriptedPeer {
 public:
  // Every connection runs `script`.
  explicit ScriptedPeer(Script script, PeerOptions options = {});
  // Connection i runs scripts[i]; connections beyond the list are closed at once.
  explicit ScriptedPeer(std::vector<Script> scripts, PeerOptions options = {});
  // Every connection first has its request read (as ReadRequest) and recorded, then runs the
  // script that `responder` returns for those bytes. The responder may run on several threads
  // when options.concurrent is set.
  explicit ScriptedPeer(Responder responder, PeerOptions options = {});
  // Throws std::runtime_error when 127.0.0.1:port (or [::1]:port) cannot be bound.

  // Stops serving, ends running scripts at their next slice and joins every thread (bounded).
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer &) = delete;
  ScriptedPeer &operator=(const ScriptedPeer &) = delete;

  // The port the peer listens on (the chosen one when options.port was 0).
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" (or "http://[::1]:PORT"), the proxy text that sends a client's
  // requests here.
  std::string proxy_url() const;
  // The bytes of every request read so far, in the order their reads finished. A request is
  // recorded before any reply byte of its connection is sent.
  std::vector<std::string> requests() const;
  // Number of connections accepted so far.
  std::size_t connections() const;

 private:
  void start(PeerOptions options);
  void accept_loop();
  void serve(int fd, std::size_t index);
  bool run_step(int fd, const Step &step);
  bool read_request(int fd, std::string *request);  // records it; false when the client is gone
  bool read_bytes(int fd, std::size_t count);       // records them; false when the client is gone
  void record(const std::string &request);
  bool send_all(int fd, const char *data, std::size_t len);
  bool sleep_for(milliseconds duration) const;  // false when stopped
  Script script_for(std::size_t index) const;

  std::vector<Script> scripts_;
  bool repeat_last_ = false;  // true: every connection runs scripts_[0]
  Responder responder_;
  bool concurrent_ = false;

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  bool ipv6_ = false;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;  // guards everything below
  std::vector<std::string> requests_;
  std::size_t connections_ = 0;
  std::vector<std::thread> workers_;
};

// A port on 127.0.0.1 that refuses every connection while this lives: bound, never listening, so
// no other program can take it meanwhile. Throws std::runtime_error when no port can be bound.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort &) = delete;
  RefusingPort &operator=(const RefusingPort &) = delete;
  // "http://127.0.0.1:PORT".
  std::string proxy_url() const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// True when this process can bind 127.0.0.1:port right now (e.g. 80 as root in a namespace).
bool can_listen_on(std::uint16_t port);

}  // namespace tickora::test

#endif  // TICKORA_TESTS_SCRIPTED_PEER_H
