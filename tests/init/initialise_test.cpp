// Initialisation of a block: the error file, the estimates it leaves in the
// variable vector, the faults it reports, and how close its point is to a
// solution of the block's equations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "block_fixture.h"

namespace init_test {
namespace {

// Inlet of the examples, host SI units: kmol/s, K, Pa.
constexpr double kInletMoles = 0.02;
constexpr double kInletTemp = 700.0;
constexpr double kInletPres = 3.09e5;
constexpr double kWaterFraction = 0.37;
// The coil outlet temperature that the ethane example specifies: 835 C.
constexpr double kEthaneCot = 835.0 + 273.15;

class Initialise : public BlockTest {
 protected:
  // The inlet stream: the first inlet component and water (where the inlet
  // list has it) at an operating point that every example's coil handles.
  static void set_inlet(furnace_host::Block& b) {
    var(b, "INLET_MOLES") = kInletMoles;
    var(b, "INLET_TEMP") = kInletTemp;
    var(b, "INLET_PRES") = kInletPres;
    const auto moles = b.find_variable("INLET_MOLES");
    ASSERT_TRUE(moles);
    // INLET_MOLES, TEMP, PRES, ENTH, MVOL, then the components.
    const bool wet = b.find_variable("INLET_WATER").has_value();
    b.x()[static_cast<std::size_t>(*moles + 4)] = wet ? 1.0 - kWaterFraction : 1.0;
    if (wet) var(b, "INLET_WATER") = kWaterFraction;
  }

