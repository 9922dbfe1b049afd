// Peng-Robinson departure enthalpy of a gas mixture for plain values and for
// values with derivatives: the constants, the van der Waals mixing (k_ij = 0)
// and the formula of thermo::PengRobinson, so that a stream's enthalpy here is
// the one the host computes (ideal-gas part from the same polynomials).
#pragma once

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "dual.h"
#include "thermo/thermo.h"

namespace furnace_sim {

class Departure {
 public:
  // Over database components db_index (one per entry of the moles passed later).
  Departure(const thermo::Database& db, std::span<const std::size_t> db_index) {
    for (std::size_t i : db_index) {
      const thermo::Species& s = db[i];
      Constants c;
      if (s.tc > 0.0 && s.pc > 0.0) {
        c.sqrt_ac = std::sqrt(0.45723553 / s.pc) * thermo::kGasConstant * s.tc;
        c.b = 0.07779607 * thermo::kGasConstant * s.tc / s.pc;
        c.kappa = 0.37464 + 1.54226 * s.omega - 0.26992 * s.omega * s.omega;
        c.tc = s.tc;
      }
      m_c.push_back(c);
    }
  }

  // H - H_ig of the vapour (W for moles in kmol/s, J for kmol): moles times
  //   R T (Z - 1) + (T a' - a) / (2 sqrt2 b) ln[(Z + (1 + sqrt2) B) / (Z + (1 - sqrt2) B)].
  // Z is the largest root of the cubic, found on plain values; for values with
  // derivatives one Newton step from it carries dZ = -dF / F'(Z) exactly.
  template <class T>
  T flow(const T& t, const T& p, std::span<const T> moles) const {
    using std::log;
    using std::sqrt;
    constexpr double kR = thermo::kGasConstant, kSqrt2 = std::numbers::sqrt2;
    T total = T(0.0), big_s = T(0.0), ds = T(0.0), b = T(0.0);
    const T inv_t = 1.0 / t;
    for (std::size_t i = 0; i < m_c.size() && i < moles.size(); ++i) {
      if (is_zero(moles[i])) continue;
      total += moles[i];
      const Constants& c = m_c[i];
      if (c.tc <= 0.0) continue;
      const T root = sqrt(t / c.tc);
      big_s += moles[i] * (c.sqrt_ac * (1.0 + c.kappa * (1.0 - root)));
      ds += moles[i] * (-c.sqrt_ac * c.kappa * 0.5 * root * inv_t);
      b += moles[i] * c.b;
    }
    if (!(value(b) > 0.0) || !(value(total) > 0.0)) return T(0.0);
    big_s = big_s / total;
    ds = ds / total;
    b = b / total;
    const T a = big_s * big_s, da = 2.0 * big_s * ds;
    const T rt = kR * t;
    const T big_a = a * p / (rt * rt), big_b = b * p / rt;
    const T c2 = -(1.0 - big_b), c1 = big_a - 3.0 * big_b * big_b - 2.0 * big_b;
    const T c0 = -(big_a * big_b - big_b * big_b - big_b * big_b * big_b);
    // Newton from above every root (and the inflection point) falls
    // monotonically onto the largest root.
    const double v2 = value(c2), v1 = value(c1), v0 = value(c0);
    double z = 1.0 + 2.0 * std::abs(v2) + std::abs(v1) + std::abs(v0);
    for (int it = 0; it < 100; ++it) {
      const double f = ((z + v2) * z + v1) * z + v0;
      const double df = (3.0 * z + 2.0 * v2) * z + v1;
      if (!(df > 0.0)) break;
      const double step = f / df;
      z -= step;
      if (!(std::abs(step) > 1e-15 * z)) break;
    }
    const double dfz = (3.0 * z + 2.0 * v2) * z + v1;
    const T zt = z - (((z + c2) * z + c1) * z + c0) / dfz;
    const T log_term = log((zt + (1.0 + kSqrt2) * big_b) / (zt + (1.0 - kSqrt2) * big_b));
    const T h = rt * (zt - 1.0) + (t * da - a) / (2.0 * kSqrt2 * b) * log_term;
    return total * h;
  }

 private:
  struct Constants {
    double sqrt_ac = 0.0, b = 0.0, kappa = 0.0, tc = 0.0;
  };
  std::vector<Constants> m_c;
};

}  // namespace furnace_sim
