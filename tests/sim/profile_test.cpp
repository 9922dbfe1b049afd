// The furnace program's profile along the coil and the exchangers after it:
// that of the last coil calculation at its own inputs (never a point of its
// derivatives), on the grid it kept, ending at the outlets the calculation
// returned.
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

std::size_t rows_of(const std::vector<double>& t) { return t.size() / FP_PROF_COLS; }

// The rows of one section (0 the coil, t exchanger t), FP_PROF_COLS values each.
std::vector<double> section(const std::vector<double>& t, int s) {
  std::vector<double> out;
  for (std::size_t i = 0; i < rows_of(t); ++i) {
    if (cell(t, i, FP_PROF_SECTION) == s) {
      out.insert(out.end(), t.begin() + static_cast<std::ptrdiff_t>(i * FP_PROF_COLS),
                 t.begin() + static_cast<std::ptrdiff_t>((i + 1) * FP_PROF_COLS));
    }
  }
  return out;
}

// An exchanger's rows against what its calculation returned (TLE_OUT_* from
// base, furnace program units) and the coil's outlet row: zone after zone
// from its inlet at 0 to its outlet at `length`, cooling the gas through the
// gas-side and water-side walls, at the coil outlet's composition.
void expect_exchanger_rows(const std::vector<double>& x, const std::vector<double>& out, int base,
                           int zones, double length, const std::vector<double>& coil,
                           double coke_mm) {
  const std::size_t n = rows_of(x);
  ASSERT_GT(n, 4u);
  const std::size_t last = n - 1, coil_out = rows_of(coil) - 1;
  EXPECT_EQ(cell(x, 0, FP_PROF_LENGTH), 0.0);
  EXPECT_EQ(cell(x, 0, FP_PROF_RESIDENCE), 0.0);
  EXPECT_DOUBLE_EQ(cell(x, last, FP_PROF_LENGTH), length);
  EXPECT_EQ(cell(x, 0, FP_PROF_GAS_TEMP), at(out, base + FP_TLE_OUT_IN_TEMP));
  EXPECT_LT(rel(cell(x, last, FP_PROF_GAS_TEMP), at(out, base + FP_TLE_OUT_TEMP)), 1e-12);
  EXPECT_LT(rel(cell(x, last, FP_PROF_PRES), at(out, base + FP_TLE_OUT_PRES)), 1e-12);
  EXPECT_LT(
      rel(cell(x, 0, FP_PROF_PRES) - cell(x, last, FP_PROF_PRES), at(out, base + FP_TLE_OUT_DP)),
      1e-9);
  double wall = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    wall = std::max(wall, cell(x, i, FP_PROF_INNER_WALL_TEMP));
    const auto zone = static_cast<int>(cell(x, i, FP_PROF_TUBE));
    ASSERT_GE(zone, 1);
    ASSERT_LE(zone, zones);
    EXPECT_EQ(cell(x, i, FP_PROF_COKING), at(out, base + FP_TLE_OUT_COKING_BASE + zone)) << i;
    EXPECT_DOUBLE_EQ(cell(x, i, FP_PROF_COKE), coke_mm) << i;
    EXPECT_GT(cell(x, i, FP_PROF_GAS_TEMP), cell(x, i, FP_PROF_INNER_WALL_TEMP)) << i;
    EXPECT_GT(cell(x, i, FP_PROF_INNER_WALL_TEMP), cell(x, i, FP_PROF_OUTER_METAL_TEMP)) << i;
    EXPECT_GT(cell(x, i, FP_PROF_FLUX), 0.0) << i;
    EXPECT_GT(cell(x, i, FP_PROF_VELOCITY), 0.0) << i;
    for (int c = FP_PROF_CONVERSION; c < FP_PROF_COKE; ++c) {
      EXPECT_EQ(cell(x, i, c), cell(coil, coil_out, c)) << i << " column " << c;
    }
    if (i == 0) continue;
    if (zone == cell(x, i - 1, FP_PROF_TUBE)) {
      EXPECT_GT(cell(x, i, FP_PROF_LENGTH), cell(x, i - 1, FP_PROF_LENGTH)) << i;
      EXPECT_LT(cell(x, i, FP_PROF_GAS_TEMP), cell(x, i - 1, FP_PROF_GAS_TEMP)) << i;
      EXPECT_LT(cell(x, i, FP_PROF_PRES), cell(x, i - 1, FP_PROF_PRES)) << i;
      EXPECT_GT(cell(x, i, FP_PROF_RESIDENCE), cell(x, i - 1, FP_PROF_RESIDENCE)) << i;
    } else {
      EXPECT_EQ(zone, cell(x, i - 1, FP_PROF_TUBE) + 1.0) << i;
      for (int c : {FP_PROF_LENGTH, FP_PROF_GAS_TEMP, FP_PROF_PRES, FP_PROF_RESIDENCE}) {
        EXPECT_EQ(cell(x, i, c), cell(x, i - 1, c)) << "a zone starts where the one before ends";
      }
    }
  }
  EXPECT_EQ(cell(x, last, FP_PROF_TUBE), zones);
  // Its highest gas-side wall temperature is the exchanger's wall temperature.
  EXPECT_EQ(wall, at(out, base + FP_TLE_OUT_WALL_TEMP));
}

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
    // A call without exchangers has no exchanger rows.
    EXPECT_EQ(section(t, 0), t);
  }
}

