// Case studies and run length of the furnace command: what the sweep and the
// run-length table hold, the units of coke growth, the plots and bad input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell_run.h"

namespace fs = std::filesystem;

namespace {

// Runs the furnace command as a child process through the shell and judges it from outside, by
// exit status, merged output and the files it leaves. A test composes an argument string, run()
// adds the program path and the output directory, and the Outcome carries back the status and the
// text. Numbers are taken from the CSV that the command writes: read_csv() loads it into a Table
// whose cells are looked up by heading. The tests expect status 0 for success, 1 for a run that
// ended with errors and 2 for refused arguments. They share one directory, so each test uses file
// names of its own there.
struct Outcome {
  int status = -1;
  std::string out;  // standard output and standard error together
};

// One directory per test process: CTest runs the tests in parallel processes.
const fs::path kTmp = [] {
  // Runs once, at static initialisation, and settles only the path; the directory itself is made
  // by run() when a command is about to write there.
  const fs::path d =
      fs::temp_directory_path() / ("furnace_study_test_" + std::to_string(::getpid()));
  fs::remove_all(d);  // what an earlier program with this process id left
  return d;
}();
const std::string kExamples = std::string(FURNACE_SOURCE_DIR) + "/examples/";

// Run the command; `env` goes before it (VAR=value ...).
Outcome run(const std::string& args, const std::string& env = "") {
  fs::create_directories(kTmp);
  // The order matters: assignments in front of the program name apply to this one command, and
  // --output-dir stands before args so that args may begin with further global options (--set,
  // --keep-going) ahead of the subcommand. The redirection comes last and merges standard error
  // into the pipe, which carries standard output alone.
  const std::string cmd = env + " " + std::string(FURNACE_CLI_PATH) + " --output-dir " +
                          kTmp.string() + " " + args + " 2>&1";
  const ShellRun shell = shell_run(cmd);
  Outcome r;
  // A command killed by a signal has status -1 here, which matches none of the statuses the tests
  // expect.
  r.status = shell.status;
  r.out = shell.out;
  return r;
}

// Binary mode keeps the bytes as they are, which the PNG check depends on. A file that cannot be
// opened gives an empty string, so its absence shows up later as missing rows or a missing
// signature.
std::string slurp(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A CSV file as rows of columns by heading (no quoted fields in these tables).
struct Table {
  // Headings in file order; the maps in rows are sorted by name and do not keep it.
  std::vector<std::string> heads;
  std::vector<std::map<std::string, std::string>> rows;
  // Throws when the row or the heading is missing, and also for an empty cell, since std::stod
  // finds no number there; the test then fails. Cells that may be empty have to be read as text
  // from rows.
  double num(std::size_t row, const std::string& head) const {
    return std::stod(rows.at(row).at(head));
  }
};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string f;
  while (std::getline(ss, f, ',')) out.push_back(f);
  // std::getline yields no field after a final comma, so the empty last column is added by hand:
  // "a,b," gives "a", "b" and "". An empty line gives no fields.
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

Table read_csv(const fs::path& f) {
  Table t;
  std::stringstream in(slurp(f));
  std::string line;
  std::getline(in, line);
  t.heads = split(line);
  while (std::getline(in, line)) {
    const auto cols = split(line);
    std::map<std::string, std::string> row;
    // Stops at the shorter of the two lists: a short line leaves its last headings out of the map,
    // so looking them up throws, and surplus fields are dropped.
    for (std::size_t k = 0; k < cols.size() && k < t.heads.size(); ++k) row[t.heads[k]] = cols[k];
    t.rows.push_back(row);
  }
  return t;
}

// The exit status of the shell's own lookup on PATH tells whether gnuplot is there; nothing is
// started.
bool have_gnuplot() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }

TEST(Sweep, CotSweepConvergesEverywhereAndIsMonotone) {
  const fs::path csv = kTmp / "cot.csv";
  const Outcome r =
      run("sweep " + kExamples + "ETHANE.CFG --vary COIL_OUTLET_TEMP=800:870:15C --quiet --csv " +
          csv.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("15 of 15 cases converged"), std::string::npos) << r.out;
  const Table t = read_csv(csv);
  ASSERT_EQ(t.rows.size(), 15u);
  EXPECT_EQ(t.heads.front(), "case");
  EXPECT_EQ(t.heads.at(1), "COIL_OUTLET_TEMP (C)");
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    EXPECT_EQ(t.rows[i].at("converged"), "yes") << i;
    // 15 points include both ends, so there are 14 intervals of 70 / 14 = 5 C: row 0 is 800 and
    // row 14 is 870.
    EXPECT_NEAR(t.num(i, "COIL_OUTLET_TEMP (C)"), 800.0 + 5.0 * static_cast<double>(i), 1e-9);
  }
  for (const char* q : {"YIELD_ETHYLENE (wt% dry)", "SEVERITY_CONVERSION (%)", "MAX_TMT (C)"}) {
    for (std::size_t i = 1; i < t.rows.size(); ++i) {
      // Strictly greater, so two neighbouring cases with the same result fail as well. The message
      // counts cases from 1, hence i + 1.
      EXPECT_GT(t.num(i, q), t.num(i - 1, q)) << q << " not rising at case " << i + 1;
    }
  }
}

