// IPOPT's TNLP over copies of a block's equations: the block's residual
// request gives the constraints, its Jacobian request their derivatives (one
// request serves both at a point), the Hessian is IPOPT's limited-memory
// approximation, and the scaling follows the host's Newton solver: unknowns
// by their typical magnitudes, rows by their largest scaled derivative at the
// start.
#include "block_nlp.h"

#include <IpIpoptApplication.hpp>
#include <IpIpoptCalculatedQuantities.hpp>
#include <IpIpoptData.hpp>
#include <IpSolveStatistics.hpp>
#include <algorithm>
#include <cmath>

#include "furnace_host/host.h"
#include "furnace_host/solver.h"

namespace furnace_host::nlp {

// The larger of the variable's current magnitude and the typical magnitude of its unit class. The
// floor matters because callers divide by the result: a variable standing at 0 still gets a usable
// scale. With a class magnitude of 1, a value of 0.002 gives 1 and a value of -250 gives 250.
double typical_of(const Block& block, int64_t variable, double value) {
  return std::max(std::fabs(value), typical_value(block.var_class(variable)));
}

namespace {

using Ipopt::Index;
using Ipopt::Number;

// True for an empty vector as well, so it tests the values and not whether there are any.
bool all_finite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double a) { return std::isfinite(a); });
}

// Lays the programme out as the shared variables first, then one run of unknowns per case; the
// rows are each case's block equations in turn, then the expression constraints. IPOPT's
// evaluation callbacks copy its point into the full per-case vectors with load(), ask the block or
// the expressions at those vectors, and scatter the answers back through position(). prepare()
// must succeed before IPOPT runs, because it computes the scale factors handed over later.
class BlockTnlp : public Ipopt::TNLP {
 public:
  // Keeps references to the definition, the options and the outcome, so all three must outlive the
  // object. Nothing is evaluated here; only sizes, index maps and the sparsity pattern are set up.
  BlockTnlp(const Definition& d, const OptimizeOptions& o, Outcome& out)
      : m_d(d), m_o(o), m_out(out) {
    Block& b = *d.block;
    m_nvar = b.nvar();
    m_neq = b.neq();
    m_ncases = static_cast<Index>(d.case_x.size());
    m_nshared = static_cast<Index>(d.shared.size());
    m_nunk = static_cast<Index>(d.unknowns.size());
    m_n = m_nshared + m_ncases * m_nunk;
    m_ncons = d.constraints ? static_cast<Index>(d.constraints->size()) : 0;
    m_m = m_ncases * static_cast<Index>(m_neq) + m_ncons;
    // Where each block variable sits among the programme's variables.
    m_shared_pos.assign(static_cast<std::size_t>(m_nvar + 1), -1);
    // Both maps are indexed by the 1-based variable number, hence the extra element; -1 marks a
    // variable that is not in the programme under that role.
    m_unknown_pos.assign(static_cast<std::size_t>(m_nvar + 1), -1);
    for (Index k = 0; k < m_nshared; ++k) m_shared_pos[d.shared[k]] = k;
    for (Index k = 0; k < m_nunk; ++k) m_unknown_pos[d.unknowns[k]] = k;
    const auto nz = b.nonzeros();
    for (std::size_t k = 0; k < nz.size(); ++k) {
      const auto [row, col] = nz[k];
      if (row < 1 || row > m_neq || col < 1 || col > m_nvar) continue;
      // A column that is neither shared nor unknown is constant for IPOPT and has no place in its
      // Jacobian. The stored k remains the position in the block's full pattern, so values can
      // still be picked from the block's Jacobian array after entries are skipped.
      if (m_shared_pos[col] < 0 && m_unknown_pos[col] < 0) continue;
      m_entries.push_back({static_cast<Index>(row - 1), col, static_cast<int64_t>(k)});
    }
    // Start from whole variable vectors: load() later overwrites only shared and unknown entries,
    // so every other variable keeps its case's own setting throughout.
    m_x = d.case_x;
    // An empty point means that nothing has been evaluated yet for that case.
    m_res_x.assign(m_x.size(), {});
    m_jac_x.assign(m_x.size(), {});
    m_res.assign(m_x.size(), {});
    m_jac.assign(m_x.size(), {});
  }

