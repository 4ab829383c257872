// The pieces of an end-to-end run: a private network namespace whose loopback carries the box's
// address, and processes started inside it (or beside it) with an environment of the test's
// choosing, their output in files, ended with the test at the latest.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace halvane::e2e {

// A network namespace of its own, held open by a small process that dies with the test. Its
// loopback is up and also carries 192.168.100.1/32, so the box's address is reached there and
// nowhere else; no other interface exists, so nothing started in it can reach another host.
class PrivateNetwork {
 public:
  // Fails with the reason (not root, namespaces refused, ip missing).
  static halvane::Result<std::unique_ptr<PrivateNetwork>> make();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;
  ~PrivateNetwork();

  // The namespace's file (/proc/<holder>/ns/net), opened.
  int namespace_fd() const { return namespace_fd_; }

 private:
  PrivateNetwork(pid_t holder, int namespace_fd) : holder_(holder), namespace_fd_(namespace_fd) {}
  pid_t holder_;
  int namespace_fd_;
};

using Environment = std::map<std::string, std::string>;

// A process started in the namespace, or outside any (`network` null) for what needs no network;
// killed (SIGKILL) and reaped when it goes out of scope.
class Process {
 public:
  // `output` receives standard output and error; standard input is /dev/null.
  Process(const PrivateNetwork* network, std::vector<std::string> arguments,
          const Environment& environment, const std::filesystem::path& output);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  // Waits up to `limit` for the end; the exit code, or none while it still runs (or -signal when
  // a signal ended it).
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
  // SIGTERM, then SIGKILL after `grace`; the exit status as wait_for_exit gives it.
  std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

// Polls `probe` every 50 ms until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds limit);

std::string read_file(const std::filesystem::path& file);
std::vector<std::string> read_lines(const std::filesystem::path& file);

}  // namespace halvane::e2e
