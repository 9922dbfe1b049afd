// The furnace command as a user runs it: exit status, messages and output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "shell_run.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string out;  // standard output and standard error together
};

Outcome run(const std::string& args) {
  const fs::path out_dir = fs::temp_directory_path() / "furnace_cli_test";
  fs::create_directories(out_dir);
  const std::string cmd =
      std::string(FURNACE_CLI_PATH) + " --output-dir " + out_dir.string() + " " + args + " 2>&1";
  const ShellRun shell = shell_run(cmd);
  return {shell.status, shell.out};
}

const std::string kExamples = std::string(FURNACE_SOURCE_DIR) + "/examples/";

// The progress line of an iterate.
std::string fmt_iteration(int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "  iteration %3d  scaled residual", i);
  return buf;
}

TEST(Command, ChecksEveryExample) {
  for (const char* name : {"ETHANE.CFG", "PROPANE.CFG", "SPYRO7.CFG", "TWOSECT.CFG"}) {
    const Outcome r = run("check " + kExamples + name);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
    EXPECT_NE(r.out.find("read and checked"), std::string::npos) << r.out;
  }
}

TEST(Command, LayoutAsJson) {
  const Outcome r = run("layout --json " + kExamples + "ETHANE.CFG");
  ASSERT_EQ(r.status, 0) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.out, m,
      std::regex(
          R"re(^\{"nvar": (\d+), "neq": (\d+), "nnz": (\d+), "groups": (\d+), "variables": \[)re")))
      << r.out.substr(0, 200);
  const int nvar = std::stoi(m[1]), neq = std::stoi(m[2]), nnz = std::stoi(m[3]);
  auto count = [&](const std::regex& re) {
    return std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), re),
                         std::sregex_iterator());
  };
  EXPECT_EQ(count(std::regex(R"("name": ")")), nvar);
  EXPECT_EQ(count(std::regex(R"(\[\d+, \d+, -?\d\])")), nnz);
  EXPECT_EQ(count(std::regex(R"("spec": "N")")), nvar - neq) << "the default problem is square";
  EXPECT_NE(r.out.find("\"equations\": [\""), std::string::npos);
  // Each variable names the host's unit of its values.
  EXPECT_NE(r.out.find(R"({"name": "COIL_OUTLET_TEMP", "class": 22, "unit": "K", )"),
            std::string::npos);
  // The nonzeros of kind -1 are the row of the feed total imbalance alone.
  std::set<std::string> rows;
  const std::regex computed(R"(\[(\d+), \d+, -1\])");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), computed);
       it != std::sregex_iterator(); ++it) {
    rows.insert((*it)[1]);
  }
  ASSERT_EQ(rows.size(), 1u);
  const Outcome table = run("layout " + kExamples + "ETHANE.CFG");
  EXPECT_TRUE(
      std::regex_search(table.out, std::regex(" " + *rows.begin() + "  Feed Total Imbalance")))
      << "equation " << *rows.begin();
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(Command, SolvesTheEthaneExample) {
  const Outcome r = run("solve --quiet --all --units si " + kExamples + "ETHANE.CFG");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(": converged after "), std::string::npos) << r.out;
  // The coil outlet temperature is specified at 835 C; the wall temperature that
  // gives it is solved for and lies in the usual range of an ethane furnace.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(RADIANT_WALL_TEMP\s+([0-9.]+) K )")))
      << r.out;
  const double wall = std::stod(m[1]) - 273.15;
  EXPECT_GT(wall, 1000.0);
  EXPECT_LT(wall, 1250.0);
}

