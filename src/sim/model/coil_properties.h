// Species properties and reaction rates at one temperature, as the coil's
// right-hand side needs them many times per call: the NASA polynomials of the
// thermo library with their divided coefficients computed once and one
// logarithm of T shared by all species, and the mass-action rates with the
// equilibrium constants from those Gibbs energies. The arithmetic is that of
// thermo::cp_ig, h_ig, g_ig and Scheme::rates, term for term, so the values
// are the same to the last bit.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <type_traits>
#include <vector>

#include "dual.h"
#include "kinetics.h"
#include "thermo/thermo.h"

namespace furnace_sim {

class SpeciesPolynomials {
 public:
  explicit SpeciesPolynomials(const thermo::Species& s) {
    m_t_low = s.t_low;
    m_t_mid = s.t_mid;
    m_t_high = s.t_high;
    fill(s.low, m_low);
    fill(s.high, m_high);
  }

  // cp (J/(kmol K)) at t; with h, also h (J/kmol, formation included); with g
  // as well, g = h - T s (J/kmol at 1e5 Pa). log_t is ln(t). Outside the
  // polynomials' range cp keeps its value at the nearer bound tb and h and s
  // follow from it: h(T) = h(tb) + cp(tb) (T - tb), s(T) = s(tb) + cp(tb) ln(T / tb).
  double t_low() const { return m_t_low; }
  double t_high() const { return m_t_high; }

  // dcp/dT (J/(kmol K^2)) at t: R (a2 + 2 a3 T + 3 a4 T^2 + 4 a5 T^3), 0
  // beyond the polynomials' range.
  double cp_slope(double t) const {
    if (t < m_t_low || t > m_t_high) return 0.0;
    const Range& a = t < m_t_mid ? m_low : m_high;
    return thermo::kGasConstant *
           (a.a[1] + t * (2.0 * a.a[2] + t * (3.0 * a.a[3] + t * 4.0 * a.a[4])));
  }

  // With derivatives along directions of T: the values as above, and the
  // chain rule with dcp/dT = R (a2 + 2 a3 T + 3 a4 T^2 + 4 a5 T^3) (0 beyond
  // the range), dh/dT = cp, dg/dT = -s.
  template <int K>
  void at(const Dual<K>& t, const Dual<K>& log_t, Dual<K>* cp, Dual<K>* h = nullptr,
          Dual<K>* g = nullptr) const {
    double cpv = 0.0, hv = 0.0, gv = 0.0;
    at(t.v, log_t.v, &cpv, h ? &hv : nullptr, g ? &gv : nullptr);
    const bool inside = !(t.v < m_t_low) && !(t.v > m_t_high);
    const Range& a = t.v < m_t_mid ? m_low : m_high;
    const double tb = inside ? t.v : (t.v < m_t_low ? m_t_low : m_t_high);
    (void)a;
    (void)tb;
    const double dcp = inside ? cp_slope(t.v) : 0.0;
    *cp = chain(t, cpv, dcp);
    if (h) *h = chain(t, hv, cpv);
    if (g) *g = chain(t, gv, -(hv - gv) / t.v);  // -s, s = (h - g) / T
  }

  template <class T>
  void at(const T& t, const T& log_t, T* cp, T* h = nullptr, T* g = nullptr) const {
    using std::log;
    T tb = t;
    if (t < m_t_low) {
      tb = T(m_t_low);
    } else if (t > m_t_high) {
      tb = T(m_t_high);
    }
    const Range& a = value(tb) < m_t_mid ? m_low : m_high;
    // cp/R = a1 + a2 T + a3 T^2 + a4 T^3 + a5 T^4
    const T cpr = a.a[0] + tb * (a.a[1] + tb * (a.a[2] + tb * (a.a[3] + tb * a.a[4])));
    *cp = thermo::kGasConstant * cpr;
    if (h == nullptr) return;
    // h/R = a1 T + a2 T^2/2 + a3 T^3/3 + a4 T^4/4 + a5 T^5/5 + a6
    const T hr = tb * (a.a[0] + tb * (a.h2 + tb * (a.h3 + tb * (a.h4 + tb * a.a[4] / 5)))) + a.a[5];
    const T hv = thermo::kGasConstant * (hr + cpr * (t - tb));
    *h = hv;
    if (g == nullptr) return;
    // s/R = a1 ln T + a2 T + a3 T^2/2 + a4 T^3/3 + a5 T^4/4 + a7
    const T log_tb = value(tb) == value(t) ? log_t : T(std::log(value(tb)));
    const T sr =
        a.a[0] * log_tb + tb * (a.a[1] + tb * (a.s3 + tb * (a.s4 + tb * a.a[4] / 4))) + a.a[6];
    // Inside the range (tb == t) the extension term is cpr ln 1 = 0: for plain
    // values it is left out, the same value without a logarithm.
    T ext = T(0.0);
    if (!std::is_same_v<T, double> || !(value(tb) == value(t))) ext = cpr * log(t / tb);
    const T sv = thermo::kGasConstant * (sr + ext);
    *g = hv - t * sv;
  }

