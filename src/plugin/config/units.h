// Conversion data between the host's units and the furnace program's units:
// furnace value = host value * scale + offset.
#pragma once

#include <array>
#include <cstdint>

#include "config/config_record.h"

namespace zub::config {

// Positions (0-based) of the conversions in UCONV.
enum UconvIndex : std::size_t {
  kUcMassFlow = 0,
  kUcMolarFlow = 1,
  kUcTempScale = 2,
  kUcTempOffset = 3,
  kUcPresScale = 4,
  kUcPresOffset = 5,
  kUcHeatTransfer = 6,
  kUcArea = 7,
  kUcDuty = 8,
  kUcHeatFlux = 9,
  kUcLength = 10,
  kUcCokingRate = 11,
  kUcFirstSpare = 12,
};
enum UconvUsIndex : std::size_t {
  kUsMolarToMass = 0,
  kUsEnthalpyFlow = 1,
};

void zub_spyro_units(std::array<double, kUConvLen>& uconv, std::array<double, kUConvUsLen>& uconvus,
                     int64_t lenunit, int64_t crlenunit, int64_t crtimeunit, int64_t std_unit,
                     int64_t err_unit, int64_t* nerr);

}  // namespace zub::config
