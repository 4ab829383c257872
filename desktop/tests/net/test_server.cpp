#include "test_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace halvane::net::testing {
namespace {

// ASCII-only lowering with every other byte left as it is, so header names compare without regard
// to case or locale.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Binds to port 0 on loopback so the kernel picks a free port, which getsockname reads back into
// `port`. SO_REUSEADDR lets a port still in TIME_WAIT be bound again.
int loopback_listener(int backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("bind or listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Strips only spaces and tabs at both ends. For example, " \tgzip " becomes "gzip".
std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Returns the first header whose name matches, ignoring case. A later duplicate of the same name
// is never returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (same_ignoring_case(field, name)) return value;
  }
  return std::nullopt;
}

ServerConnection::ServerConnection(TestServer& server, int fd, int id)
    : server_(server), fd_(fd), id_(id) {}

ServerConnection::~ServerConnection() {
  if (ssl_) SSL_free(ssl_);
}

// Builds the SSL object over the accepted socket and runs the server side of the handshake. On
// failure it returns false and the thread skips the script, while the destructor still frees ssl_.
bool ServerConnection::start_tls(SSL_CTX* context) {
  ssl_ = SSL_new(context);
  SSL_set_fd(ssl_, fd_);
  if (SSL_accept(ssl_) != 1) return false;
  // With no SNI from the client, server_name_ stays empty.
  if (const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name)) server_name_ = name;
  return true;
}

// Folds end of stream and errors into 0, so callers treat both as the peer being gone. Only plain
// recv is retried on EINTR.
long ServerConnection::read_some(char* data, std::size_t size) {
  if (ssl_) {
    const int received = SSL_read(ssl_, data, static_cast<int>(size));
    return received > 0 ? received : 0;
  }
  for (;;) {
    const auto received = ::recv(fd_, data, size, 0);
    if (received < 0 && errno == EINTR) continue;
    return received > 0 ? received : 0;
  }
}

// pending_ may already hold bytes of this request that were read together with the previous one.
std::optional<RecordedRequest> ServerConnection::read_request() {
  char chunk[4096];
  std::size_t head_end = 0;
  // Reads 4096 bytes at a time until the blank line ending the head is buffered. If the peer
  // closes first, no request is returned.
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    const long received = read_some(chunk, sizeof chunk);
    if (received <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<std::size_t>(received));
  }
  RecordedRequest request;
  request.connection = id_;
  // `head` and the views below point into pending_, so parsing must finish before the erase that
  // follows it.
  std::string_view head(pending_.data(), head_end);
  const auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  const auto first_space = line.find(' ');
  const auto second_space = line.find(' ', first_space + 1);
  request.method = std::string(line.substr(0, first_space));
  // For the line "GET /stream HTTP/1.1", first_space is 3 and second_space is 11, so the target is
  // substr(4, 7), which is "/stream".
  request.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  // Each further line is split at its first colon only, so a value that contains colons, like a
  // host with a port, stays whole.
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    std::string_view field = rest.substr(0, end);
    const auto colon = field.find(':');
    request.headers.emplace_back(std::string(field.substr(0, colon)),
                                 trim(field.substr(colon + 1)));
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
  }
  // Drops the head together with its 4-byte "\r\n\r\n" terminator, leaving any body bytes at the
  // front.
  pending_.erase(0, head_end + 4);
  // A request without Content-Length is taken to have an empty body.
  const std::size_t length = std::stoul(request.header("Content-Length").value_or("0"));
  while (pending_.size() < length) {
    const long received = read_some(chunk, sizeof chunk);
    if (received <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<std::size_t>(received));
  }
  // Only `length` bytes belong to this request. Anything after them stays in pending_ for the next
  // call.
  request.body = pending_.substr(0, length);
  pending_.erase(0, length);
  // A request is recorded only once its whole body has arrived.
  server_.record(request);
  return request;
}

// Loops because send and SSL_write may accept only part of the bytes. MSG_NOSIGNAL keeps a plain
// send to a closed peer from raising SIGPIPE.
bool ServerConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    long sent = 0;
    if (ssl_) {
      sent = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    } else {
      sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
    }
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool ServerConnection::wait_for_peer_close(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd_, POLLIN, 0};
    // On a poll timeout or error, the loop just goes round again. The remaining time is
    // recomputed, and once it reaches zero the method returns false.
    if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    // Any data the client sends is discarded. Only a read returning 0 or failing counts as the
    // peer having closed.
    if (read_some(chunk, sizeof chunk) <= 0) return true;
  }
}

