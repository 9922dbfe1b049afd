// Furnace blocks of the examples (or variants of them) driven through the
// host, each test in a fresh directory that is the working directory and the
// host's output directory; and a direct evaluation call in which the test
// chooses the column groups and the work-array length.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "furnace_host/host.h"

namespace eval_test {

namespace fs = std::filesystem;
using furnace_host::Block;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A starting point of every variable by its name: the furnace inputs at an
// operating point, the outputs at plausible values.
inline double start_value(const std::string& n) {
  auto has = [&](const char* s) { return n.find(s) != std::string::npos; };
  auto ends = [&](const char* s) {
    const std::string e(s);
    return n.size() >= e.size() && n.compare(n.size() - e.size(), e.size(), e) == 0;
  };
  if (n == "GEOMETRY_INDEX" || n == "FEED_TYPE" || n == "NUMBER_OF_COILS") return 1.0;
  if (n == "SEVERITY_CALC_INDEX") return 14.0;
  if (ends("_STATUS")) return 0.0;
  if (has("FEED_") && ends("_RATE")) return 0.7;
  if (ends("_WF") || ends("SUM_WF")) return 1.0;
  // About the design load of the example coils (2500 kg/h hydrocarbon, steam
  // 0.35 kg/kg): far more flow chokes their last pass.
  if (n == "TOTAL_HC_RATE") return 0.7;
  if (n == "STEAM_RATE") return 0.245;
  if (n == "STEAM_HC_RATIO") return 0.35;
  if (n == "INLET_TEMP") return 900.0;
  if (n == "INLET_PRES") return 3.1e5;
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

// The naphtha example of the 213-entry order with light feed components that
// our furnace program cracks (it passes the heavier lumps through unchanged).
inline const std::vector<std::pair<std::string, std::string>> kLightKindSix{
    {"INLET STREAM COMPONENTS = N-PENTANE I-PENTANE", "INLET STREAM COMPONENTS = ETHANE PROPANE"},
    {"INLET COMPONENT MAP = N-PENTANE    NC5         I-PENTANE    IC5",
     "INLET COMPONENT MAP = ETHANE C2H6 PROPANE C3H8"}};

// One example variant: the CFG file, the routine name (empty: the file's
// own), and (pattern, replacement) edits.
struct Case {
  const char* label;
  const char* example;
  const char* routine;
  std::vector<std::pair<std::string, std::string>> edits;
};

inline std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.label;
}
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Calls the block's evaluation entry point the way the host does, with the
// column groups and the work-array length given.
inline furnace_host::Evaluation evaluate_direct(furnace_host::Plugin& plugin, Block& b,
                                                std::vector<double> x, int64_t icode,
                                                const std::vector<int64_t>& groups, int64_t ngroups,
                                                int64_t lwork) {
  const int64_t n = b.nvar(), m = b.neq(), z = b.nnz();
  furnace_host::Evaluation e;
  e.icode = icode;
  e.residuals.assign(static_cast<std::size_t>(m), 0.0);
  e.jacobian.assign(static_cast<std::size_t>(z), 0.0);
  std::vector<int64_t> rowstart(static_cast<std::size_t>(m + 1), 0), cols;
  for (const auto& [row, col] : b.nonzeros()) {
    ++rowstart[static_cast<std::size_t>(row)];
    cols.push_back(col);
  }
  rowstart[0] = 1;
  for (int64_t r = 1; r <= m; ++r) rowstart[r] += rowstart[r - 1];
  std::vector<double> work(static_cast<std::size_t>(std::max<int64_t>(lwork, 1)), 0.0);
  const int64_t iblk = b.iblk(), unused = 0;
  plugin.evaluate(&iblk, &n, &m, &unused, x.data(), e.residuals.data(), e.jacobian.data(),
                  rowstart.data(), cols.data(), &ngroups, groups.data(), work.data(), &lwork,
                  &e.arg14, &e.icode, &e.ierr);
  return e;
}

class EvalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (s_plugin != nullptr) return;
    std::string error;
    s_plugin = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error).release();
    ASSERT_NE(s_plugin, nullptr) << error;
    ASSERT_TRUE(furnace_host::load_routine_library(FURNACE_SIM_PATH, &error)) << error;
  }
  // The plug-in object is the suite's: released with it (the library stays loaded).
  static void TearDownTestSuite() {
    delete s_plugin;
    s_plugin = nullptr;
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& ch : leaf) {
      if (ch == '/') ch = '_';
    }
    // A short directory name per test: the block refuses file names longer
    // than its 128-character field, and test names can be long.
    char tag[32];
    std::snprintf(tag, sizeof tag, "furnace_eval_%016zx", std::hash<std::string>{}(leaf));
    m_dir = fs::temp_directory_path() / tag;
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

  // The block of a variant, every variable at its start_value.
  std::unique_ptr<Block> create(const Case& c, const std::string& extra = "") {
    std::string text = slurp(m_dir / c.example);
    if (c.routine[0] != '\0') {
      text = std::regex_replace(text, std::regex("SPYRO SUBROUTINE NAME = \\S+"),
                                std::string("SPYRO SUBROUTINE NAME = ") + c.routine);
    }
    for (const auto& [from, to] : c.edits) text = std::regex_replace(text, std::regex(from), to);
    text += "\n" + extra + "\n";
    const fs::path cfg = m_dir / "BLK.CFG";
    {
      std::ofstream out(cfg);
      out << text;
    }
    auto b = Block::create(*s_plugin, cfg.string(), "BLK");
    if (b) {
      auto x = b->x();
      for (int64_t i = 1; i <= b->nvar(); ++i) x[i - 1] = start_value(b->var_name(i));
    }
    return b;
  }

  // An evaluation request with what it wrote to the standard unit (the
  // process's standard output).
  furnace_host::Evaluation evaluate_capturing(Block& b, int64_t icode, std::string& out) {
    furnace_host::flush_units();
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    auto e = b.evaluate(icode);
    furnace_host::flush_units();
    std::fflush(stdout);
    out = ::testing::internal::GetCapturedStdout();
    return e;
  }

  // A listing file of the output directory, units flushed first.
  std::string listing(const char* file) {
    furnace_host::flush_units();
    return slurp(m_dir / file);
  }

  static inline furnace_host::Plugin* s_plugin = nullptr;
  fs::path m_dir, m_cwd;
};

