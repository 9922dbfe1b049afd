// Weighted least-squares fit of shared fixed variables (tuning parameters) to
// measured block variables over several operating cases. Every case is a copy
// of the block's equations at its own settings, evaluated by the one block at
// the case's own variable vector; IPOPT solves all cases and the parameters
// together.
#include <algorithm>
#include <cmath>

#include "block_nlp.h"
#include "furnace_host/host.h"
#include "furnace_host/optimize.h"
#include "furnace_host/solver.h"

namespace furnace_host {

namespace {

// Solves A X = B in place for a dense square A (row-major, n x n) and the
// columns of B (row-major, n x k) by Gaussian elimination with partial
// pivoting. False when A is singular.
bool dense_solve(std::vector<double>& a, std::size_t n, std::vector<double>& b, std::size_t k) {
  for (std::size_t c = 0; c < n; ++c) {
    // The largest remaining entry of the column becomes the pivot, which keeps the factors f at
    // most 1 in magnitude and limits the growth of rounding errors.
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
    }
    // Only an exactly zero or non-finite pivot counts as singular; a nearly singular matrix still
    // passes. On false, a and b are left partly reduced and must not be used.
    if (a[p * n + c] == 0.0 || !std::isfinite(a[p * n + c])) return false;
    if (p != c) {
      for (std::size_t j = 0; j < n; ++j) std::swap(a[p * n + j], a[c * n + j]);
      for (std::size_t j = 0; j < k; ++j) std::swap(b[p * k + j], b[c * k + j]);
    }
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = a[r * n + c] / a[c * n + c];
      if (f == 0.0) continue;
      for (std::size_t j = c; j < n; ++j) a[r * n + j] -= f * a[c * n + j];
      for (std::size_t j = 0; j < k; ++j) b[r * k + j] -= f * b[c * k + j];
    }
  }
  // Back substitution runs from the last row up, because row c needs the solved rows below it. b
  // then holds X, and a no longer holds the original matrix.
  for (std::size_t c = n; c-- > 0;) {
    for (std::size_t j = 0; j < k; ++j) {
      double s = b[c * k + j];
      for (std::size_t i = c + 1; i < n; ++i) s -= a[c * n + i] * b[i * k + j];
      b[c * k + j] = s / a[c * n + c];
    }
  }
  return true;
}

}  // namespace

