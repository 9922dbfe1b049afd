#include "kinetics.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>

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
  std::filesystem::path file;
  std::string name;
  std::vector<std::string> species;
  std::vector<std::size_t> db_index;
  std::vector<Reaction> reactions;
  // The species data of THERMO lines, and the host database followed by them.
  std::shared_ptr<thermo::Database> extra;
  std::shared_ptr<thermo::Database> merged;
  bool plain = true, water_collider = false;

  // The database that holds the species of the scheme read so far.
  const thermo::Database& all() const { return merged ? *merged : db; }
  const thermo::Species& data(std::size_t k) const { return all()[db_index[k]]; }

  // Scheme index of a species id, adding it at its first appearance.
  std::size_t species_index(const Record& r, const std::string& word) {
    const std::string id = datafile::upper(word);
    for (std::size_t i = 0; i < species.size(); ++i) {
      if (species[i] == id) return i;
    }
    const auto k = all().find(id);
    if (!k) {
      r.fail("species \"" + word + "\" is not in the component database" +
             (extra ? " nor in the scheme's species data" : ""));
    }
    species.push_back(id);
    db_index.push_back(*k);
    return species.size() - 1;
  }
  // Scheme index of a species already named, if any.
  std::optional<std::size_t> known(const std::string& word) const {
    const std::string id = datafile::upper(word);
    for (std::size_t i = 0; i < species.size(); ++i) {
      if (species[i] == id) return i;
    }
    return std::nullopt;
  }
};

// A number at word i of r, or a failure naming what needs it.
double number_at(const Record& r, std::size_t i, const std::string& what) {
  const auto v = i < r.size() ? datafile::parse_real(r.word(i)) : std::nullopt;
  if (!v || !std::isfinite(*v)) r.fail(what + " needs a number");
  return *v;
}

// An activation energy at word i (kJ/mol, or the energy unit written after
// it, which advances i) in J/kmol.
double energy_at(const Record& r, std::size_t& i, const std::string& what) {
  double e = number_at(r, i, what);
  if (i + 1 < r.size()) {
    if (const datafile::Unit* u = datafile::find_unit(datafile::kMolarEnergy, r.word(i + 1))) {
      e = u->apply(e);
      ++i;
    }
  }
  e *= kJoulePerKmolPerKiloJoulePerMol;
  if (!std::isfinite(e)) r.fail(what + " is out of range");
  return e;
}

