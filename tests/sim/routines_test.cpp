// The routine kinds as the block calls them: positions, return codes, the
// industrial ethane coil, conservation and the derivative matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "sim_fixture.h"
#include "thermo/thermo.h"

using namespace sim_test;

namespace {

std::vector<double> out_of(int kind, bool tles = false) {
  return std::vector<double>(static_cast<std::size_t>(fp_spyout_len(kind, tles)), 0.0);
}

double at(const std::vector<double>& v, int pos) { return v[static_cast<std::size_t>(pos - 1)]; }

int32_t run_kind5(const std::string& file, const Operation& op, std::vector<double>& out,
                  int tles = 0) {
  auto in = spyin(5, op, tles);
  std::vector<double> del(in.size(), 0.0), jac(1);
  out = out_of(5, tles > 0);
  return call_uasspy7(file, in, del, out, jac, tles > 0);
}

}  // namespace

TEST(Routines, EveryKindFindsItsRoutineAndReportsTheCoil) {
  const std::string file = example("ethane.fgeom");
  Operation op;
  // Kind 5 is the reference; the other kinds must give the same coil.
  std::vector<double> ref;
  ASSERT_EQ(run_kind5(file, op, ref), FP_OK);
  const int off5 = static_cast<int>(fp_out_offset(5));
  const double cot = at(ref, FP_K34_OUT_COT + off5);

  // Kind 4: results through the result routine.
  auto k4 = reinterpret_cast<fp_uasspy_fn>(routine(FP_NAME_UASSPY));
  auto k4out = reinterpret_cast<fp_uasspyout_fn>(routine(FP_NAME_UASSPYOUT));
  ASSERT_NE(k4, nullptr);
  ASSERT_NE(k4out, nullptr);
  auto in4 = spyin(4, op);
  double in0[FP_SPYIN0_LEN] = {0, 4 * 10 + 10, 1};
  int64_t ispyro[FP_ISPYRO_LEN] = {4, 128, 0};
  auto f = fgeom(file);
  int32_t scratch = 0, iret = 99;
  k4(f.data(), static_cast<int64_t>(file.size()), ispyro, in0, in4.data(), &scratch);
  auto out4 = out_of(4);
  k4out(out4.data(), &iret);
  EXPECT_EQ(iret, FP_OK);
  EXPECT_DOUBLE_EQ(at(out4, FP_K34_OUT_COT), cot);
  EXPECT_EQ(at(out4, FP_K34_OUT_NTUBES), 4.0);
  EXPECT_EQ(at(ref, FP_K34_OUT_NTUBES + off5), 4.0);

  // Kind 6: the 213-entry order, ethane at position 5 again.
  auto in6 = spyin(6, op);
  std::vector<double> del6(in6.size(), 0.0), jac6(1), out6 = out_of(6);
  ASSERT_EQ(call_uasspy7(file, in6, del6, out6, jac6, false), FP_OK);
  const int off6 = static_cast<int>(fp_out_offset(6));
  EXPECT_DOUBLE_EQ(at(out6, FP_K34_OUT_COT + off6), cot);
  EXPECT_EQ(at(out6, FP_K34_OUT_NTUBES + off6), 4.0);

  // Kinds 1-2: the data file by geometry index, one tube reported.
  auto reg = reinterpret_cast<fp_usrradfile_fn>(routine(FP_NAME_USRRADFILE));
  ASSERT_NE(reg, nullptr);
  int64_t igeom = 7;
  reg(&igeom, f.data(), static_cast<int64_t>(file.size()));
  for (const char* name : {FP_NAME_USRRAD, FP_NAME_PY_USRRAD}) {
    auto k1 = reinterpret_cast<fp_usrrad_fn>(routine(name));
    ASSERT_NE(k1, nullptr) << name;
    auto in1 = spyin(1, op);
    auto out1 = out_of(1);
    std::vector<double> wk(64), tlxin(15, 0.0), tlxout(15, 0.0);
    iret = 99;
    k1(&igeom, in1.data(), wk.data(), tlxin.data(), out1.data(), wk.data(), tlxout.data(), &iret);
    EXPECT_EQ(iret, FP_OK) << name;
    EXPECT_DOUBLE_EQ(at(out1, FP_K12_OUT_COT), cot) << name;
    EXPECT_DOUBLE_EQ(at(out1, FP_K12_OUT_TUBE_TEMP_BASE + 1), cot) << name;
    EXPECT_NEAR(at(out1, FP_K12_OUT_COIL_DP), op.p_in - at(ref, FP_K34_OUT_PRES_BASE + off5 + 4),
                1e-12);
    EXPECT_GT(at(out1, FP_K12_OUT_TL_DP), 0.0);
    // Same routine, exchangers: SPYIN(1) = 2 with the coil's SPYOUT.
    in1[FP_K12_IN_SELECT - 1] = FP_USRRAD_EXCHANGERS;
    tlxin[FP_K12_TLX_IN_PRESENT - 1] = 1;
    tlxin[FP_K12_TLX_IN_SHELL_TEMP - 1] = 315;
    tlxin[FP_K12_TLX_IN_U_INSIDE - 1] = 1;
    tlxin[FP_K12_TLX_IN_U_OUTSIDE - 1] = 1;
    iret = 99;
    k1(&igeom, in1.data(), wk.data(), tlxin.data(), out1.data(), wk.data(), tlxout.data(), &iret);
    EXPECT_EQ(iret, FP_OK);
    EXPECT_GT(tlxout[FP_K12_TLX_OUT_TEMP - 1], 330.0);
    EXPECT_LT(tlxout[FP_K12_TLX_OUT_TEMP - 1], 500.0);
    EXPECT_GT(tlxout[FP_K12_TLX_OUT_DUTY - 1], 0.0);
  }
}

