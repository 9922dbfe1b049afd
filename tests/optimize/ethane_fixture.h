// The ethane example as a converged simulation, for the optimisation and
// fitting tests: the block library and our furnace program loaded once, the
// examples copied to a scratch directory that is the current directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "furnace_host/host.h"
#include "furnace_host/optimize.h"
#include "furnace_host/solver.h"

namespace optimize_test {

namespace fs = std::filesystem;

// Each test gets its own directory and a reset host, while the plugin is shared. A test calls
// solved_ethane first, since var, value and expr all dereference m_block.
class EthaneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The pointer belongs to this base class, so every suite derived from it shares one load. The
    // release call gives up ownership, and the plugin stays loaded until the process ends.
    if (s_plugin != nullptr) return;
    std::string error;
    s_plugin = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error).release();
    ASSERT_NE(s_plugin, nullptr) << error;
    ASSERT_TRUE(furnace_host::load_routine_library(FURNACE_SIM_PATH, &error)) << error;
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = std::string(info->test_suite_name()) + "_" + info->name();
    // Parameterised tests have slashes in their names, which would otherwise split the leaf into
    // nested directories.
    for (char& ch : leaf) {
      if (ch == '/') ch = '_';
    }
    m_dir = fs::temp_directory_path() / ("furnace_optimize_" + leaf);
    // Clears what an earlier run of the same test left behind.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    for (const auto& e : fs::directory_iterator(fs::path(FURNACE_SOURCE_DIR) / "examples")) {
      fs::copy_file(e.path(), m_dir / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    furnace_host::reset_for_tests();
    furnace_host::set_output_dir(m_dir);
    furnace_host::set_int("STD", furnace_host::get_int("ERR"));
    // Saved before the change so that TearDown can restore it.
    m_cwd = fs::current_path();
    fs::current_path(m_dir);
  }
  void TearDown() override {
    // The block is destroyed first, while the host state and directory it worked in are still in
    // place.
    m_block.reset();
    fs::current_path(m_cwd);
    furnace_host::reset_for_tests();
  }

  // The ethane example created, initialised and solved.
  furnace_host::Block& solved_ethane() {
    // The fixture owns the block, so a second call destroys the first one and ends the life of
    // references to it.
    m_block = furnace_host::Block::create(*s_plugin, (m_dir / "ETHANE.CFG").string(), "ETHANE");
    EXPECT_NE(m_block, nullptr);
    EXPECT_EQ(m_block->initialise(), 0);
    const auto r = furnace_host::solve_block(*m_block, {});
    EXPECT_TRUE(r.converged) << r.message;
    return *m_block;
  }

  // Indices count from 1, hence the subtraction in value. An unknown name fails the test and
  // yields 0.
  int64_t var(const char* name) const {
    const auto i = m_block->find_variable(name);
    EXPECT_TRUE(i.has_value()) << name;
    return i.value_or(0);
  }
  double value(const char* name) const { return m_block->x()[var(name) - 1]; }

  // On a parse error the test is marked failed but goes on with an empty expression.
  furnace_host::Expression expr(const std::string& text) const {
    std::string error;
    auto e = furnace_host::parse_expression(text, *m_block, &error);
    EXPECT_TRUE(e.has_value()) << text << ": " << error;
    return e.value_or(furnace_host::Expression{});
  }

  static inline furnace_host::Plugin* s_plugin = nullptr;
  std::unique_ptr<furnace_host::Block> m_block;
  fs::path m_dir, m_cwd;
};

}  // namespace optimize_test