// The routine kinds our furnace program serves: 3 (automation object), 4, 5
// and 6 on the ethane example, and 6 on the light variant of the
// 213-entry example.
inline std::vector<Case> every_kind() {
  return {Case{"Kind3", "ETHANE.CFG", "", {}}, Case{"Kind4", "ETHANE.CFG", "UASSPY", {}},
          Case{"Kind5", "ETHANE.CFG", "UASSPY7", {}},
          Case{"Kind6", "SPYRO7.CFG", "", kLightKindSix}};
}

// Arrangements beyond one per kind: the exchangers after the coil of kinds 1,
// 2 and 4, two exchangers in the routine of kind 5, two sections, and a
// venturi after the convection section.
inline std::vector<Case> arrangements() {
  const std::vector<std::pair<std::string, std::string>> venturi_after_convection{
      {"VENTURI = NO\n", ""},
      {"CONVECTIVE CONFIGURATION FILE", "VENTURI = SONIC\nCONVECTIVE CONFIGURATION FILE"}};
  return {Case{"Kind1Exchanger", "ETHANE.CFG", "USRRAD", {}},
          Case{"Kind2TwoExchangers", "PROPANE.CFG", "PY_USRRAD", {}},
          Case{"Kind4TwoExchangers", "PROPANE.CFG", "UASSPY", {}},
          Case{"Kind5TwoExchangers", "PROPANE.CFG", "UASSPY7", {}},
          Case{"Kind3TwoSections", "TWOSECT.CFG", "", {}},
          Case{"Kind1TwoSections", "TWOSECT.CFG", "USRRAD", {}},
          Case{"Kind3VenturiAfterConvection", "TWOSECT.CFG", "", venturi_after_convection}};
}

}  // namespace eval_test
