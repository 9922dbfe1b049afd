// Cracking schemes read from data/kinetics, molecular or free-radical, with
// equilibrium constants from the same NASA polynomials that the enthalpies use.
#pragma once

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fgeom.h"
#include "thermo/thermo.h"

namespace furnace_sim {

// Pressure dependence of a step's rate coefficient between its low- and
// high-pressure limits (Lindemann, or Troe's broadening when troe > 0):
//   k = k_inf Pr / (1 + Pr) F,  Pr = k0 [M] / k_inf,  k0 = a0 T^n0 exp(-e0 / R T),
//   log10 F = log10 Fc / (1 + ((log10 Pr + c) / (n - 0.14 (log10 Pr + c)))^2),
//   c = -0.4 - 0.67 log10 Fc,  n = 0.75 - 1.27 log10 Fc,
//   Fc = (1 - alpha) exp(-T / T3) + alpha exp(-T / T1) + exp(-T2 / T)  (T2 term optional),
// [M] = C_tot + sum_k (eff_k - 1) C_k, the collision efficiencies eff_k of
// the scheme's species and of water (1 for every other component).
struct Falloff {
  bool on = false;
  double a0 = 0.0, n0 = 0.0, e0 = 0.0;  // k0: m3/(kmol s) or m6/(kmol2 s); e0 J/kmol
  int troe = 0;                         // 0 (Lindemann), 3 or 4 Troe parameters
  double alpha = 0.0, t3 = 0.0, t1 = 0.0, t2 = 0.0;
  std::vector<std::pair<std::size_t, double>> efficiency;  // scheme species, eff - 1
  double water = 0.0;                                      // water's eff - 1
};

struct Reaction {
  std::string label;
  bool reversible = false;
  double a = 0.0;  // 1/s or m3/(kmol s) (m6/(kmol2 s) for three reactants)
  double n = 0.0;  // temperature exponent: k = A T^n exp(-E / R T)
  double e = 0.0;  // J/kmol
  Falloff falloff;
  // Stoichiometry over the scheme's species: negative for reactants.
  std::vector<std::pair<std::size_t, double>> stoich;
  // Forward orders (reactants; default their coefficients).
  std::vector<std::pair<std::size_t, double>> orders;
  // Products and their coefficients for the reverse term C_prod^nu / Kc.
  std::vector<std::pair<std::size_t, double>> products;
  double delta_n = 0.0;  // change of moles, for Kc = Kp (p0 / R T)^dn
};

// The rate coefficient k(T, [M]) of a step (the fall-off form above where the
// step has one), with rt = R T and log_t = ln T.
template <class T>
T rate_coefficient(const Reaction& r, const T& t, const T& rt, const T& log_t, const T& m);

// The third-body concentration [M] of a step with a fall-off (kmol/m3):
// ctot the total concentration, c the scheme species', c_water water's.
template <class T>
T third_body(const Reaction& r, const T& ctot, std::span<const T> c, const T& c_water) {
  T m = ctot + r.falloff.water * c_water;
  for (auto [k, e] : r.falloff.efficiency) m += e * c[k];
  return m;
}

// A scheme: species (database ids, in order of first appearance) and reactions.
// A free-radical scheme adds species of its own (THERMO lines naming files of
// the component database's format): intermediates that are no host
// components, carry no position of a component vector and never leave the
// furnace program. Their database indices follow the host database's.
class Scheme {
 public:
  // Reads a scheme file; throws DataFileError naming file and line. Every
  // species must be in the database or in the scheme's species data, and
  // every step must balance C and H.
  static Scheme load(const std::filesystem::path& file, const thermo::Database& db);

  const std::vector<std::string>& species() const { return m_species; }
  const std::vector<std::size_t>& db_index() const { return m_db; }
  const std::vector<Reaction>& reactions() const { return m_reactions; }
  std::string_view name() const { return m_name; }

  // The species data the scheme adds to the host database (none for a
  // molecular scheme), indexed from the host database's size on.
  const thermo::Database* intermediates() const { return m_extra.get(); }
  // Scheme species k is an intermediate (no host component).
  bool intermediate(std::size_t k) const { return m_intermediate[k]; }
  // The scheme has intermediates: its radicals make the kinetics stiff
  // (time constants of nanoseconds), which the coil's stepper must resolve.
  bool stiff() const { return m_extra != nullptr; }
  // Every step is of the plain form A exp(-E / R T) (no T^n, no fall-off).
  bool plain() const { return m_plain; }
  // A step has a collision efficiency for water.
  bool water_collider() const { return m_water_collider; }

