/*
 * Runs the simulator as a child process for the tests and talks to it over loopback HTTP.
 * run_to_end and SimProcess both start the binary with posix_spawn. SimProcess passes listen and
 * control addresses with port 0, reads the chosen ports from its standard output, and stop signals
 * and reaps it. HttpConnection and RawStream each own an io_context and an expiring TCP stream,
 * and drive one asynchronous operation at a time to completion through run_one. RawStream decodes
 * the stream's chunked body itself, keeping each chunk and the joined text that read_blocks cuts
 * into event-stream blocks.
 */
#include "sim_harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <cstring>
#include <stdexcept>

extern char** environ;  // NOLINT: the process environment, handed to the child as it is

namespace box_sim_test {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Both ends are close-on-exec, so the child keeps only the end duplicated onto its stdout or
// stderr. The parent therefore sees end-of-file once the child exits. Pipe has no destructor, so
// callers close both ends themselves.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_end = ends[0];
    write_end = ends[1];
  }
};

// Starts the simulator with its standard output on `stdout_fd` and, unless `stderr_fd` is -1,
// its standard error on `stderr_fd`; the child's pid.
pid_t spawn(const std::vector<std::string>& arguments, int stdout_fd, int stderr_fd) {
  // argv[0] is the simulator's path, which is also the file posix_spawn runs. argv points into
  // these strings, so they must outlive the spawn call.
  std::vector<std::string> argv_text = {HALVANE_BOX_SIM_PATH};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  // With -1, the child inherits the test's stderr, so the simulator's own messages appear in the
  // test output.
  if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, argv_text[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number rather than setting errno.
  if (error != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(error));
  return pid;
}

// Reads what is there within `timeout`; false at the end of the stream or on time-out.
bool read_available(int fd, std::string& out, std::chrono::milliseconds timeout) {
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
  std::array<char, 4096> buffer{};
  const ssize_t got = read(fd, buffer.data(), buffer.size());
  // A read of 0 is end-of-file, which means the child closed its stdout.
  if (got <= 0) return false;
  out.append(buffer.data(), static_cast<std::size_t>(got));
  return true;
}

// Polls every 10 ms until the child exits or the limit passes. At the limit it sends SIGKILL and
// reaps the child. It returns the exit code, or -1 when the child did not exit normally or had to
// be killed.
int wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (Clock::now() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

unsigned short port_after(const std::string& out, const std::string& label) {
  const auto at = out.find(label + " 127.0.0.1:");
  if (at == std::string::npos) return 0;
  return static_cast<unsigned short>(std::stoi(out.substr(at + label.size() + 11)));
}

// Runs one asynchronous operation on `io` to its end; the time limit is the stream's.
template <class Start>
boost::system::error_code run_one(net::io_context& io, Start start) {
  // Starts as would_block, so if run() returns without calling the handler, the caller still sees
  // an error.
  boost::system::error_code result = net::error::would_block;
  start([&](boost::system::error_code error, auto&&...) { result = error; });
  // After a previous run() returns, the io_context is stopped, and restart() is needed before it
  // will run again.
  io.restart();
  io.run();
  return result;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Polls both pipes together, so a child filling one pipe cannot stall while the other is being
// read. Reading stops at end-of-file on both pipes or after ten seconds. The exit code is then
// awaited for up to ten more seconds.
ProcessOutput run_to_end(const std::vector<std::string>& arguments) {
  Pipe out;
  Pipe err;
  const pid_t pid = spawn(arguments, out.write_end, err.write_end);
  close(out.write_end);
  close(err.write_end);
  ProcessOutput result;
  std::array<pollfd, 2> ends{{{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}}};
  const std::array<std::string*, 2> sinks{&result.out, &result.err};
  int still_open = 2;
  const auto deadline = Clock::now() + 10s;
  while (still_open > 0 && Clock::now() < deadline) {
    if (poll(ends.data(), ends.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      // POLLHUP is read too, so the final read returns 0 and the end is counted.
      if (ends[i].fd < 0 || (ends[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      std::array<char, 4096> buffer{};
      const ssize_t got = read(ends[i].fd, buffer.data(), buffer.size());
      if (got <= 0) {
        close(ends[i].fd);
        ends[i].fd = -1;  // poll skips it from now on
        --still_open;
      } else {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
      }
    }
  }
  // On the deadline, any end still open is closed here.
  for (const auto& end : ends) {
    if (end.fd >= 0) close(end.fd);
  }
  result.exit_code = wait_for_exit(pid, 10s);
  return result;
}

// Port 0 lets the system choose free ports. The loop reads stdout until both the "listening" and
// "control" lines are seen, and gives up if the child exits first or after ten seconds.
SimProcess::SimProcess(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"--listen", "127.0.0.1:0", "--control", "127.0.0.1:0"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  Pipe out;
  pid_ = spawn(all, out.write_end, -1);
  close(out.write_end);
  stdout_fd_ = out.read_end;
  std::string printed;
  const auto deadline = Clock::now() + 10s;
  while ((api_port_ == 0 || control_port_ == 0) && Clock::now() < deadline) {
    // If there is no output and the child has already exited, it was just reaped. pid_ becomes -1,
    // so the stop below returns at once.
    if (!read_available(stdout_fd_, printed, 100ms) && waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    api_port_ = port_after(printed, "listening");
    control_port_ = port_after(printed, "control");
  }
  // The destructor does not run when a constructor throws, so the child is killed here before
  // throwing.
  if (api_port_ == 0 || control_port_ == 0) {
    stop(SIGKILL);
    throw std::runtime_error("the simulator printed no ports: \"" + printed + "\"");
  }
}

SimProcess::~SimProcess() {
  stop();
}

// Safe to call again: the first call sets pid_ to -1, so later calls return -1 without signalling.
// Returns the child's exit code.
int SimProcess::stop(int signal) {
  if (pid_ < 0) return -1;
  kill(pid_, signal);
  const int code = wait_for_exit(pid_, 10s);
  pid_ = -1;
  if (stdout_fd_ >= 0) close(stdout_fd_);
  stdout_fd_ = -1;
  return code;
}

// Connects with a five-second expiry. A failure is kept, and request() reports it instead of
// trying.
HttpConnection::HttpConnection(unsigned short port) : stream_(io_) {
  stream_.expires_after(5s);
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  const auto error = run_one(io_, [&](auto handler) { stream_.async_connect(endpoint, handler); });
  connected_ = !error;
  connect_error_ = error.message();
}

halvane::Result<Reply> HttpConnection::request(http::verb method, const std::string& target,
                                               const std::string& body,
                                               const std::string& content_type, bool keep_alive,
                                               std::chrono::milliseconds timeout) {
  if (!connected_) return halvane::fail("not connected: " + connect_error_);
  // Version 11 is HTTP/1.1 in Beast's numbering.
  http::request<http::string_body> request(method, target, 11);
  request.set(http::field::host, "127.0.0.1");
  if (method == http::verb::post) {
    request.set(http::field::content_type, content_type);
    request.body() = body;
  }
  request.keep_alive(keep_alive);
  // Sets Content-Length from the body, and applies the keep-alive choice to the Connection header.
  request.prepare_payload();

  // One expiry covers both the write and the read.
  stream_.expires_after(timeout);
  auto error = run_one(io_, [&](auto handler) { http::async_write(stream_, request, handler); });
  if (error) return halvane::fail("write: " + error.message());
  http::response_parser<http::string_body> parser;
  // Lifts the parser's body limit so large answers, such as the 300000-byte huge line, parse
  // whole.
  parser.body_limit(boost::none);
  // buffer_ is a member, so bytes read past this response stay for the next request on the same
  // connection.
  error = run_one(io_, [&](auto handler) { http::async_read(stream_, buffer_, parser, handler); });
  if (error) return halvane::fail("read: " + error.message());
  Reply reply;
  reply.status = parser.get().result_int();
  reply.headers = parser.get().base();
  reply.body = parser.get().body();
  return reply;
}

// Reads once. End-of-file or a reset means the peer closed. Arriving data, or the timeout passing,
// gives false.
bool HttpConnection::closed_by_peer(std::chrono::milliseconds timeout) {
  std::array<char, 256> sink{};
  stream_.expires_after(timeout);
  const auto error =
      run_one(io_, [&](auto handler) { stream_.async_read_some(net::buffer(sink), handler); });
  return error == net::error::eof || error == net::error::connection_reset;
}

// Opens a new connection for each call and asks the server to close it after the reply.
halvane::Result<Reply> fetch(unsigned short port, http::verb method, const std::string& target,
                             const std::string& body, const std::string& content_type,
                             std::chrono::milliseconds timeout) {
  HttpConnection connection(port);
  return connection.request(method, target, body, content_type, false, timeout);
}

// A failure is recorded, and an empty Reply is returned so the test can go on.
Reply get(unsigned short port, const std::string& target) {
  auto reply = fetch(port, http::verb::get, target);
  EXPECT_TRUE(reply.has_value()) << "GET " << target << ": " << (reply ? "" : reply.error());
  return reply ? *reply : Reply{};
}

Reply post(unsigned short port, const std::string& target, const std::string& body) {
  auto reply = fetch(port, http::verb::post, target, body);
  EXPECT_TRUE(reply.has_value()) << "POST " << target << ": " << (reply ? "" : reply.error());
  return reply ? *reply : Reply{};
}

RawStream::RawStream() : stream_(io_) {}

// Connects, sends a fixed stream request and reads until the blank line ending the head. The head
// is stored lower-cased and keeps its last header's CRLF. Bytes already read past the head stay in
// bytes_ as the start of the chunked body.
halvane::Result<std::unique_ptr<RawStream>> RawStream::open(unsigned short port,
                                                            std::chrono::milliseconds timeout) {
  auto raw = std::make_unique<RawStream>();
  raw->stream_.expires_after(timeout);
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  auto error =
      run_one(raw->io_, [&](auto handler) { raw->stream_.async_connect(endpoint, handler); });
  if (error) return halvane::fail("connect: " + error.message());
  static constexpr std::string_view request =
      "GET /api/status/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n"
      "Cache-Control: no-cache\r\n\r\n";
  raw->stream_.expires_after(timeout);
  error = run_one(raw->io_, [&](auto handler) {
    net::async_write(raw->stream_, net::buffer(request.data(), request.size()), handler);
  });
  if (error) return halvane::fail("write: " + error.message());
  const auto deadline = Clock::now() + timeout;
  while (raw->bytes_.find("\r\n\r\n") == std::string::npos) {
    if (!raw->read_more(deadline)) return halvane::fail("no complete head");
  }
  const auto end = raw->bytes_.find("\r\n\r\n");
  raw->head_ = lower(raw->bytes_.substr(0, end + 2));
  raw->bytes_.erase(0, end + 4);
  // The status is three characters after "http/1.1 ": in "http/1.1 200 ok", positions 9 to 11 give
  // 200.
  raw->status_ = static_cast<unsigned>(std::stoul(raw->head_.substr(9, 3)));
  return raw;
}

// Reads one batch within what is left of the deadline. Returns false once the stream has ended or
// the time is up.
bool RawStream::read_more(Clock::time_point deadline) {
  if (ended_) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left <= 0ms) {
    timed_out_ = true;
    return false;
  }
  std::array<char, 65536> buffer{};
  std::size_t got = 0;
  stream_.expires_after(left);
  boost::system::error_code result = net::error::would_block;
  stream_.async_read_some(net::buffer(buffer), [&](boost::system::error_code error, std::size_t n) {
    result = error;
    got = n;
  });
  io_.restart();
  io_.run();
  // Appended before the error is checked, so bytes that arrived together with end-of-file are
  // kept.
  bytes_.append(buffer.data(), got);
  if (result == boost::beast::error::timeout) {
    timed_out_ = true;
    return false;
  }
  // Any other error, end-of-file or reset among them, ends the stream. It still returns true if
  // this last read brought bytes.
  if (result) {
    ended_ = true;
    return got > 0;
  }
  return true;
}

// Decodes one chunk of the chunked body: a hex size line, the payload, then CRLF. For example,
// "5\r\nhello\r\n" gives "hello". A size of 0 followed by the final CRLF marks a clean end.
// Otherwise it reads more until a whole chunk is buffered.
std::optional<std::string> RawStream::next_chunk(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Reset on each call, so timed_out() reports the latest call only.
  timed_out_ = false;
  for (;;) {
    if (ended_cleanly_) return std::nullopt;
    const auto line_end = bytes_.find("\r\n");
    if (line_end != std::string::npos) {
      const std::size_t size = std::stoul(bytes_.substr(0, line_end), nullptr, 16);
      // "0\r\n\r\n" is the size line plus one more CRLF, which is line_end + 4 bytes.
      if (size == 0 && bytes_.size() >= line_end + 4) {
        ended_cleanly_ = true;
        return std::nullopt;
      }
      if (size > 0 && bytes_.size() >= line_end + 2 + size + 2) {
        std::string payload = bytes_.substr(line_end + 2, size);
        EXPECT_EQ(bytes_.substr(line_end + 2 + size, 2), "\r\n") << "chunk not ended by CRLF";
        bytes_.erase(0, line_end + 2 + size + 2);
        chunks_.push_back(payload);
        text_ += payload;
        return payload;
      }
    }
    if (!read_more(deadline)) return std::nullopt;
  }
}

// Cuts the joined chunk text into event-stream blocks ending at "\n\n". Each block keeps its lines
// as sent, takes its event from "event: ", and joins its "data: " lines with newlines. It stops
// early, returning fewer blocks, when the deadline passes or the stream ends.
std::vector<SseBlock> RawStream::read_blocks(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<SseBlock> blocks;
  while (blocks.size() < count) {
    const auto end = text_.find("\n\n");
    if (end == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms || !next_chunk(left)) break;
      continue;
    }
    SseBlock block;
    // The view includes the block's last '\n', so every line, the last one included, ends with
    // one.
    std::string_view rest(text_.data(), end + 1);
    while (!rest.empty()) {
      const auto line_end = rest.find('\n');
      const std::string line(rest.substr(0, line_end));
      rest.remove_prefix(line_end + 1);
      block.lines.push_back(line);
      if (line.starts_with("event: ")) block.event = line.substr(7);
      if (line.starts_with("data: ")) {
        if (!block.data.empty()) block.data += '\n';
        block.data.append(line, 6);
      }
    }
    // Drops the block together with its blank line, leaving the next block at the front.
    text_.erase(0, end + 2);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// The thirteen status fields in the order the stream sends them. Tests compare key order against
// this list.
const std::vector<std::string>& status_keys() {
  static const std::vector<std::string> keys = {
      "tor_bootstrap", "wifi_connected",      "wifi_ssid",        "bridges_count", "noise_active",
      "jitter_active", "led_color",           "uptime_seconds",   "setup_done",    "paused",
      "local_ip",      "pi_update_available", "pi_update_version"};
  return keys;
}

}  // namespace box_sim_test
