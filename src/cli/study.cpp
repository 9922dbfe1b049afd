// Set-up, quantities, progress and CSV of the study commands.
#include "study.h"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

namespace furnace_cli {
namespace {

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold for bytes above 127.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// CLI11 takes an empty string from the check as acceptance and any other text as the error to
// show. `dash` is captured by value because the validator outlives this call.
CLI::Validator output_file(bool dash) {
  return CLI::Validator(
      [dash](std::string& f) -> std::string {
        if (dash && f == "-") return {};
        std::error_code ec;
        // A bare name such as out.csv has an empty parent path, which would fail the directory
        // test below; made absolute, its parent is the current directory. The error_code overloads
        // keep a file system error from throwing: the tests then just give false.
        const auto p = std::filesystem::absolute(f, ec);
        if (std::filesystem::is_directory(p, ec)) return f + " is a directory";
        if (!std::filesystem::is_directory(p.parent_path(), ec)) {
          return "no directory " + p.parent_path().string() + " for " + f;
        }
        return {};
      },
      "");
}

// The options are bound to the fields of `o` by reference, so `o` must live until the command line
// has been parsed.
void add_study_options(CLI::App* sub, StudyOptions& o) {
  sub->add_option("--spec", o.specs, "Fix a variable at a value in every case: NAME=VALUE[UNIT]")
      ->type_name("NAME=VALUE[UNIT]");
  sub->add_option("--free", o.frees, "Release a fixed variable (solve for it)")->type_name("NAME");
  sub->add_option("--report", o.reports,
                  "A quantity to report: a variable, MAX_TMT (highest tube-metal temperature) "
                  "or YIELD_<COMPONENT> (wt% of the dry effluent)")
      ->type_name("NAME");
  sub->add_option("--csv", o.csv,
                  "Write the table as CSV to FILE, one row per case or day (- : standard output)")
      ->check(output_file(true))
      ->type_name("FILE");
  sub->add_option("--plot", o.plot, "Plot the reported quantities into FILE.svg or FILE.png")
      ->check(output_file(false))
      ->check(CLI::Validator(
          [](std::string& f) -> std::string {
            // Comparing in upper case lets plot.svg and plot.SVG both pass. A name without an
            // extension is refused here, and so is "-".
            std::string ext = upper(std::filesystem::path(f).extension().string());
            return ext == ".SVG" || ext == ".PNG" ? std::string()
                                                  : f + ": a plot is written as .svg or .png";
          },
          ""))
      ->type_name("FILE.svg|FILE.png");
  add_case_solve_options(sub, "Units of the table, CSV and plot: si, metric or field", o.units,
                         o.max_iterations, o.tolerance, o.quiet);
}

// capture_default_str puts the current value of each variable into the help text, so the defaults
// must be in place before this is called.
void add_case_solve_options(CLI::App* sub, const char* units_help, std::string& units,
                            int& max_iterations, double& tolerance, bool& quiet) {
  sub->add_option("--units", units, units_help)
      ->check(CLI::IsMember({"si", "metric", "field"}))
      ->capture_default_str();
  sub->add_option("--max-iterations", max_iterations, "Newton iterations at most per solve")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  sub->add_option("--tolerance", tolerance, "Scaled residual tolerance, max norm")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  sub->add_flag("--quiet", quiet, "No progress bar");
}

std::string output_path(const std::string& file) {
  // The name is resolved against the directory current at the time of the call, so call this
  // before anything changes the working directory.
  return file.empty() || file == "-" ? file : std::filesystem::absolute(file).string();
}

// The order matters: the host is set up first, then the block is created, and only then are the
// CFG entries read for the pressure unit. The first step to fail ends the function with its exit
// code.
int open_study(Run& run, const StudyOptions& o) {
  if (const int rc = run.set_up(o.csv == "-"); rc != 0) return rc;
  if (const int rc = run.create(o.cfg); rc != 0) return rc;
  bool kgcm2 = false;
  for (const CfgEntry& e : cfg_entries(run.cfg_path())) {
    // One entry is enough to switch the whole run. Searching for the text within the unit also
    // matches longer forms such as kg/cm2g, in either case.
    if (upper(e.unit).find("KG/CM2") != std::string::npos) kgcm2 = true;
  }
  // Called with false too, so that the setting follows this CFG file and not an earlier one.
  set_metric_pressure_kgcm2(kgcm2);
  return 0;
}

// Names and values are resolved before the block is initialised, so that a mistyped option ends
// the command at once. They are applied only afterwards, so initialisation runs with the
// specifications of the CFG file and cannot overwrite the values of --spec.
int initialise_study(Run& run, const StudyOptions& o, const std::vector<int64_t>& varied) {
  auto& b = run.block();
  std::vector<int64_t> frees;
  std::vector<Assignment> specs;
  for (const auto& name : o.frees) {
    const auto k = b.find_variable(name);
    if (!k) {
      fmt::print(stderr, "furnace: --free {}: the block has no variable {}\n", name, name);
      return kExitUsage;
    }
    frees.push_back(*k);
  }
  for (const auto& text : o.specs) {
    std::string error;
    const auto a = parse_assignment(b, text, "--spec", &error);
    if (!a) {
      fmt::print(stderr, "furnace: {}\n", error);
      return kExitUsage;
    }
    specs.push_back(*a);
  }
  check_entry_units(run);
  check_data_files(run, false);
  const int64_t ierr = b.initialise();
  furnace_host::flush_units();
  if (ierr != 0) {
    run.log().add_own(true, {fmt::format("initialisation failed ({} errors)", ierr)});
    // With keep_going the failure is logged and the set-up carries on from whatever values
    // initialisation left.
    if (!run.options().keep_going) return run.outcome(kExitFailed);
  }
  check_initialised(run, {}, {});
  if (run.has_errors() && !run.options().keep_going) return run.outcome(kExitFailed);
  // Later settings win: a variable named both in --free and in --spec ends up fixed, and those in
  // `varied` are fixed last, whatever the options said.
  for (const int64_t k : frees) b.set_var_spec(k, 'B');
  for (const auto& a : specs) {
    // Variable numbers count from 1, the vector x from 0.
    b.x()[static_cast<std::size_t>(a.variable - 1)] = a.value;
    b.set_var_spec(a.variable, 'N');
  }
  for (const int64_t k : varied) b.set_var_spec(k, 'N');
  int64_t free = 0;
  for (int64_t i = 1; i <= b.nvar(); ++i) free += b.var_spec(i) == 'B';
  // The problem is square when the variables marked 'B' are as many as the equations. So each
  // --free needs another variable to be fixed, by --spec or through `varied`, and the reverse.
  if (free != b.neq()) {
    fmt::print(stderr, "furnace: {}: {}\n", o.cfg, explain_not_square(b));
    return kExitUsage;
  }
  return 0;
}

furnace_host::SolverOptions solver_options(const StudyOptions& o) {
  furnace_host::SolverOptions so;
  so.max_iterations = o.max_iterations;
  so.residual_tolerance = o.tolerance;
  return so;
}

furnace_host::SolveResult solve_quietly(Run& run, const StudyOptions& o) {
  auto r = furnace_host::solve_block(run.block(), solver_options(o));
  furnace_host::flush_units();
  return r;
}

std::string Quantity::heading() const {
  return unit.label.empty() ? name : name + " (" + unit.label + ")";
}

// The name is matched without regard to case and stored in upper case, the form in which
// limit_columns compares names. *error is written only when nullopt is returned. The `internal`
// functions keep indexes into x instead of pointers, so they read the values the block holds when
// they are called.
std::optional<Quantity> find_quantity(furnace_host::Block& b, const std::string& name,
                                      UnitSystem system, std::string* error) {
  Quantity q;
  q.name = name;
  const std::string n = upper(name);
  if (n == "MAX_TMT") {
    std::vector<std::size_t> at;
    // Tubes are tried from 1 upwards and the first missing number ends the search, so a gap in the
    // numbering would hide the tubes after it.
    for (int t = 1;; ++t) {
      const auto k = b.find_variable("TUBE_" + std::to_string(t) + "_MAX_TMT");
      if (!k) break;
      at.push_back(static_cast<std::size_t>(*k - 1));
      q.unit_class = b.var_class(*k);
    }
    if (at.empty()) {
      *error = "the block has no tube-metal temperatures (TUBE_1_MAX_TMT ...) for MAX_TMT";
      return std::nullopt;
    }
    q.name = "MAX_TMT";
    q.unit = display_unit(q.unit_class, q.name, system);
    // The maximum is taken anew at each call, since the hottest tube can change from case to case.
    // `at` is not empty here, so the starting -INFINITY is just a floor.
    q.internal = [at](furnace_host::Block& blk) {
      double m = -INFINITY;
      for (const std::size_t i : at) m = std::max(m, blk.x()[i]);
      return m;
    };
    return q;
  }
  if (n.starts_with("YIELD_")) {
    const std::string component = n.substr(6);
    const auto k = b.find_variable("EFFL_" + component + "_WF_DRY");
    if (!k) {
      *error =
          fmt::format("{}: the block has no dry weight fraction EFFL_{}_WF_DRY", name, component);
      return std::nullopt;
    }
    q.name = "YIELD_" + component;
    // unit_class stays 0, which makes parse_limit refuse a unit for a yield.
    q.unit.label = "wt% dry";
    const auto i = static_cast<std::size_t>(*k - 1);
    // The block holds a fraction: 0.285 is reported as 28.5.
    q.internal = [i](furnace_host::Block& blk) { return 100.0 * blk.x()[i]; };
    return q;
  }
  const auto k = b.find_variable(n);
  if (!k) {
    *error = fmt::format(
        "the block has no variable {} (and it is neither MAX_TMT nor YIELD_<COMPONENT>)", name);
    return std::nullopt;
  }
  q.name = n;
  q.unit_class = b.var_class(*k);
  q.unit = display_unit(q.unit_class, n, system);
  // The block holds conversion (or severity) in per cent.
  if (n == "SEVERITY_CONVERSION") q.unit.label = "%";
  const auto i = static_cast<std::size_t>(*k - 1);
  q.internal = [i](furnace_host::Block& blk) { return blk.x()[i]; };
  return q;
}

std::optional<std::vector<Quantity>> report_quantities(furnace_host::Block& b,
                                                       const StudyOptions& o,
                                                       const std::vector<std::string>& defaults) {
  const UnitSystem system = unit_system(o.units).value_or(UnitSystem::metric);
  std::vector<Quantity> out;
  std::string error;
  if (o.reports.empty()) {
    for (const auto& name : defaults) {
      // A default the block does not have is left out silently, whereas a name the user asked for
      // in --report is an error below.
      if (auto q = find_quantity(b, name, system, &error)) out.push_back(std::move(*q));
    }
    return out;
  }
  for (const auto& name : o.reports) {
    auto q = find_quantity(b, name, system, &error);
    if (!q) {
      fmt::print(stderr, "furnace: --report {}: {}\n", name, error);
      return std::nullopt;
    }
    out.push_back(std::move(*q));
  }
  return out;
}

ProgressBar::ProgressBar(int total, bool enabled)
    : m_total(total), m_enabled(enabled), m_start(std::chrono::steady_clock::now()) {
  // Draws the empty bar at once, before the first case is done.
  update(0, 0);
}

void ProgressBar::update(int done, int failed) {
  if (!m_enabled) return;
  constexpr int kWidth = 30;
  // Integer division rounds down, so the bar is full only at the end: 7 of 20 cases give 30 * 7 /
  // 20 = 10 marks. A total of 0 shows a full bar and avoids dividing by zero.
  const int filled = m_total > 0 ? kWidth * done / m_total : kWidth;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  std::string left = "time left: -";
  if (done > 0 && done < m_total) {
    // Assumes the remaining cases take the average time so far: 4 of 10 done in 8 s is 2 s each,
    // so 12 s are left.
    left = fmt::format("time left: {:.1f} s", elapsed / done * (m_total - done));
  } else if (done == m_total) {
    left = fmt::format("took {:.1f} s", elapsed);
  }
  // The carriage return goes back to the start of the line, and the trailing blanks wipe the end
  // of a slightly longer line drawn before.
  fmt::print(stderr, "\r[{}{}] {}/{} cases{}, {}   ", std::string(filled, '#'),
             std::string(kWidth - filled, '.'), done, m_total,
             failed ? fmt::format(" ({} not converged)", failed) : std::string(), left);
  std::fflush(stderr);
}

void ProgressBar::finish() {
  // Ends the bar's line, so that later messages do not continue on it.
  if (m_enabled) fmt::print(stderr, "\n");
}

std::string csv_text(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  // A quote inside a quoted field is doubled: 2" tube becomes "2"" tube".
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The NAN that stands for a case without a solution thus becomes an empty cell.
std::string csv_number(double v) { return std::isfinite(v) ? fmt::format("{:.12g}", v) : ""; }

bool write_csv(const std::string& file, const std::string& text) {
  if (file == "-") {
    fmt::print("{}", text);
    return true;
  }
  std::ofstream out(file, std::ios::trunc);
  out << text;
  if (!out) {
    fmt::print(stderr, "furnace: cannot write {}\n", file);
    return false;
  }
  return true;
}

}  // namespace furnace_cli
