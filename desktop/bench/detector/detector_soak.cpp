// detector-soak: runs the detector on the shared run time against a box simulator for a given
// time while the simulator's faults change, and prints the process's memory as it goes.
// Started by soak.sh; not part of CI.
//
//   detector-soak --stream URL --api URL --control URL [--seconds N] [--report-every N]
//                 [--fault-every N] [--pause-ms N]
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detector/detector.hpp"
#include "logging/logging.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
namespace detector = halvane_app::detector;

// What the stream is made to do, in turn; each applies from the next connection on.
const std::vector<std::string> kFaults = {
    "[]",
    R"({"mode":"garbage"})",
    R"({"mode":"split_utf8","interval_ms":2})",
    R"({"mode":"close","events":5})",
    R"({"mode":"huge_line","size":8388608})",
    R"({"mode":"unavailable"})",
    R"({"mode":"refuse"})",
    R"({"mode":"drip","interval_ms":1})",
    R"({"mode":"charset","charset":"utf-16le"})",
    R"({"mode":"bootstrap_string"})",
    R"({"mode":"empty_body"})",
};

// Counts what the detector sends and checks every event against the rules it must keep: the
// box is reported connected and disconnected in turn, a status comes only while connected, the
// tray shows what the status before it said, Tor's completion is told once per climb to 100, and
// every status carries the same fields with a bootstrap figure from 0 to 100.
class CheckingSink final : public detector::EventSink, public detector::TraySink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    ++events_;
    if (event == "box-connected") {
      ++connects;
      if (connected_) violation("box-connected while connected");
      connected_ = true;
      last_bootstrap_ = 0;
      tray_after_connect_ = true;
    } else if (event == "box-disconnected") {
      ++disconnects;
      if (!connected_) violation("box-disconnected while disconnected");
      connected_ = false;
      tray_after_disconnect_ = true;
    } else if (event == "tor-bootstrap-complete") {
      if (!connected_ || last_bootstrap_ >= 100) violation("tor-bootstrap-complete out of turn");
      completion_pending_ = true;
    } else if (event == "status-updated") {
      ++statuses;
      check_status(payload);
    } else {
      violation("unknown event " + std::string(event));
    }
  }

  void update_tray(halvane_app::tray::TrayState state) override {
    std::lock_guard lock(mutex_);
    ++tray_updates;
    const int code = static_cast<int>(state);
    if (tray_after_disconnect_ && code != 0) violation("the tray after a disconnection is not 0");
    if (!tray_after_disconnect_ && code == 0) violation("tray 0 without a disconnection");
    if (tray_after_connect_ && code != 1) violation("the tray after a connection is not 1");
    tray_after_disconnect_ = tray_after_connect_ = false;
    last_tray_ = code;
  }

  std::uint64_t violations() {
    std::lock_guard lock(mutex_);
    return violations_;
  }
  std::uint64_t events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::atomic<std::uint64_t> statuses{0}, connects{0}, disconnects{0}, tray_updates{0};

 private:
  void check_status(const nlohmann::ordered_json& payload) {
    if (!connected_) violation("status-updated while disconnected");
    if (!payload.is_object() || !payload.contains("tor_bootstrap") ||
        !payload["tor_bootstrap"].is_number_unsigned()) {
      violation("status-updated without a bootstrap figure: " + payload.dump());
      return;
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
    if (fields_.empty()) fields_ = keys;
    if (keys != fields_) violation("status-updated with other fields: " + payload.dump());
    const auto bootstrap = payload["tor_bootstrap"].get<std::uint64_t>();
    if (bootstrap > 100) violation("bootstrap above 100: " + payload.dump());
    const bool climbed = last_bootstrap_ < 100 && bootstrap >= 100;
    if (climbed != completion_pending_) violation("tor-bootstrap-complete missing or extra");
    completion_pending_ = false;
    const bool paused = payload.value("paused", false);
    const int expected_tray = paused ? 3 : (bootstrap >= 100 ? 2 : 1);
    if (last_tray_ != expected_tray) violation("the tray does not match the status");
    last_bootstrap_ = bootstrap;
  }

  void violation(const std::string& what) {
    if (++violations_ <= 10) std::printf("violation: %s\n", what.c_str());
  }

  std::mutex mutex_;
  bool connected_ = false;
  bool completion_pending_ = false;
  bool tray_after_connect_ = false;
  bool tray_after_disconnect_ = false;
  int last_tray_ = -1;
  std::uint64_t last_bootstrap_ = 0;
  std::vector<std::string> fields_;
  std::uint64_t events_ = 0;
  std::uint64_t violations_ = 0;
};

