// Two blocks driven from two threads: the host takes turns between them, so
// each thread gets the residuals and the Jacobian that one thread alone gets.
// (Run under ThreadSanitizer with FURNACE_TSAN=ON: no data race.)
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "furnace_host/host.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  std::vector<double> residuals, jacobian;
};

// The example block, initialised, evaluated once for residuals and once for
// the Jacobian.
Result evaluate_example(furnace_host::Plugin& plugin, const fs::path& cfg, const std::string& name,
                        int repeats, std::atomic<int>* mismatches, const Result* expected) {
  auto block = furnace_host::Block::create(plugin, cfg.string(), name);
  if (!block) {
    ++*mismatches;
    return {};
  }
  if (block->initialise() != 0) ++*mismatches;
  Result r;
  for (int k = 0; k < repeats; ++k) {
    const auto res = block->evaluate(2);
    const auto jac = block->evaluate(7);
    if (res.ierr != 0 || jac.ierr != 0) ++*mismatches;
    if (expected && (res.residuals != expected->residuals || jac.jacobian != expected->jacobian)) {
      ++*mismatches;
    }
    r = {res.residuals, jac.jacobian};
  }
  return r;
}

TEST(Threads, TwoBlocksOnTwoThreadsGiveTheResultsOfOne) {
  std::string error;
  static auto plugin = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error);
  ASSERT_NE(plugin, nullptr) << error;
  ASSERT_TRUE(furnace_host::load_routine_library(FURNACE_SIM_PATH, &error)) << error;
  const fs::path dir = fs::temp_directory_path() / "furnace_block_threads";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* f : {"ETHANE.CFG", "ethane.fgeom"}) {
    fs::copy_file(fs::path(FURNACE_SOURCE_DIR) / "examples" / f, dir / f);
  }
  // Data file names inside a CFG file are taken from the current directory.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir);
  furnace_host::reset_for_tests();
  furnace_host::set_output_dir(dir);

  std::atomic<int> mismatches{0};
  const Result alone =
      evaluate_example(*plugin, dir / "ETHANE.CFG", "ALONE", 1, &mismatches, nullptr);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_FALSE(alone.residuals.empty());

  std::vector<std::thread> threads;
  for (const char* name : {"FIRST", "SECOND"}) {
    threads.emplace_back(
        [&, name] { evaluate_example(*plugin, dir / "ETHANE.CFG", name, 4, &mismatches, &alone); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  furnace_host::reset_for_tests();
  fs::current_path(old_cwd);
}

}  // namespace
