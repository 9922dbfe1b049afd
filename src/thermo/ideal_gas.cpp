// Ideal-gas properties from NASA 7-coefficient polynomials.
#include <cmath>
#include <stdexcept>
#include <string>

#include "thermo/thermo.h"

namespace thermo {
namespace {

void check_temperature(const Species& s, double t) {
  if (!(t > 0.0) || !std::isfinite(t)) {
    throw std::runtime_error("temperature " + std::to_string(t) + " K is not positive (" + s.id +
                             ")");
  }
}

const std::array<double, 7>& range_of(const Species& s, double t) {
  return t < s.t_mid ? s.low : s.high;
}

// cp/R = a1 + a2 T + a3 T^2 + a4 T^3 + a5 T^4
double cp_r(const std::array<double, 7>& a, double t) {
  return a[0] + t * (a[1] + t * (a[2] + t * (a[3] + t * a[4])));
}

// h/R = a1 T + a2 T^2/2 + a3 T^3/3 + a4 T^4/4 + a5 T^5/5 + a6
double h_r(const std::array<double, 7>& a, double t) {
  return t * (a[0] + t * (a[1] / 2 + t * (a[2] / 3 + t * (a[3] / 4 + t * a[4] / 5)))) + a[5];
}

// s/R = a1 ln T + a2 T + a3 T^2/2 + a4 T^3/3 + a5 T^4/4 + a7
double s_r(const std::array<double, 7>& a, double t) {
  return a[0] * std::log(t) + t * (a[1] + t * (a[2] / 2 + t * (a[3] / 3 + t * a[4] / 4))) + a[6];
}

// The polynomials hold between t_low and t_high. Outside, cp keeps its value at the
// nearer bound tb, and h and s follow from it, so that h stays the integral of cp:
//   h(T) = h(tb) + cp(tb) (T - tb),   s(T) = s(tb) + cp(tb) ln(T / tb).
double bound_of(const Species& s, double t) {
  return t < s.t_low ? s.t_low : (t > s.t_high ? s.t_high : t);
}

}  // namespace

double cp_ig(const Species& s, double t) {
  check_temperature(s, t);
  const double tb = bound_of(s, t);
  return kGasConstant * cp_r(range_of(s, tb), tb);
}

double h_ig(const Species& s, double t) {
  check_temperature(s, t);
  const double tb = bound_of(s, t);
  const auto& a = range_of(s, tb);
  return kGasConstant * (h_r(a, tb) + cp_r(a, tb) * (t - tb));
}

double s_ig(const Species& s, double t) {
  check_temperature(s, t);
  const double tb = bound_of(s, t);
  const auto& a = range_of(s, tb);
  return kGasConstant * (s_r(a, tb) + cp_r(a, tb) * std::log(t / tb));
}

double g_ig(const Species& s, double t) { return h_ig(s, t) - t * s_ig(s, t); }

}  // namespace thermo
