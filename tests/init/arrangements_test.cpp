// Arrangements no bundled example covers, under each routine kind that our
// furnace program serves: the initialised point solves the block's equations
// (every tube, exchanger, venturi and section estimated from the inputs the
// residuals use), and with the example's SPEC values the block converges from
// it. Then what particular arrangements need: each section computes from the
// stream that enters it, and an exchanger never cools the gas to its shell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "block_fixture.h"
#include "furnace_host/solver.h"

namespace init_test {
namespace {

struct Arrangement {
  const char* label;
  const char* example;
  const char* routine;  // "" keeps the example's
  std::vector<std::pair<std::string, std::string>> edits;
  std::string extra;  // lines added
};

const std::string kNoTle = "NUMBER OF TLEs = 0";
const std::string kVenturiFirst = "VENTURI = SONIC\nCONVECTIVE CONFIGURATION FILE";

const std::vector<Arrangement> kArrangements = {
    {"Kind1NoExchanger", "ETHANE.CFG", "USRRAD", {{"NUMBER OF TLEs = 1", kNoTle}}, ""},
    {"Kind1Exchanger", "ETHANE.CFG", "USRRAD", {}, ""},
    {"Kind2Exchanger", "ETHANE.CFG", "PY_USRRAD", {}, ""},
    {"Kind1TwoExchangers", "PROPANE.CFG", "USRRAD", {}, ""},
    {"Kind4Exchanger", "ETHANE.CFG", "UASSPY", {}, ""},
    {"Kind4TwoExchangers", "PROPANE.CFG", "UASSPY", {}, ""},
    {"Kind5TwoExchangers", "PROPANE.CFG", "UASSPY7", {}, ""},
    {"Kind3SonicVenturi", "ETHANE.CFG", "", {}, "VENTURI = SONIC"},
    {"Kind3VenturiAfterConvection",
     "TWOSECT.CFG",
     "",
     {{"VENTURI = NO\n", ""}, {"CONVECTIVE CONFIGURATION FILE", kVenturiFirst}},
     ""},
    {"Kind6BoilerWater250", "SPYRO7.CFG", "", {}, "SPEC TLE_BOILER_WATER_TEMP = 250"},
    // A low inlet pressure (3.6 kg/cm2) and a coil that takes almost half of
    // it: from 0.9 of the inlet pressure the gas chokes in the last pass.
    {"Kind6SonicVenturiLowInletPressure", "SPYRO7.CFG", "", {}, "VENTURI = SONIC"},
    {"Kind6SubsonicVenturiLowInletPressure", "SPYRO7.CFG", "", {}, "VENTURI = SUBSONIC"},
};

void PrintTo(const Arrangement& a, std::ostream* os) { *os << a.label; }

class Arrangements : public BlockTest, public ::testing::WithParamInterface<Arrangement> {
 protected:
  std::string text(const Arrangement& a, bool specs) {
    std::vector<std::pair<std::string, std::string>> edits = a.edits;
    if (a.routine[0] != '\0') {
      edits.push_back(
          {"SPYRO SUBROUTINE NAME = \\S+", std::string("SPYRO SUBROUTINE NAME = ") + a.routine});
    }
    // Without SPEC values nothing pulls a variable from its estimate; the
    // inlet stream, the feeds and the convection passes stay.
    if (!specs) edits.push_back({"\nSPEC (?!NUMBER_OF_PASSES|TLE_BOILER|INLET_|FEED_)[^\n]*", ""});
    return variant(a.example, edits, a.extra);
  }

