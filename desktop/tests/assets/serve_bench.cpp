// What one request of the page costs: lookup, fresh decompression and, for the page, its policy.
#include <benchmark/benchmark.h>

#include "assets/embedded_assets.hpp"
#include "context/embedded_page.hpp"

namespace {

// A function-local static is built once on first use and shared by every benchmark, so building
// the table and policy is never timed.
const halvane::assets::EmbeddedAssets& program_assets() {
  static const halvane::assets::EmbeddedAssets assets(
      halvane_app::context::embedded_page(),
      "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
      "connect-src ipc: http://**.**.**.**");
  return assets;
}

void BM_ServeEveryFile(benchmark::State& state) {
  const auto& assets = program_assets();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& entry : assets.table().entries) {
      // Every key is exact, so no fallbacks are walked, and `served` is assumed present.
      auto served = assets.serve(entry.key);
      bytes += served->body.size();
      benchmark::DoNotOptimize(served);
    }
  }
  // Bytes are summed over all iterations so that the report shows throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ServeEveryFile);

void BM_ServeStartPage(benchmark::State& state) {
  const auto& assets = program_assets();
  // "/" pays for the lookup with its fallback to "/index.html", a fresh decompression and the
  // built policy.
  for (auto _ : state) benchmark::DoNotOptimize(assets.serve("/"));
}
BENCHMARK(BM_ServeStartPage);

// The anchor of the one above: only the Brotli decoding of the start page's stored body.
void BM_DecompressStartPageBaseline(benchmark::State& state) {
  const auto& assets = program_assets();
  // The entry is found directly, so only decoding is timed.
  const halvane::assets::AssetEntry* page =
      halvane::assets::find_entry(assets.table(), "/index.html");
  for (auto _ : state) benchmark::DoNotOptimize(halvane::assets::decompress(*page->body));
}
BENCHMARK(BM_DecompressStartPageBaseline);

void BM_LookupMissEndsAtStartPageKey(benchmark::State& state) {
  // The table is taken once outside the loop. Each iteration times only the fallback walk of a
  // miss to the start page key, with no decompression.
  const auto table = halvane_app::context::embedded_page();
  for (auto _ : state) {
    benchmark::DoNotOptimize(halvane::assets::resolve_request(table, "/assets/no-such-file.js"));
  }
}
BENCHMARK(BM_LookupMissEndsAtStartPageKey);

}  // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
