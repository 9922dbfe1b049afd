// Optimisation and fitting on the ethane example's equations: time per run,
// with IPOPT iterations and block requests (furnace calls) as counters.
//
//   taskset -c 2 build/bin/bench_optimize --benchmark_repetitions=5
#include "furnace_host/optimize.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "bench_common.h"
#include "furnace_host/solver.h"

namespace {

namespace fs = std::filesystem;

// Statistic over the repetitions of a benchmark, which shows the run least disturbed by other
// load. The vector must not be empty.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
using furnace_host::Block;

// The ethane example, initialised and solved, with the examples folder as
// the current directory (its data files are named relative to it).
std::unique_ptr<Block> solved_ethane() {
  auto& plugin = bench::plugin();
  // Runs once per process, on the first call. It also changes the current directory for the whole
  // process, which must happen before the block is created and initialised from its relative data
  // file names.
  static const bool loaded = [] {
    std::string error;
    if (!furnace_host::load_routine_library(FURNACE_SIM_PATH, &error)) {
      std::fprintf(stderr, "cannot load the furnace program: %s\n", error.c_str());
      std::exit(1);
    }
    fs::current_path(bench::kExamples);
    return true;
  }();
  (void)loaded;
  auto b = Block::create(plugin, (bench::kExamples / "ETHANE.CFG").string(), "ETHANE");
  // The order matters: a failed creation stops the chain before the pointer is used, and the solve
  // needs an initialised block.
  if (!b || b->initialise() != 0 || !furnace_host::solve_block(*b, {}).converged) {
    std::fprintf(stderr, "the ethane example does not solve\n");
    std::exit(1);
  }
  return b;
}

// Variable numbers are one-based, so callers subtract 1 to index x. An unknown name gives 0, which
// is no valid index after that subtraction; use only names the block has.
int64_t var(const Block& b, const char* name) { return b.find_variable(name).value_or(0); }

// The text must parse, as the result is dereferenced without a message.
furnace_host::Expression expr(const Block& b, const char* text) {
  return *furnace_host::parse_expression(text, b, nullptr);
}

// Maximum ethylene at TMT <= 1225 K over COT and the steam ratio (the inlet's
// amount and fractions freed; the constraints that hold the ethane feed are
// added by the caller).
furnace_host::OptimizeProblem ethylene_problem(const Block& b) {
  furnace_host::OptimizeProblem p;
  p.objective =
      *furnace_host::parse_objective("max 28.054 * EFFL_MOLES * EFFL_ETHYLENE", b, nullptr);
  // Each entry is a variable with its lower and upper limit; the outlet temperature may move from
  // 800 to 870 C.
  p.freed = {{var(b, "COIL_OUTLET_TEMP"), 1073.15, 1143.15},
             {var(b, "INLET_MOLES"), 0.01, 0.1},
             {var(b, "INLET_ETHANE"), 0.0, 1.0},
             {var(b, "INLET_WATER"), 0.0, 1.0}};
  // The steam ratio is not freed itself: it follows from the inlet's amount and fractions, and is
  // only kept within its range here.
  p.bounds = {{var(b, "STEAM_HC_RATIO"), 0.25, 0.6}};
  for (const char* t : {"TUBE_1_MAX_TMT", "TUBE_2_MAX_TMT", "TUBE_3_MAX_TMT", "TUBE_4_MAX_TMT"}) {
    p.bounds.push_back({var(b, t), -furnace_host::kNoLimit, 1225.0});
  }
  return p;
}

void BM_OptimizeEthylene(benchmark::State& state) {
  auto b = solved_ethane();
  // The solved point, copied back before every run so that each optimisation starts from the same
  // place and does the same work.
  const std::vector<double> start(b->x().begin(), b->x().end());
  auto p = ethylene_problem(*b);
  // Ethane feed at the start, as total moles times fraction. Holding it ties the two together:
  // with 0.05 at a fraction of 0.6 the product is 0.03, so a fraction of 0.5 needs a total of
  // 0.06.
  const double ethane = start[var(*b, "INLET_MOLES") - 1] * start[var(*b, "INLET_ETHANE") - 1];
  // Equal lower and upper limits make an equality. Both fractions are freed separately, so without
  // this one they need not add up to 1.
  p.constraints.push_back({"fractions", expr(*b, "INLET_ETHANE + INLET_WATER"), 1.0, 1.0});
  p.constraints.push_back({"ethane feed", expr(*b, "INLET_MOLES * INLET_ETHANE"), ethane, ethane});
  furnace_host::OptimizeResult r;
  for (auto _ : state) {
    std::copy(start.begin(), start.end(), b->x().begin());
    r = furnace_host::optimize_block(*b, p);
    if (!r.success) state.SkipWithError(r.status.c_str());
  }
  // The counters describe the last run alone, since r is replaced on every pass.
  state.counters["ipopt_iterations"] = r.iterations;
  state.counters["residual_requests"] = static_cast<double>(r.residual_requests);
  state.counters["jacobian_requests"] = static_cast<double>(r.jacobian_requests);
  state.counters["furnace_calls"] = static_cast<double>(r.furnace_calls);
}
BENCHMARK(BM_OptimizeEthylene)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

// Friction and heat-transfer parameters from three noisy operating days
// (outlet pressure and four maximum TMTs each).
void BM_FitFrictionAndHeatTransfer(benchmark::State& state) {
  auto b = solved_ethane();
  const std::vector<double> start(b->x().begin(), b->x().end());
  // Outlet temperatures of 820, 835 and 850 C, one for each operating day.
  const double cots[] = {1093.15, 1108.15, 1123.15};
  // The number beside each name is its standard deviation, which both scales the noise and goes
  // into the fit with the measurement.
  const std::pair<const char*, double> measured[] = {{"COIL_OUTLET_PRES", 1000.0},
                                                     {"TUBE_1_MAX_TMT", 3.0},
                                                     {"TUBE_2_MAX_TMT", 3.0},
                                                     {"TUBE_3_MAX_TMT", 3.0},
                                                     {"TUBE_4_MAX_TMT", 3.0}};
  furnace_host::FitProblem p;
  p.parameters = {{var(*b, "FRICTION_COEFF_PARAM"), 0.5, 2.0},
                  {var(*b, "HEAT_XFER_COEFF_PARAM"), 0.5, 2.0}};
  // A fixed seed gives every repetition the same measurements, so that their times compare.
  std::mt19937 gen(17);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (double cot : cots) {
    // Every day is solved from the same point, not from the day before.
    std::copy(start.begin(), start.end(), b->x().begin());
    b->x()[var(*b, "COIL_OUTLET_TEMP") - 1] = cot;
    // The values behind the synthetic data, inside the 0.5 to 2.0 search range. The case settings
    // below carry only the temperature, leaving these two for the fit to find; the noise keeps it
    // from matching them exactly.
    b->x()[var(*b, "FRICTION_COEFF_PARAM") - 1] = 1.15;
    b->x()[var(*b, "HEAT_XFER_COEFF_PARAM") - 1] = 0.9;
    furnace_host::solve_block(*b, {});
    furnace_host::FitCase c;
    c.settings = {{var(*b, "COIL_OUTLET_TEMP"), cot}};
    for (const auto& [name, sigma] : measured) {
      // Solved value plus scaled noise: a draw of 0.5 with a deviation of 3.0 adds 1.5. Reordering
      // the days or the measured list changes which draw each one gets, and so the problem being
      // timed.
      c.measurements.push_back(
          {var(*b, name), b->x()[var(*b, name) - 1] + sigma * noise(gen), sigma});
    }
    p.cases.push_back(c);
  }
  furnace_host::FitResult r;
  for (auto _ : state) {
    // This also puts back the starting friction and heat-transfer parameters; otherwise the first
    // fit would begin at the 1.15 and 0.9 used to make the data.
    std::copy(start.begin(), start.end(), b->x().begin());
    r = furnace_host::fit_block(*b, p);
    if (!r.success) state.SkipWithError(r.status.c_str());
  }
  state.counters["ipopt_iterations"] = r.iterations;
  state.counters["residual_requests"] = static_cast<double>(r.residual_requests);
  state.counters["jacobian_requests"] = static_cast<double>(r.jacobian_requests);
  state.counters["furnace_calls"] = static_cast<double>(r.furnace_calls);
}
BENCHMARK(BM_FitFrictionAndHeatTransfer)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum);

}  // namespace

BENCHMARK_MAIN();
