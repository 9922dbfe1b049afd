// The results summary: the block's variables by name, in engineering units.
#include "summary.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "cli.h"
#include "host_api.h"

namespace furnace_cli {
namespace {

// Molecular weight of a host component by id (nullopt when the host has none).
std::optional<double> molecular_weight(const std::string& id) {
  // The host is asked twice: the id gives a component number, then the number gives the weight. A
  // non-zero status or a number of zero or less ends the lookup with nullopt. The callers in
  // summarise rely on that to tell components from other variables.
  int64_t number = 0, status = 0;
  TEQ_COMPLOAD(id.data(), &number, &status, static_cast<huv_len>(id.size()));
  if (status != 0 || number <= 0) return std::nullopt;
  const int64_t one = 1;
  double mw = 0.0;
  TEQ_COMPMW(&one, &number, &mw, &status);
  // Written as a negated comparison so that a NaN weight is rejected too; mw <= 0.0 would let it
  // through.
  if (status != 0 || !(mw > 0.0)) return std::nullopt;
  return mw;
}

// The cast to unsigned char matters because std::tolower is undefined for a negative char value.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Finds the block's variables by name. The name index is built once, but values are read from the
// block at each call. It keeps a reference, so the block must outlive it.
class Reader {
 public:
  // Variable numbers run from 1 while x() is indexed from 0, hence the - 1 at each lookup. Should
  // a name occur twice, the later variable wins.
  Reader(furnace_host::Block& b, UnitSystem system) : m_b(b), m_system(system) {
    for (int64_t i = 1; i <= b.nvar(); ++i) m_index[b.var_name(i)] = i;
  }
  // The value is in the host's internal unit, without conversion. Callers also use the nullopt as
  // a test of whether the block has the variable.
  std::optional<double> si(const std::string& name) const {
    const auto it = m_index.find(name);
    if (it == m_index.end()) return std::nullopt;
    return m_b.x()[static_cast<std::size_t>(it->second - 1)];
  }
  // Add the variable to the summary in its display unit (nothing when absent).
  void add(Summary& s, const std::string& name, const std::string& label) const {
    // An absent name is skipped silently, so summarise can list the variables of every furnace
    // layout without testing for each.
    const auto it = m_index.find(name);
    if (it == m_index.end()) return;
    const DisplayUnit u = display_unit(m_b.var_class(it->second), name, m_system);
    s.items.push_back({lower(name), label,
                       u.from_internal(m_b.x()[static_cast<std::size_t>(it->second - 1)]),
                       u.label});
  }
  // For values worked out here or shown as they stand: nothing is converted, so v must already be
  // in the given unit.
  void add_value(Summary& s, const std::string& key, const std::string& label, double v,
                 const std::string& unit) const {
    s.items.push_back({key, label, v, unit});
  }
  const std::map<std::string, int64_t>& names() const { return m_index; }
  UnitSystem system() const { return m_system; }

