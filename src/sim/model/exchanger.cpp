#include "exchanger.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "coil_properties.h"
#include "dual.h"
#include "real_gas.h"

namespace furnace_sim {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kR = thermo::kGasConstant;
constexpr int kStepsPerZone = 16;

template <class T>
struct Gas {
  T cp_mass = T(0.0), mu = T(0.0), k = T(0.0), ft = T(0.0);
};

// What a right-hand side also gives for the profile.
template <class T>
struct Local {
  T q = T(0.0);         // W per metre of tube, gas to water
  T velocity = T(0.0);  // m/s
};

// The exchanger for an inlet (flows, temperature, pressure) of plain values or
// of values with derivatives; its other inputs from `in`. With `rec` (plain
// values only) the states along the grid are kept too.
// The exchanger's own inputs that carry derivatives.
template <class T>
struct Own {
  T t_shell, u_inside, u_outside, friction, coking;
  std::vector<T> coke;  // per zone
};

template <class T>
ExchangerResultT<T> exchange(const CoilModel& coil, const Exchanger& x, const ExchangerInputs& in,
                             const std::vector<T>& inlet_mass, const T& t_in, const T& p_in,
                             const Own<T>& own, ExchangerRecord* rec) {
  using std::exp;
  using std::log;
  using std::pow;
  const thermo::Database& db = coil.database();
  const ComponentSet& cs = coil.components();
  if (!x.present) throw std::invalid_argument("exchanger not described in the data file");
  if (inlet_mass.size() != cs.size()) {
    throw std::invalid_argument("exchanger feed of the wrong size");
  }
  // The feed often is a coil's computed outlet: flows negative by round-off count as zero.
  std::vector<double> values(cs.size());
  for (std::size_t j = 0; j < cs.size(); ++j) values[j] = value(inlet_mass[j]);
  if (!clip_round_off(values)) throw std::invalid_argument("negative exchanger flow");
  std::vector<T> feed(inlet_mass.begin(), inlet_mass.end());
  for (std::size_t j = 0; j < cs.size(); ++j) {
    if (values[j] != value(feed[j])) feed[j] = T(values[j]);
  }
  T mass = T(0.0);
  for (const T& m : feed) mass += m;
  if (!(value(mass) > 0.0) || !(value(t_in) > 0.0) || !(value(p_in) > 0.0) || !(in.t_shell > 0.0)) {
    throw std::invalid_argument("exchanger inlet flow, temperature, pressure or shell temperature");
  }
  if (!(in.u_inside > 0.0) || !(in.u_outside > 0.0) || in.friction < 0.0 || in.coking < 0.0) {
    throw std::invalid_argument("exchanger parameters out of range");
  }
  const Transport& transport = coil.transport();
  // The components present, with their polynomials and mixing weights: the
  // gas properties below are sums over them only.
  struct Present {
    std::size_t db;
    T moles;
    double mw;
    T weight;  // moles sqrt(M) (Herning-Zipperer)
    SpeciesPolynomials poly;
  };
  std::vector<Present> present;
  T ft = T(0.0);
  for (std::size_t j = 0; j < cs.size(); ++j) {
    const thermo::Species& s = db[cs.db[j]];
    const T moles = feed[j] / s.mw;
    if (is_zero(moles)) continue;
    present.push_back({cs.db[j], moles, s.mw, moles * std::sqrt(s.mw), SpeciesPolynomials(s)});
    ft += moles;
  }
  auto gas = [&](const T& t) {
    Gas<T> g;
    T cpf = T(0.0), mu_num = T(0.0), k_num = T(0.0), den = T(0.0);
    const T log_t = log(t), ln_t1000 = log(t / 1000.0);
    for (const Present& c : present) {
      T cpj = T(0.0);
      c.poly.at(t, log_t, &cpj);
      const T muj = transport.mu1000(c.db) * exp(transport.exponent(c.db) * ln_t1000);
      const T kj = muj / c.mw * (1.32 * (cpj - kR) + 1.77 * kR);
      cpf += c.moles * cpj;
      mu_num += c.weight * muj;
      k_num += c.weight * kj;
      den += c.weight;
    }
    g.ft = ft;
    g.cp_mass = cpf / mass;
    g.mu = mu_num / den;
    g.k = k_num / den;
    return g;
  };
  const T m_tube = mass / static_cast<double>(x.tubes);
  const double r_i = 0.5 * x.inner_diameter, r_o = r_i + x.wall;
  const int zones = x.zones;
  ExchangerResultT<T> res;
  res.coking.assign(static_cast<std::size_t>(zones), T(0.0));
  // Resistances per metre that the gas does not change: metal and outside.
  const double r_wall = std::log(r_o / r_i) / (2.0 * kPi * x.metal_conductivity);
  const T r_out = 1.0 / (2.0 * kPi * r_o * x.h_outside * own.u_outside);
  // Heat flow per metre of tube, the wall temperature at the gas and dT/dz, dp/dz.
  auto slope = [&](std::size_t zone, const T& t, const T& p, T& dt, T& dp, T& twall,
                   Local<T>* local = nullptr) {
    const T coke = own.coke.empty() ? T(0.0) : own.coke[zone];
    const T r_c = r_i - coke;
    const T area = kPi * r_c * r_c;
    const Gas<T> g = gas(t);
    const T gm = m_tube / area;
    const T re = gm * 2.0 * r_c / g.mu;
    const T pr = g.cp_mass * g.mu / g.k;
    // Dittus-Boelter for a cooled gas: Nu = 0.023 Re^0.8 Pr^0.3 (the powers
    // through one logarithm of Re, which the friction factor reuses).
    const T ln_re = log(re);
    const T h_in = own.u_inside * 0.023 * exp(0.8 * ln_re + 0.3 * log(pr)) * g.k / (2.0 * r_c);
    const T r_film = 1.0 / (2.0 * kPi * r_c * h_in);
    // (At no coke the layer's resistance is 0 with the derivative from above.)
    const T r_coke = value(coke) >= 0.0 ? log(r_i / r_c) / (2.0 * kPi * 6.0) : T(0.0);
    const T q = (t - own.t_shell) / (r_film + r_coke + r_wall + r_out);
    twall = t - q * r_film;
    dt = -q / (m_tube * g.cp_mass);
    const T v = kR * t * g.ft / (p * mass);
    const T g2v = gm * gm * v;
    if (!(value(p) > 0.0) || !(value(g2v) < kChokeMach2 * value(p))) {
      throw std::runtime_error(
          "flow chokes in the exchanger: its inlet pressure is too low for this flow");
    }
    if (local != nullptr) {
      local->q = q;
      local->velocity = gm * v;
    }
    const T fan = own.friction * 0.046 * exp(-0.2 * ln_re);
    // -dp/dz (1 - G^2 v / p) = 2 f G^2 v / d + G^2 v T'/T
    dp = -(2.0 * fan / (2.0 * r_c) * g2v + g2v * dt / t) / (1.0 - g2v / p);
  };
  // The drop is marched from 0 rather than the outlet pressure from p_in: the
  // drop is small beside the pressure, and a difference p_in - p_out would keep
  // the rounding of p_in in the drop and its derivatives.
  T t = t_in, drop = T(0.0);
  const double hz = x.length / zones / kStepsPerZone;
  res.max_wall = T(0.0);
  // The profile: a point at each step's start and at each zone's outlet; the
  // residence time by the same Runge-Kutta rule on 1/velocity.
  Local<T> l1, l2, l3, l4;
  Local<T>* const k1l = rec != nullptr ? &l1 : nullptr;
  Local<T>* const kl[3] = {rec != nullptr ? &l2 : nullptr, rec != nullptr ? &l3 : nullptr,
                           rec != nullptr ? &l4 : nullptr};
  double residence = 0.0;
  if (rec != nullptr) rec->points.reserve(static_cast<std::size_t>(zones) * (kStepsPerZone + 1));
  auto keep = [&](std::size_t zone, double z, const T& tw, const Local<T>& l) {
    ExchangerRecord::Point pt;
    pt.zone = zone;
    pt.z = z;
    pt.t = value(t);
    pt.t_gas_wall = value(tw);
    pt.t_water_wall = in.t_shell + value(l.q) * value(r_out);
    pt.flux = value(l.q) / (2.0 * kPi * r_o);
    pt.p = value(p_in - drop);
    pt.velocity = value(l.velocity);
    pt.residence = residence;
    pt.coke = in.coke.empty() ? 0.0 : in.coke[zone];
    rec->points.push_back(pt);
  };
  for (int zone = 0; zone < zones; ++zone) {
    const auto zi = static_cast<std::size_t>(zone);
    const std::size_t first = rec != nullptr ? rec->points.size() : 0;
    const double z0 = x.length * zone / zones;
    T wall_sum = T(0.0);
    for (int s = 0; s < kStepsPerZone; ++s) {
      // Classical fourth-order Runge-Kutta on the fixed grid.
      T k1t, k1p, k2t, k2p, k3t, k3p, k4t, k4p, tw;
      slope(zi, t, p_in - drop, k1t, k1p, tw, k1l);
      if (value(res.max_wall) < value(tw)) res.max_wall = tw;  // std::max
      wall_sum += tw;
      if (rec != nullptr) keep(zi, z0 + hz * s, tw, l1);
      slope(zi, t + 0.5 * hz * k1t, p_in - (drop - 0.5 * hz * k1p), k2t, k2p, tw, kl[0]);
      slope(zi, t + 0.5 * hz * k2t, p_in - (drop - 0.5 * hz * k2p), k3t, k3p, tw, kl[1]);
      slope(zi, t + hz * k3t, p_in - (drop - hz * k3p), k4t, k4p, tw, kl[2]);
      t += hz / 6.0 * (k1t + 2 * k2t + 2 * k3t + k4t);
      drop -= hz / 6.0 * (k1p + 2 * k2p + 2 * k3p + k4p);
      if (!(value(p_in - drop) > 0.0) || !(value(t) > 0.0)) {
        throw std::runtime_error("exchanger pressure falls to zero");
      }
      if (rec != nullptr) {
        residence += hz / 6.0 *
                     (1.0 / value(l1.velocity) + 2.0 / value(l2.velocity) +
                      2.0 / value(l3.velocity) + 1.0 / value(l4.velocity));
      }
    }
    // Coking rate at the zone's mean gas-side wall temperature:
    // r = A exp(-E / R T_wall) / rho_coke.
    const T t_wall = wall_sum / kStepsPerZone;
    res.coking[zi] = own.coking * x.coking_a * exp(-x.coking_e * 1.0e6 / (kR * t_wall)) / 1400.0;
    if (rec != nullptr) {
      // The zone's outlet point, with the zone's own coke; then its rate on
      // all its points. The march never evaluates the exchanger's outlet: a
      // flow that chokes just there leaves its wall values unknown rather
      // than failing a calculation that succeeded.
      T dt, dp, tw;
      try {
        slope(zi, t, p_in - drop, dt, dp, tw, &l1);
      } catch (const std::runtime_error&) {
        tw = T(std::numeric_limits<double>::quiet_NaN());
        l1.q = l1.velocity = T(std::numeric_limits<double>::quiet_NaN());
      }
      keep(zi, x.length * (zone + 1) / zones, tw, l1);
      for (std::size_t i = first; i < rec->points.size(); ++i) {
        rec->points[i].coking = value(res.coking[zi]);
      }
    }
  }
  res.dp = drop;
  res.p_out = p_in - drop;
  // The march balances the heat with the ideal-gas enthalpy; the stream's
  // enthalpy is the ideal-gas one plus the Peng-Robinson departure. The outlet
  // temperature is the one at which the real-gas enthalpy flow has fallen by
  // the heat the march transferred, H(T_out, p_out) = H(T_in, p_in) - Q,
  // found by Newton on values; one more Newton step on the results with
  // derivatives gives dT_out = -dG / G'(T_out) exactly.
  auto enthalpy = [&](const T& temp) {
    const T log_temp = log(temp);
    T sum = T(0.0);
    for (const Present& c : present) {
      T cpj = T(0.0), hj = T(0.0);
      c.poly.at(temp, log_temp, &cpj, &hj);
      sum += c.moles * hj;
    }
    return sum;
  };
  std::vector<std::size_t> ids;
  std::vector<T> moles;
  std::vector<double> moles_v;
  for (const Present& c : present) {
    ids.push_back(c.db);
    moles.push_back(c.moles);
    moles_v.push_back(value(c.moles));
  }
  const Departure departure(db, ids);
  const T h_in = enthalpy(t_in) + departure.flow<T>(t_in, p_in, moles);
  const T goal = h_in - (enthalpy(t_in) - enthalpy(t));  // H(T_in, p_in) - Q
  const double p_out_v = value(res.p_out), goal_v = value(goal);
  // G(T) = H_ig(T) + D(T, p_out) - goal and G'(T) on values.
  auto g_of = [&](double temp, double& slope_g) {
    using D1 = Dual<1>;
    D1 td(temp);
    td.d[0] = 1.0;
    std::vector<D1> m1(moles_v.begin(), moles_v.end());
    const D1 dep = departure.flow<D1>(td, D1(p_out_v), m1);
    double h = 0.0, cpf = 0.0;
    const double log_temp = std::log(temp);
    for (const Present& c : present) {
      double cpj = 0.0, hj = 0.0;
      c.poly.at(temp, log_temp, &cpj, &hj);
      h += value(c.moles) * hj;
      cpf += value(c.moles) * cpj;
    }
    slope_g = cpf + dep.d[0];
    return h + dep.v - goal_v;
  };
  double t_real = value(t), slope_g = 0.0;
  for (int it = 0; it < 20; ++it) {
    const double step = g_of(t_real, slope_g) / slope_g;
    if (!std::isfinite(step) || !(t_real - step > 0.0)) {
      throw std::runtime_error("exchanger outlet temperature of the real gas not found");
    }
    t_real -= step;
    if (std::abs(step) < 1e-12 * t_real) break;
  }
  g_of(t_real, slope_g);
  const T t_fixed = T(t_real);
  res.t_out =
      t_fixed - (enthalpy(t_fixed) + departure.flow<T>(t_fixed, res.p_out, moles) - goal) / slope_g;
  // Duty: the feed's real-gas enthalpy flow at the inlet minus at the outlet.
  res.duty = h_in - (enthalpy(res.t_out) + departure.flow<T>(res.t_out, res.p_out, moles));
  // Steam raised: duty over feed-water heating and the latent heat at the shell
  // temperature (Watson: L = 2257 kJ/kg ((Tc - T) / (Tc - 373.15))^0.38).
  const double tc = 647.1;
  const T ts = value(own.t_shell) < tc - 1.0 ? own.t_shell : T(tc - 1.0);  // std::min
  const T latent = 2.257e6 * pow((tc - ts) / (tc - 373.15), 0.38);
  const T sensible =
      in.t_water > 0.0 && value(ts) > in.t_water ? 4200.0 * (ts - in.t_water) : T(0.0);
  res.steam = res.duty / (latent + sensible);
  // The march's (ideal-gas) temperatures along the exchanger; its outlet point
  // is the outlet returned, the real-gas state.
  if (rec != nullptr) {
    rec->points.back().t = value(res.t_out);
    rec->model = &coil;
    rec->mass = values;
  }
  return res;
}

}  // namespace

