// The dispatcher's own cost per call, apart from the box's round trip: matching the name,
// reading the arguments, writing the answer, and for a task command the hop to the run time and
// back. Then one whole round trip to the box simulator on 127.0.0.1 for comparison. Last, the
// kill switch's question on its own, off (the lock file's read) and on (the lock file and one
// listing of the kernel's table), the latter in a private network namespace of the benchmark's
// own: it needs root, and is left out with a message otherwise.
//
// Records are filtered out ("warn"), as a program run without a log reader would have them
// written to a console nobody sees; the cost measured is the filter check.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/api_client.hpp"
#include "command/call.hpp"
#include "commands/box_commands.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/kill_switch_lane.hpp"
#include "fake_programs.hpp"
#include "killswitch/killswitch.hpp"
#include "logging/logging.hpp"
#include "platform/unique_fd.hpp"
#include "sim_harness.hpp"
#include "state/state.hpp"

namespace {

using halvane::command::Answer;
using halvane::command::CommandCall;
using halvane::command::ManagedObjects;
using halvane::command::Responder;
using nlohmann::json;
namespace commands = halvane_app::commands;

// Waits for one answer, spinning briefly and then sleeping on the flag.
class AnswerSlot {
 public:
  Responder responder() {
    done_.store(false);
    return Responder([this](const Answer& answer) {
      resolved_ = answer.resolved;
      done_.store(true);
      done_.notify_one();
    });
  }
  bool wait() {
    done_.wait(false);
    return resolved_;
  }

