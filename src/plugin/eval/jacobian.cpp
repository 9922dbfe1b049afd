// Finite-difference Jacobian: second-order differences of the residuals, two
// evaluations per column group, in the order of the sparsity pattern. Kinds 5
// and 6 linearise the furnace outputs from the derivatives of the base call.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "block/record.h"
#include "eval/eval.h"
#include "eval/furnace_inputs.h"
#include "eval/residual_eval.h"
#include "host_api.h"
#include "layout/constants.h"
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

// Step floors: the typical magnitude of each unit class, given in the
// furnace's units (kg/h, kmol/h, C, kg/cm2, kcal/h, m, mm per 30 days, ...)
// and brought into the block's host units with the block's conversion
// scales (furnace value = host value x scale + offset).
inline constexpr double kWattInKcalH = 3600.0 / 4186.8;  // kcal/h per W
inline constexpr double kBarInKgCm2 = 1.0e5 / 98066.5;   // kg/cm2 per bar

double scaled(double furnace_typical, double scale) {
  return std::isfinite(scale) && scale > 0.0 ? furnace_typical / scale : 1.0;
}

// Typical magnitude, in host units, of a variable of unit class c.
double class_floor(int64_t c, const Units& u) {
  using namespace layout;
  switch (c) {
    case kClassArea:
      return scaled(100.0, u.area);  // 100 m2
    case kClassMassFlow:
      return scaled(3600.0, u.mass);  // 1 kg/s
    case kClassMolarFlow:
      return scaled(180.0, u.molar);  // 0.05 kmol/s
    case kClassDuty:
      return scaled(1.0e6 * kWattInKcalH, u.duty);  // 1 MW
    case kClassHtc:
      return scaled(100.0 * kWattInKcalH, u.htc);  // 100 W/(m2 K)
    case kClassCokeThickness:
      return scaled(1.0e-3, u.length);  // 1 mm
    case kClassPressure:
      return scaled(kBarInKgCm2, u.p_scale);  // 1 bar
    case kClassTemperature:
      return scaled(1000.0, u.t_scale);  // 1000 K
    case kClassCokingRate:
      return scaled(1.0e-8 * 1.0e3 * 86400.0 * 30.0,  // 1e-8 m/s
                    u.coking);
    case kClassTempDiff:
      return scaled(10.0, u.t_scale);  // 10 K
    case kClassMolarEnthalpy:          // 1e7 J/kmol
      // Host moles x host enthalpy x enth_flow is a host heat flow: one host
      // molar-flow unit (u.molar / 3600 kmol/s) at e host enthalpy units is
      // e enth_flow u.duty kcal/h, so 1e7 J/kmol is
      //   e = 1e7 (u.molar / 3600) (kcal/h per W) / (enth_flow u.duty).
      return scaled(1.0e7 * u.molar / 3600.0 * kWattInKcalH, u.enth_flow * u.duty);
    case kClassMolarVolume:
      return 10.0;  // m3/kmol
    case kClassUa:
      return scaled(1.0e4 * kWattInKcalH * u.t_scale, u.duty);  // 1e4 W/K
    case kClassPressureDiff:
      return scaled(0.1 * kBarInKgCm2, u.p_scale);  // 0.1 bar
    case kClassHeatFlux:
      return scaled(1.0e4 * kWattInKcalH, u.flux);  // 1e4 W/m2
    default:
      return 1.0;  // fractions, ratios, counts, parameters, molecular weights
  }
}

// The members of each column group (the variables of the pattern it holds,
// in variable order) and its nonzeros (in the order of the pattern), for
// the pattern and the groups of one request; entry g of the starts is
// group g's first (group 0: the columns of no valid group).
struct GroupPlan {
  struct Nonzero {
    int64_t p;    // position in the pattern, 0-based
    int64_t row;  // 0-based
    std::size_t col;
  };
  int64_t nvar = -1, neq = -1, ngroups = -1;
  std::vector<int64_t> rowstart, icn, jgroup;  // what the plan was formed from
  std::vector<std::size_t> member_start, members, nz_start;
  std::vector<Nonzero> nonzeros;
};

