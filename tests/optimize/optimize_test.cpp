// Optimisation of the ethane example's operation: maximum ethylene at a
// tube-metal-temperature limit over the coil outlet temperature and the
// dilution-steam ratio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "ethane_fixture.h"

namespace optimize_test {
namespace {

using furnace_host::ActiveLimit;
using furnace_host::OptimizeProblem;
using furnace_host::OptimizeResult;

class Optimize : public EthaneTest {
 protected:
  // Ethylene in kg/s over COT (800-870 C) and the steam ratio (0.25-0.6 kg/kg)
  // at a constant ethane feed: the inlet's amount and fractions are freed, the
  // fractions sum to one and the ethane flow stays that of the example.
  OptimizeProblem ethylene_at_tmt_limit(double tmt_limit) {
    OptimizeProblem p;
    std::string error;
    auto o =
        furnace_host::parse_objective("max 28.054 * EFFL_MOLES * EFFL_ETHYLENE", *m_block, &error);
    EXPECT_TRUE(o.has_value()) << error;
    p.objective = *o;
    p.freed = {{var("COIL_OUTLET_TEMP"), 1073.15, 1143.15},
               {var("INLET_MOLES"), 0.01, 0.1},
               {var("INLET_ETHANE"), 0.0, 1.0},
               {var("INLET_WATER"), 0.0, 1.0}};
    p.bounds = {{var("STEAM_HC_RATIO"), 0.25, 0.6}};
    for (const char* t : {"TUBE_1_MAX_TMT", "TUBE_2_MAX_TMT", "TUBE_3_MAX_TMT", "TUBE_4_MAX_TMT"}) {
      p.bounds.push_back({var(t), -furnace_host::kNoLimit, tmt_limit});
    }
    const double ethane = value("INLET_MOLES") * value("INLET_ETHANE");
    p.constraints.push_back({"fractions", expr("INLET_ETHANE + INLET_WATER"), 1.0, 1.0});
    p.constraints.push_back({"ethane feed", expr("INLET_MOLES * INLET_ETHANE"), ethane, ethane});
    return p;
  }
};

const ActiveLimit* find_active(const OptimizeResult& r, const std::string& name) {
  for (const auto& a : r.active) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// The optimum satisfies the KKT conditions, checked independently of IPOPT
// with a fresh Jacobian request at the optimum and the reported multipliers:
// stationarity of the Lagrangian in the scaled unknowns, the block's
// equations, the limits and the complementarity of the bound multipliers.
TEST_F(Optimize, OptimumSatisfiesTheKktConditions) {
  auto& b = solved_ethane();
  const double start = 28.054 * value("EFFL_MOLES") * value("EFFL_ETHYLENE");
  const auto problem = ethylene_at_tmt_limit(1225.0);
  const OptimizeResult r = furnace_host::optimize_block(b, problem);
  ASSERT_TRUE(r.success) << r.status;
  EXPECT_GT(r.iterations, 0);
  EXPECT_EQ(r.history.size(), static_cast<std::size_t>(r.iterations) + 1);
  EXPECT_GT(r.furnace_calls, r.jacobian_requests);
  // The start violates the limit (maximum TMT 1230 K): the optimum gives up ethylene.
  EXPECT_LT(r.objective, start);
  EXPECT_NEAR(r.objective, 28.054 * value("EFFL_MOLES") * value("EFFL_ETHYLENE"), 1e-12)
      << "the block holds the optimum";

  const auto e = b.evaluate_at(r.x, 7);
  ASSERT_NE(e.icode, -1);
  const int64_t nvar = b.nvar();
  std::vector<double> grad(static_cast<std::size_t>(nvar + 1), 0.0);  // of L, by variable
  std::vector<std::pair<int64_t, double>> g;
  problem.objective.expression.gradient(r.x, g);
  double gscale = 0.0;
  for (auto [v, d] : g) {
    grad[v] -= d;  // maximised: f = -objective
    gscale = std::max(gscale, std::fabs(d) * furnace_host::typical_value(b.var_class(v)));
  }
  const auto nz = b.nonzeros();
  for (std::size_t k = 0; k < nz.size(); ++k) {
    grad[nz[k].second] += r.equation_multipliers[nz[k].first - 1] * e.jacobian[k];
  }
  const auto neq = static_cast<std::size_t>(b.neq());
  for (std::size_t i = 0; i < problem.constraints.size(); ++i) {
    problem.constraints[i].expression.gradient(r.x, g);
    for (auto [v, d] : g) grad[v] += r.equation_multipliers[neq + i] * d;
  }
  ASSERT_EQ(r.unknowns.size(), r.bound_multipliers.size());
  double worst = 0.0;
  std::string worst_name;
  for (std::size_t k = 0; k < r.unknowns.size(); ++k) {
    const int64_t v = r.unknowns[k];
    const double t = std::max(std::fabs(r.x[v - 1]), furnace_host::typical_value(b.var_class(v)));
    const double s = std::fabs(grad[v] + r.bound_multipliers[k]) * t / gscale;
    if (s > worst) {
      worst = s;
      worst_name = b.var_name(v);
    }
  }
  EXPECT_LT(worst, 1e-6) << "largest scaled gradient of the Lagrangian, at " << worst_name;

  // The block's equations hold, the limits are kept, inactive limits carry no multiplier.
  EXPECT_LT(r.primal_infeasibility, 1e-6);
  for (const auto& bound : problem.bounds) {
    const double x = r.x[bound.variable - 1];
    EXPECT_LE(x, bound.upper + 1e-6 * std::fabs(bound.upper)) << b.var_name(bound.variable);
    EXPECT_GE(x, bound.lower - 1e-6 * std::fabs(bound.lower)) << b.var_name(bound.variable);
  }
  for (std::size_t k = 0; k < r.unknowns.size(); ++k) {
    const std::string name = b.var_name(r.unknowns[k]);
    if (find_active(r, name) == nullptr) {
      EXPECT_LT(std::fabs(r.bound_multipliers[k]) *
                    furnace_host::typical_value(b.var_class(r.unknowns[k])) / gscale,
                1e-5)
          << name << " is inside its limits but has a multiplier";
    }
  }
}

// The TMT limit is listed as active, with a positive value, exactly when it binds.
TEST_F(Optimize, TubeMetalLimitIsActiveWhenItBinds) {
  struct Case {
    double limit;
    bool binds;
  };
  for (const Case c : {Case{1225.0, true}, Case{1215.0, true}, Case{1400.0, false}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    auto& b = solved_ethane();
    const auto r = furnace_host::optimize_block(b, ethylene_at_tmt_limit(c.limit));
    ASSERT_TRUE(r.success) << r.status;
    const ActiveLimit* a = find_active(r, "TUBE_4_MAX_TMT");
    EXPECT_EQ(a != nullptr, c.binds);
    if (a != nullptr) {
      EXPECT_TRUE(a->upper);
      EXPECT_NEAR(a->value, c.limit, 1e-6 * c.limit);
      EXPECT_GT(a->value_of_relaxing, 0.0);
      EXPECT_DOUBLE_EQ(a->d_objective_d_limit, a->value_of_relaxing);
    } else {
      // Without a binding TMT limit the coil runs as hot as it is allowed to.
      EXPECT_NE(find_active(r, "COIL_OUTLET_TEMP"), nullptr);
    }
  }
}

// The reported value of relaxing the TMT limit agrees with re-solving at
// limits moved by a little either side (central difference) to 1 %.
TEST_F(Optimize, MultiplierAgreesWithReSolvingAtAMovedLimit) {
  const double limit = 1225.0, h = 0.5;
  auto& b = solved_ethane();
  const auto r = furnace_host::optimize_block(b, ethylene_at_tmt_limit(limit));
  ASSERT_TRUE(r.success) << r.status;
  const ActiveLimit* a = find_active(r, "TUBE_4_MAX_TMT");
  ASSERT_NE(a, nullptr);
  double objective[2] = {0.0, 0.0};
  for (int side = 0; side < 2; ++side) {
    auto& fresh = solved_ethane();
    const auto moved =
        furnace_host::optimize_block(fresh, ethylene_at_tmt_limit(limit + (side == 0 ? -h : h)));
    ASSERT_TRUE(moved.success) << moved.status;
    objective[side] = moved.objective;
  }
  const double fd = (objective[1] - objective[0]) / (2.0 * h);
  EXPECT_NEAR(a->value_of_relaxing, fd, 0.01 * std::fabs(fd))
      << "multiplier " << a->value_of_relaxing << " kg/s per K, re-solved " << fd;
}

// A variable held at a value (equal limits) is listed once, with what
// raising the value is worth: at the binding TMT limit the same as the
// upper limit's multiplier.
TEST_F(Optimize, VariableHeldAtAValueCarriesItsMultiplier) {
  auto& b = solved_ethane();
  const auto limit = furnace_host::optimize_block(b, ethylene_at_tmt_limit(1225.0));
  ASSERT_TRUE(limit.success) << limit.status;
  auto& fresh = solved_ethane();
  OptimizeProblem p = ethylene_at_tmt_limit(1225.0);
  p.bounds.push_back({var("TUBE_4_MAX_TMT"), 1225.0, 1225.0});
  const auto held = furnace_host::optimize_block(fresh, p);
  ASSERT_TRUE(held.success) << held.status;
  const ActiveLimit* a = find_active(limit, "TUBE_4_MAX_TMT");
  ASSERT_NE(a, nullptr);
  int listed = 0;
  for (const auto& h : held.active) {
    if (h.name != "TUBE_4_MAX_TMT") continue;
    ++listed;
    EXPECT_TRUE(h.upper);
    EXPECT_NEAR(h.value_of_relaxing, a->value_of_relaxing, 1e-3 * a->value_of_relaxing);
  }
  EXPECT_EQ(listed, 1);
  EXPECT_NEAR(held.objective, limit.objective, 1e-6 * limit.objective);
}

// Minimising the negated ethylene rate is the same problem: the same
// optimum, the same value of relaxing the TMT limit, the derivative of the
// (minimised) objective by the limit of the opposite sign.
TEST_F(Optimize, MinimisingTheNegatedObjectiveGivesTheSameOptimum) {
  auto& b = solved_ethane();
  const auto max = furnace_host::optimize_block(b, ethylene_at_tmt_limit(1225.0));
  ASSERT_TRUE(max.success) << max.status;
  auto& fresh = solved_ethane();
  OptimizeProblem p = ethylene_at_tmt_limit(1225.0);
  std::string error;
  auto o = furnace_host::parse_objective("MIN -28.054 * EFFL_MOLES * effl_ethylene", fresh, &error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_FALSE(o->maximise);
  p.objective = *o;
  const auto min = furnace_host::optimize_block(fresh, p);
  ASSERT_TRUE(min.success) << min.status;
  EXPECT_NEAR(min.objective, -max.objective, 1e-7 * max.objective);
  const ActiveLimit* a = find_active(max, "TUBE_4_MAX_TMT");
  const ActiveLimit* c = find_active(min, "TUBE_4_MAX_TMT");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_NEAR(c->value_of_relaxing, a->value_of_relaxing, 1e-3 * a->value_of_relaxing);
  EXPECT_DOUBLE_EQ(c->d_objective_d_limit, -c->value_of_relaxing);
  EXPECT_NEAR(min.x[var("COIL_OUTLET_TEMP") - 1], max.x[var("COIL_OUTLET_TEMP") - 1], 1e-3);
}

// The sense word and the columns of the messages, on the block's own names.
TEST_F(Optimize, ObjectiveTextIsReadAgainstTheBlocksNames) {
  auto& b = solved_ethane();
  struct Case {
    const char* text;
    bool ok;
    bool maximise;
    const char* message;
  };
  const Case cases[] = {
      {"max EFFL_MOLES", true, true, ""},
      {"  Min EFFL_MOLES * 2", true, false, ""},
      {"EFFL_MOLES", true, false, ""},  // minimised without a sense word
      {"maxEFFL_MOLES", false, false, "unknown variable 'maxEFFL_MOLES' at column 1"},
      {"max EFFL_MOLES +", false, false, "expected at column 17"},
      {"max EFFL_N-BUTANE - EFFL_NOTHING", false, false,
       "unknown variable 'EFFL_NOTHING' at column 21"},
      {"max", false, false, "expected at column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto o = furnace_host::parse_objective(c.text, b, &error);
    ASSERT_EQ(o.has_value(), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(o->maximise, c.maximise);
      EXPECT_EQ(o->expression.variables(), std::vector<int64_t>{var("EFFL_MOLES")});
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

// Problems the optimiser refuses, with the reason in words; the block is untouched.
TEST_F(Optimize, MalformedProblemsAreRefusedWithAReason) {
  auto& b = solved_ethane();
  const std::vector<double> before(b.x().begin(), b.x().end());
  struct Case {
    const char* what;
    std::function<void(OptimizeProblem&)> edit;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"nothing freed", [](OptimizeProblem& p) { p.freed.clear(); }, "no variable was freed"},
      {"a free variable freed",
       [this](OptimizeProblem& p) {
         p.freed.push_back({var("RADIANT_WALL_TEMP"), 0, 2000});
       },
       "RADIANT_WALL_TEMP is not fixed"},
      {"a fixed variable bounded",
       [this](OptimizeProblem& p) {
         p.bounds.push_back({var("INLET_TEMP"), 800, 1000});
       },
       "INLET_TEMP is fixed: free it"},
      {"crossed limits",
       [this](OptimizeProblem& p) {
         p.bounds.push_back({var("COIL_OUTLET_PRES"), 3e5, 2e5});
       },
       "lower limit of COIL_OUTLET_PRES lies above"},
      {"limits that exclude each other",
       [this](OptimizeProblem& p) {
         p.bounds.push_back({var("COIL_OUTLET_TEMP"), 1200, 1300});
       },
       "limits of COIL_OUTLET_TEMP exclude each other"},
      {"out of range",
       [](OptimizeProblem& p) {
         p.bounds.push_back({100000, 0, 1});
       },
       "not a variable of the block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OptimizeProblem p = ethylene_at_tmt_limit(1225.0);
    c.edit(p);
    const auto r = furnace_host::optimize_block(b, p);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.status.find(c.message), std::string::npos) << r.status;
    EXPECT_EQ(r.residual_requests + r.jacobian_requests, 0);
  }
  EXPECT_EQ(std::vector<double>(b.x().begin(), b.x().end()), before);

  // A start at which the block's equations cannot be evaluated.
  b.x()[var("COIL_OUTLET_PRES") - 1] = std::nan("");
  const auto r = furnace_host::optimize_block(b, ethylene_at_tmt_limit(1225.0));
  EXPECT_FALSE(r.success);
  EXPECT_NE(r.status.find("cannot be evaluated at the starting point"), std::string::npos)
      << r.status;
}

}  // namespace
}  // namespace optimize_test
