// The profile along the coil and the exchangers of the furnace command:
// consistent with the solved block, ordered along the coil with its tube
// boundaries and along each exchanger, and plotted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell_run.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

struct Outcome {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// One directory per test process: CTest runs the tests in parallel processes.
const fs::path kTmp = [] {
  const fs::path d =
      fs::temp_directory_path() / ("furnace_profile_test_" + std::to_string(::getpid()));
  fs::remove_all(d);  // what an earlier program with this process id left
  return d;
}();
const std::string kExamples = std::string(FURNACE_SOURCE_DIR) + "/examples/";

std::string slurp(const fs::path& f);

// Run the command; its standard error goes to a file of this process (the
// tests run in parallel processes).
Outcome run(const std::string& args) {
  fs::create_directories(kTmp);
  const fs::path err = kTmp / ("stderr-" + std::to_string(getpid()) + ".txt");
  const std::string cmd = std::string(FURNACE_CLI_PATH) + " --output-dir " + kTmp.string() + " " +
                          args + " 2>" + err.string();
  const ShellRun shell = shell_run(cmd);
  Outcome r;
  r.status = shell.status;
  r.out = shell.out;
  r.err = slurp(err);
  return r;
}

std::string slurp(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double rel(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-300); }

// A solved variable of `furnace solve --json --all`, in the host's unit.
double variable(const json& solved, const std::string& name) {
  for (const auto& v : solved.at("variables")) {
    if (v.at("name") == name) return v.at("value").get<double>();
  }
  ADD_FAILURE() << "no variable " << name;
  return NAN;
}

// The profile's column by name, on the rows of one section (0 the coil, t
// exchanger t).
std::vector<double> column(const json& prof, const std::string& name, int section = 0) {
  const auto& cols = prof.at("columns");
  std::size_t k = 0;
  while (k < cols.size() && cols[k].at("name") != name) ++k;
  std::vector<double> out;
  if (k == cols.size()) {
    ADD_FAILURE() << "no column " << name;
    return out;
  }
  for (const auto& row : prof.at("rows")) {
    if (row.at(0).get<double>() == section) out.push_back(row.at(k).get<double>());
  }
  return out;
}

// A copy of the examples with the ethane example's exchanger taken away.
fs::path ethane_without_exchanger() {
  const fs::path dir = kTmp / "no_exchanger";
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(kExamples)) {
    fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
  }
  std::string text = slurp(dir / "ETHANE.CFG");
  const std::string tles = "NUMBER OF TLEs = 1";
  const auto at = text.find(tles);
  if (at == std::string::npos) {
    ADD_FAILURE() << "the ethane example has no line " << tles;
  } else {
    text.replace(at, tles.size(), "NUMBER OF TLEs = 0");
  }
  std::ofstream(dir / "ETHANE.CFG", std::ios::binary) << text;
  return dir / "ETHANE.CFG";
}

// At the ethane example's own point and at another outlet temperature, the
// profile is that of the solved block: its outlet temperature, pressure drop
// and conversion to 1e-9, its highest outer-metal temperature the block's
// highest tube-metal temperature.
TEST(Profile, EthaneProfileIsConsistentWithTheSolvedBlock) {
  for (const std::string spec : {"", " --spec COIL_OUTLET_TEMP=850C"}) {
    SCOPED_TRACE(spec.empty() ? "the example's point" : spec);
    const Outcome s = run("solve --json --all" + spec + " " + kExamples + "ETHANE.CFG");
    ASSERT_EQ(s.status, 0) << s.out;
    const Outcome p = run("profile --json" + spec + " " + kExamples + "ETHANE.CFG");
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    const json solved = json::parse(s.out), prof = json::parse(p.out);

    const auto t = column(prof, "gas_temp"), pres = column(prof, "pressure");
    const auto tmt = column(prof, "outer_metal_temp"), conv = column(prof, "conversion");
    ASSERT_GT(t.size(), 8u);
    EXPECT_LT(rel(t.back() + 273.15, variable(solved, "COIL_OUTLET_TEMP")), 1e-9);
    EXPECT_LT(rel((pres.front() - pres.back()) * 98066.5, variable(solved, "COIL_DP")), 1e-9);
    EXPECT_LT(rel(conv.back(), variable(solved, "SEVERITY_CONVERSION")), 1e-9);
    double block_tmt = 0.0;
    for (int k = 1; k <= 4; ++k) {
      block_tmt = std::max(block_tmt, variable(solved, "TUBE_" + std::to_string(k) + "_MAX_TMT"));
    }
    EXPECT_LT(rel(*std::max_element(tmt.begin(), tmt.end()) + 273.15, block_tmt), 1e-9);
  }
}

