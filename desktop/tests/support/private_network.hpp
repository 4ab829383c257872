// A thread of its own in a network namespace of its own, for the tests of what needs the kernel
// (firewall rules, the interface list). Sockets that the thread opens and programs that it starts
// see only that namespace; the rest of the test process stays where it was. A second one can join
// the first's namespace (for a thread with other rights in the same network), and veth pairs link
// two of them. The thread holds the network-administration right, whatever its starter's (see
// thread_rights.hpp). Needs root; make() says why it can't when it can't. Test support only.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"
#include "thread_rights.hpp"

namespace halvane::testing {

class PrivateNetwork {
 public:
  // A fresh namespace, its loopback up; with `join`, the namespace of that one instead.
  static halvane::Result<std::unique_ptr<PrivateNetwork>, std::string> make(
      const PrivateNetwork* join = nullptr) {
    if (::geteuid() != 0) return halvane::fail(std::string("a network namespace needs root"));
    const int join_fd = join != nullptr ? join->namespace_fd_ : -1;
    std::unique_ptr<PrivateNetwork> network(new PrivateNetwork(join_fd));  // NOLINT: private
    if (!network->entered_) return halvane::fail(network->why_not_);
    if (join == nullptr) {
      auto up = network->run_program({"ip", "link", "set", "lo", "up"});
      if (!up) return halvane::fail(up.error());
    }
    return network;
  }

  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;
  ~PrivateNetwork() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    ::close(namespace_fd_);
  }

  // Runs `work` on the namespace's thread and waits for its result.
  template <class Work>
  std::invoke_result_t<Work> run(Work work) {
    std::packaged_task<std::invoke_result_t<Work>()> task(std::move(work));
    auto result = task.get_future();
    {
      std::lock_guard hold(mutex_);
      jobs_.emplace([&task] { task(); });
    }
    wake_.notify_one();
    return result.get();
  }

  // Runs a program (e.g. "ip", "nft") in the namespace; fails with its words unless it exits 0.
  halvane::Result<std::string, std::string> run_program(std::vector<std::string> arguments,
                                                        std::string input = "") {
    return run([arguments = std::move(arguments),
                input = std::move(input)]() -> halvane::Result<std::string, std::string> {
      const std::string program = arguments.front();
      auto ran = halvane::platform::run_process(
          program, std::vector<std::string>(arguments.begin() + 1, arguments.end()), input);
      if (!ran) return halvane::fail(program + ": " + ran.error());
      if (ran->exit_code != 0) return halvane::fail(program + ": " + ran->standard_error);
      return ran->standard_output;
    });
  }

  // The id of the namespace's thread, which `ip link set ... netns <id>` takes.
  pid_t thread_id() const { return thread_id_; }

 private:
  explicit PrivateNetwork(int join_fd) {
    std::promise<void> ready;
    thread_ = std::thread([this, join_fd, &ready] {
      enter(join_fd);
      ready.set_value();
      if (entered_) serve();
    });
    ready.get_future().wait();
    if (!entered_) thread_.join();
  }

  // Leaves the machine's network for the thread alone, and makes sure it did.
  void enter(int join_fd) {
    thread_id_ = ::gettid();
    const int switched = join_fd >= 0 ? ::setns(join_fd, CLONE_NEWNET) : ::unshare(CLONE_NEWNET);
    if (switched != 0) {
      why_not_ = std::string("entering a network namespace failed: ") + std::strerror(errno);
      return;
    }
    struct stat process_network {};
    struct stat thread_network {};
    if (::stat("/proc/self/ns/net", &process_network) != 0 ||
        ::stat("/proc/thread-self/ns/net", &thread_network) != 0 ||
        process_network.st_ino == thread_network.st_ino) {
      why_not_ = "the thread did not leave the machine's network namespace";
      return;
    }
    namespace_fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (namespace_fd_ < 0) {
      why_not_ = "cannot open the namespace";
      return;
    }
    if (!hold_network_admin_right(true)) {
      why_not_ = "the thread could not take the network-administration right";
      return;
    }
    entered_ = true;
  }

  void serve() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock hold(mutex_);
        wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop();
      }
      job();
    }
  }

  std::thread thread_;
  pid_t thread_id_ = 0;
  int namespace_fd_ = -1;
  bool entered_ = false;
  std::string why_not_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::queue<std::function<void()>> jobs_;
  bool stopping_ = false;
};

}  // namespace halvane::testing