  // The scaling from the start, and whether the equations could be evaluated there.
  bool prepare(std::string* why) {
    const Block& b = *m_d.block;
    m_xscale.assign(static_cast<std::size_t>(m_n), 1.0);
    for (Index k = 0; k < m_nshared; ++k) {
      const int64_t v = m_d.shared[k];
      // Scale factors multiply, so this is the reciprocal of the typical magnitude. A shared
      // variable has one column for all cases and takes its magnitude from the first, which means
      // there must be at least one case if anything is shared.
      m_xscale[k] = 1.0 / typical_of(b, v, m_x[0][v - 1]);
    }
    for (Index c = 0; c < m_ncases; ++c) {
      for (Index k = 0; k < m_nunk; ++k) {
        const int64_t v = m_d.unknowns[k];
        // With 2 shared variables and 3 unknowns, the last unknown (k = 2) of the second case (c =
        // 1) lands at 2 + 1 * 3 + 2 = 7.
        m_xscale[m_nshared + c * m_nunk + k] = 1.0 / typical_of(b, v, m_x[c][v - 1]);
      }
    }
    // Until the inversion further down, this vector holds the largest scaled derivative of each
    // row, not yet its scale factor.
    m_gscale.assign(static_cast<std::size_t>(m_m), 0.0);
    for (Index c = 0; c < m_ncases; ++c) {
      if (!jacobian_at(c)) {
        *why = "the block's equations cannot be evaluated at the starting point" +
               (m_ncases > 1 ? " of case " + std::to_string(c + 1) : std::string());
        return false;
      }
      for (const auto& e : m_entries) {
        // Undoes the reciprocal to get the typical magnitude back. A derivative of 0.5 on a
        // variable of magnitude 200 counts as 100, and if that is the row's largest, the row's
        // factor becomes 0.01.
        const double t = 1.0 / m_xscale[position(c, e.col)];
        auto& s = m_gscale[c * m_neq + e.row];
        s = std::max(s, std::fabs(m_jac[c][e.entry]) * t);
      }
    }
    std::vector<std::pair<int64_t, double>> grad;
    // Expression constraints are written on the first case's variables only, here and in the
    // evaluations.
    for (Index i = 0; i < m_ncons; ++i) {
      (*m_d.constraints)[i].expression.gradient(m_x[0], grad);
      double s = 0.0;
      for (auto [v, g] : grad) {
        const Index p = position(0, v);
        if (p >= 0) s = std::max(s, std::fabs(g) / m_xscale[p]);
      }
      m_gscale[m_ncases * m_neq + i] = s;
    }
    // A row without a nonzero derivative, or with an infinite one, stays unscaled instead of
    // getting an infinite or zero factor.
    for (auto& s : m_gscale) s = (s > 0.0 && std::isfinite(s)) ? 1.0 / s : 1.0;
    // The objective scaled so that its largest scaled derivative is one.
    std::vector<std::vector<double>> g(m_x.size(), std::vector<double>(m_nvar, 0.0));
    // The objective fills one gradient per case, indexed by block variable, so the zeroed arrays
    // must be sized before the call.
    const double f0 = m_d.objective(m_x, &g);
    if (!std::isfinite(f0)) {
      *why = "the objective cannot be evaluated at the starting point";
      return false;
    }
    double s = 0.0;
    for (Index c = 0; c < m_ncases; ++c) {
      for (int64_t v = 1; v <= m_nvar; ++v) {
        const Index p = position(c, v);
        if (p >= 0) s = std::max(s, std::fabs(g[c][v - 1]) / m_xscale[p]);
      }
    }
    m_fscale = (s > 0.0 && std::isfinite(s)) ? 1.0 / s : 1.0;
    return true;
  }

