// Initialisation, the values set before the furnace calls: specifications,
// the leading variables, the inlet stream and the feeds, and the defaults of
// the sections, the venturi and the exchangers.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "eval/furnace_inputs.h"
#include "eval/init_run.h"
#include "host_api.h"
#include "text/fields.h"
#include "text/records.h"

namespace zub::eval::init {

void apply_specs(InitRun& r) {
  for (std::size_t i = 0; i < r.ispecvar.size() && i < r.specval.size(); ++i) {
    const int64_t k = r.ispecvar[i];
    if (k < 1 || k > r.in.nvar) continue;
    if (unset(r.x[k - 1])) {
      r.x[k - 1] = r.specval[i];
    } else {
      r.specval[i] = r.x[k - 1];
    }
  }
}

void reapply_feed_specs(InitRun& r) {
  const layout::Roles& v = r.m.v;
  const int64_t lo = v.total_hc;
  const int64_t hi = r.m.b.nfeeds >= 1 ? v.imb_total : r.in.nvar;
  for (std::size_t i = 0; i < r.ispecvar.size() && i < r.specval.size(); ++i) {
    const int64_t k = r.ispecvar[i];
    if (k >= 1 && k >= lo && k <= hi) r.x[k - 1] = r.specval[i];
  }
}

void leading_defaults(InitRun& r) {
  const layout::Roles& v = r.m.v;
  r.default_to(v.geom, static_cast<double>(r.in.iconfig));
  r.default_to(v.feed_type, kDefaultFeedType);
  r.default_to(v.regressed, kDefaultRegressedYields);
  r.default_to(v.passes, kDefaultCoils);
  r.default_to(v.coils, kDefaultCoils);
  r.default_to(v.severity_index, kDefaultSeverityIndex);
  // The status variables start at 0 (unset values stay as they are).
}

bool inlet_stream(InitRun& r) {
  const Model& m = r.m;
  const BlockData& b = m.b;
  const layout::StreamVars& in = m.v.inlet;
  double s = 0.0;
  for (int64_t k : in.comp) s += r.get(k);
  r.inlet_sum = s;
  const double moles = r.get(in.moles);
  if (moles <= 0.0 || unset(s)) {
    ++r.ierr;
    text::write_line(r.defout, text::free_format({"Inlet Offset: ", m.v.steam_hc}));
    text::write_line(r.defout, text::free_format({moles}));
    text::write_line(r.defout, text::free_format({s}));
    const std::string warning = "WARNING (zub_spyroini): no feed stream -- aborting";
    text::write_line(r.defout, warning);
    text::write_line(r.in.err_unit, warning);
    return false;
  }
  // h = 1 - x_w / S
  const double xw = in.water > 0 ? r.get(in.water) : 0.0;
  const double h = 1.0 - xw / s;
  // M = sum x_k MW_k / sum x_k over the non-water components
  double sx = 0.0, sxm = 0.0;
  for (int64_t i = 0; i < b.ncompin; ++i) {
    if (i == m.water_in) continue;
    const auto u = static_cast<std::size_t>(i);
    sx += r.get(in.comp[u]);
    sxm += r.get(in.comp[u]) * b.mwin[u];
  }
  const double mw = sx > 0.0 ? sxm / sx : 0.0;
  const double fm = b.units.mole_to_mass;
  double& total = r.var(m.v.total_hc, "TOTAL_HC_RATE");
  // TOTAL_HC_RATE = INLET_MOLES f_m h M
  if (unset(total)) total = moles * fm * h * mw;
  const double mw_water = m.water_in >= 0 ? b.mwin[static_cast<std::size_t>(m.water_in)] : 0.0;
  // STEAM_RATE = MW_w f_m INLET_MOLES (1 - h)
  double& steam = r.var(m.v.steam, "STEAM_RATE");
  steam = mw_water * fm * moles * (1.0 - h);
  r.var(in.mass, "INLET_MASS") = total + steam;
  r.var(m.v.steam_hc, "STEAM_HC_RATIO") = total != 0.0 ? steam / total : 0.0;
  r.var(in.mw_dry, "INLET_MOLE_WT_DRY") = mw;
  // INLET_Ck_WF_DRY = (x_k / sum x) MW_k / M
  for (int64_t i = 0; i < b.ncompin; ++i) {
    if (i == m.water_in) continue;
    const auto u = static_cast<std::size_t>(i);
    r.put(in.wf_dry[u], (sx > 0.0 && mw > 0.0) ? r.get(in.comp[u]) / sx * b.mwin[u] / mw : 0.0);
  }
  return true;
}

void feeds(InitRun& r) {
  const Model& m = r.m;
  const BlockData& b = m.b;
  const layout::Roles& v = m.v;
  if (b.nfeeds < 1) {
    if (m.water_in >= 0) r.put(v.imb[static_cast<std::size_t>(m.water_in)], 0.0);
    return;
  }
  const auto nf = static_cast<std::size_t>(b.nfeeds);
  double rsum = 0.0;
  for (std::size_t f = 0; f < nf; ++f) {
    r.default_to(v.feed_status[f], kDefaultFeedStatus);
    double& rate = r.var(v.rates[f], "FEED_RATE");
    if (unset(rate)) rate = 0.0;
    rsum += rate;
  }
  const double total = r.get(v.total_hc);
  if (rsum > 0.0) {
    for (std::size_t f = 0; f < nf; ++f) r.x[v.rates[f] - 1] = r.x[v.rates[f] - 1] / rsum * total;
  }
  auto dry = [&](int64_t c) {  // INLET_Ck_WF_DRY of inlet component c (0-based)
    return c >= 0 && c < b.ncompin && c != m.water_in
               ? r.get(v.inlet.wf_dry[static_cast<std::size_t>(c)])
               : 0.0;
  };
  double left = total;
  std::vector<std::vector<double>> share(nf);
  for (std::size_t f = 0; f < nf; ++f) {
    auto comps = b.feed_components(static_cast<int64_t>(f));
    double af = 0.0;
    for (int64_t c : comps) af += dry(c - 1);
    if (rsum <= 0.0) {
      const double rate = std::min(af * total, left);
      r.x[v.rates[f] - 1] = rate;
      left -= rate;
    }
    const std::vector<int64_t>& wf = v.feed_wf[f];
    if (wf.empty()) {  // one component: no composition variables
      share[f].assign(comps.size(), 1.0);
      continue;
    }
    double w = 0.0;
    for (int64_t k : wf) {
      if (!unset(r.get(k))) w += r.get(k);
    }
    if (w > 0.0) {
      for (int64_t k : wf) {
        if (!unset(r.get(k))) r.put(k, r.get(k) / w);
      }
    } else if (af > kMinFeedShare) {
      for (std::size_t j = 0; j < wf.size() && j < comps.size(); ++j) {
        if (comps[j] - 1 != m.water_in) r.put(wf[j], dry(comps[j] - 1) / af);
      }
    } else {
      for (int64_t k : wf) r.put(k, 1.0 / static_cast<double>(wf.size()));
    }
    r.put(v.sum_wf[f], 1.0);
    for (int64_t k : wf) share[f].push_back(r.get(k));
  }
  // INLET_Ck_WF_DRY = sum over the feeds of their share of k x FEED_f_RATE / TOTAL_HC_RATE
  for (int64_t c = 0; c < b.ncompin; ++c) {
    if (c != m.water_in) r.put(v.inlet.wf_dry[static_cast<std::size_t>(c)], 0.0);
  }
  if (total == 0.0) return;
  for (std::size_t f = 0; f < nf; ++f) {
    auto comps = b.feed_components(static_cast<int64_t>(f));
    for (std::size_t j = 0; j < comps.size() && j < share[f].size(); ++j) {
      const int64_t c = comps[j] - 1;
      if (c < 0 || c >= b.ncompin || c == m.water_in) continue;
      const int64_t k = v.inlet.wf_dry[static_cast<std::size_t>(c)];
      r.put(k, r.get(k) + share[f][j] * r.get(v.rates[f]) / total);
    }
  }
}

namespace {

bool thermo_at(const InitRun& r, const layout::StreamVars& s, const std::vector<int64_t>& numbers,
               double t, double p, double& h, double& v) {
  return stream_thermo(r.m, r.x, s, numbers, t, p, h, v);
}

}  // namespace

void venturi(InitRun& r) {
  const Model& m = r.m;
  const BlockData& b = m.b;
  const layout::VenturiVars& q = m.v.ven;
  // U: the stream that enters the venturi.
  const layout::StreamVars& U = b.nkind == 1 ? m.v.inlet : m.v.sec[1].s;
  const std::vector<int64_t>& numbers = b.nkind == 1 ? b.incomp : b.outcomp;
  const double p_in = r.get(U.pres), t_in = r.get(U.temp);
  const bool sonic = std::llabs(b.ivent) == 1;
  r.put(m.v.venturi_flag, sonic ? 1.0 : 0.0);
  double& qp = r.var(q.pres, "VENTURI_OUTLET_PRES");
  double& ratio = r.var(q.ratio, "VENTURI_RATIO");
  double& dp = r.var(q.dp, "VENTURI_DP");
  if (unset(qp)) {
    qp = !unset(ratio) ? p_in * ratio : (!unset(dp) ? p_in - dp : p_in * kDefaultVenturiRatio);
  }
  ratio = p_in != 0.0 ? qp / p_in : 0.0;
  dp = p_in - qp;
  // Through the venturi the enthalpy stays: Q_ENTH = U_ENTH, and Q_TEMP is
  // the temperature at which the outlet pressure gives that enthalpy (one
  // secant step from the inlet temperature).
  double& qh = r.var(q.enth, "VENTURI_OUTLET_ENTH");
  qh = r.get(U.enth);
  double& qt = r.var(q.temp, "VENTURI_OUTLET_TEMP");
  if (unset(qt)) {
    qt = t_in;
    double h0 = 0, v0 = 0, h1 = 0, v1 = 0;
    if (thermo_at(r, U, numbers, t_in, qp, h0, v0) &&
        thermo_at(r, U, numbers, t_in + 1.0, qp, h1, v1) && h1 != h0) {
      // A throttled gas changes its temperature by a few kelvin at most; an
      // inlet enthalpy that does not belong to the inlet temperature would
      // send the step far off, and then the inlet temperature stays.
      const double t = t_in + (qh - h0) / (h1 - h0);
      if (std::isfinite(t) && std::fabs(t - t_in) < kMaxThrottleStep) qt = t;
    }
  }
  double& qv = r.var(q.mvol, "VENTURI_OUTLET_MVOL");
  if (unset(qv)) {
    double h = 0, v = 0;
    qv = thermo_at(r, U, numbers, qt, qp, h, v) ? v : (ratio != 0.0 ? r.get(U.mvol) / ratio : 0.0);
  }
  // VENTURI_PARAM = (P_U, or the drop P_U - P_Q) / U_MASS / U_MOLES / U_MVOL / 1e5
  const double den = r.get(U.mass) * r.get(U.moles) * r.get(U.mvol) * kFlowDpScale;
  r.var(q.param, "VENTURI_PARAM") = den != 0.0 ? (sonic ? p_in : dp) / den : 0.0;
}

void section_defaults(InitRun& r, int sec) {
  const Model& m = r.m;
  const layout::SectionVars& s = m.v.sec[static_cast<std::size_t>(sec - 1)];
  r.default_to(s.rwt, kDefaultWallTemp);
  r.default_to(s.steps, kDefaultSteps);
  r.default_to(s.fluxp, kDefaultFluxProfile);
  for (int64_t k : {s.htc, s.fouling, s.cokek, s.cokingp, s.fric}) {
    r.default_to(k, kDefaultMultiplier);
  }
  // COT_LOCATION_PARAM and the last coke thickness start at 0.
  if (s.coke.empty()) throw MissingRole("COKE_THICKNESS");
  const double last = r.get(s.coke.back());
  const int64_t nt = m.b.ntubes[static_cast<std::size_t>(sec - 1)];
  if (m.b.iopt[kIoptCokeProfile - 1] == 0) {
    r.default_to(s.profp, kDefaultCokeProfileParam);
    if (nt > 0) r.default_to(s.profi, 1.0 / static_cast<double>(nt));
    // Tubes 1 ... n - 1 on the profile of the residuals.
    for (int64_t k = 1; k < nt && static_cast<std::size_t>(k) < s.coke.size(); ++k) {
      r.put(s.coke[static_cast<std::size_t>(k - 1)],
            profile_thickness(k, nt, r.get(s.profp), r.get(s.profi), last));
    }
  } else {
    for (int64_t k = 1; k < nt && static_cast<std::size_t>(k) < s.coke.size(); ++k) {
      r.default_to(s.coke[static_cast<std::size_t>(k - 1)], last);
    }
  }
}

void exchanger_defaults(InitRun& r, std::size_t t) {
  const Model& m = r.m;
  const layout::ExchangerVars& e = m.v.exch[t];
  // The exchangers that the coil routine computes boil the water of the
  // boiler-water table: their shell starts at its temperature, which the
  // routine then receives as the shell temperature.
  if (m.k.tles_in_routine && t < static_cast<std::size_t>(FP_MAX_TLES)) {
    r.default_to(e.shell, m.b.units.t_to_host(ZUB_TLEWATER[t]));
  }
  r.default_to(e.shell, kDefaultShellTemp);
  r.default_to(e.inside_u, kDefaultMultiplier);
  r.default_to(e.outside_u, kDefaultMultiplier);
  r.default_to(e.fric, kDefaultMultiplier);
  r.default_to(e.cokingp, kDefaultMultiplier);
  r.default_to(e.coke, kDefaultTleCoke);
}

void heat_loss(InitRun& r, int64_t loss, int64_t offset, int64_t ratio, double base) {
  double& l = r.var(loss, "HEAT_LOSS");
  double& o = r.var(offset, "HEAT_LOSS_OFFSET");
  double& k = r.var(ratio, "HEAT_LOSS_RATIO");
  if (unset(l)) {
    if (unset(k)) {
      k = 0.0;
      if (unset(o)) o = 0.0;
    } else if (unset(o)) {
      o = 0.0;
    }
    // L = O + R B
    l = o + k * base;
  } else if (unset(k)) {
    if (unset(o)) o = 0.0;
    // R = (L - O) / B
    k = base != 0.0 ? (l - o) / base : 0.0;
  } else if (unset(o)) {
    // O = L - R B
    o = l - k * base;
  }
}

}  // namespace zub::eval::init
