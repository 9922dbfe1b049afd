// The furnace program's profile along the coil: that of the last coil
// calculation at its own inputs (never a point of its derivatives), on the
// grid it kept, ending at the outlet the calculation returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sim_fixture.h"

using namespace sim_test;

namespace {

double at(const std::vector<double>& v, int pos) { return v[static_cast<std::size_t>(pos - 1)]; }

std::vector<double> profile(int32_t* iret) {
  auto fn = reinterpret_cast<fp_profile_fn>(routine(FP_NAME_PROFILE));
  EXPECT_NE(fn, nullptr);
  if (fn == nullptr) return {};
  int64_t capacity = 0, rows = -1;
  fn(&capacity, nullptr, &rows, iret);
  std::vector<double> t(static_cast<std::size_t>(std::max<int64_t>(rows, 0)) * FP_PROF_COLS);
  capacity = rows;
  fn(&capacity, t.data(), &rows, iret);
  return t;
}

double cell(const std::vector<double>& t, std::size_t row, int col) {
  return t[row * FP_PROF_COLS + static_cast<std::size_t>(col - 1)];
}

double rel(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-300); }

}  // namespace

TEST(CoilProfile, LastCalculationsProfileEndsAtItsOutlet) {
  const std::string file = example("ethane.fgeom");
  struct Case {
    const char* name;
    double wall, steps;
    bool derivatives;
    int32_t iret;
  };
  const Case cases[] = {
      {"plain call", 1153.2, 10, false, FP_OK},
      {"with derivatives", 1153.2, 10, true, FP_OK},
      // One step per tube is too coarse at this wall: the tubes are refined.
      {"refined grid, with derivatives", 1200.0, 1, true, FP_WARN_STEPS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Operation op;
    op.wall = c.wall;
    op.steps = c.steps;
    op.coke = {0.001, 0.002, 0.003, 0.004};
    auto in = spyin(5, op);
    const std::size_t nin = in.size(), nout = static_cast<std::size_t>(fp_spyout_len(5, false));
    std::vector<double> del(nin, 0.0), out(nout), jac(1);
    std::vector<double> none(nin, 0.0), plain_out(nout);
    // The plain call first, so that a profile left from it would pass.
    ASSERT_EQ(call_uasspy7(file, in, none, plain_out, jac, false), c.iret);
    int32_t iret = 99;
    const std::vector<double> plain = profile(&iret);
    ASSERT_EQ(iret, c.iret);
    if (c.derivatives) {
      for (int pos : std::initializer_list<int>{FP_K56_IN_WALL_TEMP, FP_K56_IN_PRES, FP_K5_IN_TEMP,
                                                FP_K5_IN_COKE_BASE + 2}) {
        del[static_cast<std::size_t>(pos - 1)] = 0.001;
      }
      jac.assign(nin * nout, 0.0);
      // A call at another point between, so that the profile must be the last call's.
      auto other = in;
      other[FP_K56_IN_WALL_TEMP - 1] += 20.0;
      std::vector<double> o(nout);
      ASSERT_GE(call_uasspy7(file, other, none, o, jac, false), FP_OK);
    }
    ASSERT_EQ(call_uasspy7(file, in, del, out, jac, false), c.iret);
    const std::vector<double> t = profile(&iret);
    ASSERT_EQ(iret, c.iret);
    const std::size_t n = t.size() / FP_PROF_COLS;
    ASSERT_GT(n, 4u);
    // At its own inputs, not at a point of its differences.
    EXPECT_EQ(t, plain);

    const int off = static_cast<int>(fp_out_offset(5)), sum = FP_K34_OUT_SUMMARY + off;
    EXPECT_LT(rel(cell(t, n - 1, FP_PROF_GAS_TEMP), at(out, FP_K34_OUT_COT + off)), 1e-12);
    EXPECT_LT(
        rel(cell(t, 0, FP_PROF_PRES) - cell(t, n - 1, FP_PROF_PRES), at(out, sum + FP_SUM_COIL_DP)),
        1e-9);
    EXPECT_LT(rel(cell(t, n - 1, FP_PROF_CONVERSION), at(out, sum + FP_SUM_CONVERSION)), 1e-12);
    EXPECT_LT(rel(cell(t, n - 1, FP_PROF_RESIDENCE), at(out, sum + FP_SUM_RESIDENCE)), 1e-12);
    double tmt = 0.0, coking = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      tmt = std::max(tmt, cell(t, i, FP_PROF_OUTER_METAL_TEMP));
      coking = std::max(coking, cell(t, i, FP_PROF_COKING));
    }
    EXPECT_EQ(tmt, at(out, sum + FP_SUM_MAX_TMT));
    EXPECT_EQ(coking, at(out, sum + FP_SUM_MAX_COKING));
    // Each tube's rows: its inlet, then strictly onwards to its outlet, at the
    // tube's own coke.
    for (std::size_t i = 0; i < n; ++i) {
      const double tube = cell(t, i, FP_PROF_TUBE);
      EXPECT_DOUBLE_EQ(cell(t, i, FP_PROF_COKE),
                       1000.0 * op.coke[static_cast<std::size_t>(tube) - 1]);
      if (i == 0) continue;
      if (tube == cell(t, i - 1, FP_PROF_TUBE)) {
        EXPECT_GT(cell(t, i, FP_PROF_LENGTH), cell(t, i - 1, FP_PROF_LENGTH)) << i;
      } else {
        EXPECT_EQ(tube, cell(t, i - 1, FP_PROF_TUBE) + 1.0) << i;
        EXPECT_DOUBLE_EQ(cell(t, i, FP_PROF_LENGTH), cell(t, i - 1, FP_PROF_LENGTH)) << i;
      }
    }
    EXPECT_EQ(cell(t, n - 1, FP_PROF_TUBE), 4.0);
  }
}

TEST(CoilProfile, FailedCallLeavesNoProfileAndCapacityIsKept) {
  const std::string file = example("ethane.fgeom");
  auto fn = reinterpret_cast<fp_profile_fn>(routine(FP_NAME_PROFILE));
  ASSERT_NE(fn, nullptr);
  Operation op;
  auto in = spyin(5, op);
  std::vector<double> del(in.size(), 0.0), out(static_cast<std::size_t>(fp_spyout_len(5, false))),
      jac(1);
  ASSERT_EQ(call_uasspy7(file, in, del, out, jac, false), FP_OK);
  // A table of three rows receives three rows, not one value more.
  std::vector<double> table(4 * FP_PROF_COLS, -7.0);
  int64_t capacity = 3, rows = 0;
  int32_t iret = 99;
  fn(&capacity, table.data(), &rows, &iret);
  EXPECT_EQ(iret, FP_OK);
  EXPECT_GT(rows, 3);
  for (std::size_t k = 3 * FP_PROF_COLS; k < table.size(); ++k) ASSERT_EQ(table[k], -7.0) << k;
  EXPECT_EQ(table[FP_PROF_GAS_TEMP - 1], op.t_in);

  in[FP_K5_IN_HC_FLOW - 1] = -1.0;
  ASSERT_EQ(call_uasspy7(file, in, del, out, jac, false), FP_FAIL_INPUT);
  capacity = 3;
  fn(&capacity, table.data(), &rows, &iret);
  EXPECT_EQ(iret, FP_FAIL_INPUT);
  EXPECT_EQ(rows, 0);
}
