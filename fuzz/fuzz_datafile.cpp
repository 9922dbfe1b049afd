// Furnace data files and kinetic schemes, read through the furnace program's
// routine entry (kind 5, the ethane example's operating point). The input is
// the data file, optionally followed by a line "%%" and a kinetic scheme that
// the data file may name as "fuzz.kin". Invariants: the return code is one of
// the program's codes, and a call that does not fail gives finite results.
#include <dlfcn.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "furnace_program.h"
#include "fuzz_common.h"
#include "host_api.h"

namespace {

fp_uasspy7_fn uasspy7() {
  static fp_uasspy7_fn fn = [] {
    void* lib = dlopen(FURNACE_SIM_PATH, RTLD_NOW | RTLD_GLOBAL);
    FUZZ_CHECK(lib != nullptr, "furnace program loaded");
    auto* table = static_cast<const huv_routine*>(dlsym(lib, "HUV_ROUTINES"));
    for (; table && table->name; ++table) {
      if (std::strcmp(table->name, FP_NAME_UASSPY7) == 0) {
        return reinterpret_cast<fp_uasspy7_fn>(table->address);
      }
    }
    FUZZ_CHECK(false, "routine found");
    return fp_uasspy7_fn{};
  }();
  return fn;
}

// SPYIN of kind 5: ethane, 2600 kg/h, steam 0.35, 650 C, 3.15 kg/cm2, wall
// 1153 C, one integration step per unit, no messages.
std::vector<double> spyin() {
  std::vector<double> in(static_cast<std::size_t>(fp_spyin_len(5, 0)), 0.0);
  auto set = [&](int pos, double v) { in[static_cast<std::size_t>(pos - 1)] = v; };
  set(FP_K56_IN_UNIT, 0);
  set(FP_K56_IN_KIND, 5);
  set(FP_K56_IN_MODEL, 5);
  set(FP_K56_IN_TOL, 1.0e-8);
  set(FP_K56_IN_COMP + 4, 100.0);
  set(FP_K56_IN_PRES, 3.15);
  set(FP_K56_IN_WALL_TEMP, 1153.2);
  set(FP_K5_IN_HC_FLOW, 2600.0);
  set(FP_K5_IN_STEAM_RATIO, 0.35);
  set(FP_K5_IN_TEMP, 650.0);
  set(FP_K5_IN_STEPS, 1.0);
  set(FP_K5_IN_FLUXP, 0.1);
  for (int k = 1; k <= 5; ++k) set(FP_K5_IN_FLUXP + k, 1.0);
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  fuzz::work_dir();
  uasspy7();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const auto split = all.find("\n%%\n");
  const auto dir = fuzz::work_dir();
  fuzz::write_file(dir / "fuzz.fgeom", all.substr(0, split));
  fuzz::write_file(dir / "fuzz.kin",
                   split == std::string_view::npos ? std::string_view{} : all.substr(split + 4));
  const std::string path = (dir / "fuzz.fgeom").string();
  std::vector<char> fgeom(FP_FGEOM_LEN, ' ');
  std::memcpy(fgeom.data(), path.data(), std::min(path.size(), fgeom.size()));
  auto in = spyin();
  std::vector<double> del(in.size(), 0.0);
  std::vector<double> out(static_cast<std::size_t>(fp_spyout_len(5, 0)), 0.0);
  std::vector<double> jac(1, 0.0);
  int32_t iret = 99;
  uasspy7()(fgeom.data(), FP_FGEOM_LEN, in.data(), del.data(), out.data(), jac.data(), &iret);
  if (std::getenv("FUZZ_VERBOSE")) std::fprintf(stderr, "IRET %d\n", static_cast<int>(iret));
  FUZZ_CHECK(iret >= -5 && iret <= 1, "a return code of the program");
  if (iret >= 0) {
    for (double v : out)
      FUZZ_CHECK(std::isfinite(v), "results of a call that succeeded are finite");
  }
  return 0;
}