// Uses shutdown, not close, so the descriptor stays owned and is closed by the connection's
// thread, while blocked reads and writes on both sides end.
void ServerConnection::close() {
  ::shutdown(fd_, SHUT_RDWR);
}

TestServer::TestServer(Script script, std::optional<TlsFiles> tls) : script_(std::move(script)) {
  // SSL_write to a peer that has hung up raises SIGPIPE, which would end the whole test process;
  // the write's failure is what the scripts want to see.
  std::signal(SIGPIPE, SIG_IGN);
  if (tls) {
    tls_context_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(tls_context_, tls->certificate_chain.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_context_, tls->private_key.c_str(), SSL_FILETYPE_PEM) !=
            1) {
      SSL_CTX_free(tls_context_);
      throw std::runtime_error("cannot load the test server's certificate");
    }
  }
  // Listens with a backlog of 64, enough for many workers connecting at once.
  listener_ = loopback_listener(64, port_);
  // The pipe wakes the acceptor out of its blocking poll when the server is destroyed.
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
  const char stop = 1;
  // Writing one byte into the wake pipe makes accept_loop return, so the join below can finish.
  [[maybe_unused]] const auto written = ::write(wake_[1], &stop, 1);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutting the still-open sockets ends every script's blocking read or write, so the joins
    // below finish. The lock is needed because connection threads erase from open_fds_.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // threads_ is touched only by the acceptor, which has already been joined, so no lock is needed
  // here.
  for (auto& [id, thread] : threads_) thread.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  if (tls_context_) SSL_CTX_free(tls_context_);
}

void TestServer::accept_loop() {
  for (;;) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) continue;
    // A stop request is checked before the listener, so no further connection is accepted once the
    // wake byte is there.
    if (watched[1].revents != 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int id = 0;
    std::vector<int> finished;
    {
      std::lock_guard lock(mutex_);
      id = ++connections_;
      open_fds_.push_back(fd);
      // Takes the ids of threads that have finished. They are joined below, outside the lock, and
      // dropped from the map, so threads_ doesn't grow with every connection.
      finished.swap(finished_);
    }
    for (int done : finished) {
      threads_[done].join();
      threads_.erase(done);
    }
    threads_.emplace(id, std::thread([this, fd, id] {
                       {
                         ServerConnection connection(*this, fd, id);
                         bool ready = true;
                         if (tls_context_) {
                           ready = connection.start_tls(tls_context_);
                           std::lock_guard lock(mutex_);
                           // Records a name only for a completed handshake; the name is empty when
                           // the client sent no SNI.
                           if (ready) server_names_.push_back(connection.server_name());
                         }
                         if (ready) script_(connection);
                       }
                       std::lock_guard lock(mutex_);
                       // The fd is always found, because it was pushed before this thread started.
                       // Removing and closing it under the lock keeps the destructor from shutting
                       // a descriptor number that is already closed.
                       open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
                       ::close(fd);
                       finished_.push_back(id);
                     }));
  }
}

void TestServer::record(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
}

