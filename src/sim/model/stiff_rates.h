// The rates of a scheme with temperature exponents and fall-offs (a
// free-radical scheme), for the coil's right-hand side, with the
// transcendental functions shared where the steps share their arguments:
//   k = exp(ln A + n ln T - E / R T)                      one exp a step,
//   Kc = prod_j exp(-g_j / R T)^nu_j (p0 / R T)^dn        one exp a species,
//   Pr = exp(ln(A0 / A) + (n0 - n) ln T - (E0 - E) / R T + ln [M]),
//   k_fall = exp(ln k_inf + ln F) Pr / (1 + Pr)           two exps a fall-off,
// with ln [M] once per set of collision efficiencies and log10 Fc once per
// set of Troe parameters. The same values as scheme_rates to rounding.
#pragma once

#include <cmath>
#include <span>
#include <vector>

#include "coil_properties.h"
#include "kinetics.h"

namespace furnace_sim {

class StiffRates {
 public:
  explicit StiffRates(const Scheme& scheme);

  // r (kmol/(m3 s)) of every step at t (K, log_t = ln t) from the
  // concentrations c and Gibbs energies g (J/kmol) of the scheme species, the
  // total concentration ctot and water's c_water.
  void rates(double t, double log_t, std::span<const double> c, std::span<const double> g,
             std::span<double> out, double ctot, double c_water) const;

 private:
  struct Step {
    double ln_a = 0.0, n = 0.0, e = 0.0;
    bool direct = false;  // A <= 0 or A0 <= 0: rate_coefficient as it stands
    int falloff = -1;     // index into m_fall, or -1
    bool kc_integer = true;
  };
  struct Fall {
    double ln_ratio = 0.0, dn = 0.0, de = 0.0;  // ln(A0 / A), n0 - n, E0 - E
    int troe = -1;                              // index into m_troe, or -1 (Lindemann)
    int collider = 0;                           // index into m_collider
  };
  struct Troe {
    double alpha = 0.0, t3 = 0.0, t1 = 0.0, t2 = 0.0;
    bool four = false;
  };
  struct Collider {
    std::vector<std::pair<std::size_t, double>> efficiency;
    double water = 0.0;
  };
  // A factor c_k^o of a product, or b_k^|nu| of an equilibrium constant
  // (species k, integer power, or power < 0 for the general rate_power).
  struct Factor {
    std::size_t k = 0;
    int power = 0;
    double o = 0.0;
  };
  // Each step's factors in one array: forward orders, reverse products, and
  // the species of the equilibrium constant with nu > 0 then nu < 0, each
  // range from its offset.
  struct Ranges {
    std::size_t fwd = 0, rev = 0, kc_up = 0, kc_down = 0, end = 0;
    int dn = 0;  // integer change of moles, when kc_integer
    bool dn_integer = true;
  };
  std::vector<Factor> m_factors;
  std::vector<Ranges> m_ranges;
  const Scheme* m_scheme;
  std::vector<Step> m_steps;
  std::vector<Fall> m_fall;
  std::vector<Troe> m_troe;
  std::vector<Collider> m_collider;
  // Per call: exp(-g_j / R T), log10 Fc of each Troe set, ln [M] of each collider set.
  mutable std::vector<double> m_boltz, m_lfc, m_lnm, m_m;

  static double power(double x, const Factor& f) {
    if (f.power == 1) return x;
    if (f.power == 2) return x * x;
    return rate_power(x, f.o);
  }
  static double power_of(double b, int p) {
    double v = b;
    for (int q = 1; q < p; ++q) v *= b;
    return v;
  }
};

}  // namespace furnace_sim
