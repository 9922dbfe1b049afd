#include "exchanger.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <type_traits>
#include <utility>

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

// The exchanger's own inputs, of plain values or of values with derivatives.
template <class T>
struct Own {
  T t_shell, u_inside, u_outside, friction, coking;
  std::vector<T> coke;  // per zone
};

// The right-hand side of the march: the heat flow per metre of tube, the wall
// temperature at the gas and dT/dz, dp/dz at gas temperature t and pressure p
// for the gas properties g (r_i the clean tube's inner radius, r_wall and
// r_out the metal's and the outside's resistances per metre). The exchanger's
// own inputs, the outside resistance and the coke are of type C: plain values
// where no derivatives are taken in them, so that their arithmetic is that of
// values alone (the same values either way).
template <class T, class C = T>
void tube_slope(double r_i, double r_wall, const C& r_out, const C& coke, const Gas<T>& g,
                const T& t, const T& p, const T& m_tube, const T& mass, const Own<C>& own, T& dt,
                T& dp, T& twall, Local<T>* local) {
  using std::exp;
  using std::log;
  const C r_c = r_i - coke;
  const C area = kPi * r_c * r_c;
  const T gm = m_tube / area;
  const T re = gm * 2.0 * r_c / g.mu;
  const T pr = g.cp_mass * g.mu / g.k;
  // Dittus-Boelter for a cooled gas: Nu = 0.023 Re^0.8 Pr^0.3 (the powers
  // through one logarithm of Re, which the friction factor reuses).
  const T ln_re = log(re);
  const T h_in = own.u_inside * 0.023 * exp(0.8 * ln_re + 0.3 * log(pr)) * g.k / (2.0 * r_c);
  const T r_film = 1.0 / (2.0 * kPi * r_c * h_in);
  // (At no coke the layer's resistance is 0 with the derivative from above.)
  const C r_coke = value(coke) >= 0.0 ? log(r_i / r_c) / (2.0 * kPi * 6.0) : C(0.0);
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
}

// The exchanger's feed, flows negative by round-off (the feed often is a
// coil's computed outlet) taken as zero; throws for inputs out of range.
std::vector<double> checked_feed(const CoilModel& coil, const Exchanger& x,
                                 const ExchangerInputs& in) {
  if (!x.present) throw std::invalid_argument("exchanger not described in the data file");
  if (in.mass.size() != coil.components().size()) {
    throw std::invalid_argument("exchanger feed of the wrong size");
  }
  std::vector<double> feed = in.mass;
  if (!clip_round_off(feed)) throw std::invalid_argument("negative exchanger flow");
  double mass = 0.0;
  for (double m : feed) mass += m;
  if (!(mass > 0.0) || !(in.t_in > 0.0) || !(in.p_in > 0.0) || !(in.t_shell > 0.0)) {
    throw std::invalid_argument("exchanger inlet flow, temperature, pressure or shell temperature");
  }
  if (!(in.u_inside > 0.0) || !(in.u_outside > 0.0) || in.friction < 0.0 || in.coking < 0.0) {
    throw std::invalid_argument("exchanger parameters out of range");
  }
  return feed;
}

