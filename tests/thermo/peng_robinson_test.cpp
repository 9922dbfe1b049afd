// Peng-Robinson mixtures: volume roots against measured data, departure functions
// against thermodynamic identities, and the ideal-gas limit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "thermo/thermo.h"

namespace {

using thermo::Phase;

const thermo::Database& database() {
  static const thermo::Database db =
      thermo::Database::load(std::filesystem::path(FURNACE_SOURCE_DIR) / "data/components.dat");
  return db;
}

std::vector<std::size_t> indices(const std::vector<std::string>& ids) {
  std::vector<std::size_t> out;
  for (const auto& id : ids) out.push_back(database().find(id).value());
  return out;
}

thermo::MixtureProperties pure(const char* id, double t, double p, Phase phase) {
  const auto idx = indices({id});
  const thermo::PengRobinson pr(database(), idx);
  const double x[] = {1.0};
  return pr.evaluate(t, p, x, phase);
}

// A cracked gas leaving the coil, mole fractions.
const std::vector<std::string> kCrackedIds = {"HYDROGEN", "METHANE",   "ACETYLENE", "ETHYLENE",
                                              "ETHANE",   "PROPYLENE", "BUTADIENE", "BENZENE",
                                              "PYGAS",    "FUEL-OIL",  "WATER"};
const std::vector<double> kCrackedX = {0.12, 0.10, 0.005, 0.16,  0.07, 0.02,
                                       0.01, 0.01, 0.01,  0.005, 0.49};

// Compressibility against measured second virial coefficients, Z = 1 + B p / (R T), at
// low pressure (methane B = -42.8, ethane B = -182 cm3/mol at 300 K), and the liquid
// density of propane at 300 K (about 490 kg/m3; Peng-Robinson is a few percent high).
TEST(PengRobinson, VolumesAgreeWithMeasuredData) {
  struct Case {
    const char* id;
    double t, p;
    Phase phase;
    double z, tol;
  };
  const double rt = 8.314462618 * 300.0;
  const std::vector<Case> cases = {
      {"METHANE", 300.0, 1e5, Phase::vapour, 1.0 - 42.8e-6 * 1e5 / rt, 0.001},
      {"ETHANE", 300.0, 1e5, Phase::vapour, 1.0 - 182e-6 * 1e5 / rt, 0.0015},
      {"HYDROGEN", 300.0, 1e5, Phase::vapour, 1.0 + 14.1e-6 * 1e5 / rt, 0.0003},
      {"PROPANE", 300.0, 20e5, Phase::liquid, 20e5 * (44.097 / 490.0) / (1e3 * rt), 0.006},
      // Below the vapour pressure (about 10 bar) propane has both roots.
      {"PROPANE", 300.0, 5e5, Phase::liquid, 5e5 * (44.097 / 490.0) / (1e3 * rt), 0.0015},
      {"PROPANE", 300.0, 5e5, Phase::vapour, 0.91, 0.01},
  };
  for (const auto& c : cases) {
    const auto r = pure(c.id, c.t, c.p, c.phase);
    EXPECT_NEAR(r.z, c.z, c.tol) << c.id << " " << c.p;
    EXPECT_NEAR(r.v, r.z * thermo::kGasConstant * c.t / c.p, 1e-12 * r.v) << c.id;
  }
  // At 20 bar the liquid is the only root: the vapour request gets it too.
  EXPECT_DOUBLE_EQ(pure("PROPANE", 300.0, 20e5, Phase::vapour).z,
                   pure("PROPANE", 300.0, 20e5, Phase::liquid).z);
}

// Departure functions must obey (dh/dp)_T = v - T (dv/dT)_p and cp = (dh/dT)_p, on
// either root, for pure components and mixtures.
TEST(PengRobinson, EnthalpyObeysThermodynamicIdentities) {
  struct Case {
    std::vector<std::string> ids;
    std::vector<double> x;
    double t, p;
    Phase phase;
  };
  const std::vector<Case> cases = {
      {{"METHANE"}, {1.0}, 250.0, 60e5, Phase::vapour},
      {{"PROPANE"}, {1.0}, 300.0, 5e5, Phase::liquid},
      {{"PROPANE"}, {1.0}, 300.0, 5e5, Phase::vapour},
      {{"ETHANE", "PROPANE"}, {0.6, 0.4}, 280.0, 30e5, Phase::liquid},
      {kCrackedIds, kCrackedX, 1100.0, 2.5e5, Phase::vapour},
      {kCrackedIds, kCrackedX, 600.0, 30e5, Phase::vapour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ids[0] + " T " + std::to_string(c.t) + " p " + std::to_string(c.p));
    const auto idx = indices(c.ids);
    const thermo::PengRobinson pr(database(), idx);
    auto at = [&](double t, double p) { return pr.evaluate(t, p, c.x, c.phase); };
    const double dt = 1e-3 * c.t, dp = 1e-4 * c.p;
    const auto base = at(c.t, c.p);
    const double dhdp = (at(c.t, c.p + dp).h - at(c.t, c.p - dp).h) / (2 * dp);
    const double dvdt = (at(c.t + dt, c.p).v - at(c.t - dt, c.p).v) / (2 * dt);
    EXPECT_NEAR(dhdp, base.v - c.t * dvdt, 1e-4 * std::abs(base.v) + 1e-3 * std::abs(dhdp));
    const double dhdt = (at(c.t + dt, c.p).h - at(c.t - dt, c.p).h) / (2 * dt);
    EXPECT_NEAR(base.cp, dhdt, 1e-4 * std::abs(dhdt));
  }
}

// At furnace conditions the cracked gas is nearly ideal; the departure shrinks with
// pressure toward the ideal-gas mixture.
TEST(PengRobinson, ApproachesTheIdealGasMixture) {
  const auto idx = indices(kCrackedIds);
  const thermo::PengRobinson pr(database(), idx);
  const auto ig = thermo::ideal_gas(database(), idx, 1100.0, 2.5e5, kCrackedX);
  EXPECT_DOUBLE_EQ(ig.z, 1.0);
  EXPECT_DOUBLE_EQ(ig.v, thermo::kGasConstant * 1100.0 / 2.5e5);
  double h_sum = 0.0;
  for (std::size_t i = 0; i < idx.size(); ++i)
    h_sum += kCrackedX[i] * thermo::h_ig(database()[idx[i]], 1100.0);
  EXPECT_NEAR(ig.h, h_sum, 1e-9 * std::abs(h_sum));

  const auto real = pr.evaluate(1100.0, 2.5e5, kCrackedX, Phase::vapour);
  EXPECT_NEAR(real.z, 1.0, 2e-3);
  EXPECT_NEAR(real.h, ig.h, 0.1e6);  // within 0.1 kJ/mol
  double last = HUGE_VAL;
  for (double p : {1e6, 1e5, 1e4, 1e2}) {
    const double dev = std::abs(pr.evaluate(1100.0, p, kCrackedX, Phase::vapour).h - ig.h);
    EXPECT_LT(dev, last) << p;
    last = dev;
  }
  EXPECT_LT(last, 10.0);  // J/kmol at 100 Pa
}

// Mole fractions are normalised; species without critical data count as ideal gases.
TEST(PengRobinson, NormalisesFractionsAndTreatsSpeciesWithoutCriticalDataAsIdeal) {
  const auto idx = indices({"ETHANE", "WATER"});
  const thermo::PengRobinson pr(database(), idx);
  const std::vector<double> x = {0.3, 0.7}, x2 = {0.6, 1.4};
  const auto a = pr.evaluate(500.0, 10e5, x, Phase::vapour);
  const auto b = pr.evaluate(500.0, 10e5, x2, Phase::vapour);
  EXPECT_DOUBLE_EQ(a.z, b.z);
  EXPECT_NEAR(a.h, b.h, 1e-12 * std::abs(a.h));

  const thermo::Species& gas = database()[idx[0]];
  // A database holding only the ethane record without its critical constants.
  const auto file = std::filesystem::temp_directory_path() / "thermo_pr_nocrit.dat";
  {
    std::FILE* f = std::fopen(file.string().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f,
                 "component X\nformula C2H6\nmw 30.07\nelements C 2 H 6\nnasa7 %.17g %.17g %.17g\n",
                 gas.t_low, gas.t_mid, gas.t_high);
    std::fprintf(f, "low");
    for (double v : gas.low) std::fprintf(f, " %.17g", v);
    std::fprintf(f, "\nhigh");
    for (double v : gas.high) std::fprintf(f, " %.17g", v);
    std::fprintf(f, "\nend\n");
    std::fclose(f);
  }
  const auto nocrit = thermo::Database::load(file);
  std::filesystem::remove(file);
  const std::size_t only[] = {0};
  const double x1[] = {1.0};
  const auto r = thermo::PengRobinson(nocrit, only).evaluate(300.0, 50e5, x1, Phase::liquid);
  EXPECT_DOUBLE_EQ(r.z, 1.0);
  EXPECT_DOUBLE_EQ(r.h, thermo::h_ig(gas, 300.0));
  EXPECT_DOUBLE_EQ(r.v, thermo::kGasConstant * 300.0 / 50e5);
}

// The enthalpy and volume alone (no heat capacity) and a list whose absent species
// hold fraction 0 give the bits of the full evaluation over the species present.
TEST(PengRobinson, HeatCapacityLeftOutAndAbsentSpeciesChangeNoBit) {
  const auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
  const auto all = indices(kCrackedIds);
  const thermo::PengRobinson pr(database(), all);
  struct Case {
    double t, p;
    Phase phase;
    std::vector<double> x;
  };
  std::vector<double> some = kCrackedX;
  for (std::size_t i : {2U, 7U, 9U}) some[i] = 0.0;  // acetylene, benzene, fuel oil
  std::vector<double> negzero = kCrackedX;
  negzero[10] = -0.0;  // water, whose enthalpy is negative
  const std::vector<Case> cases = {
      {1100.0, 2.0e5, Phase::vapour, kCrackedX}, {1100.0, 2.0e5, Phase::vapour, some},
      {600.0, 30.0e5, Phase::vapour, negzero},   {300.0, 20.0e5, Phase::liquid, some},
      {250.0, 1.0e5, Phase::liquid, kCrackedX},
  };
  for (const auto& c : cases) {
    const auto full = pr.evaluate(c.t, c.p, c.x, c.phase);
    const auto lean = pr.evaluate(c.t, c.p, c.x, c.phase, false);
    EXPECT_EQ(bits(lean.h), bits(full.h)) << c.t << " " << c.p;
    EXPECT_EQ(bits(lean.v), bits(full.v)) << c.t << " " << c.p;
    EXPECT_EQ(bits(lean.z), bits(full.z)) << c.t << " " << c.p;
    EXPECT_EQ(lean.cp, 0.0);
    EXPECT_GT(full.cp, 0.0);
    // The same mixture over the species present only.
    std::vector<std::string> ids;
    std::vector<double> x;
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      if (c.x[i] == 0.0) continue;
      ids.push_back(kCrackedIds[i]);
      x.push_back(c.x[i]);
    }
    const auto present =
        thermo::PengRobinson(database(), indices(ids)).evaluate(c.t, c.p, x, c.phase);
    EXPECT_EQ(bits(full.h), bits(present.h)) << c.t << " " << c.p;
    EXPECT_EQ(bits(full.v), bits(present.v)) << c.t << " " << c.p;
    EXPECT_EQ(bits(full.cp), bits(present.cp)) << c.t << " " << c.p;
  }
}

TEST(PengRobinson, RefusesInvalidStates) {
  const auto idx = indices({"METHANE", "ETHANE"});
  const thermo::PengRobinson pr(database(), idx);
  const std::vector<double> ok = {0.5, 0.5};
  struct Case {
    double t, p;
    std::vector<double> x;
  };
  const std::vector<Case> cases = {
      {0.0, 1e5, ok},
      {300.0, 0.0, ok},
      {300.0, -1e5, ok},
      {std::nan(""), 1e5, ok},
      {300.0, 1e5, {1.0}},
      {300.0, 1e5, {0.0, 0.0}},
      {300.0, 1e5, {0.5, std::nan("")}},
      {300.0, 1e5, {-0.5, 0.2}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(pr.evaluate(c.t, c.p, c.x, Phase::vapour), std::runtime_error)
        << c.t << " " << c.p;
    EXPECT_THROW(thermo::ideal_gas(database(), idx, c.t, c.p, c.x), std::runtime_error);
  }
  const std::size_t bad[] = {database().size()};
  EXPECT_THROW(thermo::PengRobinson(database(), bad), std::runtime_error);
}

}  // namespace
