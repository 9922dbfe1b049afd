// Flows and composition entries negative by round-off, as a Newton solver's
// iterates and a coil's computed outlet carry them.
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

}  // namespace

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
