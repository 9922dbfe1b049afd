// Operating points at the edges a Newton solver visits: choking flow, tiny and
// vanishing flow, a wall colder than the gas, very hot walls, no steam, and
// flows negative by round-off. Each gives sound outputs or a failure code with
// a message, never a non-finite output.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchanger.h"
#include "program.h"
#include "sim_fixture.h"

using namespace sim_test;

namespace {

double at(const std::vector<double>& v, int pos) { return v[static_cast<std::size_t>(pos - 1)]; }

struct Call {
  int32_t iret = 0;
  std::string messages;
  std::vector<double> out;
};

Call run(furnace_sim::Program& p, int kind, const std::string& file, const Operation& op,
         int tles = 0, const std::function<void(std::vector<double>&)>& edit = {}) {
  auto in = spyin(kind, op, tles);
  if (edit) edit(in);
  Call c;
  c.out.assign(static_cast<std::size_t>(fp_spyout_len(kind, tles > 0)), 0.0);
  c.iret = p.coil(kind, file, in, c.out, tles > 0, [&](const std::string& s) { c.messages += s; });
  return c;
}

Operation propane_op() {
  Operation op;
  op.feed = {{8, 100.0}};
  op.hc = 2600;
  op.p_in = 3.6;
  op.wall = 1047;
  return op;
}

enum class Expect { sound, failure };

}  // namespace

