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
  const Scheme* m_scheme;
  std::vector<Step> m_steps;
  std::vector<Fall> m_fall;
  std::vector<Troe> m_troe;
  std::vector<Collider> m_collider;
  // Per call: exp(-g_j / R T), log10 Fc of each Troe set, ln [M] of each collider set.
  mutable std::vector<double> m_boltz, m_lfc, m_lnm, m_m;
};

}  // namespace furnace_sim
