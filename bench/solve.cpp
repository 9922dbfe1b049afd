// Newton solves of the bundled examples in one process, with the Jacobian
// differenced over the free columns only (the host's default) and over every
// column of the pattern (the block's own groups), in one run so that the two
// can be compared as a ratio. Counters: Newton iterations and column groups.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "bench_common.h"
#include "furnace_host/host.h"
#include "furnace_host/solver.h"

namespace {

namespace fs = std::filesystem;

void solve(benchmark::State& state, const char* cfg, const char* routine, bool every_column) {
  auto& p = bench::plugin();
#ifdef FURNACE_SIM_PATH
  static const bool loaded =
      furnace_host::load_routine_library(bench::program_library(FURNACE_SIM_PATH));
  if (!loaded) {
    state.SkipWithError("the furnace program could not be loaded");
    return;
  }
#endif
  // Data file names in the examples are relative to the CFG file's folder.
  fs::current_path(bench::kExamples);
  std::string file = (bench::kExamples / cfg).string();
  if (routine != nullptr) {
    // A copy of the example that names another routine, beside the original.
    const fs::path dir = fs::temp_directory_path() / "furnace_bench_solve";
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(bench::kExamples)) {
      fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    std::string text;
    {
      std::ifstream in(dir / cfg);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto at = text.find("SPYRO SUBROUTINE NAME = ");
    if (at != std::string::npos) {
      const auto end = text.find('\n', at);
      text.replace(at, end - at, std::string("SPYRO SUBROUTINE NAME = ") + routine);
    }
    std::ofstream(dir / "ROUTINE.CFG") << text;
    fs::current_path(dir);
    file = (dir / "ROUTINE.CFG").string();
  }
  furnace_host::SolverOptions o;
  o.difference_every_column = every_column;
  int iterations = 0;
  int64_t groups = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto block = furnace_host::Block::create(p, file, "BENCH");
    state.ResumeTiming();
    if (!block || block->initialise() != 0) {
      state.SkipWithError("the example could not be created and initialised");
      break;
    }
    const auto r = furnace_host::solve_block(*block, o);
    if (!r.converged) {
      state.SkipWithError("the example did not converge");
      break;
    }
    iterations = r.iterations;
    if (every_column) {
      groups = block->ngroups();
    } else {
      furnace_host::free_column_groups(*block, &groups);
    }
    state.PauseTiming();
    block.reset();
    state.ResumeTiming();
  }
  state.counters["iterations"] = iterations;
  state.counters["groups"] = static_cast<double>(groups);
}

void BM_SolveEthane(benchmark::State& s) { solve(s, "ETHANE.CFG", nullptr, false); }
void BM_SolveEthaneEveryColumn(benchmark::State& s) { solve(s, "ETHANE.CFG", nullptr, true); }
void BM_SolveEthaneKind5(benchmark::State& s) { solve(s, "ETHANE.CFG", "UASSPY7", false); }
void BM_SolveEthaneKind5EveryColumn(benchmark::State& s) {
  solve(s, "ETHANE.CFG", "UASSPY7", true);
}
void BM_SolveSpyro7(benchmark::State& s) { solve(s, "SPYRO7.CFG", nullptr, false); }
void BM_SolveSpyro7EveryColumn(benchmark::State& s) { solve(s, "SPYRO7.CFG", nullptr, true); }

BENCHMARK(BM_SolveEthane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolveEthaneEveryColumn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolveEthaneKind5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolveEthaneKind5EveryColumn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolveSpyro7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolveSpyro7EveryColumn)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
