// furnace solve: create and initialise the block, fix and free variables as
// asked, check that the problem is square, Newton-solve it with the block's
// Jacobian, write the furnace report, and show the results summary.
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <set>

#include "cli.h"
#include "furnace_host/solver.h"
#include "summary.h"

namespace furnace_cli {
namespace {

// The initial values are the defaults shown in the help. An unset steam_ratio leaves the inlet
// stream as the CFG file gives it, which differs from a ratio of 0: that forms the stream without
// steam.
struct SolveOptions {
  std::string cfg;
  int max_iterations = 50;
  double tolerance = 1e-8;
  bool quiet = false;
  bool all = false;
  bool json = false;
  std::string csv;
  std::string units = "metric";
  std::vector<std::string> specs, frees, estimates;
  std::optional<double> steam_ratio;
};

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// a"b becomes "a""b".
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

// Returns -1 when the block is ready to solve and an exit code of 0 or more when the run is over.
// Callers therefore have to test for rc >= 0, not for rc != 0 as after set_up() and create().
int prepare_block(Run& run, const BlockInput& in, std::vector<int64_t>* formed_out) {
  auto& b = run.block();
  // Pressures in kg/cm2 g when the CFG file gives them in kg/cm2.
  bool kgcm2 = false;
  // One entry in this unit, in upper or lower case, is enough to choose it for all metric
  // pressures shown.
  for (const CfgEntry& e : cfg_entries(run.cfg_path())) {
    std::string u = e.unit;
    for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u.find("KG/CM2") != std::string::npos) kgcm2 = true;
  }
  // Called for false as well, so the choice follows this CFG file and not an earlier setting.
  set_metric_pressure_kgcm2(kgcm2);
  // The command line's variables: bad ones end the run before any calculation.
  std::vector<int64_t> frees;
  std::vector<Assignment> specs, estimates;
  for (const auto& name : in.frees) {
    const auto k = b.find_variable(name);
    if (!k) {
      fmt::print(stderr, "furnace: --free {}: the block has no variable {}\n", name, name);
      return kExitUsage;
    }
    frees.push_back(*k);
  }
  // Both options share one syntax and one parser and differ only in how they are applied further
  // down: --spec also fixes its variable, --estimate does not.
  for (const auto& [list, option, out] : {std::tuple{&in.specs, "--spec", &specs},
                                          std::tuple{&in.estimates, "--estimate", &estimates}}) {
    for (const auto& text : *list) {
      std::string error;
      const auto a = parse_assignment(b, text, option, &error);
      if (!a) {
        fmt::print(stderr, "furnace: {}\n", error);
        return kExitUsage;
      }
      out->push_back(*a);
    }
  }

  check_entry_units(run);
  check_data_files(run, false);

  std::vector<int64_t> formed;
  std::map<int64_t, double> stated;  // the command line's values the inlet is formed from
  if (in.steam_ratio) {
    std::string why;
    // The values are needed before initialisation, as the inlet stream is formed from them. If a
    // variable is given twice the later value wins, as it does when the values are applied below.
    for (const auto& a : specs) stated[a.variable] = a.value;
    const auto f = form_inlet_stream(run, *in.steam_ratio, stated, &why);
    if (!f) {
      // Logged instead of printed, so that it appears with the block's own messages when outcome()
      // reports.
      run.log().add_own(true, {why});
      return run.outcome(kExitFailed);
    }
    formed = *f;
  }
  if (formed_out != nullptr) *formed_out = formed;
  const int64_t ierr = b.initialise();
  // The block's lines must have reached the log before it is read by has_errors() or reported by
  // outcome().
  furnace_host::flush_units();
  if (ierr != 0) {
    run.log().add_own(true, {fmt::format("initialisation failed ({} errors)", ierr)});
    if (!run.options().keep_going) return run.outcome(kExitFailed);
  }
  check_initialised(run, formed, stated);
  // The kExitOk passed here does not survive: with errors logged and --keep-going off, outcome()
  // prints the messages and turns it into kExitFailed.
  if (run.has_errors() && !run.options().keep_going) return run.outcome(kExitOk);

