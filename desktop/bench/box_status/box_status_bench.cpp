// read_box_status against nlohmann::json::parse followed by taking the fields out, on the same
// status texts: compact (as the box sends them), pretty-printed, and with keys we don't know.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "box_status/box_status.hpp"

namespace {

using halvane_app::box_status::BoxStatus;

// The compact text is whatever write_box_status produces for this status, so both readers are
// measured on the writer's own format.
std::string compact_status() {
  BoxStatus status;
  status.tor_bootstrap = 85;
  status.wifi_connected = true;
  status.wifi_ssid = "Livebox-4F2A";
  status.bridges_count = 3;
  status.noise_active = true;
  status.jitter_active = false;
  status.led_color = "green";
  // 86,400 × 12 + 3,517 = 1,040,317 seconds, which is twelve days plus 3,517 seconds.
  status.uptime_seconds = 86'400 * 12 + 3'517;
  status.setup_done = true;
  status.paused = false;
  status.local_ip = "192.168.100.1";
  status.pi_update_available = true;
  status.pi_update_version = "1.4.2";
  return halvane_app::box_status::write_box_status(status);
}

std::string pretty_status() {
  // Parsing and then dumping with an indent of 2 keeps the same fields but adds newlines and
  // spaces, which both readers must skip.
  return nlohmann::json::parse(compact_status()).dump(2);
}

std::string status_with_unknown_keys() {
  std::string text = compact_status();
  // Dropping the last character removes the closing brace of the writer's object. The appended
  // text starts with a comma and ends with a brace, so the result is one object with extra keys.
  // Those keys hold nested objects, arrays, string escapes and a null that a reader has to skip
  // over.
  text.pop_back();
  text += R"(,"cpu_temp":48.5,"load":[0.42,0.37,0.31],"firmware":{"build":"2024-11-02",)"
          R"("channel":"stable","signed":true},"tor_circuits":[{"id":1,"path":["guard","middle",)"
          R"("exit"],"age_s":321},{"id":2,"path":["guard","middle","exit"],"age_s":12}],)"
          R"("notes":"caf\u00e9 \"libre\"","spare":null})";
  return text;
}

// The same rules, taken from a parsed value: what a reader built on nlohmann::json would do.
BoxStatus extract(const nlohmann::json& value) {
  BoxStatus status;
  // Only unsigned numbers are accepted; signed, fractional and other values throw. The cast keeps
  // the low byte, so 300 would become 44.
  const auto low_byte = [](const nlohmann::json& field) -> std::uint8_t {
    if (field.is_number_unsigned()) return static_cast<std::uint8_t>(field.get<std::uint64_t>());
    throw std::runtime_error("invalid number");
  };
  const auto& bootstrap = value.at("tor_bootstrap");
  if (bootstrap.is_string()) {
    std::string text = bootstrap.get<std::string>();
    while (!text.empty() && text.back() == '%') text.pop_back();
    status.tor_bootstrap = static_cast<std::uint8_t>(std::stoul(text));
  } else {
    status.tor_bootstrap = low_byte(bootstrap);
  }
  // at() throws when a required key is missing, and get<>() throws when the value has the wrong
  // type. Either exception propagates out of the benchmark.
  status.wifi_connected = value.at("wifi_connected").get<bool>();
  status.wifi_ssid = value.at("wifi_ssid").get<std::string>();
  status.bridges_count = low_byte(value.at("bridges_count"));
  status.noise_active = value.at("noise_active").get<bool>();
  status.jitter_active = value.at("jitter_active").get<bool>();
  status.led_color = value.at("led_color").get<std::string>();
  status.uptime_seconds = value.at("uptime_seconds").get<std::uint64_t>();
  status.setup_done = value.at("setup_done").get<bool>();
  // An absent optional key leaves the BoxStatus default in place.
  if (auto it = value.find("paused"); it != value.end()) status.paused = it->get<bool>();
  if (auto it = value.find("local_ip"); it != value.end()) status.local_ip = it->get<std::string>();
  if (auto it = value.find("pi_update_available"); it != value.end()) {
    status.pi_update_available = it->get<bool>();
  }
  // An explicit null for pi_update_version is treated the same as an absent key.
  if (auto it = value.find("pi_update_version"); it != value.end() && !it->is_null()) {
    status.pi_update_version = it->get<std::string>();
  }
  return status;
}

void run_ours(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto status = halvane_app::box_status::read_box_status(text);
    // A rejected input marks the run as an error instead of producing a timing that looks valid.
    if (!status) state.SkipWithError(status.error().c_str());
    benchmark::DoNotOptimize(status);
  }
  // Bytes per second lets the compact, pretty and unknown-key texts be compared even though their
  // lengths differ.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void run_nlohmann(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // The timed work covers both the full parse into a DOM and the extraction of the fields from
    // it.
    BoxStatus status = extract(nlohmann::json::parse(text));
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Ours_Compact(benchmark::State& state) {
  // The text is built once, before run_ours starts its loop, so building it is not part of the
  // timing.
  run_ours(state, compact_status());
}
void BM_Nlohmann_Compact(benchmark::State& state) {
  run_nlohmann(state, compact_status());
}
void BM_Ours_Pretty(benchmark::State& state) {
  run_ours(state, pretty_status());
}
void BM_Nlohmann_Pretty(benchmark::State& state) {
  run_nlohmann(state, pretty_status());
}
void BM_Ours_UnknownKeys(benchmark::State& state) {
  run_ours(state, status_with_unknown_keys());
}
void BM_Nlohmann_UnknownKeys(benchmark::State& state) {
  run_nlohmann(state, status_with_unknown_keys());
}

BENCHMARK(BM_Ours_Compact);
BENCHMARK(BM_Nlohmann_Compact);
BENCHMARK(BM_Ours_Pretty);
BENCHMARK(BM_Nlohmann_Pretty);
BENCHMARK(BM_Ours_UnknownKeys);
BENCHMARK(BM_Nlohmann_UnknownKeys);

}  // namespace

BENCHMARK_MAIN();
