// A scripted HTTP server on 127.0.0.1 for the client's tests: every accepted connection runs
// the test's script on a thread of its own with blocking reads and writes, and every request
// read is recorded with the connection it came on. Optionally TLS, with a certificate and key.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace halvane::net::testing {

struct RecordedRequest {
  int connection = 0;  // 1 for the first connection accepted, 2 for the next...
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

class TestServer;

class ServerConnection {
 public:
  int id() const { return id_; }
  // Reads one request, its body by Content-Length; nullopt when the peer closed first.
  std::optional<RecordedRequest> read_request();
  // False when the peer is gone.
  bool write(std::string_view bytes);
  // Waits until the peer closes its end; false after `limit` without that.
  bool wait_for_peer_close(std::chrono::milliseconds limit);
  // The host name the TLS client asked for (SNI), empty when none or plain.
  const std::string& server_name() const { return server_name_; }
  void close();

  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

 private:
  friend class TestServer;
  ServerConnection(TestServer& server, int fd, int id);
  bool start_tls(SSL_CTX* context);
  long read_some(char* data, std::size_t size);

  TestServer& server_;
  int fd_;
  int id_;
  SSL* ssl_ = nullptr;
  std::string pending_;
  std::string server_name_;
};

class TestServer {
 public:
  using Script = std::function<void(ServerConnection&)>;

  struct TlsFiles {
    std::string certificate_chain;  // PEM
    std::string private_key;        // PEM
  };

  explicit TestServer(Script script, std::optional<TlsFiles> tls = std::nullopt);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https with TLS).
  std::string url(std::string_view path) const;
  int connection_count() const;
  std::vector<RecordedRequest> requests() const;
  std::vector<std::string> server_names() const;

 private:
  friend class ServerConnection;
  void accept_loop();
  void record(const RecordedRequest& request);

  Script script_;
  SSL_CTX* tls_context_ = nullptr;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  int connections_ = 0;
  std::vector<int> open_fds_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> server_names_;
  std::map<int, std::thread> threads_;  // by connection id; the acceptor's alone
  std::vector<int> finished_;           // ids whose thread is done and can be joined
  std::thread acceptor_;
};

// A full answer: status line, Content-Length, the extra header lines (each ending "\r\n"), body.
std::string http_response(int status, std::string_view body, std::string_view extra_headers = "");

// Answers every request of every connection with `answer(request)`, keeping connections open.
TestServer::Script answer_each(std::function<std::string(const RecordedRequest&)> answer);

// A listener that accepts nothing and whose backlog is full, so that no further TCP handshake
// with it completes: connecting to it runs into the connect time-out.
class StalledListener {
 public:
  StalledListener();
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
std::uint16_t closed_port();

// Open file descriptors of this process.
int open_descriptor_count();

// A test certificate authority and a server certificate it signed for "localhost", made with
// the openssl command in a fresh temporary folder, removed with the object.
class TestAuthority {
 public:
  TestAuthority();
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  std::string ca_file() const { return folder_ + "/ca.pem"; }
  TestServer::TlsFiles server_files() const {
    return {folder_ + "/server.pem", folder_ + "/server.key"};
  }

  // A certificate for a server that a client trusting only this authority must refuse, made
  // on first request beside the good one.
  enum class Flaw {
    unknown_authority,  // for "localhost", signed by another authority
    self_signed,        // for "localhost", signed by its own key
    wrong_host,         // signed by this authority, for "elsewhere.test"
    expired,            // signed by this authority, for "localhost", no longer valid
  };
  TestServer::TlsFiles flawed_server_files(Flaw flaw) const;

 private:
  std::string folder_;
};

// Sets an environment variable for the scope, restoring the earlier value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace halvane::net::testing