// The plan of the request's pattern and groups: the one of the request
// before when they are the same (a solve asks for the Jacobian of one
// pattern and one grouping many times), else formed again.
const GroupPlan& group_plan(const Request& req, int64_t nvar, int64_t neq) {
  static GroupPlan plan;
  const int64_t nnz = std::max<int64_t>(req.rowstart[neq] - 1, 0);
  const auto urows = static_cast<std::size_t>(neq + 1);
  const auto unnz = static_cast<std::size_t>(nnz);
  const auto unvar = static_cast<std::size_t>(nvar);
  if (plan.nvar == nvar && plan.neq == neq && plan.ngroups == req.ngroups &&
      plan.icn.size() == unnz &&
      std::equal(req.rowstart, req.rowstart + urows, plan.rowstart.begin()) &&
      std::equal(req.icn, req.icn + unnz, plan.icn.begin()) &&
      std::equal(req.jgroup, req.jgroup + unvar, plan.jgroup.begin())) {
    return plan;
  }
  plan.nvar = nvar;
  plan.neq = neq;
  plan.ngroups = req.ngroups;
  plan.rowstart.assign(req.rowstart, req.rowstart + urows);
  plan.icn.assign(req.icn, req.icn + unnz);
  plan.jgroup.assign(req.jgroup, req.jgroup + unvar);

  // Columns that hold no nonzero are left unperturbed: they have no value to
  // compute, and a group member that acts on residuals whose rows do not
  // name it (the composition of a feed acts on its sum and on FDWF) would
  // spoil the difference quotients of the other members.
  std::vector<char> in_pattern(unvar, 0);
  for (int64_t p = 0; p < nnz; ++p) {
    const int64_t col = req.icn[p];
    if (col >= 1 && col <= nvar) in_pattern[static_cast<std::size_t>(col - 1)] = 1;
  }
  const auto ngroups = static_cast<std::size_t>(std::max<int64_t>(req.ngroups, 0));
  auto& member_start = plan.member_start;
  auto& nz_start = plan.nz_start;
  member_start.assign(ngroups + 2, 0);
  nz_start.assign(ngroups + 2, 0);
  auto group_of = [&](std::size_t j) -> std::size_t {
    const int64_t g = req.jgroup[j];
    return g >= 1 && g <= req.ngroups ? static_cast<std::size_t>(g) : 0;
  };
  for (std::size_t j = 0; j < unvar; ++j) {
    if (in_pattern[j] != 0) ++member_start[group_of(j) + 1];
  }
  for (int64_t i = 0; i < neq; ++i) {
    for (int64_t p = req.rowstart[i]; p < req.rowstart[i + 1]; ++p) {
      const int64_t col = req.icn[p - 1];
      if (col >= 1 && col <= nvar) ++nz_start[group_of(static_cast<std::size_t>(col - 1)) + 1];
    }
  }
  for (std::size_t g = 1; g < ngroups + 2; ++g) {
    member_start[g] += member_start[g - 1];
    nz_start[g] += nz_start[g - 1];
  }
  plan.members.resize(member_start.back());
  plan.nonzeros.resize(nz_start.back());
  std::vector<std::size_t> next(member_start.begin(), member_start.end() - 1);
  for (std::size_t j = 0; j < unvar; ++j) {
    if (in_pattern[j] != 0) plan.members[next[group_of(j)]++] = j;
  }
  next.assign(nz_start.begin(), nz_start.end() - 1);
  for (int64_t i = 0; i < neq; ++i) {
    for (int64_t p = req.rowstart[i]; p < req.rowstart[i + 1]; ++p) {
      const int64_t col = req.icn[p - 1];
      if (col < 1 || col > nvar) continue;
      const auto j = static_cast<std::size_t>(col - 1);
      plan.nonzeros[next[group_of(j)]++] = {p - 1, i, j};
    }
  }
  return plan;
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

  // Step floors from the unit classes the layout gave the variables.
  std::vector<double> typical(static_cast<std::size_t>(m.nvar), 1.0);
  {
    const auto classes = block::ints(block::slot(req.iblk, block::kSlotVarClass), m.nvar);
    for (std::size_t j = 0; j < classes.size(); ++j) {
      typical[j] = class_floor(classes[j], m.b.units);
    }
  }

  double* wk = work.data();
  double* xp = wk + w.xp;
  double* h = wk + w.h;
  double* fp = wk + w.fp;
  const auto nvar = static_cast<std::size_t>(m.nvar);
  std::vector<double> f2(static_cast<std::size_t>(m.neq));

  // The members and nonzeros of each group, formed once while the pattern
  // and the groups stay the same.
  const GroupPlan& plan = group_plan(req, m.nvar, m.neq);
  const auto& member_start = plan.member_start;
  const auto& members = plan.members;
  const auto& nz_start = plan.nz_start;
  const auto& nonzeros = plan.nonzeros;
  auto group_members = [&](int64_t g) {
    const auto ug = static_cast<std::size_t>(g);
    return std::span<const std::size_t>(members.data() + member_start[ug],
                                        member_start[ug + 1] - member_start[ug]);
  };

  // Members of the group at (or within a step of) 0 from above: they may be
  // variables that cannot go negative (a composition, a coke thickness, a
  // flow), and are differenced on their positive side.
  std::vector<char> edge(nvar, 0);
  // h holds the steps of the group last set up (0 for every other variable).
  std::fill(h, h + nvar, 0.0);
  int64_t stepped = 0;  // the group whose steps h holds
  // The steps of group g into h and edge: false when the group has no member
  // to perturb; icalc receives the group's calculation code. With list the
  // members are listed.
  auto group_steps = [&](int64_t g, bool list_members, int64_t& icalc) {
    // The members of group g are stepped by
    //   h_j = (max(|x_j|, s_j) + DOFF) DDX,
    // s_j the typical magnitude of variable j's unit class (class_floor), and
    // every other variable by 0. With DOFF alone as the offset a variable at 0
    // (a trace component, a pressure drop, a coking rate) would move by
    // DOFF x DDX, far below the rounding of the residuals, and its column would
    // come out as 0 or as noise; the floor keeps the step at DDX of the
    // variable's scale.
    if (stepped >= 1) {
      for (std::size_t j : group_members(stepped)) {
        h[j] = 0.0;
        edge[j] = 0;
      }
    }
    stepped = g;
    icalc = kCalcNone;
    const auto group = group_members(g);
    for (std::size_t j : group) {
      h[j] = (std::max(std::fabs(req.x[j]), typical[j]) + st.doff) * st.ddx;
      edge[j] = req.x[j] >= 0.0 && req.x[j] - h[j] < 0.0 ? 1 : 0;
      const int64_t k = code[j];
      if (k != kCalcNone && k != kCalcAllAlt) icalc = k > 0 ? k : icalc;
      if (list_members) {
        text::write_line(req.std_unit,
                         text::free_format({"JGROUP,JVAR,ICALC=", g, static_cast<int64_t>(j + 1), k,
                                            icalc, h[j]}));
      }
    }
    return !group.empty();
  };
  // x + factor h (edge members at x + 2 h instead when factor is -1), written
  // only where it can differ from x: the members of the group whose steps h
  // holds, and the variables whose x + 0 or x - 0 is not x to the bit (-0,
  // NaN), where every perturbed point has always held x + factor 0. The
  // entries written last are set back to x first.
  std::copy(req.x, req.x + m.nvar, xp);
  std::vector<std::size_t> signed_zero, written;
  for (std::size_t j = 0; j < nvar; ++j) {
    const auto bits = std::bit_cast<std::uint64_t>(req.x[j]);
    if (std::bit_cast<std::uint64_t>(req.x[j] + 0.0) != bits ||
        std::bit_cast<std::uint64_t>(req.x[j] + -0.0) != bits) {
      signed_zero.push_back(j);
    }
  }
  auto step_x = [&](double factor) {
    for (std::size_t j : written) xp[j] = req.x[j];
    written.clear();
    auto put = [&](std::size_t j) {
      xp[j] = req.x[j] + (factor < 0.0 && edge[j] != 0 ? 2.0 : factor) * h[j];
      written.push_back(j);
    };
    if (stepped >= 1) {
      for (std::size_t j : group_members(stepped)) put(j);
    }
    for (std::size_t j : signed_zero) put(j);
  };

  // The calculation codes that recompute the feed sums and FDWF, and that
  // refill the furnace inputs.
  auto refills_feed = [](int64_t icalc) { return icalc == kCalcAll || icalc == kCalcAllAlt; };
  auto refills_inputs = [](int64_t icalc) {
    return icalc == kCalcAll || icalc == kCalcAllAlt || icalc == kCalcInlet;
  };

  // Kinds 5-6: the feed section's inputs that the perturbed evaluations move,
  // found by filling them (no furnace call) at the base point and at each
  // group's two points, so that the base call is asked only for the
  // derivatives the linearisation will use. A fill that cannot be done leaves
  // every usual input asked for.
  std::vector<char> movable;
  if (jac_perturbed == kJacLinearise) {
    const auto off = static_cast<std::size_t>(m.spyin_offset(feed_section(m.b)));
    const auto len = static_cast<std::size_t>(m.k.spyin_len);
    EvalCall fill;
    fill.x = req.x;
    fill.icalc = kCalcAll;
    fill.jac = kJacDerivatives;
    fill.work = work;
    if (feed_section_inputs(m, ctx, a, fill, req.err_unit)) {
      const std::vector<double> fdwf0 = a.fdwf, sums0 = a.feed_sums;
      const std::vector<double> in0(a.spyin.begin() + static_cast<std::ptrdiff_t>(off),
                                    a.spyin.begin() + static_cast<std::ptrdiff_t>(off + len));
      const auto sec0 = a.spyin0_sec;
      movable.assign(len, 0);
      fill.x = xp;
      for (int64_t g = 1; g <= req.ngroups && !movable.empty(); ++g) {
        // A group whose code keeps the furnace inputs moves none of them.
        // (Its fill could only fail at a total feed below the floor, which
        // stops the group's own evaluation and the request just the same.)
        if (!group_steps(g, false, fill.icalc) || !refills_inputs(fill.icalc)) continue;
        for (double factor : {1.0, -1.0}) {
          step_x(factor);
          a.fdwf = fdwf0;
          a.feed_sums = sums0;
          std::copy(in0.begin(), in0.end(), a.spyin.begin() + static_cast<std::ptrdiff_t>(off));
          a.spyin0_sec = sec0;
          if (!feed_section_inputs(m, ctx, a, fill, req.err_unit)) {
            movable.clear();
            break;
          }
          // Moved as the linearisation sees it: a difference from the base
          // input that is not 0 (an input that is not finite always counts).
          const double* now = a.spyin.data() + off;
          for (std::size_t j = 0; j < len; ++j) {
            if (!(now[j] - in0[j] == 0.0)) movable[j] = 1;
          }
        }
      }
    }
  }

  // Base point: residuals with derivatives from the furnace routine.
  EvalCall call;
  call.x = req.x;
  call.f = req.f;
  call.icalc = kCalcAll;
  call.jac = kJacDerivatives;
  call.work = work;
  call.movable = movable;
  ThermoMemo thermo_memo;
  call.thermo = &thermo_memo;
  if (!evaluate_residuals(m, ctx, a, call, req.std_unit, req.err_unit, ierr) || ierr != before) {
    return false;
  }
  save(a.fdwf, wk + w.fdwf);
  save(a.feed_sums, wk + w.sums);
  save(a.spyin, wk + w.spyin);
  save(a.spyout, wk + w.spyout);
  if (w.tlx_in_n > 0) std::copy_n(a.tlxin.begin(), w.tlx_in_n, wk + w.tlxin);
  if (w.tlx_out_n > 0) std::copy_n(a.tlxout.begin(), w.tlx_out_n, wk + w.tlxout);
  save(a.spydel, wk + w.spydel);
  a.spyin0_base = a.spyin0_sec;
  const auto spyin0_sec = a.spyin0_sec;

  // What a perturbed evaluation leaves changed, to be restored before the
  // next: the feed sums and FDWF when its calculation code recomputes them,
  // the furnace inputs when it refills them. A linearised evaluation (kinds
  // 5-6) makes no coil call: its SPYIN differs from the base point's only
  // where it refills them and in the entry that asks for no SPYJAC (set again
  // by every such evaluation), and it writes every section's SPYOUT from the
  // base outputs before it reads them. SPYDEL is written by a call that asks
  // for derivatives only, which no perturbed evaluation is.
  const bool linearised = jac_perturbed == kJacLinearise && m.b.nkind >= 1 &&
                          static_cast<int64_t>(a.spyout.size()) == m.b.nkind * m.k.spyout_len;
  bool feed_changed = true, inputs_changed = true;

  // Residuals at the group's x + factor h into out, from the base point's
  // furnace inputs and outputs.
  auto perturbed = [&](double factor, int64_t icalc, double* out) {
    step_x(factor);
    if (feed_changed) {
      restore(a.fdwf, wk + w.fdwf);
      restore(a.feed_sums, wk + w.sums);
    }
    if (!linearised || inputs_changed) restore(a.spyin, wk + w.spyin);
    if (!linearised) restore(a.spyout, wk + w.spyout);
    if (w.tlx_in_n > 0) std::copy_n(wk + w.tlxin, w.tlx_in_n, a.tlxin.begin());
    if (w.tlx_out_n > 0) std::copy_n(wk + w.tlxout, w.tlx_out_n, a.tlxout.begin());
    a.spyin0_sec = spyin0_sec;
    feed_changed = refills_feed(icalc);
    inputs_changed = refills_inputs(icalc);
    std::copy(req.f, req.f + m.neq, out);
    EvalCall pc;
    pc.x = xp;
    pc.f = out;
    pc.icalc = icalc;
    pc.jac = jac_perturbed;
    pc.work = work;
    pc.base_saved = true;
    pc.thermo = &thermo_memo;
    return evaluate_residuals(m, ctx, a, pc, req.std_unit, req.err_unit, ierr) && ierr == before;
  };
  for (int64_t g = 1; g <= req.ngroups; ++g) {
    int64_t icalc = kCalcNone;
    const bool any = group_steps(g, list, icalc);
    if (list) text::write_line(req.std_unit, "");
    if (!any) continue;
    // Second-order differences from two evaluations per group, at x + h and
    // at x - h (edge members at x + 2 h; the members share no row, so each
    // row sees one member's steps):
    //   J(i, j) = (F(x + h)(i) - F(x - h)(i)) / (2 h_j),
    //   J(i, j) = (4 F(x + h)(i) - F(x + 2h)(i) - 3 F(x)(i)) / (2 h_j) at the edge.
    // A forward difference (F(x + h) - F(x)) / h errs by h F''/(2 F'), which
    // for the Arrhenius temperature dependence of the coil (F''/F' near
    // 1/50 K) is 1e-5 of the value at a wall of 1400 K and DDX = 1e-6; the
    // second-order quotients err by the square of that, and by the rounding
    // of the residuals over 2 h.
    if (!perturbed(1.0, icalc, fp) || !perturbed(-1.0, icalc, f2.data())) return false;
    const auto ug = static_cast<std::size_t>(g);
    for (std::size_t q = nz_start[ug]; q < nz_start[ug + 1]; ++q) {
      const GroupPlan::Nonzero& e = nonzeros[q];
      const double step = h[e.col];
      if (step == 0.0) continue;
      const auto i = static_cast<std::size_t>(e.row);
      const double diff = edge[e.col] != 0 ? 4.0 * fp[i] - f2[i] - 3.0 * req.f[i] : fp[i] - f2[i];
      req.jac[e.p] = diff / (2.0 * step);
    }
  }
  // The base point's outputs stay in the furnace arrays.
  restore(a.spyin, wk + w.spyin);
  restore(a.spyout, wk + w.spyout);
  return true;
}

}  // namespace zub::eval
