// The host's Newton solver on small systems with known solutions.
#include "furnace_host/solver.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using furnace_host::SolverOptions;
using furnace_host::SquareSystem;

// x^2 + y^2 + z^2 = 3, x y = 1, x = z, with its exact Jacobian: solution (1, 1, 1)
// from a start on the positive side.
SquareSystem sphere() {
  SquareSystem s;
  s.n = 3;
  s.rows = {0, 0, 0, 1, 1, 2, 2};
  s.cols = {0, 1, 2, 0, 1, 0, 2};
  s.residual = [](std::span<const double> u, std::span<double> f) {
    f[0] = u[0] * u[0] + u[1] * u[1] + u[2] * u[2] - 3.0;
    f[1] = u[0] * u[1] - 1.0;
    f[2] = u[0] - u[2];
    return 0;
  };
  s.jacobian = [r = s.residual](std::span<const double> u, std::span<double> f,
                                std::span<double> v) {
    r(u, f);
    const double j[] = {2 * u[0], 2 * u[1], 2 * u[2], u[1], u[0], 1.0, -1.0};
    std::copy(std::begin(j), std::end(j), v.begin());
    return 0;
  };
  return s;
}

TEST(Solver, ConvergesQuadraticallyFromAReasonableStart) {
  const SquareSystem s = sphere();
  std::vector<double> u = {2.0, 0.7, 1.5};
  int reported = 0;
  SolverOptions o;
  o.progress = [&](int, double) { ++reported; };
  const auto r = furnace_host::solve(s, u, o);
  EXPECT_TRUE(r.converged) << r.message;
  EXPECT_LE(r.iterations, 8);
  EXPECT_GT(reported, 0);
  for (double v : u) EXPECT_NEAR(v, 1.0, 1e-9);
}

TEST(Solver, BadlyScaledUnknownsAreHandledByTheirTypicalValues) {
  // T in K near 1100, p in Pa near 2e5: T - 1100 = 0, p T - 2.2e8 = 0.
  SquareSystem s;
  s.n = 2;
  s.rows = {0, 1, 1};
  s.cols = {0, 0, 1};
  s.typical = {1000.0, 1.0e5};
  s.residual = [](std::span<const double> u, std::span<double> f) {
    f[0] = u[0] - 1100.0;
    f[1] = u[1] * u[0] - 2.2e8;
    return 0;
  };
  s.jacobian = [r = s.residual](std::span<const double> u, std::span<double> f,
                                std::span<double> v) {
    r(u, f);
    v[0] = 1.0;
    v[1] = u[1];
    v[2] = u[0];
    return 0;
  };
  std::vector<double> u = {900.0, 1.0e5};
  const auto r = furnace_host::solve(s, u, {});
  ASSERT_TRUE(r.converged) << r.message;
  EXPECT_NEAR(u[0], 1100.0, 1e-6);
  EXPECT_NEAR(u[1], 2.0e5, 1e-3);
}

TEST(Solver, SingularJacobianIsReportedNotCrashed) {
  SquareSystem s;
  s.n = 2;
  s.rows = {0, 0, 1, 1};
  s.cols = {0, 1, 0, 1};
  s.residual = [](std::span<const double> u, std::span<double> f) {
    f[0] = u[0] + u[1] - 1.0;
    f[1] = 2.0 * (u[0] + u[1]) - 3.0;  // inconsistent with the first
    return 0;
  };
  s.jacobian = [r = s.residual](std::span<const double> u, std::span<double> f,
                                std::span<double> v) {
    r(u, f);
    v[0] = 1.0;
    v[1] = 1.0;
    v[2] = 2.0;
    v[3] = 2.0;
    return 0;
  };
  std::vector<double> u = {0.0, 0.0};
  const auto r = furnace_host::solve(s, u, {});
  EXPECT_FALSE(r.converged);
  EXPECT_NE(r.message.find("singular"), std::string::npos) << r.message;
  EXPECT_EQ(u, (std::vector<double>{0.0, 0.0})) << "the start is kept on failure";
}

TEST(Solver, RecoverableFailuresShortenTheStep) {
  // log(x) = 1 from x = 0.1: a full Newton step lands at x < 0, where the
  // evaluation fails recoverably; the line search must back off.
  SquareSystem s;
  s.n = 1;
  s.rows = {0};
  s.cols = {0};
  s.residual = [](std::span<const double> u, std::span<double> f) {
    if (u[0] <= 0.0) return 1;
    f[0] = std::log(u[0]) - 1.0;
    return 0;
  };
  s.jacobian = [r = s.residual](std::span<const double> u, std::span<double> f,
                                std::span<double> v) {
    if (r(u, f) != 0) return 1;
    v[0] = 1.0 / u[0];
    return 0;
  };
  std::vector<double> u = {5.0};
  const auto r = furnace_host::solve(s, u, {});
  EXPECT_TRUE(r.converged) << r.message;
  EXPECT_NEAR(u[0], std::exp(1.0), 1e-8);
}

