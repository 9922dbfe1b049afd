// Units of measure of the host: the unit table, the parser of unit texts, the
// registry of indices and handles, and the C services TEQ_EUC*.
#include "units.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "fields.h"
#include "furnace_host/host.h"
#include "host_api.h"
#include "state.h"
#include "units_io.h"

namespace furnace_host::units {
namespace {

// Dimensions, as exponents of kg, m, s, K, kmol.
constexpr Dims kNone{};
constexpr Dims kMass{{1, 0, 0, 0, 0}};
constexpr Dims kLength{{0, 1, 0, 0, 0}};
constexpr Dims kTime{{0, 0, 1, 0, 0}};
constexpr Dims kTemperature{{0, 0, 0, 1, 0}};
constexpr Dims kAmount{{0, 0, 0, 0, 1}};
// Reads as kg/(m s2): the exponents are kg 1, m -1 and s -2.
constexpr Dims kPressure{{1, -1, -2, 0, 0}};
constexpr Dims kEnergy{{1, 2, -2, 0, 0}};
constexpr Dims kPower{{1, 2, -3, 0, 0}};
constexpr Dims kVolume{{0, 3, 0, 0, 0}};

// Exact or conventional SI factors.
constexpr double kPound = 0.45359237;                  // kg
constexpr double kInch = 0.0254;                       // m
constexpr double kFoot = 0.3048;                       // m
constexpr double kBtu = 1055.05585262;                 // J, International Table
constexpr double kKcal = 4186.8;                       // J, International Table
constexpr double kPsi = 6894.757293168361;             // Pa, lbf/in2
constexpr double kKgfPerCm2 = 98066.5;                 // Pa
constexpr double kAtm = 101325.0;                      // Pa; also the gauge reference
constexpr double kRankine = 5.0 / 9.0;                 // K per degree F or R
// Added after the multiplication by kRankine: 459.67 x 5/9 is 255.372, so 32 F gives 17.778 +
// 255.372 = 273.15 K.
constexpr double kFahrenheitZero = 459.67 * kRankine;  // K at 0 F
constexpr double kHour = 3600.0;                       // s
constexpr double kDay = 86400.0;                       // s

struct NamedUnit {
  // Must be spelled as normalise leaves a text (upper case, single blanks, none around "/"),
  // because named compares exactly; a row spelled otherwise would not be found.
  const char* text;
  double factor;
  // Counted in SI units and added after the factor: 1 BARG is 1 x 1e5 + 101325 = 201325 Pa.
  double offset;
  Dims dims;
  int64_t unit_class;  // kClassNone: the class of the dimension
};

// The named units. A text of one of these names that unit, offset included;
// as a word of a product or quotient only its factor counts.
constexpr NamedUnit kNamed[] = {
    // Temperature scales and temperature differences.
    {"K", 1.0, 0.0, kTemperature, kClassNone},
    {"C", 1.0, 273.15, kTemperature, kClassNone},
    {"F", kRankine, kFahrenheitZero, kTemperature, kClassNone},
    {"R", kRankine, 0.0, kTemperature, kClassNone},
    {"DEGK", 1.0, 0.0, kTemperature, kClassNone},
    {"DEGC", 1.0, 273.15, kTemperature, kClassNone},
    {"DEGF", kRankine, kFahrenheitZero, kTemperature, kClassNone},
    {"DEGR", kRankine, 0.0, kTemperature, kClassNone},
    {"DEG C", 1.0, 273.15, kTemperature, kClassNone},
    {"DEG F", kRankine, kFahrenheitZero, kTemperature, kClassNone},
    {"DELK", 1.0, 0.0, kTemperature, kClassTemperatureDifference},
    {"DELC", 1.0, 0.0, kTemperature, kClassTemperatureDifference},
    {"DELF", kRankine, 0.0, kTemperature, kClassTemperatureDifference},
    {"DELR", kRankine, 0.0, kTemperature, kClassTemperatureDifference},
    {"DELTAK", 1.0, 0.0, kTemperature, kClassTemperatureDifference},
    {"DELTAC", 1.0, 0.0, kTemperature, kClassTemperatureDifference},
    {"DELTAF", kRankine, 0.0, kTemperature, kClassTemperatureDifference},
    {"DELTAR", kRankine, 0.0, kTemperature, kClassTemperatureDifference},
    // Pressure; the gauge units count from one standard atmosphere.
    {"PA", 1.0, 0.0, kPressure, kClassNone},
    {"KPA", 1e3, 0.0, kPressure, kClassNone},
    {"KPAG", 1e3, kAtm, kPressure, kClassNone},
    {"MPA", 1e6, 0.0, kPressure, kClassNone},
    {"MBAR", 1e2, 0.0, kPressure, kClassNone},
    {"BAR", 1e5, 0.0, kPressure, kClassNone},
    {"BARA", 1e5, 0.0, kPressure, kClassNone},
    {"BARG", 1e5, kAtm, kPressure, kClassNone},
    {"ATM", kAtm, 0.0, kPressure, kClassNone},
    {"PSI", kPsi, 0.0, kPressure, kClassNone},
    {"PSIA", kPsi, 0.0, kPressure, kClassNone},
    {"PSIG", kPsi, kAtm, kPressure, kClassNone},
    {"KG/CM2", kKgfPerCm2, 0.0, kPressure, kClassNone},
    {"KG/CM2A", kKgfPerCm2, 0.0, kPressure, kClassNone},
    {"KG/CM2G", kKgfPerCm2, kAtm, kPressure, kClassNone},
    {"KGF/CM2", kKgfPerCm2, 0.0, kPressure, kClassNone},
    {"MMHG", 133.322387415, 0.0, kPressure, kClassNone},
    {"TORR", kAtm / 760.0, 0.0, kPressure, kClassNone},
    {"INHG", 3386.389, 0.0, kPressure, kClassNone},
    {"MMH2O", 9.80665, 0.0, kPressure, kClassNone},
    {"INH2O", 249.08891, 0.0, kPressure, kClassNone},
    // Mass.
    {"KG", 1.0, 0.0, kMass, kClassNone},
    {"G", 1e-3, 0.0, kMass, kClassNone},
    {"T", 1e3, 0.0, kMass, kClassNone},
    {"TONNE", 1e3, 0.0, kMass, kClassNone},
    {"LB", kPound, 0.0, kMass, kClassNone},
    {"KLB", 1e3 * kPound, 0.0, kMass, kClassNone},
    // Amount of substance.
    {"KMOL", 1.0, 0.0, kAmount, kClassNone},
    {"KGMOL", 1.0, 0.0, kAmount, kClassNone},
    {"MOL", 1e-3, 0.0, kAmount, kClassNone},
    {"GMOL", 1e-3, 0.0, kAmount, kClassNone},
    {"LBMOL", kPound, 0.0, kAmount, kClassNone},
    // Length.
    {"M", 1.0, 0.0, kLength, kClassNone},
    {"MM", 1e-3, 0.0, kLength, kClassNone},
    {"CM", 1e-2, 0.0, kLength, kClassNone},
    {"KM", 1e3, 0.0, kLength, kClassNone},
    {"UM", 1e-6, 0.0, kLength, kClassNone},
    {"MICRON", 1e-6, 0.0, kLength, kClassNone},
    {"IN", kInch, 0.0, kLength, kClassNone},
    {"FT", kFoot, 0.0, kLength, kClassNone},
    // Volume.
    {"L", 1e-3, 0.0, kVolume, kClassNone},
    {"GAL", 3.785411784e-3, 0.0, kVolume, kClassNone},
    {"BBL", 0.158987294928, 0.0, kVolume, kClassNone},
    // Time.
    {"S", 1.0, 0.0, kTime, kClassNone},
    {"SEC", 1.0, 0.0, kTime, kClassNone},
    {"MIN", 60.0, 0.0, kTime, kClassNone},
    {"H", kHour, 0.0, kTime, kClassNone},
    {"HR", kHour, 0.0, kTime, kClassNone},
    {"DAY", kDay, 0.0, kTime, kClassNone},
    // Energy.
    {"J", 1.0, 0.0, kEnergy, kClassNone},
    {"KJ", 1e3, 0.0, kEnergy, kClassNone},
    {"MJ", 1e6, 0.0, kEnergy, kClassNone},
    {"GJ", 1e9, 0.0, kEnergy, kClassNone},
    {"CAL", kKcal / 1e3, 0.0, kEnergy, kClassNone},
    {"KCAL", kKcal, 0.0, kEnergy, kClassNone},
    {"BTU", kBtu, 0.0, kEnergy, kClassNone},
    {"MMBTU", 1e6 * kBtu, 0.0, kEnergy, kClassNone},
    {"KWH", 3.6e6, 0.0, kEnergy, kClassNone},
    // Power.
    {"W", 1.0, 0.0, kPower, kClassNone},
    {"KW", 1e3, 0.0, kPower, kClassNone},
    {"MW", 1e6, 0.0, kPower, kClassNone},
    {"GW", 1e9, 0.0, kPower, kClassNone},
    {"HP", 745.69987158227022, 0.0, kPower, kClassNone},
    // Fractions.
    {"FRAC", 1.0, 0.0, kNone, kClassFraction},
    {"PCT", 1e-2, 0.0, kNone, kClassFraction},
    {"%", 1e-2, 0.0, kNone, kClassFraction},
    {"PPM", 1e-6, 0.0, kNone, kClassFraction},
};

// Ties a dimension to its class and internal unit. Lookups stop at the first match, so a dimension
// should stand here once; units that share a dimension but differ in class, such as K and DELK,
// get the difference from kNamed.
struct ClassOfDims {
  Dims dims;
  int64_t unit_class;
  const char* internal;  // the host's internal unit of the dimension
};

// Registry::handle feeds the internal texts back through index, so each must parse, and to the
// dimension of its own row. "W/M2 K" does, because whatever follows "/" belongs to the
// denominator.
constexpr ClassOfDims kClasses[] = {
    {kNone, kClassFraction, "FRAC"},
    {{{0, 2, 0, 0, 0}}, kClassArea, "M2"},
    {{{1, 0, -1, 0, 0}}, kClassMassFlow, "KG/S"},
    {{{0, 0, -1, 0, 1}}, kClassMolarFlow, "KMOL/S"},
    {kPower, kClassHeatDuty, "W"},
    {{{1, 0, -3, -1, 0}}, kClassHeatTransferCoeff, "W/M2 K"},
    {kLength, kClassLength, "M"},
    {kPressure, kClassPressure, "PA"},
    {kTemperature, kClassTemperature, "K"},
    {{{0, 1, -1, 0, 0}}, kClassCokingRate, "M/S"},
    {{{1, 2, -2, 0, -1}}, kClassMolarEnthalpy, "J/KMOL"},
    {{{0, 3, 0, 0, -1}}, kClassMolarVolume, "M3/KMOL"},
    {{{1, 2, -3, -1, 0}}, kClassUA, "W/K"},
    {{{1, 0, -3, 0, 0}}, kClassHeatFlux, "W/M2"},
    {kTime, kClassTime, "S"},
    {kMass, kClassMass, "KG"},
    {kAmount, kClassAmount, "KMOL"},
    {kEnergy, kClassEnergy, "J"},
    {{{1, 0, 0, 0, -1}}, kClassMolecularWeight, "KG/KMOL"},
    {{{1, -3, 0, 0, 0}}, kClassDensity, "KG/M3"},
    {kVolume, kClassVolume, "M3"},
    {{{0, 3, -1, 0, 0}}, kClassVolumeFlow, "M3/S"},
    {{{0, 2, -2, 0, 0}}, kClassSpecificEnergy, "J/KG"},
    {{{1, 2, -2, -1, -1}}, kClassMolarHeatCapacity, "J/KMOL K"},
    {{{1, 1, -3, -1, 0}}, kClassThermalConductivity, "W/M K"},
    {{{0, 0, -1, 0, 0}}, kClassFrequency, "1/S"},
    {{{1, -2, -1, 0, 0}}, kClassMassFlux, "KG/M2 S"},
};

// Internal units of length and of length per time when the host setting EXE
// is not 1 (coke thickness in mm, coking rate in mm/day).
constexpr const char* kLengthInternalMm = "MM";
// The "/" straight after "MM" keeps parse from taking it for the prefix million, so this reads as
// 0.001 m / 86400 s, about 1.157e-8 m/s.
constexpr const char* kCokingRateInternalMm = "MM/DAY";

// A power written after a unit word is at most this large.
constexpr int kMaxPower = 9;

// The pointer leads into the static table and stays valid for the whole run. Null tells parse to
// try separate words, and word_factor to try a power.
const NamedUnit* named(std::string_view text) {
  for (const auto& u : kNamed) {
    if (text == u.text) return &u;
  }
  return nullptr;
}

// Holds a running product or the share of one word; the defaults are neutral in a product. There
// is no offset, so "W/M2 C" means the same as "W/M2 K".
struct Factor {
  double factor = 1.0;
  Dims dims;
};

Dims scaled(const Dims& d, int power) {
  Dims out;
  for (std::size_t i = 0; i < d.e.size(); ++i) out.e[i] = d.e[i] * power;
  return out;
}

// A sign of +1 serves the numerator and -1 the denominator: for "KG/HR" the factor goes from 1 to
// 1/3600 and the exponents become kg 1, s -1.
void accumulate(Factor* total, const Factor& f, int sign) {
  total->factor = sign > 0 ? total->factor * f.factor : total->factor / f.factor;
  for (std::size_t i = 0; i < f.dims.e.size(); ++i) total->dims.e[i] += sign * f.dims.e[i];
}

// One word of a product: a named unit with an optional integer power, or "1".
std::optional<Factor> word_factor(std::string_view word, std::string* error) {
  if (word == "1") return Factor{};
  if (const auto* u = named(word)) return Factor{u->factor, u->dims};
  // Scans back over the trailing digits. In "S-2" cut stops at 2 and the "-" moves base_end to 1,
  // which leaves "S" and -2; in "CM2" both are 2.
  std::size_t cut = word.size();
  while (cut > 0 && std::isdigit(static_cast<unsigned char>(word[cut - 1]))) --cut;
  const bool has_digits = cut < word.size();
  const bool negative = has_digits && cut > 0 && word[cut - 1] == '-';
  const std::size_t base_end = negative ? cut - 1 : cut;
  const auto* u = has_digits && base_end > 0 ? named(word.substr(0, base_end)) : nullptr;
  const auto digits = word.substr(cut);
  // A word without digits has a null u as well, so digits[0] below exists. Two digits are refused,
  // so "M10" is no unit although "M9 M" is.
  if (u == nullptr || digits.size() > 1) {
    if (error) *error = "\"" + std::string(word) + "\" is no unit";
    return std::nullopt;
  }
  int power = digits[0] - '0';
  if (negative) power = -power;
  // A power of 0, as in "M0", would let a unit vanish from the product unnoticed.
  if (power == 0 || std::abs(power) > kMaxPower) {
    if (error) *error = "\"" + std::string(word) + "\" has no usable power";
    return std::nullopt;
  }
  // Factor and exponents take the same power: CM2 becomes 0.01 squared, 1e-4, with a length
  // exponent of 2.
  return Factor{std::pow(u->factor, power), scaled(u->dims, power)};
}

// A factor that is not a normal double (zero, infinite, NaN or so small that
// it has lost its precision) converts nothing: such a text names no unit.
bool usable(double factor) { return std::isnormal(factor); }

// Multiply the words of one side of a quotient into *total.
bool side(std::string_view words, int sign, Factor* total, std::string* error) {
  // Empty words succeed and leave the total alone, which is what the denominator of a text without
  // "/" needs.
  std::size_t pos = 0;
  while (pos < words.size()) {
    const auto b = words.find_first_not_of(' ', pos);
    if (b == std::string_view::npos) break;
    auto e = words.find(' ', b);
    if (e == std::string_view::npos) e = words.size();
    const auto f = word_factor(words.substr(b, e - b), error);
    // The total then holds the words read so far, so the caller must discard it, as parse does.
    if (!f) return false;
    accumulate(total, *f, sign);
    // Checked after each word, since later words cannot restore a total that has overflowed or
    // lost digits. The order of the words can thus decide whether an extreme product is accepted.
    if (!usable(total->factor)) {
      if (error) *error = "its factor lies outside the range of numbers";
      return false;
    }
    pos = e;
  }
  return true;
}

// The SI text of a dimension that has no class of its own, written so that it
// reads back to itself: a power above the largest a word may carry is split
// into several words ("M10" is "M9 M"), and the metre never opens a text that
// goes on ("M S2/K" would be a thousand S2/K), so it comes last of its side.
std::string generic_internal(const Dims& d) {
  struct Base {
    std::size_t dim;
    const char* text;
  };
  static constexpr Base kBase[] = {{0, "KG"}, {2, "S"}, {3, "K"}, {4, "KMOL"}, {1, "M"}};
  std::string num, den;
  for (const auto& [i, text] : kBase) {
    if (d.e[i] == 0) continue;
    std::string& s = d.e[i] > 0 ? num : den;
    // An exponent of 10 takes two rounds, 9 and then 1, and the 1 is written without a digit.
    for (int p = std::abs(d.e[i]); p > 0; p -= kMaxPower) {
      if (!s.empty()) s += ' ';
      s += text;
      const int q = std::min(p, kMaxPower);
      if (q != 1) s += std::to_string(q);
    }
  }
  // Keeps the text from opening with "/": an exponent of -2 for s alone becomes "1/S2", and
  // word_factor reads the "1" as a factor of one.
  if (num.empty()) num = "1";
  return den.empty() ? num : num + "/" + den;
}

void report(const std::string& message) { host_diagnostic(true, message); }

}  // namespace

// The result is the registry's key, so spellings that differ in case, blanks or brackets meet
// here: " kcal / (m^2*h) " becomes "KCAL/M2 H". Applying it again changes nothing, which matters
// because index normalises a text and parse does so once more.
std::string normalise(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Brackets turn into blanks and group nothing; the rule that everything behind "/" divides
    // takes their place.
    if (u < 0x20 || u == 0x7f || c == '(' || c == ')' || c == '[' || c == ']' || c == '*') {
      c = ' ';
    }
    // Removed, not blanked: "M 2" would be two words instead of a power.
    if (c == '^') continue;
    s.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  // Single blanks, none at the ends, none around "/".
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ') {
      const bool after_ok = !out.empty() && out.back() != ' ' && out.back() != '/';
      const auto next = s.find_first_not_of(' ', i);
      // Looks ahead to the next non-blank character: if there is none the blanks are trailing, and
      // a "/" takes no blank before it.
      const bool before_ok = next != std::string::npos && s[next] != '/';
      if (after_ok && before_ok) out.push_back(' ');
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// Sees dimensions alone, so a temperature difference comes out as a temperature unless the caller
// gives the class of the named unit precedence, as parse does.
int64_t class_of(const Dims& dims) {
  for (const auto& c : kClasses) {
    if (c.dims == dims) return c.unit_class;
  }
  return kClassOther;
}

// The result must be readable by index. With exe_si false, length and length per time use
// millimetres instead of the table's metres, so those tests have to come before the table.
std::string internal_text(const Dims& dims, bool exe_si) {
  if (!exe_si && dims == kLength) return kLengthInternalMm;
  if (!exe_si && dims == Dims{{0, 1, -1, 0, 0}}) return kCokingRateInternalMm;
  for (const auto& c : kClasses) {
    if (c.dims == dims) return c.internal;
  }
  return generic_internal(dims);
}

// Names of the whole text go first, because they carry offsets and because some contain "/" or a
// blank, as "KG/CM2G" and "DEG C" do. Other texts are read as prefix, numerator and denominator
// and get offset 0.
std::optional<Unit> parse(std::string_view text, std::string* error) {
  const std::string n = normalise(text);
  if (n.empty()) {
    if (error) *error = "no unit given";
    return std::nullopt;
  }
  if (const auto* u = named(n)) {
    const int64_t cls = u->unit_class != kClassNone ? u->unit_class : class_of(u->dims);
    return Unit{n, u->factor, u->offset, u->dims, cls};
  }
  // "M " and "MM " at the start: a thousand and a million of what follows.
  Factor total;
  std::string_view rest = n;
  // The blank decides: "MM BTU/HR" is a million BTU per hour, "MM/DAY" starts with millimetres,
  // and "MM" alone was found by name above.
  if (rest.starts_with("MM ")) {
    total.factor = 1e6;
    rest.remove_prefix(3);
  } else if (rest.starts_with("M ")) {
    // "M BTU/HR" gives 1000 x 1055.05585262 / 3600, about 293.07 W.
    total.factor = 1e3;
    rest.remove_prefix(2);
  }
  const auto slash = rest.find('/');
  const auto numerator = rest.substr(0, slash);
  std::string denominator;
  if (slash != std::string_view::npos) {
    denominator = std::string(rest.substr(slash + 1));
    // Further slashes divide as well, so "W/M2/K" equals "W/M2 K".
    std::replace(denominator.begin(), denominator.end(), '/', ' ');
    // Needed because side accepts an empty text; "W/" would otherwise pass as W.
    if (denominator.find_first_not_of(' ') == std::string::npos) {
      if (error) *error = "unit \"" + n + "\" has nothing after \"/\"";
      return std::nullopt;
    }
  }
  std::string why;
  if (!side(numerator, +1, &total, &why) || !side(denominator, -1, &total, &why)) {
    if (error) *error = "unit \"" + n + "\": " + why;
    return std::nullopt;
  }
  // The class follows from what is left after cancelling: "KG/KG" has no dimension and counts as a
  // fraction.
  return Unit{n, total.factor, 0.0, total.dims, class_of(total.dims)};
}

// The named units take the first indices in table order, K 1, C 2 and so on, so moving rows of
// kNamed changes the indices callers receive.
Registry::Registry() {
  for (const auto& u : kNamed) {
    const int64_t cls = u.unit_class != kClassNone ? u.unit_class : class_of(u.dims);
    add(Unit{u.text, u.factor, u.offset, u.dims, cls});
  }
}

int64_t Registry::add(Unit unit) {
  // Indices must stay below kHandleBase, the border by which find tells an index from a handle.
  // The result 0 means the registry is full.
  if (static_cast<int64_t>(m_units.size()) + 1 >= kHandleBase) return 0;
  m_units.push_back(std::move(unit));
  const auto index = static_cast<int64_t>(m_units.size());
  const auto& text = m_units.back().text;
  const auto at =
      std::lower_bound(m_by_text.begin(), m_by_text.end(), text,
                       [](const auto& entry, const std::string& t) { return entry.first < t; });
  // Insertion at the lower bound keeps m_by_text sorted for the binary searches, while m_units
  // grows at its end, so indices already given out keep their meaning. The text must not be
  // registered yet; index looks before it adds.
  m_by_text.insert(at, {text, index});
  return index;
}

// Parses on a miss and registers the result, so a repeated text gets the same index. "H" and "HR"
// are different texts and have different indices although both mean 3600 s. A text that fails is
// not remembered.
int64_t Registry::index(std::string_view text, std::string* error) {
  const std::string n = normalise(text);
  const auto at =
      std::lower_bound(m_by_text.begin(), m_by_text.end(), n,
                       [](const auto& entry, const std::string& t) { return entry.first < t; });
  // lower_bound gives the first entry not less than n, which can be another text or the end, hence
  // both tests.
  if (at != m_by_text.end() && at->first == n) return at->second;
  auto unit = parse(n, error);
  if (!unit) return 0;
  const int64_t i = add(std::move(*unit));
  if (i == 0 && error) *error = "too many different units";
  return i;
}

// The handle stands for the internal unit, not for the one given: "BARG" and "PSI" both lead to
// the handle of "PA". The given unit stays registered even if the second lookup fails.
int64_t Registry::handle(std::string_view text, bool exe_si, std::string* error) {
  const int64_t i = index(text, error);
  if (i == 0) return 0;
  const int64_t internal = index(internal_text(m_units[i - 1].dims, exe_si), error);
  return internal == 0 ? 0 : kHandleBase + internal;
}

const Unit* Registry::find(int64_t index_or_handle) const {
  // Zero, negative numbers, kHandleBase itself and numbers past the last unit end in null, so
  // callers test the pointer instead of the number.
  const int64_t i =
      index_or_handle >= kHandleBase ? index_or_handle - kHandleBase : index_or_handle;
  if (i < 1 || i > static_cast<int64_t>(m_units.size())) return nullptr;
  return &m_units[i - 1];
}

// Built at the first call and shared by the TEQ_EUC services, so a unit registered through one is
// known to the others.
Registry& registry() {
  static Registry r;
  return r;
}

// Multiplies by the factors of role 1 and divides by those of role 0; roles must hold as many
// values as entries.
std::optional<Conversion> combine(const Registry& reg, std::span<const int64_t> entries,
                                  std::span<const int64_t> roles, std::string* error) {
  Conversion c;
  const Unit* num = nullptr;
  const Unit* den = nullptr;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Unit* u = reg.find(entries[k]);
    if (u == nullptr) {
      if (error) {
        *error = "unit entry " + std::to_string(k + 1) + " (" + std::to_string(entries[k]) +
                 ") is neither a unit index nor a unit handle";
      }
      return std::nullopt;
    }
    if (roles[k] == 1) {
      c.scale *= u->factor;
      num = u;
    } else if (roles[k] == 0) {
      c.scale /= u->factor;
      den = u;
    } else {
      if (error) {
        *error = "role " + std::to_string(roles[k]) + " of unit entry " + std::to_string(k + 1) +
                 " is neither 1 (numerator) nor 0 (denominator)";
      }
      return std::nullopt;
    }
  }
  if (!usable(c.scale)) {
    if (error) *error = "the product of the unit entries lies outside the range of numbers";
    return std::nullopt;
  }
  // Two entries of opposite roles: a conversion from the numerator's unit to
  // the denominator's, offsets of affine units included.
  if (entries.size() == 2 && num != nullptr && den != nullptr) {
    // With x in the numerator's unit, y = x scale + offset. From F to C the offset is (255.372 -
    // 273.15) / 1 = -17.778, so 212 F gives 117.778 - 17.778 = 100 C.
    c.offset = (num->offset - den->offset) / den->factor;
  }
  return c;
}

std::optional<double> convert(const Registry& reg, int64_t from, int64_t to, double value,
                              std::string* error) {
  const Unit* f = reg.find(from);
  const Unit* t = reg.find(to);
  if (f == nullptr || t == nullptr) {
    if (error) {
      *error = "unit " + std::to_string(f == nullptr ? from : to) +
               " is neither a unit index nor a unit handle";
    }
    return std::nullopt;
  }
  // Dimensions are compared, not classes: DELC converts to K, while BAR to K is refused.
  if (!(f->dims == t->dims)) {
    if (error) *error = "cannot convert \"" + f->text + "\" to \"" + t->text + "\"";
    return std::nullopt;
  }
  // Goes through the SI value: 25 C to F is (25 + 273.15 - 255.372) / (5/9) = 77.
  return (value * f->factor + f->offset - t->offset) / t->factor;
}

}  // namespace furnace_host::units

