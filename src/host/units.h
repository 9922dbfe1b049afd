// Units of measure of the host: a table of named units with their SI factors,
// offsets and dimensions, a parser for products and quotients of them, unit
// classes, and the registry behind the indices and handles of the C services.
//
// A unit u relates its values to SI by  si = value_u * factor_u + offset_u.
// Only a unit text that names one affine unit (a temperature scale, a gauge
// pressure) has an offset; inside a product or quotient every unit counts by
// its factor alone (a "C" in "KCAL/H M2 C" is a temperature difference).
//
// Unit texts: words separated by blanks form a product; everything after the
// first "/" is the denominator ("KCAL/H M2 C" = kcal / (h m2 C)). A word may
// carry an integer power ("M2", "FT3", "S-1"). A leading "M" or "MM" followed by
// a blank multiplies by a thousand or a million ("M LB/H", "MM BTU/H"); "MM"
// on its own is the millimetre. Case does not matter ("BTU/h").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace furnace_host::units {

// Unit class codes (the block's class numbers where it has them).
inline constexpr int64_t kClassNone = 0;
inline constexpr int64_t kClassArea = 1;
inline constexpr int64_t kClassMassFlow = 10;
inline constexpr int64_t kClassMolarFlow = 11;
inline constexpr int64_t kClassHeatDuty = 13;
inline constexpr int64_t kClassHeatTransferCoeff = 16;
inline constexpr int64_t kClassLength = 17;
inline constexpr int64_t kClassPressure = 20;
inline constexpr int64_t kClassTemperature = 22;
inline constexpr int64_t kClassCokingRate = 25;
inline constexpr int64_t kClassTemperatureDifference = 31;
inline constexpr int64_t kClassMolarEnthalpy = 39;
inline constexpr int64_t kClassMolarVolume = 43;
inline constexpr int64_t kClassDimensionless = 44;
inline constexpr int64_t kClassUA = 50;
inline constexpr int64_t kClassHeatFlux = 80;
inline constexpr int64_t kClassFraction = 85;
// Classes of the host only (quantities no block variable holds).
inline constexpr int64_t kClassTime = 101;
inline constexpr int64_t kClassMass = 102;
inline constexpr int64_t kClassAmount = 103;
inline constexpr int64_t kClassEnergy = 104;
inline constexpr int64_t kClassMolecularWeight = 105;
inline constexpr int64_t kClassDensity = 106;
inline constexpr int64_t kClassVolume = 107;
inline constexpr int64_t kClassVolumeFlow = 108;
inline constexpr int64_t kClassSpecificEnergy = 109;
inline constexpr int64_t kClassMolarHeatCapacity = 110;
inline constexpr int64_t kClassThermalConductivity = 111;
inline constexpr int64_t kClassFrequency = 112;
inline constexpr int64_t kClassMassFlux = 113;
// A dimension that has no class of its own.
inline constexpr int64_t kClassOther = 999;

// Handles of TEQ_EUCDEF are this base plus a registry index; indices of
// TEQ_EUCINDEX are the registry indices themselves (1, 2, ...).
inline constexpr int64_t kHandleBase = 1'000'000;

// Exponents of kg, m, s, K and kmol.
struct Dims {
  std::array<int, 5> e{};
  bool operator==(const Dims&) const = default;
};

struct Unit {
  std::string text;  // normalised text
  double factor = 1.0;
  double offset = 0.0;
  Dims dims;
  int64_t unit_class = kClassNone;
};

// Upper case, single blanks, no blanks around "/", brackets, "*" and "^" dropped.
std::string normalise(std::string_view text);

// The unit a text names; nullopt with a message in *error when it names none.
std::optional<Unit> parse(std::string_view text, std::string* error = nullptr);

// Class of a dimension (kClassOther when it has none).
int64_t class_of(const Dims& dims);

// Text of the host's internal unit of a dimension: SI, except that with
// exe_si false a length is held in mm and a length per time in mm/day.
std::string internal_text(const Dims& dims, bool exe_si);

// The units met so far, by index. Indices stay valid for the whole process.
class Registry {
 public:
  Registry();
  // Index of a unit text (1, 2, ...), 0 with a message when it names no unit.
  int64_t index(std::string_view text, std::string* error = nullptr);
  // Handle of the internal unit of a text's dimension, 0 when it names no unit.
  int64_t handle(std::string_view text, bool exe_si, std::string* error = nullptr);
  // The unit of an index or a handle; nullptr for anything else.
  const Unit* find(int64_t index_or_handle) const;

 private:
  std::vector<Unit> m_units;
  std::vector<std::pair<std::string, int64_t>> m_by_text;  // sorted by text
  int64_t add(Unit unit);
};

// The process-wide registry of the C services.
Registry& registry();

struct Conversion {
  double scale = 1.0;
  double offset = 0.0;
};

// Scale of the product of the entries' SI factors, role 1 in the numerator and
// role 0 in the denominator. With two entries of opposite roles it converts a
// value in the numerator's unit into the denominator's unit, offsets included:
//   scale = f_num / f_den,  offset = (o_num - o_den) / f_den.
std::optional<Conversion> combine(const Registry& reg, std::span<const int64_t> entries,
                                  std::span<const int64_t> roles, std::string* error = nullptr);

// value given in unit `from`, expressed in unit `to` (same dimension):
//   out = (value * f_from + o_from - o_to) / f_to.
std::optional<double> convert(const Registry& reg, int64_t from, int64_t to, double value,
                              std::string* error = nullptr);

}  // namespace furnace_host::units