TEST(Edges, EveryEdgeGivesSoundOutputsOrAFailureWithAMessage) {
  furnace_sim::Program program;
  const std::string ethane = example("ethane.fgeom"), propane = example("propane.fgeom");
  struct Case {
    const char* what;
    int kind;
    const std::string& file;
    Operation op;
    int tles;
    Expect expect;
    const char* message;  // part of the message of a failure
  } cases[] = {
      {"propane at 6200 kg/h chokes in the first pass", 6, propane,
       [] {
         Operation o = propane_op();
         o.hc = 6200;
         o.p_in = 3.15;
         return o;
       }(),
       2, Expect::failure, "flow chokes in pass 1 at "},
      {"ethane at 3600 kg/h and 3 kg/cm2 chokes in the last pass", 5, ethane,
       [] {
         Operation o;
         o.hc = 3600;
         o.p_in = 3.06;
         o.ratio = 0.3;
         o.t_in = 626.85;
         o.wall = 1076.85;
         return o;
       }(),
       0, Expect::failure, "flow chokes in pass 4 at "},
      {"wall below the gas temperature", 5, ethane,
       [] {
         Operation o;
         o.wall = 500;
         return o;
       }(),
       1, Expect::sound, ""},
      {"very hot wall", 5, ethane,
       [] {
         Operation o;
         o.wall = 1400;
         return o;
       }(),
       1, Expect::sound, ""},
      {"no steam", 6, propane,
       [] {
         Operation o = propane_op();
         o.ratio = 0;
         return o;
       }(),
       2, Expect::sound, ""},
      {"tiny flow heated to the wall temperature", 5, ethane,
       [] {
         Operation o;
         o.hc = 50;
         return o;
       }(),
       1, Expect::sound, ""},
      {"vanishing flow", 5, ethane,
       [] {
         Operation o;
         o.hc = 1e-3;
         return o;
       }(),
       1, Expect::failure, "the integration does not converge in pass 1 at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Call r = run(program, c.kind, c.file, c.op, c.tles);
    for (double v : r.out) ASSERT_TRUE(std::isfinite(v));
    const int off = static_cast<int>(fp_out_offset(c.kind));
    if (c.expect == Expect::failure) {
      EXPECT_LT(r.iret, 0);
      EXPECT_NE(r.messages.find(" Furnace program failure: "), std::string::npos) << r.messages;
      EXPECT_NE(r.messages.find(c.message), std::string::npos) << r.messages;
      // No outputs of a failed call.
      EXPECT_EQ(at(r.out, FP_K34_OUT_COT + off), 0.0);
      continue;
    }
    EXPECT_GE(r.iret, 0) << r.messages;
    // Pressure falls along the coil and stays positive.
    double p = c.op.p_in;
    for (int k = 1; k <= 4; ++k) {
      const double pk = at(r.out, FP_K34_OUT_PRES_BASE + off + k);
      EXPECT_LT(pk, p) << "tube " << k;
      EXPECT_GT(pk, 0.0) << "tube " << k;
      p = pk;
    }
    // Yields of a dry effluent: none negative beyond round-off, summing to 100.
    double sum = 0.0;
    for (int q = 1; q <= (c.kind == 6 ? 213 : 128); ++q) {
      EXPECT_GT(at(r.out, q), -1e-6) << "position " << q;
      sum += at(r.out, q);
    }
    EXPECT_NEAR(sum, 100.0, 1e-6);
    const double cot = at(r.out, FP_K34_OUT_COT + off);
    if (c.op.wall < c.op.t_in) {
      // Heat flows out to the colder wall.
      EXPECT_LT(cot, c.op.t_in);
      EXPECT_LT(at(r.out, FP_K34_OUT_HEAT + off), 0.0);
    } else {
      EXPECT_LT(cot, c.op.wall + 15.0);
    }
    if (c.op.hc < 100) {
      EXPECT_NEAR(cot, c.op.wall, 5.0);  // the gas reaches the wall
    }
  }
}

// Composition entries negative by round-off count as zero; larger negative
// entries stay invalid input.
TEST(Edges, CompositionEntriesNegativeByRoundOffCountAsZero) {
  furnace_sim::Program program;
  const std::string file = example("ethane.fgeom");
  Operation op;
  op.feed = {{5, 96}, {8, 3}, {4, 1}};
  const Call clean = run(program, 5, file, op);
  ASSERT_EQ(clean.iret, FP_OK) << clean.messages;
  struct Case {
    double entry;  // at the acetylene position, which the feed leaves empty
    int32_t iret;
  } cases[] = {{-1e-14, FP_OK}, {-5e-7, FP_OK}, {-1e-5, FP_FAIL_INPUT}, {-1.0, FP_FAIL_INPUT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const Call r = run(program, 5, file, op, 0,
                       [&](std::vector<double>& in) { in[FP_K56_IN_COMP + 2 - 1] = c.entry; });
    EXPECT_EQ(r.iret, c.iret) << r.messages;
    if (c.iret == FP_OK) {
      EXPECT_EQ(r.out, clean.out);
    } else {
      EXPECT_NE(r.messages.find("negative or invalid composition entry"), std::string::npos);
    }
  }
}

// The exchanger takes a coil's computed outlet: flows negative by round-off
// count as zero, real negative flows are invalid.
TEST(Edges, ExchangerFeedNegativeByRoundOffCountsAsZero) {
  furnace_sim::Program program;
  furnace_sim::CoilModel& m =
      program.model(example("propane.fgeom"), furnace_sim::VectorOrder::k130);
  const furnace_sim::ComponentSet& cs = m.components();
  furnace_sim::ExchangerInputs xi;
  xi.mass.assign(cs.size(), 0.0);
  xi.mass[0] = 0.3;  // kg/s of the first species
  xi.mass[1] = 0.4;
  xi.mass[cs.water] = 0.25;
  xi.t_in = 1100;
  xi.p_in = 2.0e5;
  xi.t_shell = 588;
  xi.coke.assign(3, 1e-4);
  const furnace_sim::Exchanger& x = m.data().exchangers[0];
  const furnace_sim::ExchangerResult clean = furnace_sim::run_exchanger(m, x, xi);
  auto tiny = xi;
  tiny.mass[2] = -1e-13;
  const furnace_sim::ExchangerResult r = furnace_sim::run_exchanger(m, x, tiny);
  EXPECT_EQ(r.t_out, clean.t_out);
  EXPECT_EQ(r.duty, clean.duty);
  EXPECT_EQ(r.p_out, clean.p_out);
  auto real = xi;
  real.mass[2] = -1e-4;
  EXPECT_THROW(furnace_sim::run_exchanger(m, x, real), std::invalid_argument);
  // An inlet pressure too low for the flow chokes the exchanger's tubes: a
  // failure, not a pressure rising along them.
  for (double p_in : {3.0e4, 1.5e4, 5.0e3}) {
    SCOPED_TRACE(p_in);
    auto low = xi;
    low.p_in = p_in;
    try {
      const furnace_sim::ExchangerResult choked = furnace_sim::run_exchanger(m, x, low);
      ADD_FAILURE() << "outlet pressure " << choked.p_out;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("flow chokes in the exchanger"), std::string::npos)
          << e.what();
    }
  }
}

// The derivative call of kinds 5-6 with exchangers at operating points where
// perturbed coil outlets used to reach the exchangers with negative flows.
TEST(Edges, DerivativeCallsWithExchangersAtSevereOperatingPoints) {
  furnace_sim::Program program;
  const std::string file = example("propane.fgeom");
  for (double wall : {1050.0, 1100.0}) {
    SCOPED_TRACE(wall);
    Operation op = propane_op();
    op.feed = {{8, 90.0}, {4, 2.0}, {2, 1.0}, {7, 3.0}, {1, 0.1}};
    op.hc = 1500;
    op.p_in = 3.15;
    op.wall = wall;
    op.coke = {0.001, 0.002, 0.003, 0.004};
    auto in = spyin(6, op, 2);
    std::vector<double> del(in.size(), 0.0);
    for (int q = 0; q < 213; ++q) del[static_cast<std::size_t>(FP_K56_IN_COMP + q - 1)] = 1e-3;
    for (int pos : {FP_K56_IN_PRES, FP_K56_IN_WALL_TEMP, FP_K6_IN_HC_FLOW, FP_K6_IN_STEAM_RATIO,
                    FP_K6_IN_TEMP}) {
      del[static_cast<std::size_t>(pos - 1)] = 1e-3;
    }
    std::vector<double> out(static_cast<std::size_t>(fp_spyout_len(6, true)));
    std::vector<double> jac(in.size() * out.size());
    std::string messages;
    const int32_t iret = program.coil_with_derivatives(
        6, file, in, del, out, jac, true, [&](const std::string& s) { messages += s; });
    EXPECT_GE(iret, 0) << messages;
    for (double v : jac) ASSERT_TRUE(std::isfinite(v));
    const int t1 = FP_K6_OUT_TLE_BASE;
    EXPECT_GT(at(out, t1 + FP_TLE_OUT_DUTY), 0.0);
  }
}
