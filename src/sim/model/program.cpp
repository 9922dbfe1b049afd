#include "program.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "furnace_positions.h"
#include "furnace_program.h"

namespace furnace_sim {
namespace {

// Positions of one routine kind (the shared table of furnace_positions.h), the
// component order of its composition vector and how many entries are read.
struct Layout {
  int kind = 0;
  VectorOrder order = VectorOrder::k130;
  int comp = 0, comp_read = 0;  // first composition entry, entries read
  int hc = 0, ratio = 0, pres = 0, temp = 0, wall = 0, steps = 0, fluxp = 0, htc = 0;
  int fouling = 0, coke_k = 0, coking = 0, friction = 0, coke_base = 0;
  int tle_in = 0, tle_out = 0;  // kinds 5-6
  // Outputs.
  int cot = 0, heat = 0, ntubes = 0, ttemp = 0, pres_out = 0, coking_out = 0, tmt = 0;
  int flux = 0, summary = 0;
  bool last_tube_only = false;
};

Layout layout(int kind) {
  const fp_positions p = fp_positions_of(kind);
  if (p.kind == 0) throw std::invalid_argument("unknown routine kind " + std::to_string(kind));
  auto i = [](int64_t v) { return static_cast<int>(v); };
  Layout l;
  l.kind = kind;
  l.order =
      kind <= 2 ? VectorOrder::k130_usrrad : (kind == 6 ? VectorOrder::k213 : VectorOrder::k130);
  l.comp = i(p.in_comp);
  l.hc = i(p.in_hc);
  l.ratio = i(p.in_ratio);
  l.pres = i(p.in_pres);
  l.temp = i(p.in_temp);
  l.wall = i(p.in_wall);
  l.steps = i(p.in_steps);
  l.fluxp = i(p.in_fluxp);
  l.htc = i(p.in_htc);
  l.fouling = i(p.in_fouling);
  l.coke_k = i(p.in_coke_k);
  l.coking = i(p.in_coking);
  l.friction = i(p.in_friction);
  l.coke_base = i(p.in_coke_base);
  l.tle_in = i(p.in_tle_base);
  l.tle_out = i(p.out_tle_base);
  l.cot = i(p.out_cot);
  l.heat = i(p.out_heat);
  l.ntubes = i(p.out_ntubes);
  l.ttemp = i(p.out_ttemp);
  l.pres_out = i(p.out_pres);
  l.coking_out = i(p.out_coking);
  l.tmt = i(p.out_tmt);
  l.flux = i(p.out_flux);
  l.summary = i(p.out_summary);
  l.last_tube_only = p.last_tube_only != 0;
  // Yields share the output vector with the coil results from the coil
  // outlet temperature on, so 128 positions (213 in the long order) are read.
  l.comp_read = l.order == VectorOrder::k213 ? 213 : 128;
  return l;
}

class InputError : public std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The inputs of one coil call in model terms.
struct Decoded {
  std::vector<double> w;  // weight entries of the positions read (water entry left out)
  double s = 0.0;         // their sum
  std::vector<double> x;  // mass fraction of the dry feed per model component
  double hc = 0.0;        // kg/s per coil
  CoilInputs in;
};

double at(std::span<const double> v, int pos) { return v[static_cast<std::size_t>(pos - 1)]; }
double& at(std::span<double> v, int pos) { return v[static_cast<std::size_t>(pos - 1)]; }

// The inputs other than the composition (d.x and d.w decoded already).
void decode_operating(const Layout& l, const CoilModel& m, std::span<const double> spyin,
                      Decoded& d) {
  const ComponentSet& cs = m.components();
  d.hc = at(spyin, l.hc) / 3600.0;
  const double ratio = at(spyin, l.ratio);
  if (!(d.hc > 0.0) || !std::isfinite(d.hc))
    throw InputError("the hydrocarbon flow must be positive");
  if (!(ratio >= 0.0) || !std::isfinite(ratio)) throw InputError("negative steam ratio");
  const double t = at(spyin, l.temp), p = at(spyin, l.pres), tw = at(spyin, l.wall);
  if (!(t > -kZeroC) || !(p > 0.0) || !(tw > -kZeroC)) {
    throw InputError("inlet temperature, inlet pressure or wall temperature out of range");
  }
  CoilInputs& in = d.in;
  in.t_in = t + kZeroC;
  in.p_in = p * kKgCm2;
  in.t_wall = tw + kZeroC;
  in.steps = at(spyin, l.steps);
  if (!(in.steps >= 0.5) || in.steps > 1.0e4) throw InputError("integration steps out of range");
  in.flux_profile = at(spyin, l.fluxp);
  in.heat_transfer = at(spyin, l.htc);
  in.fouling = at(spyin, l.fouling);
  in.coke_conductivity = at(spyin, l.coke_k);
  in.coking = at(spyin, l.coking);
  in.friction = at(spyin, l.friction);
  const std::size_t nt = m.data().tubes.size();
  in.coke.resize(nt);
  for (std::size_t k = 0; k < nt; ++k)
    in.coke[k] = at(spyin, l.coke_base + static_cast<int>(k) + 1);
  in.mass.assign(cs.size(), 0.0);
  for (std::size_t c = 0; c < cs.size(); ++c) in.mass[c] = d.x[c] * d.hc;
  in.mass[cs.water] = ratio * d.hc;
}

Decoded decode(const Layout& l, const CoilModel& m, std::span<const double> spyin) {
  const ComponentSet& cs = m.components();
  Decoded d;
  d.w.assign(static_cast<std::size_t>(l.comp_read), 0.0);
  d.x.assign(cs.size(), 0.0);
  // Entries below zero by round-off of the composition's total count as zero.
  std::vector<double> entries(static_cast<std::size_t>(l.comp_read));
  for (int p = 0; p < l.comp_read; ++p)
    entries[static_cast<std::size_t>(p)] = at(spyin, l.comp + p);
  if (!clip_round_off(entries)) throw InputError("negative or invalid composition entry");
  for (int p = 0; p < l.comp_read; ++p) {
    const double v = entries[static_cast<std::size_t>(p)];
    const int c = cs.of_position[static_cast<std::size_t>(p)];
    if (c < 0 || static_cast<std::size_t>(c) == cs.water) continue;
    d.w[static_cast<std::size_t>(p)] = v;
    d.s += v;
  }
  if (!(d.s > 0.0)) throw InputError("the feed composition sums to zero");
  for (int p = 0; p < l.comp_read; ++p) {
    const int c = cs.of_position[static_cast<std::size_t>(p)];
    if (c >= 0) d.x[static_cast<std::size_t>(c)] += d.w[static_cast<std::size_t>(p)] / d.s;
  }
  d.x[cs.water] = 0.0;
  decode_operating(l, m, spyin, d);
  return d;
}

// The inputs of a call whose composition entries are those `like` was
// decoded from: its composition, the other inputs from spyin.
Decoded decode_like(const Layout& l, const CoilModel& m, const Decoded& like,
                    std::span<const double> spyin) {
  Decoded d = like;
  decode_operating(l, m, spyin, d);
  return d;
}

// Yields of the dry effluent, weight percent, by position: a reacting position
// carries its species' outlet flow, an inert position its own inlet share.
void encode_yields(const Layout& l, const CoilModel& m, const Decoded& d,
                   std::span<const double> out_mass, std::span<double> spyout, double* dry_out) {
  const ComponentSet& cs = m.components();
  double dry = 0.0;
  for (std::size_t c = 0; c < cs.size(); ++c) {
    if (c != cs.water) dry += out_mass[c];
  }
  *dry_out = dry;
  for (int p = 0; p < l.comp_read; ++p) {
    const auto pu = static_cast<std::size_t>(p);
    const int c = cs.of_position[pu];
    double y = 0.0;
    if (c >= 0 && static_cast<std::size_t>(c) != cs.water) {
      y = cs.reacting_position[pu] ? out_mass[static_cast<std::size_t>(c)] : d.hc * d.w[pu] / d.s;
    }
    at(spyout, FP_OUT_YIELDS + p) = 100.0 * y / dry;
  }
}

// Exchanger t (0-based) of kinds 5-6 from its 13 SPYIN entries.
bool decode_tle56(const Layout& l, std::span<const double> spyin, int t, const Exchanger& x,
                  ExchangerInputs& xi) {
  const int b = l.tle_in + FP_K56_TLE_IN_LEN * t;
  if (at(spyin, b + FP_K56_TLE_IN_PRESENT) < 0.5) return false;
  xi.t_shell = at(spyin, b + FP_K56_TLE_IN_WATER_TEMP) + kZeroC;
  xi.t_water = 0.0;
  xi.u_inside = at(spyin, b + FP_K56_TLE_IN_U_INSIDE);
  xi.u_outside = at(spyin, b + FP_K56_TLE_IN_U_OUTSIDE);
  xi.coking = at(spyin, b + FP_K56_TLE_IN_COKING);
  xi.friction = at(spyin, b + FP_K56_TLE_IN_FRICTION);
  xi.coke.assign(static_cast<std::size_t>(x.zones), 0.0);
  for (int z = 0; z < x.zones; ++z) {
    xi.coke[static_cast<std::size_t>(z)] = at(spyin, b + FP_K56_TLE_IN_COKE_BASE + z + 1);
  }
  return true;
}

// Results of one exchanger in the numbering of FP_TLE_OUT_* from base.
void encode_tle(std::span<double> out, int base, const ExchangerInputs& xi,
                const ExchangerResult& r, bool with_inlet) {
  at(out, base + FP_TLE_OUT_TEMP) = r.t_out - kZeroC;
  at(out, base + FP_TLE_OUT_DP) = r.dp / kKgCm2;
  at(out, base + FP_TLE_OUT_DUTY) = r.duty / kKcalH;
  at(out, base + FP_TLE_OUT_STEAM) = r.steam * 3600.0;
  at(out, base + FP_TLE_OUT_WALL_TEMP) = r.max_wall - kZeroC;
  for (std::size_t z = 0; z < r.coking.size() && z < FP_MAX_TLE_ZONES; ++z) {
    at(out, base + FP_TLE_OUT_COKING_BASE + static_cast<int>(z) + 1) = r.coking[z] * kMmPer30Days;
  }
  if (with_inlet) {
    at(out, base + FP_TLE_OUT_IN_TEMP) = xi.t_in - kZeroC;
    at(out, base + FP_TLE_OUT_PRES) = r.p_out / kKgCm2;
  }
}

// The exchangers of kinds 5-6 in series after the coil, each fed by the one
// before, from the coil's results; writes their SPYOUT entries (and keeps
// their profiles in `record`).
void evaluate_exchangers(const Layout& l, CoilModel& m, const CoilResult& r,
                         std::span<const double> spyin, std::span<double> spyout,
                         CoilRecord* record = nullptr) {
  const TubeResult& last = r.tubes.back();
  ExchangerInputs xi;
  xi.mass = r.mass;
  xi.t_in = last.t_out;
  xi.p_in = last.p_out - r.tl_dp;
  for (int t = 0; t < FP_MAX_TLES; ++t) {
    const Exchanger& x = m.data().exchangers[static_cast<std::size_t>(t)];
    if (!decode_tle56(l, spyin, t, x, xi)) continue;
    if (!x.present) throw std::domain_error("exchanger " + std::to_string(t + 1));
    ExchangerRecord xrec;
    const ExchangerResult xr = run_exchanger(m, x, xi, record != nullptr ? &xrec : nullptr);
    if (record != nullptr) {
      xrec.number = t + 1;
      record->keep_exchanger(std::move(xrec));
    }
    encode_tle(spyout, l.tle_out + FP_K56_TLE_OUT_LEN * t, xi, xr, true);
    xi.t_in = xr.t_out;
    xi.p_in = xr.p_out;
  }
}

// One coil evaluation: SPYOUT from the decoded inputs. Returns IRET >= 0 and
// the dry effluent flow (and the coil's results when asked); throws for
// failures.
// SPYOUT from the coil's results for the decoded inputs (and the exchangers
// after the coil, whose profiles go to `record`).
int32_t encode_coil(const Layout& l, CoilModel& m, const Decoded& d, const CoilResult& r,
                    std::span<const double> spyin, std::span<double> spyout, bool with_tles,
                    double* dry_out, CoilRecord* record = nullptr) {
  std::fill(spyout.begin(), spyout.end(), 0.0);
  encode_yields(l, m, d, r.mass, spyout, dry_out);
  const TubeResult& last = r.tubes.back();
  at(spyout, l.cot) = last.t_out - kZeroC;
  at(spyout, l.heat) = r.heat_absorbed / kKcalH;
  const auto nt = static_cast<int>(r.tubes.size());
  double max_tmt = 0.0, max_coking = 0.0;
  for (const TubeResult& t : r.tubes) {
    max_tmt = std::max(max_tmt, t.max_tmt);
    max_coking = std::max(max_coking, t.max_coking);
  }
  if (l.last_tube_only) {
    at(spyout, l.ttemp + 1) = last.t_out - kZeroC;
    at(spyout, FP_K12_OUT_TL_DP) = r.tl_dp / kKgCm2;
    at(spyout, FP_K12_OUT_COIL_DP) = (d.in.p_in - last.p_out) / kKgCm2;
    at(spyout, l.tmt + 1) = last.max_tmt - kZeroC;
    at(spyout, l.coking_out + 1) = last.max_coking * kMmPer30Days;
  } else {
    at(spyout, l.ntubes) = nt;
    for (int k = 0; k < nt; ++k) {
      const TubeResult& t = r.tubes[static_cast<std::size_t>(k)];
      at(spyout, l.ttemp + k + 1) = t.t_out - kZeroC;
      at(spyout, l.pres_out + k + 1) = t.p_out / kKgCm2;
      at(spyout, l.coking_out + k + 1) = t.max_coking * kMmPer30Days;
      at(spyout, l.tmt + k + 1) = t.max_tmt - kZeroC;
      at(spyout, l.flux + k + 1) = t.max_flux / kKcalH;
    }
  }
  const int s = l.summary;
  at(spyout, s + FP_SUM_RESIDENCE) = r.residence;
  at(spyout, s + FP_SUM_COIL_DP) = (d.in.p_in - last.p_out) / kKgCm2;
  at(spyout, s + FP_SUM_STEPS) = static_cast<double>(r.steps);
  at(spyout, s + FP_SUM_RHS) = static_cast<double>(r.rhs);
  at(spyout, s + FP_SUM_MEAN_FLUX) = r.heat_input / r.outer_area / kKcalH;
  at(spyout, s + FP_SUM_MAX_TMT) = max_tmt - kZeroC;
  at(spyout, s + FP_SUM_MAX_COKING) = max_coking * kMmPer30Days;
  at(spyout, s + FP_SUM_OUT_PRES) = last.p_out / kKgCm2;
  double moles = 0.0;
  const ComponentSet& cs = m.components();
  for (std::size_t c = 0; c < cs.size(); ++c) moles += r.mass[c] / m.database()[cs.db[c]].mw;
  // Conversion of the feed's cracked components: their inlet mass that is gone.
  at(spyout, s + FP_SUM_CONVERSION) = feed_conversion(cs.n_react, d.in.mass, r.mass);
  at(spyout, s + FP_SUM_OUT_MOLES) = moles * 3600.0;
  int32_t iret = r.subdivided ? FP_WARN_STEPS : (r.accuracy.within() ? FP_OK : FP_WARN_ACCURACY);
  if (with_tles) evaluate_exchangers(l, m, r, spyin, spyout, record);
  return iret;
}

int32_t evaluate(const Layout& l, CoilModel& m, const Decoded& d, std::span<const double> spyin,
                 std::span<double> spyout, bool with_tles, double* dry_out,
                 CoilResult* keep = nullptr, CoilRecord* record = nullptr,
                 const CoilGrid* grid = nullptr) {
  CoilOptions opt;
  opt.record = record;
  opt.grid = grid;
  const CoilResult r = m.run(d.in, opt);
  if (keep) *keep = r;
  return encode_coil(l, m, d, r, spyin, spyout, with_tles, dry_out, record);
}

// The warning of a coil whose estimated grid error exceeds the stated accuracy.
std::string accuracy_warning(const CoilModel& m, const CoilResult& r) {
  char text[320];
  std::snprintf(text, sizeof text,
                " Furnace program warning: coil %s (%s): the estimated grid error (outlet"
                " temperature %.2g K, outlet pressure %.2g relative, yields %.2g wt %%) exceeds"
                " the accuracy of %.2g K, %.2g and %.2g wt %%; more integration steps reduce it",
                m.data().name.c_str(), m.data().file.filename().string().c_str(), r.accuracy.t_out,
                r.accuracy.p_out, r.accuracy.yield, kAccuracyT, kAccuracyP, kAccuracyYield);
  return text;
}

// r + e dr, the coil's results a step e along a direction with derivatives dr,
// into out (whose storage is reused).
const CoilResult& step_along(const CoilResult& r, const CoilResult& dr, double e, CoilResult& out) {
  out = r;
  for (std::size_t j = 0; j < out.mass.size(); ++j) out.mass[j] += e * dr.mass[j];
  for (std::size_t k = 0; k < out.tubes.size(); ++k) {
    TubeResult& t = out.tubes[k];
    const TubeResult& d = dr.tubes[k];
    t.t_out += e * d.t_out;
    t.p_out += e * d.p_out;
    t.max_tmt += e * d.max_tmt;
    t.max_flux += e * d.max_flux;
    t.mean_flux += e * d.mean_flux;
    t.max_coking += e * d.max_coking;
    t.outlet_tmt += e * d.outlet_tmt;
    t.outlet_flux += e * d.outlet_flux;
  }
  out.heat_absorbed += e * dr.heat_absorbed;
  out.heat_input += e * dr.heat_input;
  out.residence += e * dr.residence;
  out.tl_dp += e * dr.tl_dp;
  return out;
}

// The exchangers' SPYOUT entries of kinds 5-6 along the coil results'
// derivatives drs into outs, and along their own SPYIN entries at the
// positions own into own_outs (the entries of encode_tle() without their
// offsets). The exchangers in series after the coil on its results r, each fed
// by the one before, are differentiated along exactly these directions: a
// coil direction changes the first inlet's flows, temperature and pressure,
// an own entry moves its exchanger by one unit of that entry (its own columns
// formed only for an exchanger that owns a direction) and the exchangers after
// it through their inlet temperature and pressure. With a non-empty spyout the
// exchangers' own SPYOUT entries are written from the same march (its values
// are the plain march's, bit for bit), and each exchanger's inputs are added
// to `inputs` for its profile. When the directions are
// more than the inlet's unit columns (the flow of each component the inlet or
// a direction holds, the temperature, the pressure), an exchanger is
// differentiated in those instead, and each direction composed from them.
void exchanger_derivatives(const Layout& l, CoilModel& m, const CoilResult& r,
                           std::span<const CoilResult* const> drs, std::span<const double> spyin,
                           std::span<std::vector<double>* const> outs, std::span<const int> own,
                           std::span<std::vector<double>* const> own_outs,
                           std::span<double> spyout = {},
                           std::vector<std::pair<int, ExchangerInputs>>* inputs = nullptr) {
  struct Direction {
    const std::vector<double>* mass = nullptr;  // the inlet flows' change (none when null)
    double t_in = 0.0, p_in = 0.0;              // at the current exchanger's inlet
    int own = 0;                                // SPYIN position of an own entry, or 0
    bool started = false;                       // whether it moves the current exchanger's inlet
    std::vector<double>* out = nullptr;
    std::size_t seed = 0;
  };
  std::vector<Direction> dirs;
  for (std::size_t k = 0; k < drs.size(); ++k) {
    const CoilResult& d = *drs[k];
    dirs.push_back(
        {&d.mass, d.tubes.back().t_out, d.tubes.back().p_out - d.tl_dp, 0, true, outs[k], 0});
  }
  for (std::size_t k = 0; k < own.size(); ++k) {
    dirs.push_back({nullptr, 0.0, 0.0, own[k], false, own_outs[k], 0});
  }
  const TubeResult& last = r.tubes.back();
  ExchangerInputs xi;
  xi.mass = r.mass;
  xi.t_in = last.t_out;
  xi.p_in = last.p_out - r.tl_dp;
  std::vector<ExchangerSeed> seeds;
  for (int t = 0; t < FP_MAX_TLES; ++t) {
    const Exchanger& x = m.data().exchangers[static_cast<std::size_t>(t)];
    if (!decode_tle56(l, spyin, t, x, xi)) continue;
    if (!x.present) throw std::domain_error("exchanger " + std::to_string(t + 1));
    const int first = l.tle_in + FP_K56_TLE_IN_LEN * t;
    auto entry = [&](const Direction& dir) {
      const int e = dir.own - first;
      return dir.own > 0 && e >= 1 && e <= FP_K56_TLE_IN_LEN ? e : 0;
    };
    seeds.clear();
    bool own_columns = false;
    std::size_t started = 0;
    for (const Direction& dir : dirs) {
      own_columns = own_columns || entry(dir) != 0;
      if (dir.started) ++started;
    }
    std::vector<std::size_t> comps;  // the component of each unit column of a flow
    for (std::size_t j = 0; j < xi.mass.size(); ++j) {
      bool any = xi.mass[j] != 0.0;
      for (const Direction& dir : dirs) {
        any = any || (dir.started && dir.mass != nullptr && (*dir.mass)[j] != 0.0);
      }
      if (any) comps.push_back(j);
    }
    const bool by_unit = started > comps.size() + 2;
    if (by_unit) {
      for (std::size_t j : comps) {
        ExchangerSeed s;
        s.mass.assign(xi.mass.size(), 0.0);
        s.mass[j] = 1.0;
        seeds.push_back(std::move(s));
      }
      seeds.push_back({{}, 1.0, 0.0});
      seeds.push_back({{}, 0.0, 1.0});
    } else {
      for (Direction& dir : dirs) {
        if (!dir.started) continue;
        dir.seed = seeds.size();
        ExchangerSeed s;
        if (dir.mass != nullptr) s.mass = *dir.mass;
        s.t_in = dir.t_in;
        s.p_in = dir.p_in;
        seeds.push_back(std::move(s));
      }
    }
    const ExchangerDerivatives d = differentiate_exchanger_along(m, x, xi, seeds, own_columns);
    if (!spyout.empty()) encode_tle(spyout, l.tle_out + FP_K56_TLE_OUT_LEN * t, xi, d.value, true);
    if (inputs != nullptr) inputs->emplace_back(t + 1, xi);
    const std::size_t nm = comps.size();
    const int base = l.tle_out + FP_K56_TLE_OUT_LEN * t;
    for (Direction& dir : dirs) {
      const int e = entry(dir);
      auto along = [&](const ExchangerGradient& g) {
        double v = 0.0;
        if (dir.started && by_unit) {
          v = g.seed[nm] * dir.t_in + g.seed[nm + 1] * dir.p_in;
          for (std::size_t q = 0; q < nm && dir.mass != nullptr; ++q) {
            v += g.seed[q] * (*dir.mass)[comps[q]];
          }
        } else if (dir.started) {
          v = g.seed[dir.seed];
        }
        if (e == FP_K56_TLE_IN_WATER_TEMP) v += g.t_shell;  // t_shell = entry + 273.15
        if (e == FP_K56_TLE_IN_U_INSIDE) v += g.u_inside;
        if (e == FP_K56_TLE_IN_U_OUTSIDE) v += g.u_outside;
        if (e == FP_K56_TLE_IN_COKING) v += g.coking;
        if (e == FP_K56_TLE_IN_FRICTION) v += g.friction;
        const int z = e - FP_K56_TLE_IN_COKE_BASE - 1;
        if (e != 0 && z >= 0 && z < static_cast<int>(g.coke.size())) {
          v += g.coke[static_cast<std::size_t>(z)];
        }
        return v;
      };
      const std::span<double> o(*dir.out);
      const double t_out = along(d.t_out), p_out = along(d.p_out);
      at(o, base + FP_TLE_OUT_TEMP) = t_out;
      at(o, base + FP_TLE_OUT_DP) = along(d.dp) / kKgCm2;
      at(o, base + FP_TLE_OUT_DUTY) = along(d.duty) / kKcalH;
      at(o, base + FP_TLE_OUT_STEAM) = along(d.steam) * 3600.0;
      at(o, base + FP_TLE_OUT_WALL_TEMP) = along(d.max_wall);
      for (std::size_t z = 0; z < d.coking.size() && z < FP_MAX_TLE_ZONES; ++z) {
        at(o, base + FP_TLE_OUT_COKING_BASE + static_cast<int>(z) + 1) =
            along(d.coking[z]) * kMmPer30Days;
      }
      at(o, base + FP_TLE_OUT_IN_TEMP) = dir.started ? dir.t_in : 0.0;
      at(o, base + FP_TLE_OUT_PRES) = p_out / kKgCm2;
      // The next exchanger's inlet moves by this one's outlet; the flows stay.
      dir.t_in = t_out;
      dir.p_in = p_out;
      dir.started = dir.started || e != 0;
    }
    xi.t_in = d.value.t_out;
    xi.p_in = d.value.p_out;
  }
}

// (a - b) / e for the coil's inputs: a direction from two decoded points.
CoilInputs input_difference(const CoilInputs& a, const CoilInputs& b, double e) {
  CoilInputs d = a;
  for (std::size_t j = 0; j < d.mass.size(); ++j) d.mass[j] = (a.mass[j] - b.mass[j]) / e;
  d.t_in = (a.t_in - b.t_in) / e;
  d.p_in = (a.p_in - b.p_in) / e;
  d.t_wall = (a.t_wall - b.t_wall) / e;
  d.flux_profile = (a.flux_profile - b.flux_profile) / e;
  d.heat_transfer = (a.heat_transfer - b.heat_transfer) / e;
  d.fouling = (a.fouling - b.fouling) / e;
  d.coke_conductivity = (a.coke_conductivity - b.coke_conductivity) / e;
  d.coking = (a.coking - b.coking) / e;
  d.friction = (a.friction - b.friction) / e;
  for (std::size_t k = 0; k < d.coke.size(); ++k) d.coke[k] = (a.coke[k] - b.coke[k]) / e;
  return d;
}

std::string trimmed(const std::string& s) {
  const auto e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// Runs f, turning every failure into its return code and a message.
template <class F>
int32_t guarded(const std::string& fgeom, const MessageSink& msg, F&& f) {
  auto say = [&](const std::string& text) {
    if (msg) msg(text);
  };
  try {
    return f();
  } catch (const DataFileError& e) {
    say(std::string(" Furnace data file error: ") + e.what());
    return FP_FAIL_DATA_FILE;
  } catch (const InputError& e) {
    say(std::string(" Furnace program input error: ") + e.what());
    return FP_FAIL_INPUT;
  } catch (const std::domain_error& e) {
    say(std::string(" ") + e.what() + " is not described in " + trimmed(fgeom));
    return FP_FAIL_EXCHANGER;
  } catch (const std::invalid_argument& e) {
    say(std::string(" Furnace program input error: ") + e.what());
    return FP_FAIL_INPUT;
  } catch (const std::runtime_error& e) {
    say(std::string(" Furnace program failure: ") + e.what());
    return FP_FAIL_INTEGRATION;
  } catch (const std::exception& e) {
    say(std::string(" Furnace program internal error: ") + e.what());
    return FP_FAIL_INTERNAL;
  } catch (...) {
    say(" Furnace program internal error");
    return FP_FAIL_INTERNAL;
  }
}

}  // namespace

Program::Program() = default;
Program::~Program() = default;

CoilModel& Program::model(const std::string& fgeom, VectorOrder order) {
  if (!m_db)
    m_db = std::make_unique<thermo::Database>(
        thermo::Database::load(thermo::Database::default_path()));
  const auto key = std::make_pair(fgeom, static_cast<int>(order));
  auto it = m_models.find(key);
  if (it == m_models.end()) {
    if (fgeom.empty()) throw DataFileError("", 0, "no furnace data file named");
    const CoilData data = read_coil_data(fgeom);
    it = m_models.emplace(key, std::make_unique<CoilModel>(data, *m_db, order)).first;
  }
  return *it->second;
}

void Program::begin_profile(const CoilModel& m, const CoilInputs& in) {
  m_profile_iret = FP_FAIL_INTERNAL;
  m_record.clear(0);
  m_record_tles.clear();
  m_record_model = &m;
  m_record_in = in;
}

int32_t Program::last_profile(std::vector<double>& table) const {
  table.clear();
  if (m_profile_iret < FP_OK || m_record_model == nullptr) return m_profile_iret;
  if (m_record_tles.empty()) {
    table = coil_profile_table(*m_record_model, m_record_in, m_record);
    return m_profile_iret;
  }
  // The exchangers whose profiles the calculation left to be marched here.
  CoilRecord record = m_record;
  for (const auto& [number, xi] : m_record_tles) {
    ExchangerRecord xrec;
    run_exchanger(*m_record_model,
                  m_record_model->data().exchangers[static_cast<std::size_t>(number - 1)], xi,
                  &xrec);
    xrec.number = number;
    record.keep_exchanger(std::move(xrec));
  }
  table = coil_profile_table(*m_record_model, m_record_in, record);
  return m_profile_iret;
}

int32_t Program::coil(int kind, const std::string& fgeom, std::span<const double> spyin,
                      std::span<double> spyout, bool with_tles, const MessageSink& msg) {
  m_profile_iret = FP_FAIL_INTERNAL;
  m_record.clear(0);
  m_record_tles.clear();
  const int32_t result = guarded(fgeom, msg, [&]() -> int32_t {
    const Layout l = layout(kind);
    CoilModel& m = model(fgeom, l.order);
    const Decoded d = decode(l, m, spyin);
    double dry = 0.0;
    begin_profile(m, d.in);
    CoilResult r;
    const int32_t iret = evaluate(l, m, d, spyin, spyout, with_tles, &dry, &r, &m_record);
    m_profile_iret = iret;
    if (iret == FP_WARN_STEPS && msg) {
      msg(" Furnace program warning: a tube needed more integration steps than requested");
    }
    if (iret == FP_WARN_ACCURACY && msg) msg(accuracy_warning(m, r));
    return iret;
  });
  if (result < FP_OK) {
    m_profile_iret = result;
    m_record.clear(0);
    m_record_tles.clear();
  }
  return result;
}

int32_t Program::coil_with_derivatives(int kind, const std::string& fgeom,
                                       std::span<const double> spyin,
                                       std::span<const double> spydel, std::span<double> spyout,
                                       std::span<double> spyjac, bool with_tles,
                                       const MessageSink& msg) {
  m_profile_iret = FP_FAIL_INTERNAL;
  m_record.clear(0);
  m_record_tles.clear();
  const int32_t result = guarded(fgeom, msg, [&]() -> int32_t {
    const Layout l = layout(kind);
    CoilModel& m = model(fgeom, l.order);
    const ComponentSet& cs = m.components();
    const std::size_t nin = spyin.size(), nout = spyout.size();
    const Decoded base = decode(l, m, spyin);
    double dry = 0.0;
    CoilResult coil_base;
    begin_profile(m, base.in);
    int32_t iret = FP_OK;
    std::fill(spyjac.begin(), spyjac.end(), 0.0);
    std::vector<double> plus(nout), minus(nout);
    // Derivative along a direction whose points `at(h, out, &dry)` evaluates:
    // central differences D = (f(h) - f(-h)) / 2h, or at the edge of the
    // domain (a flow or coke entry at zero) the second-order one-sided form
    // D = (-3 f(0) + 4 f(h) - f(2h)) / 2h. The outputs are smooth to
    // round-off, so a step of 1e-5 of the input's scale leaves a truncation
    // error near 1e-8 relative and a noise of a few 1e-8 (first-order forward
    // differences would need steps whose noise exceeds 1e-6).
    auto derivative = [&](double h, bool one_sided, auto&& at, std::vector<double>& out,
                          double* ddry) {
      double dry_p = 0.0, dry_m = 0.0;
      iret = std::max(iret, at(h, plus, &dry_p));
      iret = std::max(iret, at(one_sided ? 2.0 * h : -h, minus, &dry_m));
      if (one_sided) {
        for (std::size_t j = 0; j < nout; ++j) {
          out[j] = (4.0 * plus[j] - 3.0 * spyout[j] - minus[j]) / (2.0 * h);
        }
        if (ddry) *ddry = (4.0 * dry_p - 3.0 * dry - dry_m) / (2.0 * h);
      } else {
        for (std::size_t j = 0; j < nout; ++j) out[j] = (plus[j] - minus[j]) / (2.0 * h);
        if (ddry) *ddry = (dry_p - dry_m) / (2.0 * h);
      }
    };
    constexpr double kStep = 1.0e-5;
    auto marked = [&](int pos) { return at(spydel, pos) != 0.0; };
    // Composition: derivatives along the dry mass fraction x_c of each model
    // component, then the chain rule dx_c/dw_k = (delta_c,c(k) - x_c) / S.
    // Only the components of marked positions and those the inlet holds have
    // dx_c != 0; the others are left out.
    const std::size_t nc = cs.size();
    std::vector<bool> needed(nc, false);
    bool any_comp = false;
    for (int p = 0; p < l.comp_read; ++p) {
      const int c = cs.of_position[static_cast<std::size_t>(p)];
      if (marked(l.comp + p) && c >= 0 && static_cast<std::size_t>(c) != cs.water) {
        any_comp = true;
        needed[static_cast<std::size_t>(c)] = true;
      }
    }
    if (any_comp) {
      for (std::size_t c = 0; c < nc; ++c) {
        if (base.x[c] != 0.0) needed[c] = true;
      }
    }
    needed[cs.water] = false;
    // The other marked inputs the model reads: the coil's (differentiated
    // with the coil) and an exchanger's (through the exchangers alone on the
    // base point's coil results, which they do not change).
    struct Entry {
      std::size_t i = 0;
      bool tle = false, edge = false;
      double h = 0.0;
    };
    std::vector<Entry> entries;
    const int nt = static_cast<int>(m.data().tubes.size());
    for (std::size_t i = 0; i < nin; ++i) {
      const int pos = static_cast<int>(i) + 1;
      if (spydel[i] == 0.0) continue;
      if (pos >= l.comp && pos < l.comp + l.comp_read) continue;
      const bool coke_entry = pos > l.coke_base && pos <= l.coke_base + FP_MAX_TUBES;
      if (coke_entry && pos > l.coke_base + nt) continue;  // no such tube
      if (pos == l.steps) continue;                        // the grid is not differentiable
      bool coil_input = pos == l.hc || pos == l.ratio || pos == l.pres || pos == l.temp ||
                        pos == l.wall || pos == l.fluxp || pos == l.htc || pos == l.fouling ||
                        pos == l.coke_k || pos == l.coking || pos == l.friction || coke_entry;
      bool tle_input = false, tle_edge = false;
      if (with_tles && pos > l.tle_in &&
          pos <= l.tle_in + static_cast<int>(FP_K56_TLE_IN_LEN) * static_cast<int>(FP_MAX_TLES)) {
        const int t = (pos - l.tle_in - 1) / FP_K56_TLE_IN_LEN;
        const int e = (pos - l.tle_in - 1) % FP_K56_TLE_IN_LEN + 1;
        const Exchanger& x = m.data().exchangers[static_cast<std::size_t>(t)];
        const bool present =
            at(spyin, l.tle_in + FP_K56_TLE_IN_LEN * t + FP_K56_TLE_IN_PRESENT) >= 0.5;
        const bool zone =
            e > FP_K56_TLE_IN_COKE_BASE &&
            e <= FP_K56_TLE_IN_COKE_BASE + std::min(x.zones, static_cast<int>(FP_MAX_TLE_ZONES));
        tle_input = present && x.present &&
                    (zone || e == FP_K56_TLE_IN_WATER_TEMP || e == FP_K56_TLE_IN_U_INSIDE ||
                     e == FP_K56_TLE_IN_U_OUTSIDE || e == FP_K56_TLE_IN_COKING ||
                     e == FP_K56_TLE_IN_FRICTION);
        tle_edge = zone || e == FP_K56_TLE_IN_COKING || e == FP_K56_TLE_IN_FRICTION;
      }
      if (!coil_input && !tle_input) continue;
      const double v = spyin[i];
      const bool small_entry = coke_entry || (tle_input && tle_edge);
      const double typical = small_entry ? 1.0e-3 : (pos == l.temp || pos == l.wall ? 100.0 : 1.0);
      const double scale = std::max(std::abs(v), typical);
      Entry en;
      en.i = i;
      en.tle = tle_input;
      en.edge = v - kStep * scale < 0.0 && (coke_entry || pos == l.ratio || tle_edge);
      en.h = kStep * scale;
      entries.push_back(en);
    }

    // The coil's derivatives along every direction at once by tangent-linear
    // integration (a composition direction adds hc of the component per unit
    // of x_c; an input's is the change of the decoded inputs per unit of the
    // entry). Its results then pass through the same encoding and exchangers
    // as a plain call, differenced at a step of 1e-6 of the direction's scale
    // (those are smooth functions of the coil's results), on the base point's
    // grid. Where the requested grid failed to converge (code 1) the whole
    // routine is differenced instead.
    std::vector<CoilInputs> dirs;
    std::vector<int> dir_of_comp(nc, -1), dir_of_entry(entries.size(), -1);
    for (std::size_t c = 0; c < nc; ++c) {
      if (!needed[c]) continue;
      CoilInputs dir = input_difference(base.in, base.in, 1.0);  // no change
      dir.mass[c] = base.hc;
      dir_of_comp[c] = static_cast<int>(dirs.size());
      dirs.push_back(std::move(dir));
    }
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (entries[e].tle) continue;
      std::vector<double> up(spyin.begin(), spyin.end()), down(up);
      const double h = entries[e].h;
      up[entries[e].i] += h;
      if (entries[e].edge) {
        dirs.push_back(input_difference(decode_like(l, m, base, up).in, base.in, h));
      } else {
        down[entries[e].i] -= h;
        dirs.push_back(input_difference(decode_like(l, m, base, up).in,
                                        decode_like(l, m, base, down).in, 2.0 * h));
      }
      dir_of_entry[e] = static_cast<int>(dirs.size()) - 1;
    }
    // The run with tangents gives the base point's outputs too (its state is
    // integrated exactly as by a plain run).
    std::vector<CoilResult> tangent;
    bool linear = false;
    if (dirs.empty()) {
      iret = evaluate(l, m, base, spyin, spyout, with_tles, &dry, &coil_base, &m_record);
    } else {
      CoilOptions opt;
      opt.record = &m_record;
      linear = m.run_with_tangents(base.in, dirs, coil_base, tangent, opt);
      linear = linear && !coil_base.subdivided;
      // With the tangents the exchangers' entries come from their derivative
      // march below, whose values are those of the plain march.
      iret =
          encode_coil(l, m, base, coil_base, spyin, spyout, with_tles && !linear, &dry, &m_record);
    }
    m_profile_iret = iret;
    if (iret == FP_WARN_ACCURACY && msg) msg(accuracy_warning(m, coil_base));
    // The neighbours of the base point are evaluated on its grid, so that
    // their differences carry no change of the grid.
    const CoilGrid* grid = &coil_base.grid;
    const CoilResult& coil_t = coil_base;
    CoilResult moved;  // the coil's results a step along a direction
    constexpr double kEncodeStep = 1.0e-6;

    // With the tangents, the exchangers' entries come from their derivatives
    // in their inlet, applied to every direction at once; the coil's from its
    // encoding.
    std::vector<const CoilResult*> lane_dr;
    std::vector<std::vector<double>*> lane_out;
    auto queue_lanes = [&](const CoilResult* dr, std::vector<double>* out) {
      if (!with_tles) return;
      lane_dr.push_back(dr);
      lane_out.push_back(out);
    };
    std::vector<std::vector<double>> jx(nc);
    std::vector<double> jdry(nc, 0.0);
    if (any_comp) {
      for (std::size_t c = 0; c < nc; ++c) {
        if (!needed[c]) continue;
        jx[c].assign(nout, 0.0);
        if (linear) {
          const CoilResult& dr = tangent[static_cast<std::size_t>(dir_of_comp[c])];
          derivative(
              kEncodeStep, base.x[c] < kEncodeStep,
              [&](double h, std::vector<double>& out, double* dry_h) {
                Decoded d = base;
                d.in.mass[c] = (base.x[c] + h) * base.hc;
                return encode_coil(l, m, d, step_along(coil_t, dr, h, moved), spyin, out, false,
                                   dry_h);
              },
              jx[c], &jdry[c]);
          queue_lanes(&dr, &jx[c]);
        } else {
          derivative(
              kStep, base.x[c] < kStep,
              [&](double h, std::vector<double>& out, double* dry_h) {
                Decoded d = base;
                d.in.mass[c] = (base.x[c] + h) * base.hc;
                return evaluate(l, m, d, spyin, out, with_tles, dry_h, nullptr, nullptr, grid);
              },
              jx[c], &jdry[c]);
        }
      }
    }
    std::vector<std::vector<double>> cols(entries.size());
    std::vector<int> tle_pos;
    std::vector<std::vector<double>*> tle_out;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const Entry& en = entries[e];
      const std::size_t i = en.i;
      const double v = spyin[i];
      std::vector<double> work(spyin.begin(), spyin.end());
      std::vector<double>& col = cols[e];
      col.assign(nout, 0.0);
      if (en.tle) {
        // Through the exchangers alone, with the other exchanger entries'.
        tle_pos.push_back(static_cast<int>(i) + 1);
        tle_out.push_back(&col);
      } else if (linear) {
        const CoilResult& dr = tangent[static_cast<std::size_t>(dir_of_entry[e])];
        const double h = en.h / kStep * kEncodeStep;
        derivative(
            h, en.edge,
            [&](double hh, std::vector<double>& out, double* dry_h) {
              work[i] = v + hh;
              return encode_coil(l, m, decode_like(l, m, base, work),
                                 step_along(coil_t, dr, hh, moved), work, out, false, dry_h);
            },
            col, nullptr);
        queue_lanes(&dr, &col);
      } else {
        derivative(
            en.h, en.edge,
            [&](double hh, std::vector<double>& out, double* dry_h) {
              work[i] = v + hh;
              return evaluate(l, m, decode_like(l, m, base, work), work, out, with_tles, dry_h,
                              nullptr, nullptr, grid);
            },
            col, nullptr);
      }
    }
    // The exchangers' entries along the coil's directions and along their
    // own entries, on the coil's results.
    if (with_tles && linear) {
      exchanger_derivatives(l, m, coil_t, lane_dr, spyin, lane_out, tle_pos, tle_out, spyout,
                            &m_record_tles);
    } else if (with_tles && (!lane_dr.empty() || !tle_pos.empty())) {
      exchanger_derivatives(l, m, coil_t, lane_dr, spyin, lane_out, tle_pos, tle_out);
    }
    if (any_comp) {
      // Position p of component c(p): sum_c J_c (delta_c,c(p) - x_c) / S
      // = (J_c(p) - sum_c x_c J_c) / S, the sum formed once.
      std::vector<double> jbar(nout, 0.0);
      double dbar = 0.0;
      for (std::size_t c = 0; c < nc; ++c) {
        if (!needed[c] || base.x[c] == 0.0) continue;
        dbar += jdry[c] * base.x[c];
        for (std::size_t j = 0; j < nout; ++j) jbar[j] += jx[c][j] * base.x[c];
      }
      // The marked positions of model components, with their component and
      // the dry flow's derivative; SPYJAC is written output by output, where
      // its entries of consecutive positions lie side by side.
      struct Row {
        int p = 0;
        std::size_t c = 0;
        double ddry = 0.0;
      };
      std::vector<Row> rows;
      for (int p = 0; p < l.comp_read; ++p) {
        const int ck = cs.of_position[static_cast<std::size_t>(p)];
        if (!marked(l.comp + p) || ck < 0 || static_cast<std::size_t>(ck) == cs.water) continue;
        const auto cku = static_cast<std::size_t>(ck);
        rows.push_back({p, cku, (jdry[cku] - dbar) / base.s});
      }
      auto at_row = [&](const Row& r, std::size_t j) -> double& {
        return spyjac[static_cast<std::size_t>(l.comp + r.p - 1) + j * nin];
      };
      // A component's column, formed once for all its positions.
      std::vector<bool> formed(nc, false);
      for (const Row& r : rows) {
        if (formed[r.c]) continue;
        formed[r.c] = true;
        for (std::size_t j = 0; j < nout; ++j) jx[r.c][j] = (jx[r.c][j] - jbar[j]) / base.s;
      }
      // The yields of inert positions, whose entries follow in closed form.
      auto inert = [&](int q) {
        const auto qu = static_cast<std::size_t>(q);
        const int cq = cs.of_position[qu];
        return cq >= 0 && static_cast<std::size_t>(cq) != cs.water && !cs.reacting_position[qu];
      };
      std::vector<bool> closed(nout, false);
      for (int q = 0; q < l.comp_read; ++q) {
        if (inert(q)) closed[static_cast<std::size_t>(FP_OUT_YIELDS + q - 1)] = true;
      }
      for (std::size_t j = 0; j < nout; ++j) {
        if (closed[j]) continue;
        for (const Row& r : rows) at_row(r, j) = jx[r.c][j];
      }
      // Inert positions: y_q = 100 hc w_q / (S D), exactly.
      for (int q = 0; q < l.comp_read; ++q) {
        const auto qu = static_cast<std::size_t>(q);
        if (!inert(q)) continue;
        const double wq = base.w[qu] / base.s;
        const double y = 100.0 * base.hc * wq / dry;
        const auto jq = static_cast<std::size_t>(FP_OUT_YIELDS + q - 1);
        // The term of dw_q, at the position itself and at the others.
        auto term = [&](double delta) {
          const double dwq = (delta - wq) / base.s;
          return 100.0 * base.hc * dwq / dry;
        };
        const double own = term(1.0), other = term(0.0), per_dry = y / dry;
        for (const Row& r : rows) at_row(r, jq) = (q == r.p ? own : other) - per_dry * r.ddry;
      }
    }
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const std::size_t i = entries[e].i;
      for (std::size_t j = 0; j < nout; ++j) spyjac[i + j * nin] = cols[e][j];
    }
    return iret;
  });
  if (result < FP_OK) {
    m_profile_iret = result;
    m_record.clear(0);
    m_record_tles.clear();
  }
  return result;
}