// The exchanger for the inlet of `in` (its flows; its temperature and
// pressure t_in, p_in) and its own inputs `own`. With `rec` the states along
// the grid are kept too.
ExchangerResult exchange(const CoilModel& coil, const Exchanger& x, const ExchangerInputs& in,
                         double t_in, double p_in, const Own<double>& own, ExchangerRecord* rec) {
  using T = double;
  using std::exp;
  using std::log;
  using std::pow;
  const thermo::Database& db = coil.database();
  const ComponentSet& cs = coil.components();
  const std::vector<double> values = checked_feed(coil, x, in);
  const std::vector<T>& feed = values;
  T mass = T(0.0);
  for (const T& m : feed) mass += m;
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
    // (cp alone needs no logarithm of T: only that of T / 1000 for mu.)
    const T ln_t1000 = log(t / 1000.0);
    for (const Present& c : present) {
      T cpj = T(0.0);
      c.poly.at(t, T(0.0), &cpj);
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
  ExchangerResult res;
  res.coking.assign(static_cast<std::size_t>(zones), T(0.0));
  // Resistances per metre that the gas does not change: metal and outside.
  const double r_wall = std::log(r_o / r_i) / (2.0 * kPi * x.metal_conductivity);
  const T r_out = 1.0 / (2.0 * kPi * r_o * x.h_outside * own.u_outside);
  // Heat flow per metre of tube, the wall temperature at the gas and dT/dz, dp/dz.
  auto slope = [&](std::size_t zone, const T& t, const T& p, T& dt, T& dp, T& twall,
                   Local<T>* local = nullptr) {
    const T coke = own.coke.empty() ? T(0.0) : own.coke[zone];
    tube_slope(r_i, r_wall, r_out, coke, gas(t), t, p, m_tube, mass, own, dt, dp, twall, local);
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
  // found by Newton, and one more Newton step from the last iterate (whose
  // derivatives differentiate_exchanger() takes: dT_out = -dG / G'(T_out)).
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
  return exchange(coil, x, in, in.t_in, in.p_in, own, record);
}

}  // namespace furnace_sim

namespace furnace_sim {

ExchangerDerivatives differentiate_exchanger_along(const CoilModel& coil, const Exchanger& x,
                                                   const ExchangerInputs& in,
                                                   std::span<const ExchangerSeed> seeds,
                                                   bool own_columns) {
  ExchangerDerivatives out;
  const std::vector<double> feed = checked_feed(coil, x, in);
  const thermo::Database& db = coil.database();
  const ComponentSet& cs = coil.components();
  const Transport& transport = coil.transport();
  const std::size_t nc = cs.size();
  double mass = 0.0;
  for (double m : feed) mass += m;

  const std::size_t ns = seeds.size();
  // The components the mixing sums run over (present) and those a seed moves
  // (a change of an inlet flow that is not a clipped round-off), with the
  // seeds that move them and by how much (kg/s).
  struct Species {
    std::size_t component, db;
    double moles, mw, weight, inv_mw, inv_sqrt_mw;
    SpeciesPolynomials poly;
    bool present;
    std::vector<std::pair<std::size_t, double>> moves;
    int id;  // index among the departure's components, -1: none
  };
  std::vector<Species> sp;
  std::vector<char> flows(ns, 0);  // whether the seed moves a flow
  double ft = 0.0;
  for (std::size_t j = 0; j < nc; ++j) {
    const thermo::Species& s = db[cs.db[j]];
    const double moles = feed[j] / s.mw;
    const bool present = moles != 0.0;
    std::vector<std::pair<std::size_t, double>> moves;
    for (std::size_t q = 0; q < ns && feed[j] == in.mass[j]; ++q) {
      if (j < seeds[q].mass.size() && seeds[q].mass[j] != 0.0) {
        moves.emplace_back(q, seeds[q].mass[j]);
        flows[q] = 1;
      }
    }
    if (!present && moves.empty()) continue;
    Species c{j,
              cs.db[j],
              moles,
              s.mw,
              moles * std::sqrt(s.mw),
              1 / s.mw,
              1 / std::sqrt(s.mw),
              SpeciesPolynomials(s),
              present,
              std::move(moves),
              -1};
    if (present) ft += moles;
    sp.push_back(std::move(c));
  }
  const std::size_t nz = in.coke.size();
  // Unit seeds (each a unit of one component's flow, as differentiate_exchanger
  // forms them) take their changes of the sums by assignment.
  bool unit = true;
  {
    std::vector<int> movers(ns, 0);
    for (const Species& c : sp) {
      unit = unit && c.moves.size() <= 1;
      for (const auto& [q, w] : c.moves) {
        unit = unit && w == 1.0;
        ++movers[q];
      }
    }
    for (int k : movers) unit = unit && k <= 1;
  }
  // Columns: the seeds, then these, then the zones' coke.
  const std::size_t c_t_shell = ns, c_u_inside = ns + 1, c_u_outside = ns + 2, c_friction = ns + 3,
                    c_coking = ns + 4, c_coke = ns + 5;
  const std::size_t n = ns + 5 + nz;
  using Vec = std::vector<double>;

  // The right-hand side's partial derivatives in the local variables (lanes):
  // the gas temperature and pressure, the mixing sums, the own inputs. Without
  // the own inputs' columns their lanes are left out (the first kOwnFirst
  // lanes' arithmetic is the same either way).
  enum Lane { kT, kP, kCpf, kMu, kK, kDen, kFt, kMass, kShell, kUin, kUout, kFric, kCoke, kLanes };
  constexpr std::size_t kOwnFirst = kShell;
  const double r_i = 0.5 * x.inner_diameter, r_o = r_i + x.wall;
  const double r_wall = std::log(r_o / r_i) / (2.0 * kPi * x.metal_conductivity);
  // Per seed at the current stage: the changes of the cp, mu and k sums; and
  // those of the mixing weights, the moles and the mass, which the stage does
  // not change.
  Vec a_cp(ns, 0.0), a_mu(ns, 0.0), a_k(ns, 0.0), a_den(ns, 0.0), a_ft(ns, 0.0), a_mass(ns, 0.0);
  for (const Species& c : sp) {
    for (const auto& [q, w] : c.moves) {
      a_den[q] += w * c.inv_sqrt_mw;
      a_ft[q] += w * c.inv_mw;
      a_mass[q] += w;
    }
  }
  // The mixing sums at the gas temperature ts and their slopes in it; and
  // each seed's changes of the cp, mu and k sums into a_cp, a_mu, a_k.
  struct Sums {
    double cpf = 0.0, dcpf = 0.0, mun = 0.0, dmun = 0.0, kn = 0.0, dkn = 0.0, den = 0.0;
  };
  // Seeds that each move several flows (the coil's directions) take their
  // changes of the sums as dot products over the species of each seed's
  // weights, w / M and w / sqrt(M) per species (zero where it moves none),
  // with the species' cp, mu and k of the stage kept in cp_s, mu_s, k_s.
  const std::size_t nsp = sp.size();
  Vec move_cp, move_mu, cp_s, mu_s, k_s;
  if (!unit) {
    move_cp.assign(ns * nsp, 0.0);
    move_mu.assign(ns * nsp, 0.0);
    cp_s.assign(nsp, 0.0);
    mu_s.assign(nsp, 0.0);
    k_s.assign(nsp, 0.0);
    for (std::size_t i = 0; i < nsp; ++i) {
      for (const auto& [q, w] : sp[i].moves) {
        move_cp[q * nsp + i] += w * sp[i].inv_mw;
        move_mu[q * nsp + i] += w * sp[i].inv_sqrt_mw;
      }
    }
  }
  auto sums_at = [&](double ts) {
    // (cp alone needs no logarithm of T: only that of T / 1000 for mu.)
    const double ln_t1000 = std::log(ts / 1000.0), inv_t = 1.0 / ts;
    Sums m;
    auto& [cpf, dcpf, mun, dmun, kn, dkn, den] = m;
    for (std::size_t i = 0; i < nsp; ++i) {
      const Species& c = sp[i];
      double cpj = 0.0;
      c.poly.at(ts, 0.0, &cpj);
      const double e = transport.exponent(c.db);
      const double muj = transport.mu1000(c.db) * std::exp(e * ln_t1000);
      const double kfac = 1.32 * (cpj - kR) + 1.77 * kR;
      const double kj = muj / c.mw * kfac;
      if (!unit) {
        cp_s[i] = cpj;
        mu_s[i] = muj;
        k_s[i] = kj;
      } else if (!c.moves.empty()) {
        const std::size_t q = c.moves.front().first;
        a_cp[q] = cpj * c.inv_mw;
        a_mu[q] = muj * c.inv_sqrt_mw;
        a_k[q] = kj * c.inv_sqrt_mw;
      }
      if (!c.present) continue;
      const double dcpj = c.poly.cp_slope(ts);
      const double dmuj = muj * e * inv_t;
      cpf += c.moles * cpj;
      dcpf += c.moles * dcpj;
      mun += c.weight * muj;
      dmun += c.weight * dmuj;
      kn += c.weight * kj;
      dkn += c.weight * c.inv_mw * (dmuj * kfac + muj * 1.32 * dcpj);
      den += c.weight;
    }
    if (!unit) {
      for (std::size_t q = 0; q < ns; ++q) {
        if (flows[q] == 0) continue;
        const double* wc = &move_cp[q * nsp];
        const double* wm = &move_mu[q * nsp];
        double scp = 0.0, smu = 0.0, sk = 0.0;
        for (std::size_t i = 0; i < nsp; ++i) {
          scp += wc[i] * cp_s[i];
          smu += wm[i] * mu_s[i];
          sk += wm[i] * k_s[i];
        }
        a_cp[q] = scp;
        a_mu[q] = smu;
        a_k[q] = sk;
      }
    }
    return m;
  };
  // One stage: the slopes kt, kp and the wall temperature tw at (ts, ps) with
  // their derivatives along every column from those of ts and ps, through
  // the right-hand side's partial derivatives in its local variables.
  auto stage_in = [&]<std::size_t L>(std::integral_constant<std::size_t, L>, std::size_t zone,
                                     double ts, double ps, const Vec& dts, const Vec& dps,
                                     double& kt, double& kp, double& tw, Vec& dkt, Vec& dkp,
                                     Vec* dtw) {
    using D = Dual<L>;
    auto var = [](double v, std::size_t lane) {
      D d(v);
      if (lane < L) d.d[lane] = 1.0;
      return d;
    };
    const Own<D> own{var(in.t_shell, kShell), var(in.u_inside, kUin), var(in.u_outside, kUout),
                     var(in.friction, kFric), D(in.coking),           {}};
    const D mass_d = var(mass, kMass);
    const D m_tube = mass_d / static_cast<double>(x.tubes);
    const D r_out = 1.0 / (2.0 * kPi * r_o * x.h_outside * own.u_outside);
    const auto [cpf, dcpf, mun, dmun, kn, dkn, den] = sums_at(ts);
    D cpf_d = var(cpf, kCpf), mu_d = var(mun, kMu), k_d = var(kn, kK);
    cpf_d.d[kT] = dcpf;
    mu_d.d[kT] = dmun;
    k_d.d[kT] = dkn;
    const D den_d = var(den, kDen);
    Gas<D> g;
    g.ft = var(ft, kFt);
    g.cp_mass = cpf_d / mass_d;
    g.mu = mu_d / den_d;
    g.k = k_d / den_d;
    const D coke = nz == 0 ? D(0.0) : var(in.coke[zone], kCoke);
    D dt, dp, twall;
    tube_slope(r_i, r_wall, r_out, coke, g, var(ts, kT), var(ps, kP), m_tube, mass_d, own, dt, dp,
               twall, static_cast<Local<D>*>(nullptr));
    kt = dt.v;
    kp = dp.v;
    tw = twall.v;
    // Their derivatives along the columns: through the state, the mixing
    // sums (the seeds that move flows) and the own inputs.
    const auto& t_d = dt.d;
    const auto& p_d = dp.d;
    const auto& w_d = twall.d;
    for (std::size_t c = 0; c < n; ++c) {
      dkt[c] = t_d[kT] * dts[c] + t_d[kP] * dps[c];
      dkp[c] = p_d[kT] * dts[c] + p_d[kP] * dps[c];
    }
    for (std::size_t q = 0; q < ns; ++q) {
      if (flows[q] == 0) continue;
      const double cp = a_cp[q], mu = a_mu[q], k = a_k[q], dn = a_den[q], f = a_ft[q],
                   m = a_mass[q];
      dkt[q] += t_d[kCpf] * cp + t_d[kMu] * mu + t_d[kK] * k + t_d[kDen] * dn + t_d[kFt] * f +
                t_d[kMass] * m;
      dkp[q] += p_d[kCpf] * cp + p_d[kMu] * mu + p_d[kK] * k + p_d[kDen] * dn + p_d[kFt] * f +
                p_d[kMass] * m;
    }
    auto add_own = [&](const std::array<double, L>& d, Vec& df) {
      if constexpr (L == kLanes) {
        df[c_t_shell] += d[kShell];
        df[c_u_inside] += d[kUin];
        df[c_u_outside] += d[kUout];
        df[c_friction] += d[kFric];
        if (zone < nz) df[c_coke + zone] += d[kCoke];
      }
    };
    add_own(t_d, dkt);
    add_own(p_d, dkp);
    if (dtw != nullptr) {
      Vec& dw = *dtw;
      for (std::size_t c = 0; c < n; ++c) dw[c] = w_d[kT] * dts[c] + w_d[kP] * dps[c];
      for (std::size_t q = 0; q < ns; ++q) {
        if (flows[q] == 0) continue;
        dw[q] += w_d[kCpf] * a_cp[q] + w_d[kMu] * a_mu[q] + w_d[kK] * a_k[q] +
                 w_d[kDen] * a_den[q] + w_d[kFt] * a_ft[q] + w_d[kMass] * a_mass[q];
      }
      add_own(w_d, dw);
    }
  };
  // The same stage without the own inputs' columns and with a lane per seed
  // (L of them at least): the right-hand side along the seeds themselves,
  // cheaper than through its local variables when the seeds are few.
  const Own<double> own_v{in.t_shell, in.u_inside, in.u_outside, in.friction, in.coking, {}};
  const double r_out_v = 1.0 / (2.0 * kPi * r_o * x.h_outside * in.u_outside);
  auto stage_direct = [&]<std::size_t L>(std::integral_constant<std::size_t, L>, std::size_t zone,
                                         double ts, double ps, const Vec& dts, const Vec& dps,
                                         double& kt, double& kp, double& tw, Vec& dkt, Vec& dkp,
                                         Vec* dtw) {
    using D = Dual<L>;
    const auto [cpf, dcpf, mun, dmun, kn, dkn, den] = sums_at(ts);
    D t_d(ts), p_d(ps), cpf_d(cpf), mu_d(mun), k_d(kn), den_d(den), ft_d(ft), mass_d(mass);
    const double coke = nz == 0 ? 0.0 : in.coke[zone];
    for (std::size_t c = 0; c < ns; ++c) {
      t_d.d[c] = dts[c];
      p_d.d[c] = dps[c];
      cpf_d.d[c] = dcpf * dts[c];
      mu_d.d[c] = dmun * dts[c];
      k_d.d[c] = dkn * dts[c];
      if (c < ns && flows[c] != 0) {
        cpf_d.d[c] += a_cp[c];
        mu_d.d[c] += a_mu[c];
        k_d.d[c] += a_k[c];
        den_d.d[c] = a_den[c];
        ft_d.d[c] = a_ft[c];
        mass_d.d[c] = a_mass[c];
      }
    }
    const D m_tube = mass_d / static_cast<double>(x.tubes);
    Gas<D> g;
    g.ft = ft_d;
    g.cp_mass = cpf_d / mass_d;
    g.mu = mu_d / den_d;
    g.k = k_d / den_d;
    D dt, dp, twall;
    tube_slope(r_i, r_wall, r_out_v, coke, g, t_d, p_d, m_tube, mass_d, own_v, dt, dp, twall,
               static_cast<Local<D>*>(nullptr));
    kt = dt.v;
    kp = dp.v;
    tw = twall.v;
    // (The columns past the seeds stay zero: without the own inputs' columns
    // nothing writes them.)
    for (std::size_t c = 0; c < ns; ++c) {
      dkt[c] = dt.d[c];
      dkp[c] = dp.d[c];
      if (dtw != nullptr) (*dtw)[c] = twall.d[c];
    }
  };
  auto stage = [&](std::size_t zone, double ts, double ps, const Vec& dts, const Vec& dps,
                   double& kt, double& kp, double& tw, Vec& dkt, Vec& dkp, Vec* dtw) {
    if (!own_columns && ns <= 1) {
      stage_direct(std::integral_constant<std::size_t, 1>{}, zone, ts, ps, dts, dps, kt, kp, tw,
                   dkt, dkp, dtw);
    } else if (!own_columns && ns <= 2) {
      stage_direct(std::integral_constant<std::size_t, 2>{}, zone, ts, ps, dts, dps, kt, kp, tw,
                   dkt, dkp, dtw);
    } else if (!own_columns && ns <= 4) {
      stage_direct(std::integral_constant<std::size_t, 4>{}, zone, ts, ps, dts, dps, kt, kp, tw,
                   dkt, dkp, dtw);
    } else if (own_columns) {
      stage_in(std::integral_constant<std::size_t, kLanes>{}, zone, ts, ps, dts, dps, kt, kp, tw,
               dkt, dkp, dtw);
    } else {
      stage_in(std::integral_constant<std::size_t, kOwnFirst>{}, zone, ts, ps, dts, dps, kt, kp, tw,
               dkt, dkp, dtw);
    }
  };

  // The march of run_exchanger, its arithmetic on the values the same, with
  // the tangents of the temperature and of the pressure drop alongside.
  const int zones = x.zones;
  const double hz = x.length / zones / kStepsPerZone;
  double t = in.t_in, drop = 0.0;
  Vec dtemp(n, 0.0), ddrop(n, 0.0), dp_in(n, 0.0);
  for (std::size_t q = 0; q < ns; ++q) {
    dtemp[q] = seeds[q].t_in;
    dp_in[q] = seeds[q].p_in;
  }
  const Vec t_in_c = dtemp;
  double max_wall = 0.0;
  Vec dmax_wall(n, 0.0);
  Vec k1t(n), k1p(n), k2t(n), k2p(n), k3t(n), k3p(n), k4t(n), k4p(n), dtw(n), wall(n);
  Vec ts(n), ps(n);
  // Without the own inputs' columns every tangent is zero past the seeds:
  // the march's updates run over the seeds' columns alone.
  const std::size_t nl = own_columns ? n : ns;
  out.coking.assign(static_cast<std::size_t>(zones), ExchangerGradient{});
  std::vector<Vec> dcoking(static_cast<std::size_t>(zones));
  for (int zone = 0; zone < zones; ++zone) {
    const auto zi = static_cast<std::size_t>(zone);
    double wall_sum = 0.0;
    std::fill(wall.begin(), wall.end(), 0.0);
    for (int s = 0; s < kStepsPerZone; ++s) {
      double v1t = 0.0, v1p = 0.0, v2t = 0.0, v2p = 0.0, v3t = 0.0, v3p = 0.0, v4t = 0.0, v4p = 0.0,
             tw = 0.0;
      for (std::size_t c = 0; c < nl; ++c) ps[c] = dp_in[c] - ddrop[c];
      stage(zi, t, in.p_in - drop, dtemp, ps, v1t, v1p, tw, k1t, k1p, &dtw);
      if (max_wall < tw) {
        max_wall = tw;
        dmax_wall = dtw;
      }
      wall_sum += tw;
      for (std::size_t c = 0; c < nl; ++c) wall[c] += dtw[c];
      for (std::size_t c = 0; c < nl; ++c) {
        ts[c] = dtemp[c] + 0.5 * hz * k1t[c];
        ps[c] = dp_in[c] - (ddrop[c] - 0.5 * hz * k1p[c]);
      }
      stage(zi, t + 0.5 * hz * v1t, in.p_in - (drop - 0.5 * hz * v1p), ts, ps, v2t, v2p, tw, k2t,
            k2p, nullptr);
      for (std::size_t c = 0; c < nl; ++c) {
        ts[c] = dtemp[c] + 0.5 * hz * k2t[c];
        ps[c] = dp_in[c] - (ddrop[c] - 0.5 * hz * k2p[c]);
      }
      stage(zi, t + 0.5 * hz * v2t, in.p_in - (drop - 0.5 * hz * v2p), ts, ps, v3t, v3p, tw, k3t,
            k3p, nullptr);
      for (std::size_t c = 0; c < nl; ++c) {
        ts[c] = dtemp[c] + hz * k3t[c];
        ps[c] = dp_in[c] - (ddrop[c] - hz * k3p[c]);
      }
      stage(zi, t + hz * v3t, in.p_in - (drop - hz * v3p), ts, ps, v4t, v4p, tw, k4t, k4p, nullptr);
      t += hz / 6.0 * (v1t + 2 * v2t + 2 * v3t + v4t);
      drop -= hz / 6.0 * (v1p + 2 * v2p + 2 * v3p + v4p);
      if (!(in.p_in - drop > 0.0) || !(t > 0.0)) {
        throw std::runtime_error("exchanger pressure falls to zero");
      }
      for (std::size_t c = 0; c < nl; ++c) {
        dtemp[c] += hz / 6.0 * (k1t[c] + 2 * k2t[c] + 2 * k3t[c] + k4t[c]);
        ddrop[c] -= hz / 6.0 * (k1p[c] + 2 * k2p[c] + 2 * k3p[c] + k4p[c]);
      }
    }
    // r = coking A exp(-E / R T_wall) / rho_coke at the zone's mean wall temperature.
    const double t_wall = wall_sum / kStepsPerZone;
    const double rate =
        in.coking * x.coking_a * std::exp(-x.coking_e * 1.0e6 / (kR * t_wall)) / 1400.0;
    out.value.coking.push_back(rate);
    const double per_t_wall = rate * x.coking_e * 1.0e6 / (kR * t_wall * t_wall);
    Vec& dc = dcoking[zi];
    dc.assign(n, 0.0);
    for (std::size_t c = 0; c < n; ++c) dc[c] = per_t_wall * wall[c] / kStepsPerZone;
    if (own_columns)
      dc[c_coking] += x.coking_a * std::exp(-x.coking_e * 1.0e6 / (kR * t_wall)) / 1400.0;
  }
  const double p_out = in.p_in - drop;
  Vec dp_out(n);
  for (std::size_t c = 0; c < n; ++c) dp_out[c] = dp_in[c] - ddrop[c];

  // The outlet of the real gas: H(T_out, p_out) = H(T_in, p_in) - Q by Newton
  // on values, as in run_exchanger; its derivatives from
  // dT_out = -dG / G'(T_out).
  std::vector<std::size_t> ids;
  std::vector<double> moles;
  for (Species& c : sp) {
    c.id = static_cast<int>(ids.size());
    ids.push_back(c.db);
    moles.push_back(c.moles);
  }
  const Departure departure(db, ids);
  // The seeds that move flows, and the moles each moves per component.
  std::vector<std::size_t> moving;
  for (std::size_t q = 0; q < ns; ++q) {
    if (flows[q] != 0) moving.push_back(q);
  }
  std::vector<Vec> mole_moves(moving.size(), Vec(ids.size(), 0.0));
  for (std::size_t k = 0; k < moving.size(); ++k) {
    for (const Species& c : sp) {
      for (const auto& [q, w] : c.moves) {
        if (q == moving[k]) mole_moves[k][static_cast<std::size_t>(c.id)] = w * c.inv_mw;
      }
    }
  }
  // The departure and its derivatives in the temperature, the pressure and
  // along each seed's change of the moles.
  struct Dep {
    double v = 0.0, dt = 0.0, dp = 0.0;
    Vec dm;  // per seed
  };
  // (As many lanes as there are variables, up to 8 at a time: the Newton
  // iterations need the temperature's alone.)
  std::vector<Dual<1>> me1;
  std::vector<Dual<4>> me4;
  std::vector<Dual<8>> me8;
  auto departure_in = [&]<int W>(std::vector<Dual<W>>& me, double temp, double p, std::size_t nv,
                                 Dep& r) {
    using E = Dual<W>;
    constexpr auto kWidth = static_cast<std::size_t>(W);
    for (std::size_t b = 0; b < nv; b += kWidth) {
      E te(temp), pe(p);
      me.assign(moles.begin(), moles.end());
      const std::size_t e = std::min(nv, b + kWidth);
      for (std::size_t k = b; k < e; ++k) {
        const std::size_t lane = k - b;
        if (k == 0) te.d[lane] = 1.0;
        if (k == 1) pe.d[lane] = 1.0;
        if (k >= 2) {
          const Vec& dn = mole_moves[k - 2];
          for (std::size_t i = 0; i < me.size(); ++i) me[i].d[lane] = dn[i];
        }
      }
      const E f = departure.flow<E>(te, pe, std::span<const E>(me));
      r.v = f.v;
      for (std::size_t k = b; k < e; ++k) {
        const double d = f.d[k - b];
        if (k == 0) r.dt = d;
        if (k == 1) r.dp = d;
        if (k >= 2) r.dm[moving[k - 2]] = d;
      }
    }
  };
  auto departure_at = [&](double temp, double p, bool t_only = false) {
    Dep r;
    r.dm.assign(ns, 0.0);
    const std::size_t nv = t_only ? 1 : 2 + moving.size();
    if (nv == 1) {
      departure_in(me1, temp, p, nv, r);
    } else if (nv <= 4) {
      departure_in(me4, temp, p, nv, r);
    } else {
      departure_in(me8, temp, p, nv, r);
    }
    return r;
  };
  // The ideal-gas enthalpy flow's derivatives along the columns at temp (its
  // temperature's derivatives dtemp; none for a constant).
  auto enthalpy_d = [&](double temp, const Vec* dtemp_c, Vec& dh) {
    const double log_temp = std::log(temp);
    double cpf = 0.0;
    std::fill(dh.begin(), dh.end(), 0.0);
    for (const Species& c : sp) {
      double cpj = 0.0, hj = 0.0;
      c.poly.at(temp, log_temp, &cpj, &hj);
      if (c.present) cpf += c.moles * cpj;
      for (const auto& [q, w] : c.moves) dh[q] += w * (hj * c.inv_mw);
    }
    if (dtemp_c != nullptr) {
      for (std::size_t c = 0; c < n; ++c) dh[c] += cpf * (*dtemp_c)[c];
    }
  };
  auto departure_d = [&](const Dep& dep, const Vec* dtemp_c, const Vec& dpres, Vec& dd) {
    for (std::size_t c = 0; c < n; ++c) {
      dd[c] = dep.dp * dpres[c] + (dtemp_c != nullptr ? dep.dt * (*dtemp_c)[c] : 0.0);
    }
    for (std::size_t q : moving) dd[q] += dep.dm[q];
  };
  auto enthalpy = [&](double temp) {
    const double log_temp = std::log(temp);
    double sum = 0.0;
    for (const Species& c : sp) {
      if (!c.present) continue;
      double cpj = 0.0, hj = 0.0;
      c.poly.at(temp, log_temp, &cpj, &hj);
      sum += c.moles * hj;
    }
    return sum;
  };
  Vec h_a(n), h_b(n), d_a(n);
  // h_in and its derivatives; the goal H(T_in, p_in) - Q = h_in - H_ig(T_in) + H_ig(T).
  const Dep dep_in = departure_at(in.t_in, in.p_in);
  const double h_in = enthalpy(in.t_in) + departure.flow<double>(in.t_in, in.p_in, moles);
  const double goal = h_in - (enthalpy(in.t_in) - enthalpy(t));
  Vec dh_in(n), dgoal(n);
  enthalpy_d(in.t_in, &t_in_c, h_a);
  departure_d(dep_in, &t_in_c, dp_in, d_a);
  enthalpy_d(t, &dtemp, h_b);
  for (std::size_t c = 0; c < n; ++c) {
    dh_in[c] = h_a[c] + d_a[c];
    dgoal[c] = dh_in[c] - (h_a[c] - h_b[c]);
  }
  // G(T) = H_ig(T) + D(T, p_out) - goal, Newton on values from the march's T.
  double t_real = t, slope_g = 0.0;
  auto g_of = [&](double temp) {
    const Dep dep = departure_at(temp, p_out, true);
    double cpf = 0.0;
    const double log_temp = std::log(temp);
    for (const Species& c : sp) {
      if (!c.present) continue;
      double cpj = 0.0, hj = 0.0;
      c.poly.at(temp, log_temp, &cpj, &hj);
      cpf += c.moles * cpj;
    }
    slope_g = cpf + dep.dt;
    return enthalpy(temp) + dep.v - goal;
  };
  for (int it = 0; it < 20; ++it) {
    const double step = g_of(t_real) / slope_g;
    if (!std::isfinite(step) || !(t_real - step > 0.0)) {
      throw std::runtime_error("exchanger outlet temperature of the real gas not found");
    }
    t_real -= step;
    if (std::abs(step) < 1e-12 * t_real) break;
  }
  g_of(t_real);
  // dT_out = -(dH_ig(T*) + dD(T*, p_out) - dgoal) / G'(T*) at the constant T*.
  const Dep dep_fixed = departure_at(t_real, p_out);
  enthalpy_d(t_real, nullptr, h_a);
  departure_d(dep_fixed, nullptr, dp_out, d_a);
  Vec dt_out(n), dduty(n);
  for (std::size_t c = 0; c < n; ++c) dt_out[c] = -(h_a[c] + d_a[c] - dgoal[c]) / slope_g;
  const double t_out =
      t_real - (enthalpy(t_real) + departure.flow<double>(t_real, p_out, moles) - goal) / slope_g;
  const double duty = h_in - (enthalpy(t_out) + departure.flow<double>(t_out, p_out, moles));
  const Dep dep_out = departure_at(t_out, p_out);
  enthalpy_d(t_out, &dt_out, h_a);
  departure_d(dep_out, &dt_out, dp_out, d_a);
  for (std::size_t c = 0; c < n; ++c) dduty[c] = dh_in[c] - (h_a[c] + d_a[c]);
  // Steam: duty / (latent + sensible), both of the shell temperature (below
  // the critical point).
  const double tc = 647.1;
  const bool shell_free = in.t_shell < tc - 1.0;
  const double ts_v = shell_free ? in.t_shell : tc - 1.0;
  const double base = (tc - ts_v) / (tc - 373.15);
  const double latent = 2.257e6 * std::pow(base, 0.38);
  double dheat = shell_free ? 2.257e6 * 0.38 * std::pow(base, 0.38) / base / -(tc - 373.15) : 0.0;
  const bool sensible = in.t_water > 0.0 && ts_v > in.t_water;
  const double heat = latent + (sensible ? 4200.0 * (ts_v - in.t_water) : 0.0);
  if (sensible && shell_free) dheat += 4200.0;
  const double steam = duty / heat;
  Vec dsteam(n);
  for (std::size_t c = 0; c < n; ++c) dsteam[c] = dduty[c] / heat;
  if (own_columns) dsteam[c_t_shell] -= steam / heat * dheat;
  // The results, their arithmetic that of run_exchanger.
  out.value.t_out = t_out;
  out.value.p_out = p_out;
  out.value.dp = drop;
  out.value.duty = duty;
  out.value.steam = steam;
  out.value.max_wall = max_wall;

  // The columns into the results' gradients.
  auto gradient = [&](const Vec& d) {
    ExchangerGradient g;
    g.seed.assign(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(ns));
    g.t_shell = d[c_t_shell];
    g.u_inside = d[c_u_inside];
    g.u_outside = d[c_u_outside];
    g.friction = d[c_friction];
    g.coking = d[c_coking];
    g.coke.assign(d.begin() + static_cast<std::ptrdiff_t>(c_coke), d.end());
    return g;
  };
  out.t_out = gradient(dt_out);
  out.p_out = gradient(dp_out);
  out.dp = gradient(ddrop);
  out.duty = gradient(dduty);
  out.steam = gradient(dsteam);
  out.max_wall = gradient(dmax_wall);
  for (std::size_t z = 0; z < dcoking.size(); ++z) out.coking[z] = gradient(dcoking[z]);
  return out;
}

// The unit columns of the inlet as seeds: a unit of each marked component's
// flow, of the inlet temperature and of the inlet pressure.
ExchangerDerivatives differentiate_exchanger(const CoilModel& coil, const Exchanger& x,
                                             const ExchangerInputs& in,
                                             std::span<const char> mass_columns, bool own_columns) {
  const std::size_t nc = coil.components().size();
  std::vector<ExchangerSeed> seeds;
  std::vector<std::size_t> columns;  // component of each flow seed
  for (std::size_t j = 0; j < nc && j < mass_columns.size(); ++j) {
    if (mass_columns[j] == 0) continue;
    ExchangerSeed s;
    s.mass.assign(nc, 0.0);
    s.mass[j] = 1.0;
    seeds.push_back(std::move(s));
    columns.push_back(j);
  }
  const std::size_t nm = seeds.size();
  seeds.push_back({{}, 1.0, 0.0});
  seeds.push_back({{}, 0.0, 1.0});
  ExchangerDerivatives d = differentiate_exchanger_along(coil, x, in, seeds, own_columns);
  auto unseed = [&](ExchangerGradient& g) {
    g.mass.assign(nc, 0.0);
    for (std::size_t q = 0; q < nm; ++q) g.mass[columns[q]] = g.seed[q];
    g.t_in = g.seed[nm];
    g.p_in = g.seed[nm + 1];
    g.seed.clear();
  };
  for (ExchangerGradient* g : {&d.t_out, &d.p_out, &d.dp, &d.duty, &d.steam, &d.max_wall}) {
    unseed(*g);
  }
  for (ExchangerGradient& g : d.coking) unseed(g);
  return d;
}

}  // namespace furnace_sim
