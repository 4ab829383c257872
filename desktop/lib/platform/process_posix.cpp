#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;  // NOLINT: the process environment, declared by POSIX itself

namespace halvane::platform {
namespace {

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    attributes_ok_ = posix_spawnattr_init(&attributes_) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ok_) posix_spawnattr_destroy(&attributes_);
  }

  bool ok() const { return actions_ok_ && attributes_ok_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actions_ok_ = false;
  bool attributes_ok_ = false;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Moves a new descriptor above the three standard ones: if this process runs with one of them
// closed, a pipe could land on it and be clobbered while the child's streams are set up.
halvane::Result<UniqueFd, int> above_standard_streams(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return halvane::fail(errno);
  return UniqueFd(moved);
}

// Close-on-exec on both ends, so that a program started meanwhile by another thread doesn't
// inherit them (it would hold the write end open and our read would never see the end).
halvane::Result<Pipe, int> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return halvane::fail(errno);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  auto read_moved = above_standard_streams(std::move(read_end));
  if (!read_moved) return halvane::fail(read_moved.error());
  auto write_moved = above_standard_streams(std::move(write_end));
  if (!write_moved) return halvane::fail(write_moved.error());
  return Pipe{std::move(*read_moved), std::move(*write_moved)};
}

// Gives the child its input (the read end of `in`, or /dev/null when there is none), the pipes as
// its output streams and no other descriptor of ours, and undoes signal settings of this process
// that a console program doesn't expect.
int prepare(SpawnSetup& setup, const Pipe* in, const Pipe& out, const Pipe& err) {
  posix_spawn_file_actions_t* actions = setup.actions();
  if (in != nullptr) {
    if (int e = posix_spawn_file_actions_adddup2(actions, in->read_end.get(), STDIN_FILENO))
      return e;
  } else if (int e = posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY,
                                                      0)) {
    return e;
  }
  // dup2 clears close-on-exec on the copies, so the child keeps exactly these.
  if (int e = posix_spawn_file_actions_adddup2(actions, out.write_end.get(), STDOUT_FILENO))
    return e;
  if (int e = posix_spawn_file_actions_adddup2(actions, err.write_end.get(), STDERR_FILENO))
    return e;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors that libraries opened without close-on-exec stay out of the child too.
  if (int e = posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1)) return e;
#endif

  // A program that ignores SIGPIPE (as network code often does) would pass that on; threads
  // may block signals that the child should see.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_t* attributes = setup.attributes();
  if (int e = posix_spawnattr_setsigdefault(attributes, &defaults)) return e;
  if (int e = posix_spawnattr_setsigmask(attributes, &empty_mask)) return e;
  if (int e = posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK))
    return e;
  return 0;
}

// Blocks SIGPIPE in the calling thread while a program's input is written: a program that ends
// without reading all of it must not end this process. Writing then fails with EPIPE instead, and
// the SIGPIPE that the write raised for this thread is taken back before the mask is restored.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
    was_pending_ = sigpipe_pending();
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;
  ~SigpipeHeld() {
    if (!was_pending_ && sigpipe_pending()) {
      const timespec no_wait{};
      while (sigtimedwait(&sigpipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  static bool sigpipe_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }

  sigset_t sigpipe_{};
  sigset_t previous_{};
  bool was_pending_ = false;
};

// Writes `input` into `in_fd` (non-blocking) and reads both output pipes, whichever the child is
// ready for, until the input is written (or the child stopped reading it) and the child has
// closed both outputs. Returns 0 or the errno of a failed poll, read or write.
int pump(UniqueFd& in_fd, std::string_view input, UniqueFd& out_fd, UniqueFd& err_fd,
         std::string& out, std::string& err) {
  if (input.empty()) in_fd.reset();  // the child sees the end of its input at once
  std::array<char, 16384> buffer{};
  while (in_fd.valid() || out_fd.valid() || err_fd.valid()) {
    std::array<pollfd, 3> watched{};
    std::array<UniqueFd*, 3> sources{};
    std::array<std::string*, 3> sinks{};  // null for the input
    nfds_t count = 0;
    if (in_fd.valid()) {
      watched[count] = pollfd{in_fd.get(), POLLOUT, 0};
      sources[count] = &in_fd;
      sinks[count++] = nullptr;
    }
    if (out_fd.valid()) {
      watched[count] = pollfd{out_fd.get(), POLLIN, 0};
      sources[count] = &out_fd;
      sinks[count++] = &out;
    }
    if (err_fd.valid()) {
      watched[count] = pollfd{err_fd.get(), POLLIN, 0};
      sources[count] = &err_fd;
      sinks[count++] = &err;
    }
    if (::poll(watched.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      if (sinks[i] == nullptr) {
        ssize_t put = ::write(sources[i]->get(), input.data(), input.size());
        if (put >= 0) {
          input.remove_prefix(static_cast<std::size_t>(put));
          if (input.empty()) sources[i]->reset();
        } else if (errno == EPIPE) {
          sources[i]->reset();  // the child closed its input: what is left goes unread
        } else if (errno != EINTR && errno != EAGAIN) {
          return errno;
        }
        continue;
      }
      ssize_t got = ::read(sources[i]->get(), buffer.data(), buffer.size());
      if (got > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0) {
        sources[i]->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno;
      }
    }
  }
  return 0;
}

// Reaps the child; returns its raw wait status or the errno of waitpid.
halvane::Result<int, int> wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return halvane::fail(errno);
  }
}

}  // namespace