// Continuation must land where a solve of the case on its own lands.
TEST(Sweep, ContinuedCaseEqualsTheCaseSolvedAlone) {
  // Six points from 800 to 850 lie 10 C apart, so row 5 of the first file and the one row of the
  // second are the same case, 850 C.
  const fs::path all = kTmp / "cont_all.csv", one = kTmp / "cont_one.csv";
  ASSERT_EQ(run("sweep " + kExamples +
                "ETHANE.CFG --vary COIL_OUTLET_TEMP=800:850:6C --quiet --csv " + all.string())
                .status,
            0);
  ASSERT_EQ(run("sweep " + kExamples +
                "ETHANE.CFG --vary COIL_OUTLET_TEMP=850:850:1C --quiet --csv " + one.string())
                .status,
            0);
  const Table a = read_csv(all), b = read_csv(one);
  ASSERT_EQ(a.rows.size(), 6u);
  ASSERT_EQ(b.rows.size(), 1u);
  // The start column proves that the two solves set out from different points; without that, their
  // agreement would say nothing about continuation.
  EXPECT_EQ(b.rows[0].at("start"), "initial");
  EXPECT_EQ(a.rows[5].at("start"), "previous");
  for (const std::string q : {"YIELD_ETHYLENE (wt% dry)", "MAX_TMT (C)", "COIL_DP (kg/cm2)"}) {
    // The tolerance is relative, one part in a million of the value solved alone, because the
    // three quantities differ in size.
    EXPECT_NEAR(a.num(5, q), b.num(0, q), 1e-6 * std::abs(b.num(0, q))) << q;
  }
}

TEST(Sweep, TwoVariesMakeAGridWithEveryPairOnce) {
  const fs::path csv = kTmp / "grid.csv";
  const Outcome r = run("sweep " + kExamples +
                        "ETHANE.CFG --vary COIL_OUTLET_TEMP=820:840:3C "
                        "--vary INLET_PRES=3:3.3:2kg/cm2 --report YIELD_ETHYLENE --quiet --csv " +
                        csv.string());
  ASSERT_EQ(r.status, 0) << r.out;
  const Table t = read_csv(csv);
  ASSERT_EQ(t.rows.size(), 6u);
  // Three temperatures times two pressures make 6 rows; with 6 distinct pairs among 6 rows, no
  // pair is missing or repeated.
  std::set<std::pair<double, double>> pairs;
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    pairs.insert({t.num(i, "COIL_OUTLET_TEMP (C)"), t.num(i, "INLET_PRES (kg/cm2)")});
  }
  EXPECT_EQ(pairs.size(), 6u);
  // Both variables reach the block: at one COT the pressures give different yields.
  std::map<std::pair<double, double>, double> y;
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    y[{t.num(i, "COIL_OUTLET_TEMP (C)"), t.num(i, "INLET_PRES (kg/cm2)")}] =
        t.num(i, "YIELD_ETHYLENE (wt% dry)");
  }
  // The keys are compared exactly, so the CSV must give back 830, 3 and 3.3 as the same doubles as
  // these literals; otherwise at() throws.
  EXPECT_NE(y.at({830.0, 3.0}), y.at({830.0, 3.3}));
}