  // The nonzero count has to equal exactly what eval_jac_g writes, since IPOPT allocates its
  // arrays from it. No Hessian entries are declared because solve() selects the limited-memory
  // approximation. C_STYLE announces the zero-based indices that position() and Entry::row use.
  bool get_nlp_info(Index& n, Index& m, Index& nnz_jac, Index& nnz_h,
                    IndexStyleEnum& style) override {
    n = m_n;
    m = m_m;
    nnz_jac = m_ncases * static_cast<Index>(m_entries.size());
    for (Index i = 0; i < m_ncons; ++i) nnz_jac += cons_columns(i);
    nnz_h = 0;
    style = C_STYLE;
    return true;
  }

  bool get_bounds_info(Index n, Number* xl, Number* xu, Index, Number* gl, Number* gu) override {
    for (Index k = 0; k < n; ++k) {
      // IPOPT by default takes a limit of magnitude 1e19 or more as absent, so infinities are
      // replaced by that value.
      xl[k] = std::isfinite(m_d.lower[k]) ? m_d.lower[k] : -1e19;
      xu[k] = std::isfinite(m_d.upper[k]) ? m_d.upper[k] : 1e19;
    }
    // Equal limits of zero turn each block residual into an equality constraint.
    for (Index i = 0; i < m_ncases * m_neq; ++i) gl[i] = gu[i] = 0.0;
    for (Index i = 0; i < m_ncons; ++i) {
      const auto& c = (*m_d.constraints)[i];
      gl[m_ncases * m_neq + i] = std::isfinite(c.lower) ? c.lower : -1e19;
      gu[m_ncases * m_neq + i] = std::isfinite(c.upper) ? c.upper : 1e19;
    }
    return true;
  }

  // Supplies only the variables; the requests for starting multipliers are ignored, which fits
  // IPOPT's default cold start. Values come from the definition, not from m_x, which the
  // evaluations overwrite.
  bool get_starting_point(Index, bool, Number* x, bool, Number*, Number*, Index, bool,
                          Number*) override {
    for (Index k = 0; k < m_nshared; ++k) x[k] = m_d.case_x[0][m_d.shared[k] - 1];
    for (Index c = 0; c < m_ncases; ++c) {
      for (Index k = 0; k < m_nunk; ++k) {
        x[m_nshared + c * m_nunk + k] = m_d.case_x[c][m_d.unknowns[k] - 1];
      }
    }
    return true;
  }

  bool get_scaling_parameters(Number& obj_scaling, bool& use_x, Index n, Number* xs, bool& use_g,
                              Index m, Number* gs) override {
    // The factor is positive, so it changes the objective's size but not the direction of
    // optimisation.
    obj_scaling = m_fscale;
    use_x = true;
    use_g = true;
    std::copy_n(m_xscale.begin(), n, xs);
    std::copy_n(m_gscale.begin(), m, gs);
    return true;
  }

  // Returning false on a value that is not finite tells IPOPT that the point cannot be evaluated,
  // so that a line search can try a shorter step. The other evaluations report failure in the same
  // way.
  bool eval_f(Index, const Number* x, bool, Number& f) override {
    load(x);
    f = m_d.objective(m_x, nullptr);
    return std::isfinite(f);
  }

  bool eval_grad_f(Index n, const Number* x, bool, Number* grad) override {
    load(x);
    std::vector<std::vector<double>> g(m_x.size(), std::vector<double>(m_nvar, 0.0));
    const double f = m_d.objective(m_x, &g);
    std::fill(grad, grad + n, 0.0);
    for (Index c = 0; c < m_ncases; ++c) {
      for (int64_t v = 1; v <= m_nvar; ++v) {
        const Index p = position(c, v);
        // Adds instead of assigning because a shared variable has the same position in every case:
        // derivatives of 2 and 3 from two cases give 5. An unknown has its own position per case
        // and receives a single term.
        if (p >= 0) grad[p] += g[c][v - 1];
      }
    }
    return std::isfinite(f) &&
           std::all_of(grad, grad + n, [](double a) { return std::isfinite(a); });
  }