// Kinds 5-6 that compute the exchangers: their rows follow the coil's, one
// section per exchanger, each ending at the outlet the call returned; with
// derivatives (of coil and exchanger inputs alike) the rows are the plain
// call's.
TEST(ExchangerProfile, ExchangersOfTheCallFollowTheCoil) {
  struct Case {
    const char* name;
    const char* file;
    int tles;
    bool derivatives;
    std::vector<std::pair<int, double>> feed;
    double hc, p_in, wall;
    std::vector<int> zones;
    std::vector<double> lengths;
  };
  const std::vector<Case> cases = {
      {"ethane, one exchanger",
       "ethane.fgeom",
       1,
       false,
       {{5, 100.0}},
       2600,
       3.15,
       1153.2,
       {3},
       {7.0}},
      {"propane, two exchangers",
       "propane.fgeom",
       2,
       false,
       {{8, 100.0}},
       2800,
       3.6,
       1047,
       {3, 2},
       {6.5, 8.0}},
      {"propane, two exchangers, with derivatives",
       "propane.fgeom",
       2,
       true,
       {{8, 100.0}},
       2800,
       3.6,
       1047,
       {3, 2},
       {6.5, 8.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = example(c.file);
    Operation op;
    op.feed = c.feed;
    op.hc = c.hc;
    op.p_in = c.p_in;
    op.wall = c.wall;
    auto in = spyin(5, op, c.tles);
    const std::size_t nin = in.size(), nout = static_cast<std::size_t>(fp_spyout_len(5, true));
    std::vector<double> none(nin, 0.0), out(nout), jac(1);
    ASSERT_EQ(call_uasspy7(file, in, none, out, jac, true), FP_OK);
    int32_t iret = 99;
    const std::vector<double> plain = profile(&iret);
    ASSERT_EQ(iret, FP_OK);
    if (c.derivatives) {
      std::vector<double> del(nin, 0.0);
      const int tle1 = FP_K5_IN_TLE_BASE, tle2 = tle1 + FP_K56_TLE_IN_LEN;
      for (int pos : std::initializer_list<int>{FP_K56_IN_WALL_TEMP, FP_K5_IN_TEMP,
                                                tle1 + FP_K56_TLE_IN_COKE_BASE + 1,
                                                tle2 + FP_K56_TLE_IN_WATER_TEMP}) {
        del[static_cast<std::size_t>(pos - 1)] = 0.001;
      }
      jac.assign(nin * nout, 0.0);
      std::vector<double> o(nout);
      ASSERT_EQ(call_uasspy7(file, in, del, o, jac, true), FP_OK);
      EXPECT_EQ(o, out);
      EXPECT_EQ(profile(&iret), plain);
    }
    const std::vector<double> coil = section(plain, 0);
    ASSERT_GT(rows_of(coil), 4u);
    // The coil first, then the exchangers in order, nothing else.
    std::size_t rows = rows_of(coil);
    EXPECT_EQ(std::vector<double>(plain.begin(),
                                  plain.begin() + static_cast<std::ptrdiff_t>(coil.size())),
              coil);
    for (int t = 1; t <= c.tles; ++t) {
      SCOPED_TRACE("exchanger " + std::to_string(t));
      const std::vector<double> x = section(plain, t);
      rows += rows_of(x);
      const auto tu = static_cast<std::size_t>(t - 1);
      expect_exchanger_rows(x, out, FP_K5_OUT_TLE_BASE + FP_K56_TLE_OUT_LEN * (t - 1), c.zones[tu],
                            c.lengths[tu], coil, 0.1);
    }
    EXPECT_EQ(rows, rows_of(plain));
  }
}

// Kinds 1-2 compute the exchangers by a call of their own after the coil's:
// its rows join the coil's profile; a failed one leaves the coil's alone, and
// the next coil call starts afresh.
TEST(ExchangerProfile, ExchangerCallsAfterTheCoilJoinItsProfile) {
  const std::string file = example("ethane.fgeom");
  auto reg = reinterpret_cast<fp_usrradfile_fn>(routine(FP_NAME_USRRADFILE));
  auto k1 = reinterpret_cast<fp_usrrad_fn>(routine(FP_NAME_USRRAD));
  ASSERT_NE(reg, nullptr);
  ASSERT_NE(k1, nullptr);
  auto f = fgeom(file);
  int64_t igeom = 8;
  reg(&igeom, f.data(), static_cast<int64_t>(file.size()));
  Operation op;
  auto in = spyin(1, op);
  const auto n_tlx = static_cast<std::size_t>(FP_K12_TLX_LEN) * FP_MAX_TLES;
  std::vector<double> out(static_cast<std::size_t>(fp_spyout_len(1, false))), wk(64),
      tlxin(n_tlx, 0.0), tlxout(n_tlx, 0.0);
  auto call = [&](int select) {
    in[FP_K12_IN_SELECT - 1] = select;
    int32_t iret = 99;
    k1(&igeom, in.data(), wk.data(), tlxin.data(), out.data(), wk.data(), tlxout.data(), &iret);
    return iret;
  };
  ASSERT_EQ(call(FP_USRRAD_COIL), FP_OK);
  int32_t iret = 99;
  const std::vector<double> coil = profile(&iret);
  ASSERT_EQ(iret, FP_OK);
  tlxin[FP_K12_TLX_IN_PRESENT - 1] = 1;
  tlxin[FP_K12_TLX_IN_SHELL_TEMP - 1] = 315;
  tlxin[FP_K12_TLX_IN_U_INSIDE - 1] = 1;
  tlxin[FP_K12_TLX_IN_U_OUTSIDE - 1] = 1;
  ASSERT_EQ(call(FP_USRRAD_EXCHANGERS), FP_OK);
  std::vector<double> t = profile(&iret);
  EXPECT_EQ(iret, FP_OK);
  EXPECT_EQ(section(t, 0), coil);
  const std::vector<double> x = section(t, 1);
  ASSERT_GT(rows_of(x), 4u);
  EXPECT_EQ(rows_of(t), rows_of(coil) + rows_of(x));
  EXPECT_LT(rel(cell(x, rows_of(x) - 1, FP_PROF_GAS_TEMP), tlxout[FP_K12_TLX_OUT_TEMP - 1]), 1e-12);
  EXPECT_LT(rel(cell(x, 0, FP_PROF_PRES) - cell(x, rows_of(x) - 1, FP_PROF_PRES),
                tlxout[FP_K12_TLX_OUT_DP - 1]),
            1e-9);
  // The same call again keeps one set of rows.
  ASSERT_EQ(call(FP_USRRAD_EXCHANGERS), FP_OK);
  EXPECT_EQ(profile(&iret), t);
  // A failed exchanger call: the coil's rows alone.
  tlxin[FP_K12_TLX_IN_U_INSIDE - 1] = -1;
  ASSERT_EQ(call(FP_USRRAD_EXCHANGERS), FP_FAIL_INPUT);
  EXPECT_EQ(profile(&iret), coil);
  EXPECT_EQ(iret, FP_OK);
  tlxin[FP_K12_TLX_IN_U_INSIDE - 1] = 1;
  ASSERT_EQ(call(FP_USRRAD_EXCHANGERS), FP_OK);
  ASSERT_EQ(call(FP_USRRAD_COIL), FP_OK);
  EXPECT_EQ(profile(&iret), coil);
  // After a failed coil call there is no profile for the exchangers to join.
  in[FP_K12_IN_HC_FLOW - 1] = -1.0;
  ASSERT_EQ(call(FP_USRRAD_COIL), FP_FAIL_INPUT);
  in[FP_K12_IN_HC_FLOW - 1] = op.hc;
  ASSERT_EQ(call(FP_USRRAD_EXCHANGERS), FP_OK);
  EXPECT_TRUE(profile(&iret).empty());
  EXPECT_EQ(iret, FP_FAIL_INPUT);
}

TEST(CoilProfile, FailedCallLeavesNoProfileAndCapacityIsKept) {
  const std::string file = example("ethane.fgeom");
  auto fn = reinterpret_cast<fp_profile_fn>(routine(FP_NAME_PROFILE));
  ASSERT_NE(fn, nullptr);
  Operation op;
  // With the exchanger's rows after the coil's: a table that ends among them.
  {
    auto in = spyin(5, op, 1);
    std::vector<double> del(in.size(), 0.0), out(static_cast<std::size_t>(fp_spyout_len(5, true))),
        jac(1);
    ASSERT_EQ(call_uasspy7(file, in, del, out, jac, true), FP_OK);
    int32_t iret = 99;
    const std::vector<double> all = profile(&iret);
    const std::size_t coil_rows = rows_of(section(all, 0));
    ASSERT_GT(rows_of(all), coil_rows + 3);
    const std::size_t fit = coil_rows + 2;
    std::vector<double> table((fit + 1) * FP_PROF_COLS, -7.0);
    auto capacity = static_cast<int64_t>(fit), rows = int64_t{0};
    fn(&capacity, table.data(), &rows, &iret);
    EXPECT_EQ(iret, FP_OK);
    EXPECT_EQ(rows, static_cast<int64_t>(rows_of(all)));
    EXPECT_TRUE(std::equal(table.begin(),
                           table.begin() + static_cast<std::ptrdiff_t>(fit * FP_PROF_COLS),
                           all.begin()));
    for (std::size_t k = fit * FP_PROF_COLS; k < table.size(); ++k) ASSERT_EQ(table[k], -7.0) << k;
  }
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
