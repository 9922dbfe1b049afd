// The coil right-hand side's mixing sums over the components with a flow: a
// fixed component that joins them between two evaluations (as the
// linearisation's columns of components without flow do) counts with its own
// viscosity, whatever the components before it held.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "coil.h"
#include "coil_jacobian.h"
#include "fgeom.h"
#include "thermo/thermo.h"

using namespace furnace_sim;

namespace {

const thermo::Database& db() {
  static const thermo::Database d = thermo::Database::load(thermo::Database::default_path());
  return d;
}

}  // namespace

// For every component the ethane feed does not hold (the lumps, nitrogen, CO,
// ...): the right-hand side at a recorded grid point with that component's
// flow added to the fixed flows equals the one of a feed that holds it. The
// added flows are evaluated first, all of them, so that no earlier evaluation
// at the same temperature has formed their viscosity terms.
TEST(CoilMixing, AFixedFlowAddedAtAPointCountsLikeAFeedThatHoldsIt) {
  const CoilData data = read_coil_data(std::string(FURNACE_SOURCE_DIR) + "/examples/ethane.fgeom");
  CoilModel m(data, db(), VectorOrder::k130);
  const ComponentSet& cs = m.components();
  const std::size_t nr = cs.n_react, nc = cs.size(), n = nr + 4;
  CoilInputs in;
  in.mass.assign(nc, 0.0);
  const auto ethane = *db().find("ETHANE");
  for (std::size_t j = 0; j < nr; ++j) {
    if (cs.db[j] == ethane) in.mass[j] = 0.4;
  }
  in.mass[cs.water] = 0.14;
  in.t_in = 650 + 273.15;
  in.p_in = 3.5e5;
  in.t_wall = 1153.2 + 273.15;
  in.steps = 10;
  in.coke.assign(data.tubes.size(), 0.0);
  CoilRecord rec;
  CoilOptions opt;
  opt.record = &rec;
  m.run(in, opt);
  ASSERT_GT(rec.points.size(), 10u);
  const std::size_t point = rec.points.size() / 2;

  std::vector<std::size_t> absent;
  for (std::size_t j = nr; j < nc; ++j) {
    if (j != cs.water) absent.push_back(j);
  }
  ASSERT_FALSE(absent.empty());
  const double added = 0.05;  // kg/s, an eighth of the ethane
  const std::vector<double> zero_y(n, 0.0), zero_p(kRhsParams, 0.0);
  std::vector<std::vector<double>> by_fixed_flow;
  for (std::size_t j : absent) {
    std::vector<double> dfixed(nc, 0.0), dpar = zero_p;
    dfixed[j] = added / db()[cs.db[j]].mw;
    dpar[kParMassTotal] = added;
    by_fixed_flow.push_back(m.rhs_at(in, rec, point, zero_y, dpar, dfixed));
  }
  for (std::size_t q = 0; q < absent.size(); ++q) {
    const std::size_t j = absent[q];
    SCOPED_TRACE(db()[cs.db[j]].id);
    CoilInputs held = in;
    held.mass[j] = added;
    // The recorded state is scaled by the feed's molar flow, which the
    // component changes: the same flows, temperature and pressure.
    double moles = 0.0, moles_held = 0.0;
    for (std::size_t k = 0; k < nc; ++k) {
      moles += in.mass[k] / db()[cs.db[k]].mw;
      moles_held += held.mass[k] / db()[cs.db[k]].mw;
    }
    const std::vector<double> base =
        m.rhs_at(held, rec, point, zero_y, zero_p, std::vector<double>(nc, 0.0));
    const std::vector<double>& f = by_fixed_flow[q];
    ASSERT_EQ(base.size(), f.size());
    // The species and heat rows in units of the feed's molar flow: scaled back.
    for (std::size_t i = 0; i < f.size(); ++i) {
      double a = f[i], b = base[i];
      if (i < nr || i == nr + 2) {
        a *= moles;
        b *= moles_held;
      }
      EXPECT_NEAR(a, b, 1e-9 * std::abs(b) + 1e-300) << "row " << i;
    }
  }
}
