/*
 * Runs the box simulator binary as a child process with its standard output on a pipe, reads that
 * pipe until the simulator prints the port it listens on, and keeps that port for stream_url. The
 * constructor fills pid_ and stdout_fd_, and the destructor uses them. It sends SIGTERM, falls
 * back to SIGKILL, reaps the child and closes the pipe.
 */
#include "sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;  // NOLINT: the process environment, handed to the child as it is

namespace halvane_app::detector::testing {

SimProcess::SimProcess(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {HALVANE_BOX_SIM_PATH, "--listen", "127.0.0.1:0"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::array<int, 2> out{};
  // O_CLOEXEC keeps both pipe ends out of the child's program. Only the copy that the dup2 action
  // makes on standard output survives the exec.
  if (::pipe2(out.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int error = posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  stdout_fd_ = out[0];
  if (error != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(error));

  // "listening 127.0.0.1:<port>\n"
  std::string said;
  const std::string label = "listening 127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Reads until a line feed follows the label. While the label is still missing, find returns npos
  // and so does the outer find, so reading goes on.
  while (said.find('\n', said.find(label)) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no port: " + said);
    pollfd entry{stdout_fd_, POLLIN, 0};
    // The 100 ms poll timeout lets the ten-second deadline be checked even while the child prints
    // nothing.
    if (::poll(&entry, 1, 100) <= 0) continue;
    std::array<char, 512> buffer{};
    const auto got = ::read(stdout_fd_, buffer.data(), buffer.size());
    if (got <= 0) throw std::runtime_error("the simulator ended: " + said);
    said.append(buffer.data(), static_cast<std::size_t>(got));
  }
  port_ = static_cast<std::uint16_t>(std::stoi(said.substr(said.find(label) + label.size())));
}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Up to 500 checks 10 ms apart, about five seconds, before falling back to SIGKILL below.
    for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

std::string SimProcess::stream_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/api/status/stream";
}

}  // namespace halvane_app::detector::testing
