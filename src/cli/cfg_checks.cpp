// Checks the command makes around the block: the units of the CFG file's SPEC
// and ESTIMATE entries against the variables they set, the furnace data files
// as the furnace program reads them, and the initialised point against the
// values the CFG file fixes.
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli.h"
#include "furnace_program.h"
#include "host_api.h"
#include "units_display.h"

namespace fs = std::filesystem;

namespace furnace_cli {
namespace {

// Keyword words compare by their first four letters, as the block reads them.
std::vector<std::string> words_of(const std::string& keyword) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < keyword.size()) {
    const auto b = keyword.find_first_not_of(' ', pos);
    if (b == std::string::npos) break;
    auto e = keyword.find(' ', b);
    if (e == std::string::npos) e = keyword.size();
    out.push_back(keyword.substr(b, e - b));
    pos = e;
  }
  return out;
}

bool word_is(const std::vector<std::string>& w, std::size_t i, std::string_view four) {
  return i < w.size() && std::string_view(w[i]).substr(0, 4) == four;
}

// Block record slots of the CFG file's entries: their count, the variable
// each sets (0: none) and the value in the host's unit.
constexpr int64_t kSlotNspec = 105;
constexpr int64_t kSlotIspecvar = 106;
constexpr int64_t kSlotSpecval = 107;

// Relative difference below which a value the block initialised agrees with
// the one the CFG file fixes.
constexpr double kAgreement = 1e-3;

// The unit class of mole and weight fractions.
constexpr int64_t kClassFraction = 85;

}  // namespace

