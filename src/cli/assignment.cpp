// The command line's values of variables (NAME=VALUE[UNIT]) in the host's
// units, and why a problem is not square: shared by the commands and the
// Python module.
#include <fmt/core.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "cli.h"
#include "units_display.h"

namespace furnace_cli {
namespace {

// The unit class of fractions (mole and weight fractions).
constexpr int64_t kClassFraction = 85;

}  // namespace

std::optional<double> value_in_host_units(const furnace_host::Block& b, int64_t k, double v,
                                          const std::string& unit, const std::string& option,
                                          const std::string& text, std::string* error) {
  if (unit.empty()) return v;
  const std::string name = b.var_name(k);
  const int64_t cls = b.var_class(k);
  std::string why;
  if (!furnace_host::unit_info(unit, &why)) {
    *error = fmt::format("{} {}: {}", option, text, why);
    return std::nullopt;
  }
  if (!furnace_host::unit_fits_class(unit, cls)) {
    *error = fmt::format("{} {}: {} is not a unit of {} (a {})", option, text, unit, name,
                         quantity_name(cls));
    return std::nullopt;
  }
  const std::string internal = furnace_host::internal_unit(cls);
  if (!internal.empty()) {
    const auto c = furnace_host::convert_value(v, unit, internal, &why);
    if (!c) {
      *error = fmt::format("{} {}: {}", option, text, why);
      return std::nullopt;
    }
    return *c;
  }
  if (cls == kClassFraction) {
    // A fraction given in per cent or ppm.
    return furnace_host::convert_value(v, unit, "FRAC").value_or(v);
  }
  // Ratios and parameters are held as they are (SEVERITY_CONVERSION in
  // per cent): a unit would only be misread.
  *error = fmt::format("{} {}: {} takes no unit (give the value alone)", option, text, name);
  return std::nullopt;
}

// NAME=VALUE[UNIT] of --spec and --estimate: the variable and its value in
// the host's internal unit. Without a unit the value is in the internal unit.
std::optional<Assignment> parse_assignment(const furnace_host::Block& b, const std::string& text,
                                           const char* option, std::string* error) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = fmt::format("{} {}: expected NAME=VALUE[UNIT]", option, text);
    return std::nullopt;
  }
  const std::string name = text.substr(0, eq);
  const auto k = b.find_variable(name);
  if (!k) {
    *error = fmt::format("{} {}: the block has no variable {}", option, text, name);
    return std::nullopt;
  }
  const std::string rest = text.substr(eq + 1);
  const char* begin = rest.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(v)) {
    *error = fmt::format("{} {}: the value is not a finite number", option, text);
    return std::nullopt;
  }
  std::string unit(end);
  unit.erase(0, unit.find_first_not_of(' '));
  unit.erase(unit.find_last_not_of(' ') + 1);
  const auto value = value_in_host_units(b, *k, v, unit, option, text, error);
  if (!value) return std::nullopt;
  return Assignment{*k, *value};
}

// Why the problem is not square, and what would make it so.
std::string explain_not_square(const furnace_host::Block& b) {
  int64_t fixed = 0, free = 0;
  for (int64_t i = 1; i <= b.nvar(); ++i) (b.var_spec(i) == 'B' ? free : fixed) += 1;
  std::string s =
      fmt::format("the problem is not square: {} variables, {} fixed and {} free, for {} equations",
                  b.nvar(), fixed, free, b.neq());
  if (free < b.neq()) {
    // Fixed variables that the equations depend on could be freed.
    std::set<int64_t> used;
    for (const auto& [row, col] : b.nonzeros()) used.insert(col);
    std::vector<std::string> names;
    for (int64_t i = 1; i <= b.nvar() && names.size() < 12; ++i) {
      if (b.var_spec(i) == 'N' && used.count(i)) names.push_back(b.var_name(i));
    }
    s += fmt::format("; free {} more with --free NAME, for example one of:", b.neq() - free);
    for (const auto& n : names) s += " " + n;
  } else {
    s += fmt::format("; fix {} more with --spec NAME=VALUE[UNIT] (or free fewer)", free - b.neq());
  }
  return s;
}

}  // namespace furnace_cli