// Rows run along the coil tube after tube; each tube starts with its inlet
// point at the previous tube's outlet; the gas heats up, the pressure falls,
// residence time and conversion grow, and heat flows from the outer metal
// through the inner wall to the gas.
TEST(Profile, RowsRunAlongTheCoilWithTheTubeBoundaries) {
  const Outcome p = run("profile --json " + kExamples + "ETHANE.CFG");
  ASSERT_EQ(p.status, 0) << p.err;
  const json prof = json::parse(p.out);
  const auto tube = column(prof, "tube"), z = column(prof, "length");
  const auto t = column(prof, "gas_temp"), inner = column(prof, "inner_wall_temp");
  const auto outer = column(prof, "outer_metal_temp"), pres = column(prof, "pressure");
  const auto tau = column(prof, "residence_time"), conv = column(prof, "conversion");
  const auto eth = column(prof, "yield_ethylene");
  ASSERT_FALSE(z.empty());
  EXPECT_EQ(z.front(), 0.0);
  EXPECT_EQ(tube.front(), 1.0);
  EXPECT_EQ(tube.back(), 4.0);
  std::vector<double> starts;
  for (std::size_t i = 1; i < z.size(); ++i) {
    if (tube[i] != tube[i - 1]) {
      EXPECT_EQ(tube[i], tube[i - 1] + 1.0) << i;
      EXPECT_DOUBLE_EQ(z[i], z[i - 1]) << "a tube starts where the one before ends, row " << i;
      EXPECT_DOUBLE_EQ(t[i], t[i - 1]) << i;
      starts.push_back(z[i]);
      continue;
    }
    EXPECT_GT(z[i], z[i - 1]) << i;
    EXPECT_GT(t[i], t[i - 1]) << i;
    EXPECT_LT(pres[i], pres[i - 1]) << i;
    EXPECT_GT(tau[i], tau[i - 1]) << i;
    EXPECT_GT(conv[i], conv[i - 1]) << i;
  }
  for (std::size_t i = 0; i < z.size(); ++i) {
    EXPECT_LT(t[i], inner[i]) << i;
    EXPECT_LT(inner[i], outer[i]) << i;
  }
  EXPECT_GT(eth.back(), 30.0);
  ASSERT_EQ(starts.size(), 3u);
  const auto& b = prof.at("tube_boundaries");
  ASSERT_EQ(b.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(b[k].get<double>(), starts[k]);
}

// Each exchanger's rows follow the coil's and end at the solved block's
// exchanger outlet (temperature and pressure to 1e-9 relative): the
// ethane example's one exchanger and the propane example's two in series
// (the drop to 1e-9 of the pressure).
// Along each the gas cools through its gas-side and water-side walls at the
// coil outlet's composition; without an exchanger there are no such rows.
TEST(Profile, ExchangerRowsEndAtTheBlocksExchangerOutlets) {
  struct Case {
    std::string cfg;
    std::vector<std::string> prefixes;  // of each exchanger's variables
  };
  for (const Case& c : std::vector<Case>{{kExamples + "ETHANE.CFG", {"TLE_"}},
                                         {kExamples + "PROPANE.CFG", {"PRI_TLE_", "SEC_TLE_"}},
                                         {ethane_without_exchanger().string(), {}}}) {
    SCOPED_TRACE(c.cfg);
    const Outcome s = run("solve --json --all " + c.cfg);
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    const Outcome p = run("profile --json " + c.cfg);
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    const json solved = json::parse(s.out), prof = json::parse(p.out);
    const auto& numbers = prof.at("exchangers");
    ASSERT_EQ(numbers.size(), c.prefixes.size());
    std::size_t rows = column(prof, "gas_temp").size();
    const double coil_out = column(prof, "gas_temp").back();
    double inlet = coil_out;
    for (std::size_t k = 0; k < c.prefixes.size(); ++k) {
      const std::string& x = c.prefixes[k];
      SCOPED_TRACE(x);
      const int section = static_cast<int>(k) + 1;
      EXPECT_EQ(numbers[k].get<int>(), section);
      const auto z = column(prof, "length", section), t = column(prof, "gas_temp", section);
      const auto gas_wall = column(prof, "inner_wall_temp", section);
      const auto water_wall = column(prof, "outer_metal_temp", section);
      const auto pres = column(prof, "pressure", section);
      const auto conv = column(prof, "conversion", section);
      ASSERT_GT(t.size(), 8u);
      rows += t.size();
      EXPECT_EQ(z.front(), 0.0);
      EXPECT_LT(rel(t.front(), inlet), 1e-9) << "fed by the coil or the exchanger before";
      EXPECT_LT(rel(t.back() + 273.15, variable(solved, x + "OUTLET_TEMP")), 1e-9);
      EXPECT_LT(rel(pres.back() * 98066.5, variable(solved, x + "OUTLET_PRES")), 1e-9);
      // The drop beside the pressure: the solve stops at a residual near 1e-9 of it.
      EXPECT_LT(std::abs((pres.front() - pres.back()) * 98066.5 - variable(solved, x + "DP")) /
                    variable(solved, x + "OUTLET_PRES"),
                1e-9);
      const double shell = variable(solved, x + "SHELL_TEMP") - 273.15;
      for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_GT(t[i], gas_wall[i]) << i;
        EXPECT_GT(gas_wall[i], water_wall[i]) << i;
        EXPECT_GT(water_wall[i], shell) << i;
        // The inlet's composition: the block's outlet of the coil.
        EXPECT_LT(rel(conv[i], column(prof, "conversion").back()), 1e-9) << i;
        if (i > 0) {
          EXPECT_LE(t[i], t[i - 1]) << i;
        }
      }
      inlet = t.back();
    }
    EXPECT_EQ(rows, prof.at("rows").size()) << "rows of no other section";
  }
}