  // The command line's fixed values, releases and estimates, applied over
  // the initialised point.
  for (const int64_t k : frees) b.set_var_spec(k, 'B');
  for (const auto& a : specs) {
    // Variables are numbered from 1 and the array from 0: variable 7 is x()[6].
    b.x()[static_cast<std::size_t>(a.variable - 1)] = a.value;
    b.set_var_spec(a.variable, 'N');
  }
  // Only the value changes, not the spec. Coming last, an estimate also replaces the value of a
  // --spec for the same variable.
  for (const auto& a : estimates) b.x()[static_cast<std::size_t>(a.variable - 1)] = a.value;
  int64_t free = 0;
  for (int64_t i = 1; i <= b.nvar(); ++i) free += b.var_spec(i) == 'B';
  // A square problem has as many free variables as equations. Starting from a square block, each
  // --free of a fixed variable needs a --spec on a free one to balance it.
  if (free != b.neq()) {
    fmt::print(stderr, "furnace: {}: {}\n", in.cfg, explain_not_square(b));
    // An imbalance counts as a usage error if --spec or --free was given; otherwise the CFG file
    // itself is not square and the run has failed.
    return in.specs.empty() && in.frees.empty() ? kExitFailed : kExitUsage;
  }

  return -1;
}

Summary solved_summary(Run& run, UnitSystem units) {
  Summary summary = summarise(run.block(), units);
  // Shown only if a residence time is available, in milliseconds: 0.25 s becomes 250 ms.
  if (const auto tau = residence_time(run)) {
    const auto at = std::find_if(summary.items.begin(), summary.items.end(),
                                 [](const SummaryItem& i) { return i.key == "coil_dp"; });
    // Placed right after the coil's pressure drop. If that item is absent, find_if gives the end,
    // and adding 1 to it would be invalid, so the item is appended there.
    summary.items.insert(at == summary.items.end() ? at : at + 1,
                         {"residence_time", "residence time in the coil", *tau * 1000.0, "ms"});
  }
  return summary;
}

namespace {

int run_solve(const GlobalOptions& g, const SolveOptions& o) {
  const auto system = unit_system(o.units);
  // The CSV file is named relative to where the command runs (the block is
  // created in the CFG file's directory).
  const std::string csv =
      o.csv.empty() || o.csv == "-" ? o.csv : std::filesystem::absolute(o.csv).string();
  Run run(g);
  // Tells set_up() that standard output will carry data, so that --verbose lines go to standard
  // error instead.
  if (const int rc = run.set_up(o.json || o.csv == "-"); rc != 0) return rc;
  if (const int rc = run.create(o.cfg); rc != 0) return rc;
  if (const int rc = prepare_block(run, {o.cfg, o.specs, o.frees, o.estimates, o.steam_ratio});
      rc >= 0) {
    return rc;
  }
  auto& b = run.block();

  furnace_host::SolverOptions so;
  so.max_iterations = o.max_iterations;
  so.residual_tolerance = o.tolerance;
  // The counter already includes the calls made by initialisation. Subtracting this reading leaves
  // those of the solve alone.
  const int64_t calls0 = run.furnace_calls();
  so.call_count = [&] { return run.furnace_calls() - calls0; };
  if (!o.quiet) {
    // Progress goes to standard error, so JSON or CSV on standard output stays whole.
    so.progress = [](int iteration, double norm) {
      fmt::print(stderr, "  iteration {:3d}  scaled residual {:.3e}\n", iteration, norm);
    };
  }
  const auto r = furnace_host::solve_block(b, so);
  // Read before the extra evaluations below, which would otherwise be counted as part of the
  // solve.
  const int64_t calls = run.furnace_calls() - calls0;
  if (r.converged) check_feed_balance(run);
  // One evaluation at the point the solve ended, so that the furnace program's
  // last calculation is of that point (its residence time in the summary).
  b.evaluate(2);
  furnace_host::flush_units();
  b.evaluate(5);  // the furnace report on the report unit
  furnace_host::flush_units();

  const UnitSystem units = system.value_or(UnitSystem::metric);
  const Summary summary = solved_summary(run, units);
  auto unit_of = [&](int64_t i, UnitSystem us) {
    return display_unit(b.var_class(i), b.var_name(i), us);
  };

  if (!csv.empty()) {
    std::string text = "name,value,unit,spec\n";
    for (int64_t i = 1; i <= b.nvar(); ++i) {
      const DisplayUnit u = unit_of(i, units);
      // Values are converted to the chosen display unit, and one that is not finite is written as
      // null.
      text += fmt::format("{},{},{},{}\n", csv_field(b.var_name(i)),
                          json_number(u.from_internal(b.x()[i - 1])), csv_field(u.label),
                          b.var_spec(i));
    }
    if (csv == "-") {
      fmt::print("{}", text);
    } else {
      std::ofstream out(csv, std::ios::trunc);
      out << text;
      // One test covers opening and writing, because output to a stream that did not open sets its
      // failure state.
      if (!out) {
        fmt::print(stderr, "furnace: cannot write {}\n", csv);
        return kExitFailed;
      }
    }
  }

  if (o.json) {
    // Doubled braces are literal ones in a format string. The object is built whole and printed at
    // once, and it carries the history and the last point even when the solve did not converge.
    std::string s = fmt::format(
        "{{\"converged\": {}, \"message\": {}, \"iterations\": {}, \"furnace_calls\": {}, "
        "\"residual_norm\": {}, \"history\": [",
        r.converged ? "true" : "false", json_string(r.message), r.iterations, calls,
        json_number(r.residual_norm));
    for (std::size_t k = 0; k < r.history.size(); ++k) {
      const auto& h = r.history[k];
      s += fmt::format(
          "{}{{\"iteration\": {}, \"residual_norm\": {}, \"step_norm\": {}, "
          "\"furnace_calls\": {}}}",
          k ? ", " : "", h.iteration, json_number(h.residual_norm), json_number(h.step_norm),
          h.calls);
    }
    s += "], \"variables\": [";
    // Values in the host's units, with the unit named.
    for (int64_t i = 1; i <= b.nvar(); ++i) {
      const DisplayUnit u = unit_of(i, UnitSystem::si);
      // The value goes out unconverted, so it is paired with the internal unit's name and not with
      // the display label that the CSV uses.
      s += fmt::format("{}{{\"name\": {}, \"value\": {}, \"unit\": {}, \"spec\": {}}}",
                       i > 1 ? ", " : "", json_string(b.var_name(i)), json_number(b.x()[i - 1]),
                       json_string(u.internal), json_string(std::string(1, b.var_spec(i))));
    }
    s += "], \"summary\": " + summary_json(summary) + "}\n";
    fmt::print("{}", s);
    return run.outcome(r.converged ? kExitOk : kExitFailed);
  }
  // The CSV already went to standard output, and the summary text would mix with it.
  if (o.csv == "-") return run.outcome(r.converged ? kExitOk : kExitFailed);

  fmt::print("{}: {} after {} iterations (scaled residual {:.3e}; {} furnace calls)\n", o.cfg,
             r.message, r.iterations, r.residual_norm, calls);
  // Without convergence, the equations that are furthest from being satisfied.
  if (!r.converged && !r.scaled_residuals.empty()) {
    // Sorts positions instead of values, so that each residual keeps the number of its equation.
    // The sign is ignored: -5 ranks ahead of 3.
    std::vector<int64_t> order(r.scaled_residuals.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int64_t a, int64_t c) {
      return std::fabs(r.scaled_residuals[a]) > std::fabs(r.scaled_residuals[c]);
    });
    fmt::print("\nlargest scaled residuals (at the last iterate, shown below):\n");
    // Ten lines at most, or fewer if the block has fewer equations.
    for (std::size_t k = 0; k < std::min<std::size_t>(order.size(), 10); ++k) {
      // Back from an array position to the block's numbering from 1.
      const int64_t i = order[k] + 1;
      fmt::print("{:>5}  {:<65} {:>12.3e}\n", i, b.eq_name(i), r.scaled_residuals[order[k]]);
    }
  }
  fmt::print("\n{}", summary_text(summary));
  if (o.all) {
    fmt::print("\n{:>5}  {:<65} {:>14} {:<12} {:>4}\n", "#", "variable", "value", "unit", "spec");
    for (int64_t i = 1; i <= b.nvar(); ++i) {
      const DisplayUnit u = unit_of(i, units);
      fmt::print("{:>5}  {:<65} {:>14} {:<12} {:>4}\n", i, b.var_name(i),
                 format_value(u.from_internal(b.x()[i - 1])), u.label, b.var_spec(i));
    }
  }
  return run.outcome(r.converged ? kExitOk : kExitFailed);
}

}  // namespace

