// Optimisation of a block's operation: the block's free variables and the
// freed fixed variables are the programme's unknowns, its equations the
// equality constraints.
#include "furnace_host/optimize.h"

#include <algorithm>
#include <cmath>

#include "block_nlp.h"
#include "furnace_host/host.h"

namespace furnace_host {

namespace {

// The active limits: those the optimum lies on, to a small fraction of the
// variable's typical magnitude.
bool on_limit(double value, double limit, double typical) {
  // An infinite limit is never active. The tolerance scales with the variable: a typical magnitude
  // of 1000 allows a distance of 0.001.
  return std::isfinite(limit) && std::fabs(value - limit) <= 1e-6 * typical;
}

}  // namespace

// Checks the freed variables, limits and constraints, runs the programme as a single case without
// shared variables, then reports residuals and active limits at the point reached. Failures are
// returned through result.status.
OptimizeResult optimize_block(Block& block, const OptimizeProblem& problem,
                              const OptimizeOptions& options) {
  OptimizeResult result;
  const int64_t nvar = block.nvar();
  std::vector<char> freed(static_cast<std::size_t>(nvar + 1), 0);
  for (const auto& f : problem.freed) {
    if (f.variable < 1 || f.variable > nvar) {
      result.status = "a freed variable is not a variable of the block";
      return result;
    }
    if (block.var_spec(f.variable) != 'N') {
      result.status = block.var_name(f.variable) + " is not fixed and cannot be freed";
      return result;
    }
    freed[f.variable] = 1;
  }
  nlp::Definition d;
  d.block = &block;
  d.case_x.emplace_back(block.x().begin(), block.x().end());
  // Maps a 1-based variable number to its place among the unknowns, or -1 if it stays fixed. The
  // limits and the row scaling below rely on it.
  std::vector<int64_t> pos(static_cast<std::size_t>(nvar + 1), -1);
  for (int64_t i = 1; i <= nvar; ++i) {
    if (block.var_spec(i) == 'B' || freed[i]) {
      pos[i] = static_cast<int64_t>(d.unknowns.size());
      d.unknowns.push_back(i);
    }
  }
  const auto n = d.unknowns.size();
  // With no more unknowns than equations there is no degree of freedom left to optimise.
  if (static_cast<int64_t>(n) <= block.neq()) {
    result.status = "nothing to optimise: no variable was freed";
    return result;
  }
  d.lower.assign(n, -kNoLimit);
  d.upper.assign(n, kNoLimit);
  // Narrows the limits of one unknown, so repeated entries intersect and none overrides another:
  // [0, 10] followed by [5, 20] leaves [5, 10]. On false, result.status already holds the reason.
  auto apply = [&](const VariableBounds& b) {
    if (b.variable < 1 || b.variable > nvar) {
      result.status = "a bounded variable is not a variable of the block";
      return false;
    }
    // pos is consulted before it indexes d.lower and d.upper, since -1 is no valid place.
    if (pos[b.variable] < 0) {
      result.status = block.var_name(b.variable) + " is fixed: free it to give it limits";
      return false;
    }
    // The negated test also refuses NaN limits, which std::max and std::min would not reliably
    // pass on.
    if (!(b.lower <= b.upper)) {
      result.status =
          "the lower limit of " + block.var_name(b.variable) + " lies above its upper limit";
      return false;
    }
    auto& lo = d.lower[pos[b.variable]];
    auto& hi = d.upper[pos[b.variable]];
    lo = std::max(lo, b.lower);
    hi = std::min(hi, b.upper);
    if (!(lo <= hi)) {
      result.status = "the limits of " + block.var_name(b.variable) + " exclude each other";
      return false;
    }
    return true;
  };
  for (const auto& f : problem.freed) {
    if (!apply(f)) return result;
  }
  for (const auto& b : problem.bounds) {
    if (!apply(b)) return result;
  }
  for (const auto& c : problem.constraints) {
    if (!(c.lower <= c.upper)) {
      result.status = "a constraint's lower limit lies above its upper limit";
      return result;
    }
  }
  d.constraints = &problem.constraints;
  const Expression& objective = problem.objective.expression;
  // The programme only minimises, so a maximised objective is negated here; the reported objective
  // and its limit derivatives are multiplied by the same sign again to undo it.
  const double sign = problem.objective.maximise ? -1.0 : 1.0;
  d.report_maximised = problem.objective.maximise;
  d.objective = [&objective, sign](const std::vector<std::vector<double>>& x,
                                   std::vector<std::vector<double>>* grad) {
    if (grad == nullptr) return sign * objective.value(x[0]);
    std::vector<std::pair<int64_t, double>> g;
    const double v = objective.gradient(x[0], g);
    // The gradient vector counts from 0 and variables from 1. The caller has zeroed it, so adding
    // is enough.
    for (auto [i, dv] : g) (*grad)[0][i - 1] += sign * dv;
    return sign * v;
  };

  const nlp::Outcome o = nlp::solve(d, options);
  result.success = o.success;
  result.status = o.status;
  result.iterations = o.iterations;
  result.history = o.history;
  result.dual_infeasibility = o.dual_infeasibility;
  result.residual_requests = o.residual_requests;
  result.jacobian_requests = o.jacobian_requests;
  result.furnace_calls = o.residual_requests + o.jacobian_requests * (1 + block.ngroups());
  // Without a full solution vector the results that depend on it are left unset, and the block
  // keeps its starting values.
  if (o.x.size() != n) return result;
  result.x = o.case_x[0];
  result.objective = sign * o.f;
  result.equation_multipliers = o.lambda;
  result.unknowns = d.unknowns;
  result.bound_multipliers.resize(n);
  // The net multiplier is positive where the upper limit presses and negative where the lower one
  // does.
  for (std::size_t k = 0; k < n; ++k) result.bound_multipliers[k] = o.z_upper[k] - o.z_lower[k];
  // The equations' residuals at the optimum in the Newton solver's row scaling.
  const Evaluation e = block.evaluate_at(result.x, 7);
  ++result.jacobian_requests;
  result.furnace_calls += 1 + block.ngroups();
  std::vector<double> row(e.residuals.size(), 0.0);
  const auto nz = block.nonzeros();
  for (std::size_t k = 0; k < nz.size() && k < e.jacobian.size(); ++k) {
    const auto [i, v] = nz[k];
    // Only unknowns count towards the scale, since fixed variables do not move during the
    // optimisation.
    if (i < 1 || i > static_cast<int64_t>(row.size()) || pos[v] < 0) continue;
    row[i - 1] =
        std::max(row[i - 1], std::fabs(e.jacobian[k]) * nlp::typical_of(block, v, result.x[v - 1]));
  }
  for (std::size_t i = 0; i < row.size(); ++i) {
    // Each residual is divided by the largest change that one unknown's typical magnitude would
    // cause in its row. A residual of 0.5 in a row scaled 2000 counts as 0.00025. A row without
    // such an entry is left unscaled.
    const double s = row[i] > 0.0 ? row[i] : 1.0;
    result.primal_infeasibility =
        std::max(result.primal_infeasibility, std::fabs(e.residuals[i]) / s);
  }
  // A failed evaluation must not pass for a small residual, so it overrides the figure computed
  // above.
  if (e.icode == -1) result.primal_infeasibility = HUGE_VAL;

  // Active limits and what relaxing them is worth. For the minimised f,
  // df*/d(upper) = -z_U and df*/d(lower) = z_L; for a constraint row
  // df*/d(limit) = -lambda.
  for (std::size_t k = 0; k < n; ++k) {
    const int64_t v = d.unknowns[k];
    const double t = nlp::typical_of(block, v, result.x[v - 1]);
    for (const bool upper : {false, true}) {
      const double limit = upper ? d.upper[k] : d.lower[k];
      if (!upper && d.lower[k] == d.upper[k]) continue;  // held at a value: listed once
      if (!on_limit(result.x[v - 1], limit, t)) continue;
      ActiveLimit a;
      a.name = block.var_name(v);
      a.variable = v;
      a.upper = upper;
      a.limit = limit;
      a.value = result.x[v - 1];
      const double df = upper ? -o.z_upper[k] : o.z_lower[k];
      // The derivative is in the objective's own sense, while value_of_relaxing is the gain from
      // loosening the limit. When maximising with z_U = 3 at an upper limit, df is -3, the
      // derivative is +3 and relaxing is worth 3.
      a.d_objective_d_limit = sign * df;
      a.value_of_relaxing = upper ? -df : df;
      result.active.push_back(a);
    }
  }
  const auto neq = static_cast<std::size_t>(block.neq());
  for (std::size_t i = 0; i < problem.constraints.size(); ++i) {
    const auto& c = problem.constraints[i];
    const double value = c.expression.value(result.x);
    std::vector<std::pair<int64_t, double>> g;
    c.expression.gradient(result.x, g);
    // A constraint has no typical value of its own, so its scale is the largest effect of one
    // variable's typical magnitude or its own value, whichever is greater, and 1 if both are zero.
    double t = 0.0;
    for (auto [v, dv] : g)
      t = std::max(t, std::fabs(dv) * nlp::typical_of(block, v, result.x[v - 1]));
    t = std::max(t, std::fabs(value));
    if (t == 0.0) t = 1.0;
    for (const bool upper : {false, true}) {
      const double limit = upper ? c.upper : c.lower;
      if (!upper && c.lower == c.upper) continue;  // an equation: listed once
      if (!on_limit(value, limit, t)) continue;
      ActiveLimit a;
      a.name = c.label;
      a.upper = upper;
      a.limit = limit;
      a.value = value;
      // The block's equations take the first neq multipliers and the constraints follow in their
      // given order. A row has one multiplier for both sides, unlike the separate z_L and z_U of a
      // variable.
      const double df = -o.lambda[neq + i];
      a.d_objective_d_limit = sign * df;
      a.value_of_relaxing = upper ? -df : df;
      result.active.push_back(a);
    }
  }
  // The block takes over the optimum only on success; otherwise the point reached is available in
  // result.x alone.
  if (result.success) std::copy(result.x.begin(), result.x.end(), block.x().begin());
  return result;
}

}  // namespace furnace_host
