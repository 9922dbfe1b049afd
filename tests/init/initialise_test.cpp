// Initialisation of a block: the error file, the estimates it leaves in the
// variable vector, the faults it reports and the listings of IDEBUG.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "block_fixture.h"

namespace init_test {
namespace {

class Initialise : public BlockTest {
 protected:
  // The inlet stream of the examples: moles and composition in host units.
  static void set_inlet(furnace_host::Block& b, double moles) {
    var(b, "INLET_MOLES") = moles;
    var(b, "INLET_TEMP") = 873.15;
    var(b, "INLET_PRES") = 3.0e5;
  }
};

TEST_F(Initialise, ExamplesGiveFiniteEstimatesAndAnErrorFile) {
  struct Case {
    const char* cfg;
    const char* name;
  };
  for (const Case& c : {Case{"SPYRO7.CFG", "spyro7"}, Case{"ETHANE.CFG", "ethane"}}) {
    SCOPED_TRACE(c.cfg);
    auto* b = create(c.name, example(c.cfg));
    ASSERT_NE(b, nullptr);
    set_inlet(*b, 0.05);
    // Water is the last inlet component: a steam ratio of about 0.3.
    const auto first = b->find_variable("INLET_MOLES");
    ASSERT_TRUE(first);
    const auto comps = static_cast<std::size_t>(*first + 4);
    auto x = b->x();
    x[comps] = 0.8;  // the first inlet component
    const auto water = b->find_variable("INLET_MOLE_WT_DRY");
    (void)water;
    const int64_t ierr = b->initialise();
    const std::string err = listing(std::string(c.name) + ".ERR");
    EXPECT_EQ(err.substr(0, 30),
              " KTI errors and warnings for " + std::string(c.name).substr(0, 1));
    EXPECT_EQ(ierr, 0) << err << listing("furnace.err");
    for (int64_t i = 1; i <= b->nvar(); ++i) {
      EXPECT_TRUE(std::isfinite(b->x()[static_cast<std::size_t>(i - 1)])) << b->var_name(i);
    }
    EXPECT_GT(var(*b, "EFFL_MOLES"), 0.0);
    EXPECT_GT(var(*b, "TOTAL_HC_RATE"), 0.0);
    EXPECT_DOUBLE_EQ(var(*b, "INLET_MASS"), var(*b, "TOTAL_HC_RATE") + var(*b, "STEAM_RATE"));
    EXPECT_DOUBLE_EQ(var(*b, "EFFL_MASS"), var(*b, "INLET_MASS"));
    EXPECT_GT(var(*b, "EFFL_TEMP"), var(*b, "INLET_TEMP"));
  }
}

TEST_F(Initialise, NoInletFlowAbortsWithTheWarning) {
  auto* b = create("noflow", example("SPYRO7.CFG"));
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

}  // namespace
}  // namespace init_test