std::vector<CfgEntry> cfg_entries(const fs::path& cfg) {
  std::vector<CfgEntry> out;
  const auto lines = furnace_host::read_keyword_lines(cfg);
  if (!lines) return out;
  for (const auto& k : *lines) {
    const auto w = words_of(k.keyword);
    const bool spec = word_is(w, 0, "SPEC");
    if ((!spec && !word_is(w, 0, "ESTI")) || w.size() < 2) continue;
    CfgEntry e;
    e.line = k.line;
    e.spec = spec;
    for (std::size_t i = 1; i < w.size(); ++i) e.name += (i > 1 ? "_" : "") + w[i];
    e.value = k.value;
    if (k.has_paren) e.unit = k.paren;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<CfgDataFile> cfg_data_files(const fs::path& cfg) {
  std::vector<CfgDataFile> out;
  const auto lines = furnace_host::read_keyword_lines(cfg);
  if (!lines) return out;
  int64_t furnace_tubes = 0, convection_tubes = 0;
  for (const auto& k : *lines) {
    const auto w = words_of(k.keyword);
    if ((word_is(w, 0, "FURN") || word_is(w, 0, "CONV")) && word_is(w, 1, "CONF") &&
        word_is(w, 2, "FILE") && !k.value.empty()) {
      out.push_back({k.value, word_is(w, 0, "CONV"), k.line, 0});
    } else if (word_is(w, 0, "NUMB") && word_is(w, 1, "OF") && w.size() >= 3) {
      const auto n = std::strtoll(k.value.c_str(), nullptr, 10);
      if (word_is(w, 2, "TUBE")) furnace_tubes = n;
      if (word_is(w, 2, "CONV")) convection_tubes = n;
    }
  }
  for (auto& f : out) f.declared_tubes = f.convection ? convection_tubes : furnace_tubes;
  return out;
}

void check_entry_units(Run& run) {
  auto& b = run.block();
  const std::string file = run.cfg_path().filename().string();
  for (const CfgEntry& e : cfg_entries(run.cfg_path())) {
    if (e.spec && e.name == "STEAM_HC_RATIO") {
      run.log().add_own(false, {fmt::format("{}, line {}: the block cannot fix STEAM_HC_RATIO; "
                                            "state the steam ratio with furnace solve "
                                            "--steam-ratio {} (the command then forms the inlet "
                                            "stream from the feeds)",
                                            file, e.line, e.value)});
    }
    if (e.unit.empty() || e.unit[0] == ' ') continue;
    const auto k = b.find_variable(e.name);
    if (!k) continue;
    std::string why;
    if (!furnace_host::unit_info(e.unit, &why)) continue;  // the block reports it
    const int64_t cls = b.var_class(*k);
    // A ratio or parameter held as it is (SEVERITY_CONVERSION in per cent)
    // would be divided by a hundred by a "%".
    if (cls != kClassFraction && furnace_host::internal_unit(cls).empty() &&
        furnace_host::unit_fits_class(e.unit, cls) &&
        furnace_host::convert_value(1.0, e.unit, "FRAC").value_or(1.0) != 1.0) {
      run.log().add_own(
          true,
          {fmt::format("{}, line {}: {} {} ({}) = {}", file, e.line, e.spec ? "SPEC" : "ESTIMATE",
                       e.name, e.unit, e.value),
           fmt::format("{} takes no unit: the value in ({}) would be read as {}", e.name, e.unit,
                       format_value(furnace_host::convert_value(
                                        std::strtod(e.value.c_str(), nullptr), e.unit, "FRAC")
                                        .value_or(0.0)))});
      continue;
    }
    if (furnace_host::unit_fits_class(e.unit, cls)) continue;
    const std::string internal = furnace_host::internal_unit(cls);
    run.log().add_own(
        true, {fmt::format("{}, line {}: {} {} ({}) = {}", file, e.line,
                           e.spec ? "SPEC" : "ESTIMATE", e.name, e.unit, e.value),
               fmt::format("the unit {} is not one of {} (a {}{})", e.unit, e.name,
                           quantity_name(cls), internal.empty() ? "" : ", held in " + internal)});
  }
}

void check_data_files(Run& run, bool print) {
  auto* info_fn =
      reinterpret_cast<fp_data_file_info_fn>(furnace_host::find_routine(FP_NAME_DATA_FILE_INFO));
  if (info_fn == nullptr) return;  // a furnace program that cannot say
  for (const CfgDataFile& file : cfg_data_files(run.cfg_path())) {
    const std::string& name = file.name;
    std::string path = name;
    for (auto& c : path) {
      if (c == '\\') c = '/';
    }
    double info[FP_INFO_LEN] = {};
    char message[512];
    int32_t iret = 0;
    info_fn(path.c_str(), info, message, &iret, static_cast<int64_t>(path.size()),
            static_cast<int64_t>(sizeof message));
    if (iret != FP_OK) {
      std::string m(message, sizeof message);
      m.erase(m.find_last_not_of(' ') + 1);
      run.log().add_own(true, {fmt::format("furnace data file {}: {}", name, m)});
      continue;
    }
    const auto tubes = static_cast<int64_t>(info[FP_INFO_TUBES - 1]);
    if (file.declared_tubes > 0 && file.declared_tubes != tubes) {
      run.log().add_own(
          true, {fmt::format("{}, line {}: {} has {} tubes; the CFG file declares {} ({})",
                             run.cfg_path().filename().string(), file.line, name, tubes,
                             file.declared_tubes,
                             file.convection ? "NUMBER OF CONVECTION TUBES" : "NUMBER OF TUBES")});
    }
    if (!print) continue;
    const double dmin = info[FP_INFO_DIAMETER_MIN - 1] * 1000.0;
    const double dmax = info[FP_INFO_DIAMETER_MAX - 1] * 1000.0;
    fmt::print(
        "{}: {} tubes, coil length {:.4g} m, inner diameter {} mm, {} exchanger{}\n", name,
        static_cast<int>(info[FP_INFO_TUBES - 1]), info[FP_INFO_LENGTH - 1],
        dmin == dmax ? fmt::format("{:.4g}", dmin) : fmt::format("{:.4g}-{:.4g}", dmin, dmax),
        static_cast<int>(info[FP_INFO_EXCHANGERS - 1]),
        info[FP_INFO_EXCHANGERS - 1] == 1.0 ? "" : "s");
  }
}

void check_feed_balance(Run& run) {
  auto& b = run.block();
  const auto x = b.x();
  auto value = [&](const std::string& name) -> std::optional<double> {
    const auto k = b.find_variable(name);
    if (!k) return std::nullopt;
    return x[static_cast<std::size_t>(*k - 1)];
  };
  const auto moles = value("INLET_MOLES");
  if (!moles) return;
  const DisplayUnit kgh = display_unit(10, "", UnitSystem::metric);
  std::vector<std::string> feeds;
  for (int64_t k = 1; k <= b.nvar(); ++k) {
    const std::string n = b.var_name(k);
    if (n.starts_with("FEED_") && n.ends_with("_RATE")) feeds.push_back(n.substr(5, n.size() - 10));
  }
  for (int64_t k = 1; k <= b.nvar(); ++k) {
    const std::string n = b.var_name(k);
    // Components the feeds bring (a fixed imbalance, such as the dilution
    // steam's, is no balance of the block).
    if (!n.starts_with("FEED_IMB_") || n == "FEED_IMB_TOTAL" || b.var_spec(k) != 'B') continue;
    const std::string id = n.substr(9);
    const auto fraction = value("INLET_" + id);
    int64_t number = 0, status = 0;
    TEQ_COMPLOAD(id.data(), &number, &status, static_cast<huv_len>(id.size()));
    double mw = 0.0;
    const int64_t one = 1;
    if (status == 0) TEQ_COMPMW(&one, &number, &mw, &status);
    if (!fraction || status != 0 || mw <= 0.0) continue;
    // The component's flow in the inlet stream and in the feeds (kg/s).
    const double inlet = *moles * *fraction * mw;
    double fed = 0.0;
    for (const auto& f : feeds) {
      const double rate = value("FEED_" + f + "_RATE").value_or(0.0);
      const auto w = value("FEED_" + f + "_" + id + "_WF");
      fed += rate * (w ? *w : (f == id ? 1.0 : 0.0));
    }
    const double scale = std::max({std::fabs(inlet), std::fabs(fed), 1e-6});
    if (std::fabs(inlet - fed) <= kAgreement * scale) continue;
    run.log().add_own(
        true, {fmt::format("the feeds disagree with the inlet stream in {}: {} {} in the "
                           "feeds, {} {} in the inlet stream ({} = {} {})",
                           id, format_value(kgh.from_internal(fed)), kgh.label,
                           format_value(kgh.from_internal(inlet)), kgh.label, n,
                           format_value(kgh.from_internal(value(n).value_or(0.0))), kgh.label)});
  }
}

std::optional<double> residence_time(Run& run) {
  auto* summary_fn = reinterpret_cast<fp_summary_fn>(furnace_host::find_routine(FP_NAME_SUMMARY));
  if (summary_fn == nullptr) return std::nullopt;
  // The radiant coil: the first furnace data file of the CFG file.
  for (const auto& k : furnace_host::read_keyword_lines(run.cfg_path())
                           .value_or(std::vector<furnace_host::KeywordEntry>{})) {
    const auto w = words_of(k.keyword);
    if (!word_is(w, 0, "FURN") || !word_is(w, 1, "CONF") || !word_is(w, 2, "FILE") ||
        k.value.empty()) {
      continue;
    }
    std::string name = k.value;
    for (auto& c : name) {
      if (c == '\\') c = '/';
    }
    const std::string path = (run.cfg_path().parent_path() / name).string();
    double summary[FP_SUM_LEN] = {};
    int32_t iret = 0;
    summary_fn(path.c_str(), summary, &iret, static_cast<int64_t>(path.size()));
    if (iret != FP_OK) return std::nullopt;
    return summary[FP_SUM_RESIDENCE - 1];
  }
  return std::nullopt;
}

void check_initialised(Run& run, const std::vector<int64_t>& formed,
                       const std::map<int64_t, double>& stated) {
  auto& b = run.block();
  const int64_t nspec = b.slot(kSlotNspec);
  const auto vars = furnace_host::storage_ints(b.slot(kSlotIspecvar), nspec);
  const auto vals = furnace_host::storage_doubles(b.slot(kSlotSpecval), nspec);
  const auto x = b.x();
  // The last entry of each variable decides its value.
  std::map<int64_t, std::size_t> last;
  for (std::size_t i = 0; i < vars.size() && i < vals.size(); ++i) {
    if (vars[i] > 0 && vars[i] <= b.nvar()) last[vars[i]] = i;
  }
  for (const auto& [k, i] : last) {
    if (b.var_spec(k) != 'N') continue;
    // The command line's value replaces the CFG file's after initialisation.
    if (stated.count(k)) continue;
    const double want = vals[i], got = x[static_cast<std::size_t>(k - 1)];
    // Figures rounded in the CFG file (an inlet stream given to five digits)
    // agree within a thousandth.
    if (std::fabs(got - want) <= kAgreement * std::max(std::fabs(want), std::fabs(got)) ||
        std::fabs(got - want) <= 1e-12) {
      continue;
    }
    const std::string name = b.var_name(k);
    const DisplayUnit u = display_unit(b.var_class(k), name, UnitSystem::metric);
    run.log().add_own(
        true, {fmt::format("{} = {} {} in {} disagrees with the inlet stream and the block's "
                           "other values: initialised at {} {}",
                           name, format_value(u.from_internal(want)), u.label,
                           run.cfg_path().filename().string(), format_value(u.from_internal(got)),
                           u.label)});
  }
  for (const auto& name : missing_inlet(run, formed)) {
    const auto k = b.find_variable(name);
    const DisplayUnit u = display_unit(b.var_class(*k), name, UnitSystem::metric);
    run.log().add_own(true, {fmt::format("the inlet stream is incomplete: {} is not given in {} "
                                         "(SPEC {} = ...); the block started from {} {}",
                                         name, run.cfg_path().filename().string(), name,
                                         format_value(u.from_internal(x[*k - 1])), u.label)});
  }
}

std::vector<std::string> missing_inlet(Run& run, const std::vector<int64_t>& formed) {
  // A block solved on its own takes its inlet stream from the CFG file: every
  // quantity of the inlet port must be given there (mole fractions not given
  // are none).
  auto& b = run.block();
  std::vector<bool> given(static_cast<std::size_t>(b.nvar() + 1), false);
  for (const int64_t k : formed) given[static_cast<std::size_t>(k)] = true;
  for (const CfgEntry& e : cfg_entries(run.cfg_path())) {
    if (const auto k = b.find_variable(e.name)) given[static_cast<std::size_t>(*k)] = true;
  }
  std::vector<std::string> out;
  for (int64_t k = 1; k <= b.nvar(); ++k) {
    if (b.var_port(k) != 101 || b.var_spec(k) != 'N' || given[static_cast<std::size_t>(k)]) {
      continue;
    }
    const int64_t cls = b.var_class(k);
    if (cls == 85 || cls == 44 || cls == 0) continue;
    out.push_back(b.var_name(k));
  }
  return out;
}

}  // namespace furnace_cli
