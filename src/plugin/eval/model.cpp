#include "eval/model.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "block/record.h"
#include "furnace/packing.h"
#include "furnace/state.h"
#include "furnace_program.h"
#include "layout/lists.h"

namespace zub::eval {

KindTables kind_tables(int64_t ispysub, int64_t ntles) {
  KindTables t;
  static_cast<fp_positions&>(t) = fp_positions_of(ispysub);
  t.kind = ispysub;
  const bool with_tles = (ispysub == 5 || ispysub == 6) && ntles >= 1;
  t.spyin_len = fp_spyin_len(ispysub, with_tles ? 1 : 0);
  t.spyout_len = fp_spyout_len(ispysub, with_tles ? 1 : 0);
  t.valid = t.spyin_len > 0;
  if (!t.valid) return t;
  t.tles_in_routine = with_tles;
  if (ispysub <= 2) {
    t.tlx_in_len = kTlxInLenK12;
    t.tlx_out_len = kTlxOutLenK12;
    t.extra_len1 = kExtraLen1K12;
    t.extra_len2 = kExtraLen2K12;
  } else if (ispysub <= 4) {
    t.tlx_in_len = kTlxInLenK34;
    t.tlx_out_len = kTlxOutLenK34;
    t.extra_len1 = kExtraLen1K34;
    t.extra_len2 = kExtraLen2K34;
  } else {
    t.tlx_in_len = kTlxInLenK56;
    t.tlx_out_len = kTlxOutLenK56;
    // SPYDEL copies; SPYJAC stays in the process-wide arrays (the linearised
    // evaluations only read it).
    t.extra_len1 = t.spyin_len;
    t.extra_len2 = 0;
  }
  return t;
}

std::span<const int64_t> BlockData::feed_components(int64_t f) const {
  const auto uf = static_cast<std::size_t>(f);
  if (f < 0 || uf + 1 >= feedptr.size()) return {};
  const int64_t first = feedptr[uf], end = feedptr[uf + 1];
  if (first < 1 || end < first || end - 1 > static_cast<int64_t>(feedcomp.size())) return {};
  return std::span<const int64_t>(feedcomp).subspan(static_cast<std::size_t>(first - 1),
                                                    static_cast<std::size_t>(end - first));
}

namespace {

template <class T, class S>
std::vector<T> copy_of(S view) {
  return std::vector<T>(view.begin(), view.end());
}

int64_t position_of(const std::vector<int64_t>& list, int64_t value) {
  auto it = std::find(list.begin(), list.end(), value);
  return it == list.end() ? -1 : static_cast<int64_t>(it - list.begin());
}

}  // namespace

std::optional<Model> build_model(int64_t iblk) {
  using namespace block;
  Model m;
  BlockData& b = m.b;
  b.iblk = iblk;
  auto ispyro = ints(slot(iblk, kSlotIspyro), 3);
  auto iopt = ints(slot(iblk, kSlotIopt), 4);
  if (ispyro.size() != 3 || iopt.size() != 4) return std::nullopt;
  std::copy(ispyro.begin(), ispyro.end(), b.ispyro.begin());
  std::copy(iopt.begin(), iopt.end(), b.iopt.begin());
  b.nkind = std::clamp<int64_t>(slot(iblk, kSlotNkind), 0, 2);
  b.nconfig = slot(iblk, kSlotNconfig);
  auto nt = ints(slot(iblk, kSlotNtubes), b.nkind);
  std::copy(nt.begin(), nt.end(), b.ntubes.begin());
  b.ntles = slot(iblk, kSlotNtles);
  b.ivent = slot(iblk, kSlotIvent);
  b.icotopt = slot(iblk, kSlotIcotopt);
  b.nfeeds = std::max<int64_t>(slot(iblk, kSlotNfeeds), 0);
  b.maxcomp = slot(iblk, kSlotMaxcomp);
  b.ncompin = std::max<int64_t>(slot(iblk, kSlotNcompin), 0);
  b.ncompout = std::max<int64_t>(slot(iblk, kSlotNcompout), 0);
  b.iwater = slot(iblk, kSlotIwater);
  b.iphase = slot(iblk, kSlotIphase);
  b.idebug = slot(iblk, kSlotIdebug);
  b.incomp = copy_of<int64_t>(ints(slot(iblk, kSlotIncomp), b.ncompin));
  b.inmap = copy_of<int64_t>(ints(slot(iblk, kSlotInmap), b.ncompin));
  b.outcomp = copy_of<int64_t>(ints(slot(iblk, kSlotOutcomp), b.ncompout));
  b.outmap = copy_of<int64_t>(ints(slot(iblk, kSlotOutmap), config::kOutMapDim));
  b.feedptr = copy_of<int64_t>(ints(slot(iblk, kSlotFeedptr), b.nfeeds + 1));
  const int64_t nfc = b.feedptr.empty() ? 0 : std::max<int64_t>(b.feedptr.back(), 1);
  b.feedcomp = copy_of<int64_t>(ints(slot(iblk, kSlotFeedcomp), nfc));
  b.feedbasis = copy_of<int64_t>(ints(slot(iblk, kSlotFeedbasis), b.nfeeds));
  b.mwin = copy_of<double>(doubles(slot(iblk, kSlotMwin), b.ncompin));
  b.mwout = copy_of<double>(doubles(slot(iblk, kSlotMwout), b.ncompout));
  if (static_cast<int64_t>(b.incomp.size()) != b.ncompin ||
      static_cast<int64_t>(b.outcomp.size()) != b.ncompout ||
      static_cast<int64_t>(b.mwin.size()) != b.ncompin ||
      static_cast<int64_t>(b.mwout.size()) != b.ncompout ||
      static_cast<int64_t>(b.inmap.size()) != b.ncompin ||
      b.outmap.size() != static_cast<std::size_t>(config::kOutMapDim) ||
      static_cast<int64_t>(b.feedptr.size()) != b.nfeeds + 1) {
    return std::nullopt;
  }
  auto uc = doubles(slot(iblk, kSlotUconv), config::kUConvLen);
  auto us = doubles(slot(iblk, kSlotUconvus), config::kUConvUsLen);
  if (uc.size() != static_cast<std::size_t>(config::kUConvLen) ||
      us.size() != static_cast<std::size_t>(config::kUConvUsLen)) {
    return std::nullopt;
  }
  Units& u = b.units;
  u.mass = uc[0];
  u.molar = uc[1];
  u.t_scale = uc[2];
  u.t_offset = uc[3];
  u.p_scale = uc[4];
  u.p_offset = uc[5];
  u.htc = uc[6];
  u.area = uc[7];
  u.duty = uc[8];
  u.flux = uc[9];
  u.length = uc[10];
  u.coking = uc[11];
  u.mole_to_mass = us[0];
  u.enth_flow = us[1];

  m.k = kind_tables(b.ispysub(), b.ntles);
  m.water_in = position_of(b.incomp, b.iwater);
  m.water_out = position_of(b.outcomp, b.iwater);

  // The layout generator gives the positions; the labels only make names.
  layout::Shape s;
  s.ispysub = b.ispysub();
  s.regressed = b.ispyro[2] > 0;
  s.coke_option = b.iopt[3];
  s.nkind = b.nkind;
  s.ntubes = b.ntubes;
  s.ntles = b.ntles;
  s.ivent = b.ivent;
  s.icotopt = b.icotopt;
  s.nfeeds = b.nfeeds;
  s.ncompin = b.ncompin;
  s.ncompout = b.ncompout;
  layout::Labels lab;
  for (int64_t i = 0; i < b.ncompin; ++i) lab.in.push_back("I" + std::to_string(i + 1));
  for (int64_t i = 0; i < b.ncompout; ++i) lab.out.push_back("O" + std::to_string(i + 1));
  for (int64_t f = 0; f < b.nfeeds; ++f) {
    auto comps = b.feed_components(f);
    s.feed_counts.push_back(static_cast<int64_t>(comps.size()));
    lab.feed.push_back("F" + std::to_string(f + 1));
    std::vector<std::string> names;
    for (int64_t c : comps) names.push_back("I" + std::to_string(c));
    lab.feed_comps.push_back(std::move(names));
  }
  lab.water_in = m.water_in;
  lab.water_out = m.water_out;
  layout::Layout lay = layout::build_layout(s, lab);
  m.v = std::move(lay.roles);
  m.nvar = static_cast<int64_t>(lay.vars.size());
  m.neq = static_cast<int64_t>(lay.eqs.size());
  m.nnz = static_cast<int64_t>(lay.columns.size());
  return m;
}

double Model::coils(const double* x, int c) const {
  const double passes = v.passes > 0 ? x[v.passes - 1] : 1.0;
  if (c == 2) return passes;
  const double per_pass = v.coils > 0 ? x[v.coils - 1] : 0.0;
  return b.nkind >= 2 ? passes * per_pass : per_pass;
}

// ------------------------------------------------------------ furnace arrays

int64_t FurnaceArrays::tlx_in_len(const Model& m) const {
  return m.k.kind <= 2 ? kTlxInLenK12 : static_cast<int64_t>(FP_TLXIN_LEN);
}
int64_t FurnaceArrays::tlx_out_len(const Model& m) const {
  return m.k.kind <= 2 ? kTlxOutLenK12 : static_cast<int64_t>(FP_TLXOUT_LEN);
}

void FurnaceArrays::fit(const Model& m) {
  auto size = [](std::vector<double>& v, int64_t n) {
    if (static_cast<int64_t>(v.size()) != n) v.assign(static_cast<std::size_t>(std::max<int64_t>(n, 0)), 0.0);
  };
  const int64_t nk = std::max<int64_t>(m.b.nkind, 1);
  size(spyin, nk * m.k.spyin_len);
  size(spyout, nk * m.k.spyout_len);
  const bool derivs = m.k.kind == 5 || m.k.kind == 6;
  size(spydel, derivs ? nk * m.k.spyin_len : 0);
  size(spyjac, derivs ? nk * m.k.spyin_len * m.k.spyout_len : 0);
  const int64_t ntl = std::max<int64_t>(m.v.exch.size(), 1);
  size(tlxin, ntl * tlx_in_len(m));
  size(tlxout, ntl * tlx_out_len(m));
  size(usrwk1, kUsrWk1Len);
  size(usrwk2, kUsrWk2Len);
  size(fdwf, m.b.ncompin + 1);
  size(feed_sums, m.b.nfeeds);
  ispyro = m.b.ispyro;
}

WorkArrays& work_arrays() {
  static WorkArrays w;
  return w;
}

// ------------------------------------------------------------ feeds

namespace {

double at(const double* x, int64_t v) { return v > 0 ? x[v - 1] : 0.0; }

// The composition value of component j (0-based) of feed f, divided by the
// feed's sum; 1 for a one-component feed.
double feed_fraction(const Model& m, const double* x, const std::vector<double>& sums, int64_t f,
                     std::size_t j) {
  const auto uf = static_cast<std::size_t>(f);
  const auto& wf = m.v.feed_wf[uf];
  if (wf.empty()) return 1.0;
  const double sum = uf < sums.size() ? sums[uf] : 1.0;
  return j < wf.size() && sum != 0.0 ? at(x, wf[j]) / sum : 0.0;
}

}  // namespace

void compute_feed_sums(const Model& m, const double* x, std::vector<double>& sums) {
  sums.assign(static_cast<std::size_t>(m.b.nfeeds), 1.0);
  for (int64_t f = 0; f < m.b.nfeeds; ++f) {
    const auto& wf = m.v.feed_wf[static_cast<std::size_t>(f)];
    if (wf.empty()) continue;
    double s = 0.0;
    for (int64_t v : wf) s += at(x, v);
    sums[static_cast<std::size_t>(f)] = s;
  }
}

double total_feed(const Model& m, const double* x, const std::vector<double>& sums) {
  const BlockData& b = m.b;
  double total = 0.0;
  if (b.nfeeds >= 1) {
    // sum_f R_f (1 - w_f), w_f the feed's water fraction
    for (int64_t f = 0; f < b.nfeeds; ++f) {
      auto comps = b.feed_components(f);
      double water = 0.0;
      for (std::size_t j = 0; j < comps.size(); ++j) {
        if (comps[j] - 1 == m.water_in) water += feed_fraction(m, x, sums, f, j);
      }
      total += at(x, m.v.rates[static_cast<std::size_t>(f)]) * (1.0 - water);
    }
    return total;
  }
  // sum over non-water c of x_c MW_c N_in f_m
  for (int64_t c = 0; c < b.ncompin; ++c) {
    if (c == m.water_in) continue;
    const auto uc = static_cast<std::size_t>(c);
    total += at(x, m.v.inlet.comp[uc]) * b.mwin[uc] * at(x, m.v.inlet.moles) *
             b.units.mole_to_mass;
  }
  return total;
}

void compute_fdwf(const Model& m, const double* x, const std::vector<double>& sums,
                  std::vector<double>& fdwf) {
  const BlockData& b = m.b;
  const auto n = static_cast<std::size_t>(b.ncompin);
  std::vector<double> mass(n, 0.0);
  double water = 0.0;
  if (b.nfeeds >= 1) {
    // m_c = sum over the feeds holding c of R_f x_{f,c}
    for (int64_t f = 0; f < b.nfeeds; ++f) {
      auto comps = b.feed_components(f);
      const double rate = at(x, m.v.rates[static_cast<std::size_t>(f)]);
      for (std::size_t j = 0; j < comps.size(); ++j) {
        const int64_t c = comps[j] - 1;
        if (c < 0 || c >= b.ncompin) continue;
        const double mc = rate * feed_fraction(m, x, sums, f, j);
        if (c == m.water_in)
          water += mc;
        else
          mass[static_cast<std::size_t>(c)] += mc;
      }
    }
  } else {
    for (std::size_t c = 0; c < n; ++c) {
      if (static_cast<int64_t>(c) == m.water_in) continue;
      mass[c] = at(x, m.v.inlet.comp[c]) * b.mwin[c] * at(x, m.v.inlet.moles) *
                b.units.mole_to_mass;
    }
  }
  double dry = 0.0, moles = 0.0;
  for (std::size_t c = 0; c < n; ++c) {
    if (static_cast<int64_t>(c) == m.water_in) continue;
    dry += mass[c];
    if (b.mwin[c] != 0.0) moles += mass[c] / b.mwin[c];
  }
  fdwf.assign(n + 1, 0.0);
  std::size_t k = 0;
  for (std::size_t c = 0; c < n; ++c) {
    if (static_cast<int64_t>(c) == m.water_in) continue;
    if (k < n) fdwf[k++] = dry != 0.0 ? mass[c] / dry : 0.0;
  }
  if (n >= 1) fdwf[n - 1] = water;
  // FDWF(NCOMPIN + 1) = dry mass / dry moles
  fdwf[n] = moles != 0.0 ? dry / moles : 0.0;
}

// ------------------------------------------------------------ furnace inputs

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
  if (c < b.nkind) {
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
    const double p_prev_in = a.spyin[static_cast<std::size_t>(m.spyin_offset(c + 1) + k.in_pres - 1)];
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
    in[FP_TLX_IN_PRES - 1] =
        last_tube_pres(m, a, 1, p_in) - at(x, m.v.sec[0].tl_dp) * u.p_scale;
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
    std::span<double> in(a.tlxin.data() + static_cast<int64_t>(t) * len, static_cast<std::size_t>(len));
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
      furnace::pack_composition(b.nspyro(), in, FP_TLX_IN_COMP,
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
