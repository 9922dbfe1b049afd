// Fixed numbers of the block layout: field widths, unit class codes, port
// codes, fixed/free codes and the variable bounds the host is given.
#pragma once

#include <cstdint>
#include <string_view>

namespace zub::layout {

inline constexpr int64_t kNameLen = 65;       // variable and equation names
inline constexpr int64_t kCompLabelLen = 12;  // host component abbreviations
inline constexpr int64_t kUnitLabelLen = 16;  // entries of the unit label table
inline constexpr int64_t kUnitLabelCount = 9;
inline constexpr int64_t kTempLabelLen = 12;  // label field of "F" behind "deg "
inline constexpr int64_t kSpecUnitLen = 16;
inline constexpr int64_t kIntWidth = 7;        // integers of the sparsity boxes and listing
inline constexpr int64_t kDebugSparsity = 15;  // IDEBUG value of the nonzero listing

// Unit class codes of the host.
enum UnitClass : int64_t {
  kClassNone = 0,
  kClassArea = 1,
  kClassMassFlow = 10,
  kClassMolarFlow = 11,
  kClassDuty = 13,
  kClassHtc = 16,
  kClassCokeThickness = 17,
  kClassPressure = 20,
  kClassTemperature = 22,
  kClassCokingRate = 25,
  kClassTempDiff = 31,
  kClassMolarEnthalpy = 39,
  kClassMolarVolume = 43,
  kClassDimensionless = 44,
  kClassUa = 50,
  kClassPressureDiff = 75,
  kClassHeatFlux = 80,
  kClassFraction = 85,
};

// Port codes of VARPORT.
inline constexpr int64_t kPortNone = 0;
inline constexpr int64_t kPortInlet = 101;
inline constexpr int64_t kPortOutlet = -102;

// Fixed/free codes of VARSPEC, kind of VARKIND, flag of VARFLAG.
inline constexpr char kFixed = 'N';
inline constexpr char kFree = 'B';
inline constexpr char kVarKind = 'S';
inline constexpr char kVarFlag = ' ';

// Bounds written for every variable.
inline constexpr double kVarLo = -1e20;
inline constexpr double kVarHi = 1e20;
inline constexpr double kVarLim3 = 2e20;

// Nonzero kinds handed to the host's sparsity service.
inline constexpr int64_t kNonzeroOrdinary = 0;
inline constexpr int64_t kNonzeroOwnRow = -1;

// Routine kinds from which the furnace returns flux, transfer-line pressure
// drop and exchanger friction (ISPYSUB > kSimpleRoutineMax).
inline constexpr int64_t kSimpleRoutineMax = 2;
// ICOTOPT value that makes the coil outlet temperature a furnace output.
inline constexpr int64_t kCotFromFurnace = 2;
// Coke-profile option IOPT(4): 0 standard profile parameters, 1 user thicknesses.
inline constexpr int64_t kCokeProfileStandard = 0;
inline constexpr int64_t kMaxExchangers = 3;

// Boiler-water table defaults: single-precision values as the furnace uses them.
inline constexpr double kBoilerWaterTemp = static_cast<double>(314.7f);
inline constexpr double kBoilerWaterPres = 106.0;
inline constexpr double kBoilerWaterRate = static_cast<double>(12.6f);

}  // namespace zub::layout