// Checks the whole problem, solves each case alone for a starting point, fits all cases together,
// then derives standard errors from the sensitivities at the fit. Failures are returned through
// result.status. The fitted values go back in result; nothing here writes them to block.x().
FitResult fit_block(Block& block, const FitProblem& problem, const OptimizeOptions& options) {
  FitResult result;
  const int64_t nvar = block.nvar(), neq = block.neq();
  auto valid = [nvar](int64_t v) { return v >= 1 && v <= nvar; };
  if (problem.parameters.empty()) {
    result.status = "no parameter to adjust";
    return result;
  }
  if (problem.cases.empty()) {
    result.status = "no case to fit";
    return result;
  }
  // Maps a 1-based variable number to its parameter index, or -1 if it is not adjusted; slot 0 is
  // unused. It serves the duplicate checks here and the sorting of Jacobian columns later.
  std::vector<int64_t> param_pos(static_cast<std::size_t>(nvar + 1), -1);
  for (std::size_t k = 0; k < problem.parameters.size(); ++k) {
    const auto& p = problem.parameters[k];
    if (!valid(p.variable)) {
      result.status = "a parameter is not a variable of the block";
      return result;
    }
    if (block.var_spec(p.variable) != 'N') {
      result.status =
          block.var_name(p.variable) + " is not fixed: only fixed variables can be adjusted";
      return result;
    }
    if (param_pos[p.variable] >= 0) {
      result.status = block.var_name(p.variable) + " is adjusted twice";
      return result;
    }
    // Written as a negation so that a NaN limit is rejected too. Equal limits are allowed.
    if (!(p.lower <= p.upper)) {
      result.status =
          "the lower limit of " + block.var_name(p.variable) + " lies above its upper limit";
      return result;
    }
    param_pos[p.variable] = static_cast<int64_t>(k);
  }
  std::size_t nmeas = 0;
  for (std::size_t c = 0; c < problem.cases.size(); ++c) {
    const std::string where = "case " + std::to_string(c + 1) + ": ";
    for (const auto& [v, value] : problem.cases[c].settings) {
      // valid(v) has to come first, as it guards the var_spec and param_pos lookups. A setting for
      // an adjusted parameter is refused because a parameter has one value across the cases.
      if (!valid(v) || block.var_spec(v) != 'N' || param_pos[v] >= 0) {
        result.status = where + "only fixed variables that are not adjusted can be set";
        return result;
      }
      if (!std::isfinite(value)) {
        result.status = where + "a setting is not a number";
        return result;
      }
    }
    for (const auto& m : problem.cases[c].measurements) {
      if (!valid(m.variable)) {
        result.status = where + "a measurement is not of a variable of the block";
        return result;
      }
      if (!(m.sigma > 0.0) || !std::isfinite(m.sigma) || !std::isfinite(m.value)) {
        result.status = where + "the measurement of " + block.var_name(m.variable) +
                        " needs a finite value and a positive standard deviation";
        return result;
      }
      ++nmeas;
    }
  }
  // Equal counts are accepted and leave zero degrees of freedom.
  if (nmeas < problem.parameters.size()) {
    result.status = "fewer measurements than parameters";
    return result;
  }

  // Every case solved on its own at the starting parameters.
  const std::vector<double> base(block.x().begin(), block.x().end());
  nlp::Definition d;
  d.block = &block;
  for (const auto& p : problem.parameters) d.shared.push_back(p.variable);
  for (int64_t i = 1; i <= nvar; ++i) {
    if (block.var_spec(i) == 'B') d.unknowns.push_back(i);
  }
  int64_t start_residuals = 0, start_jacobians = 0;
  for (std::size_t c = 0; c < problem.cases.size(); ++c) {
    // Each case starts again from the base vector, so the settings and solution of one case do not
    // leak into the next.
    std::copy(base.begin(), base.end(), block.x().begin());
    for (const auto& [v, value] : problem.cases[c].settings) block.x()[v - 1] = value;
    const SolveResult s = solve_block(block, {});
    start_residuals += s.residual_evaluations;
    start_jacobians += s.jacobian_evaluations;
    if (!s.converged) {
      // The block gets its original values back on this early return as well.
      std::copy(base.begin(), base.end(), block.x().begin());
      result.status = "case " + std::to_string(c + 1) +
                      " does not solve at the starting parameters: " + s.message;
      return result;
    }
    // The solved vector keeps the case's own settings along with its unknowns, so the programme
    // starts from points where each case's solve has converged.
    d.case_x.emplace_back(block.x().begin(), block.x().end());
  }
  std::copy(base.begin(), base.end(), block.x().begin());

  // The parameters come first, then the unknowns case by case: 2 parameters and 3 cases of 10
  // unknowns make 2 + 3*10 = 32 entries. Only the parameters receive limits; the unknowns stay
  // unbounded.
  d.lower.assign(d.shared.size() + d.case_x.size() * d.unknowns.size(), -kNoLimit);
  d.upper.assign(d.lower.size(), kNoLimit);
  for (std::size_t k = 0; k < problem.parameters.size(); ++k) {
    d.lower[k] = problem.parameters[k].lower;
    d.upper[k] = problem.parameters[k].upper;
  }
  // The problem is captured by reference, which holds because d does not outlive this call.
  d.objective = [&problem](const std::vector<std::vector<double>>& x,
                           std::vector<std::vector<double>>* grad) {
    double f = 0.0;
    for (std::size_t c = 0; c < problem.cases.size(); ++c) {
      for (const auto& m : problem.cases[c].measurements) {
        const double r = (x[c][m.variable - 1] - m.value) / m.sigma;
        f += r * r;
        // Adds rather than assigns, since a variable may be measured more than once in a case.
        // With x = 105, a measured 100 and sigma 2, r is 2.5, f gains 6.25 and the derivative
        // gains 2*2.5/2 = 2.5.
        if (grad) (*grad)[c][m.variable - 1] += 2.0 * r / m.sigma;
      }
    }
    return f;
  };
  const nlp::Outcome o = nlp::solve(d, options);
  result.success = o.success;
  result.status = o.status;
  result.iterations = o.iterations;
  result.history = o.history;
  result.residual_requests = start_residuals + o.residual_requests;
  result.jacobian_requests = start_jacobians + o.jacobian_requests;
  // Without a full solution vector there is nothing to evaluate, so only the status, history and
  // call counts are returned.
  if (o.x.size() != d.lower.size()) {
    result.furnace_calls =
        result.residual_requests + result.jacobian_requests * (1 + block.ngroups());
    return result;
  }
  result.case_x = o.case_x;
  result.chi_square = o.f;
  result.parameters.assign(o.x.begin(), o.x.begin() + static_cast<std::ptrdiff_t>(d.shared.size()));
  result.degrees_of_freedom = static_cast<int>(nmeas) - static_cast<int>(d.shared.size());

  // Sensitivities of every case's unknowns to the parameters at the fit,
  // dU/dP = -J_U^-1 J_P, give the weighted least-squares Jacobian A; the
  // parameters' covariance is (A'A)^-1.
  const std::size_t np = d.shared.size(), nu = d.unknowns.size();
  std::vector<int64_t> unknown_pos(static_cast<std::size_t>(nvar + 1), -1);
  for (std::size_t k = 0; k < nu; ++k) unknown_pos[d.unknowns[k]] = static_cast<int64_t>(k);
  std::vector<double> fisher(np * np, 0.0);
  // dU/dP needs a square J_U, that is, as many unknowns as equations; otherwise the sensitivities
  // are skipped.
  bool sensitivities = nu == static_cast<std::size_t>(neq);
  const auto nz = block.nonzeros();
  for (std::size_t c = 0; c < o.case_x.size() && sensitivities; ++c) {
    // The Jacobian is taken at the case's own fitted vector, since the sensitivities differ from
    // case to case.
    const Evaluation e = block.evaluate_at(o.case_x[c], 7);
    ++result.jacobian_requests;
    if (e.icode == -1) {
      sensitivities = false;
      break;
    }
    std::vector<double> ju(nu * nu, 0.0), jp(nu * np, 0.0);
    for (std::size_t k = 0; k < nz.size(); ++k) {
      // Row and column are 1-based. Columns of fixed variables that are not adjusted match neither
      // test below, because they stay constant during the fit.
      const auto [row, col] = nz[k];
      if (row < 1 || row > neq || !valid(col)) continue;
      const auto i = static_cast<std::size_t>(row - 1);
      if (unknown_pos[col] >= 0)
        ju[i * nu + static_cast<std::size_t>(unknown_pos[col])] += e.jacobian[k];
      if (param_pos[col] >= 0)
        jp[i * np + static_cast<std::size_t>(param_pos[col])] -= e.jacobian[k];
    }
    // jp was filled with -J_P, so after the solve it holds dU/dP itself, one row per unknown and
    // one column per parameter.
    if (!dense_solve(ju, nu, jp, np)) {
      sensitivities = false;
      break;
    }
    for (const auto& m : problem.cases[c].measurements) {
      // The row of A for this measurement, before weighting. A measured unknown takes its row of
      // dU/dP, and a measured parameter has derivative 1 by itself. Any other fixed variable keeps
      // a zero row and tells nothing about the parameters.
      std::vector<double> a(np, 0.0);
      if (unknown_pos[m.variable] >= 0) {
        for (std::size_t j = 0; j < np; ++j)
          a[j] = jp[static_cast<std::size_t>(unknown_pos[m.variable]) * np + j];
      } else if (param_pos[m.variable] >= 0) {
        a[static_cast<std::size_t>(param_pos[m.variable])] = 1.0;
      }
      // Sums A'A over the measurements of all cases. With one parameter, a sensitivity of 2 and
      // sigma 0.5, the entry is 4/0.25 = 16, so the variance is 1/16 and the standard error 0.25.
      for (std::size_t i = 0; i < np; ++i) {
        for (std::size_t j = 0; j < np; ++j)
          fisher[i * np + j] += a[i] * a[j] / (m.sigma * m.sigma);
      }
    }
  }
  // Computed again after the loop so that the Jacobians requested for the sensitivities are
  // included. Each counts as one call plus one per group.
  result.furnace_calls =
      result.residual_requests + result.jacobian_requests * (1 + block.ngroups());
  std::vector<double> cov(np * np, 0.0);
  // Solving against the identity turns cov into the inverse of fisher.
  for (std::size_t i = 0; i < np; ++i) cov[i * np + i] = 1.0;
  if (sensitivities && dense_solve(fisher, np, cov, np)) {
    result.covariance.assign(np, std::vector<double>(np, 0.0));
    result.standard_errors.resize(np);
    for (std::size_t i = 0; i < np; ++i) {
      for (std::size_t j = 0; j < np; ++j) result.covariance[i][j] = cov[i * np + j];
      // Rounding can push a tiny variance below zero, and the clamp keeps the square root from
      // giving NaN.
      result.standard_errors[i] = std::sqrt(std::max(cov[i * np + i], 0.0));
    }
  } else {
    // Infinite errors mark undetermined parameters, and covariance is left unfilled. The remark is
    // added to the status only after a successful fit, so it does not blur the reason for a
    // failure.
    result.standard_errors.assign(np, HUGE_VAL);
    if (result.success) {
      result.status +=
          "; the parameters are not determined by the measurements (no standard errors)";
    }
  }
  result.residuals.resize(problem.cases.size());
  for (std::size_t c = 0; c < problem.cases.size(); ++c) {
    for (const auto& m : problem.cases[c].measurements) {
      // Residuals are in units of sigma, model minus measurement, in the order of the case's
      // measurements; their squares are the terms of the objective.
      result.residuals[c].push_back((o.case_x[c][m.variable - 1] - m.value) / m.sigma);
    }
  }
  return result;
}

}  // namespace furnace_host
