// Reading the largest example configuration: the SPYRO7 file with kinetic
// model 7 (213-entry KTI table, 213 outlet map pairs), both reader passes,
// through block creation and destruction. The ethane example (130-entry table)
// for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "furnace_host/host.h"

namespace {

const std::filesystem::path kExamples = std::filesystem::path(FURNACE_SOURCE_DIR) / "examples";

furnace_host::Plugin& plugin() {
  static std::unique_ptr<furnace_host::Plugin> p = [] {
    furnace_host::set_output_dir(std::filesystem::temp_directory_path() / "furnace_bench_config");
    // Messages of the block go to the listing, not the terminal.
    furnace_host::set_int("STD", furnace_host::get_int("ERR"));
    std::string error;
    auto loaded = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error);
    if (!loaded) std::fprintf(stderr, "cannot load the block library: %s\n", error.c_str());
    return loaded;
  }();
  return *p;
}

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