// A case that does not converge is recorded and the sweep goes on.
TEST(Sweep, UnconvergedCasesAreRecordedAndTheSweepGoesOn) {
  const fs::path csv = kTmp / "fail.csv";
  const Outcome r = run("sweep " + kExamples +
                        "ETHANE.CFG --vary COIL_OUTLET_TEMP=800:870:3C --max-iterations 1 "
                        "--quiet --csv " +
                        csv.string());
  // The status reports the failed cases, yet the CSV must still hold a row for each of the three.
  EXPECT_EQ(r.status, 1) << r.out;
  const Table t = read_csv(csv);
  ASSERT_EQ(t.rows.size(), 3u);
  for (const auto& row : t.rows) {
    EXPECT_EQ(row.at("converged"), "no");
    // Read as text, since num() would throw on the empty cell that is expected here.
    EXPECT_EQ(row.at("MAX_TMT (C)"), "") << "no value for a case that did not converge";
    // From the previous point, the initial point, then half a step and on.
    EXPECT_GE(std::stoi(row.at("iterations")), 3);
  }
  EXPECT_NE(r.out.find("0 of 3 cases converged"), std::string::npos) << r.out;
}

// A jump too large for the iterations allowed: from the previous case and
// from the initial point the solve fails, by way of the case halfway it
// reaches the target, the same point as a solve of that case on its own. The
// failed attempts' messages of the furnace program count as errors (exit
// status 1) unless --keep-going.
TEST(Sweep, ALargeStepIsReachedByWayOfTheCaseHalfway) {
  const fs::path csv = kTmp / "halved.csv", alone = kTmp / "halved_alone.csv";
  // Holds what follows the examples path, so that the same sweep can run with and without the
  // global option in front of the subcommand. The two temperatures are 835 and 1000 C, which puts
  // the halfway case at 917.5 C.
  const std::string sweep =
      "ETHANE.CFG --vary COIL_OUTLET_TEMP=835:1000:2C --max-iterations 7 "
      "--report MAX_TMT --quiet --csv " +
      csv.string();
  EXPECT_EQ(run("sweep " + kExamples + sweep).status, 1);
  // Names the same CSV as the run before it; the rows checked below are those of this second run.
  const Outcome r = run("--keep-going sweep " + kExamples + sweep);
  ASSERT_EQ(r.status, 0) << r.out;
  // Solves 1000 C from the initial point without --max-iterations, so the reference is not held to
  // the 7 iterations that make the direct attempts fail.
  ASSERT_EQ(run("--keep-going sweep " + kExamples +
                "ETHANE.CFG --vary COIL_OUTLET_TEMP=1000:1000:1C --report MAX_TMT --quiet --csv " +
                alone.string())
                .status,
            0);
  const Table t = read_csv(csv), a = read_csv(alone);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[1].at("start"), "halved step");
  // The column adds up the iterations of all attempts at the case: 7 + 7 for the two failures,
  // then at least one more.
  EXPECT_GT(std::stoi(t.rows[1].at("iterations")), 14) << "two failed attempts of 7 first";
  EXPECT_NEAR(t.num(1, "MAX_TMT (C)"), a.num(0, "MAX_TMT (C)"), 1e-6);
}

TEST(Sweep, ProgressBarShowsCasesAndTimeLeft) {
  // Leaves out --quiet, because the progress text is what the test looks for, both after the first
  // case and at the end.
  const Outcome r = run("sweep " + kExamples + "ETHANE.CFG --vary COIL_OUTLET_TEMP=830:840:3C");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("1/3 cases, time left:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3/3 cases, took"), std::string::npos) << r.out;
}

