// Cost of the furnace program's calls: one coil call of each example (with
// the molecular and with the free-radical scheme) and of a coil near choking,
// one exchanger call, calls with the derivative matrix. Counters: integration
// steps and right-hand-side evaluations per call; for a call with the
// derivative matrix, its cost in plain calls of the routine (coil_calls).
// With FURNACE_SIM_BEFORE naming another build of the furnace program library
// (an earlier version, copied under another file name), every benchmark runs
// against both in the same process, the earlier one under the prefix
// "Before/", so that the two can be compared as ratios of one run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "furnace_program.h"
#include "host_api.h"

namespace {

// The library under test: this build, or the earlier one.
void* g_lib = nullptr;

void* load(const char* path) { return path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr; }

void (*routine(const char* name))(void) {
  void* lib = g_lib;
  auto* table = lib ? static_cast<const huv_routine*>(dlsym(lib, "HUV_ROUTINES")) : nullptr;
  for (; table && table->name; ++table) {
    if (std::strcmp(table->name, name) == 0) return table->address;
  }
  return nullptr;
}

struct Case {
  std::string file;
  int feed_position;
  double hc, ratio, p_in, wall;
  double t_in = 650;
  bool coke = true;
};

// Both examples at a coil outlet temperature near 835 C.
Case ethane{
    std::string(FURNACE_SOURCE_DIR) + "/examples/ethane.fgeom", 5, 2600, 0.35, 3.15, 1153.2};
Case propane{std::string(FURNACE_SOURCE_DIR) + "/examples/propane.fgeom", 8, 2600, 0.4, 3.8, 1040};
// The same coils and operating points with the free-radical scheme.
Case ethane_radical{std::string(FURNACE_SOURCE_DIR) + "/examples/ethane_radical.fgeom",
                    5,
                    2600,
                    0.35,
                    3.15,
                    1153.2};
Case propane_radical{
    std::string(FURNACE_SOURCE_DIR) + "/examples/propane_radical.fgeom", 8, 2600, 0.4, 3.8, 1040};

// The ethane example's coil with four 23.75 m passes near choking: 2364.6
// kg/h ethane, steam 0.5, 680 C and 3.02 atm at the inlet, a wall of 1059 C,
// no coke. Its grid is refined where the estimated error asks for it.
std::string long_coil_file() {
  const std::string path =
      (std::filesystem::temp_directory_path() / "bench_long_coil.fgeom").string();
  std::ifstream src(std::string(FURNACE_SOURCE_DIR) + "/examples/ethane.fgeom");
  std::stringstream text;
  text << src.rdbuf();
  std::string s = text.str();
  const std::string from = "LENGTH             17.0";
  if (const auto at = s.find(from); at != std::string::npos)
    s.replace(at, from.size(), "LENGTH 23.75");
  std::ofstream(path) << s;
  return path;
}
Case near_choking{long_coil_file(), 5, 2364.6, 0.5, 3.02 * 1.0332275, 1059, 680, false};

std::vector<double> kind5_input(const Case& c, bool tle) {
  std::vector<double> in(static_cast<std::size_t>(fp_spyin_len(5, tle)), 0.0);
  auto set = [&](int pos, double v) { in[static_cast<std::size_t>(pos - 1)] = v; };
  set(FP_K56_IN_KIND, 5);
  set(FP_K56_IN_COMP + c.feed_position - 1, 100);
  set(FP_K5_IN_HC_FLOW, c.hc);
  set(FP_K5_IN_STEAM_RATIO, c.ratio);
  set(FP_K56_IN_PRES, c.p_in);
  set(FP_K5_IN_TEMP, c.t_in);
  set(FP_K56_IN_WALL_TEMP, c.wall);
  set(FP_K5_IN_STEPS, 10);
  set(FP_K5_IN_FLUXP, 0.1);
  for (int k = 1; k <= 5; ++k) set(FP_K5_IN_FLUXP + k, 1);
  for (int k = 1; k <= 4 && c.coke; ++k) set(FP_K5_IN_COKE_BASE + k, 0.001 * k);
  if (tle) {
    const int b = FP_K5_IN_TLE_BASE;
    set(b + FP_K56_TLE_IN_PRESENT, 1);
    set(b + FP_K56_TLE_IN_WATER_TEMP, 314.7);
    set(b + FP_K56_TLE_IN_U_INSIDE, 1);
    set(b + FP_K56_TLE_IN_U_OUTSIDE, 1);
    set(b + FP_K56_TLE_IN_COKING, 1);
    set(b + FP_K56_TLE_IN_FRICTION, 1);
  }
  return in;
}

// Which inputs SPYDEL marks: none, every entry the block can mark, or those
// the block marks in the ethane example's standalone solve (the inputs that
// its free variables move: the wall temperature and the steam ratio).
enum class Marks { none, all, solve };

void run(benchmark::State& state, const Case& c, bool tle, Marks marks) {
  const bool jac = marks != Marks::none;
  auto fn = reinterpret_cast<fp_uasspy7_fn>(routine(tle ? FP_NAME_UASSPYTES7 : FP_NAME_UASSPY7));
  if (!fn) {
    state.SkipWithError("furnace program not found");
    return;
  }
  auto in = kind5_input(c, tle);
  const std::size_t nin = in.size(), nout = static_cast<std::size_t>(fp_spyout_len(5, tle));
  std::vector<double> del(nin, 0.0), out(nout), spyjac(jac ? nin * nout : 1);
  if (marks == Marks::solve) {
    for (int pos : {FP_K56_IN_WALL_TEMP, FP_K5_IN_STEAM_RATIO}) {
      del[static_cast<std::size_t>(pos - 1)] = 0.001;
    }
  } else if (jac) {
    for (int p = 0; p < 130; ++p) del[static_cast<std::size_t>(FP_K56_IN_COMP + p - 1)] = 0.001;
    const int marked[] = {FP_K56_IN_PRES,         FP_K56_IN_WALL_TEMP,    FP_K5_IN_HC_FLOW,
                          FP_K5_IN_STEAM_RATIO,   FP_K5_IN_TEMP,          FP_K5_IN_COKE_BASE + 1,
                          FP_K5_IN_COKE_BASE + 2, FP_K5_IN_COKE_BASE + 3, FP_K5_IN_COKE_BASE + 4};
    for (int pos : marked) {
      del[static_cast<std::size_t>(pos - 1)] = 0.001;
    }
    // As the block marks them: the tuning inputs and the exchanger's entries
    // but its presence flag.
    for (int pos :
         {FP_K5_IN_FLUXP, FP_K5_IN_HTC, FP_K5_IN_FOULING, FP_K5_IN_COKE_K, FP_K5_IN_FRICTION}) {
      del[static_cast<std::size_t>(pos - 1)] = 0.001;
    }
    if (tle) {
      for (int j = FP_K56_TLE_IN_PRESENT + 1; j <= FP_K56_TLE_IN_LEN; ++j) {
        del[static_cast<std::size_t>(FP_K5_IN_TLE_BASE + j - 1)] = 0.001;
      }
    }
  }
  std::vector<char> f(FP_FGEOM_LEN, ' ');
  std::memcpy(f.data(), c.file.c_str(), c.file.size() + 1);
  int32_t iret = 0;
  fn(f.data(), static_cast<int64_t>(c.file.size()), in.data(), del.data(), out.data(),
     spyjac.data(), &iret);  // loads the data file and the model once
  for (auto _ : state) {
    fn(f.data(), static_cast<int64_t>(c.file.size()), in.data(), del.data(), out.data(),
       spyjac.data(), &iret);
    benchmark::DoNotOptimize(out.data());
  }
  if (iret < 0) state.SkipWithError("furnace program failure");
  if (jac) {
    // The call in units of plain calls of the same routine at the same point
    // (no entry marked), timed here after the measured loop: the fastest of
    // five rounds of each, so that both see the same load of the machine.
    using clock = std::chrono::steady_clock;
    std::vector<double> none(nin, 0.0), plain_jac(1);
    auto per_call = [&](std::vector<double>& d, std::vector<double>& j, int n) {
      double best = 1e300;
      for (int round = 0; round < 5; ++round) {
        const auto t0 = clock::now();
        for (int k = 0; k < n; ++k) {
          fn(f.data(), static_cast<int64_t>(c.file.size()), in.data(), d.data(), out.data(),
             j.data(), &iret);
        }
        best = std::min(best, std::chrono::duration<double>(clock::now() - t0).count() / n);
      }
      return best;
    };
    const double with = per_call(del, spyjac, 3), plain = per_call(none, plain_jac, 40);
    state.counters["coil_calls"] = with / plain;
  }
  const int sum = FP_K34_OUT_SUMMARY + static_cast<int>(fp_out_offset(5));
  state.counters["steps"] = out[static_cast<std::size_t>(sum + FP_SUM_STEPS - 1)];
  state.counters["rhs"] = out[static_cast<std::size_t>(sum + FP_SUM_RHS - 1)];
}

void BM_CoilEthane(benchmark::State& s) { run(s, ethane, false, Marks::none); }
void BM_CoilPropane(benchmark::State& s) { run(s, propane, false, Marks::none); }
void BM_CoilEthaneRadical(benchmark::State& s) { run(s, ethane_radical, false, Marks::none); }
void BM_CoilPropaneRadical(benchmark::State& s) { run(s, propane_radical, false, Marks::none); }
void BM_CoilWithExchanger(benchmark::State& s) { run(s, ethane, true, Marks::none); }
void BM_CoilNearChoking(benchmark::State& s) { run(s, near_choking, false, Marks::none); }
void BM_CoilWithDerivatives(benchmark::State& s) { run(s, ethane, false, Marks::all); }
void BM_CoilWithExchangerAndDerivatives(benchmark::State& s) { run(s, ethane, true, Marks::all); }
void BM_CoilWithExchangerAndSolveDerivatives(benchmark::State& s) {
  run(s, ethane, true, Marks::solve);
}

// One exchanger alone (routine kinds 1-2, after a coil call).
void BM_Exchanger(benchmark::State& state) {
  auto reg = reinterpret_cast<fp_usrradfile_fn>(routine(FP_NAME_USRRADFILE));
  auto fn = reinterpret_cast<fp_usrrad_fn>(routine(FP_NAME_USRRAD));
  if (!reg || !fn) {
    state.SkipWithError("furnace program not found");
    return;
  }
  std::vector<char> f(FP_FGEOM_LEN, ' ');
  std::memcpy(f.data(), ethane.file.c_str(), ethane.file.size() + 1);
  int64_t igeom = 1;
  reg(&igeom, f.data(), static_cast<int64_t>(ethane.file.size()));
  std::vector<double> in(FP_SPYIN_LEN_K12, 0.0), out(FP_SPYOUT_LEN_K12, 0.0), wk(64);
  std::vector<double> tlxin(15, 0.0), tlxout(15, 0.0);
  auto set = [&](int pos, double v) { in[static_cast<std::size_t>(pos - 1)] = v; };
  set(FP_K12_IN_SELECT, FP_USRRAD_COIL);
  set(FP_K12_IN_COMP + 4, 100);
  set(FP_K12_IN_HC_FLOW, ethane.hc);
  set(FP_K12_IN_STEAM_RATIO, ethane.ratio);
  set(FP_K12_IN_PRES, ethane.p_in);
  set(FP_K12_IN_TEMP, 650);
  set(FP_K12_IN_WALL_TEMP, ethane.wall);
  set(FP_K12_IN_STEPS, 10);
  set(FP_K12_IN_FLUXP, 0.1);
  for (int k = 1; k <= 5; ++k) set(FP_K12_IN_FLUXP + k, 1);
  int32_t iret = 0;
  fn(&igeom, in.data(), wk.data(), tlxin.data(), out.data(), wk.data(), tlxout.data(), &iret);
  set(FP_K12_IN_SELECT, FP_USRRAD_EXCHANGERS);
  tlxin[FP_K12_TLX_IN_PRESENT - 1] = 1;
  tlxin[FP_K12_TLX_IN_SHELL_TEMP - 1] = 315;
  tlxin[FP_K12_TLX_IN_U_INSIDE - 1] = 1;
  tlxin[FP_K12_TLX_IN_U_OUTSIDE - 1] = 1;
  for (auto _ : state) {
    fn(&igeom, in.data(), wk.data(), tlxin.data(), out.data(), wk.data(), tlxout.data(), &iret);
    benchmark::DoNotOptimize(tlxout.data());
  }
  if (iret < 0) state.SkipWithError("exchanger failure");
}

}  // namespace

