#include "kinetics.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "datafile/datafile.h"

namespace furnace_sim {
namespace {

using datafile::Record;

// x^n for the small integer orders of the schemes without pow().
double power(double x, double n) {
  if (n == 1.0) return x;
  if (n == 2.0) return x * x;
  if (n == 0.0) return 1.0;
  if (n == 0.5) return std::sqrt(std::max(x, 0.0));
  return std::pow(std::max(x, 0.0), n);
}

// Activation energies are given in kJ/mol; the model works in J/kmol.
constexpr double kJoulePerKmolPerKiloJoulePerMol = 1.0e6;

// The state of one scheme's reading.
struct SchemeReading {
  const thermo::Database& db;
  std::string name;
  std::vector<std::string> species;
  std::vector<std::size_t> db_index;
  std::vector<Reaction> reactions;

  // Scheme index of a species id, adding it at its first appearance.
  std::size_t species_index(const Record& r, const std::string& word) {
    const std::string id = datafile::upper(word);
    for (std::size_t i = 0; i < species.size(); ++i) {
      if (species[i] == id) return i;
    }
    const auto k = db.find(id);
    if (!k) r.fail("species \"" + word + "\" is not in the component database");
    species.push_back(id);
    db_index.push_back(*k);
    return species.size() - 1;
  }
};

// The rate part of a REACTION line from word i on: A value, E value [unit]
// (kJ/mol unless a unit follows), ORDER species n (any number of them).
void read_rate(const Record& r, std::size_t i, SchemeReading& s, Reaction& x) {
  bool have_a = false, have_e = false;
  while (i < r.size()) {
    const std::string w = datafile::upper(r.word(i));
    if (w == "A" || w == "E") {
      const auto v = i + 1 < r.size() ? datafile::parse_real(r.word(i + 1)) : std::nullopt;
      if (!v) r.fail(w + " needs a number");
      if (w == "A") {
        if (!(*v > 0)) r.fail("A must be positive");
        x.a = *v;
        have_a = true;
      } else {
        if (*v < 0) r.fail("E must not be negative");
        // kJ/mol, or the energy unit written after the value.
        double e = *v;
        if (i + 2 < r.size()) {
          if (const datafile::Unit* u =
                  datafile::find_unit(datafile::kMolarEnergy, r.word(i + 2))) {
            e = u->apply(e);
            ++i;
          }
        }
        x.e = e * kJoulePerKmolPerKiloJoulePerMol;
        if (!std::isfinite(x.e)) r.fail("E is out of range");
        have_e = true;
      }
      i += 2;
    } else if (w == "ORDER") {
      const auto v = i + 2 < r.size() ? datafile::parse_real(r.word(i + 2)) : std::nullopt;
      if (!v || *v < 0) r.fail("ORDER needs a species and a non-negative number");
      const std::size_t k = s.species_index(r, r.word(i + 1));
      bool found = false;
      for (auto& [sp, o] : x.orders) {
        if (sp == k) {
          o = *v;
          found = true;
        }
      }
      if (!found) x.orders.emplace_back(k, *v);
      i += 3;
    } else {
      r.fail("unknown rate keyword \"" + r.word(i) + "\"");
    }
  }
  if (!have_a || !have_e) r.fail("REACTION needs A and E");
}

// REACTION label equation rate, the equation
// [coef] ID { + [coef] ID } (=> | <=>) [coef] ID { + [coef] ID }.
// Every step must balance carbon and hydrogen.
void read_reaction(const Record& r, SchemeReading& s) {
  if (r.size() < 4) r.fail("REACTION needs a label and an equation");
  Reaction x;
  x.label = r.word(1);
  std::map<std::size_t, double> net;
  std::size_t i = 2;
  double side = -1.0;
  bool arrow = false;
  while (i < r.size()) {
    const std::string w = datafile::upper(r.word(i));
    if (w == "=>" || w == "<=>") {
      if (arrow) r.fail("two arrows in one equation");
      arrow = true;
      x.reversible = (w == "<=>");
      side = 1.0;
      ++i;
      continue;
    }
    if (w == "+") {
      ++i;
      continue;
    }
    if (arrow && (w == "A" || w == "E" || w == "ORDER")) break;
    double coef = 1.0;
    if (const auto v = datafile::parse_real(w)) {
      coef = *v;
      if (!(coef > 0)) r.fail("stoichiometric coefficients must be positive");
      ++i;
      if (i >= r.size()) r.fail("coefficient without species");
    }
    const std::size_t k = s.species_index(r, r.word(i));
    net[k] += side * coef;
    if (side < 0) {
      x.orders.emplace_back(k, coef);
    } else {
      x.products.emplace_back(k, coef);
    }
    ++i;
  }
  if (!arrow) r.fail("the equation has no arrow (=> or <=>)");
  read_rate(r, i, s, x);
  double dc = 0.0, dh = 0.0;
  for (auto [k, nu] : net) {
    if (nu == 0.0) continue;
    const thermo::Species& sp = s.db[s.db_index[k]];
    x.stoich.emplace_back(k, nu);
    x.delta_n += nu;
    dc += nu * sp.carbon;
    dh += nu * sp.hydrogen;
  }
  // Written so that a sum that is not a number (coefficients so large that
  // their products overflow) fails the balance too.
  if (!(std::abs(dc) <= 1e-9) || !(std::abs(dh) <= 1e-9) || !std::isfinite(x.delta_n)) {
    r.fail("step " + x.label + " does not balance carbon and hydrogen");
  }
  s.reactions.push_back(std::move(x));
}

// The keywords of a scheme file: keyword -> values -> setter.
struct Keyword {
  const char* name;
  void (*set)(const Record&, SchemeReading&);
};
const Keyword kKeywords[] = {
    {"SCHEME",
     [](const Record& r, SchemeReading& s) {
       if (r.size() != 2) r.fail("SCHEME takes one name");
       s.name = r.word(1);
     }},
    {"REACTION", read_reaction},
};

}  // namespace

Scheme Scheme::load(const std::filesystem::path& file, const thermo::Database& db) {
  const datafile::TextFile text = datafile::TextFile::read(file, "kinetic scheme");
  SchemeReading s{db, file.stem().string(), {}, {}, {}};
  for (const Record& r : text.records()) {
    const std::string key = r.keyword();
    const Keyword* k = nullptr;
    for (const Keyword& c : kKeywords) {
      if (key == c.name) k = &c;
    }
    if (k == nullptr) r.fail("unknown keyword \"" + r.word(0) + "\"");
    k->set(r, s);
  }
  if (s.reactions.empty()) text.fail("no reactions");
  Scheme out;
  out.m_name = std::move(s.name);
  out.m_species = std::move(s.species);
  out.m_db = std::move(s.db_index);
  out.m_reactions = std::move(s.reactions);
  for (std::size_t k : out.m_db) out.m_data.push_back(&db[k]);
  return out;
}

// Kc = exp(-dG0 / R T) (p0 / R T)^dn, dG0 from the ideal-gas Gibbs energies at
// p0 = 1e5 Pa, so Kc is in (kmol/m3)^dn.
double Scheme::kc(const Reaction& r, double t) const {
  double dg = 0.0;
  for (auto [k, nu] : r.stoich) dg += nu * thermo::g_ig(*m_data[k], t);
  const double rt = thermo::kGasConstant * t;
  const double base = 1.0e5 / rt;
  double factor = 1.0;
  if (r.delta_n == std::round(r.delta_n) && std::abs(r.delta_n) <= 4.0) {
    for (int i = 0; i < static_cast<int>(std::abs(r.delta_n)); ++i) factor *= base;
    if (r.delta_n < 0.0) factor = 1.0 / factor;
  } else {
    factor = std::pow(base, r.delta_n);
  }
  return std::exp(-dg / rt) * factor;
}

// r = k (prod C_reactant^order - prod C_product^nu / Kc), k = A exp(-E / R T);
// the reverse term only for reversible steps.
void Scheme::rates(double t, std::span<const double> c, std::span<double> out) const {
  const double rt = thermo::kGasConstant * t;
  for (std::size_t i = 0; i < m_reactions.size(); ++i) {
    const Reaction& r = m_reactions[i];
    double fwd = 1.0;
    for (auto [k, o] : r.orders) fwd *= power(c[k], o);
    if (r.reversible) {
      double rev = 1.0;
      for (auto [k, nu] : r.products) rev *= power(c[k], nu);
      fwd -= rev / kc(r, t);
    }
    out[i] = r.a * std::exp(-r.e / rt) * fwd;
  }
}

// Lines: component id, mu at 1000 K (Pa s), exponent; DEFAULT for the
// components the file does not name. Every other id must be in the database.
Transport Transport::load(const std::filesystem::path& file, const thermo::Database& db) {
  const datafile::TextFile text = datafile::TextFile::read(file, "transport data");
  Viscosity fallback;
  std::vector<std::pair<std::size_t, Viscosity>> given;
  std::map<std::string, int> seen;
  for (const Record& r : text.records()) {
    if (r.size() != 3) r.fail("expected a component id, mu at 1000 K (Pa s) and an exponent");
    const std::string id = r.keyword();
    if (const auto [it, fresh] = seen.emplace(id, r.line()); !fresh) {
      r.fail(id + " given twice (line " + std::to_string(it->second) + ")");
    }
    Viscosity v;
    v.mu1000 = r.positive(1);
    v.exponent = r.real(2);
    if (id == "DEFAULT") {
      fallback = v;
    } else if (const auto k = db.find(id)) {
      given.emplace_back(*k, v);
    } else {
      r.fail("component \"" + r.word(0) + "\" is not in the component database");
    }
  }
  Transport t;
  t.m_mu1000.assign(db.size(), fallback.mu1000);
  t.m_exponent.assign(db.size(), fallback.exponent);
  for (const auto& [k, v] : given) {
    t.m_mu1000[k] = v.mu1000;
    t.m_exponent[k] = v.exponent;
  }
  return t;
}

std::vector<int> read_component_positions(const std::filesystem::path& file,
                                          const thermo::Database& db, std::size_t length) {
  const datafile::TextFile text = datafile::TextFile::read(file, "component positions");
  std::vector<int> of_position(length, -1);
  std::vector<int> line_of(length, 0);
  for (const Record& r : text.records()) {
    const auto n = datafile::parse_integer(r.word(0));
    if (r.size() != 2 || !n) r.fail("expected a position and a component id");
    if (*n < 1 || *n > static_cast<long long>(length)) {
      r.fail("position " + r.word(0) + " is not one of 1 to " + std::to_string(length));
    }
    const auto p = static_cast<std::size_t>(*n - 1);
    if (line_of[p] != 0) {
      r.fail("position " + r.word(0) + " given twice (line " + std::to_string(line_of[p]) + ")");
    }
    const auto k = db.find(r.word(1));
    if (!k) r.fail("component \"" + r.word(1) + "\" is not in the database");
    of_position[p] = static_cast<int>(*k);
    line_of[p] = r.line();
  }
  return of_position;
}

double Transport::viscosity(std::size_t k, double t) const {
  return m_mu1000[k] * std::pow(t / 1000.0, m_exponent[k]);
}

}  // namespace furnace_sim