TEST(Study, BadInputIsRefusedWithAMessage) {
  const std::string e = "ETHANE.CFG";
  // Each row pairs a command line with a fragment its message must contain, so the wording around
  // the fragment may change. In the last row the fragment names the variable EFFL_NOPE_WF_DRY,
  // although the argument says YIELD_NOPE.
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"sweep " + kExamples + e + " --vary COIL_OUTLET_TEMP=800:870C", "FROM:TO:STEPS"},
      {"sweep " + kExamples + e + " --vary COIL_OUTLET_TEMP=800:870:0C", "STEPS must be"},
      {"sweep " + kExamples + e + " --vary COIL_OUTLET_TEMP=8x0:870:3C", "finite numbers"},
      {"sweep " + kExamples + e + " --vary NO_SUCH_VAR=1:2:3", "has no variable NO_SUCH_VAR"},
      {"sweep " + kExamples + e + " --vary COIL_OUTLET_TEMP=800:870:3bar", "not a unit of"},
      {"sweep " + kExamples + e +
           " --vary COIL_OUTLET_TEMP=800:870:3C --vary "
           "COIL_OUTLET_TEMP=1:2:2C",
       "varied twice"},
      {"sweep " + kExamples + e + " --vary COIL_OUTLET_TEMP=800:870:3C --report NOPE",
       "--report NOPE"},
      {"sweep " + kExamples + e + " --vary COIL_OUTLET_TEMP=800:870:3C --plot x.pdf",
       ".svg or .png"},
      {"runlength " + kExamples + e + " --days 0", "positive numbers"},
      {"runlength " + kExamples + e + " --days 5 --limit MAX_TMT=1100bar", "not a unit of"},
      {"runlength " + kExamples + e + " --days 5 --limit MAX_TMT", "NAME=VALUE"},
      {"runlength " + kExamples + e + " --days 5 --limit YIELD_NOPE=3", "EFFL_NOPE_WF_DRY"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args);
    // Status 2 sets refused arguments apart from a run that started and had errors, which gives 1.
    // EXPECT rather than ASSERT lets the remaining rows run after a failure.
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST(RunLength, NinetyDaysAtConstantCotRiseUntilTheFirstLimit) {
  const fs::path csv = kTmp / "run.csv";
  const Outcome r = run("runlength " + kExamples +
                        "ETHANE.CFG --days 90 --limit MAX_TMT=1100C --limit COIL_DP=2kg/cm2 "
                        "--report COIL_OUTLET_TEMP --report MAX_TMT --report COIL_DP "
                        "--report COKE_THICKNESS --quiet --csv " +
                        csv.string());
  ASSERT_EQ(r.status, 0) << r.out;
  const Table t = read_csv(csv);
  // Ensures that last is at least 2 below, so that last - 1 is a valid row and the comparisons
  // between days have something to compare.
  ASSERT_GE(t.rows.size(), 3u);
  for (std::size_t i = 1; i < t.rows.size(); ++i) {
    // No --step is given, and the rows are expected one day apart, so the row index is also the
    // day.
    EXPECT_DOUBLE_EQ(t.num(i, "day"), static_cast<double>(i));
    EXPECT_NEAR(t.num(i, "COIL_OUTLET_TEMP (C)"), 835.0, 1e-6) << "COT held";
    EXPECT_GT(t.num(i, "MAX_TMT (C)"), t.num(i - 1, "MAX_TMT (C)")) << "day " << i;
    EXPECT_GT(t.num(i, "COIL_DP (kg/cm2)"), t.num(i - 1, "COIL_DP (kg/cm2)")) << "day " << i;
    EXPECT_GT(t.num(i, "COKE_THICKNESS (mm)"), t.num(i - 1, "COKE_THICKNESS (mm)"));
  }
  // The pressure drop reaches 2 kg/cm2 first, within the last step.
  const std::size_t last = t.rows.size() - 1;
  EXPECT_GE(t.num(last, "COIL_DP (kg/cm2)"), 2.0);
  EXPECT_LT(t.num(last - 1, "COIL_DP (kg/cm2)"), 2.0);
  EXPECT_LT(t.num(last, "MAX_TMT (C)"), 1100.0);
  EXPECT_LT(last, 90u);
  EXPECT_NE(r.out.find(": COIL_DP reaches its limit 2 kg/cm2"), std::string::npos) << r.out;
  // Only the whole days are compared: if the last row is day 41, the limit was crossed after day
  // 40 and the text must contain "run length 40.".
  EXPECT_NE(r.out.find("run length " + std::to_string(last - 1) + "."), std::string::npos)
      << "the run length lies within the last step\n"
      << r.out;
}

