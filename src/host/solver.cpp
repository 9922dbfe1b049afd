// Newton solver of the host: KINSOL's full Newton iteration with line search,
// and a linear solver of our own around KLU, so that the factorisation uses a
// pivot tolerance of 0.1, one step of iterative refinement, the reciprocal
// condition estimate as the singularity check, and scaled variables and rows.
#include "furnace_host/solver.h"

#include <kinsol/kinsol.h>
#include <klu.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <optional>

#include "block_record.h"
#include "furnace_host/host.h"
#include "groups.h"
#include "host_api.h"
#include "storage.h"

namespace furnace_host {
namespace {

// ------------------------------------------------------------ linear solver

// The linear system J p = b is solved as (R J D) y = R b, p = D y, with D the
// typical magnitudes of the unknowns and R the reciprocal of each row's largest
// scaled entry, so that KLU sees rows and columns of comparable size.
struct KluContent {
  int n = 0;
  // Copied from the matrix on the first setup only, so the pattern must stay the same for as long
  // as the solver lives.
  std::vector<int> colptr, rowind;  // the pattern in the int indices KLU takes
  std::vector<double> typical;      // D
  std::vector<double> row_scale;    // R
  std::vector<double> values;       // R J D, column by column
  klu_common common{};
  klu_symbolic* symbolic = nullptr;
  klu_numeric* numeric = nullptr;
  double pivot_tolerance = 0.1;
  double min_rcond = 1e-14;
  double rcond = 0.0;
  // Zero after a successful setup; negative values tell the causes of failure apart.
  sunindextype last_flag = 0;
  // Not owned: in solve it points to Problem::failure, which outlives the linear solver.
  std::string* failure = nullptr;  // where a singular factorisation is described
};

// The content belongs to the solver object from make_klu_solver until ls_free deletes it.
KluContent& content(SUNLinearSolver s) { return *static_cast<KluContent*>(s->content); }

SUNLinearSolver_Type ls_type(SUNLinearSolver) { return SUNLINEARSOLVER_DIRECT; }

// Nothing can be prepared here: the pattern arrives with the first matrix, so the symbolic
// analysis waits for the first ls_setup.
int ls_initialize(SUNLinearSolver) { return 0; }

// y = (R J D) x for the scaled matrix held in the content.
void scaled_product(const KluContent& c, const double* x, double* y) {
  // The sums build up in y while x is still being read, so the two arrays must not overlap.
  std::fill(y, y + c.n, 0.0);
  for (int j = 0; j < c.n; ++j) {
    for (int k = c.colptr[j]; k < c.colptr[j + 1]; ++k) y[c.rowind[k]] += c.values[k] * x[j];
  }
}

// Scales a copy of the matrix, factorises it and judges its condition; the matrix itself is left
// as it came. A failure returns -1 and leaves its reason in the failure text, which describe shows
// when KINSOL ends with KIN_LSETUP_FAIL. The scales and factors stay in the content for ls_solve
// and must come from the same setup.
int ls_setup(SUNLinearSolver s, SUNMatrix a) {
  KluContent& c = content(s);
  const sunindextype* colptr = SUNSparseMatrix_IndexPointers(a);
  const sunindextype* rowind = SUNSparseMatrix_IndexValues(a);
  const double* data = SUNSparseMatrix_Data(a);
  if (c.colptr.empty()) {
    c.colptr.assign(colptr, colptr + c.n + 1);
    c.rowind.assign(rowind, rowind + colptr[c.n]);
  }
  const int nnz = c.colptr[c.n];
  c.values.assign(data, data + nnz);
  // Column scaling by the typical magnitudes, then row equilibration.
  std::fill(c.row_scale.begin(), c.row_scale.end(), 0.0);
  // Example: a row with derivatives 2 and 0.5 for unknowns of typical size 1 and 1000 becomes 2
  // and 500 here. Its largest entry is 500, so the row scale is 1/500 and the row ends as 0.004
  // and 1.
  for (int j = 0; j < c.n; ++j) {
    for (int k = c.colptr[j]; k < c.colptr[j + 1]; ++k) {
      c.values[k] *= c.typical[j];
      c.row_scale[c.rowind[k]] = std::max(c.row_scale[c.rowind[k]], std::fabs(c.values[k]));
    }
  }
  for (int i = 0; i < c.n; ++i) {
    // Such a row has no usable reciprocal, so the setup stops before the division. The message
    // counts equations from 1: row 4 is reported as equation 5.
    if (c.row_scale[i] == 0.0 || !std::isfinite(c.row_scale[i])) {
      if (c.failure) {
        *c.failure = "equation " + std::to_string(i + 1) +
                     (c.row_scale[i] == 0.0 ? " has no nonzero derivative"
                                            : " has a derivative that is not a finite number");
      }
      c.last_flag = -1;
      return -1;
    }
    c.row_scale[i] = 1.0 / c.row_scale[i];
  }
  for (int k = 0; k < nnz; ++k) c.values[k] *= c.row_scale[c.rowind[k]];

  // The ordering depends on the pattern alone, so it is worked out once and serves each later
  // factorisation with new values.
  if (c.symbolic == nullptr) {
    c.symbolic = klu_analyze(c.n, c.colptr.data(), c.rowind.data(), &c.common);
    if (c.symbolic == nullptr) {
      if (c.failure) *c.failure = "the Jacobian's pattern could not be analysed";
      return -1;
    }
  }
  // klu_factor allocates a new object each time, so the old factors go first. Freeing also nulls
  // the pointer, which keeps ls_free correct if the factorisation then fails.
  if (c.numeric != nullptr) klu_free_numeric(&c.numeric, &c.common);
  // KLU keeps the diagonal entry as pivot when it is at least tol times the largest candidate in
  // its column. With 0.1, a diagonal of 0.2 against 1.0 is kept, preserving sparsity, while 0.05
  // gives way to a larger entry.
  c.common.tol = c.pivot_tolerance;
  c.numeric = klu_factor(c.colptr.data(), c.rowind.data(), c.values.data(), c.symbolic, &c.common);
  if (c.numeric == nullptr) {
    if (c.failure) *c.failure = "the Jacobian is singular";
    c.last_flag = -2;
    return -1;
  }
  // This is a cheap estimate, the ratio of the smallest to the largest pivot in magnitude, so it
  // costs little beside the factorisation. Pivots from 1e-16 to 1 give 1e-16, which a limit of
  // 1e-14 rejects.
  klu_rcond(c.symbolic, c.numeric, &c.common);
  c.rcond = c.common.rcond;
  // Written as a negated comparison so that a NaN estimate is rejected as well.
  if (!(c.rcond >= c.min_rcond)) {
    if (c.failure) {
      *c.failure =
          "the Jacobian is singular (reciprocal condition " + std::to_string(c.rcond) + ")";
    }
    c.last_flag = -3;
    return -1;
  }
  c.last_flag = 0;
  return 0;
}

// x = J^-1 b with one step of iterative refinement on the scaled system.
int ls_solve(SUNLinearSolver s, SUNMatrix, N_Vector x, N_Vector b, realtype) {
  KluContent& c = content(s);
  const double* bv = N_VGetArrayPointer(b);
  double* xv = N_VGetArrayPointer(x);
  std::vector<double> rb(static_cast<std::size_t>(c.n)), y(rb.size()), r(rb.size());
  for (int i = 0; i < c.n; ++i) rb[i] = c.row_scale[i] * bv[i];
  // klu_solve overwrites its right-hand side with the solution, so rb is kept apart for the
  // residual computed below.
  y = rb;
  if (!klu_solve(c.symbolic, c.numeric, c.n, 1, y.data(), &c.common)) return -1;
  scaled_product(c, y.data(), r.data());
  // What the first solution leaves unsolved becomes the right-hand side of a second solve with the
  // same factors. Its result is a correction to y, which costs one matrix product and one solve
  // but no new factorisation.
  for (int i = 0; i < c.n; ++i) r[i] = rb[i] - r[i];
  if (!klu_solve(c.symbolic, c.numeric, c.n, 1, r.data(), &c.common)) return -1;
  // Multiplying by D returns to the real unknowns: a scaled step of 0.002 for a typical size of
  // 1000 is a step of 2.
  for (int j = 0; j < c.n; ++j) xv[j] = c.typical[j] * (y[j] + r[j]);
  return 0;
}

sunindextype ls_last_flag(SUNLinearSolver s) { return content(s).last_flag; }

// Reached through SUNLinSolFree. The KLU objects must go before the content, because freeing them
// needs the common block stored in it; the generic shell goes last, since SUNLinSolFreeEmpty does
// not release the content.
int ls_free(SUNLinearSolver s) {
  if (s == nullptr) return 0;
  if (s->content != nullptr) {
    KluContent& c = content(s);
    if (c.numeric) klu_free_numeric(&c.numeric, &c.common);
    if (c.symbolic) klu_free_symbolic(&c.symbolic, &c.common);
    delete &c;
    s->content = nullptr;
  }
  SUNLinSolFreeEmpty(s);
  return 0;
}

SUNLinearSolver make_klu_solver(SUNContext ctx, int n, const std::vector<double>& typical,
                                const SolverOptions& o, std::string* failure) {
  SUNLinearSolver s = SUNLinSolNewEmpty(ctx);
  if (s == nullptr) return nullptr;
  auto* c = new KluContent();
  c->n = n;
  c->typical = typical;
  c->row_scale.assign(static_cast<std::size_t>(n), 1.0);
  // Fills the whole common block, so settings of our own have to come after it; the pivot
  // tolerance is put in at each setup.
  klu_defaults(&c->common);
  c->pivot_tolerance = o.pivot_tolerance;
  c->min_rcond = o.min_rcond;
  c->failure = failure;
  s->content = c;
  s->ops->gettype = ls_type;
  s->ops->initialize = ls_initialize;
  s->ops->setup = ls_setup;
  s->ops->solve = ls_solve;
  s->ops->lastflag = ls_last_flag;
  s->ops->free = ls_free;
  return s;
}

// ------------------------------------------------------------------ Newton

struct Problem {
  const SquareSystem* system = nullptr;
  const SolverOptions* options = nullptr;
  // Entries that repeat a (row, column) pair share one position, and their values are added there.
  std::vector<sunindextype> csc_of_entry;    // position in the CSC data of each pattern entry
  std::vector<sunindextype> colptr, rowind;  // the pattern in compressed columns
  std::vector<double> fscale;
  // The values follow the order of the system's pattern entries, not the compressed columns, and f
  // holds the residuals at the same point as those values.
  std::vector<double> values, f;
  std::vector<double> typical;
  std::vector<double> previous;  // the iterate before the current one
  std::vector<IterationRecord> history;
  int64_t residual_evaluations = 0;
  int64_t jacobian_evaluations = 0;
  int64_t setups = 0;  // Jacobians the Newton iteration asked for
  // The point of the Jacobian evaluated for the residual scales: the Newton
  // iteration's first Jacobian is asked for at the same point, and takes its
  // values (the same, evaluated once).
  std::vector<double> start;
  // True only between the evaluation in solve and the first call of jacobian_fn, while values and
  // f still belong to start.
  bool start_values = false;
  std::string failure;
};

// The scales are factors, not divisors: a residual of 50 with scale 0.01 counts as 0.5. An empty
// vector gives 0.
double scaled_max_norm(const std::vector<double>& f, const std::vector<double>& scale) {
  double m = 0.0;
  for (std::size_t i = 0; i < f.size(); ++i) m = std::max(m, std::fabs(f[i] * scale[i]));
  return m;
}

// Scaled max norm of the step from the previous iterate to u.
double step_norm(const Problem& p, std::span<const double> u) {
  // The first iterate has no predecessor, so previous is still empty and the step is reported as
  // 0.
  if (p.previous.size() != u.size()) return 0.0;
  double m = 0.0;
  for (std::size_t j = 0; j < u.size(); ++j) {
    m = std::max(m, std::fabs(u[j] - p.previous[j]) / p.typical[j]);
  }
  return m;
}

void record_iterate(Problem& p, std::span<const double> u, double norm) {
  IterationRecord r;
  r.iteration = static_cast<int>(p.history.size());
  r.residual_norm = norm;
  // Must be computed before previous is overwritten below, or the step would come out as 0 each
  // time.
  r.step_norm = step_norm(p, u);
  if (p.options->call_count) r.calls = p.options->call_count();
  p.history.push_back(r);
  p.previous.assign(u.begin(), u.end());
  if (p.options->progress) p.options->progress(r.iteration, norm);
}

int residual_fn(N_Vector u, N_Vector fval, void* data) {
  auto& p = *static_cast<Problem*>(data);
  const auto n = static_cast<std::size_t>(p.system->n);
  ++p.residual_evaluations;
  // The spans wrap KINSOL's own vectors, so the residuals are written in place. KINSOL takes a
  // positive status as recoverable and may retry with a shorter step, and a negative one as final.
  return p.system->residual({N_VGetArrayPointer(u), n}, {N_VGetArrayPointer(fval), n});
}

int jacobian_fn(N_Vector u, N_Vector, SUNMatrix j, void* data, N_Vector, N_Vector) {
  auto& p = *static_cast<Problem*>(data);
  const auto n = static_cast<std::size_t>(p.system->n);
  ++p.setups;
  const double* uv = N_VGetArrayPointer(u);
  // The comparison is exact on purpose: the stored values hold at that very point and not merely
  // near it.
  const bool at_start = p.start_values && std::equal(p.start.begin(), p.start.end(), uv);
  // Cleared whether or not the point matched, because the next evaluation overwrites values and f.
  p.start_values = false;
  if (!at_start) {
    ++p.jacobian_evaluations;
    const int status = p.system->jacobian({uv, n}, p.f, p.values);
    if (status != 0) return status;
  }
  // The matrix arrives zeroed, its pattern included: write both.
  std::copy(p.colptr.begin(), p.colptr.end(), SUNSparseMatrix_IndexPointers(j));
  std::copy(p.rowind.begin(), p.rowind.end(), SUNSparseMatrix_IndexValues(j));
  double* out = SUNSparseMatrix_Data(j);
  // The data must start from zero because the next line adds to it. Two pattern entries of 2 and 3
  // at the same place give a derivative of 5.
  std::fill(out, out + SUNSparseMatrix_NNZ(j), 0.0);
  for (std::size_t k = 0; k < p.values.size(); ++k) out[p.csc_of_entry[k]] += p.values[k];
  // With a full Newton iteration the Jacobian is refreshed once per iterate,
  // before the step from it: KINSOL's k-th call is at iterate k - 1.
  record_iterate(p, {N_VGetArrayPointer(u), n}, scaled_max_norm(p.f, p.fscale));
  return 0;
}

// KINSOL's own messages are not shown: the result says how the solver ended.
void quiet(int, const char*, const char*, char*, void*) {}

std::string describe(int flag, const std::string& failure) {
  switch (flag) {
    case KIN_SUCCESS:
      return "converged";
    case KIN_INITIAL_GUESS_OK:
      return "the starting point already satisfies the equations";
    case KIN_STEP_LT_STPTOL:
      return "stopped: the Newton step became smaller than the step tolerance";
    case KIN_LINESEARCH_NONCONV:
      return "the line search could not reduce the residuals";
    case KIN_MAXITER_REACHED:
      return "no convergence within the iteration limit";
    case KIN_MXNEWT_5X_EXCEEDED:
      return "the Newton steps keep growing (the problem may diverge)";
    case KIN_LINESEARCH_BCFAIL:
      return "the line search failed repeatedly";
    case KIN_LSETUP_FAIL:
    case KIN_LSOLVE_FAIL:
      // The text left by ls_setup names the equation or the condition estimate; the general
      // wording covers failures that left none, such as one in ls_solve.
      return failure.empty() ? "the Jacobian could not be factorised" : failure;
    case KIN_SYSFUNC_FAIL:
      return "the evaluation of the equations failed";
    case KIN_FIRST_SYSFUNC_ERR:
      return "the equations cannot be evaluated at the starting point";
    case KIN_REPTD_SYSFUNC_ERR:
      return "the evaluation of the equations failed repeatedly";
    default:
      return "the solver stopped with code " + std::to_string(flag);
  }
}

}  // namespace

// Returns an empty string when the options are usable; otherwise solve places the text after its
// own prefix and stops before evaluating anything.
std::string check_options(const SolverOptions& o) {
  auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
  if (o.max_iterations < 1) {
    return "the iteration limit must be at least 1 (" + std::to_string(o.max_iterations) + ")";
  }
  if (!positive(o.residual_tolerance)) return "the residual tolerance must be a positive number";
  if (!positive(o.step_tolerance)) return "the step tolerance must be a positive number";
  if (!positive(o.pivot_tolerance) || o.pivot_tolerance > 1.0) {
    return "the pivot tolerance must lie in (0, 1]";
  }
  // The negated form also turns away NaN. A limit of 0 is allowed and lets through any estimate
  // that is a number.
  if (!(o.min_rcond >= 0.0) || !std::isfinite(o.min_rcond)) {
    return "the smallest reciprocal condition must be a number of at least 0";
  }
  return {};
}

// Evaluates the Jacobian once at the start to fix the residual scales, runs KINSOL with the
// callbacks above, and then evaluates the residuals again at the last iterate to judge the result
// itself. On entry u is the starting point and on return the last iterate; the returns before
// KINSol leave it unchanged.
SolveResult solve(const SquareSystem& system, std::span<double> u, const SolverOptions& options) {
  SolveResult result;
  if (const std::string bad = check_options(options); !bad.empty()) {
    result.message = "invalid solver options: " + bad;
    return result;
  }
  const int64_t n = system.n;
  if (n <= 0 || static_cast<int64_t>(u.size()) != n || system.rows.size() != system.cols.size()) {
    result.message = "nothing to solve";
    // A system without unknowns counts as solved, while mismatched sizes with a nonzero n do not.
    result.converged = n == 0;
    return result;
  }
  Problem p;
  p.system = &system;
  p.options = &options;
  std::vector<double> typical(static_cast<std::size_t>(n), 1.0);
  for (int64_t j = 0; j < n; ++j) {
    // Missing, zero or negative magnitudes fall back to 1, since the code divides by them later.
    if (j < static_cast<int64_t>(system.typical.size()) && system.typical[j] > 0) {
      typical[j] = system.typical[j];
    }
  }
  p.typical = typical;

  // The pattern in compressed columns.
  const auto nnz = static_cast<int64_t>(system.rows.size());
  std::vector<std::pair<int64_t, int64_t>> by_column;  // (column, row)
  // Keyed by (column, row), the map sorts entries into compressed-column order and merges
  // duplicates in one go.
  std::map<std::pair<int64_t, int64_t>, sunindextype> slot_of;
  for (int64_t k = 0; k < nnz; ++k) slot_of.emplace(std::pair{system.cols[k], system.rows[k]}, 0);
  std::vector<sunindextype> colptr(static_cast<std::size_t>(n + 1), 0);
  std::vector<sunindextype> rowind;
  sunindextype pos = 0;
  for (auto& [cr, slot] : slot_of) {
    slot = pos++;
    ++colptr[static_cast<std::size_t>(cr.first + 1)];
    rowind.push_back(static_cast<sunindextype>(cr.second));
  }
  // Turns counts per column into start positions. For entries (row, column) (0,0), (1,1), (0,1),
  // (0,0) the counts 0, 1, 2 become 0, 1, 3, and csc_of_entry is 0, 2, 1, 0.
  for (int64_t j = 0; j < n; ++j) colptr[j + 1] += colptr[j];
  p.csc_of_entry.resize(static_cast<std::size_t>(nnz));
  for (int64_t k = 0; k < nnz; ++k) {
    p.csc_of_entry[k] = slot_of[{system.cols[k], system.rows[k]}];
  }
  p.values.assign(static_cast<std::size_t>(nnz), 0.0);
  p.f.assign(static_cast<std::size_t>(n), 0.0);

  // Residual scales from the starting point: the largest scaled derivative of each row.
  const int status0 = system.jacobian(u, p.f, p.values);
  ++p.jacobian_evaluations;
  if (status0 != 0) {
    result.message = describe(KIN_FIRST_SYSFUNC_ERR, "");
    return result;
  }
  p.fscale.assign(static_cast<std::size_t>(n), 0.0);
  for (int64_t k = 0; k < nnz; ++k) {
    auto& s = p.fscale[system.rows[k]];
    s = std::max(s, std::fabs(p.values[k]) * typical[system.cols[k]]);
  }
  // KINSOL needs positive scales, so a row whose largest derivative is zero or infinite gets 1. A
  // row whose largest scaled derivative is 500 gets 0.002.
  for (auto& s : p.fscale) s = (s > 0.0 && std::isfinite(s)) ? 1.0 / s : 1.0;
  p.start.assign(u.begin(), u.end());
  p.start_values = true;

  SUNContext ctx = nullptr;
  if (SUNContext_Create(nullptr, &ctx) != 0) {
    result.message = "the solver could not be set up";
    return result;
  }
  N_Vector uv = N_VNew_Serial(n, ctx), us = N_VNew_Serial(n, ctx), fs = N_VNew_Serial(n, ctx);
  // Sized by the distinct positions, which are fewer than nnz when the pattern repeats an entry.
  SUNMatrix a = SUNSparseMatrix(n, n, static_cast<sunindextype>(rowind.size()), CSC_MAT, ctx);
  p.colptr = colptr;
  p.rowind = rowind;
  SUNLinearSolver ls = make_klu_solver(ctx, static_cast<int>(n), typical, options, &p.failure);
  void* kin = KINCreate(ctx);
  std::copy(u.begin(), u.end(), N_VGetArrayPointer(uv));
  // KINSOL multiplies by its scales, so the vector holds reciprocals of the typical magnitudes.
  for (int64_t j = 0; j < n; ++j) N_VGetArrayPointer(us)[j] = 1.0 / typical[j];
  std::copy(p.fscale.begin(), p.fscale.end(), N_VGetArrayPointer(fs));

  // Each step runs only if the one before succeeded, so the first error code survives to describe.
  // The order matters: KINInit comes first, and the Jacobian function can be set only once the
  // linear solver is attached.
  int flag = KINInit(kin, residual_fn, uv);
  if (flag == KIN_SUCCESS) flag = KINSetUserData(kin, &p);
  if (flag == KIN_SUCCESS) flag = KINSetErrHandlerFn(kin, quiet, nullptr);
  if (flag == KIN_SUCCESS) flag = KINSetLinearSolver(kin, ls, a);
  if (flag == KIN_SUCCESS) flag = KINSetJacFn(kin, jacobian_fn);
  // The history relies on this too: jacobian_fn records one iterate per call, so reusing a
  // Jacobian over several steps would leave gaps.
  if (flag == KIN_SUCCESS) flag = KINSetMaxSetupCalls(kin, 1);  // full Newton
  if (flag == KIN_SUCCESS) flag = KINSetNumMaxIters(kin, options.max_iterations);
  if (flag == KIN_SUCCESS) flag = KINSetFuncNormTol(kin, options.residual_tolerance);
  if (flag == KIN_SUCCESS) flag = KINSetScaledStepTol(kin, options.step_tolerance);
  bool solved = false;  // KINSol ran: uv holds its last iterate
  if (flag == KIN_SUCCESS) {
    flag = KINSol(kin, uv, KIN_LINESEARCH, us, fs);
    solved = true;
  }

  long iterations = 0;
  KINGetNumNonlinSolvIters(kin, &iterations);
  result.iterations = static_cast<int>(iterations);
  // The final residuals, in the solver's scaling.
  std::vector<double> fend(static_cast<std::size_t>(n), 0.0);
  const int fstatus = system.residual({N_VGetArrayPointer(uv), static_cast<std::size_t>(n)}, fend);
  ++p.residual_evaluations;
  // An infinite norm marks a point that could not be evaluated, and it can never pass the
  // convergence test below.
  result.residual_norm = fstatus == 0 ? scaled_max_norm(fend, p.fscale) : HUGE_VAL;
  if (fstatus == 0) {
    result.scaled_residuals.resize(fend.size());
    for (std::size_t i = 0; i < fend.size(); ++i)
      result.scaled_residuals[i] = fend[i] * p.fscale[i];
  }
  result.converged =
      (flag == KIN_SUCCESS || flag == KIN_INITIAL_GUESS_OK || flag == KIN_STEP_LT_STPTOL) &&
      fstatus == 0 && result.residual_norm <= 10.0 * options.residual_tolerance;
  result.message = describe(flag, p.failure);
  // A tiny step alone does not prove a solution. With a residual tolerance of 1e-8, a stop of this
  // kind counts as converged up to a norm of 1e-7.
  if (flag == KIN_STEP_LT_STPTOL && !result.converged) {
    result.message += " with residuals still large";
  }
  // The last iterate, converged or not, so that the point and the final
  // residuals belong together.
  if (solved) std::copy_n(N_VGetArrayPointer(uv), n, u.begin());
  const std::span<const double> last{N_VGetArrayPointer(uv), static_cast<std::size_t>(n)};
  // The last step is not followed by a Jacobian, so its end point is still unrecorded: after three
  // iterations the history holds 0, 1 and 2, and this adds 3.
  if (p.history.empty() || p.history.back().iteration < result.iterations) {
    record_iterate(p, last, result.residual_norm);
  }
  result.history = std::move(p.history);
  result.residual_evaluations = p.residual_evaluations;
  result.jacobian_evaluations = p.jacobian_evaluations;

  // KINSOL refers to the solver, matrix and vectors, so it goes first; the context they were all
  // created in goes last.
  KINFree(&kin);
  SUNLinSolFree(ls);
  SUNMatDestroy(a);
  N_VDestroy(uv);
  N_VDestroy(us);
  N_VDestroy(fs);
  SUNContext_Free(&ctx);
  return result;
}

// Typical magnitudes of the block's unit classes in SI units.
double typical_value(int64_t unit_class) {
  switch (unit_class) {
    case 1:
      return 100.0;  // heat-transfer area, m2
    case 10:
      return 1.0;  // mass flow, kg/s
    case 11:
      return 0.05;  // molar flow, kmol/s
    case 13:
      return 1.0e6;  // heat duty, W
    case 16:
      return 100.0;  // heat-transfer coefficient, W/(m2 K)
    case 17:
      return 1.0e-3;  // coke thickness
    case 20:
      return 1.0e5;  // pressure, Pa
    case 22:
      return 1000.0;  // temperature, K
    case 25:
      return 1.0e-8;  // coking rate
    case 31:
      return 10.0;  // temperature difference, K
    case 39:
      return 1.0e7;  // molar enthalpy, J/kmol
    case 43:
      return 10.0;  // molar volume, m3/kmol
    case 50:
      return 1.0e4;  // UA, W/K
    case 75:
      return 1.0e4;  // pressure difference, Pa
    case 80:
      return 1.0e4;  // heat flux, W/m2
    default:
      return 1.0;  // fractions, ratios, counts, tuning parameters
  }
}

// Returns one group number per variable of the block, at index i - 1, with 0 for variables that
// are not free. With variables 2 and 4 free out of four, they are coloured as columns 1 and 2 and
// the result has the form 0, g1, 0, g2.
std::vector<int64_t> free_column_groups(const Block& block, int64_t* ngroups) {
  const int64_t nvar = block.nvar();
  // Free variables renumbered 1..n; the pattern restricted to their columns.
  std::vector<int64_t> renumber(static_cast<std::size_t>(nvar + 1), 0);
  int64_t n = 0;
  for (int64_t i = 1; i <= nvar; ++i) {
    if (block.var_spec(i) == 'B') renumber[i] = ++n;
  }
  std::vector<int64_t> rows, cols;
  for (const auto& [row, col] : block.nonzeros()) {
    if (col < 1 || col > nvar || renumber[col] == 0) continue;
    rows.push_back(row);
    cols.push_back(renumber[col]);
  }
  const groups::Colouring c = groups::colour_columns(n, rows, cols);
  std::vector<int64_t> group(static_cast<std::size_t>(nvar), 0);
  for (int64_t i = 1; i <= nvar; ++i) {
    if (renumber[i] != 0) group[i - 1] = c.group[renumber[i] - 1];
  }
  if (ngroups) *ngroups = c.ngroups;
  return group;
}

// Swaps the block's column groups for the given ones until the destructor runs, so the block must
// outlive this object. If the block has no group array or the sizes differ, nothing is changed and
// the object stays inactive.
ColumnGroupsInUse::ColumnGroupsInUse(Block& block, std::vector<int64_t> group) : m_block(block) {
  const int64_t nvar = block.nvar();
  auto jg = storage::ints(block.slot(record::kJgroup), nvar);
  if (jg.empty() || static_cast<int64_t>(group.size()) != nvar) return;
  m_saved.assign(jg.begin(), jg.end());
  // The old count has to be read before the new one is written to the same word.
  m_saved_ngroups = block.slot(record::kNgroups);
  int64_t ng = 0;
  for (int64_t g : group) ng = std::max(ng, g);
  std::copy(group.begin(), group.end(), jg.begin());
  HUV_PLEX[block.iblk() + record::kNgroups] = ng;
  m_active = true;
}

// Puts back both the groups and their count, so the block is left as it was found however the
// scope ends.
ColumnGroupsInUse::~ColumnGroupsInUse() {
  if (!m_active) return;
  auto jg = storage::ints(m_block.slot(record::kJgroup), m_block.nvar());
  std::copy(m_saved.begin(), m_saved.end(), jg.begin());
  HUV_PLEX[m_block.iblk() + record::kNgroups] = m_saved_ngroups;
}

SolveResult solve_block(Block& block, const SolverOptions& options) {
  // Held for the whole solve, because the block's column groups are changed in the shared array
  // HUV_PLEX. Declared first, it is released last, after the groups have been restored.
  const HostLock lock;
  SolveResult result;
  const int64_t nvar = block.nvar(), neq = block.neq();
  // Indexed by the block's variable numbers, which start at 1; -1 marks a variable that is not
  // free.
  std::vector<int64_t> free_index(static_cast<std::size_t>(nvar + 1), -1);
  std::vector<int64_t> free_vars;
  for (int64_t i = 1; i <= nvar; ++i) {
    if (block.var_spec(i) == 'B') {
      free_index[i] = static_cast<int64_t>(free_vars.size());
      free_vars.push_back(i);
    }
  }
  const auto n = static_cast<int64_t>(free_vars.size());
  if (n != neq) {
    result.message = "the block has " + std::to_string(n) + " free variables and " +
                     std::to_string(neq) + " equations: the problem is not square";
    return result;
  }
  // Fixed variables keep these values throughout: point starts from this copy and replaces only
  // the free ones.
  std::vector<double> base(block.x().begin(), block.x().end());
  SquareSystem system;
  system.n = n;
  std::vector<int64_t> entry_of;  // pattern position of each kept nonzero
  const auto nz = block.nonzeros();
  for (std::size_t k = 0; k < nz.size(); ++k) {
    const auto [row, col] = nz[k];
    // Derivatives with respect to fixed variables have no column in the square system and are
    // dropped.
    if (col < 1 || col > nvar || free_index[col] < 0) continue;
    system.rows.push_back(row - 1);
    system.cols.push_back(free_index[col]);
    entry_of.push_back(static_cast<int64_t>(k));
  }
  system.typical.resize(static_cast<std::size_t>(n));
  for (int64_t j = 0; j < n; ++j) {
    const int64_t v = free_vars[j];
    // The class value acts as a lower limit, so an unknown starting near zero still gets a
    // sensible scale: a temperature starting at 1200 uses 1200, one starting at 0 uses 1000.
    system.typical[j] = std::max(std::fabs(base[v - 1]), typical_value(block.var_class(v)));
  }
  auto point = [&](std::span<const double> u) {
    std::vector<double> x = base;
    for (int64_t j = 0; j < n; ++j) x[free_vars[j] - 1] = u[j];
    return x;
  };
  system.residual = [&](std::span<const double> u, std::span<double> f) {
    const Evaluation e = block.evaluate_at(point(u), 2);
    if (e.icode == -1) return 1;
    std::copy(e.residuals.begin(), e.residuals.end(), f.begin());
    // A residual that is not finite counts as a failed evaluation, so KINSOL can try a shorter
    // step instead of carrying the value on.
    return std::all_of(f.begin(), f.end(), [](double v) { return std::isfinite(v); }) ? 0 : 1;
  };
  system.jacobian = [&](std::span<const double> u, std::span<double> f, std::span<double> values) {
    const Evaluation e = block.evaluate_at(point(u), 7);
    if (e.icode == -1) return 1;
    std::copy(e.residuals.begin(), e.residuals.end(), f.begin());
    // entry_of leads from the kept entries back to the block's full list, in the same order as
    // system.rows and system.cols.
    for (std::size_t k = 0; k < entry_of.size(); ++k) values[k] = e.jacobian[entry_of[k]];
    return 0;
  };
  std::optional<ColumnGroupsInUse> in_use;
  // The optional keeps the replacement groups in place until the function ends, and an exception
  // on the way restores them too.
  if (!options.difference_every_column) in_use.emplace(block, free_column_groups(block));
  std::vector<double> u(static_cast<std::size_t>(n));
  for (int64_t j = 0; j < n; ++j) u[j] = base[free_vars[j] - 1];
  result = solve(system, u, options);
  auto x = block.x();
  // Written back whether or not the solve converged; if KINSOL never ran, u still holds the
  // starting values.
  for (int64_t j = 0; j < n; ++j) x[free_vars[j] - 1] = u[j];
  return result;
}

}  // namespace furnace_host
