// Kinetics and coil-model checks against the published isothermal case and
// against the conservation laws.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "coil.h"
#include "fgeom.h"
#include "kinetics.h"
#include "thermo/thermo.h"

using namespace furnace_sim;

namespace {

// Runs the ethane scheme and the coil model against reference numbers: equilibrium constants
// directly from the loaded scheme, then conversion and weight percentages from a one-tube coil
// held at constant temperature and pressure. The tests share one component database, loaded on
// first use and kept for the process. A tube is sized from a volume, feeds are placed by component
// id, and outlet flows are looked up the same way.
const thermo::Database& db() {
  static const thermo::Database d = thermo::Database::load(thermo::Database::default_path());
  return d;
}

// One straight tube whose volume is `litres`, for plug-flow checks.
CoilData reactor(const char* scheme, double litres) {
  CoilData d;
  d.kinetics = data_directory() / "kinetics" / scheme;
  Tube t;
  t.inner_diameter = 0.1;
  t.wall = 0.008;
  // Length is volume over bore area, where 0.01 is the diameter squared, so the two must change
  // together; 15.05 litres gives about 1.916 m.
  t.length = litres * 1e-3 / (std::numbers::pi * 0.25 * 0.01);
  d.tubes.push_back(t);
  return d;
}

// Yields 0 for a component at or past n_react, even if it flows; the id must exist in the database
// because the lookup is dereferenced unchecked.
double mass_of(const CoilModel& m, const char* id, std::span<const double> mass) {
  const auto k = *db().find(id);
  for (std::size_t j = 0; j < m.components().size(); ++j) {
    if (m.components().db[j] == k && j < m.components().n_react) return mass[j];
  }
  return 0.0;
}

void set_mass(const CoilModel& m, const char* id, double kg_s, std::vector<double>& mass) {
  const auto k = *db().find(id);
  for (std::size_t j = 0; j < m.components().size(); ++j) {
    if (m.components().db[j] == k) {
      mass[j] = kg_s;
      return;
    }
  }
  // FAIL returns from this helper only, so the caller would carry on with that flow still unset.
  FAIL() << id;
}

}  // namespace

TEST(Kinetics, EquilibriumConstantsFromNasaDataMatchThePublishedCheck) {
  const Scheme s = Scheme::load(data_directory() / "kinetics" / "ethane.kin", db());
  // About 1.33e-2 (step 1) and 1.11e-2 (step 5) kmol/m3 at 800 C.
  EXPECT_NEAR(s.kc(s.reactions()[0], 1073.15), 1.33e-2, 0.02e-2);
  EXPECT_NEAR(s.kc(s.reactions()[2], 1073.15), 1.11e-2, 0.02e-2);
}

TEST(Kinetics, IsothermalEthaneCheck) {
  // 840 C, 1.55 atm, 3.6 kmol/h ethane with 2.4034 kmol/h steam, 15.05 L.
  const double mw_c2h6 = db()[*db().find("ETHANE")].mw;
  const double mw_h2o = db()[*db().find("WATER")].mw;
  auto run = [&](double litres) {
    CoilModel m(reactor("ethane.kin", litres), db(), VectorOrder::k130);
    CoilInputs in;
    in.mass.assign(m.components().size(), 0.0);
    // Feeds go from kmol/h to kg/s: 3.6 / 3600 is 0.001 kmol/s, times the molar mass.
    set_mass(m, "ETHANE", 3.6 / 3600 * mw_c2h6, in.mass);
    set_mass(m, "WATER", 2.4034 / 3600 * mw_h2o, in.mass);
    in.t_in = 840 + 273.15;
    in.p_in = 1.55 * 101325;
    in.steps = 50;
    CoilOptions opt;
    opt.isothermal = true;
    opt.pressure_drop = false;
    CoilResult r = m.run(in, opt);
    const double conv = 1.0 - mass_of(m, "ETHANE", r.mass) / (3.6 / 3600 * mw_c2h6);
    return std::make_pair(conv, std::make_pair(r, std::vector<double>(r.mass)));
  };
  EXPECT_NEAR(run(15.05).first, 0.5931, 0.001);
  const auto [conv, rr] = run(14.94);
  EXPECT_NEAR(conv, 0.5910, 0.001);
  CoilModel m(reactor("ethane.kin", 14.94), db(), VectorOrder::k130);
  const auto& mass = rr.second;
  double hc = 0.0;
  // Percentages are taken over the reacting components alone, so fixed flows do not dilute them.
  for (std::size_t j = 0; j < m.components().n_react; ++j) hc += mass[j];
  struct Case {
    const char* id;
    double wt;
  } cases[] = {{"HYDROGEN", 3.77},  {"METHANE", 2.11}, {"ETHYLENE", 49.7},  {"ETHANE", 40.9},
               {"PROPYLENE", 0.43}, {"PROPANE", 0.72}, {"ACETYLENE", 0.46}, {"BUTADIENE", 1.90}};
  for (const Case& c : cases) {
    EXPECT_NEAR(100 * mass_of(m, c.id, mass) / hc, c.wt, 0.05) << c.id;
  }
}