long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What the allocator has handed out and not had back, over all its arenas: flat while RSS
// grows means memory kept by the allocator, not held by the program. Blocks freed into a
// thread's cache still count as handed out, so the figure creeps up by a few tens of KiB while
// the run time's threads meet block sizes they hadn't before; a heap profiler shows the
// program's own peak and what it leaves at exit unchanged between a short run and a long one.
long heap_in_use_kib() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

std::string with_path(const std::string& fault) {
  if (fault == "[]") return fault;
  std::string out = fault;
  out.insert(1, R"("path":"/api/status/stream",)");
  return out;
}

// Sets the next fault, then reboots the simulated box so that the stream in progress ends and
// the next connection meets the new fault.
halvane::runtime::Task<void> rotate_faults(std::shared_ptr<halvane::net::HttpClient> client,
                                           std::string api, std::string control,
                                           std::chrono::seconds every,
                                           std::shared_ptr<std::atomic<std::size_t>> current) {
  for (std::size_t turn = 0;; ++turn) {
    const std::size_t index = turn % kFaults.size();
    current->store(index);
    halvane::net::Request set_fault;
    set_fault.method = halvane::net::Method::post;
    set_fault.url = control + "/fault";
    set_fault.body = halvane::net::Body{"application/json", with_path(kFaults[index])};
    set_fault.timeout = 5s;
    auto sending = client->send(std::move(set_fault));
    auto answer = co_await std::move(sending);
    if (answer) {
      auto reading = answer->read_body();
      (void)co_await std::move(reading);
    }
    halvane::net::Request reboot;
    reboot.method = halvane::net::Method::post;
    reboot.url = api + "/api/reboot";
    reboot.body = halvane::net::Body{"application/json", "{}"};
    reboot.timeout = 5s;
    auto rebooting = client->send(std::move(reboot));
    auto rebooted = co_await std::move(rebooting);
    if (rebooted) {
      auto reading = rebooted->read_body();
      (void)co_await std::move(reading);
    }
    auto pausing = halvane::runtime::sleep_for(every);
    co_await std::move(pausing);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options = {{"--seconds", "180"},
                                                {"--report-every", "10"},
                                                {"--fault-every", "5"},
                                                {"--pause-ms", "100"}};
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  for (const char* required : {"--stream", "--api", "--control"}) {
    if (options.count(required) == 0) {
      std::cerr << "detector-soak: " << required << " is required\n";
      return 2;
    }
  }
  halvane_app::logging::init_logging("off", "never");

  auto client = halvane::net::HttpClient::build({});
  if (!client) {
    std::cerr << "detector-soak: " << client.error() << '\n';
    return 1;
  }
  auto sink = std::make_shared<CheckingSink>();
  detector::DetectorSettings settings;
  settings.stream_url = options["--stream"];
  settings.pause_unit = std::chrono::milliseconds(std::stol(options["--pause-ms"]));
  settings.switch_kill_switch_off = [] {};
  halvane::runtime::spawn(
      halvane::runtime::executor(),
      detector::detector_task({sink, sink}, *client, halvane_app::state::make_detector_state(),
                              std::move(settings)),
      "status detector");
  auto current = std::make_shared<std::atomic<std::size_t>>(0);
  halvane::runtime::spawn(
      halvane::runtime::executor(),
      rotate_faults(*client, options["--api"], options["--control"],
                    std::chrono::seconds(std::stol(options["--fault-every"])), current),
      "fault rotation");

  const auto seconds = std::stol(options["--seconds"]);
  const auto every = std::stol(options["--report-every"]);
  std::printf("%8s %10s %10s %10s %9s %12s  %s\n", "elapsed", "rss_kib", "heap_kib", "statuses",
              "connects", "disconnects", "fault");
  long first = 0;
  long most = 0;
  long last = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long elapsed = every; elapsed <= seconds; elapsed += every) {
    std::this_thread::sleep_until(start + std::chrono::seconds(elapsed));
    last = rss_kib();
    if (first == 0) first = last;
    most = std::max(most, last);
    std::printf("%7lds %10ld %10ld %10llu %9llu %12llu  %s\n", elapsed, last, heap_in_use_kib(),
                static_cast<unsigned long long>(sink->statuses.load()),
                static_cast<unsigned long long>(sink->connects.load()),
                static_cast<unsigned long long>(sink->disconnects.load()),
                kFaults[current->load()].c_str());
    std::fflush(stdout);
  }
  std::printf("rss_kib first %ld, highest %ld, last %ld\n", first, most, last);
  std::printf("events %llu, tray updates %llu, violations %llu\n",
              static_cast<unsigned long long>(sink->events()),
              static_cast<unsigned long long>(sink->tray_updates.load()),
              static_cast<unsigned long long>(sink->violations()));
  std::fflush(stdout);
  // The run time's threads are stopped at exit; the detector ends with them.
  return sink->violations() == 0 ? 0 : 1;
}
