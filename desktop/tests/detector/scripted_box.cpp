/*
 * A small HTTP server for tests: a listener on a kernel-chosen port, an acceptor thread that gives
 * each connection a worker thread running the script for its index, and helpers that build the
 * answers scripts write. Every blocking wait polls a stop pipe as well, so the destructor can wake
 * the acceptor and workers, shut down every socket, join and close. BoxConnection buffers received
 * bytes so a head split across reads is reassembled, and it records each head on the box under its
 * mutex. Script factories combine reading the request, sending a chunked event-stream head and
 * events, and a finishing step.
 */
#include "scripted_box.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace halvane_app::detector::testing {
namespace {

bool equal_without_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Casting to unsigned char keeps tolower defined for bytes above 127.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Waits until `fd` is readable or the stop pipe is; false for the stop pipe.
bool wait_readable(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    // No timeout: only data, the stop pipe or an error ends the wait.
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The stop byte is never read, so once written it wakes every waiter, and it wins even when fd
    // is readable too.
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return false;
    return true;
  }
}

// Gets the head up to the last header's CRLF; "GET /api/status/stream HTTP/1.1\r\nAccept:
// text/event-stream\r\n" gives method GET, that target and one header. Lines without a colon are
// skipped; only leading spaces are trimmed from values.
RequestHead parse_head(std::string_view text) {
  RequestHead head;
  const auto line_end = text.find("\r\n");
  const std::string_view request_line = text.substr(0, line_end);
  const auto first_blank = request_line.find(' ');
  const auto second_blank = request_line.find(' ', first_blank + 1);
  head.method = std::string(request_line.substr(0, first_blank));
  head.target = std::string(request_line.substr(first_blank + 1, second_blank - first_blank - 1));
  std::size_t at = line_end + 2;
  while (at < text.size()) {
    const auto end = text.find("\r\n", at);
    const std::string_view line = text.substr(at, end - at);
    at = end + 2;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return head;
}

ScriptedBox::Script stream_then(std::vector<std::string> events,
                                std::function<void(BoxConnection&)> finish) {
  return [events = std::move(events), finish = std::move(finish)](BoxConnection& connection) {
    RequestHead head;
    // Each early return skips the finishing step, so it runs only after the head and every event
    // were written.
    if (!connection.read_request(head)) return;
    if (!connection.write(stream_head())) return;
    for (const auto& event : events) {
      if (!connection.write(chunk(event))) return;
    }
    finish(connection);
  };
}

}  // namespace

std::string RequestHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first match wins when a header repeats.
    if (equal_without_case(key, name)) return value;
  }
  return {};
}

