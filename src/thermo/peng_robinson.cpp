// Peng-Robinson equation of state for mixtures (van der Waals mixing, k_ij = 0).
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "thermo/thermo.h"

namespace thermo {
namespace {

constexpr double kOmegaA = 0.45723553;  // a_c = kOmegaA R^2 Tc^2 / Pc
constexpr double kOmegaB = 0.07779607;  // b = kOmegaB R Tc / Pc
constexpr double kSqrt2 = std::numbers::sqrt2;

void check_state(double t, double p) {
  if (!(t > 0.0) || !std::isfinite(t))
    throw std::runtime_error("temperature " + std::to_string(t) + " K is not positive");
  if (!(p > 0.0) || !std::isfinite(p))
    throw std::runtime_error("pressure " + std::to_string(p) + " Pa is not positive");
}

// Sum of the mole fractions; they are divided by it so that they add up to 1.
double fraction_sum(std::span<const double> x, std::size_t n) {
  if (x.size() != n) {
    throw std::runtime_error(std::to_string(x.size()) + " mole fractions for " + std::to_string(n) +
                             " components");
  }
  double sum = 0.0;
  for (double xi : x) {
    if (!std::isfinite(xi)) throw std::runtime_error("a mole fraction is not a finite number");
    sum += xi;
  }
  if (!(sum > 0.0)) throw std::runtime_error("the mole fractions do not add up to a positive sum");
  return sum;
}

// Real roots of z^3 + c2 z^2 + c1 z + c0 = 0, ascending; returns their number (1 or 3).
// Reduced to t^3 + p t + q = 0 with z = t - c2/3: three real roots when
// q^2/4 + p^3/27 <= 0 (trigonometric form), else one (Cardano). Each root is then
// polished by Newton steps on the original cubic.
int cubic_roots(double c2, double c1, double c0, std::array<double, 3>& z) {
  const double shift = -c2 / 3.0;
  const double p = c1 - c2 * c2 / 3.0;
  const double q = 2.0 * c2 * c2 * c2 / 27.0 - c2 * c1 / 3.0 + c0;
  const double disc = q * q / 4.0 + p * p * p / 27.0;
  int n = 0;
  if (disc > 0.0) {
    const double sq = std::sqrt(disc);
    z[0] = std::cbrt(-q / 2.0 + sq) + std::cbrt(-q / 2.0 - sq) + shift;
    n = 1;
  } else if (p == 0.0) {
    z[0] = z[1] = z[2] = shift;
    n = 3;
  } else {
    const double r = std::sqrt(-p / 3.0);
    const double arg = std::clamp(-q / (2.0 * r * r * r), -1.0, 1.0);
    const double phi = std::acos(arg);
    for (int k = 0; k < 3; ++k)
      z[k] = 2.0 * r * std::cos((phi - 2.0 * std::numbers::pi * k) / 3.0) + shift;
    n = 3;
  }
  for (int k = 0; k < n; ++k) {
    for (int it = 0; it < 3; ++it) {
      const double f = ((z[k] + c2) * z[k] + c1) * z[k] + c0;
      const double df = (3.0 * z[k] + 2.0 * c2) * z[k] + c1;
      if (df == 0.0) break;
      z[k] -= f / df;
    }
  }
  std::sort(z.begin(), z.begin() + n);
  return n;
}

}  // namespace

PengRobinson::PengRobinson(const Database& db, std::span<const std::size_t> species) {
  const std::size_t n = species.size();
  m_species.reserve(n);
  m_sqrt_ac.assign(n, 0.0);
  m_b.assign(n, 0.0);
  m_kappa.assign(n, 0.0);
  m_tc.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (species[i] >= db.size()) {
      throw std::runtime_error("component index " + std::to_string(species[i]) +
                               " is outside the database of " + std::to_string(db.size()));
    }
    const Species& s = db[species[i]];
    m_species.push_back(&s);
    if (s.tc > 0.0 && s.pc > 0.0) {
      // a_c = 0.45724 R^2 Tc^2 / Pc, b = 0.07780 R Tc / Pc,
      // kappa = 0.37464 + 1.54226 omega - 0.26992 omega^2
      m_sqrt_ac[i] = std::sqrt(kOmegaA / s.pc) * kGasConstant * s.tc;
      m_b[i] = kOmegaB * kGasConstant * s.tc / s.pc;
      m_kappa[i] = 0.37464 + 1.54226 * s.omega - 0.26992 * s.omega * s.omega;
      m_tc[i] = s.tc;
    }
  }
}

