// Optimisation and parameter fitting on a block's own equations: the block's
// residuals are equality constraints of a nonlinear programme solved by IPOPT
// (limited-memory quasi-Newton Hessian), its Jacobian request gives the
// constraint Jacobian. Every value here is in the host's SI units.
//
// Objective and constraint expressions use a small syntax:
//
//     [max | min] EXPR
//     EXPR   := TERM { (+ | -) TERM }
//     TERM   := FACTOR { (* | /) FACTOR }
//     FACTOR := [+ | -] ( NUMBER | NAME | "(" EXPR ")" )
//
// NAME is a block variable name (letters, digits, underscores and hyphens,
// matched without regard to case); a hyphen belongs to the name only when the
// longer name is a block variable, so "A-B" is a subtraction unless A-B names
// a variable. NUMBER is a decimal number with an optional exponent. Without
// "max" or "min" the expression is minimised. Example, the ethylene rate in
// kg/s: "max 28.054 * EFFL_MOLES * EFFL_ETHYLENE".
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace furnace_host {

class Block;

// --------------------------------------------------------------- expressions

// A parsed expression of block variables, evaluated with its gradient.
class Expression {
 public:
  struct Node;
  // Resolves a variable name to its 1-based index, or nothing when unknown.
  using Resolver = std::function<std::optional<int64_t>(std::string_view)>;

  // Parses text; on failure returns nothing and describes the fault in *error
  // with the position (1-based column) where it was found.
  static std::optional<Expression> parse(std::string_view text, const Resolver& resolve,
                                         std::string* error);

  // Value at the variable vector x (x[i - 1] is variable i).
  double value(const std::vector<double>& x) const;
  // Value and the derivative with respect to every variable the expression
  // names, as (1-based index, derivative) pairs in index order.
  double gradient(const std::vector<double>& x,
                  std::vector<std::pair<int64_t, double>>& grad) const;
  // The 1-based indices of the variables the expression names, ascending.
  const std::vector<int64_t>& variables() const { return m_vars; }

 private:
  std::shared_ptr<const Node> m_root;
  std::vector<int64_t> m_vars;
};

// An objective: an expression and its sense.
struct Objective {
  bool maximise = false;
  Expression expression;
};
// Parses "[max|min] EXPR" against the block's variable names.
std::optional<Objective> parse_objective(std::string_view text, const Block& block,
                                         std::string* error);
std::optional<Expression> parse_expression(std::string_view text, const Block& block,
                                           std::string* error);

// -------------------------------------------------------------- optimisation

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

// Limits on one block variable (either may be infinite).
struct VariableBounds {
  int64_t variable = 0;  // 1-based
  double lower = -kNoLimit;
  double upper = kNoLimit;
};

// A further constraint lower <= expression <= upper (equal limits: an equation).
struct ExpressionConstraint {
  std::string label;  // how it is reported; the expression's text when empty
  Expression expression;
  double lower = -kNoLimit;
  double upper = kNoLimit;
};

struct OptimizeProblem {
  Objective objective;
  // Fixed variables (code "N") that become degrees of freedom, with
  // their limits; the block's free variables are unknowns as in a simulation.
  std::vector<VariableBounds> freed;
  // Limits on any variable that is free or freed.
  std::vector<VariableBounds> bounds;
  std::vector<ExpressionConstraint> constraints;
};

struct OptimizeOptions {
  int max_iterations = 200;
  double tolerance = 1e-7;             // IPOPT's tol, on its scaled optimality error
  double constraint_tolerance = 1e-6;  // IPOPT's constr_viol_tol, unscaled
  int print_level = 0;                 // IPOPT's own output on standard output
  // Called after every IPOPT iteration.
  std::function<void(int iteration, double objective, double primal_infeasibility,
                     double dual_infeasibility)>
      progress;
};

// One IPOPT iteration as its intermediate callback sees it.
struct NlpIteration {
  int iteration = 0;
  double objective = 0.0;  // of the sense asked for (the maximised value for max)
  double primal_infeasibility = 0.0;
  double dual_infeasibility = 0.0;
  double barrier = 0.0;  // log10 of mu
  double step_norm = 0.0;
  double primal_step = 0.0;  // alpha_pr
  int line_search_trials = 0;
};

// A limit in force at the optimum.
struct ActiveLimit {
  std::string name;      // variable name or constraint label
  int64_t variable = 0;  // 1-based; 0 for an expression constraint
  bool upper = true;     // which limit
  double limit = 0.0;
  double value = 0.0;  // the variable or expression at the optimum
  // What relaxing the limit by one unit (raising an upper, lowering a lower
  // limit) gains in the objective, in objective units per unit of the limit:
  // the bound multiplier. Never negative at a true optimum. An equality
  // (equal limits) is listed once, as an upper limit: the gain from raising it.
  double value_of_relaxing = 0.0;
  // The derivative of the optimal objective with respect to the limit.
  double d_objective_d_limit = 0.0;
};

struct OptimizeResult {
  bool success = false;  // IPOPT found a point satisfying its tolerances
  std::string status;    // how IPOPT ended, in words
  int iterations = 0;
  double objective = 0.0;  // in the sense asked for
  // Largest residual of the block's equations at the optimum, each divided by
  // its row's largest derivative times the unknown's typical magnitude (the
  // Newton solver's row scaling).
  double primal_infeasibility = 0.0;
  double dual_infeasibility = 0.0;  // max |grad L|, IPOPT's unscaled measure
  std::vector<double> x;  // the whole variable vector at the optimum (also left in the block)
  std::vector<ActiveLimit> active;
  // The programme's unknowns (1-based variables: the block's free and the
  // freed variables) and their bound multipliers z_upper - z_lower; then the
  // multipliers of the block's equations followed by those of the expression
  // constraints. All in IPOPT's signs for the minimised objective (-objective
  // for max): grad f + J' lambda + (z_upper - z_lower) = 0 at the optimum.
  std::vector<int64_t> unknowns;
  std::vector<double> bound_multipliers;
  std::vector<double> equation_multipliers;
  std::vector<NlpIteration> history;
  int64_t residual_requests = 0;  // block evaluations of request code 2
  int64_t jacobian_requests = 0;  // of request code 7
  // Evaluations of the block's model these requests made: one per residual
  // request, one plus one per column group per Jacobian request. Each is one
  // furnace call per section, except the perturbed evaluations of the routine
  // kinds that linearise from the furnace's own derivatives (no call).
  int64_t furnace_calls = 0;
};

// Solve the programme from the block's current variable vector (a converged
// simulation). The block's specifications are left as they were; its
// variable vector receives the optimum when IPOPT succeeded.
OptimizeResult optimize_block(Block& block, const OptimizeProblem& problem,
                              const OptimizeOptions& options = {});

// -------------------------------------------------------------------- fitting

// One measured block variable in one case.
struct Measurement {
  int64_t variable = 0;  // 1-based
  double value = 0.0;
  double sigma = 1.0;  // standard deviation, same units
};

// One operating case: the settings of fixed variables that differ from the
// block's (feed rate, COT, ...) and what was measured.
struct FitCase {
  std::vector<std::pair<int64_t, double>> settings;  // (variable, value)
  std::vector<Measurement> measurements;
};

struct FitProblem {
  // Fixed variables shared by every case that the fit adjusts, with limits.
  std::vector<VariableBounds> parameters;
  std::vector<FitCase> cases;
};

struct FitResult {
  bool success = false;
  std::string status;
  int iterations = 0;
  std::vector<double> parameters;       // fitted values, in the order asked
  std::vector<double> standard_errors;  // from the measurement sigmas
  std::vector<std::vector<double>> covariance;
  double chi_square = 0.0;     // sum of squared weighted residuals
  int degrees_of_freedom = 0;  // measurements minus parameters
  // Weighted residuals (model - measured) / sigma, per case and measurement.
  std::vector<std::vector<double>> residuals;
  std::vector<std::vector<double>> case_x;  // every case's variable vector at the fit
  std::vector<NlpIteration> history;
  // As for the optimisation; the starting solves of the cases included.
  int64_t residual_requests = 0;
  int64_t jacobian_requests = 0;
  int64_t furnace_calls = 0;
};

// Weighted least squares over the cases, all of them the block's equations at
// their own settings sharing the parameters, solved simultaneously by IPOPT
// from the block's current variable vector (each case is first solved on its
// own with the starting parameters). Standard errors come from the
// parameters' sensitivities at the fit (implicit differentiation of every
// case's equations).
FitResult fit_block(Block& block, const FitProblem& problem, const OptimizeOptions& options = {});

}  // namespace furnace_host
