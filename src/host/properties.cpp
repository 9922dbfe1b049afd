// Property services: the general and thermodynamic options of a configuration, the
// phase names, stream enthalpy and volume, and the log-mean temperature difference.
//
// The property method is process-wide: TEQ_GNLINIT sets it back to Peng-Robinson at the
// start of each configuration read, a PROPERTY METHOD keyword taken by TEQ_THERMCFG
// changes it, and TEQ_THERMO uses the method last set.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component_data.h"
#include "fields.h"
#include "host_api.h"
#include "state.h"
#include "units_io.h"

namespace furnace_host::properties {
namespace {

// ITHERM: 75 integers; element 1 holds the property method code.
constexpr int64_t kIthermMethod = 0;  // 0-based position of element 1
constexpr int64_t kMethodUnset = -1;
constexpr int64_t kMethodIdealGas = 1;
constexpr int64_t kMethodPengRobinson = 2;
constexpr int64_t kIgenLength = 100;
// Phase codes of TEQ_GETPHASE and the roots TEQ_THERMO takes.
constexpr int64_t kPhaseVapour = 1;
constexpr int64_t kPhaseLiquid = 2;
constexpr int64_t kPhaseMixed = 3;
constexpr int64_t kRootVapour = 1;
constexpr int64_t kRootLiquid = -1;
// Keyword words are 4 characters each.
constexpr int64_t kWordLength = 4;
constexpr int64_t kIdWidth = 12;

// Process-wide state of the property services.
struct PropertyState {
  int64_t method = kMethodPengRobinson;
  // The component numbers of the last list TEQ_THERMO saw, their database
  // indices and Peng-Robinson mixture.
  std::vector<int64_t> cached_numbers;
  std::vector<std::size_t> cached_species;
  uint64_t cached_generation = 0;
  std::optional<thermo::PengRobinson> cached_mixture;
};

PropertyState& state() {
  static PropertyState s;
  return s;
}

const char* method_name(int64_t method) {
  return method == kMethodIdealGas ? "IDEAL GAS" : "PENG-ROBINSON";
}

// A keyword word i (0-based) of the words field, blank-padded to 4 characters.
std::string word(const char* words, huv_len words_len, int64_t i) {
  std::string w(kWordLength, ' ');
  for (int64_t k = 0; k < kWordLength; ++k) {
    const int64_t at = i * kWordLength + k;
    if (words == nullptr || at >= words_len || words[at] == '\0') break;
    w[static_cast<std::size_t>(k)] = words[at];
  }
  return fields::upper(w);
}

// line(vs:ve), columns 1-based, kept within the field.
std::string_view value_of(const char* line, huv_len line_len, int64_t vs, int64_t ve) {
  const auto text = fields::view(line, line_len);
  const auto size = static_cast<int64_t>(text.size());
  const int64_t first = std::max<int64_t>(vs, 1), last = std::min(ve, size);
  if (first > last) return {};
  return text.substr(static_cast<std::size_t>(first - 1),
                     static_cast<std::size_t>(last - first + 1));
}

// Upper case, trimmed, and every run of blanks, underscores and hyphens written as one
// hyphen: "Peng Robinson", "PENG_ROBINSON" and "peng-robinson" read alike.
std::string normalised(std::string_view text) {
  const std::string up = fields::upper(fields::trim(text));
  std::string out;
  for (char c : up) {
    const bool sep = c == ' ' || c == '_' || c == '-' || c == '\t';
    if (sep) {
      if (!out.empty() && out.back() != '-') out.push_back('-');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string right(int64_t value, int width) {
  std::string s = std::to_string(value);
  return s.size() >= static_cast<std::size_t>(width)
             ? s
             : std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
}

// An error box as the configuration reader writes them: framed, its lines from column
// 6, the configuration file named, written to STD and then to ERR.
void error_box(std::string_view cfgname, const std::vector<std::string>& body, int64_t std_unit,
               int64_t err_unit) {
  const std::string indent(5, ' ');
  std::string name(cfgname);
  if (name.empty()) name = " ";
  std::vector<std::string> lines = {
      "", indent + "+---------------------- ERROR ---------------------+", "",
      indent + "  Reading \"" + name + "\" configuration file.", ""};
  for (const auto& b : body) lines.push_back(indent + b);
  lines.push_back("");
  lines.push_back(indent + "+--------------------------------------------------+");
  for (int64_t unit : {std_unit, err_unit}) {
    for (const auto& l : lines) io::write_line(unit, l);
  }
}

// The database indices of numbers[0..n) and their mixture, kept from the call
// before while the list and the database stay the same (a stream's thermo is
// asked for many times over one list). False when a number is not a host
// component.
bool cache_mixture(const thermo::Database& db, const int64_t* numbers, std::size_t n) {
  auto& s = state();
  if (s.cached_mixture && s.cached_generation == components::generation() &&
      s.cached_numbers.size() == n && std::equal(numbers, numbers + n, s.cached_numbers.begin())) {
    return true;
  }
  std::vector<std::size_t> species(n);
  for (std::size_t k = 0; k < n; ++k) {
    const int64_t i = components::index_of(db, numbers[k]);
    if (i < 0) return false;
    species[k] = static_cast<std::size_t>(i);
  }
  s.cached_mixture.reset();
  s.cached_numbers.assign(numbers, numbers + n);
  s.cached_mixture.emplace(db, species);
  s.cached_species = std::move(species);
  s.cached_generation = components::generation();
  return true;
}

}  // namespace
}  // namespace furnace_host::properties

using namespace furnace_host;
using namespace furnace_host::properties;

HOST_API void TEQ_GNLINIT(int64_t* status) {
  guarded(
      [&] {
        state().method = kMethodPengRobinson;
        if (components::database() == nullptr) ++*status;
      },
      status);
}

// The general text and code start blank, IGEN at zeros.
HOST_API void TEQ_GENINIT(char* general, char* code, int64_t* igen, huv_len general_len,
                          huv_len code_len) {
  guarded([&] {
    fields::put(general, general_len, "");
    fields::put(code, code_len, "");
    if (igen != nullptr) std::fill(igen, igen + kIgenLength, int64_t{0});
  });
}

// The host has no general keyword of its own: every line is left to the caller.
HOST_API void TEQ_GENCFG(const char* /*cfgname*/, const int64_t* /*cfgname_n*/, int64_t* taken,
                         const char* /*line*/, const int64_t* /*linelen*/,
                         const int64_t* /*lineno*/, const int64_t* /*p1*/, const int64_t* /*p2*/,
                         const int64_t* /*vs*/, const int64_t* /*ve*/, const char* /*words*/,
                         char* /*general*/, char* /*code*/, int64_t* /*igen*/,
                         const int64_t* /*std_unit*/, const int64_t* /*err_unit*/, int64_t* status,
                         huv_len /*cfgname_len*/, huv_len /*line_len*/, huv_len /*words_len*/,
                         huv_len /*general_len*/, huv_len /*code_len*/) {
  guarded([&] { *taken &= ~int64_t{1}; }, status);
}

// PROPERTY METHOD = IDEAL (IDEAL GAS, IG) or PENG-ROBINSON (PR): ITHERM element 1, the
// thermodynamic text and the process's property method.
HOST_API void TEQ_THERMCFG(const char* cfgname, int64_t* taken, const char* line,
                           const int64_t* linelen, const int64_t* lineno, const int64_t* /*p1*/,
                           const int64_t* /*p2*/, const int64_t* vs, const int64_t* ve,
                           const char* words, int64_t* itherm, int64_t* /*therm1*/,
                           int64_t* /*therm2*/, char* thermtext, const int64_t* std_unit,
                           const int64_t* err_unit, int64_t* status, huv_len cfgname_len,
                           huv_len line_len, huv_len words_len, huv_len thermtext_len) {
  guarded(
      [&] {
        *taken &= ~int64_t{1};
        if (word(words, words_len, 0) != "PROP" || word(words, words_len, 1) != "METH" ||
            word(words, words_len, 2) != "    ") {
          return;
        }
        *taken |= 1;
        const auto value = normalised(value_of(line, line_len, *vs, *ve));
        int64_t method = kMethodUnset;
        if (value == "IDEAL" || value == "IDEAL-GAS" || value == "IG") {
          method = kMethodIdealGas;
        } else if (value == "PENG-ROBINSON" || value == "PR") {
          method = kMethodPengRobinson;
        }
        if (method == kMethodUnset) {
          ++*status;
          auto text = fields::view(line, line_len);
          text = text.substr(0, static_cast<std::size_t>(std::clamp<int64_t>(
                                    *linelen, 0, static_cast<int64_t>(text.size()))));
          while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
          error_box(fields::trimmed(cfgname, cfgname_len),
                    {"  Invalid PROPERTY METHOD on line " + right(*lineno, 6),
                     "  in field \"" + std::string(text) + "\".",
                     "  Valid options - IDEAL or {PENG-ROBINSON}"},
                    *std_unit, *err_unit);
          return;
        }
        itherm[kIthermMethod] = method;
        fields::put(thermtext, thermtext_len, method_name(method));
        state().method = method;
      },
      status);
}

// Every outlet component needs the data of the method: critical constants for
// Peng-Robinson (the ideal-gas polynomials every database record has).
HOST_API void TEQ_THERMCHK(const char* cfgname, const char* names, const int64_t* numbers,
                           const int64_t* n, const int64_t* itherm, const int64_t* /*iphase*/,
                           const int64_t* /*therm_int*/, const int64_t* /*therm_logical*/,
                           const int64_t* /*therm1*/, const int64_t* /*therm2*/,
                           const int64_t* std_unit, const int64_t* err_unit, int64_t* status,
                           huv_len cfgname_len, huv_len names_len) {
  guarded(
      [&] {
        const auto cfg = fields::trimmed(cfgname, cfgname_len);
        const int64_t code = itherm[kIthermMethod];
        if (code != kMethodUnset && code != kMethodIdealGas && code != kMethodPengRobinson) {
          ++*status;
          error_box(cfg, {"  Invalid property method code " + std::to_string(code) + "."},
                    *std_unit, *err_unit);
          return;
        }
        const int64_t method = code == kMethodIdealGas ? kMethodIdealGas : kMethodPengRobinson;
        const auto* db = components::database();
        if (db == nullptr) {
          ++*status;
          return;
        }
        for (int64_t k = 0; k < *n; ++k) {
          const int64_t i = components::index_of(*db, numbers[k]);
          std::string name;
          if ((k + 1) * kIdWidth <= names_len)
            name = fields::trimmed(names + k * kIdWidth, kIdWidth);
          if (name.empty() && i >= 0) name = (*db)[static_cast<std::size_t>(i)].id;
          if (i < 0) {
            ++*status;
            error_box(
                cfg,
                {"  Component number " + std::to_string(numbers[k]) + " is not a host component."},
                *std_unit, *err_unit);
            continue;
          }
          const auto& s = (*db)[static_cast<std::size_t>(i)];
          if (method == kMethodPengRobinson && !(s.tc > 0.0 && s.pc > 0.0)) {
            ++*status;
            error_box(
                cfg,
                {"  Component \"" + name + "\" has no critical constants:",
                 std::string("  the ") + method_name(method) + " property method needs them."},
                *std_unit, *err_unit);
          }
        }
      },
      status);
}

HOST_API void TEQ_GETPHASE(const char* text, int64_t* phase, int64_t* status, huv_len text_len) {
  guarded(
      [&] {
        const auto name = normalised(fields::view(text, text_len));
        if (name == "VAPOR" || name == "VAPOUR") {
          *phase = kPhaseVapour;
        } else if (name == "LIQUID") {
          *phase = kPhaseLiquid;
        } else if (name == "MIXED") {
          *phase = kPhaseMixed;
        } else {
          ++*status;
        }
      },
      status);
}

// A failure (no component, an unknown number, a fraction that is not finite or a sum
// that is not positive, T or p not positive, a phase other than 1 or -1) adds 1 to
// *status and gives h = v = 0.
HOST_API void TEQ_THERMO(const int64_t* n, const int64_t* numbers, const double* x, const double* t,
                         const double* p, const int64_t* phase, double* h, double* v,
                         int64_t* status) {
  *h = 0.0;
  *v = 0.0;
  guarded(
      [&] {
        const auto* db = components::database();
        if (db == nullptr || *n <= 0 || (*phase != kRootVapour && *phase != kRootLiquid)) {
          ++*status;
          return;
        }
        const std::span<const double> fractions(x, static_cast<std::size_t>(*n));
        try {
          if (!cache_mixture(*db, numbers, static_cast<std::size_t>(*n))) {
            ++*status;
            return;
          }
          const auto& s = state();
          thermo::MixtureProperties r;
          if (s.method == kMethodIdealGas) {
            r = thermo::ideal_gas(*db, s.cached_species, *t, *p, fractions);
          } else {
            // h and v only: the heat capacity is not asked for.
            r = s.cached_mixture->evaluate(
                *t, *p, fractions,
                *phase == kRootVapour ? thermo::Phase::vapour : thermo::Phase::liquid, false);
          }
          *h = r.h;
          *v = r.v;
        } catch (const std::runtime_error&) {
          // An invalid state: the status tells the caller.
          ++*status;
        }
      },
      status);
}

// LMTD = (dt1 - dt2) / ln(dt1 / dt2), written (dt1 - dt2) / ln(1 + d) with
// d = (dt1 - dt2) / dt2 so that no digits are lost when the two are close. When |d| is
// below 1e-6 the arithmetic mean is used: it differs from the log-mean by dt2 d^2 / 12,
// relatively below 1e-13 there. 0 when the differences differ in sign or one is 0.
HOST_API double TEQ_LMTD(const double* dt1, const double* dt2) {
  const double a = *dt1, b = *dt2;
  if (a == 0.0 || b == 0.0 || (a > 0.0) != (b > 0.0)) return 0.0;
  const double d = (a - b) / b;
  if (std::abs(d) < 1e-6) return 0.5 * (a + b);
  return (a - b) / std::log1p(d);
}
