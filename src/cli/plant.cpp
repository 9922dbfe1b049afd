// Operating points in plant terms: the engineer states the feed rates and
// compositions (the block's FEED_<feed>_RATE and FEED_<feed>_<component>_WF
// entries), the steam-to-hydrocarbon ratio (--steam-ratio), the coil inlet
// temperature and pressure (INLET_TEMP, INLET_PRES); the command forms the
// inlet stream the block's inlet port takes from them, with the host's
// components and thermodynamics (the CFG file's property method):
//
//   water            m_w = R sum_c m_c           (R kg steam per kg hydrocarbon)
//   component flows  m_c = sum_f F_f w_fc        (F_f feed rate, w_fc its weight fractions)
//   INLET_MOLES      N = sum_c m_c / M_c
//   INLET_<c>        x_c = (m_c / M_c) / N
//   INLET_ENTH, INLET_MVOL  h(T, p, x), v(T, p, x) of the vapour
#include <fmt/core.h>

#include <cmath>
#include <map>

#include "cli.h"
#include "host_api.h"

namespace furnace_cli {
namespace {

constexpr int64_t kSlotNspec = 105;
constexpr int64_t kSlotIspecvar = 106;
constexpr int64_t kSlotSpecval = 107;
constexpr int64_t kInletPort = 101;

std::optional<int64_t> component_number(const std::string& id) {
  int64_t number = 0, status = 0;
  TEQ_COMPLOAD(id.data(), &number, &status, static_cast<huv_len>(id.size()));
  if (status != 0 || number <= 0) return std::nullopt;
  return number;
}

std::optional<double> molecular_weight(int64_t number) {
  const int64_t one = 1;
  double mw = 0.0;
  int64_t status = 0;
  TEQ_COMPMW(&one, &number, &mw, &status);
  if (status != 0 || !(mw > 0.0)) return std::nullopt;
  return mw;
}

}  // namespace

std::optional<std::vector<int64_t>> form_inlet_stream(Run& run, double steam_ratio,
                                                      const std::map<int64_t, double>& stated,
                                                      std::string* error) {
  auto& b = run.block();
  // The values the CFG file gives, in host units, by variable (the last entry wins).
  std::map<int64_t, double> given;
  const int64_t nspec = b.slot(kSlotNspec);
  const auto vars = furnace_host::storage_ints(b.slot(kSlotIspecvar), nspec);
  const auto vals = furnace_host::storage_doubles(b.slot(kSlotSpecval), nspec);
  for (std::size_t i = 0; i < vars.size() && i < vals.size(); ++i) {
    if (vars[i] > 0) given[vars[i]] = vals[i];
  }
  for (const auto& [k, v] : stated) given[k] = v;
  auto value = [&](const std::string& name) -> std::optional<double> {
    const auto k = b.find_variable(name);
    if (!k) return std::nullopt;
    const auto it = given.find(*k);
    if (it == given.end()) return std::nullopt;
    return it->second;
  };
  if (!(steam_ratio >= 0.0) || !std::isfinite(steam_ratio)) {
    *error = "--steam-ratio takes a number of at least 0";
    return std::nullopt;
  }
  // The inlet port's quantities and components.
  std::vector<std::string> components;
  for (int64_t k = 1; k <= b.nvar(); ++k) {
    const std::string n = b.var_name(k);
    if (b.var_port(k) != kInletPort || !n.starts_with("INLET_")) continue;
    const std::string id = n.substr(6);
    if (id == "MOLES" || id == "TEMP" || id == "PRES" || id == "ENTH" || id == "MVOL") continue;
    components.push_back(id);
  }
  for (const char* q : {"INLET_MOLES", "INLET_ENTH", "INLET_MVOL"}) {
    if (value(q)) {
      *error = fmt::format(
          "{} gives {} while --steam-ratio asks the command to form the inlet "
          "stream: state one of them",
          run.cfg_path().filename().string(), q);
      return std::nullopt;
    }
  }
  const auto t = value("INLET_TEMP");
  const auto p = value("INLET_PRES");
  if (!t || !p) {
    *error = fmt::format("forming the inlet stream needs SPEC INLET_TEMP and SPEC INLET_PRES in {}",
                         run.cfg_path().filename().string());
    return std::nullopt;
  }
  // Hydrocarbon flows of each component from the feeds (kg/s).
  std::map<std::string, double> mass;
  double hydrocarbon = 0.0;
  for (int64_t k = 1; k <= b.nvar(); ++k) {
    const std::string n = b.var_name(k);
    if (!n.starts_with("FEED_") || !n.ends_with("_RATE")) continue;
    const std::string feed = n.substr(5, n.size() - 10);
    const double rate = value(n).value_or(0.0);
    if (rate == 0.0) continue;
    if (rate < 0.0) {
      *error = fmt::format("{} is negative ({} kg/h)", n, rate * 3600.0);
      return std::nullopt;
    }
    std::map<std::string, double> w;
    double sum = 0.0;
    for (const std::string& c : components) {
      if (const auto v = value("FEED_" + feed + "_" + c + "_WF")) {
        w[c] = *v;
        sum += *v;
      }
    }
    if (sum <= 0.0) {
      // A feed without a composition is its own component.
      if (std::find(components.begin(), components.end(), feed) == components.end()) {
        *error = fmt::format(
            "feed {} has no composition (SPEC FEED_{}_<component>_WF) and is no "
            "component of the inlet stream",
            feed, feed);
        return std::nullopt;
      }
      w = {{feed, 1.0}};
      sum = 1.0;
    }
    for (const auto& [c, wc] : w) mass[c] += rate * wc / sum;
    hydrocarbon += rate;
  }
  if (hydrocarbon <= 0.0) {
    *error = fmt::format("no feed rate given (SPEC FEED_<feed>_RATE) in {}",
                         run.cfg_path().filename().string());
    return std::nullopt;
  }
  if (std::find(components.begin(), components.end(), "WATER") == components.end()) {
    if (steam_ratio > 0.0) {
      *error = "WATER is no component of the inlet stream: no dilution steam can be added";
      return std::nullopt;
    }
  } else {
    mass["WATER"] += steam_ratio * hydrocarbon;
  }
  // Moles, fractions, enthalpy and volume.
  std::vector<int64_t> numbers;
  std::vector<double> moles;
  double total = 0.0;
  for (const std::string& c : components) {
    const auto number = component_number(c);
    const auto mw = number ? molecular_weight(*number) : std::nullopt;
    if (!mw) {
      *error = "the host has no molecular weight of " + c;
      return std::nullopt;
    }
    numbers.push_back(*number);
    moles.push_back(mass.count(c) ? mass[c] / *mw : 0.0);
    total += moles.back();
  }
  std::vector<double> x(moles.size());
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = moles[i] / total;
  const int64_t n = static_cast<int64_t>(numbers.size()), vapour = 1;
  double h = 0.0, v = 0.0;
  int64_t status = 0;
  TEQ_THERMO(&n, numbers.data(), x.data(), &*t, &*p, &vapour, &h, &v, &status);
  if (status != 0 || !std::isfinite(h) || !std::isfinite(v)) {
    *error = "the host's thermodynamics cannot evaluate the inlet stream";
    return std::nullopt;
  }
  std::vector<int64_t> formed;
  auto put = [&](const std::string& name, double val) {
    if (const auto k = b.find_variable(name)) {
      b.x()[static_cast<std::size_t>(*k - 1)] = val;
      formed.push_back(*k);
    }
  };
  put("INLET_MOLES", total);
  for (std::size_t i = 0; i < components.size(); ++i) put("INLET_" + components[i], x[i]);
  put("INLET_ENTH", h);
  put("INLET_MVOL", v);
  return formed;
}

}  // namespace furnace_cli

