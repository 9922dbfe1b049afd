// The coil's grid: its error estimate against a 16 times finer grid, the
// refinement near choking, a choking flow reported as such, and outputs and
// derivatives that stay smooth on the refined grids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "coil.h"
#include "fgeom.h"
#include "sim_fixture.h"
#include "thermo/thermo.h"

using namespace furnace_sim;

namespace {

const thermo::Database& db() {
  static const thermo::Database d = thermo::Database::load(thermo::Database::default_path());
  return d;
}

std::string example_file(const char* name) {
  return std::string(FURNACE_SOURCE_DIR) + "/examples/" + name;
}

// The ethane example's coil with four passes of 23.75 m: at 2364.6 kg/h
// ethane, steam 0.5 kg/kg, 680 C at the inlet and a wall near 1059 C its
// last pass runs close to choking at an inlet pressure near 3 atm.
CoilData long_coil() {
  CoilData d = read_coil_data(example_file("ethane.fgeom"));
  for (Tube& t : d.tubes) t.length = 23.75;
  d.tl_length = 0.0;
  return d;
}

CoilInputs feed(const CoilModel& m, const char* id, double hc_kg_h, double ratio) {
  CoilInputs in;
  in.mass.assign(m.components().size(), 0.0);
  const auto k = *db().find(id);
  for (std::size_t j = 0; j < m.components().n_react; ++j) {
    if (m.components().db[j] == k) in.mass[j] = hc_kg_h / 3600.0;
  }
  in.mass[m.components().water] = ratio * hc_kg_h / 3600.0;
  return in;
}

CoilInputs grid_case(const CoilModel& m, double wall_c, double p_atm, double steps = 10) {
  CoilInputs in = feed(m, "ETHANE", 2364.6, 0.5);
  in.t_in = 680.0 + 273.15;
  in.p_in = p_atm * 101325.0;
  in.t_wall = wall_c + 273.15;
  in.steps = steps;
  return in;
}

// Every base step of every tube unrefined: the grid before refinement.
CoilGrid base_grid(const CoilModel& m, double steps) {
  CoilGrid g;
  const auto n = static_cast<std::size_t>(std::lround(steps) * m.data().steps_per_unit);
  g.levels.assign(m.data().tubes.size(), std::vector<int>(n, 0));
  return g;
}

// The largest difference of a yield (wt % of the hydrocarbon feed).
double yield_difference(const CoilModel& m, const CoilInputs& in, const CoilResult& a,
                        const CoilResult& b) {
  double hc = 0.0, worst = 0.0;
  for (std::size_t j = 0; j < m.components().n_react; ++j) hc += in.mass[j];
  for (std::size_t j = 0; j < m.components().n_react; ++j) {
    worst = std::max(worst, 100.0 * std::abs(a.mass[j] - b.mass[j]) / hc);
  }
  return worst;
}

}  // namespace

// The fault of a fixed grid near choking: on the requested 10 steps per tube
// the outlet pressure rose with the wall temperature and the call succeeded,
// while 16 times finer the flow chokes. The refined grid reports the choke.
TEST(CoilGrid, ChokingIsReportedNotSteppedAcross) {
  CoilModel m(long_coil(), db(), VectorOrder::k130);
  const CoilGrid coarse = base_grid(m, 10), fine = base_grid(m, 160);
  double before = 0.0;
  for (double wall : {1058.0, 1059.0, 1060.0}) {
    SCOPED_TRACE(wall);
    CoilOptions fixed;
    fixed.grid = &coarse;
    const CoilResult r = m.run(grid_case(m, wall, 3.0), fixed);
    EXPECT_GT(r.tubes.back().p_out, before);  // the fault: a pressure that rises
    EXPECT_FALSE(r.accuracy.within());
    before = r.tubes.back().p_out;
    CoilOptions finer;
    finer.grid = &fine;
    EXPECT_THROW(m.run(grid_case(m, wall, 3.0, 160), finer), std::runtime_error);
    try {
      m.run(grid_case(m, wall, 3.0));
      ADD_FAILURE() << "a choking flow gave results";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("flow chokes in pass 4"), std::string::npos) << e.what();
    }
  }
}