TEST(RunLength, NoLimitReachedWithinTheDays) {
  const fs::path csv = kTmp / "short.csv";
  const Outcome r =
      run("runlength " + kExamples +
          "ETHANE.CFG --days 3 --step 1.5 --limit MAX_TMT=1200C --quiet --csv " + csv.string());
  ASSERT_EQ(r.status, 0) << r.out;
  const Table t = read_csv(csv);
  // Steps of 1.5 days over 3 days give rows at days 0, 1.5 and 3, the starting state included.
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_DOUBLE_EQ(t.num(2, "day"), 3.0);
  EXPECT_NE(r.out.find("no limit reached in 3 days; MAX_TMT"), std::string::npos) << r.out;
}

// A limit the clean coil already exceeds ends the run at day 0.
TEST(RunLength, ALimitReachedAtTheStartGivesARunLengthOfZero) {
  const Outcome r =
      run("runlength " + kExamples +
          "ETHANE.CFG --days 30 --limit MAX_TMT=900C --limit COIL_DP=5kg/cm2 --quiet");
  // A limit exceeded from the start is a result of the study, not an error, so the status stays 0.
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("run length 0.0 days: MAX_TMT reaches its limit 900 C"), std::string::npos)
      << r.out;
}

// Coke grows by rate x step in the host's units of either setting of EXE
// (m and m/s, or mm and mm/day): the physical results are the same.
TEST(RunLength, CokeGrowsByRateTimesStepUnderEitherUnitSetting) {
  std::map<std::string, Table> tables;
  for (const std::string exe : {"1", "0"}) {
    const fs::path csv = kTmp / ("exe" + exe + ".csv");
    // --set is a global option and goes before the subcommand. The CSV name carries the setting,
    // so the second run leaves the first file alone.
    const Outcome r = run("--set EXE=" + exe + " runlength " + kExamples +
                          "ETHANE.CFG --days 4 --step 2 --report COKE_THICKNESS "
                          "--report TUBE_4_COKING_RATE --report MAX_TMT --quiet --csv " +
                          csv.string());
    ASSERT_EQ(r.status, 0) << r.out;
    tables[exe] = read_csv(csv);
  }
  for (const auto& [exe, t] : tables) {
    ASSERT_EQ(t.rows.size(), 3u) << exe;
    // Each step uses the rate at its beginning: thickness at row i = thickness at row i - 1 + 2
    // days x rate at row i - 1. The columns are in mm and mm/day under both settings, so one
    // formula serves for both, and a wrong conversion in the host's units would break it.
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_NEAR(
          t.num(i, "COKE_THICKNESS (mm)"),
          t.num(i - 1, "COKE_THICKNESS (mm)") + 2.0 * t.num(i - 1, "TUBE_4_COKING_RATE (mm/day)"),
          1e-9)
          << "EXE " << exe << " step " << i;
    }
  }
  // Row 2 is day 4, after two growth steps, so a difference in coke between the settings would
  // have reached the metal temperature.
  EXPECT_NEAR(tables["1"].num(2, "MAX_TMT (C)"), tables["0"].num(2, "MAX_TMT (C)"), 1e-6);
}

