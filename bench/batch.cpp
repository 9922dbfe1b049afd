// The cases of a yield table of the ethane plant example (COT 800-870 C x
// steam ratio 0.25-0.6 x feed 2080-3120 kg/h, 8 x 8 x 8) solved two ways
// in one run, so that the two compare as a ratio:
//
//   BM_CasesInOneProcess  one block in this process, every case from the one
//                         before (the inlet stream formed from the feeds as
//                         the command forms it), failed ones again from the
//                         initialised point: the cost of a solve alone
//   BM_BatchCommand/J     furnace batch with J worker processes on the same
//                         case file (process starts, libraries, block
//                         creation and initialisation per worker, chunks,
//                         pipes and the results file included)
//
// Counters: ms per case and cases per second per core (per worker).
//   taskset -c 3-5 build/bin/bench_batch --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "cli.h"
#include "furnace_host/solver.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::temp_directory_path() / "furnace_bench_batch";
const std::string kCfg = (fs::path(FURNACE_SOURCE_DIR) / "examples" / "ETHANE_PLANT.CFG").string();

struct Case {
  double cot_c, ratio, feed_kgh;
};

// The grid, written as the command's case file as well.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = [] {
    std::vector<Case> c;
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) {
        for (int k = 0; k < 8; ++k) {
          c.push_back({800.0 + 70.0 * i / 7, 0.25 + 0.35 * j / 7, 2080.0 + 1040.0 * k / 7});
        }
      }
    }
    fs::create_directories(kDir);
    std::ofstream out(kDir / "cases.csv");
    out << "COIL_OUTLET_TEMP[C],STEAM_HC_RATIO,FEED_ETHANE_RATE[KG/H]\n";
    out.precision(17);
    for (const auto& x : c) out << x.cot_c << "," << x.ratio << "," << x.feed_kgh << "\n";
    return c;
  }();
  return all;
}

void BM_CasesInOneProcess(benchmark::State& state) {
  const auto& all = cases();
  furnace_cli::GlobalOptions options;
  options.output_dir = kDir.string();
  options.plugin = FURNACE_PLUGIN_PATH;
  options.program = FURNACE_SIM_PATH;
  furnace_cli::Run run(options);
  std::string error;
  if (run.set_up(true) != 0 || run.create(kCfg) != 0) {
    state.SkipWithError("the block could not be created");
    return;
  }
  auto& b = run.block();
  const auto cot = b.find_variable("COIL_OUTLET_TEMP");
  const auto feed = b.find_variable("FEED_ETHANE_RATE");
  if (!cot || !feed ||
      !furnace_cli::form_inlet_stream(run, all[0].ratio, {{*feed, all[0].feed_kgh / 3600.0}},
                                      &error) ||
      b.initialise() != 0) {
    state.SkipWithError("the block could not be initialised");
    return;
  }
  const std::vector<double> initial(b.x().begin(), b.x().end());
  furnace_host::SolverOptions so;
  int64_t solved = 0, failed = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<double> last = initial;
    for (const Case& c : all) {
      auto attempt = [&](const std::vector<double>& start) {
        std::copy(start.begin(), start.end(), b.x().begin());
        b.x()[static_cast<std::size_t>(*cot - 1)] = c.cot_c + 273.15;
        b.x()[static_cast<std::size_t>(*feed - 1)] = c.feed_kgh / 3600.0;
        if (!furnace_cli::form_inlet_stream(run, c.ratio, {{*feed, c.feed_kgh / 3600.0}}, &error)) {
          return false;
        }
        return furnace_host::solve_block(b, so).converged;
      };
      if (attempt(last) || attempt(initial)) {
        last.assign(b.x().begin(), b.x().end());
      } else {
        ++failed;
      }
      ++solved;
    }
    furnace_host::flush_units();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double per_case = seconds / static_cast<double>(std::max<int64_t>(solved, 1));
  state.counters["ms_per_case"] = 1e3 * per_case;
  state.counters["cases_per_s_per_core"] = 1.0 / per_case;
  state.counters["not_converged"] =
      benchmark::Counter(static_cast<double>(failed) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CasesInOneProcess)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_BatchCommand(benchmark::State& state) {
  const auto jobs = state.range(0);
  const std::size_t n = cases().size();
  const fs::path out = kDir / "results.csv";
  const std::string command = std::string(FURNACE_CLI_PATH) + " --output-dir " + kDir.string() +
                              " batch " + kCfg + " --cases " + (kDir / "cases.csv").string() +
                              " --out " + out.string() + " --quiet --jobs " + std::to_string(jobs) +
                              " >/dev/null 2>&1";
  int64_t solved = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(out);
    fs::remove_all(kDir / "results-batch");
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    // Exit status 1 when some cases did not converge: they are in the file.
    const int rc = std::system(command.c_str());
    if (rc == -1 || !fs::exists(out)) {
      state.SkipWithError("furnace batch did not run");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    solved += static_cast<int64_t>(n);
  }
  const double per_case = seconds / static_cast<double>(std::max<int64_t>(solved, 1));
  state.counters["ms_per_case"] = 1e3 * per_case;
  // Wall time per case times the workers: each worker's cost per case.
  state.counters["ms_per_case_per_worker"] = 1e3 * per_case * static_cast<double>(jobs);
  state.counters["cases_per_s_per_core"] = 1.0 / (per_case * static_cast<double>(jobs));
}
BENCHMARK(BM_BatchCommand)->Arg(1)->Arg(3)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