TEST(Routines, ExchangersInSeriesOfTheKind5RoutineCoolTheEffluent) {
  const std::string file = example("propane.fgeom");
  Operation op;
  op.feed = {{8, 100.0}};
  op.hc = 2800;
  op.p_in = 3.6;
  op.wall = 1047;
  std::vector<double> out;
  ASSERT_EQ(run_kind5(file, op, out, 2), FP_OK);
  const int off = static_cast<int>(fp_out_offset(5));
  const double cot = at(out, FP_K34_OUT_COT + off);
  const int t1 = FP_K5_OUT_TLE_BASE, t2 = t1 + FP_K56_TLE_OUT_LEN;
  EXPECT_DOUBLE_EQ(at(out, t1 + FP_TLE_OUT_IN_TEMP), cot);
  EXPECT_DOUBLE_EQ(at(out, t2 + FP_TLE_OUT_IN_TEMP), at(out, t1 + FP_TLE_OUT_TEMP));
  EXPECT_LT(at(out, t2 + FP_TLE_OUT_TEMP), at(out, t1 + FP_TLE_OUT_TEMP));
  EXPECT_GT(at(out, t2 + FP_TLE_OUT_TEMP), 314.7);
  EXPECT_GT(at(out, t1 + FP_TLE_OUT_DUTY), 0.0);
  EXPECT_GT(at(out, t1 + FP_TLE_OUT_DP), 0.0);
  EXPECT_GT(at(out, t1 + FP_TLE_OUT_COKING_BASE + 1), 0.0);
  // Exchanger 3 is absent and left at zero.
  EXPECT_EQ(at(out, t2 + FP_K56_TLE_OUT_LEN + FP_TLE_OUT_TEMP), 0.0);
  // An exchanger the data file does not describe is a failure.
  ASSERT_EQ(run_kind5(file, op, out, 3), FP_FAIL_EXCHANGER);
}

TEST(Routines, InvalidInputIsAFailureCode) {
  const std::string file = example("ethane.fgeom");
  struct Case {
    const char* what;
    void (*change)(Operation&);
    int32_t iret;
  } cases[] = {
      {"negative flow", [](Operation& o) { o.hc = -10; }, FP_FAIL_INPUT},
      {"zero flow", [](Operation& o) { o.hc = 0; }, FP_FAIL_INPUT},
      {"composition sums to zero",
       [](Operation& o) {
         o.feed = {{5, 0.0}};
       },
       FP_FAIL_INPUT},
      {"negative composition",
       [](Operation& o) {
         o.feed = {{5, 100.0}, {4, -1.0}};
       },
       FP_FAIL_INPUT},
      {"water only",
       [](Operation& o) {
         o.feed = {{126, 100.0}};
       },
       FP_FAIL_INPUT},
      {"negative pressure", [](Operation& o) { o.p_in = -1; }, FP_FAIL_INPUT},
      {"coke filling the tube",
       [](Operation& o) {
         o.coke = {0, 0, 0, 0.06};
       },
       FP_FAIL_INPUT},
      {"wall colder than absolute zero", [](Operation& o) { o.wall = -300; }, FP_FAIL_INPUT},
      {"zero steps", [](Operation& o) { o.steps = 0; }, FP_FAIL_INPUT},
  };
  for (const Case& c : cases) {
    Operation op;
    c.change(op);
    std::vector<double> out;
    EXPECT_EQ(run_kind5(file, op, out), c.iret) << c.what;
  }
  std::vector<double> out;
  EXPECT_EQ(run_kind5(example("no-such-file.fgeom"), Operation{}, out), FP_FAIL_DATA_FILE);
  EXPECT_EQ(run_kind5("", Operation{}, out), FP_FAIL_DATA_FILE);
}

