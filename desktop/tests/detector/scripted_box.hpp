// A scripted stand-in for the box's event stream on 127.0.0.1 (port chosen at run time): each
// connection accepted runs the next script in turn, on a thread of its own, with blocking
// reads and writes. Scripts block for as long as they like; the box's destruction unblocks
// them (every socket is shut down) and joins them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace halvane_app::detector::testing {

// The head of one request as the box read it.
struct RequestHead {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of the header `name` (compared without case), empty when absent.
  std::string header(std::string_view name) const;
};

class ScriptedBox;

class BoxConnection {
 public:
  BoxConnection(int fd, ScriptedBox& box) : fd_(fd), box_(box) {}

  // Reads a request head; false when the peer closed first.
  bool read_request(RequestHead& head);
  // Writes all of `bytes`; false when the peer is gone.
  bool write(std::string_view bytes);
  // Blocks until the peer closes its end or the box is destroyed.
  void hold_open();
  // Closes the connection at once: an answer in progress breaks off.
  void close();

 private:
  int fd_;
  ScriptedBox& box_;
  std::string pending_;
};

class ScriptedBox {
 public:
  using Script = std::function<void(BoxConnection&)>;

  // Connection n runs scripts[n]; every connection after the last script runs `after`. The box
  // listens on `address` (an IPv4 address of the calling thread's network namespace).
  ScriptedBox(std::vector<Script> scripts, Script after, std::string address = "127.0.0.1");
  ~ScriptedBox();
  ScriptedBox(const ScriptedBox&) = delete;
  ScriptedBox& operator=(const ScriptedBox&) = delete;

  // "http://<address>:<port>/api/status/stream"
  std::string stream_url() const;
  std::uint16_t port() const { return port_; }

  // The request heads read so far and when each connection was accepted, in order.
  std::vector<RequestHead> requests() const;
  std::vector<std::chrono::steady_clock::time_point> accept_times() const;
  std::size_t connection_count() const;

 private:
  void accept_loop();
  void serve(int fd, std::size_t index);
  void record(RequestHead head);
  int stop_fd() const { return stop_pipe_[0]; }

  std::vector<Script> scripts_;
  Script after_;
  std::string address_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<RequestHead> requests_;
  std::vector<std::chrono::steady_clock::time_point> accept_times_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;

  friend class BoxConnection;
};

// Pieces of answers.
std::string stream_head();  // 200, text/event-stream, chunked
std::string chunk(std::string_view data);
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";
std::string refusal(unsigned status, std::string_view reason);  // an error answer, empty body

// A status record as the box writes it, with the given tor_bootstrap.
std::string status_json(unsigned tor_bootstrap);
// One "status" event around `data`.
std::string status_event(std::string_view data);

// Scripts.
// Reads the request, sends the stream's head and `events` (each a chunk of its own), then ends
// the body cleanly.
ScriptedBox::Script stream_then_end(std::vector<std::string> events);
// The same, then keeps the connection open without sending anything more.
ScriptedBox::Script stream_then_hold(std::vector<std::string> events);
// The same, then breaks the body off in the middle of a chunk.
ScriptedBox::Script stream_then_cut(std::vector<std::string> events);
// Reads the request and answers with an error status.
ScriptedBox::Script refuse_with(unsigned status, std::string_view reason);
// Closes the connection without answering.
ScriptedBox::Script hang_up();

}  // namespace halvane_app::detector::testing