  // Rates (kmol/(m3 s)) of every step at temperature t (K) and the
  // concentrations c (kmol/m3, one per scheme species); ctot the total
  // concentration and c_water water's, for the steps with a fall-off (a
  // negative ctot stands for sum c).
  void rates(double t, std::span<const double> c, std::span<double> r, double ctot = -1.0,
             double c_water = 0.0) const;
  // The rates as above and their derivatives with respect to the
  // concentrations at constant C_tot and c_water: drdc[i * species + k] =
  // d r_i / d C_k (with a fall-off's dependence through [M]). g, when
  // given, holds the species' Gibbs energies at t for the equilibrium constants.
  void rate_derivatives(double t, std::span<const double> c, std::span<double> r,
                        std::span<double> drdc, double ctot = -1.0, double c_water = 0.0,
                        std::span<const double> g = {}) const;
  // Equilibrium constant of a reversible step in kmol/m3 units.
  double kc(const Reaction& r, double t) const;
  // The same from the Gibbs energy change dg (J/kmol) at t.
  static double kc_from(const Reaction& r, double t, double dg);

 private:
  std::string m_name;
  std::vector<std::string> m_species;
  std::vector<std::size_t> m_db;
  std::vector<const thermo::Species*> m_data;
  std::vector<Reaction> m_reactions;
  std::shared_ptr<const thermo::Database> m_extra;
  std::vector<bool> m_intermediate;
  bool m_plain = true, m_water_collider = false;
};

template <class T>
T rate_coefficient(const Reaction& r, const T& t, const T& rt, const T& log_t, const T& m) {
  using std::exp;
  using std::log10;
  T k = r.n == 0.0 ? r.a * exp(-r.e / rt) : r.a * exp(r.n * log_t - r.e / rt);
  const Falloff& f = r.falloff;
  if (!f.on) return k;
  const T k0 = f.a0 * exp(f.n0 * log_t - f.e0 / rt);
  const T pr = k0 * m / k;
  T fall = T(1.0);
  if (f.troe > 0) {
    T fc = (1.0 - f.alpha) * exp(-t / f.t3) + f.alpha * exp(-t / f.t1);
    if (f.troe == 4) fc += exp(-f.t2 / t);
    const T lfc = log10(fc);
    const T lpr = log10(pr);
    const T cc = -0.4 - 0.67 * lfc;
    const T nn = 0.75 - 1.27 * lfc;
    const T x = (lpr + cc) / (nn - 0.14 * (lpr + cc));
    fall = exp(std::numbers::ln10 * lfc / (1.0 + x * x));
  }
  return k * pr / (1.0 + pr) * fall;
}

// The viscosity data of one species; the defaults stand for the species the
// transport data neither names nor gives a DEFAULT line for.
struct Viscosity {
  double mu1000 = 2.0e-5;  // Pa s at 1000 K
  double exponent = 0.7;
};

// Gas viscosity of each database species: mu = mu_1000 (T / 1000 K)^exponent.
class Transport {
 public:
  // Reads the transport data; throws DataFileError naming file and line.
  static Transport load(const std::filesystem::path& file, const thermo::Database& db);
  double viscosity(std::size_t db_index, double t) const;
  // The same from ln(T / 1000 K), for many species at one temperature.
  double viscosity_ln(std::size_t db_index, double ln_t1000) const {
    return m_mu1000[db_index] * std::exp(m_exponent[db_index] * ln_t1000);
  }
  double mu1000(std::size_t db_index) const { return m_mu1000[db_index]; }
  double exponent(std::size_t db_index) const { return m_exponent[db_index]; }

 private:
  std::vector<double> m_mu1000, m_exponent;
};

// Reads a component-position map of a vector of `length` positions: the
// database index of each position, -1 where the map names none. Throws
// DataFileError naming file and line.
std::vector<int> read_component_positions(const std::filesystem::path& file,
                                          const thermo::Database& db, std::size_t length);

}  // namespace furnace_sim