TEST(Routines, EthaneExampleIsAnIndustrialEthaneCoil) {
  Operation op;  // wall temperature for a coil outlet temperature near 835 C
  std::vector<double> out;
  ASSERT_EQ(run_kind5(example("ethane.fgeom"), op, out), FP_OK);
  const int off = static_cast<int>(fp_out_offset(5));
  const int sum = FP_K34_OUT_SUMMARY + off;
  EXPECT_NEAR(at(out, FP_K34_OUT_COT + off), 835.0, 1.0);
  const double ethane_out = at(out, 5) / 100.0;  // kg per kg of dry feed
  const double conversion = 1.0 - ethane_out;
  EXPECT_GT(conversion, 0.55);
  EXPECT_LT(conversion, 0.70);
  EXPECT_NEAR(at(out, 4) / 100.0 / conversion, 0.8, 0.04);  // ethylene per ethane converted
  const double p_out_bar = at(out, sum + FP_SUM_OUT_PRES) * 0.980665;
  EXPECT_GT(p_out_bar, 1.8);
  EXPECT_LT(p_out_bar, 2.2);
  EXPECT_GT(op.p_in * 0.980665, 2.8);  // an inlet near 3 bar abs
  EXPECT_LT(op.p_in * 0.980665, 3.3);
  EXPECT_LT(at(out, sum + FP_SUM_MAX_TMT), 1100.0);
  const double mean_flux_kw = at(out, sum + FP_SUM_MEAN_FLUX) * 4.1868 / 3.6 / 1000.0;
  EXPECT_GT(mean_flux_kw, 50.0);
  EXPECT_LT(mean_flux_kw, 100.0);
  EXPECT_GT(at(out, sum + FP_SUM_RESIDENCE), 0.3);
  EXPECT_LT(at(out, sum + FP_SUM_RESIDENCE), 0.5);
  // Tube outlet temperatures and pressures run monotonically along the coil.
  for (int k = 2; k <= 4; ++k) {
    EXPECT_GT(at(out, FP_K34_OUT_TUBE_TEMP_BASE + off + k),
              at(out, FP_K34_OUT_TUBE_TEMP_BASE + off + k - 1));
    EXPECT_LT(at(out, FP_K34_OUT_PRES_BASE + off + k), at(out, FP_K34_OUT_PRES_BASE + off + k - 1));
  }
}

