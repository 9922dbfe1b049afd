// Ideal-gas properties of the database species against reference data and against
// their own thermodynamic identities.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "thermo/thermo.h"

namespace {

const thermo::Database& database() {
  static const thermo::Database db =
      thermo::Database::load(std::filesystem::path(FURNACE_SOURCE_DIR) / "data/components.dat");
  return db;
}

const thermo::Species& species(const char* id) {
  const auto i = database().find(id);
  if (!i) throw std::runtime_error(std::string("no species ") + id);
  return database()[*i];
}

constexpr double kJ = 1e6;  // J/kmol per kJ/mol
constexpr double J = 1e3;   // J/(kmol K) per J/(mol K)

// Reference values at 298.15 K (JANAF / NASA tables): enthalpy of formation (kJ/mol),
// cp and entropy at 1 bar (J/(mol K)).
TEST(IdealGas, MatchesReferenceDataAtRoomTemperature) {
  struct Case {
    const char* id;
    double hf, cp, s;
  };
  const std::vector<Case> cases = {
      {"HYDROGEN", 0.0, 28.836, 130.68},   {"NITROGEN", 0.0, 29.124, 191.61},
      {"WATER", -241.826, 33.585, 188.83}, {"CO", -110.53, 29.14, 197.66},
      {"CO2", -393.51, 37.12, 213.79},     {"METHANE", -74.87, 35.69, 186.25},
      {"ACETYLENE", 228.2, 44.04, 200.93}, {"ETHYLENE", 52.47, 42.89, 219.33},
      {"ETHANE", -83.85, 52.49, 229.16},   {"PROPANE", -104.68, 73.6, 270.3},
      {"BENZENE", 82.93, 82.0, 269.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto& s = species(c.id);
    EXPECT_NEAR(thermo::h_ig(s, 298.15) / kJ, c.hf, 0.3);
    EXPECT_NEAR(thermo::cp_ig(s, 298.15) / J, c.cp, 0.003 * c.cp);
    EXPECT_NEAR(thermo::s_ig(s, 298.15) / J, c.s, 0.2);
  }
}

TEST(IdealGas, MatchesReferenceHeatCapacityAtFurnaceTemperature) {
  struct Case {
    const char* id;
    double cp;  // J/(mol K) at 1000 K
  };
  for (const auto& c : std::vector<Case>{
           {"HYDROGEN", 30.20}, {"NITROGEN", 32.70}, {"WATER", 41.27}, {"CO2", 54.31}}) {
    EXPECT_NEAR(thermo::cp_ig(species(c.id), 1000.0) / J, c.cp, 0.003 * c.cp) << c.id;
  }
}

// C2H6 -> C2H4 + H2 at 800 C: reaction enthalpy about 143.3 kJ/mol and equilibrium
// constant Kc = exp(-dG/RT) p0/(RT) of about 1.33e-2 kmol/m3 from these polynomials.
TEST(IdealGas, EthaneDehydrogenationAt800C) {
  const double t = 1073.15;
  const auto& c2h6 = species("ETHANE");
  const auto& c2h4 = species("ETHYLENE");
  const auto& h2 = species("HYDROGEN");
  const double dh = thermo::h_ig(c2h4, t) + thermo::h_ig(h2, t) - thermo::h_ig(c2h6, t);
  EXPECT_NEAR(dh / kJ, 143.3, 0.2);
  const double dg = thermo::g_ig(c2h4, t) + thermo::g_ig(h2, t) - thermo::g_ig(c2h6, t);
  const double kc = std::exp(-dg / (thermo::kGasConstant * t)) * 1e5 / (thermo::kGasConstant * t);
  EXPECT_NEAR(kc, 1.33e-2, 0.01 * 1.33e-2);
}

// h(T2) - h(T1) = integral of cp dT and s(T2) - s(T1) = integral of cp/T dT for every
// species, over the polynomial ranges and across TMID, and past the ranges where cp is
// held at its bound; g = h - T s.
TEST(IdealGas, EnthalpyAndEntropyAreIntegralsOfHeatCapacity) {
  const std::vector<std::pair<double, double>> spans = {
      {298.15, 800.0}, {800.0, 1300.0}, {990.0, 1010.0}, {100.0, 298.15}, {4000.0, 7000.0}};
  for (const auto& s : database().species()) {
    for (auto [t1, t2] : spans) {
      SCOPED_TRACE(s.id + " " + std::to_string(t1) + " .. " + std::to_string(t2));
      // Simpson's rule on 2000 intervals.
      const int n = 2000;
      const double step = (t2 - t1) / n;
      double int_cp = 0.0, int_cp_t = 0.0;
      for (int k = 0; k <= n; ++k) {
        const double t = t1 + k * step;
        const double w = (k == 0 || k == n) ? 1.0 : (k % 2 ? 4.0 : 2.0);
        int_cp += w * thermo::cp_ig(s, t);
        int_cp_t += w * thermo::cp_ig(s, t) / t;
      }
      int_cp *= step / 3.0;
      int_cp_t *= step / 3.0;
      // The two NASA ranges meet at TMID to within a few J/kmol.
      EXPECT_NEAR(thermo::h_ig(s, t2) - thermo::h_ig(s, t1), int_cp, 1e-6 * std::abs(int_cp) + 500);
      EXPECT_NEAR(thermo::s_ig(s, t2) - thermo::s_ig(s, t1), int_cp_t,
                  1e-6 * std::abs(int_cp_t) + 1.0);
    }
    EXPECT_NEAR(thermo::g_ig(s, 900.0), thermo::h_ig(s, 900.0) - 900.0 * thermo::s_ig(s, 900.0),
                1e-9 * std::abs(thermo::h_ig(s, 900.0)) + 1e-3);
  }
}

// The lumps are built from members of the database: PYGAS is the ideal mixture of its
// members (cp and h the mole-fraction means), FUEL-OIL naphthalene plus two CH2 groups.
TEST(IdealGas, PseudoComponentsFollowTheirMembers) {
  const std::vector<std::pair<const char*, double>> pygas = {{"BENZENE", 0.45},
                                                             {"TOLUENE", 0.20},
                                                             {"STYRENE", 0.05},
                                                             {"CYCLOPENTANE", 0.15},
                                                             {"I-PENTANE", 0.15}};
  for (double t : {400.0, 900.0, 1200.0}) {
    double cp = 0.0, h = 0.0, s = 0.0;
    for (auto [id, x] : pygas) {
      cp += x * thermo::cp_ig(species(id), t);
      h += x * thermo::h_ig(species(id), t);
      s += x * (thermo::s_ig(species(id), t) - thermo::kGasConstant * std::log(x));
    }
    EXPECT_NEAR(thermo::cp_ig(species("PYGAS"), t), cp, 1e-6 * cp) << t;
    EXPECT_NEAR(thermo::h_ig(species("PYGAS"), t), h, 1e-6 * std::abs(h) + 1.0) << t;
    EXPECT_NEAR(thermo::s_ig(species("PYGAS"), t), s, 1e-6 * s) << t;

    const double ch2 = thermo::h_ig(species("N-OCTANE"), t) - thermo::h_ig(species("N-HEPTANE"), t);
    EXPECT_NEAR(thermo::h_ig(species("FUEL-OIL"), t),
                thermo::h_ig(species("NAPHTHALENE"), t) + 2 * ch2, 10.0)
        << t;
  }
}

TEST(IdealGas, RefusesTemperaturesThatAreNotPositive) {
  const auto& s = species("METHANE");
  for (double t : {0.0, -10.0, std::nan(""), HUGE_VAL}) {
    EXPECT_THROW(thermo::cp_ig(s, t), std::runtime_error) << t;
    EXPECT_THROW(thermo::h_ig(s, t), std::runtime_error) << t;
    EXPECT_THROW(thermo::s_ig(s, t), std::runtime_error) << t;
    EXPECT_THROW(thermo::g_ig(s, t), std::runtime_error) << t;
  }
}

}  // namespace