ExchangerResult run_exchanger(const CoilModel& coil, const Exchanger& x, const ExchangerInputs& in,
                              ExchangerRecord* record) {
  if (record != nullptr) record->points.clear();
  const Own<double> own{in.t_shell, in.u_inside, in.u_outside, in.friction, in.coking, in.coke};
  return exchange<double>(coil, x, in, in.mass, in.t_in, in.p_in, own, record);
}

ExchangerResultT<ExchangerLanes> run_exchanger_lanes(const CoilModel& coil, const Exchanger& x,
                                                     const ExchangerInputs& in,
                                                     const std::vector<ExchangerLanes>& mass,
                                                     const ExchangerLanes& t_in,
                                                     const ExchangerLanes& p_in,
                                                     const ExchangerOwnLanes* own) {
  using L = ExchangerLanes;
  Own<L> o{L(in.t_shell), L(in.u_inside), L(in.u_outside), L(in.friction), L(in.coking), {}};
  for (double c : in.coke) o.coke.emplace_back(c);
  if (own != nullptr) {
    // The values are those of `in`; the derivatives the lanes'.
    auto seed = [](L& to, const L& from) { to.d = from.d; };
    seed(o.t_shell, own->t_shell);
    seed(o.u_inside, own->u_inside);
    seed(o.u_outside, own->u_outside);
    seed(o.friction, own->friction);
    seed(o.coking, own->coking);
    for (std::size_t z = 0; z < o.coke.size() && z < own->coke.size(); ++z) {
      seed(o.coke[z], own->coke[z]);
    }
  }
  return exchange<L>(coil, x, in, mass, t_in, p_in, o, nullptr);
}

}  // namespace furnace_sim
