// One residual request and one Jacobian request of initialised blocks: every
// bundled example (ETHANE, PROPANE and TWOSECT of routine kind 3, through the
// furnace program's automation object, and SPYRO7, the 213-entry example of
// kind 6) and the ethane example through kind 5, whose routine returns
// derivatives. The Jacobian requests difference every column of the pattern
// with the block's own groups; the *SolveJacobian ones ask, as a standalone
// solve does, for the free columns alone, with their groups. Counters:
// furnace calls per request (the furnace program's own count), the column
// groups in use, and the time per furnace call.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "bench_common.h"
#include "furnace_host/host.h"
#include "furnace_host/solver.h"
#include "furnace_program.h"
#include "host_api.h"

namespace {

namespace fs = std::filesystem;

// A working directory holding the examples (data file names are relative to
// it) and the kind-5 variant.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / "furnace_bench_eval";
    fs::create_directories(d);
    for (const auto& e : fs::directory_iterator(bench::kExamples)) {
      fs::copy_file(e.path(), d / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    // The ethane example through the derivative-returning routine of kind 5.
    std::ifstream ethane(d / "ETHANE.CFG");
    std::stringstream et;
    et << ethane.rdbuf();
    std::ofstream(d / "ETHANE5.CFG") << std::regex_replace(
        et.str(), std::regex("SPYRO SUBROUTINE NAME = \\S+"), "SPYRO SUBROUTINE NAME = UASSPY7");
    return d;
  }();
  return dir;
}

std::unique_ptr<furnace_host::Block> initialised(const char* cfg, benchmark::State& state) {
  auto& p = bench::plugin();
#ifdef FURNACE_SIM_PATH
  static const bool loaded =
      furnace_host::load_routine_library(bench::program_library(FURNACE_SIM_PATH));
  if (!loaded) {
    state.SkipWithError("the furnace program could not be loaded");
    return nullptr;
  }
#endif
  fs::current_path(work_dir());
  auto block = furnace_host::Block::create(p, (work_dir() / cfg).string(), "BENCH");
  if (!block || block->initialise() != 0) {
    state.SkipWithError("the example block could not be created and initialised");
    return nullptr;
  }
  return block;
}

// The furnace program's count of its coil and exchanger calculations.
int64_t furnace_calls() {
  static const fp_call_count_fn count = [] {
    int64_t handle = 0;
    const std::string name = FP_NAME_CALL_COUNT;
    const auto n = static_cast<int64_t>(name.size());
    HUV_FPFNDC(&handle, name.data(), &n, static_cast<huv_len>(name.size()));
    return reinterpret_cast<fp_call_count_fn>(handle);
  }();
  int64_t c = 0;
  if (count != nullptr) count(&c);
  return c;
}

void evaluate(benchmark::State& state, const char* cfg, int64_t icode, bool free_columns = false) {
  auto block = initialised(cfg, state);
  if (!block) return;
  std::optional<furnace_host::ColumnGroupsInUse> in_use;
  int64_t groups = block->ngroups();
  if (free_columns) in_use.emplace(*block, furnace_host::free_column_groups(*block, &groups));
  const int64_t before = furnace_calls();
  for (auto _ : state) {
    const auto e = block->evaluate(icode);
    if (e.ierr != 0) {
      state.SkipWithError("the evaluation failed");
      break;
    }
    benchmark::DoNotOptimize(e.residuals.data());
  }
  const auto calls = static_cast<double>(furnace_calls() - before);
  const auto n = static_cast<double>(state.iterations());
  state.counters["furnace_calls"] = n > 0 ? calls / n : 0.0;
  state.counters["column_groups"] = static_cast<double>(groups);
  // Seconds per furnace call: the inverse of the call rate.
  state.counters["time_per_call"] =
      benchmark::Counter(calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EthaneResiduals(benchmark::State& state) { evaluate(state, "ETHANE.CFG", 2); }
void BM_EthaneJacobian(benchmark::State& state) { evaluate(state, "ETHANE.CFG", 7); }
void BM_PropaneResiduals(benchmark::State& state) { evaluate(state, "PROPANE.CFG", 2); }
void BM_PropaneJacobian(benchmark::State& state) { evaluate(state, "PROPANE.CFG", 7); }
void BM_TwoSectResiduals(benchmark::State& state) { evaluate(state, "TWOSECT.CFG", 2); }
void BM_TwoSectJacobian(benchmark::State& state) { evaluate(state, "TWOSECT.CFG", 7); }
void BM_Spyro7Residuals(benchmark::State& state) { evaluate(state, "SPYRO7.CFG", 2); }
void BM_Spyro7Jacobian(benchmark::State& state) { evaluate(state, "SPYRO7.CFG", 7); }
void BM_EthaneKindFiveResiduals(benchmark::State& state) { evaluate(state, "ETHANE5.CFG", 2); }
void BM_EthaneKindFiveJacobian(benchmark::State& state) { evaluate(state, "ETHANE5.CFG", 7); }
void BM_Spyro7SolveJacobian(benchmark::State& state) { evaluate(state, "SPYRO7.CFG", 7, true); }
void BM_EthaneKindFiveSolveJacobian(benchmark::State& state) {
  evaluate(state, "ETHANE5.CFG", 7, true);
}

BENCHMARK(BM_EthaneResiduals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EthaneJacobian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PropaneResiduals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PropaneJacobian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoSectResiduals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoSectJacobian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spyro7Residuals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spyro7Jacobian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EthaneKindFiveResiduals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EthaneKindFiveJacobian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spyro7SolveJacobian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EthaneKindFiveSolveJacobian)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