  bool eval_g(Index, const Number* x, bool, Index, Number* g) override {
    load(x);
    for (Index c = 0; c < m_ncases; ++c) {
      if (!residuals_at(c)) return false;
      std::copy(m_res[c].begin(), m_res[c].end(), g + c * m_neq);
    }
    for (Index i = 0; i < m_ncons; ++i) {
      g[m_ncases * m_neq + i] = (*m_d.constraints)[i].expression.value(m_x[0]);
      if (!std::isfinite(g[m_ncases * m_neq + i])) return false;
    }
    return true;
  }

  bool eval_jac_g(Index, const Number* x, bool, Index, Index, Index* irow, Index* jcol,
                  Number* values) override {
    Index k = 0;
    // IPOPT asks for the structure with a null values array, and x may be null then too, so this
    // branch must not load the point. The order of entries set here is the order in which the
    // values are written below.
    if (values == nullptr) {
      for (Index c = 0; c < m_ncases; ++c) {
        for (const auto& e : m_entries) {
          irow[k] = c * m_neq + e.row;
          jcol[k] = position(c, e.col);
          ++k;
        }
      }
      for (Index i = 0; i < m_ncons; ++i) {
        for (int64_t v : (*m_d.constraints)[i].expression.variables()) {
          const Index p = position(0, v);
          if (p < 0) continue;
          irow[k] = m_ncases * m_neq + i;
          jcol[k] = p;
          ++k;
        }
      }
      return true;
    }
    load(x);
    for (Index c = 0; c < m_ncases; ++c) {
      if (!jacobian_at(c)) return false;
      for (const auto& e : m_entries) values[k++] = m_jac[c][e.entry];
    }
    std::vector<std::pair<int64_t, double>> grad;
    for (Index i = 0; i < m_ncons; ++i) {
      (*m_d.constraints)[i].expression.gradient(m_x[0], grad);
      // Walks variables() as the structure pass does, with the same skip of constants, so that
      // each value meets its own column. The derivative is looked up by index and stays 0 if the
      // gradient lists none.
      for (int64_t v : (*m_d.constraints)[i].expression.variables()) {
        if (position(0, v) < 0) continue;
        double d = 0.0;
        for (auto [gv, gd] : grad) {
          if (gv == v) d = gd;
        }
        values[k++] = d;
      }
    }
    return true;
  }

  bool intermediate_callback(Ipopt::AlgorithmMode, Index iter, Number obj, Number inf_pr,
                             Number inf_du, Number mu, Number d_norm, Number, Number,
                             Number alpha_pr, Index ls_trials, const Ipopt::IpoptData*,
                             Ipopt::IpoptCalculatedQuantities*) override {
    NlpIteration r;
    r.iteration = iter;
    // IPOPT minimises the negated objective for a maximisation; the sign is turned back for the
    // history and the progress call.
    r.objective = m_d.report_maximised ? -obj : obj;
    r.primal_infeasibility = inf_pr;
    r.dual_infeasibility = inf_du;
    // Guards the logarithm; a mu of 0.001 is recorded as -3.
    r.barrier = mu > 0 ? std::log10(mu) : -HUGE_VAL;
    r.step_norm = d_norm;
    r.primal_step = alpha_pr;
    r.line_search_trials = ls_trials;
    m_out.history.push_back(r);
    if (m_o.progress) m_o.progress(iter, r.objective, inf_pr, inf_du);
    // Returning false here would make IPOPT stop with User_Requested_Stop.
    return true;
  }

  // IPOPT also calls this after ending without an optimum, so filled vectors are no proof of
  // success; solve() decides that from the return status. The objective and multipliers stay in
  // the signs of the minimised problem.
  void finalize_solution(Ipopt::SolverReturn, Index n, const Number* x, const Number* zl,
                         const Number* zu, Index m, const Number*, const Number* lambda, Number f,
                         const Ipopt::IpoptData*, Ipopt::IpoptCalculatedQuantities*) override {
    m_out.x.assign(x, x + n);
    m_out.z_lower.assign(zl, zl + n);
    m_out.z_upper.assign(zu, zu + n);
    m_out.lambda.assign(lambda, lambda + m);
    m_out.f = f;
    // Expands the final point into whole variable vectors per case, including the variables IPOPT
    // never saw.
    load(x);
    m_out.case_x = m_x;
  }

