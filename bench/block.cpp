// Creation and destruction of a block from the ethane example, and one
// evaluation call that only prepares (request code 3).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "furnace_host/host.h"

namespace {

const std::filesystem::path kExample = std::filesystem::path(FURNACE_SOURCE_DIR) / "examples" /
                                       "ethane.cfg";

furnace_host::Plugin& plugin() {
  static std::unique_ptr<furnace_host::Plugin> p = [] {
    furnace_host::set_output_dir(std::filesystem::temp_directory_path() / "furnace_bench_block");
    // Messages of the block go to the listing, not the terminal.
    furnace_host::set_int("STD", furnace_host::get_int("ERR"));
    std::string error;
    auto loaded = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error);
    if (!loaded) std::fprintf(stderr, "cannot load the block library: %s\n", error.c_str());
    return loaded;
  }();
  return *p;
}

void BM_CreateDestroy(benchmark::State& state) {
  auto& p = plugin();
  for (auto _ : state) {
    auto block = furnace_host::Block::create(p, kExample.string(), "ethane");
    if (!block) {
      state.SkipWithError("the example block could not be created");
      break;
    }
    benchmark::DoNotOptimize(block->iblk());
  }
}
BENCHMARK(BM_CreateDestroy)->Unit(benchmark::kMicrosecond);

void BM_PrepareOnly(benchmark::State& state) {
  auto block = furnace_host::Block::create(plugin(), kExample.string(), "ethane");
  if (!block) {
    state.SkipWithError("the example block could not be created");
    return;
  }
  // The host's arguments prepared once; the loop times the entry point alone.
  auto& p = plugin();
  const int64_t iblk = block->iblk(), nvar = block->nvar(), neq = block->neq(), unused = 0;
  std::vector<double> x(block->x().begin(), block->x().end()), f(neq + 1), jac(block->nnz() + 1);
  std::vector<int64_t> rows(neq + 1, 1), cols(block->nnz() + 1, 1), groups(nvar + 1, 1);
  const int64_t ngroups = 1, lwork = 1;
  double work = 0.0;
  for (auto _ : state) {
    int64_t icode = 3, ierr = 0, arg14 = 0;
    p.evaluate(&iblk, &nvar, &neq, &unused, x.data(), f.data(), jac.data(), rows.data(),
               cols.data(), &ngroups, groups.data(), &work, &lwork, &arg14, &icode, &ierr);
    benchmark::DoNotOptimize(icode);
  }
}
BENCHMARK(BM_PrepareOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