int32_t Program::exchangers_k12(const std::string& fgeom, std::span<const double> spyin,
                                std::span<const double> tlxin, std::span<const double> spyout,
                                std::span<double> tlxout, const MessageSink& msg) {
  // The exchangers' profiles follow the last coil calculation's, when it has one.
  CoilRecord* const record = m_profile_iret >= FP_OK ? &m_record : nullptr;
  if (record != nullptr) record->exchangers.clear();
  m_record_tles.clear();
  const int32_t result = guarded(fgeom, msg, [&]() -> int32_t {
    const Layout l = layout(1);
    CoilModel& m = model(fgeom, l.order);
    const ComponentSet& cs = m.components();
    const double hc = at(spyin, l.hc) / 3600.0;
    const double ratio = at(spyin, l.ratio);
    if (!(hc > 0.0) || !(ratio >= 0.0)) throw InputError("the hydrocarbon flow must be positive");
    // Effluent of the coil call: yields of the dry flow, which equals the feed.
    ExchangerInputs xi;
    xi.mass.assign(cs.size(), 0.0);
    for (int p = 0; p < l.comp_read; ++p) {
      const int c = cs.of_position[static_cast<std::size_t>(p)];
      if (c >= 0)
        xi.mass[static_cast<std::size_t>(c)] += at(spyout, FP_OUT_YIELDS + p) / 100.0 * hc;
    }
    xi.mass[cs.water] = ratio * hc;
    xi.t_in = at(spyout, l.cot) + kZeroC;
    xi.p_in = (at(spyin, l.pres) - at(spyout, FP_K12_OUT_COIL_DP) - at(spyout, FP_K12_OUT_TL_DP)) *
              kKgCm2;
    std::fill(tlxout.begin(), tlxout.end(), 0.0);
    for (int t = 0; t < FP_MAX_TLES; ++t) {
      const int b = FP_K12_TLX_LEN * t;
      if (static_cast<std::size_t>(b) + FP_K12_TLX_LEN > tlxin.size()) break;
      if (at(tlxin, b + FP_K12_TLX_IN_PRESENT) < 0.5) continue;
      const Exchanger& x = m.data().exchangers[static_cast<std::size_t>(t)];
      if (!x.present) throw std::domain_error("exchanger " + std::to_string(t + 1));
      xi.t_shell = at(tlxin, b + FP_K12_TLX_IN_SHELL_TEMP) + kZeroC;
      xi.u_inside = at(tlxin, b + FP_K12_TLX_IN_U_INSIDE);
      xi.u_outside = at(tlxin, b + FP_K12_TLX_IN_U_OUTSIDE);
      xi.coke.assign(static_cast<std::size_t>(x.zones), at(tlxin, b + FP_K12_TLX_IN_COKE));
      ExchangerRecord xrec;
      const ExchangerResult r = run_exchanger(m, x, xi, record != nullptr ? &xrec : nullptr);
      if (record != nullptr) {
        xrec.number = t + 1;
        record->keep_exchanger(std::move(xrec));
      }
      at(tlxout, b + FP_K12_TLX_OUT_TEMP) = r.t_out - kZeroC;
      at(tlxout, b + FP_K12_TLX_OUT_DP) = (xi.p_in - r.p_out) / kKgCm2;
      at(tlxout, b + FP_K12_TLX_OUT_DUTY) = r.duty / kKcalH;
      double cr = 0.0;
      for (double z : r.coking) cr = std::max(cr, z);
      at(tlxout, b + FP_K12_TLX_OUT_COKING) = cr * kMmPer30Days;
      at(tlxout, b + FP_K12_TLX_OUT_STEAM) = r.steam * 3600.0;
      xi.t_in = r.t_out;
      xi.p_in = r.p_out;
    }
    return FP_OK;
  });
  if (result < FP_OK && record != nullptr) record->exchangers.clear();
  return result;
}

