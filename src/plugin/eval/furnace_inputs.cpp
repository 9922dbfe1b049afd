#include "eval/furnace_inputs.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "furnace/packing.h"
#include "furnace_program.h"
#include "host_api.h"
#include "layout/layout.h"

namespace zub::eval {
namespace {

double at(const double* x, int64_t v) { return v > 0 ? x[v - 1] : 0.0; }

}  // namespace

double profile_thickness(int64_t i, int64_t n, double p, double intercept, double t) {
  if (n <= 1 || i >= n) return t;
  const double k = static_cast<double>(i - 1) / static_cast<double>(n - 1);
  return (std::pow(std::fabs(p), k - 1.0) * (1.0 - intercept) * k + intercept) * t;
}

std::vector<double> feed_vector(const Model& m, const FurnaceArrays& a) {
  const furnace::VectorShape vs = furnace::vector_shape(m.b.nspyro());
  std::vector<double> v(static_cast<std::size_t>(vs.length + vs.tail), 0.0);
  furnace::FeedComposition feed{a.fdwf, m.b.incomp, m.b.inmap, m.b.iwater};
  furnace::pack_composition(m.b.nspyro(), v, 1, {}, -1, feed);
  return v;
}

double last_tube_temp(const Model& m, const FurnaceArrays& a, int c) {
  const int64_t nt = m.k.last_tube_only ? 1 : m.b.ntubes[static_cast<std::size_t>(c - 1)];
  return a.spyout[static_cast<std::size_t>(m.spyout_offset(c) + m.k.out_ttemp + nt - 1)];
}

double last_tube_pres(const Model& m, const FurnaceArrays& a, int c, double inlet_pres_furnace) {
  const auto o = static_cast<std::size_t>(m.spyout_offset(c));
  if (m.k.last_tube_only) {
    return inlet_pres_furnace - a.spyout[o + static_cast<std::size_t>(m.k.out_coil_dp - 1)];
  }
  const int64_t nt = m.b.ntubes[static_cast<std::size_t>(c - 1)];
  return a.spyout[o + static_cast<std::size_t>(m.k.out_pres + nt - 1)];
}

bool stream_thermo(const Model& m, const double* x, const layout::StreamVars& s,
                   const std::vector<int64_t>& numbers, double t, double p, double& h, double& v) {
  if (numbers.size() < s.comp.size()) return false;
  const std::vector<double> z = values_at(x, s.comp);
  return stream_thermo(m, z, numbers, t, p, h, v);
}

bool stream_thermo(const Model& m, std::span<const double> z, const std::vector<int64_t>& numbers,
                   double t, double p, double& h, double& v) {
  const auto n = static_cast<int64_t>(z.size());
  if (static_cast<int64_t>(numbers.size()) < n) return false;
  const int64_t phase = m.b.iphase == kPhaseLiquid ? kPhaseLiquid : kPhaseVapour;
  int64_t status = 0;
  double hh = 0.0, vv = 0.0;
  TEQ_THERMO(&n, numbers.data(), z.data(), &t, &p, &phase, &hh, &vv, &status);
  if (status != 0) return false;
  h = hh;
  v = vv;
  return true;
}

std::vector<double> values_at(const double* x, const std::vector<int64_t>& vars) {
  std::vector<double> v;
  v.reserve(vars.size());
  for (int64_t p : vars) v.push_back(at(x, p));
  return v;
}

SectionInlet fill_section_inputs(const Model& m, FurnaceArrays& a, const double* x, int c,
                                 int64_t igeom, double msg_unit) {
  const BlockData& b = m.b;
  const KindTables& k = m.k;
  const Units& u = b.units;
  const layout::SectionVars& s = m.v.sec[static_cast<std::size_t>(c - 1)];
  double* in = a.spyin.data() + m.spyin_offset(c);
  auto put = [&](int64_t pos, double value) {
    if (pos >= 1 && pos <= k.spyin_len) in[pos - 1] = value;
  };
  // Composition vector of the stream that enters the section: the block's
  // feed for the first section, the yields of the section before (its
  // SPYOUT, computed just before) for the radiant coil after a convection
  // section, so that each section cracks only what reaches it.
  furnace::FeedComposition feed{a.fdwf, b.incomp, b.inmap, b.iwater};
  const std::span<double> in_span(in, static_cast<std::size_t>(k.spyin_len));
  if (c != feed_section(b)) {
    const std::span<const double> upstream(a.spyout.data() + m.spyout_offset(c + 1),
                                           static_cast<std::size_t>(k.spyout_len));
    furnace::pack_composition(b.nspyro(), in_span, k.in_comp, upstream, 0, feed);
  } else {
    furnace::pack_composition(b.nspyro(), in_span, k.in_comp, {}, -1, feed);
  }

  // The section's inlet: the block inlet (or the venturi outlet before the
  // radiant coil) for the first section, else the previous section's outlet.
  SectionInlet inlet;
  const bool first = c == b.nkind;
  const bool venturi_here = b.ivent != 0 && c == 1;
  double t_f = 0, p_f = 0;
  if (venturi_here) {
    inlet.temp = at(x, m.v.ven.temp);
    inlet.pres = at(x, m.v.ven.pres);
    t_f = u.t_to_furnace(inlet.temp);
    p_f = u.p_to_furnace(inlet.pres);
  } else if (first) {
    inlet.temp = at(x, m.v.inlet.temp);
    inlet.pres = at(x, m.v.inlet.pres);
    t_f = u.t_to_furnace(inlet.temp);
    p_f = u.p_to_furnace(inlet.pres);
  } else {
    // After the convection section: its last tube's outlet, less the
    // crossover's pressure drop where that is an input.
    const double p_prev_in =
        a.spyin[static_cast<std::size_t>(m.spyin_offset(c + 1) + k.in_pres - 1)];
    t_f = last_tube_temp(m, a, c + 1);
    p_f = last_tube_pres(m, a, c + 1, p_prev_in);
    if (k.kind > 2) p_f -= at(x, m.v.sec[static_cast<std::size_t>(c)].tl_dp) * u.p_scale;
    inlet.temp = u.t_to_host(t_f);
    inlet.pres = u.p_to_host(p_f);
  }
  const int64_t nt = b.ntubes[static_cast<std::size_t>(c - 1)];
  const double coils = m.coils(x, c);
  const double steps = at(x, s.steps);
  const double total = total_feed(m, x, a.feed_sums);
  // Hydrocarbon feed per coil in furnace units: f_mass x total / coils.
  put(k.in_hc, coils != 0.0 ? u.mass * total / coils : 0.0);
  put(k.in_ratio, at(x, m.v.steam_hc));
  put(k.in_pres, p_f);
  put(k.in_temp, t_f);
  put(k.in_wall, u.t_to_furnace(at(x, s.rwt)));
  put(k.in_steps, steps);
  put(k.in_fluxp, at(x, s.fluxp));
  put(k.in_htc, at(x, s.htc));
  put(k.in_fouling, at(x, s.fouling));
  put(k.in_coke_k, at(x, s.cokek));
  // The coking-rate multiplier stays 1 here: the residuals apply
  // COKING_RATE_PARAM to the furnace's coking rates (as for the exchangers),
  // so that it acts once and the furnace outputs depend on the furnace inputs
  // only.
  put(k.in_coking, 1.0);
  put(k.in_friction, at(x, s.fric));
  // Coke thickness per tube (furnace length units).
  const double last = at(x, s.coke.empty() ? 0 : s.coke.back());
  for (int64_t i = 1; i <= nt && i <= FP_MAX_TUBES; ++i) {
    double t = last;
    if (i < nt) {
      t = b.iopt[3] == 0 ? profile_thickness(i, nt, at(x, s.profp), at(x, s.profi), last)
                         : at(x, s.coke[static_cast<std::size_t>(i - 1)]);
    }
    put(k.in_coke_base + i, t * u.length);
  }
  // Header.
  const double run_code = static_cast<double>(nt) * steps + kRunCodeBase;
  if (k.kind <= 2) {
    put(FP_K12_IN_SELECT, FP_USRRAD_COIL);
    put(FP_K12_IN_UNIT, msg_unit);
    put(FP_K12_IN_RUNCODE, run_code);
    put(FP_K12_IN_GEOMETRY, at(x, m.v.feed_type));
  } else if (k.kind <= 4) {
    a.spyin0 = {msg_unit, run_code, at(x, m.v.geom)};
  } else {
    put(FP_K56_IN_UNIT, msg_unit);
    put(FP_K56_IN_KIND, static_cast<double>(k.kind));
    put(FP_K56_IN_MODEL, kK56Model);
    put(6, 0.0);
    put(8, 0.0);
    put(FP_K56_IN_TOL, kK56Tolerance);
    const bool six = k.kind == 6;
    put(six ? kK6ZeroA : kK5ZeroA, 0.0);
    put(six ? kK6ZeroB : kK5ZeroB, 0.0);
  }
  (void)igeom;
  // Exchangers computed by the coil routine: section 1 carries their inputs.
  if (k.tles_in_routine && c == 1) {
    const auto& tw = ZUB_TLEWATER;
    const int64_t zones = std::clamp<int64_t>(b.iopt[0], 0, FP_MAX_TLE_ZONES);
    for (int64_t t = 1; t <= FP_MAX_TLES; ++t) {
      const int64_t base = k.in_tle_base + FP_K56_TLE_IN_LEN * (t - 1);
      for (int64_t j = 1; j <= FP_K56_TLE_IN_LEN; ++j) put(base + j, 0.0);
      if (t > static_cast<int64_t>(m.v.exch.size())) continue;  // absent
      const layout::ExchangerVars& e = m.v.exch[static_cast<std::size_t>(t - 1)];
      put(base + FP_K56_TLE_IN_PRESENT, 1.0);
      // The shell (boiling-water) temperature: the exchanger's variable, the
      // same one that its approach residuals use.
      put(base + FP_K56_TLE_IN_WATER_TEMP, u.t_to_furnace(at(x, e.shell)));
      put(base + FP_K56_TLE_IN_WATER_PRES, tw[3 + t - 1]);
      put(base + FP_K56_TLE_IN_WATER_FLOW, tw[6 + t - 1] * u.mass);
      for (int64_t z = 1; z <= zones; ++z) {
        put(base + FP_K56_TLE_IN_COKE_BASE + z, at(x, e.coke) * u.length);
      }
      put(base + FP_K56_TLE_IN_U_INSIDE, at(x, e.inside_u));
      put(base + FP_K56_TLE_IN_U_OUTSIDE, at(x, e.outside_u));
      // The coking-rate parameter is applied to the results by the block.
      put(base + FP_K56_TLE_IN_COKING, 1.0);
      put(base + FP_K56_TLE_IN_FRICTION, at(x, e.fric));
    }
  }
  return inlet;
}

// The inlet of exchanger t (kinds 3-4, after the coil) from the computed
// outlet upstream, like its composition: exchanger 1 takes the last tube's
// outlet temperature and its outlet pressure less the transfer-line drop,
//   P_in = P_last - TRANSFER_LINE_DP x pressure scale,
// exchanger t > 1 the outlet temperature of exchanger t - 1 and its inlet
// pressure less its drop. At a converged point these are the effluent's (and
// the previous outlet's) variables; taking them from the computation keeps the
// exchanger results dependent on the furnace inputs and the exchanger
// parameters only, the columns that the exchanger rows of the pattern hold.
void chain_exchanger_inlet(const Model& m, FurnaceArrays& a, const double* x, std::size_t t) {
  const Units& u = m.b.units;
  const int64_t len = a.tlx_in_len(m), lout = a.tlx_out_len(m);
  double* in = a.tlxin.data() + static_cast<int64_t>(t) * len;
  if (t == 0) {
    const double p_in = a.spyin[static_cast<std::size_t>(m.spyin_offset(1) + m.k.in_pres - 1)];
    in[FP_TLX_IN_TEMP - 1] = last_tube_temp(m, a, 1);
    in[FP_TLX_IN_PRES - 1] = last_tube_pres(m, a, 1, p_in) - at(x, m.v.sec[0].tl_dp) * u.p_scale;
    return;
  }
  const double* prev_in = a.tlxin.data() + static_cast<int64_t>(t - 1) * len;
  const double* prev_out = a.tlxout.data() + static_cast<int64_t>(t - 1) * lout;
  in[FP_TLX_IN_TEMP - 1] = prev_out[FP_TLE_OUT_TEMP - 1];
  in[FP_TLX_IN_PRES - 1] = prev_in[FP_TLX_IN_PRES - 1] - prev_out[FP_TLE_OUT_DP - 1];
}

void fill_exchanger_inputs(const Model& m, FurnaceArrays& a, const double* x) {
  const BlockData& b = m.b;
  const Units& u = b.units;
  const int64_t zones = std::clamp<int64_t>(b.iopt[0], 0, FP_MAX_TLE_ZONES);
  const auto nx = m.v.exch.size();
  if (m.k.kind <= 2) {
    std::fill(a.tlxin.begin(), a.tlxin.end(), 0.0);
    for (std::size_t t = 0; t < nx && t < static_cast<std::size_t>(FP_MAX_TLES); ++t) {
      const layout::ExchangerVars& e = m.v.exch[t];
      double* in = a.tlxin.data() + FP_K12_TLX_LEN * t;
      in[FP_K12_TLX_IN_PRESENT - 1] = 1.0;
      in[FP_K12_TLX_IN_SHELL_TEMP - 1] = u.t_to_furnace(at(x, e.shell));
      in[FP_K12_TLX_IN_U_INSIDE - 1] = at(x, e.inside_u);
      in[FP_K12_TLX_IN_U_OUTSIDE - 1] = at(x, e.outside_u);
      in[FP_K12_TLX_IN_COKE - 1] = at(x, e.coke) * u.length;
    }
    return;
  }
  const int64_t len = a.tlx_in_len(m);
  const double coils = m.coils(x, 1);
  const double total = total_feed(m, x, a.feed_sums);
  for (std::size_t t = 0; t < nx; ++t) {
    const layout::ExchangerVars& e = m.v.exch[t];
    std::span<double> in(a.tlxin.data() + static_cast<int64_t>(t) * len,
                         static_cast<std::size_t>(len));
    std::fill(in.begin(), in.end(), 0.0);
    // Inlet stream: the effluent, or the previous exchanger's outlet; the
    // block inlet for a single exchanger that cools the inlet stream.
    const bool from_inlet = b.ntles < 0;
    const layout::StreamVars& s =
        from_inlet ? m.v.inlet : (t == 0 ? m.v.sec[0].s : m.v.exch[t - 1].out);
    furnace::FeedComposition feed{a.fdwf, b.incomp, b.inmap, b.iwater};
    if (from_inlet || m.b.nkind < 1) {
      furnace::pack_composition(b.nspyro(), in, FP_TLX_IN_COMP, {}, -1, feed);
    } else {
      furnace::pack_composition(
          b.nspyro(), in, FP_TLX_IN_COMP,
          std::span<const double>(a.spyout.data(), static_cast<std::size_t>(m.k.spyout_len)), 0,
          feed);
    }
    in[FP_TLX_IN_HC_FLOW - 1] = coils != 0.0 ? u.mass * total / coils : 0.0;
    in[FP_TLX_IN_STEAM_RATIO - 1] = at(x, m.v.steam_hc);
    if (from_inlet || m.b.nkind < 1) {
      in[FP_TLX_IN_TEMP - 1] = u.t_to_furnace(at(x, s.temp));
      in[FP_TLX_IN_PRES - 1] = u.p_to_furnace(at(x, s.pres));
    } else {
      chain_exchanger_inlet(m, a, x, t);
    }
    in[FP_TLX_IN_SHELL_TEMP - 1] = u.t_to_furnace(at(x, e.shell));
    in[FP_TLX_IN_U_INSIDE - 1] = at(x, e.inside_u);
    in[FP_TLX_IN_U_OUTSIDE - 1] = at(x, e.outside_u);
    in[FP_TLX_IN_FRICTION - 1] = at(x, e.fric);
    // The coking-rate parameter is applied to the results by the block.
    in[FP_TLX_IN_COKING - 1] = 1.0;
    for (int64_t z = 1; z <= zones; ++z) {
      in[static_cast<std::size_t>(FP_TLX_IN_COKE_BASE + z - 1)] = at(x, e.coke) * u.length;
    }
  }
}

}  // namespace zub::eval