 private:
  std::atomic<bool> done_{false};
  bool resolved_ = false;
};

std::shared_ptr<const ManagedObjects> objects_for(const std::string& base_url) {
  auto client = halvane_app::api::build_http_client();
  if (!client) throw std::runtime_error(client.error());
  auto managed = std::make_shared<ManagedObjects>();
  managed->manage(std::make_shared<halvane_app::api::ApiClient>(
      halvane_app::api::ApiClient{base_url, *client}));
  managed->manage(halvane_app::state::make_detector_state());
  return managed;
}

void BM_MatchName(benchmark::State& state) {
  // Every command's own name, then near misses that must fall through.
  std::vector<std::string> names;
  for (std::size_t id = 0; id < commands::kCommandCount; ++id) {
    names.emplace_back(commands::command_name(static_cast<commands::CommandId>(id)));
  }
  for (const char* miss : {"Get_logs", "get_status ", "", "event:listen"}) names.emplace_back(miss);
  for (auto _ : state) {
    for (const std::string& name : names) benchmark::DoNotOptimize(commands::match_command(name));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_MatchName);

// A kill switch command: the hop to the kill switch's lane, one look at the lock file, the answer
// and the wake-up of the waiting thread.
void BM_IsKillSwitchEnabled(benchmark::State& state) {
  auto managed = std::make_shared<ManagedObjects>();
  managed->manage(std::make_shared<commands::KillSwitchLane>(commands::system_kill_switch()));
  AnswerSlot slot;
  for (auto _ : state) {
    CommandCall call{"is_kill_switch_enabled", json::object(), slot.responder(), managed};
    benchmark::DoNotOptimize(commands::invoke_dispatcher(call));
    if (!slot.wait()) state.SkipWithError("rejected");
  }
}
BENCHMARK(BM_IsKillSwitchEnabled)->UseRealTime();

// A task command without a box: the hop to the run time, the read lock, the answer, the wake-up
// of the waiting thread.
void BM_IsBoxConnected(benchmark::State& state) {
  auto managed = objects_for("http://127.0.0.1:1");
  AnswerSlot slot;
  for (auto _ : state) {
    CommandCall call{"is_box_connected", json::object(), slot.responder(), managed};
    commands::invoke_dispatcher(call);
    if (!slot.wait()) state.SkipWithError("rejected");
  }
}
BENCHMARK(BM_IsBoxConnected)->UseRealTime();

// What the request thread pays for a task command: the match and the hand-off to the run time
// (the task's answer is awaited outside the measured time).
void BM_TaskCommandHandOff(benchmark::State& state) {
  auto managed = objects_for("http://127.0.0.1:1");
  AnswerSlot slot;
  for (auto _ : state) {
    CommandCall call{"get_status", json::object(), slot.responder(), managed};
    const auto started = std::chrono::steady_clock::now();
    commands::invoke_dispatcher(call);
    const auto returned = std::chrono::steady_clock::now();
    slot.wait();
    state.SetIterationTime(std::chrono::duration<double>(returned - started).count());
  }
}
BENCHMARK(BM_TaskCommandHandOff)->UseManualTime();

// The floor under the hand-off: an empty task started on the run time, as the dispatcher starts
// every task command's.
halvane::runtime::Task<void> signal_done(std::atomic<bool>& done) {
  done.store(true);
  done.notify_one();
  co_return;
}

void BM_RunTimeSpawnFloor(benchmark::State& state) {
  std::atomic<bool> done{false};
  for (auto _ : state) {
    done.store(false);
    const auto started = std::chrono::steady_clock::now();
    halvane::runtime::spawn(halvane::runtime::executor(), signal_done(done), "empty");
    const auto returned = std::chrono::steady_clock::now();
    done.wait(false);
    state.SetIterationTime(std::chrono::duration<double>(returned - started).count());
  }
}
BENCHMARK(BM_RunTimeSpawnFloor)->UseManualTime();

// setup_tier's own work with the box's answer given at once: the name, both arguments, the
// record check, the body, the answer written and delivered.
void BM_SetupTierWithoutRoundTrip(benchmark::State& state) {
  const json arguments = json::parse(R"({"tier":1,"account":"acct-42","extra":[1,2,3]})");
  const json reply = json::parse(R"({"ok":true,"setup_done":true,"tier":1})");
  AnswerSlot slot;
  for (auto _ : state) {
    CommandCall call{"setup_tier", arguments, slot.responder(), nullptr};
    const auto id = commands::match_command(call.name);
    auto request = commands::prepare_box_request(*id, call.arguments);
    benchmark::DoNotOptimize(request->body);
    auto answer = commands::answer_post(reply);
    call.responder.resolve(std::move(*answer));
    if (!slot.wait()) state.SkipWithError("rejected");
  }
}
BENCHMARK(BM_SetupTierWithoutRoundTrip);

// The whole call against the simulator: dispatch, POST /api/setup on a kept-alive connection,
// the simulator's work, the answer.
void BM_SetupTierRoundTrip(benchmark::State& state) {
  box_sim_test::SimProcess sim;
  auto managed = objects_for("http://127.0.0.1:" + std::to_string(sim.api_port()));
  const json arguments = json::parse(R"({"tier":1,"account":null})");
  AnswerSlot slot;
  for (auto _ : state) {
    CommandCall call{"setup_tier", arguments, slot.responder(), managed};
    commands::invoke_dispatcher(call);
    if (!slot.wait()) state.SkipWithError("rejected");
  }
}
BENCHMARK(BM_SetupTierRoundTrip)->UseRealTime();

// The kill switch module alone, as the page's once-a-second question reaches it.
void BM_KillSwitchQuestionOff(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(halvane_app::killswitch::is_enabled());
}
BENCHMARK(BM_KillSwitchQuestionOff);

// The calling thread in a network namespace of its own while this lives, then back where it was.
// The kill switch's table is made and asked there, never in the machine's own network.
class ThreadInPrivateNetwork {
 public:
  ThreadInPrivateNetwork() {
    if (!home_.valid()) return;
    struct stat before {};
    struct stat after {};
    entered_ = ::fstat(home_.get(), &before) == 0 && ::unshare(CLONE_NEWNET) == 0 &&
               ::stat("/proc/thread-self/ns/net", &after) == 0 && after.st_ino != before.st_ino;
  }
  ThreadInPrivateNetwork(const ThreadInPrivateNetwork&) = delete;
  ThreadInPrivateNetwork& operator=(const ThreadInPrivateNetwork&) = delete;
  ~ThreadInPrivateNetwork() {
    if (entered_) ::setns(home_.get(), CLONE_NEWNET);
  }
  bool entered() const { return entered_; }

 private:
  halvane::platform::UniqueFd home_{::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)};
  bool entered_ = false;
};

void BM_KillSwitchQuestionOn(benchmark::State& state) {
  const ThreadInPrivateNetwork network;
  if (!network.entered()) {
    state.SkipWithError("no private network namespace");
    return;
  }
  if (auto enabled = halvane_app::killswitch::enable(); !enabled) {
    state.SkipWithError(enabled.error().c_str());
    return;
  }
  for (auto _ : state) {
    if (!halvane_app::killswitch::is_enabled()) state.SkipWithError("reads off");
  }
  if (auto disabled = halvane_app::killswitch::disable(); !disabled) {
    state.SkipWithError(disabled.error().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  halvane_app::logging::init_logging("warn", "never");
  // The lock file looked for lies in a folder of the benchmark's own.
  halvane::testing::ScratchDir home;
  halvane::testing::ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (::geteuid() == 0 && ThreadInPrivateNetwork().entered()) {
    benchmark::RegisterBenchmark("BM_KillSwitchQuestionOn", BM_KillSwitchQuestionOn);
  } else {
    std::fprintf(stderr,
                 "commands_bench: BM_KillSwitchQuestionOn left out: it needs a private network "
                 "namespace, which only root can make\n");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
