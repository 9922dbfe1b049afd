// A block of the plug-in created from a variant of an example CFG file, in a
// fresh output directory that is also the working directory (the block's error
// file is written there).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "furnace_host/host.h"

namespace init_test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class BlockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    s_plugin = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error).release();
    ASSERT_NE(s_plugin, nullptr) << error;
#ifdef FURNACE_SIM_PATH
    ASSERT_TRUE(furnace_host::load_routine_library(FURNACE_SIM_PATH, &error)) << error;
#endif
  }
  // The plug-in object is the suite's: released with it (the library stays loaded).
  static void TearDownTestSuite() {
    delete s_plugin;
    s_plugin = nullptr;
  }

  void SetUp() override {
    m_old_cwd = fs::current_path();
    const std::string test =
        std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) + "_" +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The CFG files name their data files in full, in fields of 128
    // characters: a long test name (parameterised ones) under a deep
    // temporary directory (Windows) gets a short one of its own.
    m_dir = fs::temp_directory_path() / ("furnace_init_" + test);
    if (m_dir.string().size() > 80) {
      m_dir = fs::temp_directory_path() /
              ("furnace_init_" + std::to_string(std::hash<std::string>{}(test) % 1000000007u));
    }
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    for (const char* f : {"ethane.fgeom", "propane.fgeom", "convection.conv"}) {
      fs::copy_file(fs::path(FURNACE_SOURCE_DIR) / "examples" / f, m_dir / f);
    }
    fs::current_path(m_dir);
    furnace_host::reset_for_tests();
    furnace_host::set_output_dir(m_dir);
  }

  void TearDown() override {
    m_blocks.clear();
    furnace_host::reset_for_tests();
    fs::current_path(m_old_cwd);
  }

  static std::string example(const std::string& name) {
    return slurp(fs::path(FURNACE_SOURCE_DIR) / "examples" / name);
  }

  // The example with each (pattern, replacement) applied and lines added.
  static std::string variant(const std::string& name,
                             const std::vector<std::pair<std::string, std::string>>& edits,
                             const std::string& extra = "") {
    std::string text = example(name);
    for (const auto& [from, to] : edits) text = std::regex_replace(text, std::regex(from), to);
    return text + "\n" + extra + "\n";
  }

  furnace_host::Block* create(const std::string& name, const std::string& text) {
    const fs::path cfg = m_dir / (name + ".cfg");
    std::ofstream(cfg) << text;
    auto block = furnace_host::Block::create(*s_plugin, cfg.string(), name);
    if (!block) return nullptr;
    m_blocks.push_back(std::move(block));
    return m_blocks.back().get();
  }

  // Value of a variable by name; fails the test when the block has none.
  static double& var(furnace_host::Block& b, const std::string& name) {
    const auto k = b.find_variable(name);
    EXPECT_TRUE(k.has_value()) << name;
    static double dummy = 0.0;
    if (!k) return dummy;
    return b.x()[static_cast<std::size_t>(*k - 1)];
  }

  std::string listing(const std::string& file) {
    furnace_host::flush_units();
    return slurp(m_dir / file);
  }

  static furnace_host::Plugin* s_plugin;
  fs::path m_dir;
  fs::path m_old_cwd;
  std::vector<std::unique_ptr<furnace_host::Block>> m_blocks;
};

inline furnace_host::Plugin* BlockTest::s_plugin = nullptr;

}  // namespace init_test