int main(int argc, char** argv) {
  struct Library {
    const char* prefix;
    void* handle;
  };
  const Library libs[] = {{"", load(FURNACE_SIM_PATH)},
                          {"Before/", load(std::getenv("FURNACE_SIM_BEFORE"))}};
  struct Bench {
    const char* name;
    void (*fn)(benchmark::State&);
    benchmark::TimeUnit unit;
  };
  const Bench benches[] = {
      {"BM_CoilEthane", BM_CoilEthane, benchmark::kMicrosecond},
      {"BM_CoilPropane", BM_CoilPropane, benchmark::kMicrosecond},
      {"BM_CoilEthaneRadical", BM_CoilEthaneRadical, benchmark::kMillisecond},
      {"BM_CoilPropaneRadical", BM_CoilPropaneRadical, benchmark::kMillisecond},
      {"BM_CoilWithExchanger", BM_CoilWithExchanger, benchmark::kMicrosecond},
      {"BM_CoilNearChoking", BM_CoilNearChoking, benchmark::kMicrosecond},
      {"BM_Exchanger", BM_Exchanger, benchmark::kMicrosecond},
      {"BM_CoilWithDerivatives", BM_CoilWithDerivatives, benchmark::kMillisecond},
      {"BM_CoilWithExchangerAndDerivatives", BM_CoilWithExchangerAndDerivatives,
       benchmark::kMillisecond},
      {"BM_CoilWithExchangerAndSolveDerivatives", BM_CoilWithExchangerAndSolveDerivatives,
       benchmark::kMillisecond},
  };
  // Each benchmark of both libraries side by side.
  for (const Bench& b : benches) {
    for (const Library& l : libs) {
      if (l.handle == nullptr) continue;
      void* handle = l.handle;
      auto* fn = b.fn;
      benchmark::RegisterBenchmark((std::string(l.prefix) + b.name).c_str(),
                                   [handle, fn](benchmark::State& st) {
                                     g_lib = handle;
                                     fn(st);
                                   })
          ->Unit(b.unit)
          ->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
          });
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
