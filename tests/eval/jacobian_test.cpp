// Jacobian requests of furnace blocks: values against central differences of
// the residual request, grouped columns against one column per group, the
// base residuals returned beside the values, and the work-space check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "eval_fixture.h"
#include "jacobian_check.h"

namespace eval_test {
namespace {

// The relative step of every test here. The block reads DDX once per
// process, so all tests of this program use one value: the block's default.
// (They pass at 1e-6 as well: the exchanger marches its pressure drop itself,
// so the columns that move it by little see no rounding of the inlet pressure.)
constexpr double kDdx = 1.0e-5;

class Jacobian : public EvalTest {};
class JacobianKind : public EvalTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    EvalTest::SetUp();
    furnace_host::set_double("DDX", kDdx);
    furnace_host::set_double("DOFF", 1.0e-3);
  }
  // The block of the case, initialised, so that the furnace works near its
  // operating point.
  std::unique_ptr<Block> initialised() {
    auto b = create(GetParam());
    // The start values suit one radiant coil: a block with a convection
    // section starts from its CFG file's values alone.
    if (b && b->find_variable("NUMBER_OF_PASSES")) std::fill(b->x().begin(), b->x().end(), 0.0);
    if (b && b->initialise() != 0) b.reset();
    return b;
  }
};

// Every nonzero of a set of columns agrees with the central difference of the
// residuals: furnace inputs (the linearised outputs of kinds 5 and 6 and the
// grouped furnace calls of the others) and variables of direct relations
// (whose columns must leave the furnace outputs at the base point's).
TEST_P(JacobianKind, ValuesAgreeWithCentralDifferences) {
  auto b = initialised();
  ASSERT_TRUE(b) << listing("furnace.err");
  const auto jac = b->evaluate(7);
  ASSERT_EQ(jac.ierr, 0) << listing("furnace.err");
  const auto nz = b->nonzeros();
  const std::vector<double> x0(b->x().begin(), b->x().end());
  int compared = 0;
  for (const char* name : {"STEAM_HC_RATIO", "RADIANT_WALL_TEMP", "TOTAL_HC_RATE", "INLET_TEMP",
                           "EFFL_MASS", "EFFL_TEMP", "COIL_HEAT_ABSORBED"}) {
    auto v = b->find_variable(name);
    ASSERT_TRUE(v) << name;
    const double h = 1.0e-5 * (std::fabs(x0[*v - 1]) + 1.0);
    auto xp = x0, xm = x0;
    xp[*v - 1] += h;
    xm[*v - 1] -= h;
    const auto fp = b->evaluate_at(xp, 2), fm = b->evaluate_at(xm, 2);
    ASSERT_EQ(fp.ierr + fm.ierr, 0) << name;
    for (std::size_t p = 0; p < nz.size(); ++p) {
      if (nz[p].second != *v) continue;
      const int64_t i = nz[p].first - 1;
      const double central = (fp.residuals[i] - fm.residuals[i]) / (2 * h);
      ++compared;
      EXPECT_NEAR(jac.jacobian[p], central, 2e-3 * (std::fabs(central) + 1.0))
          << name << " in " << b->eq_name(i + 1);
    }
  }
  EXPECT_GT(compared, 20);
}

// The Jacobian request returns the base residuals beside the values: the
// residuals of a plain residual request at the same point.
TEST_P(JacobianKind, ReturnsTheBaseResiduals) {
  auto b = initialised();
  ASSERT_TRUE(b) << listing("furnace.err");
  const auto plain = b->evaluate(2);
  const auto jac = b->evaluate(7);
  ASSERT_EQ(jac.ierr, 0) << listing("furnace.err");
  ASSERT_EQ(jac.residuals.size(), plain.residuals.size());
  for (std::size_t i = 0; i < plain.residuals.size(); ++i) {
    EXPECT_NEAR(jac.residuals[i], plain.residuals[i], 1e-9 * (std::fabs(plain.residuals[i]) + 1.0))
        << b->eq_name(static_cast<int64_t>(i) + 1);
  }
}

