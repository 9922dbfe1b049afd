// The furnace command as a user runs it: exit status, messages and output.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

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
  Outcome r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = pclose(p);
#if defined(_WIN32)
  r.status = st;
#else
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
#endif
  return r;
}

const std::string kExamples = std::string(FURNACE_SOURCE_DIR) + "/examples/";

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
  const Outcome r = run("solve --quiet " + kExamples + "ETHANE.CFG");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(": converged after "), std::string::npos) << r.out;
  // The coil outlet temperature is specified at 835 C; the wall temperature that
  // gives it is solved for and lies in the usual range of an ethane furnace.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(RADIANT_WALL_TEMP\s+([0-9.]+))"))) << r.out;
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
    const Outcome r = run("solve --quiet " + kExamples + c.cfg);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(std::string(c.cfg) + ": converged after "), std::string::npos) << r.out;
    for (const Solved& v : c.solved) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(
          r.out, m, std::regex(std::string(R"(\s)") + v.variable + R"(\s+([0-9.eE+-]+)\s+B\b)")))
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
        Case{"frobnicate", 2, "subcommand is required"}}) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
  }
}

}  // namespace