 private:
  furnace_host::Block& m_b;
  UnitSystem m_system;
  std::map<std::string, int64_t> m_index;
};

}  // namespace

// Items appear in the text and JSON in the order they are added here. The yields come next, and
// the ratio and selectivity further down reuse their component mass flows.
Summary summarise(furnace_host::Block& b, UnitSystem system) {
  Summary s;
  const Reader r(b, system);
  const DisplayUnit mass = display_unit(10, "", system);
  s.mass_unit = mass.label;

  r.add(s, "TOTAL_HC_RATE", "hydrocarbon feed");
  r.add(s, "STEAM_RATE", "dilution steam");
  r.add(s, "STEAM_HC_RATIO", "steam/hydrocarbon ratio (kg/kg)");
  r.add(s, "INLET_TEMP", "inlet temperature");
  // With a convection section: its flue gas and the crossover (its last pass's outlet).
  r.add(s, "CONV_RADIANT_TEMP", "convection flue-gas temperature");
  // Counting down finds the highest-numbered pass present, which is the last one; the break keeps
  // the earlier passes out.
  for (int t = 20; t >= 1; --t) {
    const std::string name = "CONV_" + std::to_string(t) + "_OUTLET_TEMP";
    if (r.si(name)) {
      r.add(s, name, "crossover temperature");
      break;
    }
  }
  r.add(s, "COIL_OUTLET_TEMP", "coil outlet temperature (COT)");
  r.add(s, "RADIANT_WALL_TEMP", "radiant wall temperature");
  r.add(s, "INLET_PRES", "inlet pressure");
  if (r.si("COIL_OUTLET_PRES")) {
    r.add(s, "COIL_OUTLET_PRES", "coil outlet pressure");
  } else {
    // The last pass's outlet is the coil's.
    for (int t = 20; t >= 1; --t) {
      const std::string name = "TUBE_" + std::to_string(t) + "_OUTLET_PRES";
      if (r.si(name)) {
        r.add(s, name, "coil outlet pressure");
        break;
      }
    }
  }
  r.add(s, "CONV_DP", "convection pressure drop");
  r.add(s, "COIL_DP", "coil pressure drop");
  if (const auto sev = r.si("SEVERITY_CONVERSION")) {
    r.add_value(s, "severity_conversion", "conversion or severity", *sev, "%");
  }
  r.add(s, "COIL_HEAT_ABSORBED", "heat absorbed by the coil");
  r.add(s, "CONV_HEAT_ABSORBED", "heat absorbed in the convection section");

  // Yields: mole fractions of the effluent with the host's molecular weights
  // (wet), and the block's dry weight fractions.
  const auto moles = r.si("EFFL_MOLES");
  const auto effl_mass = r.si("EFFL_MASS");
  // One effluent component: y is its mole fraction, mw its molecular weight and dry the block's
  // own dry weight fraction.
  struct Product {
    std::string id;
    double y = 0.0, mw = 0.0, dry = 0.0;
  };
  std::vector<Product> products;
  double mixture_mw = 0.0;
  // Every EFFL_<component> mole fraction of a host component, water included.
  for (const auto& [name, index] : r.names()) {
    // The prefix also matches names such as EFFL_MASS that are not mole fractions. The molecular
    // weight lookup below drops whatever the host does not know as a component.
    if (!name.starts_with("EFFL_") || name.ends_with("_WF_DRY")) continue;
    const std::string id = name.substr(5);
    const auto mw = molecular_weight(id);
    if (!mw) continue;
    const auto y = r.si(name);
    // y cannot be empty because the name comes from the same index. A component without a dry
    // weight fraction counts as 0 dry.
    products.push_back({id, *y, *mw, r.si(name + "_WF_DRY").value_or(0.0)});
    mixture_mw += *y * *mw;
  }
  std::map<std::string, double> wet;  // kg/s by component
  // Weight fraction is y * mw over the sum of y * mw. With y = 0.5 each and weights 18 and 28 the
  // sum is 23, giving 9/23 = 39.1% and 14/23 = 60.9%. Dividing by the sum makes the wet fractions
  // add up to 1 even when the mole fractions do not. Without an effluent mass, wet stays empty and
  // the ratio and selectivity are left out as well.
  if (mixture_mw > 0.0 && effl_mass) {
    for (const Product& p : products) {
      const double w = p.y * p.mw / mixture_mw;
      wet[p.id] = w * *effl_mass;
      s.wet_total_pct += 100.0 * w;
      s.dry_total_pct += 100.0 * p.dry;
      // The totals are added up before this test, so they include the components too small to
      // list. A component is listed when either its wet or its dry figure reaches 0.01%.
      if (100.0 * p.dry < 0.01 && 100.0 * w < 0.01) continue;
      s.yields.push_back({p.id, 100.0 * w, 100.0 * p.dry, mass.from_internal(w * *effl_mass)});
    }
    std::sort(s.yields.begin(), s.yields.end(),
              [](const Yield& a, const Yield& c) { return a.wet_wt_pct > c.wet_wt_pct; });
  }
  (void)moles;
  // Presence is tested with count first because operator[] would insert a zero entry; the last
  // test prevents a division by zero.
  if (wet.count("ETHYLENE") && wet.count("PROPYLENE") && wet["ETHYLENE"] > 0.0) {
    r.add_value(s, "propylene_ethylene_ratio", "propylene/ethylene ratio (kg/kg)",
                wet["PROPYLENE"] / wet["ETHYLENE"], "");
  }
  // Ethylene selectivity: ethylene formed per hydrocarbon feed converted (mass).
  const auto in_moles = r.si("INLET_MOLES");
  // Feed and effluent are compared as mass flows. If 10 kg/s of ethane enters and 4 leaves, 6 is
  // converted; 4.5 kg/s of ethylene leaving, with none in the feed, gives 100 * 4.5 / 6 = 75%.
  if (in_moles && wet.count("ETHYLENE")) {
    double converted = 0.0, ethylene_in = 0.0;
    for (const auto& [name, index] : r.names()) {
      if (!name.starts_with("INLET_") || name.ends_with("_WF_DRY")) continue;
      const std::string id = name.substr(6);
      // Steam is not hydrocarbon feed, so it must not count as converted.
      if (id == "WATER") continue;
      const auto x = r.si(name);
      const auto mw = molecular_weight(id);
      if (!x || !mw || *x <= 0.0) continue;
      const double in = *in_moles * *x * *mw;
      // Ethylene in the feed is taken off the ethylene formed instead of being counted as
      // converted feed.
      if (id == "ETHYLENE") {
        ethylene_in = in;
        continue;
      }
      // A feed component missing from the effluent counts as wholly converted. One that leaves in
      // a larger amount than it entered lowers the sum, which is why the sum is checked before the
      // division.
      converted += in - (wet.count(id) ? wet[id] : 0.0);
    }
    if (converted > 0.0) {
      r.add_value(s, "ethylene_selectivity", "ethylene selectivity (wt% of feed converted)",
                  100.0 * (wet["ETHYLENE"] - ethylene_in) / converted, "wt%");
    }
  }
  // Stops at the first pass without a MAX_TMT, so passes are expected to be numbered from 1
  // without gaps.
  for (int t = 1; t <= 20; ++t) {
    const std::string p = "TUBE_" + std::to_string(t) + "_";
    if (!r.si(p + "MAX_TMT")) break;
    r.add(s, p + "OUTLET_TEMP", fmt::format("pass {} outlet temperature", t));
    r.add(s, p + "MAX_TMT", fmt::format("pass {} maximum tube-metal temperature", t));
    r.add(s, p + "FLUX", fmt::format("pass {} heat flux", t));
    r.add(s, p + "COKING_RATE", fmt::format("pass {} coking rate", t));
  }
  // The empty prefix gives "exchanger", and "PRI_" gives "pri. exchanger". The full prefix stays
  // in the variable name, so the keys of different exchangers remain distinct.
  for (const char* prefix : {"", "PRI_", "SEC_", "TER_"}) {
    const std::string p = prefix;
    const std::string which = p.empty() ? "exchanger" : lower(p.substr(0, 3)) + ". exchanger";
    r.add(s, p + "TLE_DUTY", which + " duty");
    r.add(s, p + "TLE_OUTLET_TEMP", which + " outlet temperature");
    r.add(s, p + "TLE_OUTLET_PRES", which + " outlet pressure");
    r.add(s, p + "TLE_COKING_RATE", which + " coking rate");
  }
  return s;
}

// Item values go through format_value, so one that could not be converted shows as "-". The yields
// table and its total are left out when there are no yields.
std::string summary_text(const Summary& s) {
  std::string out;
  for (const auto& i : s.items) {
    out += fmt::format("  {:<48} {:>12} {}\n", i.label, format_value(i.value), i.unit);
  }
  if (!s.yields.empty()) {
    out += fmt::format("\n  {:<16} {:>10} {:>10} {:>12}\n", "yields", "wt% wet", "wt% dry",
                       s.mass_unit);
    for (const auto& y : s.yields) {
      out += fmt::format("  {:<16} {:>10.3f} {:>10.3f} {:>12.6g}\n", y.component, y.wet_wt_pct,
                         y.dry_wt_pct, y.mass_rate);
    }
    out += fmt::format("  {:<16} {:>10.3f} {:>10.3f}\n", "total", s.wet_total_pct, s.dry_total_pct);
  }
  return out;
}

// Each item can end with a comma because the "yields" member always follows. Item keys share the
// top-level object with "yields" and the totals, so a new key must not repeat one of those names.
std::string summary_json(const Summary& s) {
  std::string out = "{";
  for (const auto& i : s.items) {
    out += fmt::format("{}: {{\"label\": {}, \"value\": {}, \"unit\": {}}}, ", json_string(i.key),
                       json_string(i.label), json_number(i.value), json_string(i.unit));
  }
  out += "\"yields\": [";
  for (std::size_t k = 0; k < s.yields.size(); ++k) {
    const auto& y = s.yields[k];
    // The separator goes before each entry except the first, so an empty list gives a valid [].
    // Doubled braces are fmt's escape for literal ones.
    out += fmt::format(
        "{}{{\"component\": {}, \"wet_wt_pct\": {}, \"dry_wt_pct\": {}, "
        "\"mass_rate\": {}}}",
        k ? ", " : "", json_string(y.component), json_number(y.wet_wt_pct),
        json_number(y.dry_wt_pct), json_number(y.mass_rate));
  }
  out += fmt::format(
      "], \"yields_wet_total_wt_pct\": {}, \"yields_dry_total_wt_pct\": {}, "
      "\"mass_rate_unit\": {}}}",
      json_number(s.wet_total_pct), json_number(s.dry_total_pct), json_string(s.mass_unit));
  return out;
}

}  // namespace furnace_cli