  int64_t residual_requests = 0, jacobian_requests = 0;

 private:
  struct Entry {
    Index row;      // zero-based equation
    int64_t col;    // block variable, 1-based
    int64_t entry;  // position in the block's pattern
  };

  // Column of block variable v in case c, or -1 when it is constant or out of range. A shared
  // variable gives the same column for every c, which is what couples the cases.
  Index position(Index c, int64_t v) const {
    if (v < 1 || v > m_nvar) return -1;
    if (m_shared_pos[v] >= 0) return m_shared_pos[v];
    if (m_unknown_pos[v] >= 0) return m_nshared + c * m_nunk + m_unknown_pos[v];
    return -1;
  }
  // Must apply the same test as eval_jac_g, or the declared nonzero count and the entries written
  // would differ.
  Index cons_columns(Index i) const {
    Index n = 0;
    for (int64_t v : (*m_d.constraints)[i].expression.variables()) n += position(0, v) >= 0;
    return n;
  }
  void load(const Number* x) {
    for (Index c = 0; c < m_ncases; ++c) {
      for (Index k = 0; k < m_nshared; ++k) m_x[c][m_d.shared[k] - 1] = x[k];
      for (Index k = 0; k < m_nunk; ++k)
        m_x[c][m_d.unknowns[k] - 1] = x[m_nshared + c * m_nunk + k];
    }
  }
  bool residuals_at(Index c) {
    if (!m_res_x[c].empty() && m_res_x[c] == m_x[c]) return true;
    if (!m_jac_x[c].empty() && m_jac_x[c] == m_x[c]) return true;  // m_res holds them
    const Evaluation e = m_d.block->evaluate_at(m_x[c], 2);
    ++residual_requests;
    if (e.icode == -1 || !all_finite(e.residuals)) return false;
    m_res[c] = e.residuals;
    m_res_x[c] = m_x[c];
    return true;
  }
  bool jacobian_at(Index c) {
    // Exact comparison of the whole vector: any change in any variable leads to a new request.
    if (!m_jac_x[c].empty() && m_jac_x[c] == m_x[c]) return true;
    const Evaluation e = m_d.block->evaluate_at(m_x[c], 7);
    ++jacobian_requests;
    // Leaves before anything is stored, so a failed request does not replace the last good
    // Jacobian. The request is counted all the same.
    if (e.icode == -1 || !all_finite(e.residuals) || !all_finite(e.jacobian)) return false;
    m_jac[c] = e.jacobian;
    m_res[c] = e.residuals;
    m_jac_x[c] = m_x[c];
    // One request delivers residuals too; recording their point lets an eval_g there go without
    // another evaluation.
    m_res_x[c] = m_x[c];
    return true;
  }

  const Definition& m_d;
  const OptimizeOptions& m_o;
  Outcome& m_out;
  int64_t m_nvar = 0, m_neq = 0;
  Index m_ncases = 0, m_nshared = 0, m_nunk = 0, m_n = 0, m_m = 0, m_ncons = 0;
  std::vector<Index> m_shared_pos, m_unknown_pos;
  std::vector<Entry> m_entries;
  std::vector<std::vector<double>> m_x, m_res_x, m_jac_x, m_res, m_jac;
  std::vector<double> m_xscale, m_gscale;
  double m_fscale = 1.0;
};

