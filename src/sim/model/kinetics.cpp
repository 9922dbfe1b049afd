#include "kinetics.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace furnace_sim {
namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line.substr(0, line.find('#')));
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// v is left alone when w is not a number.
bool parse_number(const std::string& w, double& v) {
  char* end = nullptr;
  const double x = std::strtod(w.c_str(), &end);
  if (end == w.c_str() || *end != '\0' || !std::isfinite(x)) return false;
  v = x;
  return true;
}

// x^n for the small integer orders of the schemes without pow().
double power(double x, double n) {
  if (n == 1.0) return x;
  if (n == 2.0) return x * x;
  if (n == 0.0) return 1.0;
  if (n == 0.5) return std::sqrt(std::max(x, 0.0));
  return std::pow(std::max(x, 0.0), n);
}

}  // namespace

Scheme Scheme::load(const std::filesystem::path& file, const thermo::Database& db) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error(file.string() + ": cannot open the kinetic scheme");
  Scheme s;
  s.m_name = file.stem().string();
  int lineno = 0;
  auto species_index = [&](const std::string& id, auto& fail) -> std::size_t {
    for (std::size_t i = 0; i < s.m_species.size(); ++i) {
      if (s.m_species[i] == id) return i;
    }
    const auto k = db.find(id);
    if (!k) fail("species \"" + id + "\" is not in the component database");
    s.m_species.push_back(id);
    s.m_db.push_back(*k);
    return s.m_species.size() - 1;
  };
  for (std::string line; std::getline(in, line);) {
    ++lineno;
    const auto words = split(line);
    if (words.empty()) continue;
    auto fail = [&](const std::string& what) {
      throw std::runtime_error(file.string() + ", line " + std::to_string(lineno) + ": " + what);
    };
    const std::string key = upper(words[0]);
    if (key == "SCHEME") {
      if (words.size() != 2) fail("SCHEME takes one name");
      s.m_name = words[1];
      continue;
    }
    if (key != "REACTION") fail("unknown keyword \"" + words[0] + "\"");
    if (words.size() < 4) fail("REACTION needs a label and an equation");
    Reaction r;
    r.label = words[1];
    std::map<std::size_t, double> net;
    std::size_t i = 2;
    double side = -1.0;
    bool arrow = false;
    // Equation: [coef] ID { + [coef] ID } (=> | <=>) [coef] ID { + [coef] ID }
    while (i < words.size()) {
      const std::string w = upper(words[i]);
      if (w == "=>" || w == "<=>") {
        if (arrow) fail("two arrows in one equation");
        arrow = true;
        r.reversible = (w == "<=>");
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
      if (parse_number(w, coef)) {
        if (!(coef > 0)) fail("stoichiometric coefficients must be positive");
        ++i;
        if (i >= words.size()) fail("coefficient without species");
      }
      const std::size_t k = species_index(upper(words[i]), fail);
      net[k] += side * coef;
      if (side < 0) {
        r.orders.emplace_back(k, coef);
      } else {
        r.products.emplace_back(k, coef);
      }
      ++i;
    }
    if (!arrow) fail("the equation has no arrow (=> or <=>)");
    bool have_a = false, have_e = false;
    while (i < words.size()) {
      const std::string w = upper(words[i]);
      double v = 0.0;
      if (w == "A" || w == "E") {
        if (i + 1 >= words.size() || !parse_number(words[i + 1], v)) fail(w + " needs a number");
        if (w == "A") {
          if (!(v > 0)) fail("A must be positive");
          r.a = v;
          have_a = true;
        } else {
          if (v < 0) fail("E must not be negative");
          r.e = v * 1.0e6;  // kJ/mol -> J/kmol
          have_e = true;
        }
        i += 2;
      } else if (w == "ORDER") {
        if (i + 2 >= words.size() || !parse_number(words[i + 2], v) || v < 0) {
          fail("ORDER needs a species and a non-negative number");
        }
        const std::size_t k = species_index(upper(words[i + 1]), fail);
        bool found = false;
        for (auto& [sp, o] : r.orders) {
          if (sp == k) {
            o = v;
            found = true;
          }
        }
        if (!found) r.orders.emplace_back(k, v);
        i += 3;
      } else {
        fail("unknown rate keyword \"" + words[i] + "\"");
      }
    }
    if (!have_a || !have_e) fail("REACTION needs A and E");
    double dc = 0.0, dh = 0.0, dmw = 0.0, scale = 0.0;
    for (auto [k, nu] : net) {
      if (nu == 0.0) continue;
      const thermo::Species& sp = db[s.m_db[k]];
      r.stoich.emplace_back(k, nu);
      r.delta_n += nu;
      dc += nu * sp.carbon;
      dh += nu * sp.hydrogen;
      dmw += nu * sp.mw;
      scale += std::abs(nu) * sp.mw;
    }
    if (std::abs(dc) > 1e-9 || std::abs(dh) > 1e-9) {
      fail("step " + r.label + " does not balance carbon and hydrogen");
    }
    (void)dmw;
    (void)scale;
    s.m_reactions.push_back(std::move(r));
  }
  if (s.m_reactions.empty()) throw std::runtime_error(file.string() + ": no reactions");
  for (std::size_t k : s.m_db) s.m_data.push_back(&db[k]);
  return s;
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

// d/dC_k of a product of powers prod_f C_f^o_f: the sum over the factors of
// species k of o_f C_k^(o_f - 1) times the other factors.
void Scheme::rate_derivatives(double t, std::span<const double> c, std::span<double> out,
                              std::span<double> drdc) const {
  const double rt = thermo::kGasConstant * t;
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
    const double k = r.a * std::exp(-r.e / rt);
    double* row = drdc.data() + i * ns;
    double rate = add_product(r.orders, k, row);
    if (r.reversible) rate += add_product(r.products, -k / kc(r, t), row);
    out[i] = rate;
  }
}

Transport Transport::load(const std::filesystem::path& file, const thermo::Database& db) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error(file.string() + ": cannot open the transport data");
  Transport t;
  double def_mu = 2.0e-5, def_exp = 0.7;
  std::vector<std::pair<std::size_t, std::array<double, 2>>> given;
  int lineno = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineno;
    const auto w = split(line);
    if (w.empty()) continue;
    double mu = 0.0, ex = 0.0;
    if (w.size() != 3 || !parse_number(w[1], mu) || !parse_number(w[2], ex) || mu <= 0) {
      throw std::runtime_error(file.string() + ", line " + std::to_string(lineno) +
                               ": expected a component id, mu at 1000 K (Pa s) and an exponent");
    }
    if (upper(w[0]) == "DEFAULT") {
      def_mu = mu;
      def_exp = ex;
    } else if (auto k = db.find(upper(w[0]))) {
      given.push_back({*k, {mu, ex}});
    }
  }
  t.m_mu1000.assign(db.size(), def_mu);
  t.m_exponent.assign(db.size(), def_exp);
  for (auto& [k, v] : given) {
    t.m_mu1000[k] = v[0];
    t.m_exponent[k] = v[1];
  }
  return t;
}

double Transport::viscosity(std::size_t k, double t) const {
  return m_mu1000[k] * std::pow(t / 1000.0, m_exponent[k]);
}

}  // namespace furnace_sim
