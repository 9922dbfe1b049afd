// The host's units of measure as its C++ API offers them to the command: what a
// unit text is, conversions between two texts of one dimension, and the
// internal unit of each unit class.
#include <utility>

#include "furnace_host/host.h"
#include "units.h"

namespace furnace_host {
namespace {

// A unit of each class the block's variables use, for the class's dimension.
constexpr std::pair<int64_t, const char*> kClassUnits[] = {
    {units::kClassArea, "M2"},
    {units::kClassMassFlow, "KG/S"},
    {units::kClassMolarFlow, "KMOL/S"},
    {units::kClassHeatDuty, "W"},
    {units::kClassHeatTransferCoeff, "W/M2 K"},
    {units::kClassLength, "M"},
    {units::kClassPressure, "PA"},
    {units::kClassTemperature, "K"},
    {units::kClassCokingRate, "M/S"},
    {units::kClassTemperatureDifference, "K"},
    {units::kClassMolarEnthalpy, "J/KMOL"},
    {units::kClassMolarVolume, "M3/KMOL"},
    {units::kClassUA, "W/K"},
    {75, "PA"},  // pressure difference
    {units::kClassHeatFlux, "W/M2"},
};

const char* class_unit(int64_t unit_class) {
  for (const auto& [c, text] : kClassUnits) {
    if (c == unit_class) return text;
  }
  return nullptr;
}

}  // namespace

std::optional<UnitInfo> unit_info(std::string_view unit, std::string* error) {
  const auto u = units::parse(unit, error);
  if (!u) return std::nullopt;
  return UnitInfo{u->unit_class, units::internal_text(u->dims, get_int("EXE") == 1)};
}

std::optional<double> convert_value(double value, std::string_view from, std::string_view to,
                                    std::string* error) {
  const auto f = units::parse(from, error);
  if (!f) return std::nullopt;
  const auto t = units::parse(to, error);
  if (!t) return std::nullopt;
  if (!(f->dims == t->dims)) {
    if (error) *error = "cannot convert " + f->text + " to " + t->text + " (different quantities)";
    return std::nullopt;
  }
  return (value * f->factor + f->offset - t->offset) / t->factor;
}

std::string internal_unit(int64_t unit_class) {
  const char* text = class_unit(unit_class);
  if (text == nullptr) return {};
  const auto u = units::parse(text);
  return u ? units::internal_text(u->dims, get_int("EXE") == 1) : std::string();
}

bool unit_fits_class(std::string_view unit, int64_t unit_class) {
  const auto u = units::parse(unit);
  if (!u) return false;
  const char* text = class_unit(unit_class);
  if (text == nullptr) return u->dims == units::Dims{};
  const auto c = units::parse(text);
  return c && c->dims == u->dims;
}

}  // namespace furnace_host
