// The ethane example created, initialised, solved and summarised as the
// command does it (its run of one block, the host's Newton solver, the
// results summary): the C++ side of bench/python_solve.py, which times the
// same from Python.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "cli.h"
#include "furnace_host/solver.h"
#include "summary.h"

namespace {

namespace fs = std::filesystem;

void BM_SolveEthaneAsTheCommand(benchmark::State& state) {
  const fs::path out = fs::temp_directory_path() / "furnace_bench_solve";
  fs::create_directories(out);
  furnace_cli::GlobalOptions options;
  options.output_dir = out.string();
  options.plugin = FURNACE_PLUGIN_PATH;
  options.program = FURNACE_SIM_PATH;
  const std::string cfg = (fs::path(FURNACE_SOURCE_DIR) / "examples" / "ETHANE.CFG").string();
  for (auto _ : state) {
    furnace_cli::Run run(options);
    if (run.set_up(false) != 0 || run.create(cfg) != 0) {
      state.SkipWithError("the block could not be created");
      return;
    }
    auto& b = run.block();
    furnace_cli::check_entry_units(run);
    furnace_cli::check_data_files(run, false);
    b.initialise();
    furnace_cli::check_initialised(run, {}, {});
    furnace_host::SolverOptions so;
    const auto r = furnace_host::solve_block(b, so);
    if (!r.converged) {
      state.SkipWithError("no convergence");
      return;
    }
    furnace_cli::check_feed_balance(run);
    b.evaluate(2);
    b.evaluate(5);
    furnace_host::flush_units();
    const auto summary = furnace_cli::summarise(b, furnace_cli::UnitSystem::metric);
    benchmark::DoNotOptimize(furnace_cli::residence_time(run));
    benchmark::DoNotOptimize(furnace_cli::summary_json(summary));
  }
}
BENCHMARK(BM_SolveEthaneAsTheCommand)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });

}  // namespace

BENCHMARK_MAIN();
