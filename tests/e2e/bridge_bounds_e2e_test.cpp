// The page bridge of the finished program under calls no page of ours makes, sent from inside its
// page on the bridge's own channel: a message nested far too deep, and ten thousand calls
// at once. Each is answered, the program lives on, and its threads stay few.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "scene.hpp"

namespace halvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ThreadCount {
  std::size_t all = 0;
  std::size_t request = 0;  // the shell's request threads, by their name
};

// The thread's name; empty when it ended meanwhile.
std::string thread_name(const fs::path& task) {
  std::ifstream in(task / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

ThreadCount thread_count(pid_t pid) {
  std::error_code error;
  ThreadCount count;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && it != end; it.increment(error)) {
    ++count.all;
    if (thread_name(it->path()) == "halvane-call") ++count.request;
  }
  return count;
}

// Waits until the page's bridge is there.
bool page_ready(Scene& scene) {
  auto ready = scene.run_in_page("return typeof window.shell === 'object';", 60s);
  return ready && *ready == true;
}

TEST_F(ProgramEndToEnd, AMessageNestedTooDeepIsRefusedAndTheProgramLivesOn) {
  Scene scene(*network_, /*box_set_up=*/true);
  Process& program = scene.start_program(/*page_probe=*/true);
  ASSERT_TRUE(page_ready(scene)) << scene.program_log();

  // An event whose payload is nested 100,000 deep, about 200 KB of brackets, straight on the
  // bridge's channel: the page's own JSON.stringify gives up long before that depth.
  auto deep = scene.run_in_page(R"(
    const text = '{"command":"event:emit","args":{"event":"deep","payload":' +
        "[".repeat(100000) + "]".repeat(100000) + "}}";
    return JSON.parse(await window.webkit.messageHandlers.halvane.postMessage(text));
  )",
                                60s);
  ASSERT_TRUE(deep) << "no answer; the program's end: " << program.wait_for_exit(10s).value_or(1000)
                    << "\n"
                    << scene.program_log();
  EXPECT_EQ((*deep)["ok"], false) << deep->dump();
  EXPECT_NE(deep->value("error", "").find("recursion limit exceeded"), std::string::npos)
      << deep->dump();

  // The program still answers.
  auto after = scene.run_in_page(R"(return await window.shell.invoke("app:name");)", 30s);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->is_string()) << after->dump();
  EXPECT_FALSE(program.wait_for_exit(0ms).has_value());
  // As long as a loaded machine may take to end it cleanly, as the other end-to-end tests give.
  EXPECT_EQ(program.stop(60s), 0) << scene.program_log();
}

TEST_F(ProgramEndToEnd, TenThousandCallsAtOnceAreAllAnsweredOnFewThreads) {
  Scene scene(*network_, /*box_set_up=*/true);
  Process& program = scene.start_program(/*page_probe=*/true);
  ASSERT_TRUE(page_ready(scene)) << scene.program_log();
  // Let start-up's own threads come and settle before counting.
  std::this_thread::sleep_for(3s);
  const std::size_t before = thread_count(program.pid()).all;

  std::atomic<bool> flooding{true};
  std::atomic<std::size_t> most{0};
  std::atomic<std::size_t> most_request{0};
  std::thread counter([&] {
    while (flooding) {
      const ThreadCount now = thread_count(program.pid());
      most = std::max(most.load(), now.all);
      most_request = std::max(most_request.load(), now.request);
      std::this_thread::sleep_for(5ms);
    }
  });
  // Calls of each kind that holds a request thread (a window query waits for the main thread,
  // which is busy taking the flood in; the kill switch's reading runs there to its end) and of
  // the kinds that hand their work on.
  auto outcomes = scene.run_in_page(R"(
    const names = ["window:title", "is_kill_switch_enabled", "is_box_connected", "app:version"];
    const calls = [];
    for (let i = 0; i < 10000; i++) {
      calls.push(window.shell.invoke(names[i % names.length], {}).then(
          () => "resolved", (error) => "rejected: " + String(error)));
    }
    const counts = {};
    for (const outcome of await Promise.all(calls)) counts[outcome] = (counts[outcome] || 0) + 1;
    return counts;
  )",
                                    180s);
  flooding = false;
  counter.join();

  ASSERT_TRUE(outcomes) << "no answer\n" << scene.program_log();
  EXPECT_EQ(*outcomes, (nlohmann::json{{"resolved", 10000}}));
  // Eight request threads at most, and a little room for the web engine's and GLib's own.
  EXPECT_GT(most_request.load(), 0U);
  EXPECT_LE(most_request.load(), 8U);
  EXPECT_LE(most.load(), before + 8 + 8) << "threads before the calls: " << before;
  std::printf("threads: %zu before the calls, at most %zu during them (%zu request threads)\n",
              before, most.load(), most_request.load());

  // It ends as cleanly as ever: its threads joined, nothing reported.
  EXPECT_FALSE(program.wait_for_exit(0ms).has_value());
  EXPECT_EQ(program.stop(60s), 0);
  EXPECT_EQ(scene.program_log().find("Sanitizer"), std::string::npos) << scene.program_log();
}

}  // namespace
}  // namespace halvane::e2e
