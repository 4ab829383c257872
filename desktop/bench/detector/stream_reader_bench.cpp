// The stream reader's throughput on a realistic stream (status events as the box writes them,
// a keep-alive comment now and then, cut into the client's 16 KiB pieces), next to a plain
// memchr scan for the line feeds of the same bytes: the floor that any line splitting has.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "detector/stream_reader.hpp"

namespace {

using halvane_app::detector::StreamReader;

std::string status_event(unsigned sequence) {
  return "event: status\ndata: {\"tor_bootstrap\":100,\"wifi_connected\":true,"
         "\"wifi_ssid\":\"Livebox-4A2C\",\"bridges_count\":2,\"noise_active\":true,"
         "\"jitter_active\":false,\"led_color\":\"green\",\"uptime_seconds\":" +
         std::to_string(86'400 + sequence) +
         ",\"setup_done\":true,\"paused\":false,\"local_ip\":\"192.168.1.20\","
         "\"pi_update_available\":false,\"pi_update_version\":null}\n\n";
}

// About 4 MiB of stream in 16 KiB pieces.
const std::vector<std::string>& stream_chunks() {
  static const std::vector<std::string> chunks = [] {
    std::string stream;
    for (unsigned i = 0; stream.size() < (std::size_t{4} << 20); ++i) {
      stream += status_event(i);
      if (i % 15 == 14) stream += ": keep-alive\n\n";
    }
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < stream.size(); at += 16 * 1024) {
      pieces.push_back(stream.substr(at, 16 * 1024));
    }
    return pieces;
  }();
  return chunks;
}

std::size_t stream_bytes() {
  std::size_t total = 0;
  for (const auto& chunk : stream_chunks()) total += chunk.size();
  return total;
}

void BM_StreamReader(benchmark::State& state) {
  const auto& chunks = stream_chunks();
  std::size_t events = 0;
  for (auto _ : state) {
    StreamReader reader;
    for (const auto& chunk : chunks) {
      const auto statuses = reader.feed(chunk);
      events += statuses.size();
      benchmark::DoNotOptimize(statuses.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream_bytes()));
  state.counters["events"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamReader)->Unit(benchmark::kMillisecond);

// Finds every line feed, and nothing else.
void BM_MemchrScan(benchmark::State& state) {
  const auto& chunks = stream_chunks();
  std::size_t lines = 0;
  for (auto _ : state) {
    for (const auto& chunk : chunks) {
      const char* at = chunk.data();
      const char* const end = at + chunk.size();
      while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
        ++lines;
        at = static_cast<const char*>(found) + 1;
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream_bytes()));
}
BENCHMARK(BM_MemchrScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