// Every bundled example carries its inlet stream and solves on its own; the
// temperatures solved for to meet its SPEC values (coil outlet, crossover)
// lie in the range of a working furnace, which wrong inlet data or units would
// leave.
TEST(Command, SolvesEveryExample) {
  struct Solved {
    const char* variable;
    double low_c, high_c;
  };
  struct Case {
    const char* cfg;
    std::vector<Solved> solved;
  };
  for (const Case& c :
       {Case{"ETHANE.CFG", {{"RADIANT_WALL_TEMP", 1000.0, 1250.0}}},
        Case{"PROPANE.CFG", {{"RADIANT_WALL_TEMP", 950.0, 1200.0}}},
        Case{"TWOSECT.CFG",
             {{"RADIANT_WALL_TEMP", 1000.0, 1250.0}, {"CONV_RADIANT_TEMP", 650.0, 1000.0}}},
        Case{"SPYRO7.CFG", {{"RADIANT_WALL_TEMP", 950.0, 1200.0}}}}) {
    SCOPED_TRACE(c.cfg);
    const Outcome r = run("solve --quiet --all --units si " + kExamples + c.cfg);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(std::string(c.cfg) + ": converged after "), std::string::npos) << r.out;
    for (const Solved& v : c.solved) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(
          r.out, m,
          std::regex(std::string(R"(\s)") + v.variable + R"(\s+([0-9.eE+-]+)\s+K\s+B\b)")))
          << v.variable << "\n"
          << r.out;
      const double t = std::stod(m[1]) - 273.15;
      EXPECT_GT(t, v.low_c) << v.variable;
      EXPECT_LT(t, v.high_c) << v.variable;
    }
  }
}

TEST(Command, BadInputGetsAClearMessageAndStatus) {
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const fs::path bad = fs::temp_directory_path() / "furnace_cli_bad.cfg";
  std::ofstream(bad) << "MODE TYPE = NONSENSE\n";
  for (const Case& c :
       {Case{"check /no/such/file.cfg", 2, "no such file"},
        Case{"--set EXE=x check " + kExamples + "ETHANE.CFG", 2, "integer"},
        Case{"--set NOPE=1 check " + kExamples + "ETHANE.CFG", 2, "unknown setting"},
        Case{"check " + bad.string(), 1, "could not be created"},
        Case{"frobnicate", 2, "unknown command \"frobnicate\""}}) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
  }
}

}  // namespace