 private:
  struct Range {
    std::array<double, 7> a{};
    double h2 = 0, h3 = 0, h4 = 0;  // a2/2, a3/3, a4/4
    double s3 = 0, s4 = 0;          // a3/2, a4/3
  };
  static void fill(const std::array<double, 7>& a, Range& r) {
    r.a = a;
    r.h2 = a[1] / 2;
    r.h3 = a[2] / 3;
    r.h4 = a[3] / 4;
    r.s3 = a[2] / 2;
    r.s4 = a[3] / 3;
  }
  double m_t_low = 0, m_t_mid = 0, m_t_high = 0;
  Range m_low, m_high;
  friend class SpeciesBatch;
};

// The polynomials of several species side by side (coefficient by
// coefficient), for cp, h and g of all of them at one temperature in one loop
// that the compiler vectorises: where T lies inside every species' range and
// on the same side of every species' middle temperature, the values of
// SpeciesPolynomials::at, term for term and so to the bit.
class SpeciesBatch {
 public:
  SpeciesBatch() = default;
  explicit SpeciesBatch(std::span<const SpeciesPolynomials> species) {
    m_size = species.size();
    for (Half* half : {&m_low, &m_high}) {
      for (auto& column : half->a) column.resize(m_size);
      for (auto& column : half->d) column.resize(m_size);
    }
    for (std::size_t j = 0; j < m_size; ++j) {
      const SpeciesPolynomials& sp = species[j];
      m_t_from = std::max(m_t_from, sp.m_t_low);
      m_t_to = std::min(m_t_to, sp.m_t_high);
      m_mid_min = std::min(m_mid_min, sp.m_t_mid);
      m_mid_max = std::max(m_mid_max, sp.m_t_mid);
      for (auto [half, range] : {std::pair{&m_low, &sp.m_low}, std::pair{&m_high, &sp.m_high}}) {
        for (std::size_t q = 0; q < 7; ++q) half->a[q][j] = range->a[q];
        half->d[0][j] = range->h2;
        half->d[1][j] = range->h3;
        half->d[2][j] = range->h4;
        half->d[3][j] = range->s3;
        half->d[4][j] = range->s4;
      }
    }
  }

  // cp, h and g (as SpeciesPolynomials::at) of every species at t, log_t =
  // ln(t); false (nothing written) where t is outside a species' range or
  // between two species' middle temperatures.
  bool at(double t, double log_t, double* cp, double* h, double* g) const {
    if (m_size == 0 || !(t >= m_t_from) || !(t <= m_t_to)) return false;
    const Half* half = nullptr;
    if (t < m_mid_min) {
      half = &m_low;
    } else if (!(t < m_mid_max)) {
      half = &m_high;
    } else {
      return false;
    }
    const double* a0 = half->a[0].data();
    const double* a1 = half->a[1].data();
    const double* a2 = half->a[2].data();
    const double* a3 = half->a[3].data();
    const double* a4 = half->a[4].data();
    const double* a5 = half->a[5].data();
    const double* a6 = half->a[6].data();
    const double* h2 = half->d[0].data();
    const double* h3 = half->d[1].data();
    const double* h4 = half->d[2].data();
    const double* s3 = half->d[3].data();
    const double* s4 = half->d[4].data();
    // Inside every range the extensions beyond it (cpr (T - T_b), cpr ln(T / T_b))
    // are 0 and left out.
    for (std::size_t j = 0; j < m_size; ++j) {
      const double cpr = a0[j] + t * (a1[j] + t * (a2[j] + t * (a3[j] + t * a4[j])));
      cp[j] = thermo::kGasConstant * cpr;
      const double hr =
          t * (a0[j] + t * (h2[j] + t * (h3[j] + t * (h4[j] + t * a4[j] / 5)))) + a5[j];
      const double hv = thermo::kGasConstant * hr;
      h[j] = hv;
      const double sr =
          a0[j] * log_t + t * (a1[j] + t * (s3[j] + t * (s4[j] + t * a4[j] / 4))) + a6[j];
      g[j] = hv - t * (thermo::kGasConstant * sr);
    }
    return true;
  }

