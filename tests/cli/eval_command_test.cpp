// furnace eval as a user runs it: the JSON object alone on standard output,
// its keys for what was asked, variables set from a file, furnace calls
// counted per request, and bad input refused with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "shell_run.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // keeps the keys in the order written

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;  // standard output, standard error
};

// A directory of the test's own (CTest runs the tests in parallel processes).
const fs::path& work_dir() {
  static const fs::path d = [] {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir =
        fs::temp_directory_path() / (std::string("furnace_eval_command_") + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(fs::path(FURNACE_SOURCE_DIR) / "examples")) {
      fs::copy_file(e.path(), dir / e.path().filename());
    }
    // The ethane example through the routine that returns derivatives (kind 5).
    std::ifstream in(dir / "ETHANE.CFG");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ofstream(dir / "ETHANE5.CFG") << std::regex_replace(
        text, std::regex("SPYRO SUBROUTINE NAME = \\S+"), "SPYRO SUBROUTINE NAME = UASSPY7");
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

std::string cfg(const char* name) { return (work_dir() / name).string(); }

// Every request asked: one object, nothing else on standard output, one entry
// per variable, equation and nonzero (one-based, in block order), and furnace
// calls per request.
TEST(EvalCommand, JsonObjectAloneOnStandardOutput) {
  const Outcome r = run("eval --init --residuals --jacobian --json " + cfg("ETHANE.CFG"));
  ASSERT_EQ(r.status, 0) << r.err;
  json doc;
  ASSERT_NO_THROW(doc = json::parse(r.out)) << r.out.substr(0, 300);  // throws on trailing text
  ASSERT_TRUE(doc.is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"variables", "residuals", "jacobian", "furnace_calls",
                                            "ierr", "icode"}));
  const Outcome layout = run("layout --json " + cfg("ETHANE.CFG"));
  const json lay = json::parse(layout.out);
  ASSERT_EQ(doc["variables"].size(), lay["nvar"].get<std::size_t>());
  ASSERT_EQ(doc["residuals"].size(), lay["neq"].get<std::size_t>());
  ASSERT_EQ(doc["jacobian"].size(), lay["nnz"].get<std::size_t>());
  for (std::size_t i = 0; i < doc["variables"].size(); ++i) {
    const auto& v = doc["variables"][i];
    EXPECT_EQ(v["name"], lay["variables"][i]["name"]);
    EXPECT_EQ(v["spec"], lay["variables"][i]["spec"]);
    EXPECT_TRUE(v["value"].is_number());
  }
  EXPECT_EQ(doc["residuals"][0]["equation"], lay["equations"][0]);
  for (std::size_t k = 0; k < doc["jacobian"].size(); ++k) {
    const auto& e = doc["jacobian"][k];
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0], lay["nonzeros"][k][0]);
    EXPECT_EQ(e[1], lay["nonzeros"][k][1]);
  }
  double largest = 0;
  for (const auto& e : doc["jacobian"]) largest = std::max(largest, std::fabs(e[2].get<double>()));
  EXPECT_GT(largest, 0.0);
  // Kind 3 with one exchanger: one coil and one exchanger call per evaluation;
  // the Jacobian's perturbed evaluations call again where their furnace
  // inputs differ from the base point's.
  const auto& calls = doc["furnace_calls"];
  EXPECT_EQ(calls["init"], 2);
  EXPECT_EQ(calls["residuals"], 2);
  EXPECT_GT(calls["jacobian"].get<int>(), lay["groups"].get<int>());
  EXPECT_EQ(doc["ierr"], 0);
  EXPECT_EQ(doc["icode"], 7);
}

// Kind 5 linearises the perturbed points from the derivatives of its one
// call: the Jacobian request makes as many furnace calls as a residual request.
TEST(EvalCommand, KindFiveJacobianCallsTheFurnaceOnce) {
  const Outcome r = run("eval --init --residuals --jacobian --json " + cfg("ETHANE5.CFG"));
  ASSERT_EQ(r.status, 0) << r.err;
  const json doc = json::parse(r.out);
  EXPECT_EQ(doc["furnace_calls"]["residuals"], 1);
  EXPECT_EQ(doc["furnace_calls"]["jacobian"], 1);
}

// Keys are absent for what was not asked; variables from a file are set
// after the initialisation, by name in any case, in host units.
TEST(EvalCommand, VariablesFromFileAndKeysOfWhatWasAsked) {
  std::ofstream(work_dir() / "x.json") << R"({"radiant_wall_temp": 1400.5, "INLET_TEMP": 900})";
  const Outcome r = run("eval --init --x " + (work_dir() / "x.json").string() +
                        " --residuals --json " + cfg("ETHANE.CFG"));
  ASSERT_EQ(r.status, 0) << r.err;
  const json doc = json::parse(r.out);
  EXPECT_FALSE(doc.contains("jacobian"));
  EXPECT_TRUE(doc.contains("residuals"));
  EXPECT_FALSE(doc["furnace_calls"].contains("jacobian"));
  EXPECT_EQ(doc["icode"], 2);
  for (const auto& v : doc["variables"]) {
    if (v["name"] == "RADIANT_WALL_TEMP") {
      EXPECT_EQ(v["value"], 1400.5);
    } else if (v["name"] == "INLET_TEMP") {
      EXPECT_EQ(v["value"], 900.0);
    }
  }
  // Nothing asked but the block: the variables, the error count, no calls.
  const Outcome bare = run("eval --json " + cfg("ETHANE.CFG"));
  ASSERT_EQ(bare.status, 0) << bare.err;
  const json b = json::parse(bare.out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : b.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"variables", "ierr"}));
}

// The table form: the variables, each request with its furnace calls, and the
// nonzeros with equation and variable names.
TEST(EvalCommand, TablesWithCallsPerRequest) {
  const Outcome r = run("eval --init --residuals --jacobian " + cfg("ETHANE.CFG"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("initialisation: 2 furnace calls, 0 errors"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("residuals (request 2): 2 furnace calls, 0 errors, request code 2"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex(R"(Jacobian \(request 7\): \d+ furnace calls over \d+ column groups)")));
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex(R"(\n +\d+  Coil heat loss +\d+  COIL_HEAT_LOSS_OFFSET +-1\.0)")))
      << "the heat-loss offset's column, whose value is 0";
}

// Bad input: exit status 2, a message on standard error that names the
// fault, nothing on standard output.
TEST(EvalCommand, BadInputIsRefused) {
  struct Bad {
    const char* file_text;
    const char* message;
  };
  const std::vector<Bad> cases = {
      {R"({"NO_SUCH_VARIABLE": 1, "INLET_TEMP": 900})",
       "the block has no variable NO_SUCH_VARIABLE"},
      {R"({"INLET_TEMP": "hot"})", "the value of INLET_TEMP is not a number"},
      {R"([1, 2])", "expected one object of variable names and values"},
      {R"({"INLET_TEMP": 900)", "not JSON"},
  };
  for (const Bad& c : cases) {
    std::ofstream(work_dir() / "bad.json") << c.file_text;
    const Outcome r =
        run("eval --x " + (work_dir() / "bad.json").string() + " --json " + cfg("ETHANE.CFG"));
    EXPECT_EQ(r.status, 2) << c.file_text;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file_text << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.file_text;
  }
  const Outcome missing =
      run("eval --x " + (work_dir() / "none.json").string() + " " + cfg("ETHANE.CFG"));
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

}  // namespace
