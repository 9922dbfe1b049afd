// Molecular cracking schemes read from data/kinetics, with equilibrium
// constants from the same NASA polynomials that the enthalpies use.
#pragma once

#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "fgeom.h"
#include "thermo/thermo.h"

namespace furnace_sim {

struct Reaction {
  std::string label;
  bool reversible = false;
  double a = 0.0;  // 1/s or m3/(kmol s)
  double e = 0.0;  // J/kmol
  // Stoichiometry over the scheme's species: negative for reactants.
  std::vector<std::pair<std::size_t, double>> stoich;
  // Forward orders (reactants; default their coefficients).
  std::vector<std::pair<std::size_t, double>> orders;
  // Products and their coefficients for the reverse term C_prod^nu / Kc.
  std::vector<std::pair<std::size_t, double>> products;
  double delta_n = 0.0;  // change of moles, for Kc = Kp (p0 / R T)^dn
};

// A scheme: species (database ids, in order of first appearance) and reactions.
class Scheme {
 public:
  // Reads a scheme file; throws DataFileError naming file and line. Every
  // species must be in the database and every step must balance C and H.
  static Scheme load(const std::filesystem::path& file, const thermo::Database& db);

  const std::vector<std::string>& species() const { return m_species; }
  const std::vector<std::size_t>& db_index() const { return m_db; }
  const std::vector<Reaction>& reactions() const { return m_reactions; }
  std::string_view name() const { return m_name; }

  // Rates (kmol/(m3 s)) of every step at temperature t (K) and the
  // concentrations c (kmol/m3, one per scheme species).
  void rates(double t, std::span<const double> c, std::span<double> r) const;
  // Equilibrium constant of a reversible step in kmol/m3 units.
  double kc(const Reaction& r, double t) const;

 private:
  std::string m_name;
  std::vector<std::string> m_species;
  std::vector<std::size_t> m_db;
  std::vector<const thermo::Species*> m_data;
  std::vector<Reaction> m_reactions;
};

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