// Near choking the default grid is refined: the outlet pressure falls with the
// wall temperature and agrees with a 16 times finer grid to the stated
// accuracy, or the result says its estimate exceeds it.
TEST(CoilGrid, NearChokingTheRefinedGridMeetsTheStatedAccuracy) {
  CoilModel m(long_coil(), db(), VectorOrder::k130);
  for (double p_atm : {3.01, 3.02, 3.05}) {
    double before = 1e300;
    for (double wall : {1058.0, 1059.0, 1060.0}) {
      SCOPED_TRACE(std::to_string(p_atm) + " atm, wall " + std::to_string(wall) + " C");
      const CoilInputs in = grid_case(m, wall, p_atm);
      const CoilResult r = m.run(in);
      const CoilResult f = m.run(grid_case(m, wall, p_atm, 160));
      EXPECT_GT(r.steps, 40);  // refined
      EXPECT_LT(r.tubes.back().p_out, before);
      before = r.tubes.back().p_out;
      const double dp = std::abs(r.tubes.back().p_out / f.tubes.back().p_out - 1.0);
      const double dt = std::abs(r.tubes.back().t_out - f.tubes.back().t_out);
      const double dy = yield_difference(m, in, r, f);
      if (r.accuracy.within()) {
        EXPECT_LE(dp, kAccuracyP);
        EXPECT_LE(dt, kAccuracyT);
        EXPECT_LE(dy, kAccuracyYield);
      }
      // The estimates bound the errors.
      EXPECT_LE(dp, r.accuracy.p_out);
      EXPECT_LE(dt, r.accuracy.t_out);
      EXPECT_LE(dy, r.accuracy.yield);
    }
  }
}

