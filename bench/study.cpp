// One case of a COT sweep of the ethane example, solved from the previous
// case (continuation, 5 C apart, 800 to 870 C and back), as furnace sweep
// solves it. Counters: Newton iterations per case.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_common.h"
#include "furnace_host/host.h"
#include "furnace_host/solver.h"

namespace {

namespace fs = std::filesystem;

void BM_SweepCase(benchmark::State& state) {
  auto& p = bench::plugin();
  static const bool loaded = furnace_host::load_routine_library(FURNACE_SIM_PATH);
  if (!loaded) {
    state.SkipWithError("the furnace program could not be loaded");
    return;
  }
  const fs::path dir = fs::temp_directory_path() / "furnace_bench_study";
  fs::create_directories(dir);
  for (const char* f : {"ETHANE.CFG", "ethane.fgeom"}) {
    fs::copy_file(bench::kExamples / f, dir / f, fs::copy_options::overwrite_existing);
  }
  fs::current_path(dir);  // the CFG file names its data file relative to it
  auto block = furnace_host::Block::create(p, (dir / "ETHANE.CFG").string(), "SWEEP");
  if (!block || block->initialise() != 0) {
    state.SkipWithError("the example block could not be created and initialised");
    return;
  }
  const auto cot = block->find_variable("COIL_OUTLET_TEMP");
  if (!cot) {
    state.SkipWithError("the block has no COIL_OUTLET_TEMP");
    return;
  }
  const auto at = static_cast<std::size_t>(*cot - 1);
  furnace_host::SolverOptions options;
  double kelvin = 800.0 + 273.15, step = 5.0;
  int64_t iterations = 0, cases = 0;
  for (auto _ : state) {
    if (kelvin + step > 870.0 + 273.15 + 1e-9 || kelvin + step < 800.0 + 273.15 - 1e-9) {
      step = -step;
    }
    kelvin += step;
    block->x()[at] = kelvin;
    const auto r = furnace_host::solve_block(*block, options);
    if (!r.converged) {
      state.SkipWithError("a case did not converge");
      return;
    }
    iterations += r.iterations;
    ++cases;
  }
  state.counters["iterations_per_case"] =
      benchmark::Counter(static_cast<double>(iterations) / static_cast<double>(cases ? cases : 1));
}
BENCHMARK(BM_SweepCase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
