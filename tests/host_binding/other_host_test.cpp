// The block library beside a host that is not ours: our host built under
// another module name (other_host) and without the line-output services
// TEQ_WRITELN and TEQ_DEFOUT. The library binds to that module's services,
// writes its logical units itself, and creates, initialises, evaluates and
// solves the ethane example; the furnace program does the same beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "furnace_host/host.h"
#include "furnace_host/solver.h"
#include "host_api.h"

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on
#else
#include <dlfcn.h>
#endif

namespace {

namespace fs = std::filesystem;

// Whether any module of the process exports the name.
bool process_exports(const char* name) {
#if defined(_WIN32)
  HMODULE modules[1024];
  DWORD bytes = 0;
  if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) return false;
  for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 1024; ++i) {
    if (GetProcAddress(modules[i], name) != nullptr) return true;
  }
  return false;
#else
  return dlsym(RTLD_DEFAULT, name) != nullptr;
#endif
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(OtherHost, TheBlockSolvesTheEthaneExampleBesideIt) {
  // The process's host is other_host, without the two services of our own.
  ASSERT_TRUE(process_exports("ZUB_IMALLOC"));
  ASSERT_FALSE(process_exports("TEQ_WRITELN"));
  ASSERT_FALSE(process_exports("TEQ_DEFOUT"));

  // A directory of its own: the units the library and the furnace program
  // write themselves are files fort.N of the current directory.
  const fs::path dir = fs::temp_directory_path() / "furnace_other_host";
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  for (const char* f : {"ETHANE.CFG", "ethane.fgeom"}) {
    fs::copy_file(fs::path(FURNACE_SOURCE_DIR) / "examples" / f, dir / f);
  }
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  furnace_host::set_output_dir(dir / "out");

  std::string error;
  auto plugin = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error);
  ASSERT_NE(plugin, nullptr) << error;
  ASSERT_TRUE(furnace_host::load_routine_library(FURNACE_SIM_PATH, &error)) << error;

  auto block = furnace_host::Block::create(*plugin, (dir / "ETHANE.CFG").string(), "ETHANE");
  ASSERT_NE(block, nullptr);
  EXPECT_GT(block->nvar(), 100);
  ASSERT_EQ(block->initialise(), 0);
  const furnace_host::Evaluation e = block->evaluate(2);
  EXPECT_EQ(e.ierr, 0);
  ASSERT_EQ(e.residuals.size(), static_cast<std::size_t>(block->neq()));
  for (double r : e.residuals) EXPECT_TRUE(std::isfinite(r));

  furnace_host::SolverOptions options;
  const furnace_host::SolveResult r = furnace_host::solve_block(*block, options);
  EXPECT_TRUE(r.converged) << r.message;
  EXPECT_LE(r.iterations, 12);
  const std::string cot = "COIL_OUTLET_TEMP";
  bool found = false;
  for (int64_t i = 1; i <= block->nvar(); ++i) {
    if (block->var_name(i) == cot) {
      EXPECT_NEAR(block->x()[i - 1], 835.0 + 273.15, 1e-6);
      found = true;
    }
  }
  EXPECT_TRUE(found);

  // The library's own units: the block's error listing went to a file of
  // the current directory, as a Fortran runtime would name it.
  block.reset();
  bool own_unit = false;
  for (const auto& f : fs::directory_iterator(dir)) {
    const std::string name = f.path().filename().string();
    if (name.rfind("fort.", 0) == 0 && !read(f.path()).empty()) own_unit = true;
  }
  EXPECT_TRUE(own_unit);
  fs::current_path(before);
}

}  // namespace
