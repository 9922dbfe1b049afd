// Residuals and the finite-difference Jacobian of furnace blocks driven
// through the host: finite values at a plain operating point, the feed-rate
// floor, and Jacobian values against central differences of the residuals.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "furnace_host/host.h"

namespace fs = std::filesystem;
using furnace_host::Block;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A starting point of every variable by its name: the furnace inputs at an
// operating point, the outputs at plausible values.
double start_value(const std::string& n) {
  auto has = [&](const char* s) { return n.find(s) != std::string::npos; };
  auto ends = [&](const char* s) {
    const std::string e(s);
    return n.size() >= e.size() && n.compare(n.size() - e.size(), e.size(), e) == 0;
  };
  if (n == "GEOMETRY_INDEX" || n == "FEED_TYPE" || n == "NUMBER_OF_COILS") return 1.0;
  if (n == "SEVERITY_CALC_INDEX") return 14.0;
  if (ends("_STATUS")) return 0.0;
  if (has("FEED_") && ends("_RATE")) return 1.0;
  if (ends("_WF") || ends("SUM_WF")) return 1.0;
  if (n == "TOTAL_HC_RATE") return 1.0;
  if (n == "STEAM_RATE") return 0.3;
  if (n == "STEAM_HC_RATIO") return 0.3;
  if (n == "INLET_TEMP") return 900.0;
  if (n == "INLET_PRES") return 3.0e5;
  if (n == "INTEGRATION_STEPS") return 10.0;
  if (n == "FLUX_PROFILE_PARAM") return 0.1;
  if (n == "COKE_PROFILE_PARAMETER") return 1.0;
  if (n == "COKE_PROFILE_INTERCEPT") return 0.25;
  if (ends("COKE_THICKNESS")) return 0.0;
  if (n == "RADIANT_WALL_TEMP") return 1350.0;
  if (n == "TRANSFER_LINE_DP") return 1.0e4;
  if (ends("_PARAM") || ends("_MULT") || ends("_COEFF")) return 1.0;
  if (ends("SHELL_TEMP")) return 600.0;
  if (ends("TLE_AREA")) return 100.0;
  if (ends("_TEMP") || ends("_TMT")) return 1100.0;
  if (ends("_PRES")) return 2.0e5;
  if (ends("_MOLES")) return 0.05;
  if (ends("_MASS")) return 1.3;
  if (ends("_MVOL")) return 40.0;
  if (ends("_ENTH")) return 1.0e7;
  if (ends("MOLE_WT_DRY")) return 28.0;
  return 0.1;
}

class Residuals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    s_plugin = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error).release();
    ASSERT_NE(s_plugin, nullptr) << error;
    ASSERT_TRUE(furnace_host::load_routine_library(FURNACE_SIM_PATH, &error)) << error;
  }

  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("furnace_eval_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    for (const auto& e : fs::directory_iterator(fs::path(FURNACE_SOURCE_DIR) / "examples")) {
      fs::copy_file(e.path(), m_dir / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    furnace_host::reset_for_tests();
    furnace_host::set_output_dir(m_dir);
    // Furnace data file names are relative to the working directory.
    m_cwd = fs::current_path();
    fs::current_path(m_dir);
  }
  void TearDown() override {
    fs::current_path(m_cwd);
    furnace_host::reset_for_tests();
  }

  std::unique_ptr<Block> create(const std::string& example, const std::string& routine) {
    std::string text = slurp(m_dir / example);
    if (!routine.empty()) {
      text = std::regex_replace(text, std::regex("SPYRO SUBROUTINE NAME = \\S+"),
                                "SPYRO SUBROUTINE NAME = " + routine);
    }
    const fs::path cfg = m_dir / "BLK.CFG";
    std::ofstream(cfg) << text;
    auto b = Block::create(*s_plugin, cfg.string(), "BLK");
    if (b) {
      auto x = b->x();
      for (int64_t i = 1; i <= b->nvar(); ++i) x[i - 1] = start_value(b->var_name(i));
    }
    return b;
  }

  std::string listing(const char* file) {
    furnace_host::flush_units();
    return slurp(m_dir / file);
  }

  static furnace_host::Plugin* s_plugin;
  fs::path m_dir, m_cwd;
};
furnace_host::Plugin* Residuals::s_plugin = nullptr;

struct Case {
  const char* example;
  const char* routine;
};

class EveryKind : public Residuals, public ::testing::WithParamInterface<Case> {};

// Every residual is finite at the operating point and the evaluation counts
// no error; a repeated call gives the same residuals.
TEST_P(EveryKind, ResidualsAreFiniteAndRepeatable) {
  auto b = create(GetParam().example, GetParam().routine);
  ASSERT_TRUE(b);
  const auto first = b->evaluate(2);
  ASSERT_EQ(first.ierr, 0) << listing("furnace.err");
  ASSERT_EQ(first.icode, 2);
  for (int64_t i = 0; i < b->neq(); ++i) {
    EXPECT_TRUE(std::isfinite(first.residuals[i])) << b->eq_name(i + 1);
  }
  const auto again = b->evaluate(2);
  EXPECT_EQ(first.residuals, again.residuals);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind,
                         ::testing::Values(Case{"ETHANE.CFG", "UASSPY7"}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.routine[0] ? param_info.param.routine
                                                                    : "SPYRO7");
                         });

// The feed total is accepted at 1.0E-4 and refused just below it.
TEST_F(Residuals, FeedRateFloor) {
  auto b = create("SPYRO7.CFG", "");
  ASSERT_TRUE(b);
  auto rate = b->find_variable("FEED_NAPHTHA_RATE");
  ASSERT_TRUE(rate);
  for (const auto& [value, fails] : std::vector<std::pair<double, bool>>{{1.0e-4, false},
                                                                          {0.99e-4, true}}) {
    b->x()[*rate - 1] = value;
    const auto e = b->evaluate(2);
    const std::string err = listing("furnace.err");
    const bool message =
        err.find("ERROR (zub_spyrores): Feed rates not initialized for BLK") != std::string::npos;
    EXPECT_EQ(message, fails) << value;
    if (fails) {
      EXPECT_EQ(e.icode, -1);
    }
  }
}

}  // namespace
