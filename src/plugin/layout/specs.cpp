/*
 * Takes the configuration entries in order and looks each one up among the block's variable names.
 * A name that matches no variable is either a boiler-water setting, stored in the exported table,
 * or the subject of a warning. A matched entry may move the fixed code within its group of
 * interchangeable variables, and its value is then converted to the host's internal unit. Order
 * matters: later entries build on the group partners and on the exchanger and quantity remembered
 * from earlier ones, the latter two in process-wide state.
 */
#include "layout/specs.h"

#include <array>
#include <cstring>
#include <string>

#include "block/record.h"
#include "host_api.h"
#include "layout/constants.h"
#include "layout/state.h"
#include "text/fields.h"
#include "text/records.h"

// Grouped by quantity, three exchangers each, which is the order boiler_water() indexes: TW(2, 3)
// is element (3 - 1) * 3 + (2 - 1) = 7, in the rate group. The initial values match what
// reset_boiler_water() writes.
ZUB_LAYOUT_EXPORT double ZUB_TLEWATER[9] = {
    zub::layout::kBoilerWaterTemp, zub::layout::kBoilerWaterTemp, zub::layout::kBoilerWaterTemp,
    zub::layout::kBoilerWaterPres, zub::layout::kBoilerWaterPres, zub::layout::kBoilerWaterPres,
    zub::layout::kBoilerWaterRate, zub::layout::kBoilerWaterRate, zub::layout::kBoilerWaterRate};

