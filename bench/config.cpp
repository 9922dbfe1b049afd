// Reading the largest example configuration: the SPYRO7 file with kinetic
// model 7 (213-entry KTI table, 213 outlet map pairs), both reader passes,
// through block creation and destruction. The ethane example (130-entry table)
// for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_common.h"
#include "furnace_host/host.h"

namespace {

using bench::kExamples;
using bench::plugin;

void create_destroy(benchmark::State& state, const char* file, const char* name) {
  auto& p = plugin();
  const std::string path = (kExamples / file).string();
  for (auto _ : state) {
    auto block = furnace_host::Block::create(p, path, name);
    if (!block) {
      state.SkipWithError("the example block could not be created");
      break;
    }
    benchmark::DoNotOptimize(block->iblk());
  }
}

void BM_ReadSpyro7Ks7(benchmark::State& state) { create_destroy(state, "SPYRO7.CFG", "SPYRO7"); }
BENCHMARK(BM_ReadSpyro7Ks7)->Unit(benchmark::kMicrosecond);

void BM_ReadEthane(benchmark::State& state) { create_destroy(state, "ETHANE.CFG", "ETHANE"); }
BENCHMARK(BM_ReadEthane)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