  furnace_host::Block* initialised(const std::string& name, const std::string& text,
                                   int64_t* ierr) {
    auto* b = create(name, text);
    if (b == nullptr) return nullptr;
    set_inlet(*b);
    *ierr = b->initialise();
    return b;
  }
};

struct Example {
  const char* cfg;
  const char* name;
};
// The examples our furnace program serves: kind 6 (with the exchanger in the
// coil routine) and kind 3 (one and two sections, one and two exchangers).
const std::vector<Example> kExamples = {{"SPYRO7.CFG", "spyro7"},
                                        {"ETHANE.CFG", "ethane"},
                                        {"PROPANE.CFG", "propane"},
                                        {"TWOSECT.CFG", "twosect"}};

TEST_F(Initialise, ExamplesLeaveEveryVariableFiniteWithBalancedEstimates) {
  for (const Example& e : kExamples) {
    SCOPED_TRACE(e.cfg);
    int64_t ierr = -1;
    auto* b = initialised(e.name, example(e.cfg), &ierr);
    ASSERT_NE(b, nullptr);
    const std::string err = listing(std::string(e.name) + ".ERR");
    EXPECT_EQ(ierr, 0) << err;
    EXPECT_EQ(lines_of(err).at(0), " KTI errors and warnings for " + std::string(e.name));
    for (int64_t i = 1; i <= b->nvar(); ++i) {
      EXPECT_TRUE(std::isfinite(b->x()[static_cast<std::size_t>(i - 1)])) << b->var_name(i);
    }
    // Feed side.
    EXPECT_GT(var(*b, "TOTAL_HC_RATE"), 0.0);
    EXPECT_DOUBLE_EQ(var(*b, "INLET_MASS"), var(*b, "TOTAL_HC_RATE") + var(*b, "STEAM_RATE"));
    EXPECT_DOUBLE_EQ(var(*b, "STEAM_HC_RATIO") * var(*b, "TOTAL_HC_RATE"), var(*b, "STEAM_RATE"));
    // Effluent: mass kept, heated, at a lower pressure, with thermodynamic data.
    EXPECT_DOUBLE_EQ(var(*b, "EFFL_MASS"), var(*b, "INLET_MASS"));
    EXPECT_GT(var(*b, "EFFL_MOLES"), 0.0);
    EXPECT_GT(var(*b, "EFFL_TEMP"), kInletTemp);
    EXPECT_LT(var(*b, "EFFL_PRES"), kInletPres);
    EXPECT_GT(var(*b, "EFFL_PRES"), 0.0);
    EXPECT_GT(var(*b, "EFFL_MVOL"), 0.0);
    EXPECT_NE(var(*b, "EFFL_ENTH"), 0.0);
    EXPECT_GT(var(*b, "COIL_HEAT_ABSORBED"), 0.0);
    EXPECT_DOUBLE_EQ(var(*b, "COIL_HEAT_TOTAL"),
                     var(*b, "COIL_HEAT_ABSORBED") + var(*b, "COIL_HEAT_LOSS"));
    EXPECT_DOUBLE_EQ(var(*b, "BRIDGEWALL_TEMP") + var(*b, "BRIDGEWALL_TEMP_OFFSET"),
                     var(*b, "RADIANT_WALL_TEMP"));
    // The dry effluent fractions sum to 1.
    double dry = 0.0;
    for (int64_t i = 1; i <= b->nvar(); ++i) {
      const std::string n = b->var_name(i);
      if (n.rfind("EFFL_", 0) == 0 && n.size() > 7 && n.ends_with("_WF_DRY")) {
        dry += b->x()[static_cast<std::size_t>(i - 1)];
      }
    }
    EXPECT_NEAR(dry, 1.0, 1e-9);
    // The (first) exchanger cools the effluent and raises steam.
    const std::string tle = b->find_variable("TLE_OUTLET_TEMP") ? "TLE_" : "PRI_TLE_";
    EXPECT_LT(var(*b, tle + "OUTLET_TEMP"), var(*b, "EFFL_TEMP"));
    EXPECT_GT(var(*b, tle + "DUTY"), 0.0);
    EXPECT_GT(var(*b, tle + "AREA"), 0.0);
    EXPECT_DOUBLE_EQ(var(*b, tle + "OUTLET_MASS"), var(*b, "EFFL_MASS"));
  }
}

TEST_F(Initialise, SpecifiedCoilOutletTemperatureOutlastsTheEstimates) {
  // The ethane example specifies 835 C; the estimate from the furnace call
  // differs, and the SPEC is what the variable keeps.
  int64_t ierr = -1;
  auto* b = initialised("ethane", example("ETHANE.CFG"), &ierr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(ierr, 0);
  EXPECT_DOUBLE_EQ(var(*b, "COIL_OUTLET_TEMP"), kEthaneCot);
  EXPECT_GT(std::fabs(var(*b, "TUBE_4_OUTLET_TEMP") - kEthaneCot), 1.0);
}

// The furnace equations hold at the initialised point: with no SPEC
// pulling a variable away from its estimate, every residual is close to zero.
// The number of parallel convection passes stays: in one pass the two-section
// example's convection bank chokes.
TEST_F(Initialise, ResidualsVanishAtTheInitialisedPointWithoutSpecs) {
  for (const Example& e : kExamples) {
    SCOPED_TRACE(e.cfg);
    int64_t ierr = -1;
    auto* b =
        initialised(e.name, variant(e.cfg, {{"\nSPEC (?!NUMBER_OF_PASSES)[^\n]*", ""}}), &ierr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(ierr, 0) << listing(std::string(e.name) + ".ERR");
    const auto ev = b->evaluate(2);
    ASSERT_EQ(ev.ierr, 0) << listing("furnace.err");
    for (std::size_t i = 0; i < ev.residuals.size(); ++i) {
      EXPECT_NEAR(ev.residuals[i], 0.0, 1e-6) << b->eq_name(static_cast<int64_t>(i + 1));
    }
  }
}

TEST_F(Initialise, CoilTypeOutsideTheConfigurationsUsesTheFirst) {
  const std::string two =
      "FURNACE CONFIGURATION FILE(1) = ethane.fgeom\n"
      "FURNACE CONFIGURATION FILE(2) = propane.fgeom";
  struct Case {
    const char* coil_type;
    double geometry;
    const char* file;  // the configuration's only file, for the same results
  };
  for (const Case& c : {Case{"5", 1.0, "ethane.fgeom"}, Case{"2", 2.0, "propane.fgeom"}}) {
    SCOPED_TRACE(c.coil_type);
    const std::string line = "FURNACE CONFIGURATION FILE = ethane.fgeom";
    int64_t ierr = -1;
    auto* both = initialised(
        "both", variant("ETHANE.CFG", {{line, two}}, std::string("COIL TYPE = ") + c.coil_type),
        &ierr);
    ASSERT_NE(both, nullptr);
    ASSERT_EQ(ierr, 0) << listing("both.ERR");
    auto* one = initialised(
        "one",
        variant("ETHANE.CFG", {{line, "FURNACE CONFIGURATION FILE = " + std::string(c.file)}}),
        &ierr);
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(var(*both, "GEOMETRY_INDEX"), c.geometry);
    EXPECT_DOUBLE_EQ(var(*both, "EFFL_TEMP"), var(*one, "EFFL_TEMP"));
    EXPECT_DOUBLE_EQ(var(*both, "COIL_HEAT_ABSORBED"), var(*one, "COIL_HEAT_ABSORBED"));
    m_blocks.clear();
  }
}

// The tube-count message of a section whose data file has count tubes while
// the block declares declared; the block names the file by its full path.
std::vector<std::string> tube_count_box(int declared, int count, const std::string& file) {
  return {"",
          "     +---------------------- ERROR ---------------------+",
          "",
          "       Number of tubes declared ( " + std::to_string(declared) + ") is not consistent ",
          "       with \"" + file + "\" furnace data file ( " + std::to_string(count) + ").",
          "",
          "       (Zero tubes means that call to SPRYO subroutine failed)",
          "",
          "     +--------------------------------------------------+",
          "",
          ""};
}

TEST_F(Initialise, ErrorFileReceivesTheFurnaceRoutinesMessages) {
  const std::string file = (m_dir / "ethane.fgeom").string();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> edits;
    std::string extra;
    int64_t ierr;
    std::vector<std::string> err;  // the error file after its header
  };
  // A failing routine reports no tubes, which counts as a second error.
  std::vector<std::string> failed{" Furnace program input error: integration steps out of range"};
  for (const auto& l : tube_count_box(4, 0, file)) failed.push_back(l);
  failed.push_back("USRSPY failure -- CODE =  -2");
  const std::vector<Case> cases = {
      {"routine input error", {}, "ESTIMATE INTEGRATION_STEPS = 20000", 2, failed},
      {"tube count",
       {{"NUMBER OF TUBES = 4", "NUMBER OF TUBES = 3"}},
       "",
       1,
       tube_count_box(3, 4, file)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t ierr = -1;
    auto* b = initialised("fault", variant("ETHANE.CFG", c.edits, c.extra), &ierr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ierr, c.ierr);
    std::vector<std::string> expected{" KTI errors and warnings for fault"};
    expected.insert(expected.end(), c.err.begin(), c.err.end());
    EXPECT_EQ(lines_of(listing("fault.ERR")), expected);
    // Initialisation ended after the call: no estimates for the effluent.
    EXPECT_EQ(var(*b, "EFFL_MOLES"), 0.0);
    m_blocks.clear();
    furnace_host::reset_for_tests();
    furnace_host::set_output_dir(m_dir);
    std::filesystem::remove(m_dir / "fault.ERR");
  }
}

TEST_F(Initialise, NoInletFlowAbortsWithTheWarning) {
  // The example without its inlet stream (and every other SPEC).
  auto* b = create("noflow", variant("SPYRO7.CFG", {{"\nSPEC [^\n]*", ""}}));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->initialise(), 1);
  const std::string err = listing("furnace.err");
  EXPECT_NE(err.find("WARNING (zub_spyroini): no feed stream -- aborting"), std::string::npos)
      << err;
  // Steps before the inlet stream ran: the leading variables have their defaults.
  EXPECT_EQ(var(*b, "GEOMETRY_INDEX"), 1.0);
  EXPECT_EQ(var(*b, "SEVERITY_CALC_INDEX"), 4.0);
  EXPECT_EQ(var(*b, "TOTAL_HC_RATE"), 0.0);
  EXPECT_EQ(listing("noflow.ERR"), " KTI errors and warnings for noflow\n");
}

TEST_F(Initialise, UnsetValuesAreReplacedSetOnesKept) {
  struct Case {
    double held;
    double after;
  };
  for (const Case& c : {Case{5.0e-13, 4.0}, Case{-2.0e-12, -2.0e-12}, Case{7.0, 7.0}}) {
    auto* b = create("unset", example("SPYRO7.CFG"));
    ASSERT_NE(b, nullptr);
    var(*b, "SEVERITY_CALC_INDEX") = c.held;
    b->initialise();
    EXPECT_EQ(var(*b, "SEVERITY_CALC_INDEX"), c.after) << c.held;
    m_blocks.clear();
    furnace_host::reset_for_tests();
    furnace_host::set_output_dir(m_dir);
    std::filesystem::remove(m_dir / "unset.ERR");
  }
}

// A severity calculation that fails at the initial point writes its framed
// message, as in the residual evaluation, to the block's error file: the
// 213-entry example with a naphtha cut that our furnace program does not
// crack leaves no propylene for the default index (ethylene to propylene).
TEST_F(Initialise, SeverityFailureWritesItsFramedMessage) {
  int64_t ierr = -1;
  auto* b = initialised(
      "naphtha",
      variant("SPYRO7.CFG", {{"INLET STREAM COMPONENTS = ETHANE PROPANE",
                              "INLET STREAM COMPONENTS = N-PENTANE I-PENTANE"},
                             {"INLET COMPONENT MAP = ETHANE       C2H6        PROPANE      C3H8",
                              "INLET COMPONENT MAP = N-PENTANE    NC5         I-PENTANE    IC5"},
                             {"\nSPEC SEVERITY_CALC_INDEX[^\n]*", ""}}),
      &ierr);
  ASSERT_NE(b, nullptr);
  const std::string err = listing("naphtha.ERR");
  const std::string frame = " " + std::string(78, '*');
  for (const std::string& line :
       {frame, std::string(" *       Error return from subroutine ZUB_SPYROSEV"),
        std::string("No PROPYLENE in OUTLET stream")}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
}

}  // namespace
}  // namespace init_test