  furnace_host::Block* initialised(const Arrangement& a, bool specs) {
    auto* b = create("arr", text(a, specs));
    if (b == nullptr) return nullptr;
    const int64_t ierr = b->initialise();
    EXPECT_EQ(ierr, 0) << listing("arr.ERR") << listing("furnace.err");
    return ierr == 0 ? b : nullptr;
  }
};

// Every residual vanishes at the initialised point, relative to the size of
// the terms it balances (enthalpies of 1e8 J/kmol; the venturi outlet's
// temperature row balances enthalpies too; molecular weights of 30).
TEST_P(Arrangements, InitialisedPointSolvesTheEquations) {
  auto* b = initialised(GetParam(), false);
  ASSERT_NE(b, nullptr);
  const auto ev = b->evaluate(2);
  ASSERT_EQ(ev.ierr, 0) << listing("furnace.err");
  for (std::size_t i = 0; i < ev.residuals.size(); ++i) {
    const std::string eq = b->eq_name(static_cast<int64_t>(i + 1));
    const bool enthalpy = eq.find("enth") != std::string::npos || eq == "Venturi Outlet temp";
    // Molecular weights of 30 from example data given to six digits.
    const double scale = enthalpy ? 1e8 : (eq.find("MW dry") != std::string::npos ? 100.0 : 1.0);
    EXPECT_NEAR(ev.residuals[i], 0.0, 1e-6 * scale) << eq;
  }
}

TEST_P(Arrangements, ConvergesFromItsInitialisation) {
  auto* b = initialised(GetParam(), true);
  ASSERT_NE(b, nullptr);
  const auto r = furnace_host::solve_block(*b, furnace_host::SolverOptions{});
  EXPECT_TRUE(r.converged) << r.message;
  // A venturi lowers the pressure.
  if (const auto dp = b->find_variable("VENTURI_DP")) {
    EXPECT_GT(b->x()[static_cast<std::size_t>(*dp - 1)], 0.0);
  }
}

std::string arrangement_name(const ::testing::TestParamInfo<Arrangement>& p) {
  return p.param.label;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Arrangements, ::testing::ValuesIn(kArrangements), arrangement_name);

class Venturi : public BlockTest {};

// The venturi's default start, a ratio of 0.9, moves toward 1 when the coil
// cannot pass the flow from there, and stays a drop; a ratio the CFG file
// gives is kept (and a coil that chokes there is reported as a failure).
TEST_F(Venturi, DefaultStartBacksOffWhereTheCoilChokes) {
  struct Row {
    const char* label;
    const char* example;
    std::string extra;
    double ratio_low, ratio_high;  // the ratio after initialisation
    bool initialises;
  };
  const std::vector<Row> rows = {
      {"default, coil passes", "ETHANE.CFG", "VENTURI = SONIC", 0.9, 0.9, true},
      {"default, coil chokes at 0.9", "SPYRO7.CFG", "VENTURI = SONIC", 0.9 + 1e-9, 1.0 - 1e-9,
       true},
      {"given ratio kept", "SPYRO7.CFG", "VENTURI = SONIC\nSPEC VENTURI_RATIO = 0.99", 0.99, 0.99,
       true},
      {"given ratio where the coil chokes", "SPYRO7.CFG",
       "VENTURI = SONIC\nSPEC VENTURI_RATIO = 0.9", 0.9, 0.9, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto* b = create("ven", variant(row.example, {}, row.extra));
    ASSERT_NE(b, nullptr);
    const int64_t ierr = b->initialise();
    EXPECT_EQ(ierr == 0, row.initialises) << listing("ven.ERR");
    const double ratio = var(*b, "VENTURI_RATIO");
    EXPECT_GE(ratio, row.ratio_low - 1e-12);
    EXPECT_LE(ratio, row.ratio_high + 1e-12);
    if (ierr == 0) {
      EXPECT_GT(var(*b, "VENTURI_DP"), 0.0);
    } else {
      EXPECT_NE(listing("ven.ERR").find("flow chokes"), std::string::npos) << listing("ven.ERR");
    }
  }
}

class Sections : public BlockTest {};

// The radiant coil after a convection section cracks the convection
// section's effluent, not the fresh feed again: its mapping loss is the
// host's and the furnace program's thermodynamic difference alone.
TEST_F(Sections, RadiantCoilComputesFromTheConvectionEffluent) {
  auto* b = create("twosect", example("TWOSECT.CFG"));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->initialise(), 0) << listing("twosect.ERR");
  const double q = var(*b, "COIL_HEAT_ABSORBED");
  ASSERT_GT(q, 0.0);
  EXPECT_LT(std::fabs(var(*b, "COIL_MAPPING_LOSS")), 1e-3 * q);
  const auto r = furnace_host::solve_block(*b, furnace_host::SolverOptions{});
  ASSERT_TRUE(r.converged) << r.message;
  EXPECT_LT(std::fabs(var(*b, "COIL_MAPPING_LOSS")), 1e-3 * var(*b, "COIL_HEAT_ABSORBED"));
}

// The radiant coils after a convection section are NUMBER_OF_COILS per pass:
// with two passes of one coil each, every radiant coil's furnace call
// receives the flow of one pass (the section listing of DEBUG MODE 2 shows
// each section's SPYIN; the hydrocarbon flow per coil is entry 131).
TEST_F(Sections, RadiantCoilsArePassesTimesCoilsPerPass) {
  auto* b = create("twosect", example("TWOSECT.CFG") + "DEBUG MODE = 2\n");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(var(*b, "NUMBER_OF_PASSES"), 0.0);  // its SPEC value comes with initialisation
  ASSERT_EQ(b->initialise(), 0) << listing("twosect.ERR");
  ASSERT_EQ(var(*b, "NUMBER_OF_PASSES"), 2.0);
  ASSERT_EQ(var(*b, "NUMBER_OF_COILS"), 1.0);
  furnace_host::flush_units();
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  const auto e = b->evaluate(2);
  furnace_host::flush_units();
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(e.ierr, 0) << listing("furnace.err");
  // The convection section's SPYIN comes first, the radiant coil's second.
  std::vector<double> flows;
  const std::regex entry(R"(SPYIN\( 131 \)  =  ([-0-9.Ee+]+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), entry); it != std::sregex_iterator();
       ++it) {
    flows.push_back(std::stod((*it)[1]));
  }
  ASSERT_EQ(flows.size(), 2u) << out.substr(0, 2000);
  EXPECT_GT(flows[0], 0.0);
  EXPECT_NEAR(flows[1], flows[0], 1e-9 * flows[0]);
}

// Exchangers that the coil routine computes (kinds 5-6) and those computed
// after the coil see the shell temperature of their approach residuals: the
// gas leaves above it, the log-mean difference is positive.
TEST_F(Sections, ExchangersCoolTheGasTowardsTheirShellTemperature) {
  struct Case {
    const char* example;
    const char* routine;
    std::string extra;
    double shell;  // K; 0: the default's
  };
  for (const Case& c :
       {Case{"PROPANE.CFG", "UASSPY7", "", 0.0},
        Case{"SPYRO7.CFG", "", "SPEC TLE_BOILER_WATER_TEMP = 250", 523.15},
        Case{"PROPANE.CFG", "", "", 0.0}, Case{"PROPANE.CFG", "UASSPY", "", 0.0},
        Case{"PROPANE.CFG", "USRRAD", "", 0.0}, Case{"ETHANE.CFG", "PY_USRRAD", "", 0.0}}) {
    SCOPED_TRACE(std::string(c.example) + " " + c.routine + " " + c.extra);
    std::vector<std::pair<std::string, std::string>> edits;
    if (c.routine[0] != '\0') {
      edits.push_back(
          {"SPYRO SUBROUTINE NAME = \\S+", std::string("SPYRO SUBROUTINE NAME = ") + c.routine});
    }
    auto* b = create("tle", variant(c.example, edits, c.extra));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->initialise(), 0) << listing("tle.ERR");
    int exchangers = 0;
    for (const char* px : {"", "PRI_", "SEC_", "TER_"}) {
      const std::string p = std::string(px) + "TLE_";
      if (!b->find_variable(p + "LMTD")) continue;
      ++exchangers;
      SCOPED_TRACE(p);
      const double shell = var(*b, p + "SHELL_TEMP");
      if (c.shell > 0.0) {
        EXPECT_NEAR(shell, c.shell, 1e-9);
      }
      EXPECT_GT(var(*b, p + "OUTLET_TEMP"), shell);
      EXPECT_GT(var(*b, p + "RIGHT_APPR_TEMP"), 0.0);
      EXPECT_GT(var(*b, p + "LMTD"), 0.0);
      EXPECT_GT(var(*b, p + "UA"), 0.0);
      EXPECT_GT(var(*b, p + "DUTY"), 0.0);
    }
    EXPECT_GT(exchangers, 0);
    m_blocks.clear();
    furnace_host::reset_for_tests();
    furnace_host::set_output_dir(m_dir);
    std::filesystem::remove(m_dir / "tle.ERR");
  }
}

// An exchanger whose shell is hotter than the gas that enters it cannot meet
// its approach temperatures: initialisation says so in the error file.
TEST_F(Sections, ApproachThatCannotBeMetIsReported) {
  auto* b = create("hot", variant("ETHANE.CFG", {}, "SPEC TLE_SHELL_TEMP (C) = 900"));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->initialise(), 0) << listing("hot.ERR");
  const std::string err = listing("hot.ERR");
  EXPECT_NE(err.find("WARNING (zub_spyroini): TLE 1 approach temperatures not positive -- left"),
            std::string::npos)
      << err;
  EXPECT_LT(var(*b, "TLE_LEFT_APPR_TEMP"), 0.0);
  // The residual evaluation at that point says so too.
  ASSERT_EQ(b->evaluate(2).ierr, 0);
  EXPECT_NE(listing("furnace.err")
                .find("WARNING (zub_spyrores): TLE 1 approach temperatures not positive for hot"),
            std::string::npos)
      << listing("furnace.err");
}

