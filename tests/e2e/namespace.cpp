/*
 * Builds a private network namespace and runs test processes inside it or beside it. make forks a
 * holder that unshares its network, brings up loopback with the box's address using ip, reports
 * the outcome through a pipe and then pauses. The parent opens /proc/<holder>/ns/net, and each
 * Process child joins the namespace with setns before exec. Holders and children get SIGKILL when
 * the test process dies, and the destructors kill and reap them.
 */
#include "namespace.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace halvane::e2e {

namespace {

// Runs a program to its end from a forked child (no allocation: the arguments are ready).
bool run_quietly(char* const* arguments) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The command's output and errors go to /dev/null.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(arguments[0], arguments);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Only a normal exit with code 0 counts as success; a signal, or 127 from a failed exec, gives
  // false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Closes the descriptors a child should not keep (the test's own pipes and sockets).
void close_other_descriptors() {
  // Descriptors at 1024 and above stay open; closing an unused number just fails.
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
}

// A child killed by SIGKILL gives -9; a stopped child gives no value.
std::optional<int> decoded_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return std::nullopt;
}

}  // namespace

halvane::Result<std::unique_ptr<PrivateNetwork>> PrivateNetwork::make() {
  if (::geteuid() != 0) return halvane::fail("a private network namespace needs root");
  int report[2];
  // O_CLOEXEC keeps the write end out of the ip commands that the holder runs.
  if (::pipe2(report, O_CLOEXEC) != 0) return halvane::fail("pipe failed");

  // Everything the child needs is made before fork: it may not allocate.
  char ip[] = "ip", link[] = "link", set[] = "set", lo[] = "lo", up[] = "up", address[] = "address",
       add[] = "add", box[] = "192.168.100.1/32", dev[] = "dev";
  char* const bring_up[] = {ip, link, set, lo, up, nullptr};
  char* const add_box[] = {ip, address, add, box, dev, lo, nullptr};

  const pid_t parent = ::getpid();
  const pid_t holder = ::fork();
  if (holder < 0) return halvane::fail("fork failed");
  if (holder == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The pid is taken before fork, so a holder whose parent died before prctl took effect exits
    // at once.
    if (::getppid() != parent) ::_exit(1);
    ::close(report[0]);
    // The outcome is errno (positive) when unshare fails, -1 when an ip command fails, and 0 on
    // success.
    int outcome = 0;
    if (::unshare(CLONE_NEWNET) != 0) {
      outcome = errno;
    } else if (!run_quietly(bring_up) || !run_quietly(add_box)) {
      outcome = -1;
    }
    ssize_t written = ::write(report[1], &outcome, sizeof outcome);
    (void)written;
    ::close(report[1]);
    if (outcome != 0) ::_exit(1);
    // The holder stays alive only to keep the namespace around until it is killed.
    for (;;) ::pause();
  }
  ::close(report[1]);
  // -2 stays when poll times out after 10 s or the read is short (0 bytes when the holder died
  // without writing), and it counts as a setup failure.
  int outcome = -2;
  pollfd ready{report[0], POLLIN, 0};
  if (::poll(&ready, 1, 10000) > 0 &&
      ::read(report[0], &outcome, sizeof outcome) != sizeof outcome) {
    outcome = -2;
  }
  ::close(report[0]);
  auto end_holder = [holder] {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
  };
  if (outcome > 0) {
    end_holder();
    return halvane::fail(std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(outcome));
  }
  if (outcome != 0) {
    end_holder();
    return halvane::fail("could not set up the namespace's loopback with ip");
  }
  // The file is opened while the holder still lives; the descriptor lets later children join with
  // setns.
  const std::string path = "/proc/" + std::to_string(holder) + "/ns/net";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    end_holder();
    return halvane::fail("cannot open " + path);
  }
  return std::unique_ptr<PrivateNetwork>(new PrivateNetwork(holder, fd));  // NOLINT: private
}

PrivateNetwork::~PrivateNetwork() {
  ::close(namespace_fd_);
  ::kill(holder_, SIGKILL);
  ::waitpid(holder_, nullptr, 0);
}

Process::Process(const PrivateNetwork* network, std::vector<std::string> arguments,
                 const Environment& environment, const std::filesystem::path& output) {
  // Each entry becomes "NAME=value", built before fork.
  std::vector<std::string> pairs;
  for (const auto& [name, value] : environment) {
    std::string pair = name;
    pair += '=';
    pair += value;
    pairs.push_back(std::move(pair));
  }
  std::vector<char*> argv, envp;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto& pair : pairs) envp.push_back(pair.data());
  envp.push_back(nullptr);
  const std::string output_path = output.string();
  // -1 skips setns, so the child stays in the test's own namespace.
  const int namespace_fd = network != nullptr ? network->namespace_fd() : -1;

  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    // 126 means the setup failed before exec and 127 means exec failed, so both differ from the
    // program's own codes.
    if (namespace_fd >= 0 && ::setns(namespace_fd, CLONE_NEWNET) != 0) ::_exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    // The output is appended, so several runs can share one file.
    const int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // This comes after dup2, so descriptors 0 to 2 survive it.
    close_other_descriptors();
    // A process group of its own, so that Ctrl-C at the terminal reaches the test alone.
    ::setpgid(0, 0);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

Process::~Process() {
  // Nothing is done once the exit has been recorded by a wait, or when there is no child.
  if (exit_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

// Polls with WNOHANG every 20 ms. The status is cached in exit_, so later calls return it without
// waitpid; a limit of 0 checks once.
std::optional<int> Process::wait_for_exit(std::chrono::milliseconds limit) {
  if (exit_) return exit_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_ = decoded_status(status);
      return exit_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The child gets SIGTERM first; if it has not ended within the grace time, SIGKILL follows with up
// to 5 s more to reap it.
std::optional<int> Process::stop(std::chrono::milliseconds grace) {
  if (exit_) return exit_;
  ::kill(pid_, SIGTERM);
  if (auto code = wait_for_exit(grace)) return code;
  ::kill(pid_, SIGKILL);
  return wait_for_exit(std::chrono::seconds(5));
}

bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last probe after the deadline, so a limit of 0 still probes once.
  return probe();
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A missing file gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(file));
  // Lines lose their '\n'; a trailing newline adds no empty line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace halvane::e2e
