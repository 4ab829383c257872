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

class CountingSink final : public detector::EventSink, public detector::TraySink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& /*payload*/) override {
    if (event == "status-updated") ++statuses;
    if (event == "box-connected") ++connects;
    if (event == "box-disconnected") ++disconnects;
  }
  void update_tray(halvane_app::tray::TrayState /*state*/) override { ++tray_updates; }

  std::atomic<std::uint64_t> statuses{0}, connects{0}, disconnects{0}, tray_updates{0};
};

long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What the allocator has handed out and not had back, over all its arenas: flat while RSS
// grows means memory kept by the allocator, not held by the program.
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
  auto sink = std::make_shared<CountingSink>();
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
  std::fflush(stdout);
  // The run time's threads are stopped at exit; the detector ends with them.
  return 0;
}