namespace furnace_cli {

std::optional<InletProperties> inlet_properties(Run& run, std::string* error) {
  auto& b = run.block();
  const auto& x = b.x();
  const auto t = b.find_variable("INLET_TEMP");
  const auto p = b.find_variable("INLET_PRES");
  if (!t || !p || !b.find_variable("INLET_ENTH") || !b.find_variable("INLET_MVOL")) {
    *error = "the block's inlet stream has no temperature, pressure, enthalpy or volume";
    return std::nullopt;
  }
  InletProperties out;
  std::vector<int64_t> numbers;
  std::vector<double> z;
  for (int64_t k = 1; k <= b.nvar(); ++k) {
    const std::string n = b.var_name(k);
    if (b.var_port(k) != kInletPort || !n.starts_with("INLET_")) continue;
    const std::string id = n.substr(6);
    if (id == "MOLES" || id == "TEMP" || id == "PRES" || id == "ENTH" || id == "MVOL") continue;
    const auto number = component_number(id);
    if (!number) {
      *error = "the host does not know the inlet component " + id;
      return std::nullopt;
    }
    out.fractions.push_back(k);
    out.components.push_back(id);
    numbers.push_back(*number);
    z.push_back(x[static_cast<std::size_t>(k - 1)]);
  }
  const int64_t n = static_cast<int64_t>(numbers.size()), vapour = 1;
  const double temp = x[static_cast<std::size_t>(*t - 1)];
  const double pres = x[static_cast<std::size_t>(*p - 1)];
  auto props = [&](const std::vector<double>& y, double* h, double* v) {
    int64_t status = 0;
    TEQ_THERMO(&n, numbers.data(), y.data(), &temp, &pres, &vapour, h, v, &status);
    return status == 0 && std::isfinite(*h) && std::isfinite(*v);
  };
  if (!props(z, &out.enthalpy_now, &out.volume_now)) {
    *error = "the host's thermodynamics cannot evaluate the inlet stream";
    return std::nullopt;
  }
  // Partial molar properties by adding a little of each component to one
  // kmol: (1 + d) h(z') - h(z) over d, z' the fractions with the addition.
  const double d = 1e-6;
  for (std::size_t i = 0; i < z.size(); ++i) {
    std::vector<double> y(z.size());
    for (std::size_t j = 0; j < z.size(); ++j) y[j] = (z[j] + (i == j ? d : 0.0)) / (1.0 + d);
    double h = 0.0, v = 0.0;
    if (!props(y, &h, &v)) {
      *error = "the host's thermodynamics cannot evaluate the inlet stream";
      return std::nullopt;
    }
    out.partial_enthalpy.push_back(((1.0 + d) * h - out.enthalpy_now) / d);
    out.partial_volume.push_back(((1.0 + d) * v - out.volume_now) / d);
  }
  return out;
}

}  // namespace furnace_cli
