// Residual requests of furnace blocks: finite and repeatable residuals for
// every routine kind, residuals that vanish where initialisation took the
// variables from the furnace program, the feed-rate floor, the furnace
// program's failure and warning codes, the tube-count check and a failing
// severity calculation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "eval_fixture.h"

namespace eval_test {
namespace {

class Residuals : public EvalTest {};
class EveryKind : public EvalTest, public ::testing::WithParamInterface<Case> {};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every residual is finite at the operating point, the evaluation counts no
// error, and a repeated call gives the same residuals.
TEST_P(EveryKind, ResidualsAreFiniteAndRepeatable) {
  auto b = create(GetParam());
  ASSERT_TRUE(b);
  const auto first = b->evaluate(2);
  ASSERT_EQ(first.ierr, 0) << listing("furnace.err");
  ASSERT_EQ(first.icode, 2);
  for (int64_t i = 0; i < b->neq(); ++i) {
    EXPECT_TRUE(std::isfinite(first.residuals[i])) << b->eq_name(i + 1);
  }
  const auto again = b->evaluate(2);
  EXPECT_EQ(first.residuals, again.residuals);
}

// After initialisation the variables that it took from the furnace program's
// outputs satisfy their equations: the residuals read the same positions.
TEST_P(EveryKind, FurnaceOutputEquationsVanishAfterInitialisation) {
  auto b = create(GetParam());
  ASSERT_TRUE(b);
  ASSERT_EQ(b->initialise(), 0) << listing("furnace.err");
  const auto e = b->evaluate(2);
  ASSERT_EQ(e.ierr, 0) << listing("furnace.err");
  int checked = 0;
  for (int64_t i = 1; i <= b->neq(); ++i) {
    const std::string eq = b->eq_name(i);
    const bool from_furnace =
        (eq.find("Tube ") == 0 && eq.find("outlet temp") != std::string::npos) ||
        eq == "Effl temp" || eq == "Coil heat absorbed" || eq == "Effl MW dry" ||
        (eq.find("Effl C") == 0 && eq.find("WF dry") != std::string::npos) ||
        eq == "Severity Conversion";
    if (!from_furnace) continue;
    ++checked;
    const double scale = std::fabs(b->x()[0]) + 1.0;
    EXPECT_NEAR(e.residuals[i - 1], 0.0, 1e-6 * scale) << eq;
  }
  EXPECT_GT(checked, 5);
}

// The coil's coking-rate parameter scales the furnace's coking rates once:
// doubling it doubles the computed rate of every tube.
TEST_P(EveryKind, CokingRateParameterActsOnce) {
  auto b = create(GetParam());
  ASSERT_TRUE(b);
  ASSERT_EQ(b->initialise(), 0) << listing("furnace.err");
  auto param = b->find_variable("COKING_RATE_PARAM");
  ASSERT_TRUE(param);
  std::vector<double> x(b->x().begin(), b->x().end());
  x[*param - 1] = 1.0;
  const auto one = b->evaluate_at(x, 2);
  x[*param - 1] = 2.0;
  const auto two = b->evaluate_at(x, 2);
  ASSERT_EQ(one.ierr + two.ierr, 0) << listing("furnace.err");
  int tubes = 0;
  for (int64_t i = 1; i <= b->neq(); ++i) {
    const std::string eq = b->eq_name(i);
    if (eq.find("Tube ") != 0 || eq.find("coking rate") == std::string::npos) continue;
    // residual = computed rate - variable
    auto v = b->find_variable("TUBE_" + eq.substr(5, eq.find(' ', 5) - 5) + "_COKING_RATE");
    ASSERT_TRUE(v) << eq;
    const double r1 = one.residuals[i - 1] + x[*v - 1], r2 = two.residuals[i - 1] + x[*v - 1];
    EXPECT_GT(r1, 0.0) << eq;
    EXPECT_NEAR(r2, 2.0 * r1, 1e-9 * std::fabs(r1)) << eq;
    ++tubes;
  }
  EXPECT_GT(tubes, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind, ::testing::ValuesIn(every_kind()), case_name);

// The feed total is accepted at 1.0E-4 and refused just below it.
TEST_F(Residuals, FeedRateFloor) {
  auto b = create(every_kind()[3]);
  ASSERT_TRUE(b);
  auto rate = b->find_variable("FEED_NAPHTHA_RATE");
  ASSERT_TRUE(rate);
  for (const auto& [value, fails] :
       std::vector<std::pair<double, bool>>{{1.0e-4, false}, {0.99e-4, true}}) {
    b->x()[*rate - 1] = value;
    std::string out;
    const auto e = evaluate_capturing(*b, 2, out);
    const std::string err = listing("furnace.err");
    const std::string text = "ERROR (zub_spyrores): Feed rates not initialized for BLK";
    EXPECT_EQ(contains(err, text), fails) << value;
    EXPECT_EQ(contains(out, text), fails) << value;
    if (fails) {
      EXPECT_EQ(e.ierr, 1);
      EXPECT_EQ(e.icode, -1);
    }
  }
}

// A failure code of the furnace program is reported on both units and counted,
// a warning code goes to the message unit only; the evaluation goes on and
// writes every residual in both cases.
TEST_F(Residuals, FurnaceReturnCodes) {
  struct Code {
    const char* variable;
    double value;
    const char* text;
    bool counted;
    double wall_rise = 0.0;  // added to the radiant wall temperature
  };
  // One integration step over the coil at a wall 100 degrees above the
  // example's has to be subdivided (a warning).
  for (const Code& c :
       {Code{"INLET_TEMP", -5000.0, "USRSPY failure -- CODE =  -2  for  BLK", true},
        Code{"INTEGRATION_STEPS", 1.0, "USRSPY warning -- CODE =  1  for  BLK", false, 100.0}}) {
    SCOPED_TRACE(c.variable);
    auto b = create(every_kind()[2]);
    ASSERT_TRUE(b);
    auto v = b->find_variable(c.variable);
    auto wall = b->find_variable("RADIANT_WALL_TEMP");
    ASSERT_TRUE(v && wall);
    b->x()[*wall - 1] += c.wall_rise;
    const auto good = b->evaluate(2);
    ASSERT_EQ(good.ierr, 0);
    b->x()[*v - 1] = c.value;
    std::string out;
    const auto e = evaluate_capturing(*b, 2, out);
    EXPECT_EQ(e.ierr, c.counted ? 1 : 0);
    EXPECT_EQ(e.icode, c.counted ? -1 : 2);
    EXPECT_TRUE(contains(listing("furnace.err"), c.text)) << listing("furnace.err");
    EXPECT_EQ(contains(out, c.text), c.counted) << out;
    // The feed-side residuals after the sections are written all the same.
    int64_t total = 0;
    for (int64_t i = 1; i <= b->neq(); ++i) {
      if (b->eq_name(i) == "Total HC Rate") total = i;
    }
    ASSERT_GT(total, 0);
    EXPECT_EQ(e.residuals[total - 1], good.residuals[total - 1]);
  }
}

// One integration step over the coil at the example's wall: the step's
// Newton matrix needs row exchanges past its first column, and the step
// converges without being subdivided, so no warning is written.
TEST_F(Residuals, OneIntegrationStepConvergesWithRowExchanges) {
  auto b = create(every_kind()[2]);
  ASSERT_TRUE(b);
  auto v = b->find_variable("INTEGRATION_STEPS");
  ASSERT_TRUE(v);
  b->x()[*v - 1] = 1.0;
  std::string out;
  const auto e = evaluate_capturing(*b, 2, out);
  EXPECT_EQ(e.ierr, 0);
  EXPECT_FALSE(contains(listing("furnace.err"), "USRSPY warning")) << listing("furnace.err");
}

// A data file whose tube count differs from the declared one: the box names
// the section, both counts and the file, and one error is counted.
TEST_F(Residuals, TubeCountMismatch) {
  Case c = every_kind()[2];
  c.edits.push_back({"NUMBER OF TUBES = \\d+", "NUMBER OF TUBES = 3"});
  auto b = create(c);
  ASSERT_TRUE(b);
  std::string out;
  const auto e = evaluate_capturing(*b, 2, out);
  EXPECT_EQ(e.ierr, 1);
  EXPECT_EQ(e.icode, -1);
  const std::string err = listing("furnace.err");
  for (const char* line :
       {"+---------------------- ERROR ---------------------+", "  Configuration:  1",
        "  Number of tubes declared ( 3) is not consistent ", "furnace data file ( 4).",
        "+--------------------------------------------------+"}) {
    EXPECT_TRUE(contains(err, line)) << line << "\n" << err;
  }
  EXPECT_TRUE(contains(out, "  Number of tubes declared ( 3)")) << out;
}

// The 213-entry example with a naphtha cut of pentanes and heavier: our
// furnace program cracks none of its components, so the effluent holds no
// ethylene and the severity ratio has no denominator; the evaluation stops
// with the severity message and counts one error.
TEST_F(Residuals, SeverityFailureEndsTheEvaluation) {
  auto b = create(Case{"Naphtha",
                       "SPYRO7.CFG",
                       "",
                       {{"INLET STREAM COMPONENTS = ETHANE PROPANE",
                         "INLET STREAM COMPONENTS = N-PENTANE I-PENTANE"},
                        {"INLET COMPONENT MAP = ETHANE       C2H6        PROPANE      C3H8",
                         "INLET COMPONENT MAP = N-PENTANE    NC5         I-PENTANE    IC5"}}});
  ASSERT_TRUE(b);
  std::string out;
  const auto e = evaluate_capturing(*b, 2, out);
  EXPECT_EQ(e.ierr, 1);
  EXPECT_EQ(e.icode, -1);
  EXPECT_TRUE(contains(out, "Problem in ZUB_SPYROSEV ")) << out;
  EXPECT_TRUE(contains(out, "No ETHYLENE in OUTLET stream")) << out;
}

}  // namespace
}  // namespace eval_test
