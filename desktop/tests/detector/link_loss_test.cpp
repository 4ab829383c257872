// The detector with the box behind a network link that goes away, as when the USB cable is
// pulled: two private network namespaces of the test's own, joined by a veth pair whose deletion
// takes the program's address with it. The box there is silent after its status, so only the
// connection's keep-alive can tell that it is gone. Needs root; skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recorder.hpp"
#include "scripted_box.hpp"

namespace halvane_app::detector::testing {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kBoxAddress = "192.168.100.1";

// A network namespace held open by a child that dies with the test.
class Namespace {
 public:
  static std::unique_ptr<Namespace> make(std::string& why) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      why = "pipe failed";
      return nullptr;
    }
    const pid_t parent = ::getpid();
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      const int outcome = ::unshare(CLONE_NEWNET) == 0 ? 0 : errno;
      (void)!::write(report[1], &outcome, sizeof outcome);
      if (outcome != 0) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(report[1]);
    int outcome = -1;
    const bool reported = holder > 0 && ::read(report[0], &outcome, sizeof outcome) ==
                                            static_cast<ssize_t>(sizeof outcome);
    ::close(report[0]);
    if (!reported || outcome != 0) {
      why = "cannot make a network namespace (errno " + std::to_string(outcome) + ")";
      if (holder > 0) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
      }
      return nullptr;
    }
    const int fd = ::open(("/proc/" + std::to_string(holder) + "/ns/net").c_str(), O_RDONLY);
    return std::unique_ptr<Namespace>(new Namespace(holder, fd));  // NOLINT: private constructor
  }

  ~Namespace() {
    ::close(fd_);
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
  }
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;

  pid_t pid() const { return holder_; }
  int fd() const { return fd_; }

  // Runs `ip` with `arguments` inside the namespace; true when it exits with 0.
  bool ip(const Strings& arguments) const {
    std::vector<std::string> words = {"ip"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      if (::setns(fd_, CLONE_NEWNET) != 0) ::_exit(126);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  Namespace(pid_t holder, int fd) : holder_(holder), fd_(fd) {}
  pid_t holder_;
  int fd_;
};

// Moves the calling thread into a namespace for the scope: sockets and threads it makes there
// stay in it.
class InNamespace {
 public:
  explicit InNamespace(const Namespace& target)
      : own_(::open("/proc/thread-self/ns/net", O_RDONLY)) {
    entered_ = own_ >= 0 && ::setns(target.fd(), CLONE_NEWNET) == 0;
  }
  ~InNamespace() {
    if (entered_) (void)!::setns(own_, CLONE_NEWNET);
    if (own_ >= 0) ::close(own_);
  }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  bool entered() const { return entered_; }

 private:
  int own_;
  bool entered_ = false;
};

// The veth pair: the program's end in `program` with 192.168.100.2, the box's in `box`.
bool plug(const Namespace& program, const Namespace& box) {
  return program.ip({"link", "set", "lo", "up"}) && box.ip({"link", "set", "lo", "up"}) &&
         program.ip({"link", "add", "usb0", "type", "veth", "peer", "name", "eth0", "netns",
                     std::to_string(box.pid())}) &&
         program.ip({"address", "add", "192.168.100.2/24", "dev", "usb0"}) &&
         box.ip({"address", "add", std::string(kBoxAddress) + "/24", "dev", "eth0"}) &&
         program.ip({"link", "set", "usb0", "up"}) && box.ip({"link", "set", "eth0", "up"});
}

// Deleting one end of a veth pair deletes both.
bool unplug(const Namespace& program) {
  return program.ip({"link", "delete", "usb0"});
}

long count_of(const Strings& sequence, const std::string& text) {
  return std::count(sequence.begin(), sequence.end(), text);
}

bool eventually(const std::function<bool()>& holds, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(LinkLoss, APulledLinkDisconnectsTheBoxAndItsReturnReconnects) {
  if (::geteuid() != 0) GTEST_SKIP() << "two private network namespaces need root";
  std::string why;
  auto box_network = Namespace::make(why);
  auto program_network = box_network ? Namespace::make(why) : nullptr;
  if (!program_network) GTEST_SKIP() << why;
  if (!plug(*program_network, *box_network)) GTEST_SKIP() << "cannot make a veth pair with ip";

  std::unique_ptr<ScriptedBox> box;
  {
    InNamespace inside(*box_network);
    ASSERT_TRUE(inside.entered());
    box = std::make_unique<ScriptedBox>(
        std::vector<ScriptedBox::Script>{stream_then_hold({status_event(status_json(100))})},
        stream_then_hold({}), kBoxAddress);
  }
  std::unique_ptr<DetectorRun> run;
  {
    InNamespace inside(*program_network);  // the run's threads make their sockets in there
    ASSERT_TRUE(inside.entered());
    DetectorRun::Options options;
    options.pause_unit = 20ms;  // pauses of 20 ms to 600 ms while the link is gone
    run = std::make_unique<DetectorRun>(box->stream_url(), options);
  }
  Recorder& recorder = run->recorder();
  ASSERT_TRUE(recorder.wait_for("tray 2"));
  // Silent but there: its network stack answers the probes, and the stream stays open well past
  // the span after which an unanswered one would end it.
  std::this_thread::sleep_for(14s);
  EXPECT_EQ(count_of(recorder.sequence(), "box-disconnected"), 0);

  ASSERT_TRUE(unplug(*program_network));
  // The stream is silent: nothing but keep-alive can notice. A generous limit; the probes end
  // the connection after about 11 s.
  ASSERT_TRUE(recorder.wait_for("box-disconnected", 60s)) << "a lost link went unnoticed";
  // The tray follows the event: the whole sequence is waited for before it is compared.
  const Strings disconnected = {std::string(kKillSwitchNote), "box-connected", "tray 1",
                                "tor-bootstrap-complete",     "tray 2",        "status-updated 100",
                                "box-disconnected",           "tray 0"};
  EXPECT_TRUE(recorder.wait_for(disconnected.size(), 10s));
  EXPECT_EQ(recorder.sequence(), disconnected);
  EXPECT_FALSE(snapshot(run->state()).connected);

  ASSERT_TRUE(plug(*program_network, *box_network));
  ASSERT_TRUE(eventually([&] { return count_of(recorder.sequence(), "box-connected") == 2; }, 60s));
  EXPECT_TRUE(eventually([&] { return count_of(recorder.sequence(), "tray 1") == 2; }, 10s));
  EXPECT_EQ(box->connection_count(), 2U);
  run.reset();  // the detector stops before the box goes
}

}  // namespace
}  // namespace halvane_app::detector::testing
