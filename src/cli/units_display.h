// Units the command shows values in: the host's internal units (si), the
// units of a furnace engineer in a metric plant (metric: C, bar or kg/cm2 g,
// kg/h, MW) or in a field plant (field: F, psia, lb/h, MMBtu/h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace furnace_cli {

enum class UnitSystem { si, metric, field };
std::optional<UnitSystem> unit_system(std::string_view name);

// Pressures of a metric plant: bar absolute, or kg/cm2 gauge when the CFG
// file gives its pressures in kg/cm2.
void set_metric_pressure_kgcm2(bool kgcm2);

// The unit a value of a unit class is shown in.
struct DisplayUnit {
  std::string label;     // as shown ("C", "kg/h", "" for ratios)
  std::string host;      // the host's text of the unit (empty: the internal unit)
  std::string internal;  // the host's internal unit of the class (empty: dimensionless)
  double from_internal(double v) const;
  double to_internal(double v) const;
};
DisplayUnit display_unit(int64_t unit_class, std::string_view variable, UnitSystem system);

// A quantity's name for messages ("temperature", "pressure", ...).
std::string quantity_name(int64_t unit_class);

// A value as the tables show it: six significant digits.
std::string format_value(double v);

}  // namespace furnace_cli