namespace zub::layout {

// The static local is built on the first call and shared by all callers, so what one block
// definition leaves in it is seen by the next unless it is reset.
LayoutState& layout_state() {
  static LayoutState state;
  return state;
}

// TW(k, q) is element (q - 1) * 3 + (k - 1): exchangers fastest.
double& boiler_water(int k, int q) { return ZUB_TLEWATER[(q - 1) * kMaxExchangers + (k - 1)]; }

void reset_boiler_water() {
  BoilerWater& w = layout_state().water;
  for (int k = 1; k <= kMaxExchangers; ++k) {
    boiler_water(k, 1) = kBoilerWaterTemp;
    boiler_water(k, 2) = kBoilerWaterPres;
    boiler_water(k, 3) = kBoilerWaterRate;
  }
  // Clearing the marks lets an entry without a prefix reach all three exchangers again.
  w.given = {};
  w.exchanger = kNoExchanger;
}

namespace {

// Header of the SPEC warnings.
constexpr std::string_view kSpecWarningHeader =
    "+-------------------- WARNING ---------------------+";
constexpr std::string_view kBoilerWater = "TLE_BOILER_WATER";
constexpr std::string_view kTubePrefix = "TUBE_";
constexpr std::string_view kOutletTemp = "OUTLET_TEMP";
constexpr std::string_view kOutletPres = "OUTLET_PRES";
// The variables of a group stand in for one another: fixing one of them frees the one that was
// fixed before. Names here are complete; the tube outlet temperatures join this group by prefix
// and suffix in resolve_specs().
constexpr std::array<std::string_view, 5> kCoilOutletGroup = {
    "EFFL_TEMP", "COIL_OUTLET_TEMP", "SEVERITY_CONVERSION", "RADIANT_WALL_TEMP",
    "COIL_HEAT_ABSORBED"};
// Names without their exchanger prefix; each exchanger has its own partner in this group.
constexpr std::array<std::string_view, 5> kExchangerGroup = {
    "TLE_OUTLET_TEMP", "TLE_INSIDE_U_PARAM", "TLE_OUTSIDE_U_PARAM", "TLE_RIGHT_APPR_TEMP",
    "TLE_DUTY"};
constexpr std::array<std::string_view, 4> kPressureGroup = {"EFFL_PRES", "COIL_INLET_PRES",
                                                            "VENTURI_DP", "VENTURI_RATIO"};
// The position gives the exchanger number, so the order must stay that of the table's k index;
// likewise the words below and the q index.
constexpr std::array<std::string_view, kMaxExchangers> kExchangerPrefix = {"PRI", "SEC", "TER"};
constexpr std::array<std::string_view, kQuantities> kQuantityWord = {"TEMP", "PRES", "RATE"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& names) {
  for (auto n : names) {
    if (s == n) return true;
  }
  return false;
}

// 1 ... 3 for the prefixes PRI, SEC, TER of a name, 0 for any other.
int exchanger_of(std::string_view name) {
  for (std::size_t t = 0; t < kExchangerPrefix.size(); ++t) {
    if (name.substr(0, 3) == kExchangerPrefix[t]) return static_cast<int>(t) + 1;
  }
  return 0;
}

std::string lead(std::string_view cfgname) {
  return "  Reading \"" + std::string(text::rtrim(cfgname)) + "\" configuration file.";
}

void warn_unknown(std::string_view cfgname, std::string_view name65, int64_t err_unit) {
  text::MessageBox box = text::framed(kSpecWarningHeader, lead(cfgname));
  box.line("  Unknown variable").empty().line(" " + std::string(name65)).empty();
  box.line("  Ignoring initialization value.");
  text::close(box).write(err_unit);
}

void warn_cannot_specify(std::string_view cfgname, std::string_view name65, int64_t err_unit) {
  text::MessageBox box = text::framed(kSpecWarningHeader, lead(cfgname));
  box.line("  Cannot specify variable ").empty().line(" " + std::string(name65)).empty();
  box.line("  Corresponding estimate still used.");
  text::close(box).write(err_unit);
}

// Unlike the two warnings above, this one goes to the default output as well as the error unit.
void warn_units(std::string_view cfgname, std::string_view name, std::string_view unit,
                int64_t err_unit) {
  text::MessageBox box = text::framed(kSpecWarningHeader, lead(cfgname));
  box.line("  Invalid Units (" + std::string(unit) + ") for ").empty();
  box.line(" " + std::string(name));
  text::close(box).write_twice(err_unit, TEQ_DEFOUT());
}

// A boiler-water entry: the exchanger from the prefix (all three without
// one), the quantity from the last word; the value as read.
void boiler_water_entry(std::string_view name, double value) {
  BoilerWater& w = layout_state().water;
  const std::size_t L = name.size();
  // The bare name plus an underscore and a four-letter word is 16 + 5 = 21 characters, so that
  // length means no prefix and selects all exchangers. A longer name with an unknown prefix falls
  // back to the remembered choice, which may itself be "all".
  int exchanger = L == kBoilerWater.size() + 5 ? kAllExchangers : exchanger_of(name);
  if (exchanger == kNoExchanger)
    exchanger = w.exchanger;
  else
    w.exchanger = exchanger;
  int quantity = kNoQuantity;
  for (std::size_t q = 0; q < kQuantityWord.size(); ++q) {
    // The caller has checked that the name has at least 21 characters, so L - 4 cannot wrap
    // around.
    if (name.substr(L - 4) == kQuantityWord[q]) quantity = static_cast<int>(q) + 1;
  }
  if (quantity == kNoQuantity)
    quantity = w.quantity;
  else
    w.quantity = quantity;
  // Nothing to fall back on: the entry sets nothing.
  if (exchanger == kNoExchanger || quantity == kNoQuantity) return;
  if (exchanger == kAllExchangers) {
    for (int k = 1; k <= kMaxExchangers; ++k) {
      // An exchanger set by its own prefix keeps its value. After a PRI entry of 110, a general
      // entry of 120 changes only exchangers 2 and 3. General entries leave no mark, so a later
      // entry can still replace them.
      if (!w.given[k - 1][quantity - 1]) boiler_water(k, quantity) = value;
    }
  } else {
    boiler_water(exchanger, quantity) = value;
    w.given[exchanger - 1][quantity - 1] = true;
  }
}

}  // namespace

void resolve_specs(std::string_view cfgname, const config::CfgRecord& rec, const Layout& layout,
                   const DefineSlots& slots, int64_t err_unit) {
  const int64_t nvar = slots.nvar;
  const auto names = block::chars(slots.varname, nvar * kNameLen);
  const auto specs = block::chars(slots.varspec, nvar);
  const auto ispecvar = block::ints(slots.ispecvar, rec.nspec);
  // SPECVAL is converted in place: the block's copy, else the record's.
  const auto target = slots.specval != 0 ? block::doubles(slots.specval, rec.nspec) : rec.specval;
  if (names.empty() || specs.empty()) return;
  // The current fixed variable of each group (1-based, 0 none).
  int64_t coil_partner = layout.coil_outlet_temp;
  int64_t pres_partner = layout.outlet_pres;
  // A copy, because the partners move while the layout's own positions must stay available for the
  // test further down.
  std::array<int64_t, kMaxExchangers> tle_partner = layout.tle_inside_u;
  // Frees the group's current variable, fixes variable k and remembers it, so the last entry of a
  // group wins. With 12 fixed at first, entries for 10 and then 14 free 12, fix 10, free 10 and
  // fix 14. Freeing comes first so that k ends up fixed even if it is the partner itself. A
  // partner of 0 frees nothing.
  auto move = [&](int64_t& partner, int64_t k) {
    if (partner > 0 && partner <= nvar) specs[static_cast<std::size_t>(partner - 1)] = kFree;
    specs[static_cast<std::size_t>(k - 1)] = kFixed;
    partner = k;
  };

  for (int64_t n = 0; n < rec.nspec; ++n) {
    const std::size_t at = static_cast<std::size_t>(n);
    if ((at + 1) * kNameLen > rec.specname.size()) break;
    const char* name65 = rec.specname.data() + at * kNameLen;
    const std::string_view full(name65, kNameLen);
    const auto L = static_cast<std::size_t>(TEQ_STRLEN(name65, kNameLen));
    const std::string_view name = full.substr(0, std::min<std::size_t>(L, kNameLen));
    // Read before the conversion below, which may overwrite this same element when target is the
    // record's own array.
    const double value = at < rec.specval.size() ? rec.specval[at] : config::kSpecUnset;
    const int64_t flag = at < rec.specflag.size() ? rec.specflag[at] : 0;

    int64_t k = 0;
    for (int64_t i = 1; i <= nvar; ++i) {
      // The whole fixed-width field is compared, padding and case included, and the first match
      // wins.
      if (std::memcmp(names.data() + (i - 1) * kNameLen, name65, kNameLen) == 0) {
        k = i;
        break;
      }
    }
    if (k == 0) {
      if (at < ispecvar.size()) ispecvar[at] = 0;
      // Characters L - 20 ... L - 5 name the boiler water.
      if (L >= kBoilerWater.size() + 5 &&
          name.substr(L - 21, kBoilerWater.size()) == kBoilerWater) {
        boiler_water_entry(name, value);
      } else {
        warn_unknown(cfgname, full, err_unit);
      }
      continue;
    }
    if (at < ispecvar.size()) ispecvar[at] = k;
    // A variable that is already fixed needs no exchange and gives no warning. Entries without the
    // flag skip the exchange too and go straight to the unit conversion.
    if (flag == 1 && specs[static_cast<std::size_t>(k - 1)] != kFixed) {
      const int t = exchanger_of(name);
      // Drops a prefix such as "PRI_", so "PRI_TLE_DUTY" gives t = 1 and "TLE_DUTY". The length
      // test keeps substr from throwing on a shorter name.
      const std::string_view unprefixed = L > 4 ? name.substr(4) : std::string_view{};
      if (one_of(name, kCoilOutletGroup) ||
          (name.starts_with(kTubePrefix) && name.ends_with(kOutletTemp))) {
        move(coil_partner, k);
      } else if (t >= 1 && t <= layout.ntl && one_of(unprefixed, kExchangerGroup) &&
                 layout.tle_inside_u[static_cast<std::size_t>(t - 1)] > 0) {
        move(tle_partner[static_cast<std::size_t>(t - 1)], k);
        // A later boiler-water entry whose prefix is not recognised then applies to this
        // exchanger.
        layout_state().water.exchanger = t;
      } else if (venturi_option(rec) > 0 &&
                 (one_of(name, kPressureGroup) || name.ends_with(kOutletPres))) {
        move(pres_partner, k);
      } else {
        warn_cannot_specify(cfgname, full, err_unit);
      }
    }
    // The value in the host's internal unit, for ESTIMATE and SPEC values.
    const std::size_t uat = at * kSpecUnitLen;
    // An entry with a blank unit is not converted and leaves its target element untouched.
    if (uat + kSpecUnitLen <= rec.specunit.size() && rec.specunit[uat] != ' ') {
      const char* unit = rec.specunit.data() + uat;
      int64_t st = 0, index = 0, handle = 0;
      TEQ_EUCINDEX(unit, &index, &st, kSpecUnitLen);
      if (st != 0) {
        warn_units(cfgname, name, text::trimmed(unit, kSpecUnitLen), err_unit);
        st = 0;
      }
      char work[40];
      TEQ_EUCDEF(unit, work, &handle, &st, kSpecUnitLen, sizeof work);
      // Starts as the value read, so that is what gets stored if the conversion leaves out
      // unchanged.
      double out = value;
      TEQ_EUCX(&index, &handle, &value, &out, &st);
      if (at < target.size()) target[at] = out;
    }
  }
}

}  // namespace zub::layout