// With a coke thickness per tube, every tube and the exchanger grow by their own rate.
TEST(RunLength, EachTubeGrowsByItsOwnRateWithAUserProfile) {
  const fs::path dir = kTmp / "user_profile";
  fs::create_directories(dir);
  std::string cfg = slurp(kExamples + "ETHANE.CFG");
  const std::string from = "COKE PROFILE = STANDARD";
  // Stops the test if the example no longer has this line; replace() would otherwise throw on the
  // position npos.
  ASSERT_NE(cfg.find(from), std::string::npos);
  cfg.replace(cfg.find(from), from.size(), "COKE PROFILE = USER");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the command reads it.
  std::ofstream(dir / "USER.CFG") << cfg;
  // Without overwrite_existing the copy fails when the file is already there, as when the test is
  // repeated within one process.
  fs::copy_file(kExamples + "ethane.fgeom", dir / "ethane.fgeom",
                fs::copy_options::overwrite_existing);
  const fs::path csv = kTmp / "user.csv";
  std::string reports;
  for (const char* q : {"TUBE_1_COKE_THICKNESS", "TUBE_1_COKING_RATE", "TUBE_3_COKE_THICKNESS",
                        "TUBE_3_COKING_RATE", "TLE_COKE_THICKNESS", "TLE_COKING_RATE"}) {
    reports += std::string(" --report ") + q;
  }
  const Outcome r = run("runlength " + (dir / "USER.CFG").string() + " --days 1" + reports +
                        " --quiet --csv " + csv.string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("follow the coke profile"), std::string::npos) << r.out;
  const Table t = read_csv(csv);
  ASSERT_EQ(t.rows.size(), 2u);
  for (const std::string p : {"TUBE_1_", "TUBE_3_", "TLE_"}) {
    const double rate = t.num(0, p + "COKING_RATE (mm/day)");
    // A rate of zero would let the growth check below pass with no growth at all.
    EXPECT_GT(rate, 0.0) << p;
    // The step is one day, so the growth in mm must equal the day 0 rate in mm/day, with no factor
    // between them.
    EXPECT_NEAR(t.num(1, p + "COKE_THICKNESS (mm)") - t.num(0, p + "COKE_THICKNESS (mm)"), rate,
                1e-12)
        << p;
  }
}

// ------------------------------------------------------------ plots

// The PNG file's chunks, checked: signature, CRCs, IHDR first and IEND last.
// Returns the text chunks' contents, or an empty list after a failure.
uint32_t crc32(const std::string& s) {
  uint32_t crc = 0xffffffffu;
  // unsigned char keeps bytes of 0x80 and above from being sign-extended into the upper bits of
  // crc.
  for (unsigned char c : s) {
    crc ^= c;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero when it is not, so the
    // polynomial is applied just for set bits, without a branch. Bits go low end first, which is
    // why the polynomial is in its reflected form.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xffffffffu;
}

// A valid file without text chunks also returns an empty list, so the caller has to look at
// *error. It is written only on failure and must therefore be empty beforehand.
std::vector<std::string> png_texts(const std::string& png, std::string* error) {
  std::vector<std::string> texts;
  if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) {
    *error = "no PNG signature";
    return {};
  }
  std::size_t at = 8;
  std::vector<std::string> types;
  // Reads a big-endian number: bytes 00 00 00 0D give 13. There is no bounds check, so i + 3 must
  // lie inside the file; the two size checks in the loop see to that.
  auto be32 = [&](std::size_t i) {
    return (uint32_t(uint8_t(png[i])) << 24) | (uint32_t(uint8_t(png[i + 1])) << 16) |
           (uint32_t(uint8_t(png[i + 2])) << 8) | uint32_t(uint8_t(png[i + 3]));
  };
  // A chunk takes 12 bytes besides its data: 4 for the length, 4 for the type and 4 for the CRC.
  while (at + 12 <= png.size()) {
    const uint32_t len = be32(at);
    if (at + 12 + len > png.size()) {
      *error = "a chunk runs past the end";
      return {};
    }
    // The CRC covers type and data but not the length, so the two are cut out together; the stored
    // CRC follows them at at + 8 + len.
    const std::string body = png.substr(at + 4, 4 + len);
    if (crc32(body) != be32(at + 8 + len)) {
      *error = "bad CRC in chunk " + body.substr(0, 4);
      return {};
    }
    types.push_back(body.substr(0, 4));
    if (types.back() == "tEXt") texts.push_back(body.substr(4));
    // The first chunk starts at 8; with the 13 data bytes of IHDR, the next one starts at 8 + 12 +
    // 13 = 33.
    at += 12 + len;
  }
  // at falls short of the size when fewer than 12 bytes trail the last chunk, so leftover bytes
  // are an error too.
  if (types.empty() || types.front() != "IHDR" || types.back() != "IEND" || at != png.size()) {
    *error = "IHDR not first or IEND not last";
    return {};
  }
  return texts;
}