// On the examples the requested grid is within the stated accuracy, and the
// estimates bound the differences from a 16 times finer grid.
TEST(CoilGrid, EstimatesBoundTheErrorsOfTheExamples) {
  struct Case {
    const char* file;
    const char* feed;
    double ratio, p_kgcm2, wall_c;
  } cases[] = {{"ethane.fgeom", "ETHANE", 0.35, 3.15, 1153.2},
               {"propane.fgeom", "PROPANE", 0.4, 3.8, 1040.0},
               {"propane.fgeom", "PROPANE", 0.4, 3.8, 1120.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at a wall of " + std::to_string(c.wall_c));
    CoilModel m(read_coil_data(example_file(c.file)), db(), VectorOrder::k130);
    CoilInputs in = feed(m, c.feed, 2600.0, c.ratio);
    in.t_in = 650.0 + 273.15;
    in.p_in = c.p_kgcm2 * 98066.5;
    in.t_wall = c.wall_c + 273.15;
    in.steps = 10;
    const CoilResult r = m.run(in);
    in.steps = 160;
    const CoilResult f = m.run(in);
    EXPECT_TRUE(r.accuracy.within());
    EXPECT_TRUE(r.grid == base_grid(m, 10));  // no refinement needed
    EXPECT_LE(std::abs(r.tubes.back().t_out - f.tubes.back().t_out), r.accuracy.t_out);
    EXPECT_LE(std::abs(r.tubes.back().p_out / f.tubes.back().p_out - 1.0), r.accuracy.p_out);
    in.steps = 10;
    EXPECT_LE(yield_difference(m, in, r, f), r.accuracy.yield);
  }
}

// The refined grid is the same for a point and its neighbours at the steps of
// the block's differences, so that their outputs stay smooth; the tangents of
// the refined grid are the derivatives of its outputs.
TEST(CoilGrid, RefinedGridIsSmoothAndDifferentiated) {
  CoilModel m(long_coil(), db(), VectorOrder::k130);
  const CoilInputs base = grid_case(m, 1059.0, 3.02);
  const CoilResult r0 = m.run(base);
  ASSERT_GT(r0.steps, 40);
  // Refined where it is needed: at the inlet, where the gas heats fastest,
  // and most towards the coil outlet, where the flow nears choking.
  int finest = 0;
  for (const auto& tube : r0.grid.levels) {
    for (int l : tube) finest = std::max(finest, l);
  }
  EXPECT_GT(r0.grid.levels.front().front(), 0);
  EXPECT_EQ(r0.grid.levels.back().back(), finest);
  EXPECT_GT(finest, r0.grid.levels.front().front());
  double p[3];
  for (int k = -1; k <= 1; ++k) {
    for (double rel : {1e-5, 1e-9}) {
      CoilInputs in = base;
      in.t_wall *= 1.0 + k * rel;
      const CoilResult r = m.run(in);
      EXPECT_TRUE(r.grid == r0.grid) << k * rel;
      if (rel == 1e-9) p[k + 1] = r.tubes.back().p_out;
    }
  }
  const double second = std::abs(p[2] - 2 * p[1] + p[0]) / p[1];
  char text[32];
  std::snprintf(text, sizeof text, "%.3e", second);
  RecordProperty("second_difference_relative", text);
  EXPECT_LT(second, 1e-10);

  CoilInputs dir = base;
  std::fill(dir.mass.begin(), dir.mass.end(), 0.0);
  dir.t_in = dir.p_in = dir.flux_profile = dir.heat_transfer = dir.fouling = 0.0;
  dir.coke_conductivity = dir.coking = dir.friction = 0.0;
  dir.t_wall = 1.0;
  CoilResult rt;
  std::vector<CoilResult> tangents;
  ASSERT_TRUE(m.run_with_tangents(base, std::span<const CoilInputs>(&dir, 1), rt, tangents));
  ASSERT_EQ(tangents.size(), 1u);
  EXPECT_TRUE(rt.grid == r0.grid);
  CoilOptions same;
  same.grid = &r0.grid;
  CoilInputs up = base, down = base;
  up.t_wall += 0.01;
  down.t_wall -= 0.01;
  const double fd =
      (m.run(up, same).tubes.back().p_out - m.run(down, same).tubes.back().p_out) / 0.02;
  EXPECT_LT(fd, 0.0);
  EXPECT_NEAR(tangents[0].tubes.back().p_out, fd, 1e-5 * std::abs(fd));
}

// The tangents' linearisations take values the right-hand side formed at the
// same temperature: none of a call before (at other inputs) or of another
// model reaches a later call's tangents, which are those of a fresh model to
// the bit.
TEST(CoilGrid, TangentsDoNotDependOnTheCallsBefore) {
  const CoilData data = read_coil_data(example_file("ethane.fgeom"));
  CoilModel m(data, db(), VectorOrder::k130);
  const CoilInputs base = grid_case(m, 1100.0, 3.02);
  CoilInputs other = grid_case(m, 1130.0, 3.3);
  other.t_in += 15.0;
  // The wall temperature, and the ethane and steam flows with the pressure.
  std::vector<CoilInputs> dirs(2, base);
  for (CoilInputs& d : dirs) {
    std::fill(d.mass.begin(), d.mass.end(), 0.0);
    d.t_in = d.p_in = d.t_wall = d.flux_profile = d.heat_transfer = d.fouling = 0.0;
    d.coke_conductivity = d.coking = d.friction = 0.0;
  }
  dirs[0].t_wall = 1.0;
  for (std::size_t j = 0; j < base.mass.size(); ++j) dirs[1].mass[j] = 0.1 * base.mass[j];
  dirs[1].p_in = 1.0e3;
  auto values = [](const CoilResult& r, const std::vector<CoilResult>& t) {
    std::vector<double> v;
    for (const CoilResult* x : {&r, &t[0], &t[1]}) {
      v.insert(v.end(), x->mass.begin(), x->mass.end());
      for (const TubeResult& tube : x->tubes) {
        v.insert(v.end(), {tube.t_out, tube.p_out, tube.max_tmt, tube.max_flux, tube.max_coking});
      }
    }
    return v;
  };
  auto tangents_of = [&](CoilModel& model, const CoilInputs& in) {
    CoilResult r;
    std::vector<CoilResult> t;
    EXPECT_TRUE(model.run_with_tangents(in, dirs, r, t));
    EXPECT_EQ(t.size(), dirs.size());
    if (t.size() != dirs.size()) t.resize(dirs.size());
    return values(r, t);
  };
  const std::vector<double> first = tangents_of(m, base);
  tangents_of(m, other);
  m.run(other);
  const std::vector<double> again = tangents_of(m, base);
  CoilModel fresh(data, db(), VectorOrder::k130);
  const std::vector<double> own = tangents_of(fresh, base);
  ASSERT_EQ(again.size(), first.size());
  ASSERT_EQ(own.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(again[i], first[i]) << "value " << i;
    EXPECT_EQ(own[i], first[i]) << "value " << i;
  }
  // The directions move the last tube's outlet temperature (the comparison
  // is not of zeros): its entry of each direction's block.
  const std::size_t block = first.size() / 3;
  EXPECT_NE(first[2 * block - 5], 0.0);
  EXPECT_NE(first[3 * block - 5], 0.0);
}

// Through the routine: a coil whose estimate exceeds the stated accuracy even
// on the refined grid (within 0.1 % of the inlet pressure at which the flow
// chokes) returns the warning code with its outputs; a little further from
// choking the refined grid is within it, and a choking flow is the
// integration's failure.
TEST(CoilGrid, RoutineWarnsOfAnInaccurateGrid) {
  using namespace sim_test;
  const auto file = std::filesystem::temp_directory_path() / "furnace_long_coil.fgeom";
  {
    std::ifstream src(example_file("ethane.fgeom"));
    std::stringstream text;
    text << src.rdbuf();
    std::string s = text.str();
    const std::string from = "LENGTH             17.0";
    ASSERT_NE(s.find(from), std::string::npos);
    s.replace(s.find(from), from.size(), "LENGTH             23.75");
    std::ofstream(file) << s;
  }
  struct Case {
    double p_atm, steps;
    int32_t iret;
  } cases[] = {{3.003, 10, FP_WARN_ACCURACY},
               {3.01, 10, FP_OK},
               {3.05, 10, FP_OK},
               {3.00, 10, FP_FAIL_INTEGRATION}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.p_atm) + " atm, steps " + std::to_string(c.steps));
    Operation op;
    op.hc = 2364.6;
    op.ratio = 0.5;
    op.t_in = 680.0;
    op.p_in = c.p_atm * 101325.0 / 98066.5;
    op.wall = 1059.0;
    op.steps = c.steps;
    auto in = spyin(5, op);
    std::vector<double> del(in.size(), 0.0), jac(1);
    std::vector<double> out(static_cast<std::size_t>(fp_spyout_len(5, false)), 0.0);
    EXPECT_EQ(call_uasspy7(file.string(), in, del, out, jac, false), c.iret);
    if (c.iret >= 0) {
      const auto cot = static_cast<std::size_t>(FP_K34_OUT_COT + fp_out_offset(5) - 1);
      EXPECT_GT(out[cot], 800.0);
    }
  }
  // SPYJAC on the refined grid (the tangents of its steps) against central
  // differences of the routine, whose neighbours keep that grid.
  Operation op;
  op.hc = 2364.6;
  op.ratio = 0.5;
  op.t_in = 680.0;
  op.p_in = 3.02 * 101325.0 / 98066.5;
  op.wall = 1059.0;
  auto in = spyin(5, op);
  const std::size_t nin = in.size(), nout = static_cast<std::size_t>(fp_spyout_len(5, false));
  std::vector<double> del(nin, 0.0), jac(nin * nout), out(nout);
  const auto wall = static_cast<std::size_t>(FP_K56_IN_WALL_TEMP - 1);
  const auto pres = static_cast<std::size_t>(FP_K56_IN_PRES - 1);
  del[wall] = del[pres] = 0.001;
  ASSERT_EQ(call_uasspy7(file.string(), in, del, out, jac, false), FP_OK);
  const int base = FP_K34_OUT_SUMMARY + static_cast<int>(fp_out_offset(5));
  const auto p_out = static_cast<std::size_t>(base + FP_SUM_OUT_PRES - 1);
  const auto cot = static_cast<std::size_t>(FP_K34_OUT_COT + fp_out_offset(5) - 1);
  ASSERT_GT(out[static_cast<std::size_t>(base + FP_SUM_STEPS - 1)], 40.0);  // refined
  for (auto [i, h] : {std::pair{wall, 0.01}, std::pair{pres, 1e-5}}) {
    std::vector<double> none(nin, 0.0), one(1), up(nout), down(nout);
    auto a = in, b = in;
    a[i] += h;
    b[i] -= h;
    ASSERT_EQ(call_uasspy7(file.string(), a, none, up, one, false), FP_OK);
    ASSERT_EQ(call_uasspy7(file.string(), b, none, down, one, false), FP_OK);
    for (std::size_t j : {p_out, cot}) {
      const double fd = (up[j] - down[j]) / (2 * h);
      EXPECT_NEAR(jac[i + j * nin], fd, 1e-4 * std::abs(fd))
          << "input " << i + 1 << " output " << j + 1;
    }
  }
  std::filesystem::remove(file);
}
