// furnace optimize and furnace fit as a user runs them: the ethane example's
// ethylene at a tube-metal limit over COT and steam ratio, the fit of its
// friction and heat-transfer parameters to the shipped plant data, the plant
// data's conventions, and bad input refused with one line and status 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell_run.h"

#ifdef FURNACE_HAVE_OPTIMIZE  // the commands need the host's optimiser
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;  // standard output, standard error
};

// A directory of the test's own with a copy of the examples (CTest runs the
// tests in parallel processes).
const fs::path& work_dir() {
  static const fs::path d = [] {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir =
        fs::temp_directory_path() / (std::string("furnace_optimize_fit_") + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(fs::path(FURNACE_SOURCE_DIR) / "examples")) {
      fs::copy_file(e.path(), dir / e.path().filename());
    }
    return dir;
  }();
  return d;
}

Outcome run(const std::string& args) {
  const fs::path err = work_dir() / "stderr.txt";
  const std::string cmd = std::string(FURNACE_CLI_PATH) + " --output-dir " + work_dir().string() +
                          " " + args + " 2>" + err.string();
  const ShellRun shell = shell_run(cmd);
  Outcome r;
  r.status = shell.status;
  r.out = shell.out;
  std::ifstream e(err);
  r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  return r;
}

std::string path(const char* name) { return (work_dir() / name).string(); }

double variable(const json& solved, const std::string& name) {
  for (const auto& v : solved["variables"]) {
    if (v["name"] == name) return v["value"].get<double>();
  }
  ADD_FAILURE() << "no variable " << name;
  return std::nan("");
}

// Maximum ethylene (kg/s) over COT 800-870 C and steam ratio 0.25-0.6 with
// every pass's maximum TMT at most tmt_c.
std::string ethylene_at(double tmt_c) {
  std::string s = "optimize " + path("ETHANE_PLANT.CFG") +
                  " --steam-ratio 0.35 --quiet --objective \"max 28.054 * EFFL_MOLES * "
                  "EFFL_ETHYLENE\" --free COIL_OUTLET_TEMP=800:870C --free STEAM_HC_RATIO=0.25:0.6";
  for (int t = 1; t <= 4; ++t) {
    s += " --bound TUBE_" + std::to_string(t) + "_MAX_TMT=:" + std::to_string(tmt_c) + "C";
  }
  return s;
}

// The optimum: the TMT limit binds, its value of relaxing agrees with the
// objective's change when the limit is moved, and the optimum is a point the
// simulation reproduces from the same COT and steam ratio (the inlet stream
// formed afresh by the host's thermodynamics).
TEST(OptimizeCommand, EthyleneAtATubeMetalLimit) {
  const Outcome r = run(ethylene_at(955.0) + " --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const json o = json::parse(r.out);
  EXPECT_TRUE(o["success"].get<bool>());
  EXPECT_FALSE(o["history"].empty());
  EXPECT_GT(o["furnace_calls"].get<int64_t>(), 0);
  EXPECT_LT(o["inlet_inconsistency"].get<double>(), 1e-8);
  const json* tmt = nullptr;
  for (const auto& a : o["active"]) {
    if (a["name"].get<std::string>().find("_MAX_TMT") != std::string::npos) tmt = &a;
  }
  ASSERT_NE(tmt, nullptr) << o["active"].dump();
  EXPECT_EQ((*tmt)["side"], "upper");
  EXPECT_NEAR((*tmt)["limit"].get<double>(), 955.0 + 273.15, 1e-9);
  EXPECT_NEAR((*tmt)["value"].get<double>(), 955.0 + 273.15, 1e-3);
  const double relax = (*tmt)["value_of_relaxing"].get<double>();
  EXPECT_GT(relax, 0.0);

  // Moving the limit by 0.2 K changes the optimum by the multiplier's worth.
  const Outcome moved = run(ethylene_at(955.2) + " --json");
  ASSERT_EQ(moved.status, 0) << moved.err;
  const double gain =
      (json::parse(moved.out)["objective"].get<double>() - o["objective"].get<double>()) / 0.2;
  EXPECT_NEAR(gain, relax, 0.01 * relax);

  double cot = 0.0, ratio = 0.0;
  for (const auto& f : o["freed"]) {
    const double v = f["value"].get<double>();
    EXPECT_GE(v, f["lower"].get<double>()) << f.dump();
    EXPECT_LE(v, f["upper"].get<double>()) << f.dump();
    (f["name"] == "COIL_OUTLET_TEMP" ? cot : ratio) = v;
  }
  ASSERT_GT(ratio, 0.0);
  char args[256];
  std::snprintf(args, sizeof args, " --steam-ratio %.17g --spec COIL_OUTLET_TEMP=%.17g", ratio,
                cot);
  const Outcome again = run("solve " + path("ETHANE_PLANT.CFG") + args + " --quiet --json");
  ASSERT_EQ(again.status, 0) << again.err;
  const json s = json::parse(again.out);
  EXPECT_NEAR(28.054 * variable(s, "EFFL_MOLES") * variable(s, "EFFL_ETHYLENE"),
              o["objective"].get<double>(), 1e-6 * o["objective"].get<double>());
  EXPECT_NEAR(variable(s, (*tmt)["name"].get<std::string>()), 955.0 + 273.15, 1e-3);
}

// The report an engineer reads: the moved variables in engineering units and
// the limit's value per degree C.
TEST(OptimizeCommand, ReportInEngineeringUnits) {
  const Outcome r = run(ethylene_at(955.0));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* said :
       {"optimum found after", "objective (maximised)", "COIL_OUTLET_TEMP", "STEAM_HC_RATIO",
        "<=            955 C", "per C", "inf_pr", "coil outlet temperature (COT)"}) {
    EXPECT_NE(r.out.find(said), std::string::npos) << said << "\n" << r.out;
  }
  // The command's own inlet-stream equations are no limits of the user's.
  EXPECT_EQ(r.out.find("inlet enthalpy"), std::string::npos) << r.out;
}