std::string TestServer::url(std::string_view path) const {
  return std::string(tls_context_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

// Counts every connection accepted so far, not only those still open.
int TestServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> TestServer::server_names() const {
  std::lock_guard lock(mutex_);
  return server_names_;
}

// Builds the response with a fixed reason phrase. For example, http_response(200, "ok") gives
// "HTTP/1.1 200 Whatever\r\nContent-Length: 2\r\n\r\nok".
std::string http_response(int status, std::string_view body, std::string_view extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) +
         " Whatever\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(body);
}

// Ends the connection's script at the first failed write or when the peer closes.
TestServer::Script answer_each(std::function<std::string(const RecordedRequest&)> answer) {
  return [answer = std::move(answer)](ServerConnection& connection) {
    while (auto request = connection.read_request()) {
      if (!connection.write(answer(*request))) return;
    }
  };
}

StalledListener::StalledListener() {
  listener_ = loopback_listener(0, port_);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  // Fill the accept queue (a backlog of 0 still takes a connection or two) until a handshake
  // hangs: from then on the kernel drops every new one.
  for (int attempt = 0; attempt < 32; ++attempt) {
    // Non-blocking, so connect returns at once, either done or still in progress.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fillers_.push_back(fd);
    // A handshake that completed at once means the queue still had room, so another filler is
    // tried.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
    pollfd watched{fd, POLLOUT, 0};
    // No writability within 200 ms means this handshake hangs and the queue is full. The fillers
    // stay open so it remains full.
    if (::poll(&watched, 1, 200) == 0) return;
  }
  // All 32 attempts completed their handshakes, so the listener could not be stalled.
  throw std::runtime_error("could not stall a loopback listener");
}

// Closing the fillers and the listener releases the whole backlog.
StalledListener::~StalledListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

std::uint16_t closed_port() {
  // A socket bound to the port but never listening: connecting is refused, and as long as the
  // socket is held no other test running at the same time can take the port. Held for the
  // test process's life.
  static const std::uint16_t reserved = [] {
    // This socket is never closed, so the port stays bound to it for the rest of the process and
    // is computed only once.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("bind failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }();
  return reserved;
}

// Counts the entries in /proc/self/fd. The iterator's own open directory is among them in every
// call alike, so comparing two counts is unaffected.
int open_descriptor_count() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TestAuthority::TestAuthority() {
  char pattern[] = "/tmp/halvane-tls-XXXXXX";
  // mkdtemp replaces the X's in `pattern` in place with the name of the folder it created.
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  const std::string in = "cd " + folder_ + " && ";
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  // Three openssl steps run in the folder: a self-signed authority allowed to sign certificates, a
  // key and request for CN=localhost, and the server certificate the authority signs with
  // DNS:localhost and serverAuth. The && chain stops at the first failing step, so system returns
  // non-zero.
  const std::string commands =
      in + "openssl req -x509 " + key +
      "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Halvane Test Authority' "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
      " 2>/dev/null && " +
      "openssl req " + key +
      "-keyout server.key -out server.csr -subj /CN=localhost "
      "2>/dev/null && " +
      "printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n"
      "extendedKeyUsage=serverAuth\\n' > server.ext && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile server.ext -out server.pem 2>/dev/null";
  if (std::system(commands.c_str()) != 0) {
    throw std::runtime_error("could not make the test certificates");
  }
}

TestServer::TlsFiles TestAuthority::flawed_server_files(Flaw flaw) const {
  const std::string in = "cd " + folder_ + " && ";
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  const std::string server_ext =
      "printf 'subjectAltName=DNS:%s\\nbasicConstraints=CA:FALSE\\n"
      "extendedKeyUsage=serverAuth\\n' ";
  // A request for `name`, then a certificate from it signed by `ca` for `days` days.
  const auto signed_by = [&](const std::string& out, const std::string& name, const std::string& ca,
                             const std::string& days) {
    return "openssl req " + key + "-keyout " + out + ".key -out " + out + ".csr -subj /CN=" + name +
           " 2>/dev/null && " + server_ext + name + " > " + out + ".ext && " +
           "openssl x509 -req -in " + out + ".csr -CA " + ca + ".pem -CAkey " + ca +
           ".key -CAcreateserial -days " + days + " -extfile " + out + ".ext -out " + out +
           ".pem 2>/dev/null";
  };
  std::string name;
  std::string commands;
  switch (flaw) {
    case Flaw::unknown_authority:
      name = "unknown-authority";
      // Makes a second, unrelated authority and signs a localhost certificate with it, which a
      // client trusting only ca.pem can't verify.
      commands = "openssl req -x509 " + key +
                 "-keyout other-ca.key -out other-ca.pem -days 2 -subj '/CN=Another Authority' "
                 "-addext basicConstraints=critical,CA:TRUE "
                 "-addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null && " +
                 signed_by(name, "localhost", "other-ca", "2");
      break;
    case Flaw::self_signed:
      // A single self-signed certificate for localhost, with no authority behind it.
      name = "self-signed";
      commands = "openssl req -x509 " + key + "-keyout " + name + ".key -out " + name +
                 ".pem -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost "
                 "2>/dev/null";
      break;
    case Flaw::wrong_host:
      name = "wrong-host";
      // Signed by the good authority, but its only name is elsewhere.test.
      commands = signed_by(name, "elsewhere.test", "ca", "2");
      break;
    case Flaw::expired:
      name = "expired";
      // Valid until a day before it was made.
      commands = signed_by(name, "localhost", "ca", "-1");
      break;
  }
  const TestServer::TlsFiles files{folder_ + "/" + name + ".pem", folder_ + "/" + name + ".key"};
  // The files are made only when the .pem isn't there yet, so a later call for the same flaw
  // reuses them. The commands run after a cd into the folder.
  if (!std::filesystem::exists(files.certificate_chain) &&
      std::system((in + commands).c_str()) != 0) {
    throw std::runtime_error("could not make the " + name + " test certificate");
  }
  return files;
}

TestAuthority::~TestAuthority() {
  std::error_code ignored;
  // Uses the error_code form of remove_all so the destructor never throws.
  std::filesystem::remove_all(folder_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // Remembers whether the variable was set and to what, so the destructor can restore it or unset
  // it.
  if (const char* earlier = std::getenv(name_.c_str())) previous_ = earlier;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace halvane::net::testing