// Elements, yields and heat over a grid of operating points of both examples.
TEST(Routines, ConservationOfElementsMassAndEnergy) {
  const thermo::Database db = thermo::Database::load(thermo::Database::default_path());
  // Database component of each position of the kind-5 vector order.
  std::vector<const thermo::Species*> pos(128, nullptr);
  std::vector<std::size_t> pos_db(128, 0);
  {
    const char* ids[] = {"HYDROGEN", "METHANE",   "ACETYLENE",   "ETHYLENE",  "ETHANE",
                         "PROPYNE",  "PROPYLENE", "PROPANE",     "N-BUTANE",  "I-BUTANE",
                         "I-BUTENE", "1-BUTENE",  "TR-2-BUTENE", "BUTADIENE", "BENZENE"};
    for (std::size_t p = 0; p < std::size(ids); ++p) {
      pos_db[p] = *db.find(ids[p]);
      pos[p] = &db[pos_db[p]];
    }
  }
  struct Case {
    const char* file;
    std::vector<std::pair<int, double>> feed;
    double hc, p_in, wall, ratio;
    std::vector<double> coke;
  } cases[] = {
      {"ethane.fgeom", {{5, 100}}, 2600, 3.7, 1084.4, 0.4, {}},
      {"ethane.fgeom", {{5, 95}, {8, 5}}, 2400, 3.7, 1120, 0.3, {0.001, 0.002, 0.003, 0.004}},
      // The free-radical scheme: its radicals leave no trace in SPYOUT.
      {"ethane_radical.fgeom", {{5, 90}, {4, 5}, {7, 5}}, 2600, 3.7, 1120, 0.4, {}},
      {"propane_radical.fgeom", {{8, 80}, {9, 20}}, 2600, 3.6, 1040, 0.4, {}},
      {"propane.fgeom", {{8, 100}}, 2800, 3.6, 1047, 0.35, {}},
      {"propane.fgeom",
       {{8, 60}, {5, 20}, {9, 20}},
       2400,
       3.6,
       1040,
       0.5,
       {0.001, 0.001, 0.002, 0.002}},
  };
  const thermo::Species& water = db[*db.find("WATER")];
  for (const Case& c : cases) {
    Operation op;
    op.feed = c.feed;
    op.hc = c.hc;
    op.p_in = c.p_in;
    op.wall = c.wall;
    op.ratio = c.ratio;
    op.coke = c.coke;
    std::vector<double> out;
    ASSERT_EQ(run_kind5(example(c.file), op, out), FP_OK) << c.file;
    double yields = 0.0, c_in = 0.0, h_in = 0.0, c_out = 0.0, h_out = 0.0;
    // The stream's enthalpy is real-gas: thermo::PengRobinson over the
    // components at the inlet and at the outlet state.
    std::vector<std::size_t> ids_in, ids_out;
    std::vector<double> kmol_in, kmol_out;
    const int off = static_cast<int>(fp_out_offset(5));
    const double t_in = op.t_in + 273.15, t_out = at(out, FP_K34_OUT_COT + off) + 273.15;
    const double hc = op.hc / 3600.0;
    for (auto [p, w] : c.feed) {
      const thermo::Species& s = *pos[static_cast<std::size_t>(p - 1)];
      const double kmol = hc * w / 100.0 / s.mw;
      c_in += kmol * s.carbon;
      h_in += kmol * s.hydrogen;
      ids_in.push_back(pos_db[static_cast<std::size_t>(p - 1)]);
      kmol_in.push_back(kmol);
    }
    for (int p = 1; p <= 128; ++p) {
      const double y = at(out, p);
      yields += y;
      if (y == 0.0) continue;
      ASSERT_NE(pos[static_cast<std::size_t>(p - 1)], nullptr) << p;
      const thermo::Species& s = *pos[static_cast<std::size_t>(p - 1)];
      const double kmol = hc * y / 100.0 / s.mw;
      c_out += kmol * s.carbon;
      h_out += kmol * s.hydrogen;
      ids_out.push_back(pos_db[static_cast<std::size_t>(p - 1)]);
      kmol_out.push_back(kmol);
    }
    const double steam = hc * op.ratio / water.mw;
    for (auto* ids : {&ids_in, &ids_out}) ids->push_back(*db.find("WATER"));
    kmol_in.push_back(steam);
    kmol_out.push_back(steam);
    const double p_out = at(out, FP_K34_OUT_SUMMARY + FP_SUM_OUT_PRES + off) * 98066.5;
    auto enthalpy = [&](const std::vector<std::size_t>& ids, const std::vector<double>& kmol,
                        double t, double p) {
      double total = 0.0;
      for (double n : kmol) total += n;
      const thermo::PengRobinson pr(db, ids);
      return total * pr.evaluate(t, p, kmol, thermo::Phase::vapour).h;
    };
    const double enth_in = enthalpy(ids_in, kmol_in, t_in, op.p_in * 98066.5);
    const double enth_out = enthalpy(ids_out, kmol_out, t_out, p_out);
    EXPECT_NEAR(yields, 100.0, 1e-9) << c.file;
    EXPECT_NEAR(c_out / c_in, 1.0, 1e-9) << c.file;
    EXPECT_NEAR(h_out / h_in, 1.0, 1e-9) << c.file;
    const double heat = at(out, FP_K34_OUT_HEAT + off) * 4186.8 / 3600.0;
    EXPECT_NEAR(heat / (enth_out - enth_in), 1.0, 1e-6) << c.file;
  }
}