TEST(Plot, SweepAndRunLengthPlotsAreValidWithTheirAxisLabels) {
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
  const fs::path svg = kTmp / "sweep.svg", png = kTmp / "sweep.png", run_svg = kTmp / "run.svg";
  // Removes earlier plots, so that a file found afterwards was written by the commands below.
  for (const fs::path& f : {svg, png, run_svg}) fs::remove(f);
  const std::string sweep = "sweep " + kExamples +
                            "ETHANE.CFG --vary COIL_OUTLET_TEMP=820:850:4C --report MAX_TMT "
                            "--report YIELD_ETHYLENE --quiet --plot ";
  // The same sweep is run twice; the file extension alone selects SVG or PNG.
  ASSERT_EQ(run(sweep + svg.string()).status, 0);
  ASSERT_EQ(run(sweep + png.string()).status, 0);
  ASSERT_EQ(run("runlength " + kExamples +
                "ETHANE.CFG --days 3 --limit MAX_TMT=1100C --report COIL_DP --quiet --plot " +
                run_svg.string())
                .status,
            0);

  const std::string s = slurp(svg);
  EXPECT_EQ(s.rfind("<?xml", 0), 0u) << s.substr(0, 80);
  EXPECT_NE(s.find("<svg"), std::string::npos);
  EXPECT_NE(s.find("</svg>"), std::string::npos) << "the SVG file is complete";
  for (const char* label : {"COIL_OUTLET_TEMP (C)", "MAX_TMT (C)", "YIELD_ETHYLENE (wt% dry)",
                            "ETHANE.CFG: sweep of COIL_OUTLET_TEMP"}) {
    // The surrounding > and < require the label to be the whole text of an element, not a part of
    // a longer one.
    EXPECT_NE(s.find(std::string(">") + label + "<"), std::string::npos) << label;
  }

  std::string error;
  const auto texts = png_texts(slurp(png), &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(texts.size(), 1u);
  // A tEXt chunk holds a keyword, a zero byte and the text. The explicit length 12 keeps that zero
  // byte in the string, which would otherwise end at "Description".
  EXPECT_EQ(texts[0].rfind(std::string("Description\0", 12), 0), 0u);
  for (const char* label :
       {"x: COIL_OUTLET_TEMP (C)", "MAX_TMT (C);", "YIELD_ETHYLENE (wt% dry);"}) {
    EXPECT_NE(texts[0].find(label), std::string::npos) << label << " in " << texts[0];
  }

  const std::string rs = slurp(run_svg);
  EXPECT_NE(rs.find("</svg>"), std::string::npos);
  for (const char* label :
       {"time on stream (days)", "COIL_DP (kg/cm2)", "MAX_TMT (C)", "limit 1100 C"}) {
    EXPECT_NE(rs.find(std::string(">") + label + "<"), std::string::npos) << label;
  }
}

TEST(Plot, WithoutGnuplotTheCsvIsWrittenAndTheCommandSaysWhatToInstall) {
  const fs::path csv = kTmp / "nognuplot.csv", svg = kTmp / "nognuplot.svg";
  // Both files are removed first, so the checks at the end speak of this run alone.
  fs::remove(csv);
  fs::remove(svg);
  // FURNACE_GNUPLOT names a path that does not exist, so the test takes the same course on
  // machines where gnuplot is installed.
  const Outcome r =
      run("sweep " + kExamples + "ETHANE.CFG --vary COIL_OUTLET_TEMP=830:840:2C --quiet --csv " +
              csv.string() + " --plot " + svg.string(),
          "FURNACE_GNUPLOT=" + (kTmp / "no-such-gnuplot").string());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("apt-get install gnuplot-nox"), std::string::npos) << r.out;
  // The missing plot gives status 1, but the table must be complete, with a row for 830 and one
  // for 840 C.
  EXPECT_EQ(read_csv(csv).rows.size(), 2u);
  EXPECT_FALSE(fs::exists(svg));
}

}  // namespace