std::string describe(Ipopt::ApplicationReturnStatus s) {
  using namespace Ipopt;
  switch (s) {
    case Solve_Succeeded:
      return "optimal";
    case Solved_To_Acceptable_Level:
      return "optimal to IPOPT's acceptable tolerance";
    case Infeasible_Problem_Detected:
      return "the limits cannot be met (locally infeasible)";
    case Search_Direction_Becomes_Too_Small:
      return "stopped: the search direction became too small";
    case Diverging_Iterates:
      return "the iterates diverge";
    case User_Requested_Stop:
      return "stopped on request";
    case Feasible_Point_Found:
      return "a feasible point was found";
    case Maximum_Iterations_Exceeded:
      return "no optimum within the iteration limit";
    case Restoration_Failed:
      return "the restoration phase failed";
    case Error_In_Step_Computation:
      return "error in the step computation";
    case Maximum_CpuTime_Exceeded:
      return "the time limit was reached";
    case Not_Enough_Degrees_Of_Freedom:
      return "not enough degrees of freedom";
    case Invalid_Problem_Definition:
      return "the problem is ill-defined";
    case Invalid_Option:
      return "an option is invalid";
    case Invalid_Number_Detected:
      return "the block's equations or the objective gave a value that is not a number";
    default:
      return "IPOPT stopped with code " + std::to_string(static_cast<int>(s));
  }
}

}  // namespace

// Runs prepare(), configures IPOPT and hands it the problem. The history and the final point reach
// the outcome through the reference held by the problem object, during OptimizeTNLP; status and
// counts are added afterwards.
Outcome solve(const Definition& d, const OptimizeOptions& options) {
  Outcome out;
  Ipopt::SmartPtr<BlockTnlp> tnlp = new BlockTnlp(d, options, out);
  std::string why;
  // Has to come before OptimizeTNLP, which copies the scale vectors sized here. On failure IPOPT
  // is never started, but the requests already spent are reported.
  if (!tnlp->prepare(&why)) {
    out.status = why;
    out.residual_requests = tnlp->residual_requests;
    out.jacobian_requests = tnlp->jacobian_requests;
    return out;
  }
  Ipopt::SmartPtr<Ipopt::IpoptApplication> app = IpoptApplicationFactory();
  app->Options()->SetStringValue("sb", "yes");
  app->Options()->SetIntegerValue("print_level", options.print_level);
  app->Options()->SetStringValue("hessian_approximation", "limited-memory");
  // Makes IPOPT call get_scaling_parameters; under its default method the factors from prepare()
  // would go unused.
  app->Options()->SetStringValue("nlp_scaling_method", "user-scaling");
  app->Options()->SetNumericValue("tol", options.tolerance);
  app->Options()->SetNumericValue("constr_viol_tol", options.constraint_tolerance);
  app->Options()->SetIntegerValue("max_iter", options.max_iterations);
  // A variable held at a value stays a variable with an equation, so that its
  // multiplier (what moving the value is worth) is computed.
  app->Options()->SetStringValue("fixed_variable_treatment", "make_constraint");
  // Start from the converged simulation: move it off the limits as little as IPOPT allows.
  app->Options()->SetNumericValue("bound_push", 1e-6);
  // For a variable with limits on both sides IPOPT takes the smaller of the two distances, so both
  // options are needed to govern the shift from the limits.
  app->Options()->SetNumericValue("bound_frac", 1e-6);
  if (app->Initialize() != Ipopt::Solve_Succeeded) {
    out.status = "IPOPT could not be initialised";
    return out;
  }
  const Ipopt::ApplicationReturnStatus s = app->OptimizeTNLP(Ipopt::GetRawPtr(tnlp));
  // The looser acceptable level counts as success; a point that is merely feasible does not.
  out.success = s == Ipopt::Solve_Succeeded || s == Ipopt::Solved_To_Acceptable_Level;
  out.status = describe(s);
  // Statistics can be absent when IPOPT gives up before iterating, hence the check before reading
  // them.
  if (Ipopt::IsValid(app->Statistics())) {
    out.iterations = app->Statistics()->IterationCount();
    Number dual = 0, primal = 0, compl_ = 0, kkt = 0;
    // The call returns four measures together; only the dual one is kept.
    app->Statistics()->Infeasibilities(dual, primal, compl_, kkt);
    out.dual_infeasibility = dual;
  }
  // These totals include the requests made by prepare().
  out.residual_requests = tnlp->residual_requests;
  out.jacobian_requests = tnlp->jacobian_requests;
  return out;
}

}  // namespace furnace_host::nlp
