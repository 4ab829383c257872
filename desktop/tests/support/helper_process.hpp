// A helper program for tests (an X server, a session bus, the box simulator): started with its
// death tied to the test process, its first printed line read back, stopped when dropped.
// Test support only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvane::testing {

class HelperProcess {
 public:
  // Where the program prints the line it is waited for.
  enum class Says { on_stdout, on_descriptor };

  // `arguments` start with the program, looked up through PATH unless it holds a slash. With
  // Says::on_descriptor, every "{fd}" in them becomes the number of the descriptor to print on.
  // Everything else the program prints is thrown away.
  HelperProcess(std::vector<std::string> arguments, Says says) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    for (std::string& argument : arguments) {
      for (auto at = argument.find("{fd}"); at != std::string::npos; at = argument.find("{fd}")) {
        argument.replace(at, 4, std::to_string(fds[1]));
      }
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(says == Says::on_stdout ? fds[1] : null, 1);
      ::dup2(null, 2);
      if (says == Says::on_descriptor) ::fcntl(fds[1], F_SETFD, 0);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    first_line_ = read_first_line(fds[0]);
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  ~HelperProcess() { stop(); }

  // The first line without its line end, or none when the program printed no whole line with
  // at most a minute between bytes (an X server on a loaded machine can take tens of seconds).
  const std::optional<std::string>& first_line() const { return first_line_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static std::optional<std::string> read_first_line(int fd) {
    std::string printed;
    pollfd wait{fd, POLLIN, 0};
    while (printed.find('\n') == std::string::npos && ::poll(&wait, 1, 60000) > 0) {
      char buffer[256];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      printed.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto end = printed.find('\n');
    if (end == std::string::npos) return std::nullopt;
    printed.erase(end);
    return printed;
  }

  pid_t pid_ = -1;
  std::optional<std::string> first_line_;
};

}  // namespace halvane::testing
