// furnace batch: a case file solved by worker processes, the results file and
// its resumption, the part files and job scripts of a Slurm run (run here by
// bash, without Slurm; tests/slurm/run.sh submits them to a real one) and bad
// input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "shell_run.h"

namespace fs = std::filesystem;

namespace {

// One directory per test process: CTest runs the tests in parallel processes.
const fs::path kTmp = [] {
  const fs::path d =
      fs::temp_directory_path() / ("furnace_batch_test_" + std::to_string(::getpid()));
  fs::remove_all(d);
  return d;
}();
const std::string kPlant = std::string(FURNACE_SOURCE_DIR) + "/examples/ETHANE_PLANT.CFG";

// A shell word for any text.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the command with standard output and standard error together.
ShellRun run(const std::string& args) {
  fs::create_directories(kTmp);
  return shell_run(std::string(FURNACE_CLI_PATH) + " --output-dir " + quoted(kTmp.string()) + " " +
                   args + " 2>&1");
}

std::string slurp(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// The rows without their last column (the time each case took).
std::string without_times(const fs::path& f) {
  std::string out;
  for (const auto& l : lines_of(slurp(f))) out += l.substr(0, l.rfind(',')) + "\n";
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out(1);
  bool q = false;
  for (const char c : line) {
    if (c == '"') {
      q = !q;
    } else if (c == ',' && !q) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

fs::path write_file(const std::string& name, const std::string& text) {
  fs::create_directories(kTmp);
  const fs::path p = kTmp / name;
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

// COT x steam ratio x feed rate of the ethane plant example.
std::string grid(const std::vector<int>& cots, const std::vector<double>& ratios,
                 const std::vector<int>& feeds) {
  std::string s =
      "# COT, steam and feed of the ethane furnace\n"
      "COIL_OUTLET_TEMP[C],STEAM_HC_RATIO,FEED_ETHANE_RATE[KG/H]\n";
  for (const int t : cots) {
    for (const double r : ratios) {
      for (const int f : feeds) {
        std::ostringstream row;
        row << t << "," << r << "," << f << "\n";
        s += row.str();
      }
    }
  }
  return s;
}

// The number of cases a run says it solved ("N cases solved in this run").
int solved_now(const std::string& said) {
  const auto at = said.find(" cases solved in this run");
  if (at == std::string::npos) return -1;
  const auto from = said.rfind(' ', at - 1);
  return std::stoi(said.substr(from + 1, at - from - 1));
}

TEST(Batch, EveryCaseHasItsRowInCaseOrderWithTheValuesOfASolveAlone) {
  // Cases in a shuffled order, so that the walk between neighbours differs
  // from the file's order.
  const fs::path cases = write_file(
      "order.csv",
      "COIL_OUTLET_TEMP[C],STEAM_HC_RATIO,FEED_ETHANE_RATE[KG/H]\n"
      "860,0.3,2600\n810,0.4,2400\n840,0.35,2600\n820,0.3,2800\n850,0.4,2400\n830,0.35,2200\n");
  const fs::path out = kTmp / "order-results.csv";
  const auto r = run("batch " + kPlant + " --cases " + cases.string() + " --out " + out.string() +
                     " --jobs 2 --chunk 3 --quiet --report SEVERITY_CONVERSION --report COIL_DP");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("6 cases solved in this run (0 not converged), 0 already"),
            std::string::npos)
      << r.out;
  const auto lines = lines_of(slurp(out));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0],
            "case,COIL_OUTLET_TEMP[C],STEAM_HC_RATIO,FEED_ETHANE_RATE[KG/H],"
            "SEVERITY_CONVERSION[%],COIL_DP[kg/cm2],converged,iterations,message,time_s");
  const auto input = lines_of(slurp(cases));
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const auto f = fields(lines[n]);
    ASSERT_EQ(f.size(), 10u) << lines[n];
    EXPECT_EQ(f[0], std::to_string(n));
    EXPECT_EQ(f[1] + "," + f[2] + "," + f[3], input[n]);  // inputs as written
    EXPECT_EQ(f[6], "yes");
    EXPECT_EQ(f[8], "");
  }
  // Case 3 against furnace solve of the same point from the initialisation.
  const auto solve = run("solve " + kPlant +
                         " --steam-ratio 0.35 --spec COIL_OUTLET_TEMP=840C "
                         "--spec FEED_ETHANE_RATE=2600KG/H --quiet --csv -");
  ASSERT_EQ(solve.status, 0) << solve.out;
  const auto f = fields(lines[3]);
  for (const auto& [name, column] : {std::pair{"SEVERITY_CONVERSION,", 4}, {"COIL_DP,", 5}}) {
    const auto at = solve.out.find(std::string("\n") + name);
    ASSERT_NE(at, std::string::npos) << solve.out;
    const double alone = std::stod(fields(solve.out.substr(at + 1))[1]);
    EXPECT_NEAR(std::stod(f[static_cast<std::size_t>(column)]), alone, 1e-6 * std::abs(alone))
        << name;
  }
}

TEST(Batch, ResultsDependOnTheChunksAloneWorkersOrPartFiles) {
  const fs::path cases = write_file("chunks.csv", grid({810, 830, 850}, {0.3, 0.4}, {2400, 2700}));
  const std::string common = "batch " + kPlant + " --cases " + cases.string() + " --chunk 5 ";
  const fs::path one = kTmp / "chunks-1.csv", three = kTmp / "chunks-3.csv";
  ASSERT_EQ(run(common + "--out " + one.string() + " --jobs 1 --quiet").status, 0);
  ASSERT_EQ(run(common + "--out " + three.string() + " --jobs 3 --quiet").status, 0);
  EXPECT_EQ(without_times(one), without_times(three));
  // The way of an array job: each chunk into its part file, then the merge.
  const fs::path parts = kTmp / "chunks-parts.csv";
  for (int k = 1; k <= 3; ++k) {
    const auto r = run(common + "--out " + parts.string() + " --chunk-part " + std::to_string(k));
    ASSERT_EQ(r.status, 0) << r.out;
  }
  const auto m = run(common + "--out " + parts.string() + " --merge");
  ASSERT_EQ(m.status, 0) << m.out;
  EXPECT_NE(m.out.find("12 of 12 cases merged"), std::string::npos) << m.out;
  EXPECT_EQ(without_times(one), without_times(parts));
  // A task of a rerun skips the cases the results file holds.
  const auto rerun = run(common + "--out " + one.string() + " --chunk-part 2");
  EXPECT_EQ(rerun.status, 0) << rerun.out;
  EXPECT_NE(rerun.out.find("chunk 2: 0 cases solved"), std::string::npos) << rerun.out;
  // Another chunking starts other cases from the initialisation: equal to
  // the solver's tolerance, not bit for bit, so only the form is compared.
  const fs::path other = kTmp / "chunks-other.csv";
  ASSERT_EQ(run("batch " + kPlant + " --cases " + cases.string() + " --chunk 2 --out " +
                other.string() + " --quiet")
                .status,
            0);
  EXPECT_EQ(lines_of(slurp(other)).size(), lines_of(slurp(one)).size());
}

TEST(Batch, WorkersDefaultToTheCoresTheCommandMayUse) {
  if (std::system("command -v taskset >/dev/null 2>&1") != 0 || sysconf(_SC_NPROCESSORS_ONLN) < 2) {
    GTEST_SKIP() << "needs taskset and two cores";
  }
  const fs::path cases = write_file("cores.csv", grid({810, 830, 850, 870}, {0.3}, {2600}));
  const fs::path out = kTmp / "cores-results.csv";
  const auto r = shell_run("taskset -c 0,1 " + std::string(FURNACE_CLI_PATH) + " --output-dir " +
                           kTmp.string() + " batch " + kPlant + " --cases " + cases.string() +
                           " --out " + out.string() + " --chunk 1 --quiet 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  const fs::path listings = kTmp / "cores-results-batch" / "listings";
  EXPECT_TRUE(fs::is_directory(listings / "worker-1"));
  EXPECT_TRUE(fs::is_directory(listings / "worker-2"));
  EXPECT_FALSE(fs::exists(listings / "worker-3"));
}

TEST(Batch, AFailedCaseIsRecordedWithTheBlocksMessageAndTheOthersGoOn) {
  // 2900 kg/h with 0.45 kg/kg steam at 860 C chokes the last pass.
  const fs::path cases = write_file("fail.csv",
                                    "COIL_OUTLET_TEMP[C],STEAM_HC_RATIO,FEED_ETHANE_RATE[KG/H]\n"
                                    "840,0.35,2600\n860,0.45,2900\n850,0.35,2600\n");
  const fs::path out = kTmp / "fail-results.csv";
  const auto r =
      run("batch " + kPlant + " --cases " + cases.string() + " --out " + out.string() + " --quiet");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("(1 not converged)"), std::string::npos) << r.out;
  const auto lines = lines_of(slurp(out));
  ASSERT_EQ(lines.size(), 4u);
  const auto bad = fields(lines[2]);
  ASSERT_EQ(bad.size(), 13u) << lines[2];
  EXPECT_EQ(bad[9], "no");
  for (std::size_t k = 4; k < 9; ++k) EXPECT_EQ(bad[k], "") << "output " << k;
  EXPECT_GT(std::stoi(bad[10]), 0);  // the attempts' iterations
  EXPECT_NE(bad[11].find("Furnace program"), std::string::npos) << bad[11];
  EXPECT_EQ(fields(lines[1])[9], "yes");
  EXPECT_EQ(fields(lines[3])[9], "yes");  // the case after it, from the last converged one
}

TEST(Batch, ARerunSolvesOnlyTheCasesTheResultsFileLacks) {
  const fs::path cases =
      write_file("resume.csv", grid({810, 820, 830, 840, 850}, {0.3, 0.4}, {2400, 2600}));
  const fs::path out = kTmp / "resume-results.csv";
  const std::string cmd =
      "batch " + kPlant + " --cases " + cases.string() + " --out " + out.string() + " --quiet";
  auto full = run(cmd + " --jobs 2");
  ASSERT_EQ(full.status, 0) << full.out;
  EXPECT_EQ(solved_now(full.out), 20);
  // What an interruption leaves: rows missing, the last one cut short, the
  // rest in the order they were done.
  auto lines = lines_of(slurp(out));
  std::string cut = lines[0] + "\n";
  for (const std::size_t n : {7u, 2u, 3u, 15u, 9u, 10u, 20u}) cut += lines[n] + "\n";
  cut += lines[11].substr(0, lines[11].size() / 2);
  write_file("resume-results.csv", cut);
  auto again = run(cmd);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(solved_now(again.out), 13) << again.out;
  EXPECT_NE(again.out.find("7 already in"), std::string::npos) << again.out;
  lines = lines_of(slurp(out));
  ASSERT_EQ(lines.size(), 21u);
  for (std::size_t n = 1; n < lines.size(); ++n) EXPECT_EQ(fields(lines[n])[0], std::to_string(n));
  // The kept rows stay as they were.
  const auto before = lines_of(cut);
  for (std::size_t i = 1; i + 1 < before.size(); ++i) {
    const std::size_t n = std::stoul(fields(before[i])[0]);
    EXPECT_EQ(lines[n], before[i]);
  }
  // A complete file: nothing to solve; a changed case is solved again.
  auto none = run(cmd);
  EXPECT_EQ(solved_now(none.out), 0) << none.out;
  std::string changed = slurp(cases);
  changed.replace(changed.find("850,0.4,2600"), 12, "850,0.4,2650");
  write_file("resume.csv", changed);
  auto one = run(cmd);
  EXPECT_EQ(solved_now(one.out), 1) << one.out;
  const std::string last = slurp(out);
  EXPECT_NE(last.find(",850,0.4,2650,"), std::string::npos);
  EXPECT_EQ(last.find(",850,0.4,2600,"), std::string::npos);
  EXPECT_EQ(lines_of(last).size(), 21u);
}

TEST(Batch, AKilledRunResumesWhereItStopped) {
  // Enough cases that the run is still going when its first rows are in.
  std::vector<int> cots;
  for (int t = 800; t <= 870; t += 2) cots.push_back(t);
  const fs::path cases = write_file("kill.csv", grid(cots, {0.3, 0.35, 0.4}, {2500, 2600}));
  const fs::path out = kTmp / "kill-results.csv";
  const std::string cmd = std::string(FURNACE_CLI_PATH) + " --output-dir " + kTmp.string() +
                          " batch " + kPlant + " --cases " + cases.string() + " --out " +
                          out.string() + " --quiet --jobs 2";
  // Kill the command (not its workers, which end with it) after 5 rows; a
  // second run on the same results file meanwhile is refused.
  const fs::path second = kTmp / "kill-second.txt";
  const auto killed =
      shell_run("(exec 2>/dev/null; " + cmd + " >/dev/null 2>&1 & pid=$!; while [ \"$(cat " +
                out.string() + " 2>/dev/null | wc -l)\" -lt 6 ]; do " +
                "kill -0 $pid 2>/dev/null || break; sleep 0.02; done; " + cmd + " >" +
                second.string() + " 2>&1; echo \"second $?\" >>" + second.string() +
                "; kill -9 $pid; wait $pid; sleep 0.5; wc -l < " + out.string() + ")");
  const std::string refused = slurp(second);
  EXPECT_NE(refused.find("another furnace batch is writing"), std::string::npos) << refused;
  EXPECT_NE(refused.find("second 1"), std::string::npos) << refused;
  const int rows_then = std::stoi(killed.out) - 1;
  ASSERT_GE(rows_then, 5) << killed.out;
  ASSERT_LT(rows_then, 216) << "the run ended before it was killed";
  const auto again = shell_run(cmd + " 2>&1");
  ASSERT_EQ(again.status, 0) << again.out;
  const int now = solved_now(again.out);
  EXPECT_EQ(now, 216 - rows_then) << again.out;
  const auto lines = lines_of(slurp(out));
  ASSERT_EQ(lines.size(), 217u);
  EXPECT_NE(again.out.find(std::to_string(216 - now) + " already in"), std::string::npos)
      << again.out;
}

TEST(Batch, AWorkerThatDiesLeavesItsCasesToTheRerunAndTheOthersGoOn) {
  std::vector<int> cots;
  for (int t = 800; t <= 870; t += 2) cots.push_back(t);
  const fs::path cases = write_file("crash.csv", grid(cots, {0.3, 0.35, 0.4}, {2500, 2600}));
  const fs::path out = kTmp / "crash-results.csv";
  const std::string cmd = std::string(FURNACE_CLI_PATH) + " --output-dir " + kTmp.string() +
                          " batch " + kPlant + " --cases " + cases.string() + " --out " +
                          out.string() + " --quiet --jobs 2 --chunk 10";
  // Kill worker 1 (a child of the command) once 5 rows are in.
  const auto crashed =
      shell_run("(exec 2>/dev/null; " + cmd + " >" + (kTmp / "crash-said.txt").string() +
                " 2>&1 & pid=$!; while [ \"$(cat " + out.string() +
                " 2>/dev/null | wc -l)\" -lt 6 ]; do kill -0 $pid || break; sleep 0.02; done; "
                "for c in $(pgrep -P $pid); do case \"$(tr '\\0' ' ' < /proc/$c/cmdline)\" in "
                "*'--worker 1 ') kill -9 $c;; esac; done; wait $pid; echo \"status $?\")");
  const std::string said = slurp(kTmp / "crash-said.txt");
  EXPECT_NE(crashed.out.find("status 1"), std::string::npos) << crashed.out << said;
  EXPECT_NE(said.find("a worker process ended by signal 9"), std::string::npos) << said;
  EXPECT_NE(said.find("cases were not solved; run the command again"), std::string::npos) << said;
  const int rows_then = static_cast<int>(lines_of(slurp(out)).size()) - 1;
  EXPECT_LT(rows_then, 216);
  const auto again = shell_run(cmd + " 2>&1");
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(solved_now(again.out), 216 - rows_then) << again.out;
  EXPECT_EQ(lines_of(slurp(out)).size(), 217u);
}

TEST(Batch, JobScriptsRunOutsideSlurmWithAwkwardPathsQuoted) {
  // A directory name with a space, a quote and a command substitution.
  const fs::path dir = kTmp / "a b'c $(touch pwned)";
  fs::create_directories(dir);
  const fs::path cases = dir / "cases.csv";
  std::ofstream(cases) << grid({820, 840}, {0.3, 0.4}, {2600});
  const fs::path out = dir / "yields.csv";
  const std::string where = " --cases " + quoted(cases.string()) + " --out " + quoted(out.string());
  const auto r =
      shell_run("cd " + quoted(kTmp.string()) + " && " + FURNACE_CLI_PATH + " batch " + kPlant +
                where + " --chunk 3 --slurm --no-submit --slurm-opt=--partition=short 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  const fs::path work = dir / "yields-batch";
  EXPECT_NE(r.out.find("array.sh (2 tasks of up to 3 cases)"), std::string::npos) << r.out;
  const std::string array = slurp(work / "array.sh");
  EXPECT_NE(array.find("#SBATCH --array=1-2\n"), std::string::npos) << array;
  EXPECT_NE(array.find("#SBATCH --partition=short\n"), std::string::npos) << array;
  // The tasks and the merge as bash runs them (sbatch runs them the same way).
  for (const char* task : {"1", "2"}) {
    const auto t = shell_run("cd " + quoted(kTmp.string()) + " && SLURM_ARRAY_TASK_ID=" + task +
                             " bash " + quoted((work / "array.sh").string()) + " 2>&1");
    ASSERT_EQ(t.status, 0) << t.out;
  }
  const auto m = shell_run("bash " + quoted((work / "merge.sh").string()) + " 2>&1");
  ASSERT_EQ(m.status, 0) << m.out;
  EXPECT_FALSE(fs::exists(kTmp / "pwned"));
  EXPECT_FALSE(fs::exists(work / "pwned"));
  const fs::path local = kTmp / "quoted-local.csv";
  ASSERT_EQ(run("batch " + kPlant + " --cases " + quoted(cases.string()) + " --out " +
                local.string() + " --chunk 3 --quiet")
                .status,
            0);
  EXPECT_EQ(without_times(local), without_times(out));
  // Submitting needs sbatch: without one on the PATH the command says so.
  const auto no_sbatch = shell_run("PATH=/nonexistent " + std::string(FURNACE_CLI_PATH) +
                                   " batch " + kPlant + where + " --slurm 2>&1");
  EXPECT_EQ(no_sbatch.status, 1);
  EXPECT_NE(no_sbatch.out.find("sbatch is not on the PATH"), std::string::npos) << no_sbatch.out;
}

TEST(Batch, BadInputIsRefusedWithAMessage) {
  const std::string head = "COIL_OUTLET_TEMP[C],STEAM_HC_RATIO\n";
  struct Bad {
    std::string cases;  // the case file's text
    std::string options;
    std::string says;
  };
  const std::vector<Bad> table = {
      {"NO_SUCH_VAR[C]\n840\n", "", "column NO_SUCH_VAR[C]: the block has no variable NO_SUCH_VAR"},
      {"COIL_OUTLET_TEMP[BAR]\n840\n", "", "BAR is not a unit of COIL_OUTLET_TEMP"},
      {"COIL_OUTLET_TEMP[C\n840\n", "", "expected NAME or NAME[UNIT]"},
      {"COIL_OUTLET_TEMP,coil_outlet_temp\n1,2\n", "", "column COIL_OUTLET_TEMP appears twice"},
      {head + "840,0.3\n850\n", "", "line 3: 1 fields where the heading has 2 columns"},
      {head + "840,abc\n", "", "column STEAM_HC_RATIO: \"abc\" is no number"},
      {head + "840,\n", "", "column STEAM_HC_RATIO: \"\" is no number"},
      {head + "nan,0.3\n", "", "\"nan\" is no number"},
      {"# only a heading\n" + head, "", "no cases"},
      {"COIL_OUTLET_TEMP[C],STEAM_HC_RATIO[KG/KG]\n840,0.3\n", "", "without a unit"},
      {head + "840,0.3\n", "--report NO_SUCH", "--report NO_SUCH: the block has no variable"},
      {head + "840,0.3\n", "--free NO_SUCH", "--free NO_SUCH: the block has no variable"},
      {head + "840,0.3\n", "--merge --slurm", "exclude each other"},
      {head + "840,0.3\n", "--slurm --slurm-opt partition", "an sbatch option on one line"},
      {head + "840,0.3\n", "--jobs 0", "--jobs"},
      {head + "840,0.3\n", "--chunk-part 2", "--chunk-part 2: the case file has 1 chunks"},
  };
  for (const auto& t : table) {
    const fs::path cases = write_file("bad.csv", t.cases);
    const auto r = run("batch " + kPlant + " --cases " + cases.string() + " --out " +
                       (kTmp / "bad-out.csv").string() + " " + t.options);
    EXPECT_EQ(r.status, 2) << t.cases << t.options << "\n" << r.out;
    EXPECT_NE(r.out.find(t.says), std::string::npos) << t.cases << t.options << "\n" << r.out;
  }
  // A results file of other columns is not written over.
  const fs::path cases = write_file("bad.csv", head + "840,0.3\n");
  const fs::path other = write_file("other.csv", "case,A,B\n1,2,3\n");
  const auto r = run("batch " + kPlant + " --cases " + cases.string() + " --out " + other.string());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("holds results of other columns"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(other), "case,A,B\n1,2,3\n");
  // A block the workers cannot set up (a steam ratio where the CFG file gives
  // the inlet stream): the reason once, and no case counted as solved.
  const auto ethane =
      run("batch " + std::string(FURNACE_SOURCE_DIR) + "/examples/ETHANE.CFG --cases " +
          write_file("setup.csv", head + "840,0.3\n850,0.3\n").string() + " --out " +
          (kTmp / "setup-out.csv").string() + " --jobs 2 --chunk 1 --quiet");
  EXPECT_EQ(ethane.status, 1) << ethane.out;
  const std::string why = "ETHANE.CFG gives INLET_MOLES";
  const auto at = ethane.out.find(why);
  EXPECT_NE(at, std::string::npos) << ethane.out;
  EXPECT_EQ(ethane.out.find(why, at + 1), std::string::npos) << ethane.out;
  EXPECT_NE(ethane.out.find("the workers could not set up the block"), std::string::npos)
      << ethane.out;
}

}  // namespace
