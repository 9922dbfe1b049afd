// Shared set-up of the furnace program tests: the library loaded the way the
// host loads it, and SPYIN vectors of the example coils for every kind.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "furnace_program.h"
#include "host_api.h"
#include "test_platform.h"

namespace sim_test {

inline std::string example(const char* name) {
  return std::string(FURNACE_SOURCE_DIR) + "/examples/" + name;
}

// The routine of a name from the library's exported name table.
inline void (*routine(const char* name))(void) {
  static void* lib = test_platform::load(FURNACE_SIM_PATH);
  if (lib == nullptr) return nullptr;
#if defined(_WIN32)
  // Windows: the routines are exports of their own names.
  return reinterpret_cast<void (*)(void)>(test_platform::symbol(lib, name));
#endif
  auto* table = static_cast<const huv_routine*>(test_platform::symbol(lib, "HUV_ROUTINES"));
  for (; table && table->name; ++table) {
    if (std::strcmp(table->name, name) == 0) return table->address;
  }
  return nullptr;
}

// A 128-character data file field holding the name and a NUL.
inline std::vector<char> fgeom(const std::string& path) {
  std::vector<char> f(FP_FGEOM_LEN, ' ');
  std::memcpy(f.data(), path.c_str(), std::min(path.size() + 1, f.size()));
  return f;
}

// Operating point of the ethane example: 2600 kg/h ethane per coil, steam
// 0.35 kg/kg, 650 C and 3.15 kg/cm2 at the inlet, the radiant wall for a coil
// outlet temperature of 835 C.
struct Operation {
  std::vector<std::pair<int, double>> feed{{5, 100.0}};  // position (1-based), wt %
  double hc = 2600.0, ratio = 0.35, t_in = 650.0, p_in = 3.15, wall = 1153.2;
  double steps = 10;
  std::vector<double> coke;  // m per tube
};

// SPYIN of a kind (1-6) for an operating point; kinds 5-6 with the exchanger
// entries when tles > 0 (exchanger t present for t <= tles).
inline std::vector<double> spyin(int kind, const Operation& op, int tles = 0) {
  std::vector<double> in(static_cast<std::size_t>(fp_spyin_len(kind, tles > 0)), 0.0);
  auto set = [&](int pos, double v) { in[static_cast<std::size_t>(pos - 1)] = v; };
  int comp = 0, hc = 0, ratio = 0, pres = 0, temp = 0, wall = 0, steps = 0, fluxp = 0, coke = 0;
  if (kind <= 2) {
    set(FP_K12_IN_SELECT, FP_USRRAD_COIL);
    comp = FP_K12_IN_COMP, hc = FP_K12_IN_HC_FLOW, ratio = FP_K12_IN_STEAM_RATIO;
    pres = FP_K12_IN_PRES, temp = FP_K12_IN_TEMP, wall = FP_K12_IN_WALL_TEMP;
    steps = FP_K12_IN_STEPS, fluxp = FP_K12_IN_FLUXP, coke = FP_K12_IN_COKE_BASE;
  } else if (kind <= 4) {
    comp = FP_K34_IN_COMP, hc = FP_K34_IN_HC_FLOW, ratio = FP_K34_IN_STEAM_RATIO;
    pres = FP_K34_IN_PRES, temp = FP_K34_IN_TEMP, wall = FP_K34_IN_WALL_TEMP;
    steps = FP_K34_IN_STEPS, fluxp = FP_K34_IN_FLUXP, coke = FP_K34_IN_COKE_BASE;
  } else {
    const bool six = kind == 6;
    set(FP_K56_IN_KIND, kind);
    set(FP_K56_IN_MODEL, 5);
    set(FP_K56_IN_TOL, 1.0e-8);
    comp = FP_K56_IN_COMP, pres = FP_K56_IN_PRES, wall = FP_K56_IN_WALL_TEMP;
    hc = six ? FP_K6_IN_HC_FLOW : FP_K5_IN_HC_FLOW;
    ratio = six ? FP_K6_IN_STEAM_RATIO : FP_K5_IN_STEAM_RATIO;
    temp = six ? FP_K6_IN_TEMP : FP_K5_IN_TEMP;
    steps = six ? FP_K6_IN_STEPS : FP_K5_IN_STEPS;
    fluxp = six ? FP_K6_IN_FLUXP : FP_K5_IN_FLUXP;
    coke = six ? FP_K6_IN_COKE_BASE : FP_K5_IN_COKE_BASE;
    const int tle = six ? FP_K6_IN_TLE_BASE : FP_K5_IN_TLE_BASE;
    for (int t = 0; t < tles; ++t) {
      const int b = tle + FP_K56_TLE_IN_LEN * t;
      set(b + FP_K56_TLE_IN_PRESENT, 1);
      set(b + FP_K56_TLE_IN_WATER_TEMP, 314.7);
      set(b + FP_K56_TLE_IN_WATER_PRES, 106.0);
      set(b + FP_K56_TLE_IN_WATER_FLOW, 12.6 * 3600);
      for (int z = 1; z <= FP_MAX_TLE_ZONES; ++z) set(b + FP_K56_TLE_IN_COKE_BASE + z, 1e-4);
      set(b + FP_K56_TLE_IN_U_INSIDE, 1);
      set(b + FP_K56_TLE_IN_U_OUTSIDE, 1);
      set(b + FP_K56_TLE_IN_COKING, 1);
      set(b + FP_K56_TLE_IN_FRICTION, 1);
    }
  }
  for (auto [p, w] : op.feed) set(comp + p - 1, w);
  set(hc, op.hc);
  set(ratio, op.ratio);
  set(pres, op.p_in);
  set(temp, op.t_in);
  set(wall, op.wall);
  set(steps, op.steps);
  set(fluxp, 0.1);
  for (int k = 1; k <= 5; ++k) set(fluxp + k, 1.0);  // heat transfer .. friction
  for (std::size_t k = 0; k < op.coke.size(); ++k) set(coke + static_cast<int>(k) + 1, op.coke[k]);
  return in;
}

inline int32_t call_uasspy7(const std::string& file, std::vector<double>& in,
                            std::vector<double>& del, std::vector<double>& out,
                            std::vector<double>& jac, bool tes) {
  auto fn = reinterpret_cast<fp_uasspy7_fn>(routine(tes ? FP_NAME_UASSPYTES7 : FP_NAME_UASSPY7));
  EXPECT_NE(fn, nullptr);
  auto f = fgeom(file);
  int32_t iret = 99;
  fn(f.data(), static_cast<int64_t>(file.size()), in.data(), del.data(), out.data(), jac.data(),
     &iret);
  return iret;
}

}  // namespace sim_test