namespace {

// Standard output and standard error of one run, apart.
struct Streams {
  int status = -1;
  std::string out, err;
};

Streams run_apart(const std::string& args) {
  // Tests run in parallel processes: each run has a file of its own.
  static int runs = 0;
  const fs::path dir = fs::temp_directory_path() / "furnace_cli_apart";
  fs::create_directories(dir);
  const fs::path err =
      dir / ("stderr." + std::to_string(::getpid()) + "." + std::to_string(++runs) + ".txt");
  const std::string cmd = std::string(FURNACE_CLI_PATH) + " " + args + " 2>" + err.string();
  const ShellRun shell = shell_run(cmd);
  Streams r;
  r.status = shell.status;
  r.out = shell.out;
  std::ifstream in(err);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove(err);
  return r;
}

// A copy of the bundled examples with one CFG file edited: every test of a
// faulty file works on its own copy.
fs::path edited_example(const std::string& name, const std::string& from, const std::string& to) {
  const fs::path dir = fs::temp_directory_path() / "furnace_cli_edits" / name;
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(kExamples)) {
    fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
  }
  std::ifstream in(kExamples + "ETHANE.CFG");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (from.empty()) {
    text += to;
  } else {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  const fs::path cfg = dir / (name + ".CFG");
  std::ofstream(cfg) << text;
  return cfg;
}

// Faults of a CFG file that the block reports only in its listings, or not at
// all: check and solve end with status 1 and say what is wrong on standard
// error; --keep-going runs on.
TEST(Command, FaultsOfTheCfgFileFailTheRun) {
  struct Case {
    std::string name, from, to;
    bool check_fails;  // check sees it (no initialisation needed)
    std::vector<std::string> said;
    std::string data_file_line = "";  // a line that replaces INNER_DIAMETER's in typo.fgeom
  };
  const std::string cot = "SPEC COIL_OUTLET_TEMP (C) = 835";
  const std::string feed = "SPEC FEED_ETHANE_RATE (KG/H) = 2600";
  for (const Case& c : {
           Case{"TYPO",
                cot,
                "SPEC COIL_OUTLET_TEMPP (C) = 835",
                true,
                {"Unknown variable", "COIL_OUTLET_TEMPP", "furnace.err"}},
           Case{"NOUNIT", cot, "SPEC COIL_OUTLET_TEMP (XYZ) = 835", true, {"Invalid Units (XYZ)"}},
           Case{"WRONGDIM",
                cot,
                "SPEC COIL_OUTLET_TEMP (BAR) = 2",
                true,
                {"line 90: SPEC COIL_OUTLET_TEMP (BAR) = 2",
                 "BAR is not one of COIL_OUTLET_TEMP (a temperature"}},
           Case{"PERCENT",
                "",
                "ESTIMATE SEVERITY_CONVERSION (%) = 65\n",
                true,
                {"SEVERITY_CONVERSION takes no unit: the value in (%) would be read as 0.65"}},
           Case{"STEAM",
                "",
                "SPEC STEAM_HC_RATIO = 0.30\n",
                true,
                {"Cannot specify variable", "STEAM_HC_RATIO", "--steam-ratio 0.30"}},
           Case{"NOFILE",
                "ethane.fgeom",
                "nothere.fgeom",
                true,
                {"nothere.fgeom: cannot open the furnace data file"}},
           Case{"DATATYPO",
                "ethane.fgeom",
                "typo.fgeom",
                true,
                {"typo.fgeom, line 10", "INNER_DIAMETR"},
                "INNER_DIAMETR 0.108"},
           Case{"TUBES",
                "NUMBER OF TUBES = 4",
                "NUMBER OF TUBES = 5",
                true,
                {"line 4: ethane.fgeom has 4 tubes; the CFG file declares 5 (NUMBER OF TUBES)"}},
           Case{"FEED",
                feed,
                "SPEC FEED_ETHANE_RATE (KG/H) = 3000",
                false,
                {"FEED_ETHANE_RATE = 3000 kg/h", "initialised at 2600 kg/h"}},
           Case{"NEGFEED",
                feed,
                "SPEC FEED_ETHANE_RATE (KG/H) = -2600",
                false,
                {"FEED_ETHANE_RATE = -2600 kg/h", "initialised at 2600 kg/h"}},
           Case{"FRACTIONS",
                "",
                "SPEC FEED_ETHANE_ETHANE_WF = 0.5\nSPEC FEED_ETHANE_PROPANE_WF = 0.5\n",
                false,
                {"the feeds disagree with the inlet stream in PROPANE: 1300 kg/h in the feeds, 0 "
                 "kg/h in the inlet stream"}},
           Case{"NOENTH",
                "SPEC INLET_ENTH (J/KMOL) = -98857752.3227",
                "",
                false,
                {"INLET_ENTH is not given"}},
       }) {
    SCOPED_TRACE(c.name);
    const fs::path cfg = edited_example(c.name, c.from, c.to);
    if (!c.data_file_line.empty()) {
      std::ifstream in(kExamples + "ethane.fgeom");
      std::ofstream out(cfg.parent_path() / "typo.fgeom");
      for (std::string l; std::getline(in, l);) {
        out << (l.starts_with("INNER_DIAMETER") ? c.data_file_line : l) << "\n";
      }
    }
    const fs::path out_dir = cfg.parent_path() / "out";
    const std::string common = " --output-dir " + out_dir.string() + " " + cfg.string();
    const Streams check = run_apart("check" + common);
    EXPECT_EQ(check.status, c.check_fails ? 1 : 0) << check.err;
    const Streams solve = run_apart("solve --quiet" + common);
    EXPECT_EQ(solve.status, 1) << solve.err;
    for (const auto& s : c.said) {
      EXPECT_NE((c.check_fails ? check.err : solve.err).find(s), std::string::npos)
          << s << "\n"
          << check.err << solve.err;
    }
    EXPECT_TRUE(solve.err.find("errors reported") != std::string::npos ||
                solve.err.find("initialisation failed") != std::string::npos)
        << solve.err;
  }
  // --keep-going: the typo's run goes on and converges.
  const fs::path cfg =
      edited_example("TYPO", "SPEC COIL_OUTLET_TEMP (C) = 835", "SPEC COIL_OUTLET_TEMPP (C) = 835");
  const Streams r = run_apart("solve --quiet --keep-going " + cfg.string() + " --output-dir " +
                              (cfg.parent_path() / "out").string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Unknown variable"), std::string::npos) << r.err;
}

// The host's own messages (here the keyword parser's) are shown once, with
// their count; a warning leaves the status at 0.
TEST(Command, HostMessagesAreShownOnce) {
  const fs::path cfg =
      edited_example("LONG", "", "SPEC COIL_OUTLET_TEMP (C) = 835" + std::string(50, ' ') + "XX\n");
  const Streams r =
      run_apart("check --output-dir " + (cfg.parent_path() / "out").string() + " " + cfg.string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("furnace: warning of the host (2 times): line 108 is longer than 80 "
                       "columns"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("furnace host:"), std::string::npos) << r.err;
}

// A furnace failure repeated at every evaluation is shown once, with a count,
// and with the file it was written to.
TEST(Command, RepeatedFailuresAreShownOnceWithACount) {
  const fs::path cfg =
      edited_example("HOT", "SPEC COIL_OUTLET_TEMP (C) = 835", "SPEC COIL_OUTLET_TEMP (C) = 1500");
  const Streams r = run_apart("solve --quiet --output-dir " + (cfg.parent_path() / "out").string() +
                              " " + cfg.string());
  EXPECT_EQ(r.status, 1);
  const std::regex failure(
      R"(furnace: error in \S+furnace\.err, standard output \((\d+) times\): USRSPY failure)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, failure)) << r.err;
  EXPECT_GT(std::stoi(m[1]), 1);
  EXPECT_NE(r.err.find("more like it): Furnace program failure: flow chokes"), std::string::npos)
      << r.err;
  std::size_t lines = std::count(r.err.begin(), r.err.end(), '\n');
  EXPECT_LT(lines, 10u) << r.err;
}

// The conventions of a Unix command: options anywhere, help and version,
// suggestions, checked values, one line and status 2 for bad input.
TEST(Command, CommandLineConventions) {
  struct Case {
    std::string args;
    int status;
    std::string said;  // on standard output for status 0, else on standard error
  };
  const std::string ethane = kExamples + "ETHANE.CFG";
  const std::string out =
      " --output-dir " + (fs::temp_directory_path() / "furnace_cli_conv").string();
  fs::create_directories(fs::temp_directory_path() / "furnace_cli_conv");
  for (const Case& c : {
           Case{"check " + ethane + out + " --set EXE=1", 0, "read and checked"},
           Case{"check " + ethane + out, 0, "ethane.fgeom: 4 tubes, coil length 68 m"},
           Case{"--version", 0, "SUNDIALS"},
           Case{"solve --help", 0, "--spec SEVERITY_CONVERSION=65"},
           Case{"check --help", 0, "Example"},
           Case{"layout --help", 0, "Example"},
           Case{"chek " + ethane, 2, "did you mean \"check\"?"},
           Case{"solve " + ethane + out + " --max-iterations 0", 2, "--max-iterations"},
           Case{"solve " + ethane + out + " --max-iterations -3", 2, "--max-iterations"},
           Case{"solve " + ethane + out + " --tolerance inf", 2, "positive finite number"},
           Case{"solve " + ethane + out + " --tolerance nan", 2, "positive finite number"},
           Case{"solve " + ethane + out + " --tolerance -1e-8", 2, "positive finite number"},
           Case{"solve " + ethane + out + " --units imperial", 2, "--units"},
           Case{"solve " + ethane + out + " --csv /nonexistent/dir/x.csv", 2,
                "no directory /nonexistent/dir"},
           Case{"solve " + ethane + " --output-dir /nonexistent/dir", 2,
                "no directory /nonexistent"},
           Case{"solve " + ethane + out + " --plugin /no/such.so", 2, "--plugin"},
           Case{"solve " + ethane + out + " --spec NOPE=1", 2, "no variable NOPE"},
           Case{"solve " + ethane + out + " --spec COIL_OUTLET_TEMP=2BAR", 2,
                "BAR is not a unit of COIL_OUTLET_TEMP"},
           Case{"solve " + ethane + out + " --spec SEVERITY_CONVERSION=65%", 2,
                "SEVERITY_CONVERSION takes no unit"},
           Case{"solve " + ethane + out + " --free COIL_OUTLET_TEMP", 2,
                "not square: 212 variables, 52 fixed and 160 free, for 159 equations"},
           Case{"solve " + ethane + out + " --spec RADIANT_WALL_TEMP=1150C", 2,
                "free 1 more with --free NAME"},
       }) {
    SCOPED_TRACE(c.args);
    const Streams r = run_apart(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.said), std::string::npos) << r.out << r.err;
    if (c.status == 2) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

// With --json standard output is one JSON object and nothing else, also when
// the block writes message boxes; the solve's object has its history and a
// summary whose yields close.
TEST(Command, JsonOnStandardOutputOnly) {
  const fs::path cfg = edited_example("BADKEY", "", "INLET STEAM RATIO = 0.35\n");
  const std::string out = " --output-dir " + (cfg.parent_path() / "out").string();
  const Streams layout = run_apart("layout --json " + cfg.string() + out);
  EXPECT_EQ(layout.status, 0) << layout.err;
  ASSERT_FALSE(layout.out.empty());
  EXPECT_EQ(layout.out.front(), '{') << layout.out.substr(0, 300);
  EXPECT_EQ(layout.out.find("WARNING"), std::string::npos);
  EXPECT_NE(layout.err.find("Invalid keywords identified on line"), std::string::npos);

  const Streams r = run_apart("solve " + kExamples +
                              "ETHANE.CFG --spec SEVERITY_CONVERSION=65 --free COIL_OUTLET_TEMP "
                              "--json" +
                              out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.front(), '{');
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
  EXPECT_NE(r.out.find("\"converged\": true"), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"("iterations": (\d+))")));
  const int iterations = std::stoi(m[1]);
  // One history entry per iterate, the start included.
  const std::regex entry(
      R"(\{"iteration": (\d+), "residual_norm": [^,]+, "step_norm": [^,]+, "furnace_calls": (\d+)\})");
  int expected = 0;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), entry);
       it != std::sregex_iterator(); ++it, ++expected) {
    EXPECT_EQ(std::stoi((*it)[1]), expected);
  }
  EXPECT_EQ(expected, iterations + 1);
  ASSERT_TRUE(
      std::regex_search(r.out, m, std::regex(R"("yields_wet_total_wt_pct": ([0-9.eE+-]+))")));
  EXPECT_NEAR(std::stod(m[1]), 100.0, 1e-6);
  ASSERT_TRUE(std::regex_search(
      r.out, m,
      std::regex(R"("residence_time": \{"label": "[^"]*", "value": ([0-9.eE+-]+), "unit": "ms")")));
  EXPECT_GT(std::stod(m[1]), 100.0);
  EXPECT_LT(std::stod(m[1]), 2000.0);
  ASSERT_TRUE(std::regex_search(
      r.out, m,
      std::regex(R"("severity_conversion": \{"label": "[^"]*", "value": ([0-9.eE+-]+))")));
  EXPECT_NEAR(std::stod(m[1]), 65.0, 1e-6);
  EXPECT_NE(r.out.find(R"({"name": "COIL_OUTLET_TEMP", "value": )"), std::string::npos);
  EXPECT_NE(r.out.find(R"("unit": "K", "spec": "B"})"), std::string::npos);
  // The progress lines on standard error count the same iterates.
  EXPECT_NE(r.err.find(fmt_iteration(iterations)), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(fmt_iteration(iterations + 1)), std::string::npos) << r.err;
}

// The summary in engineering units, and the variable table with units.
TEST(Command, SummaryInEngineeringUnits) {
  const std::string out =
      " --output-dir " + (fs::temp_directory_path() / "furnace_cli_summary").string();
  struct Case {
    std::string units;
    std::vector<std::string> said;
  };
  for (const Case& c : {
           Case{"",
                {"coil outlet temperature (COT)", " 835 C", "kg/cm2 g", "2600 kg/h", "ETHYLENE",
                 "MW", "total               100.000    100.000"}},
           Case{"--units field", {" 1535 F", "psia", "lb/h", "MMBtu/h"}},
           Case{"--units si", {" 1108.15 K", " Pa", "kg/s", " W"}},
       }) {
    SCOPED_TRACE(c.units);
    const Streams r = run_apart("solve --quiet " + kExamples + "ETHANE.CFG " + c.units + out);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
  const Streams all = run_apart("solve --quiet --all " + kExamples + "ETHANE.CFG" + out);
  EXPECT_TRUE(
      std::regex_search(all.out, std::regex(R"(TUBE_1_COKING_RATE\s+[0-9.e-]+ mm/day\s+B)")))
      << all.out;
  // With EXE other than 1 the host holds coke in mm: the table still shows mm/day.
  const Streams exe =
      run_apart("--set EXE=2 solve --quiet --all " + kExamples + "ETHANE.CFG" + out);
  ASSERT_EQ(exe.status, 0) << exe.err;
  std::smatch a, b;
  ASSERT_TRUE(
      std::regex_search(all.out, a, std::regex(R"(TUBE_1_COKING_RATE\s+([0-9.e-]+) mm/day)")));
  ASSERT_TRUE(
      std::regex_search(exe.out, b, std::regex(R"(TUBE_1_COKING_RATE\s+([0-9.e-]+) mm/day)")));
  EXPECT_NEAR(std::stod(a[1]), std::stod(b[1]), 1e-4 * std::stod(a[1]));
}

}  // namespace

namespace {

// The build tree runs after it is moved: the command finds its libraries
// relative to itself and the libraries find the data relative to themselves.
TEST(Command, RunsFromAMovedTree) {
  const fs::path built = fs::path(FURNACE_CLI_PATH).parent_path().parent_path();
  const fs::path moved = fs::temp_directory_path() / "furnace_cli_moved";
  fs::remove_all(moved);
  fs::create_directories(moved / "bin");
  fs::create_directories(moved / "lib");
  fs::copy_file(FURNACE_CLI_PATH, moved / "bin" / "furnace");
  for (const auto& e : fs::directory_iterator(fs::path(FURNACE_PLUGIN_PATH).parent_path())) {
    if (e.path().extension() == ".so") fs::copy_file(e.path(), moved / "lib" / e.path().filename());
  }
  fs::copy(built / "share", moved / "share", fs::copy_options::recursive);
  const std::string cmd = "cd / && env -u FURNACE_DATA " + (moved / "bin" / "furnace").string() +
                          " solve --quiet --output-dir " + (moved / "out").string() + " " +
                          kExamples + "ETHANE.CFG 2>&1";
  const ShellRun solved = shell_run(cmd);
  EXPECT_EQ(solved.status, 0) << solved.out;
  EXPECT_NE(solved.out.find("converged after 6 iterations"), std::string::npos) << solved.out;
  // What it runs with lies in the moved tree, not in the build tree.
  const std::string out = shell_run("cd / && env -u FURNACE_DATA " +
                                    (moved / "bin" / "furnace").string() + " --version")
                              .out;
  for (const char* what : {"block library: ", "furnace program: ", "data: "}) {
    EXPECT_NE(out.find(what + moved.string()), std::string::npos) << what << "\n" << out;
  }
  fs::remove_all(moved);
}

}  // namespace

namespace {

// The variables of a solve's JSON object, by name.
std::map<std::string, double> solved_variables(const std::string& json) {
  std::map<std::string, double> v;
  const std::regex var(R"re(\{"name": "([^"]+)", "value": ([-0-9.eE+]+|null), "unit")re");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), var); it != std::sregex_iterator();
       ++it) {
    v[(*it)[1]] = (*it)[2] == "null" ? NAN : std::stod((*it)[2]);
  }
  return v;
}

// The ethane furnace stated in plant terms (feed rate, steam ratio, inlet
// temperature and pressure) converges to the point of the example that gives
// the inlet port's stream itself.
TEST(Command, PlantTermsGiveTheSamePointAsTheInletStream) {
  const std::string out =
      " --output-dir " + (fs::temp_directory_path() / "furnace_cli_plant").string();
  const Streams port = run_apart("solve --json " + kExamples + "ETHANE.CFG" + out);
  const Streams plant =
      run_apart("solve --json --steam-ratio 0.35 " + kExamples + "ETHANE_PLANT.CFG" + out);
  ASSERT_EQ(port.status, 0) << port.err;
  ASSERT_EQ(plant.status, 0) << plant.err;
  const auto a = solved_variables(port.out), b = solved_variables(plant.out);
  ASSERT_EQ(a.size(), 212u);
  ASSERT_EQ(b.size(), a.size());
  for (const auto& [name, value] : a) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(b.count(name));
    // A mapping loss is the near-zero difference of enthalpy flows as large
    // as the duty beside it: it agrees to the duty's relative precision.
    double scale = std::fabs(value);
    const std::string loss = "MAPPING_LOSS";
    if (name.size() > loss.size() && name.ends_with(loss)) {
      const std::string unit = name.substr(0, name.size() - loss.size());
      for (const char* duty : {"DUTY", "HEAT_ABSORBED"}) {
        if (a.count(unit + duty)) scale = std::max(scale, std::fabs(a.at(unit + duty)));
      }
    }
    EXPECT_NEAR(b.at(name), value, 1e-8 * std::max(scale, 1e-6));
  }
}

// The command line's feed rate and inlet temperature take the place of the
// CFG file's when the inlet stream is formed.
TEST(Command, PlantTermsFromTheCommandLine) {
  const Streams r = run_apart(
      "solve --quiet --steam-ratio 0.3 --spec FEED_ETHANE_RATE=2400KG/H "
      "--spec INLET_TEMP=640C --output-dir " +
      (fs::temp_directory_path() / "furnace_cli_plant").string() + " " + kExamples +
      "ETHANE_PLANT.CFG");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* s : {"hydrocarbon feed                                         2400 kg/h",
                        "dilution steam                                            720 kg/h",
                        "inlet temperature                                         640 C"}) {
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
}

// Plant terms that cannot form a stream, or that contradict one, are refused
// with the reason.
TEST(Command, PlantTermsThatCannotFormAStreamAreRefused) {
  struct Case {
    std::string name, from, to, said;
  };
  for (const Case& c : {
           Case{"PORTTOO", "SPEC INLET_TEMP (C) = 650",
                "SPEC INLET_TEMP (C) = 650\nSPEC INLET_ENTH (J/KMOL) = -9.9E7",
                "gives INLET_ENTH while --steam-ratio"},
           Case{"NOTEMP", "SPEC INLET_TEMP (C) = 650", "",
                "needs SPEC INLET_TEMP and SPEC INLET_PRES"},
           Case{"NOFEED", "SPEC FEED_ETHANE_RATE (KG/H) = 2600", "", "no feed rate given"},
       }) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::temp_directory_path() / "furnace_cli_plant" / c.name;
    fs::create_directories(dir);
    fs::copy_file(kExamples + "ethane.fgeom", dir / "ethane.fgeom",
                  fs::copy_options::overwrite_existing);
    std::ifstream in(kExamples + "ETHANE_PLANT.CFG");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    std::ofstream(dir / "X.CFG") << text;
    const Streams r = run_apart("solve --quiet --steam-ratio 0.35 --output-dir " +
                                (dir / "out").string() + " " + (dir / "X.CFG").string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// --csv writes every variable with its value and unit; to standard output
// ("-") nothing else stands there.
TEST(Command, CsvOfTheVariables) {
  const fs::path dir = fs::temp_directory_path() / "furnace_cli_csv";
  fs::create_directories(dir);
  const fs::path file = dir / "vars.csv";
  fs::remove(file);
  const Streams r = run_apart("solve --quiet --csv " + file.string() + " --output-dir " +
                              dir.string() + " " + kExamples + "ETHANE.CFG");
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 213u);
  EXPECT_EQ(lines[0], "name,value,unit,spec");
  const auto cot = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("COIL_OUTLET_TEMP,");
  });
  ASSERT_NE(cot, lines.end());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*cot, m, std::regex(R"(COIL_OUTLET_TEMP,([0-9.]+),C,N)"))) << *cot;
  EXPECT_NEAR(std::stod(m[1]), 835.0, 1e-9);
  // A relative name is taken from where the command runs, not the CFG file's directory.
  fs::remove(dir / "relative.csv");
  const Streams rel = run_apart("solve --quiet --csv relative.csv --output-dir " + dir.string() +
                                " " + kExamples + "ETHANE.CFG");
  ASSERT_EQ(rel.status, 0) << rel.err;
  EXPECT_TRUE(fs::exists(fs::current_path() / "relative.csv"));
  fs::remove(fs::current_path() / "relative.csv");
  const Streams out = run_apart("solve --quiet --csv - --units si --output-dir " + dir.string() +
                                " " + kExamples + "ETHANE.CFG");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out.rfind("name,value,unit,spec\n", 0), 0u) << out.out.substr(0, 200);
  EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), 213);
  EXPECT_NE(out.out.find("\nCOIL_OUTLET_TEMP,1108.15,K,N\n"), std::string::npos) << out.out;
}

}  // namespace