// The CSV holds the same rows, with units in its headings.
TEST(Profile, CsvHoldsTheRowsWithUnits) {
  const fs::path csv = kTmp / "profile.csv";
  fs::remove(csv);
  const Outcome p = run("profile --json --csv " + csv.string() + " " + kExamples + "ETHANE.CFG");
  ASSERT_EQ(p.status, 0) << p.err;
  const json prof = json::parse(p.out);
  const std::string text = slurp(csv);
  EXPECT_EQ(text.rfind("section,tube,length (m),gas_temp (C),inner_wall_temp (C),", 0), 0u)
      << text.substr(0, 120);
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
            prof.at("rows").size() + 1);
}

TEST(Profile, BadInputIsRefusedWithAMessage) {
  struct Case {
    std::string args, says;
  };
  for (const Case& c : std::vector<Case>{
           {"profile " + kExamples + "ETHANE.CFG --plot x.pdf", ".svg or .png"},
           {"profile " + kExamples + "ETHANE.CFG --json --csv -", "standard output"},
           {"profile " + kExamples + "ETHANE.CFG --report MAX_TMT", "--report"},
           {"profile " + kExamples + "NO_SUCH.CFG", "NO_SUCH.CFG"},
       }) {
    const Outcome r = run(c.args);
    const std::string err = r.err;
    EXPECT_EQ(r.status, 2) << c.args << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.args << ": " << err;
  }
}

bool have_gnuplot() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }

TEST(Profile, PlotsAreValidWithTheirAxisLabels) {
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  const fs::path svg = kTmp / "profile.svg", png = kTmp / "profile.png";
  for (const fs::path& f : {svg, png}) fs::remove(f);
  ASSERT_EQ(run("profile " + kExamples + "ETHANE.CFG --plot " + svg.string()).status, 0);
  ASSERT_EQ(run("profile " + kExamples + "ETHANE.CFG --plot " + png.string()).status, 0);
  const std::string s = slurp(svg);
  EXPECT_EQ(s.rfind("<?xml", 0), 0u) << s.substr(0, 80);
  EXPECT_NE(s.find("</svg>"), std::string::npos) << "the SVG file is complete";
  for (const char* label :
       {"ETHANE.CFG: profile along the coil", "length along the coil (m)", "temperature (C)",
        "pressure (kg/cm2)", "coking rate (mm/30d)", "outer tube metal", "tube boundary"}) {
    EXPECT_NE(s.find(std::string(">") + label + "<"), std::string::npos) << label;
  }
  const std::string p = slurp(png);
  ASSERT_EQ(p.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)), 0);
  EXPECT_EQ(p.compare(p.size() - 8, 4, "IEND"), 0) << "the PNG file is complete";
  for (const char* label : {"x: length along the coil (m)", "temperature (C);"}) {
    EXPECT_NE(p.find(label), std::string::npos) << label;
  }
}

// The exchangers' profile goes to a second file beside the coil's (the
// coil's plot stays as it is): one exchanger, then two end to end with their
// boundary; without an exchanger there is no second file.
TEST(Profile, ExchangersArePlottedBesideTheCoil) {
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  struct Case {
    std::string cfg;
    std::vector<std::string> labels;  // empty: no exchanger plot
  };
  const std::vector<Case> cases = {
      {kExamples + "ETHANE.CFG",
       {"ETHANE.CFG: profile along the exchanger", "length along the exchanger (m)",
        "temperature (C)", "gas-side wall", "water-side wall", "pressure (kg/cm2)",
        "coking rate (mm/30d)"}},
      {kExamples + "PROPANE.CFG",
       {"PROPANE.CFG: profile along the exchangers", "length along the exchangers, end to end (m)",
        "exchanger boundary"}},
      {ethane_without_exchanger().string(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg);
    const fs::path svg = kTmp / "coil.svg", xsvg = kTmp / "coil_exchangers.svg";
    for (const fs::path& f : {svg, xsvg}) fs::remove(f);
    const Outcome r = run("profile " + c.cfg + " --plot " + svg.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(slurp(svg).find(">length along the coil (m)<"), std::string::npos);
    EXPECT_EQ(slurp(svg).find("exchanger"), std::string::npos) << "the coil's plot is the coil's";
    if (c.labels.empty()) {
      EXPECT_FALSE(fs::exists(xsvg));
      continue;
    }
    EXPECT_NE(r.out.find("plot written to " + xsvg.string()), std::string::npos) << r.out;
    const std::string s = slurp(xsvg);
    EXPECT_EQ(s.rfind("<?xml", 0), 0u) << s.substr(0, 80);
    EXPECT_NE(s.find("</svg>"), std::string::npos) << "the SVG file is complete";
    for (const std::string& label : c.labels) {
      EXPECT_NE(s.find(">" + label + "<"), std::string::npos) << label;
    }
  }
}

}  // namespace
