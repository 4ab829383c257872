#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fake_programs.hpp"
#include "platform/os_error.hpp"

namespace {

using halvane::platform::os_error_text;
using halvane::platform::run_process;
using halvane::testing::path_with;
using halvane::testing::ScopedEnv;
using halvane::testing::ScratchDir;

std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

bool has_unreaped_child() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD;
}

std::string joined_with_nul(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += part + '\0';
  return joined;
}

TEST(OsErrorText, IsTheSystemMessageAndTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(EEXIST), "File exists (os error 17)");
}

TEST(RunProcess, PassesArgumentsThroughUnchanged) {
  const std::vector<std::string> tricky = {"",
                                           " ",
                                           "two words",
                                           "\"double quoted\"",
                                           "'single'",
                                           "back\\slash\\",
                                           "$HOME",
                                           "*",
                                           "a;b|c&d",
                                           "line\nbreak",
                                           "tab\there",
                                           "--key=some value",
                                           "caf\xC3\xA9",
                                           "%s%n"};
  std::vector<std::string> arguments = {"%s\\0"};
  arguments.insert(arguments.end(), tricky.begin(), tricky.end());

  auto run = run_process("printf", arguments);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->standard_output, joined_with_nul(tricky));
  EXPECT_EQ(run->standard_error, "");
  EXPECT_EQ(run->exit_code, 0);
}

TEST(RunProcess, ReportsHowTheProgramEnded) {
  auto failed = run_process("sh", {"-c", "echo out; echo err >&2; exit 7"});
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->exit_code, 7);
  EXPECT_EQ(failed->standard_output, "out\n");
  EXPECT_EQ(failed->standard_error, "err\n");

  auto killed = run_process("sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_EQ(killed->exit_code, std::nullopt);
}

TEST(RunProcess, FailsToStartWithTheSystemsText) {
  ScratchDir scratch;
  halvane::testing::write_bytes(scratch.path() / "not-executable", "#!/bin/sh\n");
  ScopedEnv path("PATH", path_with(scratch.path()));

  auto missing = run_process("halvane-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  auto refused = run_process("not-executable", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Permission denied (os error 13)");

  EXPECT_FALSE(has_unreaped_child());
}

TEST(RunProcess, GivesTheProgramEmptyInput) {
  // Our own standard input is a pipe that never ends: a child that inherited it would wait
  // for ever, so cat returning at once shows that it read an empty input.
  std::array<int, 2> never_closed{};
  ASSERT_EQ(::pipe(never_closed.data()), 0);
  int saved_stdin = ::dup(STDIN_FILENO);
  ::dup2(never_closed[0], STDIN_FILENO);

  auto run = run_process("cat", {});

  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  ::close(never_closed[0]);
  ::close(never_closed[1]);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->standard_output, "");
  EXPECT_EQ(run->exit_code, 0);
}

TEST(RunProcess, FeedsTheProgramItsInputWhileReadingItsOutput) {
  // Far more than a pipe holds, echoed back as it comes in: writing it all before reading would
  // leave both sides waiting.
  std::string input;
  for (int i = 0; input.size() < 3000000; ++i) input += "line " + std::to_string(i) + "\n";
  auto echoed = run_process("cat", {}, input);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->standard_output.size(), input.size());
  EXPECT_TRUE(echoed->standard_output == input);
  EXPECT_EQ(echoed->exit_code, 0);

  // The input ends: a program that reads to the end of it finishes.
  auto counted = run_process("wc", {"-c"}, "four");
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(counted->standard_output, "4\n");
}

TEST(RunProcess, AProgramThatLeavesItsInputUnreadIsNoError) {
  // It ends before reading: writing the rest fails with a broken pipe, which must neither end
  // this process nor leave a signal pending or blocked behind.
  const std::string input(4000000, 'x');
  for (const char* script : {"exit 3", "head -c 10 >/dev/null; exit 4"}) {
    auto ran = run_process("sh", {"-c", script}, input);
    ASSERT_TRUE(ran) << script << ": " << ran.error();
    EXPECT_EQ(ran->exit_code, script[0] == 'e' ? 3 : 4) << script;
  }
  sigset_t pending;
  sigset_t blocked;
  ::sigpending(&pending);
  ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0);
  EXPECT_EQ(::sigismember(&blocked, SIGPIPE), 0);
  EXPECT_FALSE(has_unreaped_child());
}

TEST(RunProcess, ReadsBothStreamsWhileAChattyProgramFillsThem) {
  // Far more than a pipe holds, on the error stream first: reading one stream to its end before
  // the other would leave both sides waiting.
  auto run = run_process("sh", {"-c",
                                "head -c 3000000 /dev/zero | tr '\\0' e >&2;"
                                "head -c 2000000 /dev/zero | tr '\\0' o;"
                                "head -c 1000000 /dev/zero | tr '\\0' E >&2"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->standard_output, std::string(2000000, 'o'));
  EXPECT_EQ(run->standard_error, std::string(3000000, 'e') + std::string(1000000, 'E'));
}

TEST(RunProcess, GivesTheProgramAFreshStart) {
  // A descriptor opened without close-on-exec, and SIGPIPE ignored, as network code often has
  // it: neither may reach the program.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  ASSERT_GE(::dup2(stray, 60), 0);
  ::close(stray);
  struct sigaction ignore_pipe {};
  ignore_pipe.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore_pipe, &previous);

  auto fd_check = run_process("sh", {"-c", "test -e /proc/$$/fd/60 && echo leaked || echo closed"});
  auto signal_check = run_process("grep", {"^SigIgn:", "/proc/self/status"});

  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(60);
  ASSERT_TRUE(fd_check) << fd_check.error();
  EXPECT_EQ(fd_check->standard_output, "closed\n");
  ASSERT_TRUE(signal_check) << signal_check.error();
  const std::string ignored_mask = signal_check->standard_output.substr(8);
  const unsigned long long mask = std::stoull(ignored_mask, nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0U) << signal_check->standard_output;
}

TEST(RunProcess, LeavesNoDescriptorOrChildBehindAcrossThreads) {
  const std::size_t descriptors_before = open_descriptor_count();

  // Each thread checks that it gets its own program's output: a descriptor that crossed from
  // one run to another would mix them up or hold a pipe open.
  constexpr int kThreads = 8;
  constexpr int kRunsPerThread = 25;
  std::vector<std::vector<std::string>> failures(kThreads);
  {
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &failures] {
        for (int i = 0; i < kRunsPerThread; ++i) {
          const std::string tag = std::to_string(t) + "-" + std::to_string(i);
          auto run = run_process("sh", {"-c", "printf %s \"$1\"; printf %s \"$1\" >&2", "sh", tag});
          if (!run) {
            failures[t].push_back(run.error());
          } else if (run->standard_output != tag || run->standard_error != tag) {
            failures[t].push_back(tag + ": " + run->standard_output + " / " + run->standard_error);
          }
        }
      });
    }
  }
  for (const auto& thread_failures : failures)
    EXPECT_TRUE(thread_failures.empty()) << thread_failures.front();

  EXPECT_EQ(open_descriptor_count(), descriptors_before);
  EXPECT_FALSE(has_unreaped_child());
}

}  // namespace