// Perturbing structurally independent columns together gives the values of
// perturbing each column alone.
TEST_P(JacobianKind, GroupedColumnsEqualSingleColumns) {
  auto b = initialised();
  ASSERT_TRUE(b) << listing("furnace.err");
  const std::vector<double> x0(b->x().begin(), b->x().end());
  const auto groups = b->column_groups();
  ASSERT_LT(b->ngroups(), b->nvar());
  const std::vector<int64_t> grouped(groups.begin(), groups.end());
  std::vector<int64_t> single(static_cast<std::size_t>(b->nvar()));
  for (int64_t j = 0; j < b->nvar(); ++j) single[j] = j + 1;
  const int64_t lwork = 4 * (b->nvar() + b->neq() + b->nnz()) + 65536;
  const auto g = evaluate_direct(*s_plugin, *b, x0, 7, grouped, b->ngroups(), lwork);
  const auto s = evaluate_direct(*s_plugin, *b, x0, 7, single, b->nvar(), lwork);
  ASSERT_EQ(g.ierr + s.ierr, 0) << listing("furnace.err");
  const auto nz = b->nonzeros();
  for (std::size_t p = 0; p < nz.size(); ++p) {
    EXPECT_NEAR(g.jacobian[p], s.jacobian[p], 1e-6 * (std::fabs(s.jacobian[p]) + 1.0))
        << b->var_name(nz[p].second) << " in " << b->eq_name(nz[p].first);
  }
}

// A group's columns owe nothing to the groups evaluated before it: numbered in
// the reverse order, the groups give every nonzero the same bits.
TEST_P(JacobianKind, ColumnsDoNotDependOnTheOrderOfTheGroups) {
  auto b = initialised();
  ASSERT_TRUE(b) << listing("furnace.err");
  const std::vector<double> x0(b->x().begin(), b->x().end());
  const auto groups = b->column_groups();
  const int64_t n = b->ngroups();
  const std::vector<int64_t> forward(groups.begin(), groups.end());
  std::vector<int64_t> backward;
  for (int64_t g : groups) backward.push_back(g >= 1 && g <= n ? n + 1 - g : g);
  const int64_t lwork = 4 * (b->nvar() + b->neq() + b->nnz()) + 65536;
  const auto f = evaluate_direct(*s_plugin, *b, x0, 7, forward, n, lwork);
  const auto r = evaluate_direct(*s_plugin, *b, x0, 7, backward, n, lwork);
  ASSERT_EQ(f.ierr + r.ierr, 0) << listing("furnace.err");
  const auto nz = b->nonzeros();
  int64_t differ = 0;
  for (std::size_t p = 0; p < nz.size(); ++p) {
    if (std::memcmp(&f.jacobian[p], &r.jacobian[p], sizeof(double)) == 0) continue;
    if (++differ <= 5) {
      ADD_FAILURE() << b->var_name(nz[p].second) << " in " << b->eq_name(nz[p].first) << ": "
                    << f.jacobian[p] << " and " << r.jacobian[p];
    }
  }
  EXPECT_EQ(differ, 0);
}

// Requests whose groups change between them with the pattern and the group
// count the same (as a solve's do when variables are fixed or freed): a request that
// leaves some groups out differences none of their columns (their values stay
// the 0 the host put there) and gives every other column the bits of the
// request over every group, and the request after it differences them again.
// A furnace input's group (the wall temperature) and a group of direct
// relations only (the heat-loss offset) are left out.
TEST_P(JacobianKind, ColumnsOfGroupsLeftOutOfARequestAreNotDifferenced) {
  auto b = initialised();
  ASSERT_TRUE(b) << listing("furnace.err");
  const std::vector<double> x0(b->x().begin(), b->x().end());
  const auto groups = b->column_groups();
  const int64_t n = b->ngroups();
  const std::vector<int64_t> every(groups.begin(), groups.end());
  std::vector<int64_t> left_out_groups;
  for (const char* name : {"RADIANT_WALL_TEMP", "COIL_HEAT_LOSS_OFFSET"}) {
    const auto v = b->find_variable(name);
    ASSERT_TRUE(v) << name;
    ASSERT_GE(every[*v - 1], 1) << name;
    left_out_groups.push_back(every[*v - 1]);
  }
  auto left_out = [&](int64_t col) {
    return std::find(left_out_groups.begin(), left_out_groups.end(), every[col - 1]) !=
           left_out_groups.end();
  };
  std::vector<int64_t> fewer = every;
  for (int64_t j = 1; j <= b->nvar(); ++j) {
    if (left_out(j)) fewer[j - 1] = 0;
  }
  const int64_t lwork = 4 * (b->nvar() + b->neq() + b->nnz()) + 65536;
  const auto before = evaluate_direct(*s_plugin, *b, x0, 7, every, n, lwork);
  const auto part = evaluate_direct(*s_plugin, *b, x0, 7, fewer, n, lwork);
  const auto after = evaluate_direct(*s_plugin, *b, x0, 7, every, n, lwork);
  ASSERT_EQ(before.ierr + part.ierr + after.ierr, 0) << listing("furnace.err");
  const auto nz = b->nonzeros();
  int64_t left = 0, differ = 0;
  for (std::size_t p = 0; p < nz.size(); ++p) {
    const auto [row, col] = nz[p];
    const bool out = left_out(col);
    if (out) {
      ++left;
      EXPECT_EQ(part.jacobian[p], 0.0) << b->var_name(col) << " in " << b->eq_name(row);
    }
    const bool same_part = out || std::memcmp(&part.jacobian[p], &before.jacobian[p], 8) == 0;
    const bool same_after = std::memcmp(&after.jacobian[p], &before.jacobian[p], 8) == 0;
    if ((!same_part || !same_after) && ++differ <= 5) {
      ADD_FAILURE() << b->var_name(col) << " in " << b->eq_name(row) << ": " << before.jacobian[p]
                    << ", left out " << part.jacobian[p] << ", after " << after.jacobian[p];
    }
  }
  EXPECT_GT(left, 0);
  EXPECT_EQ(differ, 0);
}