Command add_solve(CLI::App& app) {
  // Static because the parser writes into these fields after this function has returned, and the
  // returned action reads them then.
  static SolveOptions o;
  auto* sub = app.add_subcommand("solve", "Create, initialise and solve the block; summarise");
  sub->add_option("file", o.cfg, "The CFG file")->required();
  sub->add_option("--max-iterations", o.max_iterations, "Newton iterations at most (1 or more)")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  sub->add_option("--tolerance", o.tolerance,
                  "Scaled residual tolerance, max norm (a positive number)")
      ->check(CLI::Validator(
          [](std::string& s) -> std::string {
            char* end = nullptr;
            const double v = std::strtod(s.c_str(), &end);
            // The whole text must be one number: "1e-8x" leaves characters over and an empty text
            // yields none. strtod also accepts "inf" and "nan", which isfinite turns away.
            if (end == s.c_str() || *end != '\0' || !std::isfinite(v) || v <= 0.0) {
              return "the tolerance must be a positive finite number, not " + s;
            }
            return {};
          },
          "POSITIVE"))
      ->capture_default_str();
  sub->add_option("--spec", o.specs,
                  "Fix a variable at a value: NAME=VALUE[UNIT], e.g. COIL_OUTLET_TEMP=840C; "
                  "without a unit the value is in the host's unit")
      ->type_name("NAME=VALUE[UNIT]");
  sub->add_option("--free", o.frees, "Release a fixed variable (solve for it)")->type_name("NAME");
  sub->add_option("--estimate", o.estimates, "Start a variable from a value: NAME=VALUE[UNIT]")
      ->type_name("NAME=VALUE[UNIT]");
  // Zero is accepted here, unlike for the tolerance, and means a stream without steam.
  sub->add_option("--steam-ratio", o.steam_ratio,
                  "Form the inlet stream from the CFG file's feeds, INLET_TEMP and INLET_PRES "
                  "with this much dilution steam (kg per kg of hydrocarbon)")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--units", o.units, "Units of the summary and tables: si, metric or field")
      ->check(CLI::IsMember({"si", "metric", "field"}))
      ->capture_default_str();
  sub->add_flag("--quiet", o.quiet, "No progress lines");
  sub->add_flag("--all", o.all, "Also list every variable with its value and unit");
  sub->add_flag("--json", o.json, "One JSON object on standard output");
  sub->add_option("--csv", o.csv, "Write the variables as CSV to FILE (- : standard output)")
      ->type_name("FILE")
      ->check(CLI::Validator(
          [](std::string& f) -> std::string {
            // The target is checked while the command line is read, so a mistyped directory is
            // noticed before the solve and not after it. An empty return means accepted; a text is
            // the error shown.
            if (f == "-") return {};
            std::error_code ec;
            // Made absolute first, so that a bare file name has a parent directory to test: the
            // current one.
            const auto p = std::filesystem::absolute(f, ec);
            if (std::filesystem::is_directory(p, ec)) return f + " is a directory";
            if (!std::filesystem::is_directory(p.parent_path(), ec)) {
              return "no directory " + p.parent_path().string() + " for " + f;
            }
            return {};
          },
          "FILE"));
  sub->footer(
      "Examples:\n"
      "  furnace solve examples/ETHANE.CFG\n"
      "  furnace solve examples/ETHANE.CFG --spec SEVERITY_CONVERSION=65 "
      "--free COIL_OUTLET_TEMP --json\n\n"
      "Exit status 0 when the solver converged and no error was reported.");
  return {sub, [](const GlobalOptions& g) { return run_solve(g, o); }};
}

}  // namespace furnace_cli
