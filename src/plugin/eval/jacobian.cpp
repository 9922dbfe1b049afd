// Finite-difference Jacobian: forward differences of the residuals, one
// evaluation per column group, in the order of the sparsity pattern. Kinds 5
// and 6 linearise the furnace outputs from the derivatives of the base call.
#include <algorithm>
#include <cmath>
#include <vector>

#include "eval/eval.h"
#include "eval/residual_eval.h"
#include "host_api.h"
#include "text/records.h"

namespace zub::eval {
namespace {

inline constexpr int64_t kDebugSteps = 2;
inline constexpr int64_t kDebugStepsAlt = 57;

// DDX (relative step) and DOFF (step offset), read once per process.
struct StepSettings {
  bool read = false;
  double ddx = 0.0, doff = 0.0;
};
StepSettings& step_settings() {
  static StepSettings s;
  if (!s.read) {
    s.ddx = TEQ_DBLE("DDX", 3);
    s.doff = TEQ_DBLE("DOFF", 4);
    s.read = true;
  }
  return s;
}

template <class V>
void save(const V& v, double* to) {
  std::copy(v.begin(), v.end(), to);
}
template <class V>
void restore(V& v, const double* from) {
  std::copy(from, from + v.size(), v.begin());
}

}  // namespace

bool jacobian(const Context& ctx, const Request& req, int64_t& ierr) {
  auto model = build_model(req.iblk);
  if (!model || !model->k.valid || model->nvar != req.nvar || model->neq != req.neq ||
      req.x == nullptr || req.f == nullptr || req.jac == nullptr || req.rowstart == nullptr ||
      req.icn == nullptr || req.jgroup == nullptr) {
    ++ierr;
    return false;
  }
  const Model& m = *model;
  FurnaceArrays& a = work_arrays().residuals;
  a.fit(m);
  const StepSettings& st = step_settings();
  const WorkLayout w = work_layout(m, a);
  if (req.work == nullptr || req.lwork < jacobian_work_required(m) || req.lwork < w.end) {
    insufficient_work_space(req.std_unit, req.err_unit);
    ++ierr;
    return false;
  }
  std::span<double> work(req.work, static_cast<std::size_t>(req.lwork));
  const int64_t before = ierr;

  // Base point: residuals with derivatives from the furnace routine.
  EvalCall call;
  call.x = req.x;
  call.f = req.f;
  call.icalc = kCalcAll;
  call.jac = kJacDerivatives;
  call.work = work;
  if (!evaluate_residuals(m, ctx, a, call, req.std_unit, req.err_unit, ierr) || ierr != before) {
    return false;
  }
  double* wk = work.data();
  save(a.fdwf, wk + w.fdwf);
  save(a.feed_sums, wk + w.sums);
  save(a.spyin, wk + w.spyin);
  save(a.spyout, wk + w.spyout);
  if (w.tlx_in_n > 0) std::copy_n(a.tlxin.begin(), w.tlx_in_n, wk + w.tlxin);
  if (w.tlx_out_n > 0) std::copy_n(a.tlxout.begin(), w.tlx_out_n, wk + w.tlxout);
  save(a.spydel, wk + w.spydel);
  a.spyin0_base = a.spyin0_sec;
  const auto spyin0_sec = a.spyin0_sec;

  // Calculation codes: 1 for the furnace inputs and, when the coil routine
  // computes the exchangers, their inputs; 3 for the inputs of exchangers
  // computed after the sections (their inputs are refilled every time); 0
  // for every other variable.
  std::vector<int64_t> code(static_cast<std::size_t>(m.nvar), kCalcNone);
  auto mark = [&](int64_t v, int64_t k) {
    if (v >= 1 && v <= m.nvar) code[static_cast<std::size_t>(v - 1)] = k;
  };
  for (int64_t v : m.v.in) mark(v, kCalcAll);
  for (const auto& e : m.v.exch) {
    const int64_t k = m.k.tles_in_routine ? kCalcAll : kCalcExchanger;
    for (int64_t v : {e.shell, e.inside_u, e.outside_u, e.fric, e.coke}) mark(v, k);
  }
  const int64_t jac_perturbed = (m.k.kind == 5 || m.k.kind == 6) ? kJacLinearise : kJacDerivatives;
  const bool list = m.b.idebug == kDebugSteps || m.b.idebug == kDebugStepsAlt;

  // Columns that hold no nonzero are left unperturbed: they have no value to
  // compute, and a group member that acts on residuals whose rows do not
  // name it (the composition of a feed acts on its sum and on FDWF) would
  // spoil the difference quotients of the other members.
  std::vector<bool> in_pattern(static_cast<std::size_t>(m.nvar), false);
  const int64_t nnz = req.rowstart[m.neq] - 1;
  for (int64_t p = 0; p < nnz; ++p) {
    const int64_t col = req.icn[p];
    if (col >= 1 && col <= m.nvar) in_pattern[static_cast<std::size_t>(col - 1)] = true;
  }

  double* xp = wk + w.xp;
  double* h = wk + w.h;
  double* fp = wk + w.fp;
  const auto nvar = static_cast<std::size_t>(m.nvar);
  for (int64_t g = 1; g <= req.ngroups; ++g) {
    // h_j = (|x_j| + DOFF) DDX for the members of group g, 0 elsewhere.
    int64_t icalc = kCalcNone;
    bool any = false;
    for (std::size_t j = 0; j < nvar; ++j) {
      xp[j] = req.x[j];
      h[j] = 0.0;
      if (req.jgroup[j] != g || !in_pattern[j]) continue;
      any = true;
      h[j] = (std::fabs(req.x[j]) + st.doff) * st.ddx;
      xp[j] = req.x[j] + h[j];
      const int64_t k = code[j];
      if (k != kCalcNone && k != kCalcAllAlt) icalc = k > 0 ? k : icalc;
      if (list) {
        text::write_line(req.std_unit,
                         text::free_format({"JGROUP,JVAR,ICALC=", g, static_cast<int64_t>(j + 1),
                                            k, icalc, h[j]}));
      }
    }
    if (list) text::write_line(req.std_unit, "");
    if (!any) continue;
    restore(a.fdwf, wk + w.fdwf);
    restore(a.feed_sums, wk + w.sums);
    restore(a.spyin, wk + w.spyin);
    restore(a.spyout, wk + w.spyout);
    if (w.tlx_in_n > 0) std::copy_n(wk + w.tlxin, w.tlx_in_n, a.tlxin.begin());
    if (w.tlx_out_n > 0) std::copy_n(wk + w.tlxout, w.tlx_out_n, a.tlxout.begin());
    restore(a.spydel, wk + w.spydel);
    a.spyin0_sec = spyin0_sec;
    std::copy(req.f, req.f + m.neq, fp);
    EvalCall pc;
    pc.x = xp;
    pc.f = fp;
    pc.icalc = icalc;
    pc.jac = jac_perturbed;
    pc.work = work;
    pc.base_saved = true;
    if (!evaluate_residuals(m, ctx, a, pc, req.std_unit, req.err_unit, ierr) || ierr != before) {
      return false;
    }
    // J(i, j) = (F'(i) - F(i)) / h_j for the nonzeros whose column is in g.
    for (int64_t i = 0; i < m.neq; ++i) {
      for (int64_t p = req.rowstart[i]; p < req.rowstart[i + 1]; ++p) {
        const int64_t col = req.icn[p - 1];
        if (col < 1 || col > m.nvar || req.jgroup[col - 1] != g) continue;
        const double step = h[col - 1];
        if (step != 0.0) req.jac[p - 1] = (fp[i] - req.f[i]) / step;
      }
    }
  }
  // The base point's outputs stay in the furnace arrays.
  restore(a.spyin, wk + w.spyin);
  restore(a.spyout, wk + w.spyout);
  return true;
}

}  // namespace zub::eval
