// Ideal-gas and Peng-Robinson properties of the component database.
//
// Units are SI on a molar basis: K, Pa, J/kmol, J/(kmol K), m3/kmol, kg/kmol.
// Enthalpies include the enthalpy of formation at 298.15 K (NASA convention), so
// that reaction heats follow from enthalpy differences.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace thermo {

inline constexpr double kGasConstant = 8314.462618;  // J/(kmol K)

// One component of the database.
struct Species {
  std::string id;       // host component id: upper case, at most 12 characters
  std::string formula;  // e.g. "C2H4"
  double mw = 0.0;      // kg/kmol
  int carbon = 0, hydrogen = 0, oxygen = 0, nitrogen = 0;
  bool pseudo = false;  // a lump of heavy products with estimated data
  // NASA 7-coefficient polynomials: t_low, t_mid, t_high; low range a1..a7; high a1..a7.
  double t_low = 200.0, t_mid = 1000.0, t_high = 6000.0;
  std::array<double, 7> low{}, high{};
  // Critical constants and acentric factor for Peng-Robinson.
  double tc = 0.0;     // K
  double pc = 0.0;     // Pa
  double omega = 0.0;  // -
};

// Directory of the shipped data (component database, kinetic schemes):
// $FURNACE_DATA when set, else share/furnace/data beside the directory of the
// binary this code is linked into (bin/ or lib/ of a build or installed tree),
// so that a tree finds its data wherever it is moved or installed.
std::filesystem::path data_directory();

// The component database, in file order. Index 0-based; host component number = index + 1.
class Database {
 public:
  // Reads a database file; throws datafile::InputError (a std::runtime_error)
  // whose message names the file, the line and the fault.
  static Database load(const std::filesystem::path& file);
  // components.dat of data_directory().
  static std::filesystem::path default_path();

  std::size_t size() const { return m_species.size(); }
  const Species& operator[](std::size_t i) const { return m_species[i]; }
  // Index of a component id: exact match of the letters, case-insensitive, trailing
  // blanks and NULs ignored.
  std::optional<std::size_t> find(std::string_view id) const;
  const std::vector<Species>& species() const { return m_species; }

  // This database followed by the components of `more`, whose indices follow
  // this database's (so every index of this one keeps its component). Throws
  // std::invalid_argument naming an id that both hold.
  Database with(const Database& more) const;

 private:
  std::vector<Species> m_species;
};

// Ideal-gas properties of one species.
double cp_ig(const Species& s, double t);  // J/(kmol K)
double h_ig(const Species& s, double t);   // J/kmol, formation included
double s_ig(const Species& s, double t);   // J/(kmol K) at 1e5 Pa
double g_ig(const Species& s, double t);   // h - T s, J/kmol at 1e5 Pa

enum class Phase { vapour, liquid };

struct MixtureProperties {
  double h = 0.0;   // J/kmol: ideal-gas enthalpy plus departure
  double v = 0.0;   // m3/kmol
  double z = 0.0;   // compressibility
  double cp = 0.0;  // J/(kmol K), ideal-gas part plus departure
};

// Peng-Robinson mixture over a fixed subset of the database (van der Waals
// mixing, zero binary interaction parameters). Species without critical data
// (tc <= 0) are treated as ideal gases.
class PengRobinson {
 public:
  PengRobinson(const Database& db, std::span<const std::size_t> species);
  // x: mole fractions over the subset (normalised internally when they do not sum to 1).
  // Without heat_capacity, cp is left 0 and h, v and z come out the same to the bit.
  // A species of fraction 0 adds nothing to a sum, so it is passed over.
  MixtureProperties evaluate(double t, double p, std::span<const double> x, Phase phase,
                             bool heat_capacity = true) const;

 private:
  std::vector<const Species*> m_species;
  // Per species: sqrt(a) at the critical temperature, the covolume b and kappa of the
  // alpha function, and Tc; all 0 for a species without critical data.
  std::vector<double> m_sqrt_ac, m_b, m_kappa, m_tc;
};

// Ideal-gas mixture enthalpy (J/kmol) and volume R T / p (m3/kmol).
MixtureProperties ideal_gas(const Database& db, std::span<const std::size_t> species, double t,
                            double p, std::span<const double> x);

}  // namespace thermo