// Columns of variables whose value is 0 (trace components of the inlet and
// the effluent, the heat-loss offsets, coke thicknesses, the transfer-line
// pressure drops of kinds 1-2): each of their nonzeros agrees with one-column
// central differences, none comes out as an exact 0 where the residual moves.
TEST_P(JacobianKind, ZeroValuedColumnsAgreeWithCentralDifferences) {
  auto b = initialised();
  ASSERT_TRUE(b) << listing("furnace.err");
  const auto r = jacobian_check::check(*b);
  ASSERT_TRUE(r.evaluated) << r.failure;
  int zero_columns = 0;
  for (const auto& e : r.entries) {
    if (b->x()[static_cast<std::size_t>(e.col - 1)] != 0.0) continue;
    if (e.reference != 0.0) ++zero_columns;
    EXPECT_LE(e.error, 1e-5) << b->eq_name(e.row) << " / " << b->var_name(e.col) << ": block "
                             << e.block << ", central " << e.reference;
  }
  EXPECT_GT(zero_columns, 20);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JacobianKind, ::testing::ValuesIn(every_kind()), case_name);
INSTANTIATE_TEST_SUITE_P(Arrangements, JacobianKind, ::testing::ValuesIn(arrangements()),
                         case_name);

// A variable at 0 is stepped by (typical magnitude of its unit class + DOFF)
// x DDX (the step listing shows it: 1 MW for a heat duty), its column comes
// out exact, and the columns of a group that is not evaluated keep the values
// they had.
TEST_F(Jacobian, StepOfAZeroVariableAndUntouchedColumns) {
  furnace_host::set_double("DDX", kDdx);
  furnace_host::set_double("DOFF", 1.0e-3);
  auto b = create(every_kind()[2], "DEBUG MODE = 2");
  ASSERT_TRUE(b);
  ASSERT_EQ(b->initialise(), 0);
  auto loss = b->find_variable("COIL_HEAT_LOSS_OFFSET");
  ASSERT_TRUE(loss);
  std::vector<double> x0(b->x().begin(), b->x().end());
  x0[*loss - 1] = 0.0;
  // The offset's group is group 1 and the only one evaluated; every other
  // column lies in group 2.
  const auto groups = b->column_groups();
  const int64_t own = groups[*loss - 1];
  std::vector<int64_t> only;
  for (int64_t k : groups) only.push_back(k == own ? 1 : 2);
  const int64_t lwork = 4 * (b->nvar() + b->neq() + b->nnz()) + 65536;
  furnace_host::flush_units();
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  const auto e = evaluate_direct(*s_plugin, *b, x0, 7, only, 1, lwork);
  furnace_host::flush_units();
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(e.ierr, 0) << listing("furnace.err");
  std::optional<double> step;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream w(line);
    std::string tag;
    int64_t g = 0, j = 0, code = 0, icalc = 0;
    double h = 0;
    if (w >> tag >> g >> j >> code >> icalc >> h && tag == "JGROUP,JVAR,ICALC=" && j == *loss) {
      EXPECT_EQ(g, 1);
      step = h;
    }
  }
  ASSERT_TRUE(step) << out;
  EXPECT_DOUBLE_EQ(*step, (1.0e6 + 1.0e-3) * kDdx);
  const auto nz = b->nonzeros();
  bool seen = false;
  for (std::size_t p = 0; p < nz.size(); ++p) {
    if (only[nz[p].second - 1] == 2) {
      EXPECT_EQ(e.jacobian[p], 0.0) << b->var_name(nz[p].second);
    } else if (nz[p].second == *loss) {
      // Coil heat loss = LOSS - OFFSET - RATIO x ABSORBED: -1 up to the rounding
      // of the residual (near 1e-10 W) over a step of 1 W.
      EXPECT_NEAR(e.jacobian[p], -1.0, 1e-6) << b->eq_name(nz[p].first);
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

// The step floor of each unit class, for variables set to 0, in the host's
// units of the EXE setting: 1 (SI) and 2 (coke in mm, coking rates in mm/day).
TEST_F(Jacobian, StepFloorsOfTheUnitClasses) {
  furnace_host::set_double("DDX", kDdx);
  furnace_host::set_double("DOFF", 1.0e-3);
  struct Floor {
    const char* variable;
    double si, exe2;  // typical magnitude with EXE 1 and EXE 2
  };
  const std::vector<Floor> floors = {
      {"COIL_HEAT_LOSS_OFFSET", 1.0e6, 1.0e6},                   // W
      {"TRANSFER_LINE_DP", 1.0e4, 1.0e4},                        // Pa
      {"BRIDGEWALL_TEMP_OFFSET", 10.0, 10.0},                    // K
      {"TUBE_1_FLUX", 1.0e4, 1.0e4},                             // W/m2
      {"TLE_AREA", 100.0, 100.0},                                // m2
      {"TLE_U", 100.0, 100.0},                                   // W/(m2 K)
      {"TLE_UA", 1.0e4, 1.0e4},                                  // W/K
      {"EFFL_MASS", 1.0, 1.0},                                   // kg/s
      {"EFFL_MOLES", 0.05, 0.05},                                // kmol/s
      {"EFFL_ENTH", 1.0e7, 1.0e7},                               // J/kmol
      {"EFFL_MVOL", 10.0, 10.0},                                 // m3/kmol
      {"INLET_PROPANE", 1.0, 1.0},                               // fraction
      {"COKE_THICKNESS", 1.0e-3, 1.0},                           // m, mm
      {"TUBE_1_COKING_RATE", 1.0e-8, 1.0e-8 * 1.0e3 * 86400.0},  // m/s, mm/day
  };
  for (const int64_t exe : {1, 2}) {
    SCOPED_TRACE("EXE " + std::to_string(exe));
    furnace_host::set_int("EXE", exe);
    auto b = create(every_kind()[0], "DEBUG MODE = 2");
    ASSERT_TRUE(b);
    std::vector<double> x0(b->x().begin(), b->x().end());
    std::map<int64_t, double> expected;
    for (const Floor& f : floors) {
      auto v = b->find_variable(f.variable);
      ASSERT_TRUE(v) << f.variable;
      x0[*v - 1] = 0.0;
      expected[*v] = ((exe == 1 ? f.si : f.exe2) + 1.0e-3) * kDdx;
    }
    const auto groups = b->column_groups();
    const std::vector<int64_t> grouped(groups.begin(), groups.end());
    const int64_t lwork = 4 * (b->nvar() + b->neq() + b->nnz()) + 65536;
    furnace_host::flush_units();
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    const auto e = evaluate_direct(*s_plugin, *b, x0, 7, grouped, b->ngroups(), lwork);
    furnace_host::flush_units();
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(e.ierr, 0) << listing("furnace.err");
    std::map<int64_t, double> steps;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream w(line);
      std::string tag;
      int64_t g = 0, j = 0, code = 0, icalc = 0;
      double h = 0;
      if (w >> tag >> g >> j >> code >> icalc >> h && tag == "JGROUP,JVAR,ICALC=") steps[j] = h;
    }
    for (const auto& [j, h] : expected) {
      ASSERT_TRUE(steps.count(j)) << b->var_name(j);
      EXPECT_NEAR(steps[j], h, 1e-9 * h) << b->var_name(j);
    }
  }
}

// A work array shorter than the base copies need: the box on both units, one
// error, no values.
TEST_F(Jacobian, InsufficientWorkSpace) {
  auto b = create(every_kind()[2]);
  ASSERT_TRUE(b);
  const std::vector<double> x0(b->x().begin(), b->x().end());
  const auto groups = b->column_groups();
  const std::vector<int64_t> grouped(groups.begin(), groups.end());
  furnace_host::flush_units();
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  const auto e =
      evaluate_direct(*s_plugin, *b, x0, 7, grouped, b->ngroups(), 2 * (b->nvar() + b->neq()));
  furnace_host::flush_units();
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(e.ierr, 1);
  EXPECT_EQ(e.icode, -1);
  for (double v : e.jacobian) EXPECT_EQ(v, 0.0);
  const std::string box =
      "\n+------------------------ ERROR ------------------------+\n"
      " Insufficient Jacobian work space for ZUB_SPYRO models.\n"
      "+-------------------------------------------------------+\n";
  EXPECT_NE(out.find(box), std::string::npos) << out;
  EXPECT_NE(listing("furnace.err").find(box), std::string::npos) << listing("furnace.err");
}

}  // namespace
}  // namespace eval_test