// Limits as written: a unit after either number holds for both, a left-out
// limit is none (null in the JSON), no limits at all without "=".
TEST(OptimizeCommand, LimitsAsWritten) {
  struct Case {
    std::string free;
    std::optional<double> lower, upper;  // K
  };
  for (const Case& c : {Case{"=800:870C", 1073.15, 1143.15}, Case{"=800C:870", 1073.15, 1143.15},
                        Case{"=800C:", 1073.15, std::nullopt},
                        Case{"=:1600F", std::nullopt, (1600.0 - 32.0) / 1.8 + 273.15},
                        Case{"=1100:1140", 1100.0, 1140.0}, Case{"", std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.free);
    const Outcome r = run("optimize " + path("ETHANE.CFG") +
                          " --objective \"max EFFL_ETHYLENE\" --max-iterations 1 --quiet --json "
                          "--free COIL_OUTLET_TEMP" +
                          c.free);
    ASSERT_NE(r.status, 2) << r.err;
    const json f = json::parse(r.out)["freed"].at(0);
    for (const auto& [key, want] : {std::pair{"lower", c.lower}, std::pair{"upper", c.upper}}) {
      if (want) {
        EXPECT_NEAR(f[key].get<double>(), *want, 1e-9) << f.dump();
      } else {
        EXPECT_TRUE(f[key].is_null()) << f.dump();
      }
    }
  }
}

// The fit of the shipped plant data (generated at friction 1.15 and heat
// transfer 0.9 with noise) recovers both within two standard errors, and the
// CFG file it writes solves to the fit's model values.
TEST(FitCommand, RecoversTheParametersOfThePlantData) {
  const Outcome r = run("fit " + path("ETHANE.CFG") + " --data " + path("ethane_plant_data.csv") +
                        " --adjust FRICTION_COEFF_PARAM=0.5:2 --adjust HEAT_XFER_COEFF_PARAM=0.5:2"
                        " --write " +
                        path("FITTED.CFG") + " --quiet --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const json f = json::parse(r.out);
  EXPECT_TRUE(f["success"].get<bool>());
  const double truth[] = {1.15, 0.9};
  ASSERT_EQ(f["parameters"].size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& p = f["parameters"][i];
    const double se = p["standard_error"].get<double>();
    EXPECT_GT(se, 0.0);
    EXPECT_LT(se, 0.05);
    EXPECT_LT(std::fabs(p["value"].get<double>() - truth[i]), 2.0 * se) << p.dump();
  }
  ASSERT_EQ(f["cases"].size(), 5u);
  EXPECT_EQ(f["degrees_of_freedom"], 5 * 6 - 2);
  double chi2 = 0.0;
  for (const auto& c : f["cases"]) {
    ASSERT_EQ(c["measurements"].size(), 6u);
    for (const auto& m : c["measurements"]) {
      const double w =
          (m["model"].get<double>() - m["measured"].get<double>()) / m["sigma"].get<double>();
      EXPECT_NEAR(m["weighted_residual"].get<double>(), w, 1e-9 * (1.0 + std::fabs(w)));
      chi2 += w * w;
    }
  }
  EXPECT_NEAR(f["chi_square"].get<double>(), chi2, 1e-6 * chi2);

  // day3 is at the CFG file's COT (835 C): the written file solves to its model.
  const Outcome s = run("solve " + path("FITTED.CFG") + " --quiet --json");
  ASSERT_EQ(s.status, 0) << s.err;
  const json solved = json::parse(s.out);
  EXPECT_NEAR(variable(solved, "FRICTION_COEFF_PARAM"), f["parameters"][0]["value"].get<double>(),
              1e-8);
  for (const auto& m : f["cases"][2]["measurements"]) {
    EXPECT_NEAR(variable(solved, m["name"].get<std::string>()), m["model"].get<double>(),
                1e-5 * std::fabs(m["model"].get<double>()))
        << m.dump();
  }
}

// The plant data's conventions: units in the header, a standard deviation in
// its own unit or the measurement's, an empty cell not measured that day,
// comments, and a fixed variable's column as the case's setting.
TEST(FitCommand, PlantDataConventions) {
  std::ofstream(path("small.csv"))
      << "# two days\n"
         "CASE, COIL_OUTLET_TEMP[C], COIL_OUTLET_PRES[KPA], COIL_OUTLET_PRES_SD[BAR], "
         "TUBE_4_MAX_TMT[F], TUBE_4_MAX_TMT_SD, TLE_OUTLET_TEMP[C], TLE_OUTLET_TEMP_SD\n"
         "monday, 825, 183, 0.01, 1740, 9, , \n"
         "tuesday, 845, 176, 0.02, 1795, 9, 359, 2\n";
  const Outcome r = run("fit " + path("ETHANE.CFG") + " --data " + path("small.csv") +
                        " --adjust HEAT_XFER_COEFF_PARAM --quiet --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const json f = json::parse(r.out);
  ASSERT_EQ(f["cases"].size(), 2u);
  EXPECT_EQ(f["cases"][0]["case"], "monday");
  const auto& monday = f["cases"][0]["measurements"];
  const auto& tuesday = f["cases"][1]["measurements"];
  ASSERT_EQ(monday.size(), 2u);  // no exchanger outlet temperature on Monday
  ASSERT_EQ(tuesday.size(), 3u);
  EXPECT_EQ(f["degrees_of_freedom"], 5 - 1);
  struct Expect {
    const json& m;
    const char* name;
    double measured, sigma;
  };
  for (const Expect& e : {Expect{monday[0], "COIL_OUTLET_PRES", 183e3, 1e3},
                          Expect{tuesday[0], "COIL_OUTLET_PRES", 176e3, 2e3},
                          Expect{monday[1], "TUBE_4_MAX_TMT", (1740.0 - 32.0) / 1.8 + 273.15, 5.0},
                          Expect{tuesday[2], "TLE_OUTLET_TEMP", 359.0 + 273.15, 2.0}}) {
    EXPECT_EQ(e.m["name"], e.name);
    EXPECT_NEAR(e.m["measured"].get<double>(), e.measured, 1e-6 * e.measured) << e.m.dump();
    EXPECT_NEAR(e.m["sigma"].get<double>(), e.sigma, 1e-9 * e.sigma) << e.m.dump();
  }
}

// Bad input: status 2 and one line on standard error saying what is wrong.
TEST(OptimizeAndFit, BadInputIsRefusedWithOneLine) {
  const std::string optimize =
      "optimize " + path("ETHANE.CFG") + " --objective \"max EFFL_ETHYLENE\" ";
  const std::string plant = "optimize " + path("ETHANE_PLANT.CFG") +
                            " --steam-ratio 0.35 --objective \"max EFFL_ETHYLENE\" ";
  auto fit_with = [&](const std::string& name, const std::string& csv) {
    std::ofstream(path(name.c_str())) << csv;
    return "fit " + path("ETHANE.CFG") + " --adjust FRICTION_COEFF_PARAM --data " +
           path(name.c_str());
  };
  const std::string head = "COIL_OUTLET_TEMP[C],TUBE_1_MAX_TMT[C],TUBE_1_MAX_TMT_SD\n";
  struct Case {
    std::string args, said;
  };
  for (const Case& c : {
           Case{optimize + "--free NOPE", "--free NOPE: the block has no variable NOPE"},
           Case{optimize + "--free COIL_OUTLET_PRES=1:2BAR",
                "COIL_OUTLET_PRES is not fixed (the equations give it)"},
           Case{optimize + "--free COIL_OUTLET_TEMP=800C:1600F",
                "the limits are in two units (C and F)"},
           Case{optimize + "--free COIL_OUTLET_TEMP=hot:870C", "the lower limit is not a finite"},
           Case{optimize + "--free COIL_OUTLET_TEMP=800", "expected LOW:HIGH[UNIT]"},
           Case{optimize + "--free COIL_OUTLET_TEMP=800:870C --free coil_outlet_temp",
                "COIL_OUTLET_TEMP is freed twice"},
           Case{optimize + "--bound INLET_TEMP=600:700C",
                "INLET_TEMP is fixed; free it with --free"},
           Case{optimize + "--bound TUBE_1_MAX_TMT", "expected NAME=LOW:HIGH[UNIT]"},
           Case{optimize + "--bound TUBE_1_MAX_TMT=:",
                "give a lower limit, an upper limit or both"},
           Case{optimize + "--bound TUBE_1_MAX_TMT=:1100BAR",
                "BAR is not a unit of TUBE_1_MAX_TMT"},
           Case{optimize + "--bound TUBE_1_MAX_TMT=900:800C", "the lower limit is above the upper"},
           Case{optimize + "--bound STEAM_HC_RATIO=0.2:0.5%", "takes no unit"},
           Case{optimize + "--free STEAM_HC_RATIO=0.2:0.5", "give --steam-ratio"},
           Case{optimize + "--constraint EFFL_MOLES", "expected EXPR <= NUMBER"},
           Case{optimize + "--constraint \"EFFL_MOLES <= lots\"", "the limit lots is not a finite"},
           Case{optimize + "--constraint \"EFFL_MOLEZ <= 1\"", "--constraint EFFL_MOLEZ <= 1:"},
           Case{"optimize " + path("ETHANE.CFG") + " --objective \"max (EFFL_MOLES\"",
                "--objective max (EFFL_MOLES:"},
           Case{plant + "--free STEAM_HC_RATIO=0.3:0.5 --free INLET_WATER=0:1",
                "the steam ratio frees the inlet stream's amount"},
           Case{plant + "--free INLET_TEMP=600:700C --spec NOPE=1",
                "--spec NOPE=1: the block has no"},
           Case{"fit " + path("ETHANE.CFG") + " --adjust FRICTION_COEFF_PARAM --data " +
                    path("none.csv"),
                "none.csv"},
           Case{"fit " + path("ETHANE.CFG") + " --adjust COIL_OUTLET_PRES --data " +
                    path("ethane_plant_data.csv"),
                "--adjust COIL_OUTLET_PRES: COIL_OUTLET_PRES is not fixed"},
           Case{"fit " + path("ETHANE.CFG") +
                    " --adjust FRICTION_COEFF_PARAM --adjust friction_coeff_param --data " +
                    path("ethane_plant_data.csv"),
                "is adjusted twice"},
           Case{fit_with("empty.csv", "# nothing\n"), "no cases"},
           Case{fit_with("unknown.csv", "COIL_OUTLET_TEMPP[C]\n835\n"),
                "line 1 column 1: the block has no variable COIL_OUTLET_TEMPP"},
           Case{fit_with("nosd.csv", "COIL_OUTLET_TEMP[C],TUBE_1_MAX_TMT[C]\n835,960\n"),
                "needs a column TUBE_1_MAX_TMT_SD"},
           Case{fit_with("orphan.csv", "COIL_OUTLET_TEMP[C],TUBE_1_MAX_TMT_SD\n835,3\n"),
                "has no column TUBE_1_MAX_TMT"},
           Case{fit_with("setsd.csv", "COIL_OUTLET_TEMP[C],COIL_OUTLET_TEMP_SD\n835,3\n"),
                "is a setting (a fixed variable) and takes no standard deviation"},
           Case{fit_with("text.csv", head + "835,hot,3\n"), "line 2 column 2: hot is not a finite"},
           Case{fit_with("zero.csv", head + "835,960,0\n"), "needs a positive standard deviation"},
           Case{fit_with("short.csv", head + "835,960\n"), "line 2: 2 fields for 3 columns"},
           Case{fit_with("unit.csv",
                         "COIL_OUTLET_TEMP[C],TUBE_1_MAX_TMT[BAR],TUBE_1_MAX_TMT_SD\n"
                         "835,960,3\n"),
                "BAR is not a unit of TUBE_1_MAX_TMT"},
           Case{fit_with("param.csv", "FRICTION_COEFF_PARAM," + head.substr(0, head.size() - 1) +
                                          "\n1,835,960,3\n"),
                "FRICTION_COEFF_PARAM is adjusted by the fit and cannot be a column"},
           Case{fit_with("nomeas.csv", "COIL_OUTLET_TEMP[C]\n835\n"), "no measurement"},
           Case{fit_with("bracket.csv", "COIL_OUTLET_TEMP[C\n835\n"),
                "expected NAME or NAME[UNIT]"},
       }) {
    SCOPED_TRACE(c.args);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << r.err << r.out;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace

#endif  // FURNACE_HAVE_OPTIMIZE
