// Initialisation, the estimates from the furnace results: each section's and
// each exchanger's outputs written in the order of their residuals, from the
// same SPYOUT positions and relations, so that the residuals start at (or
// near) zero.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "eval/furnace_inputs.h"
#include "eval/init_run.h"
#include "eval/section_call.h"
#include "eval/severity.h"
#include "furnace/packing.h"
#include "host_api.h"
#include "text/records.h"

namespace zub::eval::init {
namespace {

// Host enthalpy and molar volume of the outlet-list stream s at t and p; h
// and v keep their values when the host's property service fails.
void thermo(const InitRun& r, const layout::StreamVars& s, double t, double p, double& h,
            double& v) {
  stream_thermo(r.m, r.x, s, r.m.b.outcomp, t, p, h, v);
}

// The effluent stream S of a section or an exchanger outlet O from the
// stream's mass and its dry weight fractions wf (outlet order, water 0): the
// water moles are those of the steam, the dry moles those of the hydrocarbon,
//   N_w = STEAM_RATE / (f_m MW_w),  N_d = TOTAL_HC_RATE / (f_m MW_dry),
//   N = N_w + N_d,  x_w = N_w / N,  x_k = MW_dry (1 - x_w) WF_k / MW_k,
// which satisfies the Effl Ck and Effl moles residuals.
void effluent_moles(InitRun& r, const layout::StreamVars& S, const std::vector<double>& wf,
                    double mw_dry) {
  const Model& m = r.m;
  const BlockData& b = m.b;
  const double fm = b.units.mole_to_mass;
  const double hc = r.get(m.v.total_hc), steam = r.get(m.v.steam);
  const double mw_w = m.water_out >= 0 ? b.mwout[static_cast<std::size_t>(m.water_out)] : 0.0;
  const double nw = (m.water_out >= 0 && mw_w > 0.0) ? steam / (fm * mw_w) : 0.0;
  const double nd = mw_dry > 0.0 ? hc / (fm * mw_dry) : 0.0;
  const double n = nw + nd;
  const double xw = n > 0.0 ? nw / n : 0.0;
  for (std::size_t i = 0; i < S.comp.size(); ++i) {
    if (static_cast<int64_t>(i) == m.water_out) {
      r.put(S.comp[i], xw);
    } else {
      const double mwk = b.mwout[i];
      r.put(S.comp[i], mwk > 0.0 ? mw_dry * (1.0 - xw) * wf[i] / mwk : 0.0);
    }
  }
  r.var(S.mass, "EFFL_MASS") = hc + steam;
  r.var(S.moles, "EFFL_MOLES") = n;
}

}  // namespace

void section_estimates(InitRun& r, int sec) {
  const Model& m = r.m;
  const BlockData& b = m.b;
  const KindTables& k = m.k;
  const Units& u = b.units;
  FurnaceArrays& a = r.a;
  const layout::SectionVars& s = m.v.sec[static_cast<std::size_t>(sec - 1)];
  const layout::StreamVars& S = s.s;
  // U: the stream before the section; its pressure, or the venturi outlet's.
  const layout::StreamVars& U = sec == static_cast<int>(b.nkind) ? m.v.inlet : m.v.sec[1].s;
  const double u_pres = (sec == 1 && b.ivent != 0) ? r.get(m.v.ven.pres) : r.get(U.pres);
  const double coils = m.coils(r.x, sec);
  const auto no = static_cast<std::size_t>(b.ncompout);
  const int64_t nt = b.ntubes[static_cast<std::size_t>(sec - 1)];
  const furnace::VectorShape vs = furnace::vector_shape(b.nspyro());
  auto out = [&](int64_t pos) {
    return a.spyout[static_cast<std::size_t>(m.spyout_offset(sec) + pos - 1)];
  };

  // Effl MW dry, Effl Ck WF dry: the yields mapped onto the outlet list,
  //   WF_k = yield_k / 100,  MW_dry = 100 / sum (yield_k / MW_k).
  std::vector<double> yield(no, 0.0), wf(no, 0.0);
  for (int64_t j = 1; j <= vs.length && j <= static_cast<int64_t>(b.outmap.size()); ++j) {
    const int64_t oc = b.outmap[static_cast<std::size_t>(j - 1)];
    if (oc >= 1 && oc <= b.ncompout) yield[static_cast<std::size_t>(oc - 1)] += out(j);
  }
  double inv = 0.0;
  for (std::size_t i = 0; i < no; ++i) {
    if (static_cast<int64_t>(i) == m.water_out) continue;
    wf[i] = yield[i] / 100.0;
    if (b.mwout[i] != 0.0) inv += yield[i] / b.mwout[i];
  }
  const double mw_dry = inv != 0.0 ? 100.0 / inv : 0.0;
  r.var(S.mw_dry, "EFFL_MOLE_WT_DRY") = mw_dry;
  for (std::size_t i = 0; i < no; ++i) r.put(S.wf_dry[i], wf[i]);
  // Effl Ck, Effl mass, Effl moles.
  effluent_moles(r, S, wf, mw_dry);

  // The tube outlets: pressures from the pressure block (kinds 1-2: the coil
  // inlet pressure less the coil's drop), temperatures from theirs.
  const double p_in_host =
      u.p_to_host(a.spyin[static_cast<std::size_t>(m.spyin_offset(sec) + k.in_pres - 1)]);
  for (std::size_t i = 0; i < s.opres.size(); ++i) {
    r.put(s.opres[i], k.last_tube_only
                          ? p_in_host - u.dp_to_host(out(k.out_coil_dp))
                          : u.p_to_host(out(k.out_pres + static_cast<int64_t>(i) + 1)));
  }
  const auto ntr = static_cast<int64_t>(s.otemp.size());
  for (int64_t i = 0; i < ntr; ++i) {
    const int64_t tube = k.last_tube_only ? 1 : nt - ntr + 1 + i;
    r.put(s.otemp[static_cast<std::size_t>(i)], u.t_to_host(out(k.out_ttemp + tube)));
  }
  if (s.opres.empty() || s.otemp.empty()) throw MissingRole("TUBE_OUTLET_PRES");
  const double p_last = r.get(s.opres.back()), t_last = r.get(s.otemp.back());

  // Effl temp: the last tube's outlet temperature.
  double& temp = r.var(S.temp, "EFFL_TEMP");
  temp = u.t_to_host(last_tube_temp(m, a, sec));
  // Coil DP: U' - COIL_DP - P_last; kinds 1-2 give the transfer-line drop.
  double& coil_dp = r.var(s.coil_dp, "COIL_DP");
  coil_dp = u_pres - p_last;
  if (k.kind <= 2) r.var(s.tl_dp, "TRANSFER_LINE_DP") = u.dp_to_host(out(k.out_tl_dp));
  // Effl pres: U' - EFFL_PRES - COIL_DP - TRANSFER_LINE_DP.
  double& pres = r.var(S.pres, "EFFL_PRES");
  pres = u_pres - coil_dp - r.get(s.tl_dp);
  // Effl enth, Effl mvol.
  thermo(r, S, temp, pres, r.var(S.enth, "EFFL_ENTH"), r.var(S.mvol, "EFFL_MVOL"));
  // Effl Transfer Line Mvol at the last tube's outlet; the DP parameter
  //   PARAM = DP / (M / n) / (N / n) / ((V + V_TL) / 2) / 1e5.
  double& tl_mvol = r.var(s.tl_mvol, "TRANSFER_LINE_MVOL");
  {
    double h = 0.0;
    tl_mvol = r.get(S.mvol);
    thermo(r, S, t_last, p_last, h, tl_mvol);
  }
  const double den = (coils != 0.0 ? r.get(S.mass) / coils : 0.0) *
                     (coils != 0.0 ? r.get(S.moles) / coils : 0.0) *
                     ((tl_mvol + r.get(S.mvol)) * 0.5) * kFlowDpScale;
  r.var(s.tl_dp_param, "TRANSFER_LINE_DP_PARAM") = den != 0.0 ? r.get(s.tl_dp) / den : 0.0;
  // Coil heat absorbed: SPYOUT duty x coils / heat-duty factor.
  double& q = r.var(s.heat_abs, "COIL_HEAT_ABSORBED");
  q = u.duty != 0.0 ? out(k.out_heat) * coils / u.duty : 0.0;
  // Coil mapping loss = (N_S H_S - N_U H_U) f_h - Q.
  r.var(s.map_loss, "COIL_MAPPING_LOSS") =
      (r.get(S.moles) * r.get(S.enth) - r.get(U.moles) * r.get(U.enth)) * u.enth_flow - q;
  // Coil heat loss and total.
  heat_loss(r, s.heat_loss, s.heat_loss_off, s.heat_loss_ratio, q);
  r.var(s.heat_total, "COIL_HEAT_TOTAL") = q + r.get(s.heat_loss);
  // Bridgewall: BRIDGEWALL_TEMP + OFFSET = MULT x RADIANT_WALL_TEMP.
  r.default_to(s.bwt_mult, 1.0);
  {
    double& bwt = r.var(s.bwt, "BRIDGEWALL_TEMP");
    double& off = r.var(s.bwt_off, "BRIDGEWALL_TEMP_OFFSET");
    const double rwt = r.get(s.rwt), mult = r.get(s.bwt_mult);
    if (unset(bwt) && unset(off)) {
      bwt = kDefaultBridgewallTemp;
      off = rwt - kDefaultBridgewallTemp;
    } else if (unset(bwt)) {
      bwt = mult * rwt - off;
    } else if (unset(off)) {
      off = mult * rwt - bwt;
    }
  }
  // Severity Conversion from the block's feed and the section's effluent; a
  // failing calculation writes its framed message, the value stays.
  {
    const double idx = std::nearbyint(r.get(m.v.severity_index));
    int64_t index = std::isfinite(idx) && std::fabs(idx) < 1e9 ? static_cast<int64_t>(idx) : 0;
    const std::vector<double> feed = feed_vector(m, a);
    double sev = r.get(s.severity);
    int64_t status = 0;
    ZUB_SPYROSEV(&index, &sev, feed.data(), a.spyout.data() + m.spyout_offset(sec), &r.defout,
                 &r.unit, &status);
    if (status == 0) r.var(s.severity, "SEVERITY_CONVERSION") = sev;
  }
  // Tube coke thicknesses: on the profile since the section defaults.
  // Coil outlet temp.
  double& cot = r.var(s.cot, "COIL_OUTLET_TEMP");
  if (sec == 1 && b.icotopt == 2) {
    cot = u.t_to_host(out(k.out_cot));
  } else {
    // COT = T_last + (T_S - T_last) COT_LOCATION
    cot = t_last + (temp - t_last) * r.get(s.cotloc);
  }
  // Per-tube coking rates, maximum tube-metal temperatures and heat fluxes;
  // kinds 1-2 report the last tube, which every tube's estimate takes.
  for (std::size_t i = 0; i < s.cokrate.size(); ++i) {
    const int64_t tube = k.last_tube_only ? 1 : static_cast<int64_t>(i) + 1;
    r.put(s.cokrate[i],
          u.coking != 0.0 ? out(k.out_coking + tube) * r.get(s.cokingp) / u.coking : 0.0);
  }
  for (std::size_t i = 0; i < s.maxtmt.size(); ++i) {
    const int64_t tube = k.last_tube_only ? 1 : static_cast<int64_t>(i) + 1;
    r.put(s.maxtmt[i], u.t_to_host(out(k.out_tmt + tube)));
  }
  for (std::size_t i = 0; i < s.flux.size(); ++i) {
    r.put(s.flux[i], u.flux != 0.0 ? out(k.out_flux + static_cast<int64_t>(i) + 1) / u.flux : 0.0);
  }
}

void exchanger_estimates(InitRun& r, std::size_t t) {
  const Model& m = r.m;
  const BlockData& b = m.b;
  const Units& u = b.units;
  const layout::ExchangerVars& e = m.v.exch[t];
  const layout::StreamVars& U = t == 0 ? m.v.sec[0].s : m.v.exch[t - 1].out;
  const layout::StreamVars& O = e.out;
  const ExchangerResults res = exchanger_results(m, r.a, t);
  const double coils = m.coils(r.x, 1);
  // TLE mass, moles, Ck: the stream passes through.
  r.var(O.mass, "TLE_OUTLET_MASS") = r.get(m.v.total_hc) + r.get(m.v.steam);
  r.var(O.moles, "TLE_OUTLET_MOLES") = r.get(U.moles);
  for (std::size_t i = 0; i < O.comp.size() && i < U.comp.size(); ++i) {
    r.put(O.comp[i], r.get(U.comp[i]));
  }
  // TLE temp, pres, DP.
  double& temp = r.var(O.temp, "TLE_OUTLET_TEMP");
  temp = u.t_to_host(res.temp);
  double& dp = r.var(e.dp, "TLE_DP");
  dp = u.dp_to_host(res.dp);
  double& pres = r.var(O.pres, "TLE_OUTLET_PRES");
  pres = r.get(U.pres) - dp;
  // TLE enth, mvol.
  thermo(r, O, temp, pres, r.var(O.enth, "TLE_OUTLET_ENTH"), r.var(O.mvol, "TLE_OUTLET_MVOL"));
  // Approach temperatures and their log mean.
  const double shell = r.get(e.shell);
  double& left = r.var(e.left, "TLE_LEFT_APPR_TEMP");
  double& right = r.var(e.right, "TLE_RIGHT_APPR_TEMP");
  left = r.get(U.temp) - shell;
  right = temp - shell;
  double& lmtd = r.var(e.lmtd, "TLE_LMTD");
  lmtd = TEQ_LMTD(&left, &right);
  if (!(left > 0.0) || !(right > 0.0)) {
    // The gas cannot leave at or below the shell temperature: the exchanger's
    // area would be infinite, and the approach cannot be met.
    const std::string line =
        text::free_format({"WARNING (zub_spyroini): TLE", static_cast<int64_t>(t + 1),
                           "approach temperatures not positive -- left", left, "right", right});
    text::write_line(r.defout, line);
    text::write_line(r.unit, line);
  }
  // TLE heat absorbed, mapping loss, heat loss, heat total.
  double& duty = r.var(e.duty, "TLE_DUTY");
  duty = u.duty != 0.0 ? res.duty * coils / u.duty : 0.0;
  // TLE_MAPPING_LOSS = N_O f_h (H_U - H_O) - TLE_DUTY
  r.var(e.map_loss, "TLE_MAPPING_LOSS") =
      r.get(O.moles) * u.enth_flow * (r.get(U.enth) - r.get(O.enth)) - duty;
  heat_loss(r, e.heat_loss, e.heat_loss_off, e.heat_loss_param, duty);
  double& steam = r.var(e.duty_steam, "TLE_DUTY_STEAM");
  steam = duty - r.get(e.heat_loss);
  // TLE UA = TLE_DUTY_STEAM / TLE_LMTD, TLE U (100 unless set), TLE_AREA.
  double& ua = r.var(e.ua, "TLE_UA");
  ua = lmtd != 0.0 ? steam / lmtd : 0.0;
  r.default_to(e.u, kDefaultTleU);
  r.var(e.area, "TLE_AREA") = r.get(e.u) != 0.0 ? ua / r.get(e.u) : 0.0;
  // TLE coking rate: the mean of the zones' rates times its parameter.
  double rate = 0.0;
  const auto n = static_cast<double>(res.coking.size());
  for (double z : res.coking) {
    rate += u.coking != 0.0 ? z * r.get(e.cokingp) / u.coking / n : 0.0;
  }
  r.var(e.cokrate, "TLE_COKING_RATE") = rate;
}

}  // namespace zub::eval::init