halvane::Result<ProcessOutput, std::string> run_process(const std::string& program,
                                                        const std::vector<std::string>& arguments,
                                                        std::string_view standard_input) {
  std::optional<Pipe> in_pipe;
  if (!standard_input.empty()) {
    auto made = make_pipe();
    if (!made) return halvane::fail(os_error_text(made.error()));
    // Ours is written as the child reads, alongside its output: it must never block.
    if (::fcntl(made->write_end.get(), F_SETFL, O_NONBLOCK) != 0) {
      return halvane::fail(os_error_text(errno));
    }
    in_pipe = std::move(*made);
  }
  auto out_pipe = make_pipe();
  if (!out_pipe) return halvane::fail(os_error_text(out_pipe.error()));
  auto err_pipe = make_pipe();
  if (!err_pipe) return halvane::fail(os_error_text(err_pipe.error()));

  SpawnSetup setup;
  if (!setup.ok()) return halvane::fail(os_error_text(ENOMEM));
  if (int e = prepare(setup, in_pipe ? &*in_pipe : nullptr, *out_pipe, *err_pipe)) {
    return halvane::fail(os_error_text(e));
  }

  // argv: the program's name, then the arguments, then the closing null pointer. posix_spawnp
  // takes non-const pointers but does not write through them.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(
      const_cast<char*>(program.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  for (const std::string& argument : arguments) {
    argv.push_back(
        const_cast<char*>(argument.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  }
  argv.push_back(nullptr);

  pid_t pid = 0;
  // glibc reports a failed exec (a missing program, one we may not run) here, not as an exit
  // status of the child.
  int spawn_error = posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                 argv.data(), environ);
  if (spawn_error != 0) return halvane::fail(os_error_text(spawn_error));

  // Only the child reads its input and writes its output now: our copies of those ends must go,
  // or the reads never end and a child that stops reading goes unnoticed.
  UniqueFd in_fd;
  if (in_pipe) {
    in_pipe->read_end.reset();
    in_fd = std::move(in_pipe->write_end);
  }
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();

  ProcessOutput output;
  int exchange_error = 0;
  {
    std::optional<SigpipeHeld> sigpipe_held;
    if (in_fd.valid()) sigpipe_held.emplace();
    exchange_error = pump(in_fd, standard_input, out_pipe->read_end, err_pipe->read_end,
                          output.standard_output, output.standard_error);
    in_fd.reset();
  }
  // On a failure the pipes close here, so the child ends on a broken pipe at worst, and it is
  // still reaped below: no run leaves a zombie behind.
  out_pipe->read_end.reset();
  err_pipe->read_end.reset();

  auto status = wait_for(pid);
  if (exchange_error != 0) return halvane::fail(os_error_text(exchange_error));
  if (!status) return halvane::fail(os_error_text(status.error()));
  if (WIFEXITED(*status)) output.exit_code = WEXITSTATUS(*status);
  return output;
}

}  // namespace halvane::platform