bool BoxConnection::read_request(RequestHead& head) {
  for (;;) {
    // The buffer is searched before receiving, so a head already buffered behind an earlier one is
    // read without a recv.
    const auto end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      // end + 2 keeps the last header's CRLF for parse_head; end + 4 also drops the blank line,
      // leaving any later bytes buffered.
      head = parse_head(std::string_view(pending_).substr(0, end + 2));
      pending_.erase(0, end + 4);
      box_.record(head);
      return true;
    }
    if (!wait_readable(fd_, box_.stop_fd())) return false;
    char buffer[4096];
    const auto got = ::recv(fd_, buffer, sizeof buffer, 0);
    // Zero means the peer closed; a negative value is an error; both end the read.
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

bool BoxConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a gone peer into an
    // error return rather than SIGPIPE.
    const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void BoxConnection::hold_open() {
  char buffer[4096];
  while (wait_readable(fd_, box_.stop_fd())) {
    // Whatever the peer sends is discarded.
    if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return;
  }
}

void BoxConnection::close() {
  ::shutdown(fd_, SHUT_RDWR);
}

ScriptedBox::ScriptedBox(std::vector<Script> scripts, Script after, std::string address_text)
    : scripts_(std::move(scripts)), after_(std::move(after)), address_(std::move(address_text)) {
  if (::pipe(stop_pipe_) != 0) throw std::runtime_error("pipe failed");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + address_);
  }
  // Port 0 lets the kernel choose; getsockname then writes the chosen port back into address.
  address.sin_port = 0;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets interface
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  socklen_t size = sizeof address;
  if (::bind(listener_, generic, size) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, generic, &size) != 0) {
    throw std::runtime_error("bind or listen failed");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once listener_ and port_ are set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedBox::~ScriptedBox() {
  const char stop = 1;
  (void)!::write(stop_pipe_[1], &stop, 1);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutting every accepted socket down unblocks workers in recv or send; descriptors are closed
    // only after the workers are joined.
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : workers_) worker.join();
  for (const int fd : open_fds_) ::close(fd);
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void ScriptedBox::accept_loop() {
  for (;;) {
    if (!wait_readable(listener_, stop_pipe_[0])) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(mutex_);
    // Taken under the mutex in accept order: the third connection gets index 2 and runs
    // scripts_[2], or after_ when fewer scripts exist.
    const std::size_t index = accept_times_.size();
    accept_times_.push_back(std::chrono::steady_clock::now());
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void ScriptedBox::serve(int fd, std::size_t index) {
  BoxConnection connection(fd, *this);
  // scripts_ and after_ are not changed after construction, so they are read without the lock.
  const Script& script = index < scripts_.size() ? scripts_[index] : after_;
  script(connection);
  ::shutdown(fd, SHUT_RDWR);
}

void ScriptedBox::record(RequestHead head) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(head));
}

std::vector<RequestHead> ScriptedBox::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::chrono::steady_clock::time_point> ScriptedBox::accept_times() const {
  std::lock_guard lock(mutex_);
  return accept_times_;
}

std::size_t ScriptedBox::connection_count() const {
  std::lock_guard lock(mutex_);
  // Counts accepted connections, including those still being served.
  return accept_times_.size();
}

std::string ScriptedBox::stream_url() const {
  return "http://" + address_ + ":" + std::to_string(port_) + "/api/status/stream";
}

std::string stream_head() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
         "Transfer-Encoding: chunked\r\n\r\n";
}

std::string chunk(std::string_view data) {
  char size[24];
  // A hex size line: 26 bytes of data give "1a\r\n", then the data and a closing CRLF.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out = size;
  out.append(data);
  out += "\r\n";
  return out;
}

std::string refusal(unsigned status, std::string_view reason) {
  std::string out = "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out.append(reason);
  // Connection: close and an empty body end the answer with the connection.
  out += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return out;
}

std::string status_json(unsigned tor_bootstrap) {
  std::string out = "{\"tor_bootstrap\":";
  out += std::to_string(tor_bootstrap);
  out +=
      ",\"wifi_connected\":true,\"wifi_ssid\":\"Livebox-4A2C\",\"bridges_count\":2,"
      "\"noise_active\":false,\"jitter_active\":true,\"led_color\":\"green\","
      "\"uptime_seconds\":3600,\"setup_done\":true,\"paused\":false,"
      "\"local_ip\":\"192.168.1.20\",\"pi_update_available\":false,\"pi_update_version\":null}";
  return out;
}

std::string status_event(std::string_view data) {
  // A blank line ends the event: "event: status\ndata: {...}\n\n".
  std::string out = "event: status\ndata: ";
  out.append(data);
  out += "\n\n";
  return out;
}

ScriptedBox::Script stream_then_end(std::vector<std::string> events) {
  return stream_then(std::move(events),
                     [](BoxConnection& connection) { connection.write(kLastChunk); });
}

ScriptedBox::Script stream_then_hold(std::vector<std::string> events) {
  return stream_then(std::move(events), [](BoxConnection& connection) { connection.hold_open(); });
}

ScriptedBox::Script stream_then_cut(std::vector<std::string> events) {
  return stream_then(std::move(events), [](BoxConnection& connection) {
    // The 14 bytes sent leave the peer waiting for 50 more.
    connection.write("40\r\nevent: status\n");  // a chunk of 64 bytes that never comes whole
    connection.close();
  });
}

ScriptedBox::Script refuse_with(unsigned status, std::string_view reason) {
  // The reason is copied, since the string_view passed in may not outlive the call.
  return [status, reason = std::string(reason)](BoxConnection& connection) {
    RequestHead head;
    if (connection.read_request(head)) connection.write(refusal(status, reason));
  };
}

ScriptedBox::Script hang_up() {
  return [](BoxConnection& connection) { connection.close(); };
}

}  // namespace halvane_app::detector::testing