MixtureProperties PengRobinson::evaluate(double t, double p, std::span<const double> x, Phase phase,
                                         bool heat_capacity) const {
  check_state(t, p);
  const std::size_t n = m_species.size();
  const double sum = fraction_sum(x, n);
  const double rt = kGasConstant * t;

  // With s_i = sqrt(a_i) = sqrt(a_c,i) (1 + kappa_i (1 - sqrt(T / Tc_i))) and k_ij = 0,
  //   a = sum_i sum_j x_i x_j s_i s_j = S^2,  S = sum_i x_i s_i,
  //   a' = 2 S S',  a'' = 2 (S'^2 + S S''),
  //   s_i' = -sqrt(a_c,i) kappa_i / (2 sqrt(T Tc_i)),  s_i'' = -s_i' / (2 T),
  //   b = sum_i x_i b_i.
  // s_i is kept with its sign past (1 + 1/kappa)^2 Tc, where the alpha function turns
  // upward, so that a(T) stays smooth.
  MixtureProperties out;
  double big_s = 0.0, ds = 0.0, d2s = 0.0, b = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // x_i = 0 gives products of +-0, which leave every sum as it stands (none
    // of them is -0: each starts at +0).
    if (x[i] == 0.0) continue;
    const double xi = x[i] / sum;
    const Species& s = *m_species[i];
    out.h += xi * h_ig(s, t);
    if (heat_capacity) out.cp += xi * cp_ig(s, t);
    if (m_tc[i] <= 0.0) continue;
    const double root = std::sqrt(t / m_tc[i]);
    const double si = m_sqrt_ac[i] * (1.0 + m_kappa[i] * (1.0 - root));
    const double dsi = -m_sqrt_ac[i] * m_kappa[i] * root / (2.0 * t);
    big_s += xi * si;
    ds += xi * dsi;
    d2s += xi * (-dsi / (2.0 * t));
    b += xi * m_b[i];
  }
  if (b <= 0.0) {  // no component with critical data: an ideal gas
    out.z = 1.0;
    out.v = rt / p;
    return out;
  }
  const double a = big_s * big_s;
  const double da = 2.0 * big_s * ds;
  const double d2a = 2.0 * (ds * ds + big_s * d2s);

  // Z^3 - (1 - B) Z^2 + (A - 3 B^2 - 2 B) Z - (A B - B^2 - B^3) = 0,
  // A = a p / (R T)^2, B = b p / (R T). The vapour root is the largest root above B,
  // the liquid root the smallest; with one real root both phases take it.
  const double big_a = a * p / (rt * rt);
  const double big_b = b * p / rt;
  std::array<double, 3> roots{};
  const int nroots = cubic_roots(-(1.0 - big_b), big_a - 3.0 * big_b * big_b - 2.0 * big_b,
                                 -(big_a * big_b - big_b * big_b - big_b * big_b * big_b), roots);
  int lo = 0;
  while (lo < nroots && !(roots[lo] > big_b)) ++lo;
  if (lo == nroots) {
    throw std::runtime_error("no volume root of the Peng-Robinson equation at T = " +
                             std::to_string(t) + " K, p = " + std::to_string(p) + " Pa");
  }
  const double z = phase == Phase::vapour ? roots[nroots - 1] : roots[lo];
  const double v = z * rt / p;

  // L = ln[(Z + (1 + sqrt2) B) / (Z + (1 - sqrt2) B)]
  // H - H_ig = R T (Z - 1) + (T a' - a) / (2 sqrt2 b) L
  // Cv - Cv_ig = T a'' / (2 sqrt2 b) L
  // Cp - Cp_ig = Cv - Cv_ig - T (dP/dT)_v^2 / (dP/dv)_T - R, with
  //   (dP/dT)_v = R / (v - b) - a' / (v^2 + 2 b v - b^2),
  //   (dP/dv)_T = -R T / (v - b)^2 + 2 a (v + b) / (v^2 + 2 b v - b^2)^2.
  const double log_term = std::log((z + (1.0 + kSqrt2) * big_b) / (z + (1.0 - kSqrt2) * big_b));
  const double den = 2.0 * kSqrt2 * b;
  const double h_dep = rt * (z - 1.0) + (t * da - a) / den * log_term;
  out.z = z;
  out.v = v;
  out.h += h_dep;
  if (!heat_capacity) return out;
  const double cv_dep = t * d2a / den * log_term;
  const double quad = v * v + 2.0 * b * v - b * b;
  const double dpdt = kGasConstant / (v - b) - da / quad;
  const double dpdv = -rt / ((v - b) * (v - b)) + 2.0 * a * (v + b) / (quad * quad);
  const double cp_dep = cv_dep - t * dpdt * dpdt / dpdv - kGasConstant;

  out.cp += cp_dep;
  return out;
}

MixtureProperties ideal_gas(const Database& db, std::span<const std::size_t> species, double t,
                            double p, std::span<const double> x) {
  check_state(t, p);
  const double sum = fraction_sum(x, species.size());
  MixtureProperties out;
  for (std::size_t i = 0; i < species.size(); ++i) {
    if (species[i] >= db.size()) {
      throw std::runtime_error("component index " + std::to_string(species[i]) +
                               " is outside the database of " + std::to_string(db.size()));
    }
    const double xi = x[i] / sum;
    out.h += xi * h_ig(db[species[i]], t);
    out.cp += xi * cp_ig(db[species[i]], t);
  }
  out.z = 1.0;
  out.v = kGasConstant * t / p;
  return out;
}

}  // namespace thermo
