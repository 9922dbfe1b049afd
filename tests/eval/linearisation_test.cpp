// Kinds 5 and 6 linearise the furnace outputs from the derivative matrix of
// the base call: on the 213-position example the Jacobian's columns of the
// furnace inputs agree with central differences of the residuals.
#include <gtest/gtest.h>

#include "eval_fixture.h"

namespace eval_test {
namespace {

class Linearisation : public EvalTest {};

TEST_F(Linearisation, FurnaceInputColumnsAgreeWithCentralDifferencesOfTheResiduals) {
  auto b = Block::create(*s_plugin, (m_dir / "SPYRO7.CFG").string(), "BLK");
  ASSERT_TRUE(b);
  ASSERT_EQ(b->initialise(), 0) << listing("furnace.err");
  const auto jac = b->evaluate(7);
  ASSERT_EQ(jac.ierr, 0) << listing("furnace.err");
  const auto nz = b->nonzeros();
  const std::vector<double> x0(b->x().begin(), b->x().end());
  int compared = 0;
  double worst = 0.0;
  for (const char* name : {"RADIANT_WALL_TEMP", "INLET_TEMP", "INLET_PRES", "STEAM_HC_RATIO",
                           "FEED_NAPHTHA_RATE", "NUMBER_OF_COILS", "TLE_OUTSIDE_U_PARAM"}) {
    auto v = b->find_variable(name);
    ASSERT_TRUE(v) << name;
    const double h = 1.0e-6 * std::fabs(x0[*v - 1]);
    ASSERT_GT(h, 0.0) << name;
    auto xp = x0, xm = x0;
    xp[*v - 1] += h;
    xm[*v - 1] -= h;
    const auto fp = b->evaluate_at(xp, 2), fm = b->evaluate_at(xm, 2);
    ASSERT_EQ(fp.ierr + fm.ierr, 0) << name;
    for (std::size_t p = 0; p < nz.size(); ++p) {
      if (nz[p].second != *v) continue;
      const int64_t i = nz[p].first - 1;
      const double central = (fp.residuals[i] - fm.residuals[i]) / (2 * h);
      // A row that does not depend on the variable (the dry feed's molecular
      // weight on a single feed's rate) holds round-off of the block's
      // forward differences: nothing to compare.
      if (central == 0.0 && std::fabs(jac.jacobian[p]) < 1e-7) continue;
      const double scale = std::max(std::fabs(central), std::fabs(jac.jacobian[p]));
      worst = std::max(worst, std::fabs(jac.jacobian[p] - central) / scale);
      ++compared;
      EXPECT_NEAR(jac.jacobian[p], central, 1e-5 * scale) << name << " in " << b->eq_name(i + 1);
    }
  }
  EXPECT_GT(compared, 100);
  RecordProperty("worst_relative_difference", std::to_string(worst));
}

}  // namespace
}  // namespace eval_test