// Kinds 1-2 name no data file to their routine: each section's file is given
// to the geometry index before its call, so that the convection section of a
// USRRAD block is computed with the convection file, as under kind 3.
TEST_F(Sections, KindsOneAndTwoComputeEachSectionWithItsOwnFile) {
  std::vector<double> duties;
  for (const char* routine : {"USRSPY", "USRRAD", "PY_USRRAD"}) {
    SCOPED_TRACE(routine);
    auto* b = create("sections",
                     variant("TWOSECT.CFG", {{"SPYRO SUBROUTINE NAME = \\S+",
                                              std::string("SPYRO SUBROUTINE NAME = ") + routine}}));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->initialise(), 0) << listing("sections.ERR");
    duties.push_back(var(*b, "CONV_HEAT_ABSORBED"));
    duties.push_back(var(*b, "COIL_HEAT_ABSORBED"));
    m_blocks.clear();
    furnace_host::reset_for_tests();
    furnace_host::set_output_dir(m_dir);
    std::filesystem::remove(m_dir / "sections.ERR");
  }
  ASSERT_EQ(duties.size(), 6u);
  for (std::size_t i = 2; i < duties.size(); ++i) {
    EXPECT_NEAR(duties[i], duties[i % 2], 1e-9 * duties[i % 2]) << i;
  }
}

}  // namespace
}  // namespace init_test