// Every iterate is in the history, numbered from 0 (the start) to the
// iteration count, and the progress callback sees the same numbers.
TEST(Solver, HistoryHasEveryIterateFromTheStart) {
  const SquareSystem s = sphere();
  std::vector<double> u = {2.0, 0.7, 1.5};
  std::vector<int> seen;
  int64_t calls = 0;
  SolverOptions o;
  o.progress = [&](int i, double) { seen.push_back(i); };
  o.call_count = [&] { return ++calls; };
  const auto r = furnace_host::solve(s, u, o);
  ASSERT_TRUE(r.converged) << r.message;
  ASSERT_EQ(r.history.size(), static_cast<std::size_t>(r.iterations) + 1);
  for (std::size_t k = 0; k < r.history.size(); ++k) {
    EXPECT_EQ(r.history[k].iteration, static_cast<int>(k));
    EXPECT_EQ(seen[k], static_cast<int>(k));
    if (k > 0) {
      EXPECT_GT(r.history[k].step_norm, 0.0);
      EXPECT_GT(r.history[k].calls, r.history[k - 1].calls);
    }
  }
  EXPECT_EQ(r.history.front().step_norm, 0.0);
  EXPECT_EQ(r.history.back().residual_norm, r.residual_norm);
  EXPECT_GT(r.history.front().residual_norm, r.history.back().residual_norm);
}

// Without convergence the unknowns hold the last iterate, and the final
// residuals are those of that point.
TEST(Solver, FailedSolveKeepsTheLastIterateWithItsResiduals) {
  const SquareSystem s = sphere();
  const std::vector<double> start = {3.0, 0.2, 2.5};
  std::vector<double> u = start;
  SolverOptions o;
  o.max_iterations = 1;
  const auto r = furnace_host::solve(s, u, o);
  ASSERT_FALSE(r.converged);
  EXPECT_NE(u, start);
  std::vector<double> f(3);
  s.residual(u, f);
  ASSERT_EQ(r.scaled_residuals.size(), 3u);
  double norm = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    // Same point: each scaled residual is the residual times a positive scale.
    EXPECT_GT(r.scaled_residuals[i] * f[i], -1e-300);
    norm = std::max(norm, std::fabs(r.scaled_residuals[i]));
  }
  EXPECT_DOUBLE_EQ(norm, r.residual_norm);
  EXPECT_EQ(r.history.back().iteration, r.iterations);
}

TEST(Solver, InvalidOptionsAreRefusedBeforeAnyEvaluation) {
  struct Case {
    int iterations;
    double tolerance;
  };
  for (const Case& c : {Case{0, 1e-8}, Case{-2, 1e-8}, Case{50, 0.0}, Case{50, -1e-8},
                        Case{50, std::nan("")}, Case{50, HUGE_VAL}}) {
    SCOPED_TRACE(std::to_string(c.iterations) + " " + std::to_string(c.tolerance));
    SquareSystem s = sphere();
    int evaluations = 0;
    s.residual = [&, r = s.residual](std::span<const double> u, std::span<double> f) {
      ++evaluations;
      return r(u, f);
    };
    s.jacobian = [&, j = s.jacobian](std::span<const double> u, std::span<double> f,
                                     std::span<double> v) {
      ++evaluations;
      return j(u, f, v);
    };
    std::vector<double> u = {2.0, 0.7, 1.5};
    SolverOptions o;
    o.max_iterations = c.iterations;
    o.residual_tolerance = c.tolerance;
    const auto r = furnace_host::solve(s, u, o);
    EXPECT_FALSE(r.converged);
    EXPECT_NE(r.message.find("invalid solver options"), std::string::npos) << r.message;
    EXPECT_EQ(evaluations, 0);
  }
}

}  // namespace

namespace {

// The Newton iteration's first Jacobian lies at the starting point, where the
// residual scales were taken from one: it is evaluated once, not twice, and
// the iteration is the same.
TEST(Solver, TheStartingPointsJacobianIsEvaluatedOnce) {
  SquareSystem s = sphere();
  int calls = 0;
  std::vector<std::vector<double>> points;
  auto inner = s.jacobian;
  s.jacobian = [&](std::span<const double> u, std::span<double> f, std::span<double> v) {
    ++calls;
    points.emplace_back(u.begin(), u.end());
    return inner(u, f, v);
  };
  std::vector<double> u = {2.0, 0.7, 1.5};
  const auto r = furnace_host::solve(s, u, {});
  ASSERT_TRUE(r.converged) << r.message;
  EXPECT_EQ(r.jacobian_evaluations, calls);
  EXPECT_EQ(calls, r.iterations);  // one per Newton iteration, the first at the start
  for (std::size_t k = 1; k < points.size(); ++k) EXPECT_NE(points[k], points[0]);
  for (double v : u) EXPECT_NEAR(v, 1.0, 1e-9);
}

}  // namespace