 private:
  struct Half {
    std::array<std::vector<double>, 7> a;  // a1..a7 of every species
    std::array<std::vector<double>, 5> d;  // a2/2, a3/3, a4/4, a3/2, a4/3
  };
  std::size_t m_size = 0;
  double m_t_from = -HUGE_VAL, m_t_to = HUGE_VAL;
  double m_mid_min = HUGE_VAL, m_mid_max = -HUGE_VAL;
  Half m_low, m_high;
};

// The radiant heat flow per length q = c (T_R^4 - T_s^4), T_s = T + q R_tot
// (c = 2 pi r_o phi eps sigma, tr4 = T_R^4): the root of the convex
// f(q) = q - c (T_R^4 - T_s^4) by Halley's iteration
//   q <- q - 2 f f' / (2 f'^2 - f f''),  f' = 1 + 4 c R T_s^3, f'' = 12 c R^2 T_s^2,
// from q0 = c (T_R^4 - T^4), which lies on the convex side of the root
// (three iterations where Newton's took five).
template <class T>
T radiant_heat_flow(const T& cr, const T& tr4, const T& t, const T& r_tot) {
  using std::abs;
  const T t2 = t * t;
  T q = cr * (tr4 - t2 * t2);
  for (int it = 0; it < 60; ++it) {
    const T ts = t + q * r_tot;
    const T ts2 = ts * ts;
    const T fq = q - cr * (tr4 - ts2 * ts2);
    const T d1 = 1.0 + 4.0 * cr * ts2 * ts * r_tot;
    const T d2 = 12.0 * cr * ts2 * r_tot * r_tot;
    const T step = 2.0 * fq * d1 / (2.0 * d1 * d1 - fq * d2);
    q -= step;
    if (abs(value(step)) <= 1e-15 * abs(value(q)) + 1e-300) break;
  }
  return q;
}

// x^n of a fractional order n, x taken as 0 below 0.
template <class T>
T rate_power_fractional(const T& x, double n) {
  using std::pow;
  using std::sqrt;
  const T xp = value(x) < 0.0 ? T(0.0) : x;  // as std::max(x, 0.0)
  if (n == 0.5) return sqrt(xp);
  return pow(xp, n);
}

// x^n for the small integer orders of the schemes without pow().
template <class T>
inline T rate_power(const T& x, double n) {
  if (n == 1.0) return x;
  if (n == 2.0) return x * x;
  if (n == 0.0) return T(1.0);
  return rate_power_fractional(x, n);
}

// r = k (prod C_reactant^order - prod C_product^nu / Kc), k = A exp(-E / R T)
// (A T^n exp(-E / R T) and its fall-off in [M] where a step has them, from
// the total concentration ctot and water's c_water),
// Kc = exp(-dG0 / R T) (p0 / R T)^dn with dG0 = sum nu g of the species'
// Gibbs energies g at t (one per scheme species). With kf_out (and kc_out)
// given, the plain steps' k (and the reversible ones' Kc) go there as well.
template <class T>
void scheme_rates(const Scheme& scheme, const T& t, std::span<const T> c, std::span<const T> g,
                  std::span<T> out, const T& ctot = T(0.0), const T& c_water = T(0.0),
                  std::span<T> kf_out = {}, std::span<T> kc_out = {}) {
  using std::exp;
  using std::log;
  using std::pow;
  const T rt = thermo::kGasConstant * t;
  const T log_t = scheme.plain() ? T(0.0) : log(t);
  const auto& rx = scheme.reactions();
  for (std::size_t i = 0; i < rx.size(); ++i) {
    const Reaction& r = rx[i];
    T fwd = T(1.0);
    for (auto [k, o] : r.orders) fwd *= rate_power(c[k], o);
    if (r.reversible) {
      T rev = T(1.0);
      for (auto [k, nu] : r.products) rev *= rate_power(c[k], nu);
      T dg = T(0.0);
      for (auto [k, nu] : r.stoich) dg += nu * g[k];
      const T base = 1.0e5 / rt;
      T factor = T(1.0);
      // An integer change of moles up to 4: powers by products.
      if (std::abs(r.delta_n) <= 4.0 &&
          r.delta_n == static_cast<double>(static_cast<int>(r.delta_n))) {
        for (int n = 0; n < static_cast<int>(std::abs(r.delta_n)); ++n) factor *= base;
        if (r.delta_n < 0.0) factor = 1.0 / factor;
      } else {
        factor = pow(base, r.delta_n);
      }
      const T kc = exp(-dg / rt) * factor;
      if (!kc_out.empty()) kc_out[i] = kc;
      fwd -= rev / kc;
    }
    if (r.n == 0.0 && !r.falloff.on) {
      const T kf = r.a * exp(-r.e / rt);
      if (!kf_out.empty()) kf_out[i] = kf;
      out[i] = kf * fwd;
    } else {
      const T m = r.falloff.on ? third_body<T>(r, ctot, c, c_water) : T(0.0);
      out[i] = rate_coefficient<T>(r, t, rt, log_t, m) * fwd;
    }
  }
}

// The derivative of rate_power(x, n) in x (0 where the power is held at 0).
inline double rate_power_slope(double x, double n) {
  if (n == 1.0) return 1.0;
  if (n == 2.0) return 2.0 * x;
  if (n == 0.0) return 0.0;
  if (x < 0.0) return 0.0;
  if (x == 0.0) return n == 0.5 ? HUGE_VAL : 0.0;
  return n * std::pow(x, n - 1.0);
}

}  // namespace furnace_sim
