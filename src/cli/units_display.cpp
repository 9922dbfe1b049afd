// Display units of the command, converted by the host's unit service.
#include "units_display.h"

#include <fmt/core.h>

#include <cmath>

#include "furnace_host/host.h"

namespace furnace_cli {
namespace {

// Applies to the whole process and is read when display_unit builds a unit. Units built before a
// change keep what they had.
bool g_kgcm2 = false;

// Each system has two texts: the host's spelling, used for converting, and the label shown to the
// user. Temperatures and temperature differences need separate classes: 10 C is 50 F as a
// temperature but 18 F as a difference.
struct ClassUnits {
  int64_t unit_class;
  const char* name;
  const char* metric_host;
  const char* metric_label;
  const char* field_host;
  const char* field_label;
};

// Unit classes of the block's variables. Coke thickness and coking rates are
// the only lengths and length rates.
constexpr ClassUnits kUnits[] = {
    {1, "area", "M2", "m2", "FT2", "ft2"},
    {10, "mass flow", "KG/H", "kg/h", "LB/H", "lb/h"},
    {11, "molar flow", "KMOL/H", "kmol/h", "LBMOL/H", "lbmol/h"},
    {13, "heat duty", "MW", "MW", "MMBTU/H", "MMBtu/h"},
    {16, "heat-transfer coefficient", "W/M2 K", "W/m2 K", "BTU/H FT2 F", "Btu/h ft2 F"},
    {17, "length", "MM", "mm", "IN", "in"},
    {20, "pressure", "BAR", "bar", "PSIA", "psia"},
    {22, "temperature", "C", "C", "F", "F"},
    {25, "coking rate", "MM/DAY", "mm/day", "IN/DAY", "in/day"},
    {31, "temperature difference", "DELC", "K", "DELF", "F"},
    {39, "molar enthalpy", "MJ/KMOL", "MJ/kmol", "BTU/LBMOL", "Btu/lbmol"},
    {43, "molar volume", "M3/KMOL", "m3/kmol", "FT3/LBMOL", "ft3/lbmol"},
    {50, "UA", "KW/K", "kW/K", "BTU/H F", "Btu/h F"},
    {75, "pressure difference", "BAR", "bar", "PSI", "psi"},
    {80, "heat flux", "KW/M2", "kW/m2", "BTU/H FT2", "Btu/h ft2"},
};

// Returns nullptr for a class not in the table, which callers must check. The pointer refers to
// the static table and stays valid.
const ClassUnits* units_of(int64_t unit_class) {
  for (const auto& u : kUnits) {
    if (u.unit_class == unit_class) return &u;
  }
  return nullptr;
}

// Lower-case label of an internal unit text ("KG/S" -> "kg/s").
std::string label_of(const std::string& host) {
  std::string s;
  for (char c : host) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Units named after people keep their capital: K, W, J, Pa.
  std::string out;
  // Neighbours are examined in s, which stays lower case, while the result is built in out. "W/M2
  // K" becomes "W/m2 K": w and k stand alone as words, m2 does not. In "KG/S" the k is followed by
  // g, so it stays small.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool word_start = i == 0 || s[i - 1] == '/' || s[i - 1] == ' ';
    const bool single = i + 1 == s.size() || s[i + 1] == '/' || s[i + 1] == ' ';
    if (word_start &&
        ((single && (s[i] == 'k' || s[i] == 'w' || s[i] == 'j')) || s.compare(i, 2, "pa") == 0)) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// The match is exact and case-sensitive; nullopt leaves the caller to report an unknown name.
std::optional<UnitSystem> unit_system(std::string_view name) {
  if (name == "si") return UnitSystem::si;
  if (name == "metric") return UnitSystem::metric;
  if (name == "field") return UnitSystem::field;
  return std::nullopt;
}

void set_metric_pressure_kgcm2(bool kgcm2) { g_kgcm2 = kgcm2; }

// An empty host means no conversion, and from_internal and to_internal then return the value
// unchanged. That is the result for SI, for a class outside the table and for one without an
// internal unit. The variable's name does not affect the choice.
DisplayUnit display_unit(int64_t unit_class, std::string_view, UnitSystem system) {
  DisplayUnit d;
  d.internal = furnace_host::internal_unit(unit_class);
  const ClassUnits* u = units_of(unit_class);
  if (d.internal.empty() || u == nullptr || system == UnitSystem::si) {
    d.label = label_of(d.internal);
    return d;
  }
  if (system == UnitSystem::metric) {
    d.host = u->metric_host;
    d.label = u->metric_label;
    // Pressure becomes gauge, but a pressure difference must use the plain unit: a gauge offset
    // there would shift it by an atmosphere. Field units ignore the flag.
    if (g_kgcm2 && unit_class == 20) {
      d.host = "KG/CM2G";
      d.label = "kg/cm2 g";
    } else if (g_kgcm2 && unit_class == 75) {
      d.host = "KG/CM2";
      d.label = "kg/cm2";
    }
  } else {
    d.host = u->field_host;
    d.label = u->field_label;
  }
  return d;
}

// A conversion the host refuses gives NaN, which format_value prints as "-".
double DisplayUnit::from_internal(double v) const {
  if (host.empty() || internal.empty()) return v;
  return furnace_host::convert_value(v, internal, host).value_or(NAN);
}

// The inverse of from_internal, with the same NaN on failure, so callers taking user input need to
// test the result.
double DisplayUnit::to_internal(double v) const {
  if (host.empty() || internal.empty()) return v;
  return furnace_host::convert_value(v, host, internal).value_or(NAN);
}

std::string quantity_name(int64_t unit_class) {
  if (const ClassUnits* u = units_of(unit_class)) return u->name;
  return "ratio or fraction";
}

// NaN and infinities both print as "-". The zero test also catches negative zero, which would
// otherwise print as "-0". Six significant digits turn 1234567 into 1.23457e+06.
std::string format_value(double v) {
  if (!std::isfinite(v)) return "-";
  if (v == 0.0) return "0";
  return fmt::format("{:.6g}", v);
}

}  // namespace furnace_cli