// SPYJAC against central differences of the whole routine on every marked
// input, with and without the exchangers that the routine computes after the
// coil (their inputs are differentiated through the exchangers alone): the
// ethane coil with none and with one, the propane coil with two in series;
// and that coil with a few inputs marked (the wall temperature, the steam
// ratio and one entry of each exchanger), whose directions the exchangers
// carry one by one.
TEST(Routines, DerivativesAgreeWithCentralDifferencesOfTheRoutine) {
  double worst = 0.0;
  struct Case {
    const char* file;
    std::vector<std::pair<int, double>> feed;
    double ratio, p_in, wall;
    int tles;
    bool few = false;
  };
  const Case cases[] = {{"ethane.fgeom", {{5, 96}, {8, 3}, {4, 1}}, 0.35, 3.15, 1153.2, 0},
                        {"ethane.fgeom", {{5, 96}, {8, 3}, {4, 1}}, 0.35, 3.15, 1153.2, 1},
                        {"propane.fgeom", {{8, 96}, {5, 3}, {4, 1}}, 0.4, 3.8, 1040, 2},
                        {"propane.fgeom", {{8, 96}, {5, 3}, {4, 1}}, 0.4, 3.8, 1040, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " with " + std::to_string(c.tles) + " exchangers" +
                 (c.few ? ", a few inputs marked" : ""));
    const std::string file = example(c.file);
    const int tles = c.tles;
    Operation op;
    op.feed = c.feed;
    op.ratio = c.ratio;
    op.p_in = c.p_in;
    op.wall = c.wall;
    op.coke = {0.001, 0.002, 0.003, 0.004};
    auto in = spyin(5, op, tles);
    const bool tes = tles > 0;
    std::vector<double> del(in.size(), 0.0);
    // As the block marks them: composition, inlet conditions, tuning, coke
    // and the exchanger's entries but its presence flag.
    for (int p = 0; p < 130; ++p) del[static_cast<std::size_t>(FP_K56_IN_COMP + p - 1)] = 0.001;
    for (int pos : {FP_K56_IN_PRES, FP_K56_IN_WALL_TEMP, FP_K5_IN_HC_FLOW, FP_K5_IN_STEAM_RATIO,
                    FP_K5_IN_TEMP, FP_K5_IN_FLUXP, FP_K5_IN_HTC, FP_K5_IN_FOULING, FP_K5_IN_COKE_K,
                    FP_K5_IN_FRICTION}) {
      del[static_cast<std::size_t>(pos - 1)] = 0.001;
    }
    for (int k = 1; k <= 4; ++k) del[static_cast<std::size_t>(FP_K5_IN_COKE_BASE + k - 1)] = 0.001;
    for (int t = 0; t < tles; ++t) {
      for (int j = FP_K56_TLE_IN_PRESENT + 1; j <= FP_K56_TLE_IN_LEN; ++j) {
        del[static_cast<std::size_t>(FP_K5_IN_TLE_BASE + FP_K56_TLE_IN_LEN * t + j - 1)] = 0.001;
      }
    }
    if (c.few) {
      std::fill(del.begin(), del.end(), 0.0);
      for (int pos : std::initializer_list<int>{
               FP_K56_IN_WALL_TEMP, FP_K5_IN_STEAM_RATIO,
               FP_K5_IN_TLE_BASE + FP_K56_TLE_IN_WATER_TEMP,
               FP_K5_IN_TLE_BASE + FP_K56_TLE_IN_LEN + FP_K56_TLE_IN_U_INSIDE}) {
        del[static_cast<std::size_t>(pos - 1)] = 0.001;
      }
    }
    const std::size_t nin = in.size(), nout = static_cast<std::size_t>(fp_spyout_len(5, tes));
    std::vector<double> out(nout), jac(nin * nout);
    ASSERT_EQ(call_uasspy7(file, in, del, out, jac, tes), FP_OK);
    std::vector<double> nodel(nin, 0.0), dummy(1), up(nout), down(nout);
    const int off = static_cast<int>(fp_out_offset(5));
    // Outputs checked: yields of the reacting positions and of an inert one,
    // coil outlet temperature, heat, tube pressures, TMT, coking, flux, and
    // the exchanger's results.
    std::vector<int> outputs = {1, 2, 3, 4, 5, 7, 8, 14, 9};
    for (int k = 1; k <= 4; ++k) {
      for (int base : {FP_K34_OUT_TUBE_TEMP_BASE, FP_K34_OUT_PRES_BASE, FP_K34_OUT_TMT_BASE,
                       FP_K34_OUT_COKING_BASE, FP_K34_OUT_FLUX_BASE}) {
        outputs.push_back(base + off + k);
      }
    }
    outputs.push_back(FP_K34_OUT_HEAT + off);
    outputs.push_back(FP_K34_OUT_COT + off);
    for (int t = 0; t < tles; ++t) {
      for (int j : std::initializer_list<int>{FP_TLE_OUT_TEMP, FP_TLE_OUT_DP, FP_TLE_OUT_DUTY,
                                              FP_TLE_OUT_STEAM, FP_TLE_OUT_WALL_TEMP,
                                              FP_TLE_OUT_COKING_BASE + 1, FP_TLE_OUT_PRES}) {
        outputs.push_back(FP_K5_OUT_TLE_BASE + FP_K56_TLE_OUT_LEN * t + j);
      }
    }
    std::vector<int> inputs = {FP_K56_IN_COMP + 4, FP_K56_IN_COMP + 7, FP_K56_IN_COMP + 3,
                               FP_K56_IN_COMP + 8, FP_K56_IN_COMP + 0};
    if (c.few) inputs.clear();
    for (int pos = 1; pos <= static_cast<int>(nin); ++pos) {
      if (del[static_cast<std::size_t>(pos - 1)] != 0.0 && pos > FP_K56_IN_COMP + 129) {
        inputs.push_back(pos);
      }
    }
    for (int pos : inputs) {
      const auto i = static_cast<std::size_t>(pos - 1);
      // The entry of an exchanger's block (1-13), 0 for the coil's.
      const int e =
          pos > FP_K5_IN_TLE_BASE ? (pos - FP_K5_IN_TLE_BASE - 1) % FP_K56_TLE_IN_LEN + 1 : 0;
      const bool coke = (pos > FP_K5_IN_COKE_BASE && pos <= FP_K5_IN_COKE_BASE + 4) ||
                        (e > FP_K56_TLE_IN_COKE_BASE && e <= FP_K56_TLE_IN_COKE_BASE + 5);
      const bool temp =
          pos == FP_K5_IN_TEMP || pos == FP_K56_IN_WALL_TEMP || e == FP_K56_TLE_IN_WATER_TEMP;
      const double typical = coke ? 1e-3 : (temp ? 100 : 1);
      const double h = 1e-4 * std::max(std::abs(in[i]), typical);
      // Central differences; at an entry of zero (no negative flows) the
      // second-order one-sided form (-3 f(0) + 4 f(h) - f(2h)) / 2h; both at
      // h and h/2, Richardson-extrapolated (4 D(h/2) - D(h)) / 3, since the
      // coil outlet temperature bends enough in the flow to leave 3e-6 in a
      // plain central difference at this step.
      const bool edge = in[i] == 0.0;
      std::vector<double> d[2];
      for (int pass = 0; pass < 2; ++pass) {
        const double hh = pass == 0 ? h : 0.5 * h;
        auto a = in, b = in;
        a[i] += hh;
        b[i] = edge ? in[i] + 2 * hh : in[i] - hh;
        ASSERT_EQ(call_uasspy7(file, a, nodel, up, dummy, tes), FP_OK);
        ASSERT_EQ(call_uasspy7(file, b, nodel, down, dummy, tes), FP_OK);
        d[pass].resize(nout);
        for (std::size_t ju = 0; ju < nout; ++ju) {
          d[pass][ju] = edge ? (-3 * out[ju] + 4 * up[ju] - down[ju]) / (2 * hh)
                             : (up[ju] - down[ju]) / (2 * hh);
        }
      }
      for (int j : outputs) {
        const auto ju = static_cast<std::size_t>(j - 1);
        const double fd = (4 * d[1][ju] - d[0][ju]) / 3;
        const double an = jac[i + ju * nin];
        const double scale = std::max({std::abs(fd), std::abs(an), 1e-6 * std::abs(out[ju]) / h});
        worst = std::max(worst, std::abs(an - fd) / scale);
        EXPECT_NEAR(an, fd, 1e-6 * scale)
            << "input " << pos << " output " << j << (tes ? " with the exchanger" : "");
      }
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3e", worst);
  RecordProperty("worst_relative_difference", text);
}

// A call with derivatives gives the outputs of the plain call at the same
// inputs, to the last bit (its coil run integrates the state as a plain run
// does, and its exchangers' march gives the plain march's values), with and
// without the exchanger, and for the propane coil with two in series, for a
// few marked inputs and for all.
TEST(Routines, DerivativeCallGivesThePlainCallsOutputs) {
  struct Coil {
    const char* file;
    std::vector<std::pair<int, double>> feed;
    double ratio, p_in, wall;
    int tles;
  };
  const Coil coils[] = {{"ethane.fgeom", {{5, 96}, {8, 3}, {4, 1}}, 0.35, 3.15, 1153.2, 0},
                        {"ethane.fgeom", {{5, 96}, {8, 3}, {4, 1}}, 0.35, 3.15, 1153.2, 1},
                        {"propane.fgeom", {{8, 96}, {5, 3}, {4, 1}}, 0.4, 3.8, 1040, 2}};
  struct Marks {
    const char* name;
    std::vector<int> positions;  // empty: every entry
  } marks[] = {{"wall temperature", {FP_K56_IN_WALL_TEMP}},
               {"ethane and coke of tube 2", {FP_K56_IN_COMP + 4, FP_K5_IN_COKE_BASE + 2}},
               {"wall temperature and the first exchanger's water temperature",
                {FP_K56_IN_WALL_TEMP, FP_K5_IN_TLE_BASE + FP_K56_TLE_IN_WATER_TEMP}},
               {"every entry", {}}};
  for (const Coil& c : coils) {
    const int tles = c.tles;
    for (const Marks& mk : marks) {
      SCOPED_TRACE(std::string(c.file) + ", " + mk.name + ", " + std::to_string(tles) +
                   " exchangers");
      Operation op;
      op.feed = c.feed;
      op.ratio = c.ratio;
      op.p_in = c.p_in;
      op.wall = c.wall;
      op.coke = {0.001, 0.002, 0.003, 0.004};
      auto in = spyin(5, op, tles);
      const std::size_t nin = in.size(), nout = static_cast<std::size_t>(fp_spyout_len(5, tles));
      std::vector<double> none(nin, 0.0), plain(nout), jac1(1);
      ASSERT_EQ(call_uasspy7(example(c.file), in, none, plain, jac1, tles > 0), FP_OK);
      std::vector<double> del(nin, mk.positions.empty() ? 0.001 : 0.0);
      for (int pos : mk.positions) {
        if (static_cast<std::size_t>(pos) <= nin) del[static_cast<std::size_t>(pos - 1)] = 0.001;
      }
      std::vector<double> with(nout), jac(nin * nout);
      ASSERT_EQ(call_uasspy7(example(c.file), in, del, with, jac, tles > 0), FP_OK);
      for (std::size_t j = 0; j < nout; ++j) EXPECT_EQ(with[j], plain[j]) << "output " << j + 1;
    }
  }
}

// The outputs are smooth in the inputs: second differences over tiny input
// steps stay at round-off, far below what the block's differences resolve.
TEST(Routines, OutputsAreSmoothAtTheLevelOfRoundOff) {
  const std::string file = example("ethane.fgeom");
  struct Input {
    int pos;
    double rel;
  } inputs[] = {{FP_K56_IN_WALL_TEMP, 1e-9},
                {FP_K56_IN_PRES, 1e-9},
                {FP_K5_IN_HC_FLOW, 1e-9},
                {FP_K56_IN_COMP + 4, 1e-9}};
  double worst = 0.0;
  for (const Input& x : inputs) {
    Operation op;
    op.coke = {0.001, 0.002, 0.003, 0.004};
    const auto base = spyin(5, op);
    const auto i = static_cast<std::size_t>(x.pos - 1);
    std::vector<std::vector<double>> outs;
    for (int k = -1; k <= 1; ++k) {
      auto in = base;
      in[i] *= 1.0 + k * x.rel;
      std::vector<double> del(in.size(), 0.0), jac(1), out = out_of(5);
      ASSERT_EQ(call_uasspy7(file, in, del, out, jac, false), FP_OK);
      outs.push_back(out);
    }
    for (std::size_t j = 0; j < outs[0].size(); ++j) {
      const double scale = std::abs(outs[1][j]);
      if (scale < 1e-6) continue;
      const double second = std::abs(outs[2][j] - 2 * outs[1][j] + outs[0][j]) / scale;
      worst = std::max(worst, second);
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3e", worst);
  RecordProperty("second_difference_relative", text);
  EXPECT_LT(worst, 1e-10);
}

// A furnace data file as the furnace program reads it for a check, without a
// calculation: what it describes, or what is wrong with it.
TEST(Routines, DataFileInfoReportsTheCoilOrTheFault) {
  auto info_fn = reinterpret_cast<fp_data_file_info_fn>(routine(FP_NAME_DATA_FILE_INFO));
  ASSERT_NE(info_fn, nullptr);
  struct Case {
    std::string file;
    int32_t iret;
    double tubes, length, dmin, dmax, exchangers;
    std::string message;
  };
  const auto bad = std::filesystem::temp_directory_path() / "furnace_info_bad.fgeom";
  std::FILE* f = std::fopen(bad.string().c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("TUBES 2\nLENGTH 17 17 17\n", f);
  std::fclose(f);
  for (const Case& c : {
           Case{example("ethane.fgeom"), FP_OK, 4, 68, 0.108, 0.108, 1, ""},
           Case{example("propane.fgeom"), FP_OK, 4, 84, 0.089, 0.114, 2, ""},
           Case{"/no/such/coil.fgeom", FP_FAIL_DATA_FILE, 0, 0, 0, 0, 0,
                "/no/such/coil.fgeom: cannot open"},
           Case{bad.string(), FP_FAIL_DATA_FILE, 0, 0, 0, 0, 0, "line 2"},
       }) {
    SCOPED_TRACE(c.file);
    double info[FP_INFO_LEN];
    char message[200];
    int32_t iret = 99;
    info_fn(c.file.c_str(), info, message, &iret, static_cast<int64_t>(c.file.size()),
            static_cast<int64_t>(sizeof message));
    EXPECT_EQ(iret, c.iret);
    const std::string m(message, sizeof message);
    EXPECT_NE(m.find(c.message), std::string::npos) << m;
    EXPECT_EQ(info[FP_INFO_TUBES - 1], c.tubes);
    EXPECT_NEAR(info[FP_INFO_LENGTH - 1], c.length, 1e-9);
    EXPECT_NEAR(info[FP_INFO_DIAMETER_MIN - 1], c.dmin, 1e-12);
    EXPECT_NEAR(info[FP_INFO_DIAMETER_MAX - 1], c.dmax, 1e-12);
    EXPECT_EQ(info[FP_INFO_EXCHANGERS - 1], c.exchangers);
  }
}

// The call count grows by one per calculation, whatever the routine kind.
TEST(Routines, CallCountCountsCalculations) {
  auto count = reinterpret_cast<fp_call_count_fn>(routine(FP_NAME_CALL_COUNT));
  ASSERT_NE(count, nullptr);
  int64_t before = -1, after = -1;
  count(&before);
  std::vector<double> out;
  ASSERT_EQ(run_kind5(example("ethane.fgeom"), Operation{}, out), FP_OK);
  ASSERT_EQ(run_kind5(example("ethane.fgeom"), Operation{}, out), FP_OK);
  count(&after);
  EXPECT_EQ(after - before, 2);
}

// The summary of a data file's last calculation, as the calculation returned it.
TEST(Routines, SummaryOfTheLastCalculationOfAFile) {
  auto summary_fn = reinterpret_cast<fp_summary_fn>(routine(FP_NAME_SUMMARY));
  ASSERT_NE(summary_fn, nullptr);
  const std::string file = example("ethane.fgeom");
  std::vector<double> out;
  ASSERT_EQ(run_kind5(file, Operation{}, out), FP_OK);
  double summary[FP_SUM_LEN];
  int32_t iret = 99;
  // Another spelling of the same path names the same file.
  const std::string other = std::filesystem::path(file).parent_path().string() + "/./ethane.fgeom";
  summary_fn(other.c_str(), summary, &iret, static_cast<int64_t>(other.size()));
  ASSERT_EQ(iret, FP_OK);
  const int base = FP_K34_OUT_SUMMARY + static_cast<int>(fp_out_offset(5));
  for (int j = 1; j <= FP_SUM_LEN; ++j) EXPECT_EQ(summary[j - 1], at(out, base + j)) << j;
  EXPECT_GT(summary[FP_SUM_RESIDENCE - 1], 0.1);
  EXPECT_LT(summary[FP_SUM_RESIDENCE - 1], 2.0);
  const std::string never = "/no/such/coil.fgeom";
  summary_fn(never.c_str(), summary, &iret, static_cast<int64_t>(never.size()));
  EXPECT_EQ(iret, FP_FAIL_DATA_FILE);
}

// The grid's error: the coil outlet temperature on the requested grid against
// the same coil on a grid 16 times finer (whose own error is far smaller),
// within what the block's tolerances ask of a coil model.
TEST(Routines, OutletTemperatureIsWithinTheGridErrorOfAFineGrid) {
  struct Case {
    const char* file;
    int feed_position;
    double ratio, p_in, wall;
    double tolerance;  // K
  } cases[] = {
      {"ethane.fgeom", 5, 0.35, 3.15, 1153.2, 1e-3},  // 835 C
      {"propane.fgeom", 8, 0.4, 3.8, 1040.0, 1e-3},   // 838 C
      {"propane.fgeom", 8, 0.4, 3.8, 1120.0, 1e-2},   // 937 C: cracking to completion
  };
  const int cot = FP_K34_OUT_COT + static_cast<int>(fp_out_offset(5));
  for (const Case& c : cases) {
    double t[2] = {0.0, 0.0};
    for (int fine = 0; fine < 2; ++fine) {
      Operation op;
      op.feed = {{c.feed_position, 100.0}};
      op.ratio = c.ratio;
      op.p_in = c.p_in;
      op.wall = c.wall;
      op.steps = fine ? 160 : 10;
      auto in = spyin(5, op);
      std::vector<double> del(in.size(), 0.0), jac(1), out = out_of(5);
      ASSERT_EQ(call_uasspy7(example(c.file), in, del, out, jac, false), FP_OK) << c.file;
      t[fine] = out[static_cast<std::size_t>(cot - 1)];
    }
    EXPECT_NEAR(t[0], t[1], c.tolerance) << c.file << " at a wall of " << c.wall << " C";
  }
}

// A coil whose tubes need a finer grid than requested (a hot wall on one step
// per tube) is not differentiated by its tangents: SPYJAC comes from
// differences of the whole routine, with the warning code, and still holds
// the derivatives (to the refined grid's smoothness).
TEST(Routines, DerivativesOfARefinedGridComeFromDifferencesOfTheRoutine) {
  const std::string file = example("ethane.fgeom");
  Operation op;
  op.wall = 1200.0;
  op.steps = 1;
  auto in = spyin(5, op);
  std::vector<double> del(in.size(), 0.0);
  for (int pos : std::initializer_list<int>{FP_K56_IN_WALL_TEMP, FP_K56_IN_COMP + 4}) {
    del[static_cast<std::size_t>(pos - 1)] = 0.001;
  }
  const std::size_t nin = in.size(), nout = static_cast<std::size_t>(fp_spyout_len(5, false));
  std::vector<double> out(nout), jac(nin * nout);
  ASSERT_EQ(call_uasspy7(file, in, del, out, jac, false), FP_WARN_STEPS);
  for (double v : jac) ASSERT_TRUE(std::isfinite(v));
  const auto cot = static_cast<std::size_t>(FP_K34_OUT_COT + fp_out_offset(5) - 1);
  const auto wall = static_cast<std::size_t>(FP_K56_IN_WALL_TEMP - 1);
  std::vector<double> nodel(nin, 0.0), dummy(1), up(nout), down(nout);
  auto a = in, b = in;
  a[wall] += 0.01;
  b[wall] -= 0.01;
  ASSERT_EQ(call_uasspy7(file, a, nodel, up, dummy, false), FP_WARN_STEPS);
  ASSERT_EQ(call_uasspy7(file, b, nodel, down, dummy, false), FP_WARN_STEPS);
  const double fd = (up[cot] - down[cot]) / 0.02;
  EXPECT_GT(fd, 0.0);
  EXPECT_NEAR(jac[wall + cot * nin], fd, 1e-3 * std::abs(fd));
}
