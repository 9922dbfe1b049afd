#include "config/units.h"

#include <initializer_list>
#include <string_view>
#include <vector>

#include "config/constants.h"
#include "config/host_calls.h"
#include "host_api.h"

namespace zub::config {

namespace {

struct Conversion {
  double scale = 1.0;
  double offset = 0.0;
};

// The host's scale and offset for the product of the entries: role 1 in the
// numerator, role 0 in the denominator.
Conversion convert(std::initializer_list<int64_t> entries, std::initializer_list<int64_t> roles,
                   int64_t std_unit, int64_t err_unit, int64_t* nerr) {
  const std::vector<int64_t> u(entries), r(roles);
  const auto k = static_cast<int64_t>(u.size());
  Conversion c;
  TEQ_EUCCONV(u.data(), r.data(), &k, &c.scale, &c.offset, &std_unit, &err_unit, nerr);
  return c;
}

}  // namespace

void zub_spyro_units(std::array<double, kUConvLen>& uconv, std::array<double, kUConvUsLen>& uconvus,
                     int64_t lenunit, int64_t crlenunit, int64_t crtimeunit, int64_t std_unit,
                     int64_t err_unit, int64_t* nerr) {
  auto def = [nerr](std::string_view u) { return unit_define(u, nerr); };
  auto idx = [nerr](std::string_view u) { return unit_index(u, nerr); };
  // From the host's unit of a quantity to the furnace unit of the same text.
  auto single = [&](std::string_view u) {
    return convert({def(u), idx(u)}, {1, 0}, std_unit, err_unit, nerr);
  };
  uconv[kUcMassFlow] = single("KG/H").scale;
  uconv[kUcMolarFlow] = single("KMOL/H").scale;
  const auto t = single("C");
  uconv[kUcTempScale] = t.scale;
  uconv[kUcTempOffset] = t.offset;
  const auto p = single("KG/CM2");
  uconv[kUcPresScale] = p.scale;
  uconv[kUcPresOffset] = p.offset;
  uconv[kUcHeatTransfer] = single("KCAL/H M2 C").scale;
  uconv[kUcArea] = single("M2").scale;
  uconv[kUcDuty] = single("KCAL/H").scale;
  // Heat flux: (host duty / host area) to (KCAL/H / M2).
  uconv[kUcHeatFlux] = convert({def("KCAL/H"), def("M2"), idx("KCAL/H"), idx("M2")}, {1, 0, 0, 1},
                               std_unit, err_unit, nerr)
                           .scale;
  // Coke thickness: from the length unit of the EXE setting to metres.
  uconv[kUcLength] = convert({lenunit, idx("M")}, {1, 0}, std_unit, err_unit, nerr).scale;
  // Coking rate: (length / time) of the EXE setting to MM / DAY, times 30:
  // the furnace takes millimetres per 30 days.
  uconv[kUcCokingRate] = convert({crlenunit, crtimeunit, idx("MM"), idx("DAY")}, {1, 0, 0, 1},
                                 std_unit, err_unit, nerr)
                             .scale *
                         kCokingRateDays;
  // Molar flow to mass flow: moles * MW * factor = thousand lb/h.
  uconvus[kUsMolarToMass] =
      convert({def("M LB/H"), def("LBMOL/H")}, {0, 1}, std_unit, err_unit, nerr).scale;
  // Moles * molar enthalpy * factor = million Btu/h.
  uconvus[kUsEnthalpyFlow] = convert({def("MM BTU/H"), def("LBMOL/H"), def("M BTU/LBMOL")},
                                     {0, 1, 1}, std_unit, err_unit, nerr)
                                 .scale;
  for (std::size_t i = kUcFirstSpare; i < uconv.size(); ++i) uconv[i] = 1.0;
}

}  // namespace zub::config
