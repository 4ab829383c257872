// Test support: starts the real simulator binary on 127.0.0.1 with ports it picks itself, and
// talks to it through small clients that never wait without a time limit.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace box_sim_test {

using namespace std::chrono_literals;
namespace http = boost::beast::http;

struct ProcessOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the simulator with `arguments` until it exits by itself (for --help, bad arguments).
ProcessOutput run_to_end(const std::vector<std::string>& arguments);

// A running simulator; stopped with SIGTERM when it goes out of scope.
class SimProcess {
 public:
  // Adds --listen 127.0.0.1:0 --control 127.0.0.1:0 and waits for both ports to be printed.
  explicit SimProcess(const std::vector<std::string>& arguments = {});
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess();

  unsigned short api_port() const { return api_port_; }
  unsigned short control_port() const { return control_port_; }

  // Sends `signal` and waits (up to 10 s) for the exit; the exit code, or -1 when it had to be
  // killed or died of a signal.
  int stop(int signal = SIGTERM);

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  unsigned short api_port_ = 0;
  unsigned short control_port_ = 0;
};

struct Reply {
  unsigned status = 0;
  http::fields headers;
  std::string body;

  std::string header(http::field field) const { return std::string(headers[field]); }
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// One keep-alive HTTP/1.1 connection to 127.0.0.1:port.
class HttpConnection {
 public:
  explicit HttpConnection(unsigned short port);

  // Empty when no complete answer came: the error text.
  halvane::Result<Reply> request(http::verb method, const std::string& target,
                                 const std::string& body = {},
                                 const std::string& content_type = "application/json",
                                 bool keep_alive = true, std::chrono::milliseconds timeout = 5s);
  // Whether the server closes the connection within `timeout`.
  bool closed_by_peer(std::chrono::milliseconds timeout = 2s);
  bool connected() const { return connected_; }
  std::string connect_error() const { return connect_error_; }

 private:
  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  bool connected_ = false;
  std::string connect_error_;
};

// One request on a connection of its own.
halvane::Result<Reply> fetch(unsigned short port, http::verb method, const std::string& target,
                             const std::string& body = {},
                             const std::string& content_type = "application/json",
                             std::chrono::milliseconds timeout = 5s);

Reply get(unsigned short port, const std::string& target);  // fails the test when unanswered
Reply post(unsigned short port, const std::string& target, const std::string& body = "{}");

// One block of an event stream, the lines up to a blank line.
struct SseBlock {
  std::vector<std::string> lines;
  std::string event;  // the "event:" value, if any
  std::string data;   // the "data:" values joined with line feeds
};

// The status stream with its transfer coding visible: the raw chunks as the server wrote them.
class RawStream {
 public:
  RawStream();
  // Sends GET /api/status/stream with the headers the program sends; reads the answer's head.
  static halvane::Result<std::unique_ptr<RawStream>> open(unsigned short port,
                                                          std::chrono::milliseconds timeout = 5s);

  unsigned status() const { return status_; }
  // The head, header names in lower case ("content-type: text/event-stream\r\n...").
  const std::string& head() const { return head_; }

  // The next chunk's payload; none when the body is over, the connection failed, or nothing
  // came within `timeout` (then timed_out() is set).
  std::optional<std::string> next_chunk(std::chrono::milliseconds timeout = 5s);
  bool ended_cleanly() const { return ended_cleanly_; }  // the last chunk came
  bool timed_out() const { return timed_out_; }

  // Reads chunks until `count` blocks are complete (or the body ends); returns them. Blocks
  // that were only partly read stay for the next call.
  std::vector<SseBlock> read_blocks(std::size_t count, std::chrono::milliseconds timeout = 5s);
  // Every chunk payload received so far, in order.
  const std::vector<std::string>& chunks() const { return chunks_; }

 private:
  // Reads more bytes; false on time-out, end or error.
  bool read_more(std::chrono::steady_clock::time_point deadline);

  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  std::string bytes_;  // received, not yet parsed
  std::string text_;   // chunk payloads not yet split into blocks
  std::vector<std::string> chunks_;
  unsigned status_ = 0;
  std::string head_;
  bool ended_ = false;
  bool ended_cleanly_ = false;
  bool timed_out_ = false;
};

// The 13 keys of a status record, in the record's order.
const std::vector<std::string>& status_keys();

// Polls `probe` every 20 ms until it returns true or `limit` passes.
template <class Probe>
bool eventually(Probe probe, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return probe();
}

}  // namespace box_sim_test
