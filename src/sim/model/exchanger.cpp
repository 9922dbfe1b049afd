#include "exchanger.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "coil_properties.h"

namespace furnace_sim {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kR = thermo::kGasConstant;
constexpr int kStepsPerZone = 16;

struct Gas {
  double cp_mass = 0, mu = 0, k = 0, ft = 0;
};

}  // namespace

ExchangerResult run_exchanger(const CoilModel& coil, const Exchanger& x,
                              const ExchangerInputs& in) {
  const thermo::Database& db = coil.database();
  const ComponentSet& cs = coil.components();
  if (!x.present) throw std::invalid_argument("exchanger not described in the data file");
  if (in.mass.size() != cs.size()) throw std::invalid_argument("exchanger feed of the wrong size");
  // The feed often is a coil's computed outlet: flows negative by round-off count as zero.
  std::vector<double> feed(in.mass.begin(), in.mass.end());
  if (!clip_round_off(feed)) throw std::invalid_argument("negative exchanger flow");
  double mass = 0.0;
  for (double m : feed) mass += m;
  if (!(mass > 0.0) || !(in.t_in > 0.0) || !(in.p_in > 0.0) || !(in.t_shell > 0.0)) {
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
    double moles, mw, weight;  // weight: moles sqrt(M) (Herning-Zipperer)
    SpeciesPolynomials poly;
  };
  std::vector<Present> present;
  double ft = 0.0;
  for (std::size_t j = 0; j < cs.size(); ++j) {
    const thermo::Species& s = db[cs.db[j]];
    const double moles = feed[j] / s.mw;
    if (moles == 0.0) continue;
    present.push_back({cs.db[j], moles, s.mw, moles * std::sqrt(s.mw), SpeciesPolynomials(s)});
    ft += moles;
  }
  auto gas = [&](double t) {
    Gas g;
    double cpf = 0, mu_num = 0, k_num = 0, den = 0;
    const double log_t = std::log(t), ln_t1000 = std::log(t / 1000.0);
    for (const Present& c : present) {
      double cpj = 0.0;
      c.poly.at(t, log_t, &cpj);
      const double muj = transport.viscosity_ln(c.db, ln_t1000);
      const double kj = muj / c.mw * (1.32 * (cpj - kR) + 1.77 * kR);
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
  const double m_tube = mass / x.tubes;
  const double r_i = 0.5 * x.inner_diameter, r_o = r_i + x.wall;
  const int zones = x.zones;
  ExchangerResult res;
  res.coking.assign(static_cast<std::size_t>(zones), 0.0);
  // Heat flow per metre of tube, the wall temperature at the gas and dT/dz, dp/dz.
  // Resistances per metre that the gas does not change: metal and outside.
  const double r_wall = std::log(r_o / r_i) / (2.0 * kPi * x.metal_conductivity);
  const double r_out = 1.0 / (2.0 * kPi * r_o * x.h_outside * in.u_outside);
  auto slope = [&](std::size_t zone, double t, double p, double& dt, double& dp, double& twall) {
    const double coke = in.coke.empty() ? 0.0 : in.coke[zone];
    const double r_c = r_i - coke;
    const double area = kPi * r_c * r_c;
    const Gas g = gas(t);
    const double gm = m_tube / area;
    const double re = gm * 2.0 * r_c / g.mu;
    const double pr = g.cp_mass * g.mu / g.k;
    // Dittus-Boelter for a cooled gas: Nu = 0.023 Re^0.8 Pr^0.3 (the powers
    // through one logarithm of Re, which the friction factor reuses).
    const double ln_re = std::log(re);
    const double h_in =
        in.u_inside * 0.023 * std::exp(0.8 * ln_re + 0.3 * std::log(pr)) * g.k / (2.0 * r_c);
    const double r_film = 1.0 / (2.0 * kPi * r_c * h_in);
    const double r_coke = coke > 0.0 ? std::log(r_i / r_c) / (2.0 * kPi * 6.0) : 0.0;
    const double q = (t - in.t_shell) / (r_film + r_coke + r_wall + r_out);
    twall = t - q * r_film;
    dt = -q / (m_tube * g.cp_mass);
    const double v = kR * t * g.ft / (p * mass);
    const double g2v = gm * gm * v;
    if (!(p > 0.0) || !(g2v < kChokeMach2 * p)) {
      throw std::runtime_error(
          "flow chokes in the exchanger: its inlet pressure is too low for this flow");
    }
    const double fan = in.friction * 0.046 * std::exp(-0.2 * ln_re);
    // -dp/dz (1 - G^2 v / p) = 2 f G^2 v / d + G^2 v T'/T
    dp = -(2.0 * fan / (2.0 * r_c) * g2v + g2v * dt / t) / (1.0 - g2v / p);
  };
  double t = in.t_in, p = in.p_in;
  const double hz = x.length / zones / kStepsPerZone;
  res.max_wall = 0.0;
  for (int zone = 0; zone < zones; ++zone) {
    const auto zi = static_cast<std::size_t>(zone);
    double wall_sum = 0.0;
    for (int s = 0; s < kStepsPerZone; ++s) {
      // Classical fourth-order Runge-Kutta on the fixed grid.
      double k1t, k1p, k2t, k2p, k3t, k3p, k4t, k4p, tw;
      slope(zi, t, p, k1t, k1p, tw);
      res.max_wall = std::max(res.max_wall, tw);
      wall_sum += tw;
      slope(zi, t + 0.5 * hz * k1t, p + 0.5 * hz * k1p, k2t, k2p, tw);
      slope(zi, t + 0.5 * hz * k2t, p + 0.5 * hz * k2p, k3t, k3p, tw);
      slope(zi, t + hz * k3t, p + hz * k3p, k4t, k4p, tw);
      t += hz / 6.0 * (k1t + 2 * k2t + 2 * k3t + k4t);
      p += hz / 6.0 * (k1p + 2 * k2p + 2 * k3p + k4p);
      if (!(p > 0.0) || !(t > 0.0)) throw std::runtime_error("exchanger pressure falls to zero");
    }
    // Coking rate at the zone's mean gas-side wall temperature:
    // r = A exp(-E / R T_wall) / rho_coke.
    const double t_wall = wall_sum / kStepsPerZone;
    res.coking[zi] =
        in.coking * x.coking_a * std::exp(-x.coking_e * 1.0e6 / (kR * t_wall)) / 1400.0;
  }
  res.t_out = t;
  res.p_out = p;
  res.duty = enthalpy_flow(db, cs, feed, in.t_in) - enthalpy_flow(db, cs, feed, t);
  // Steam raised: duty over feed-water heating and the latent heat at the shell
  // temperature (Watson: L = 2257 kJ/kg ((Tc - T) / (Tc - 373.15))^0.38).
  const double tc = 647.1;
  const double ts = std::min(in.t_shell, tc - 1.0);
  const double latent = 2.257e6 * std::pow((tc - ts) / (tc - 373.15), 0.38);
  const double sensible = in.t_water > 0.0 ? 4200.0 * std::max(ts - in.t_water, 0.0) : 0.0;
  res.steam = res.duty / (latent + sensible);
  return res;
}

}  // namespace furnace_sim
