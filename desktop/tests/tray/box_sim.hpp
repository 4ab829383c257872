// The box simulator on 127.0.0.1 with a port it picks itself, its request log in a file: one
// JSON line per request that reached it. Stopped with the test at the latest.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/first_line.hpp"
#include "fake_programs.hpp"

namespace halvane::testing {

class BoxSim {
 public:
  BoxSim(const std::string& program, std::filesystem::path request_log,
         std::vector<std::string> extra = {})
      : request_log_(std::move(request_log)) {
    std::vector<std::string> arguments = {program, "--listen", "127.0.0.1:0", "--request-log",
                                          request_log_.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    const std::optional<std::string> first_line = halvane::testing::read_first_line(out[0]);
    const std::string prefix = "listening 127.0.0.1:";
    if (!first_line || !first_line->starts_with(prefix)) {
      stop();
      throw std::runtime_error("the simulator did not start: " + first_line.value_or(""));
    }
    port_ = std::stoi(first_line->substr(prefix.size()));
  }
  BoxSim(const BoxSim&) = delete;
  BoxSim& operator=(const BoxSim&) = delete;
  ~BoxSim() { stop(); }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The requests received so far, as "METHOD path body".
  std::vector<std::string> requests() const {
    std::vector<std::string> seen;
    for (const std::string& line : recorded_lines(request_log_)) {
      const auto entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_discarded()) continue;
      seen.push_back(entry.value("method", "") + " " + entry.value("path", "") + " " +
                     entry.value("body", ""));
    }
    return seen;
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::filesystem::path request_log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace halvane::testing