// The rate part of a REACTION line from word i on: A value, E value [unit]
// (kJ/mol unless a unit follows), ORDER species n (any number of them), and
// optionally N value (k = A T^n exp(-E / R T)), LOW a0 n0 e0 [unit] (the
// low-pressure limit of a fall-off), TROE alpha T3 T1 [T2] and EFFICIENCY
// species value (collision efficiencies of [M], for scheme species or WATER).
void read_rate(const Record& r, std::size_t i, SchemeReading& s, Reaction& x) {
  bool have_a = false, have_e = false, have_n = false, have_troe = false;
  while (i < r.size()) {
    const std::string w = datafile::upper(r.word(i));
    if (w == "A") {
      const double v = number_at(r, i + 1, "A");
      if (!(v > 0)) r.fail("A must be positive");
      x.a = v;
      have_a = true;
      i += 2;
    } else if (w == "E") {
      ++i;
      x.e = energy_at(r, i, "E");
      have_e = true;
      ++i;
    } else if (w == "N") {
      x.n = number_at(r, i + 1, "N");
      have_n = true;
      i += 2;
    } else if (w == "LOW") {
      Falloff& f = x.falloff;
      if (f.on) r.fail("LOW given twice");
      f.on = true;
      f.a0 = number_at(r, i + 1, "LOW");
      if (!(f.a0 > 0)) r.fail("LOW needs a positive pre-exponential factor");
      f.n0 = number_at(r, i + 2, "LOW");
      i += 3;
      f.e0 = energy_at(r, i, "LOW");
      ++i;
    } else if (w == "TROE") {
      Falloff& f = x.falloff;
      if (have_troe) r.fail("TROE given twice");
      have_troe = true;
      f.alpha = number_at(r, i + 1, "TROE");
      f.t3 = number_at(r, i + 2, "TROE");
      f.t1 = number_at(r, i + 3, "TROE");
      f.troe = 3;
      i += 4;
      if (i < r.size()) {
        if (const auto t2 = datafile::parse_real(r.word(i))) {
          f.t2 = *t2;
          f.troe = 4;
          ++i;
        }
      }
      if (f.t3 == 0.0 || f.t1 == 0.0) r.fail("TROE needs non-zero T3 and T1");
    } else if (w == "EFFICIENCY") {
      if (i + 2 >= r.size()) r.fail("EFFICIENCY needs a species and a number");
      const double v = number_at(r, i + 2, "EFFICIENCY");
      if (v < 0) r.fail("EFFICIENCY must not be negative");
      const std::string id = datafile::upper(r.word(i + 1));
      if (id == "WATER") {
        x.falloff.water = v - 1.0;
        s.water_collider = true;
      } else if (const auto k = s.known(id)) {
        x.falloff.efficiency.emplace_back(*k, v - 1.0);
      } else {
        r.fail("EFFICIENCY of \"" + r.word(i + 1) +
               "\": collision efficiencies are for WATER and the species of the steps above");
      }
      i += 3;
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
  // A negative activation energy belongs to a modified Arrhenius form.
  if (x.e < 0 && !have_n) r.fail("E must not be negative");
  if (have_troe && !x.falloff.on) r.fail("TROE needs LOW");
  if ((!x.falloff.efficiency.empty() || x.falloff.water != 0.0) && !x.falloff.on) {
    r.fail("EFFICIENCY needs LOW");
  }
  if (x.n != 0.0 || x.falloff.on) s.plain = false;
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
    if (arrow && (w == "A" || w == "E" || w == "ORDER" || w == "N" || w == "LOW" || w == "TROE" ||
                  w == "EFFICIENCY")) {
      break;
    }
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
    const thermo::Species& sp = s.data(k);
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

// THERMO file: species data (the component database's format) of the
// scheme's intermediates, beside the scheme file. Before the steps that use them.
void read_thermo(const Record& r, SchemeReading& s) {
  if (r.size() != 2) r.fail("THERMO takes one file name");
  if (!s.reactions.empty()) r.fail("THERMO must come before the reactions");
  if (s.extra) r.fail("THERMO given twice");
  const std::filesystem::path path = s.file.parent_path() / r.word(1);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    r.fail("species data \"" + r.word(1) + "\" not found beside the scheme");
  }
  s.extra = std::make_shared<thermo::Database>(thermo::Database::load(path));
  try {
    s.merged = std::make_shared<thermo::Database>(s.db.with(*s.extra));
  } catch (const std::invalid_argument& e) {
    r.fail(std::string("species data \"") + r.word(1) + "\": " + e.what() +
           " (in it and in the component database)");
  }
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
    {"THERMO", read_thermo},
};

}  // namespace

Scheme Scheme::load(const std::filesystem::path& file, const thermo::Database& db) {
  const datafile::TextFile text = datafile::TextFile::read(file, "kinetic scheme");
  SchemeReading s{db, file, file.stem().string(), {}, {}, {}, nullptr, nullptr};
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
  out.m_plain = s.plain;
  out.m_water_collider = s.water_collider;
  if (s.extra) out.m_extra = s.extra;
  for (std::size_t k : out.m_db) {
    const bool own = k >= db.size();
    out.m_intermediate.push_back(own);
    out.m_data.push_back(own ? &(*out.m_extra)[k - db.size()] : &db[k]);
  }
  return out;
}

// Kc = exp(-dG0 / R T) (p0 / R T)^dn, dG0 from the ideal-gas Gibbs energies at
// p0 = 1e5 Pa, so Kc is in (kmol/m3)^dn.
double Scheme::kc(const Reaction& r, double t) const {
  double dg = 0.0;
  for (auto [k, nu] : r.stoich) dg += nu * thermo::g_ig(*m_data[k], t);
  return kc_from(r, t, dg);
}

double Scheme::kc_from(const Reaction& r, double t, double dg) {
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

// r = k (prod C_reactant^order - prod C_product^nu / Kc), k = A T^n exp(-E / R T)
// (with its fall-off where the step has one); the reverse term only for
// reversible steps.
void Scheme::rates(double t, std::span<const double> c, std::span<double> out, double ctot,
                   double c_water) const {
  const double rt = thermo::kGasConstant * t;
  const double log_t = m_plain ? 0.0 : std::log(t);
  if (ctot < 0.0) {
    ctot = 0.0;
    for (double x : c) ctot += x;
  }
  for (std::size_t i = 0; i < m_reactions.size(); ++i) {
    const Reaction& r = m_reactions[i];
    double fwd = 1.0;
    for (auto [k, o] : r.orders) fwd *= power(c[k], o);
    if (r.reversible) {
      double rev = 1.0;
      for (auto [k, nu] : r.products) rev *= power(c[k], nu);
      fwd -= rev / kc(r, t);
    }
    const double m = r.falloff.on ? third_body<double>(r, ctot, c, c_water) : 0.0;
    out[i] = rate_coefficient<double>(r, t, rt, log_t, m) * fwd;
  }
}

// d/dC_k of a product of powers prod_f C_f^o_f: the sum over the factors of
// species k of o_f C_k^(o_f - 1) times the other factors.
void Scheme::rate_derivatives(double t, std::span<const double> c, std::span<double> out,
                              std::span<double> drdc, double ctot, double c_water,
                              std::span<const double> gibbs) const {
  const double rt = thermo::kGasConstant * t;
  const double log_t = m_plain ? 0.0 : std::log(t);
  if (ctot < 0.0) {
    ctot = 0.0;
    for (double x : c) ctot += x;
  }
  const std::size_t ns = m_species.size();
  std::fill(drdc.begin(), drdc.end(), 0.0);
  auto add_product = [&](const std::vector<std::pair<std::size_t, double>>& factors, double scale,
                         double* row) {
    double value = scale;
    for (auto [k, o] : factors) value *= power(c[k], o);
    for (std::size_t f = 0; f < factors.size(); ++f) {
      const auto [k, o] = factors[f];
      if (o == 0.0) continue;
      double d = scale * o * (o == 1.0 ? 1.0 : power(c[k], o - 1.0));
      for (std::size_t g = 0; g < factors.size(); ++g) {
        if (g != f) d *= power(c[factors[g].first], factors[g].second);
      }
      row[k] += d;
    }
    return value;
  };
  for (std::size_t i = 0; i < m_reactions.size(); ++i) {
    const Reaction& r = m_reactions[i];
    const double m = r.falloff.on ? third_body<double>(r, ctot, c, c_water) : 0.0;
    const double k = rate_coefficient<double>(r, t, rt, log_t, m);
    double* row = drdc.data() + i * ns;
    double rate = add_product(r.orders, k, row);
    if (r.reversible) {
      double kcr = 0.0;
      if (gibbs.empty()) {
        kcr = kc(r, t);
      } else {
        double dg = 0.0;
        for (auto [q, nu] : r.stoich) dg += nu * gibbs[q];
        kcr = kc_from(r, t, dg);
      }
      rate += add_product(r.products, -k / kcr, row);
    }
    // A fall-off's k depends on [M] = C_tot + sum (eff - 1) C_q: the chain
    // rule with dk/d[M] from a relative difference of 1e-6 in [M].
    if (r.falloff.on && !r.falloff.efficiency.empty() && m > 0.0 && k > 0.0) {
      const double km = rate_coefficient<double>(r, t, rt, log_t, m * (1.0 + 1e-6));
      const double dk = (km - k) / (m * 1e-6);
      for (auto [q, e] : r.falloff.efficiency) row[q] += dk * e * (rate / k);
    }
    out[i] = rate;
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