using namespace furnace_host;

namespace {
// Asked anew at each TEQ_EUCDEF; a handle given out before the setting changes keeps the unit it
// had.
bool exe_si() { return get_int("EXE") == 1; }
}  // namespace

extern "C" {

// Supplies the target of later conversions: TEQ_EUCX takes this handle together with an index from
// TEQ_EUCINDEX. On success work receives the normalised text of the given unit, not that of the
// internal one.
HOST_API void TEQ_EUCDEF(const char* unit, char* work, int64_t* handle, int64_t* status,
                         huv_len unit_len, huv_len work_len) {
  guarded(
      [&] {
        std::string error;
        const auto text = fields::view(unit, unit_len);
        const int64_t h = units::registry().handle(text, exe_si(), &error);
        *handle = h;
        // The caller also gets the 0, for which TEQ_EUCX passes values through unchanged, so one
        // bad text is not counted again at every value.
        if (h == 0) {
          fields::put(work, work_len, "");
          ++*status;
          units::report(error);
          return;
        }
        fields::put(work, work_len, units::normalise(text));
      },
      status);
}

// The index stands for the unit as given, offset included, and is what TEQ_EUCX converts from. A
// new unit is registered on the way.
HOST_API void TEQ_EUCINDEX(const char* unit, int64_t* index, int64_t* status, huv_len unit_len) {
  guarded(
      [&] {
        std::string error;
        *index = units::registry().index(fields::view(unit, unit_len), &error);
        if (*index == 0) {
          ++*status;
          units::report(error);
        }
      },
      status);
}

HOST_API void TEQ_EUCCLASS(const char* unit, int64_t* unit_class, int64_t* status,
                           huv_len unit_len) {
  guarded(
      [&] {
        std::string error;
        const auto i = units::registry().index(fields::view(unit, unit_len), &error);
        const auto* u = units::registry().find(i);
        // A failed text has index 0, for which find returns null, so this one test covers the
        // failure and error already holds the reason.
        if (u == nullptr) {
          *unit_class = units::kClassNone;
          ++*status;
          units::report(error);
          return;
        }
        *unit_class = u->unit_class;
      },
      status);
}

HOST_API void TEQ_EUCCONV(const int64_t* entries, const int64_t* roles, const int64_t* k,
                          double* scale, double* offset, const int64_t* std_unit,
                          const int64_t* err_unit, int64_t* status) {
  guarded(
      [&] {
        (void)std_unit;
        *scale = 1.0;
        *offset = 0.0;
        std::string error;
        std::optional<units::Conversion> c;
        // Must precede the cast: -1 as std::size_t would be a huge count, and the spans would
        // reach past the arrays.
        if (*k < 0) {
          error = "a unit conversion of " + std::to_string(*k) + " entries";
        } else {
          const auto n = static_cast<std::size_t>(*k);
          c = units::combine(units::registry(), {entries, n}, {roles, n}, &error);
        }
        // Scale 1 and offset 0 were stored beforehand, so a failure leaves a conversion that
        // changes nothing.
        if (!c) {
          ++*status;
          const std::string line = " Unit conversion error: " + error;
          // The caller's output unit gets the message too if one is named; null or a number not
          // above 0 leaves it to the diagnostic.
          if (err_unit != nullptr && *err_unit > 0) io::write_line(*err_unit, line);
          units::report(error);
          return;
        }
        *scale = c->scale;
        *offset = c->offset;
      },
      status);
}

// Converts from the unit of the index to the internal unit of the handle: with index and handle
// both made from "C", 850 becomes 1123.15 K. On failure *out keeps the input value and status
// rises by one.
HOST_API void TEQ_EUCX(const int64_t* index, const int64_t* handle, const double* in, double* out,
                       int64_t* status) {
  guarded(
      [&] {
        // Read before *out is written, so in and out may be the same variable.
        const double value = *in;
        *out = value;
        // Index or handle 0 is what a failed definition leaves (and counted):
        // the value stays as given.
        if (*index == 0 || *handle == 0) return;
        std::string error;
        const auto v = units::convert(units::registry(), *index, *handle, value, &error);
        if (!v) {
          ++*status;
          units::report(error);
          return;
        }
        *out = *v;
      },
      status);
}

}  // extern "C"
