// Forward-mode derivatives along several directions at once (the exchanger's
// march and the real-gas departure): a value and its derivatives along K
// directions, with the arithmetic and the functions those use. A function's
// value is computed once for all directions (exp, log, pow), so K directions
// cost little more than the arithmetic of K copies.
#pragma once

#include <array>
#include <cmath>

namespace furnace_sim {

// Carries a value v together with K derivatives d, so that formulas written as templates on their
// number type run with plain doubles or with derivatives. The caller seeds a variable by setting
// d[k] to its change along direction k, and a constant keeps d at zero. Each operator then applies
// the sum, product or quotient rule, and each function passes its value and slope to chain().
// Templates that say using std::exp still reach the overloads here through argument-dependent
// lookup. Branches and convergence tests read the value alone.
template <int K>
struct Dual {
  double v = 0.0;
  std::array<double, K> d{};
  Dual() = default;
  // Template argument deduction does not consider this conversion, so the mixed operators with a
  // double below need their own overloads. They also skip the arithmetic on zero derivatives.
  Dual(double x) : v(x) {}  // NOLINT: a constant has no derivatives
};

inline double value(double x) { return x; }
template <int K>
double value(const Dual<K>& x) {
  return x.v;
}

// Stricter than value(x) == 0: a quantity that is 0 but has a nonzero derivative does not count as
// zero, so a sum that skips zero terms keeps its derivatives.
inline bool is_zero(double x) { return x == 0.0; }
template <int K>
bool is_zero(const Dual<K>& x) {
  if (x.v != 0.0) return false;
  for (double e : x.d) {
    if (e != 0.0) return false;
  }
  return true;
}

template <int K>
Dual<K> operator-(const Dual<K>& a) {
  Dual<K> r;
  r.v = -a.v;
  for (int k = 0; k < K; ++k) r.d[k] = -a.d[k];
  return r;
}
template <int K>
Dual<K> operator+(const Dual<K>& a, const Dual<K>& b) {
  Dual<K> r;
  r.v = a.v + b.v;
  for (int k = 0; k < K; ++k) r.d[k] = a.d[k] + b.d[k];
  return r;
}
template <int K>
Dual<K> operator-(const Dual<K>& a, const Dual<K>& b) {
  Dual<K> r;
  r.v = a.v - b.v;
  for (int k = 0; k < K; ++k) r.d[k] = a.d[k] - b.d[k];
  return r;
}
template <int K>
Dual<K> operator*(const Dual<K>& a, const Dual<K>& b) {
  Dual<K> r;
  r.v = a.v * b.v;
  for (int k = 0; k < K; ++k) r.d[k] = a.d[k] * b.v + a.v * b.d[k];
  return r;
}
template <int K>
Dual<K> operator/(const Dual<K>& a, const Dual<K>& b) {
  Dual<K> r;
  r.v = a.v / b.v;
  // The quotient rule written with the quotient itself, (a' - r b') / b. For a = 6, b = 2 and a' =
  // b' = 1, r is 3 and the derivative (1 - 3) / 2 = -1.
  const double inv = 1.0 / b.v;
  for (int k = 0; k < K; ++k) r.d[k] = (a.d[k] - r.v * b.d[k]) * inv;
  return r;
}
template <int K>
Dual<K> operator+(const Dual<K>& a, double b) {
  Dual<K> r = a;
  r.v += b;
  return r;
}
template <int K>
Dual<K> operator+(double a, const Dual<K>& b) {
  return b + a;
}
template <int K>
Dual<K> operator-(const Dual<K>& a, double b) {
  Dual<K> r = a;
  r.v -= b;
  return r;
}
template <int K>
Dual<K> operator-(double a, const Dual<K>& b) {
  // The negation supplies the derivatives -b'; its value is then replaced by a - b.v.
  Dual<K> r = -b;
  r.v = a - b.v;
  return r;
}
template <int K>
Dual<K> operator*(const Dual<K>& a, double b) {
  Dual<K> r;
  r.v = a.v * b;
  for (int k = 0; k < K; ++k) r.d[k] = a.d[k] * b;
  return r;
}
template <int K>
Dual<K> operator*(double a, const Dual<K>& b) {
  Dual<K> r;
  r.v = a * b.v;
  for (int k = 0; k < K; ++k) r.d[k] = a * b.d[k];
  return r;
}
template <int K>
Dual<K> operator/(const Dual<K>& a, double b) {
  Dual<K> r;
  r.v = a.v / b;
  for (int k = 0; k < K; ++k) r.d[k] = a.d[k] / b;
  return r;
}
template <int K>
Dual<K> operator/(double a, const Dual<K>& b) {
  Dual<K> r;
  r.v = a / b.v;
  // The slope of a / b in b, -a / b^2, from the quotient already formed: a = 6 and b = 2 give -3 /
  // 2 = -1.5.
  const double f = -r.v / b.v;
  for (int k = 0; k < K; ++k) r.d[k] = f * b.d[k];
  return r;
}
template <int K>
Dual<K>& operator+=(Dual<K>& a, const Dual<K>& b) {
  a.v += b.v;
  for (int k = 0; k < K; ++k) a.d[k] += b.d[k];
  return a;
}
template <int K>
Dual<K>& operator+=(Dual<K>& a, double b) {
  a.v += b;
  return a;
}
template <int K>
Dual<K>& operator-=(Dual<K>& a, const Dual<K>& b) {
  a.v -= b.v;
  for (int k = 0; k < K; ++k) a.d[k] -= b.d[k];
  return a;
}
template <int K>
Dual<K>& operator-=(Dual<K>& a, double b) {
  a.v -= b;
  return a;
}
template <int K>
Dual<K>& operator*=(Dual<K>& a, const Dual<K>& b) {
  // The derivatives go first because they need the old a.v, which the next line overwrites.
  for (int k = 0; k < K; ++k) a.d[k] = a.d[k] * b.v + a.v * b.d[k];
  a.v *= b.v;
  return a;
}
template <int K>
Dual<K>& operator*=(Dual<K>& a, double b) {
  a.v *= b;
  for (int k = 0; k < K; ++k) a.d[k] *= b;
  return a;
}

// Functions: value once, derivative f'(v) d.
template <int K>
Dual<K> chain(const Dual<K>& a, double fv, double dfv) {
  Dual<K> r;
  r.v = fv;
  for (int k = 0; k < K; ++k) r.d[k] = dfv * a.d[k];
  return r;
}
template <int K>
Dual<K> exp(const Dual<K>& a) {
  const double e = std::exp(a.v);
  return chain(a, e, e);
}
template <int K>
Dual<K> log(const Dual<K>& a) {
  return chain(a, std::log(a.v), 1.0 / a.v);
}
template <int K>
Dual<K> sqrt(const Dual<K>& a) {
  const double s = std::sqrt(a.v);
  // The slope is finite only for a.v > 0.
  return chain(a, s, 0.5 / s);
}
template <int K>
Dual<K> pow(const Dual<K>& a, double n) {
  const double p = std::pow(a.v, n);
  // The slope n v^(n-1) comes from p without a second pow: v = 4 and n = 0.5 give 0.5 * 2 / 4 =
  // 0.25. At v = 0 the division is avoided and the derivatives become 0.
  return chain(a, p, a.v == 0.0 ? 0.0 : n * p / a.v);
}
template <int K>
Dual<K> abs(const Dual<K>& a) {
  // At exactly 0 the argument is returned unchanged, derivatives included.
  return a.v < 0.0 ? -a : a;
}

// Comparisons of values.
template <int K>
bool operator<(const Dual<K>& a, double b) {
  return a.v < b;
}
template <int K>
bool operator>(const Dual<K>& a, double b) {
  return a.v > b;
}
template <int K>
bool operator<(const Dual<K>& a, const Dual<K>& b) {
  return a.v < b.v;
}

}  // namespace furnace_sim