int32_t Program::exchanger_k34(const std::string& fgeom, int number, std::span<const double> tlxin,
                               std::span<double> tlxout, const MessageSink& msg) {
  // The exchanger's profile follows the last coil calculation's, when it has
  // one, replacing the exchanger's earlier one.
  CoilRecord* const record = m_profile_iret >= FP_OK ? &m_record : nullptr;
  if (record != nullptr) {
    std::erase_if(record->exchangers, [&](const ExchangerRecord& e) { return e.number == number; });
  }
  std::erase_if(m_record_tles, [&](const auto& e) { return e.first == number; });
  return guarded(fgeom, msg, [&]() -> int32_t {
    if (number < 1 || number > FP_MAX_TLES) {
      throw std::domain_error("exchanger " + std::to_string(number));
    }
    CoilModel& m = model(fgeom, VectorOrder::k130);
    const ComponentSet& cs = m.components();
    const Exchanger& x = m.data().exchangers[static_cast<std::size_t>(number - 1)];
    if (!x.present) throw std::domain_error("exchanger " + std::to_string(number));
    std::vector<double> entries(128);
    for (int p = 0; p < 128; ++p)
      entries[static_cast<std::size_t>(p)] = at(tlxin, FP_TLX_IN_COMP + p);
    if (!clip_round_off(entries)) throw InputError("negative or invalid composition entry");
    double s = 0.0;
    for (int p = 0; p < 128; ++p) {
      const int c = cs.of_position[static_cast<std::size_t>(p)];
      if (c >= 0 && static_cast<std::size_t>(c) != cs.water)
        s += entries[static_cast<std::size_t>(p)];
    }
    if (!(s > 0.0)) throw InputError("the exchanger composition sums to zero");
    const double hc = at(tlxin, FP_TLX_IN_HC_FLOW) / 3600.0;
    const double ratio = at(tlxin, FP_TLX_IN_STEAM_RATIO);
    if (!(hc > 0.0) || !(ratio >= 0.0)) throw InputError("the hydrocarbon flow must be positive");
    ExchangerInputs xi;
    xi.mass.assign(cs.size(), 0.0);
    for (int p = 0; p < 128; ++p) {
      const int c = cs.of_position[static_cast<std::size_t>(p)];
      if (c >= 0 && static_cast<std::size_t>(c) != cs.water) {
        xi.mass[static_cast<std::size_t>(c)] += entries[static_cast<std::size_t>(p)] / s * hc;
      }
    }
    xi.mass[cs.water] = ratio * hc;
    xi.t_in = at(tlxin, FP_TLX_IN_TEMP) + kZeroC;
    xi.p_in = at(tlxin, FP_TLX_IN_PRES) * kKgCm2;
    xi.t_shell = at(tlxin, FP_TLX_IN_SHELL_TEMP) + kZeroC;
    xi.u_inside = at(tlxin, FP_TLX_IN_U_INSIDE);
    xi.u_outside = at(tlxin, FP_TLX_IN_U_OUTSIDE);
    xi.friction = at(tlxin, FP_TLX_IN_FRICTION);
    xi.coking = at(tlxin, FP_TLX_IN_COKING);
    const double tw = at(tlxin, FP_TLX_IN_WATER_TEMP);
    xi.t_water = tw > 0.0 ? tw + kZeroC : 0.0;
    xi.coke.assign(static_cast<std::size_t>(x.zones), 0.0);
    for (int z = 0; z < x.zones; ++z) {
      xi.coke[static_cast<std::size_t>(z)] = at(tlxin, FP_TLX_IN_COKE_BASE + z + 1);
    }
    ExchangerRecord xrec;
    const ExchangerResult r = run_exchanger(m, x, xi, record != nullptr ? &xrec : nullptr);
    if (record != nullptr) {
      xrec.number = number;
      record->keep_exchanger(std::move(xrec));
    }
    std::fill(tlxout.begin(), tlxout.end(), 0.0);
    encode_tle(tlxout, 0, xi, r, false);
    return FP_OK;
  });
}

}  // namespace furnace_sim
