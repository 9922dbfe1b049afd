// furnace profile: the states along the coil at the solved point, as the
// furnace program computed them on its integration grid (gas, inner-wall and
// outer-metal temperatures, heat flux, pressure, velocity, residence time,
// conversion, yields, coke thickness and coking rate), followed by those along
// each exchanger (column "section": 0 the coil, t exchanger t).
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "furnace_host/host.h"
#include "furnace_program.h"
#include "plot.h"
#include "study.h"
#include "study_engine.h"

namespace furnace_cli {
namespace {

// Filled by the command line parser through the bindings made in add_profile, then handed to
// run_profile as a copy.
struct ProfileOptions {
  StudyOptions study;
  bool json = false;
};

// The table is one flat vector, row after row, with FP_PROF_COLS values each. Rows count from 0
// but columns from 1, as the FP_PROF_ constants do, hence the col - 1. Nothing is range-checked
// here: row must stay below t.size() / FP_PROF_COLS.
double cell(const std::vector<double>& t, std::size_t row, int col) {
  return t[row * FP_PROF_COLS + static_cast<std::size_t>(col - 1)];
}

// The text is put together by hand; doubled braces are fmt's way to print a single one. Each row
// is an array in the order of the columns list, so a reader must pair values with names by
// position.
std::string profile_json(const std::string& cfg, const std::vector<double>& t) {
  std::string s = fmt::format("{{\"file\": {}, \"columns\": [", json_string(cfg));
  const auto& columns = profile_columns();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    s += fmt::format("{}{{\"name\": {}, \"unit\": {}}}", c ? ", " : "",
                     json_string(columns[c].name), json_string(columns[c].unit));
  }
  s += "], \"tube_boundaries\": [";
  const auto b = tube_boundaries(t);
  for (std::size_t k = 0; k < b.size(); ++k) s += (k ? ", " : "") + json_number(b[k]);
  s += "], \"exchangers\": [";
  const auto x = exchanger_numbers(t);
  for (std::size_t k = 0; k < x.size(); ++k) s += fmt::format("{}{}", k ? ", " : "", x[k]);
  s += "], \"rows\": [";
  const std::size_t n = t.size() / FP_PROF_COLS;
  for (std::size_t i = 0; i < n; ++i) {
    s += i ? ",\n  [" : "\n  [";
    for (int c = 1; c <= FP_PROF_COLS; ++c) s += (c > 1 ? ", " : "") + json_number(cell(t, i, c));
    s += "]";
  }
  s += "]}\n";
  return s;
}

// Dashed vertical lines at `at`, spanning a panel's values, one series each
// (only the first named in the key, when named).
void add_boundaries(PlotPanel& p, const std::vector<double>& at, const char* name) {
  // The range starts inverted, so the first finite value sets both ends. If a panel has no finite
  // value the ends stay infinite, and the plot writer turns them into NaN, which draws nothing.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& s : p.series) {
    for (double v : s.y) {
      if (std::isfinite(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  // The range was taken before this loop adds its own series, so every line spans the data only.
  // Two points with the same x make a vertical line.
  for (std::size_t k = 0; k < at.size(); ++k) {
    PlotSeries s;
    if (name != nullptr && k == 0) s.title = name;
    s.dashed = true;
    s.x = {at[k], at[k]};
    s.y = {lo, hi};
    p.series.push_back(std::move(s));
  }
}

// The panels of a profile plot from series(title, column): temperatures (the
// gas and the two walls), pressure and coking rate, each with the dashed
// boundaries `bounds` (named `boundary` in the temperatures' key).
template <class Series>
std::vector<PlotPanel> profile_panels(Series series, const char* inner, const char* outer,
                                      const std::vector<double>& bounds, const char* boundary) {
  // The series argument is a callable that returns a PlotSeries for a title and a column, so the
  // coil and the exchangers share this layout while each supplies its own x values.
  PlotPanel temps;
  temps.ylabel = "temperature (C)";
  temps.series = {series("gas", FP_PROF_GAS_TEMP), series(inner, FP_PROF_INNER_WALL_TEMP),
                  series(outer, FP_PROF_OUTER_METAL_TEMP)};
  PlotPanel pres;
  pres.ylabel = "pressure (kg/cm2)";
  // An empty title keeps the curve out of the key; the axis label already says what the single
  // curve is.
  pres.series = {series("", FP_PROF_PRES)};
  PlotPanel coking;
  coking.ylabel = "coking rate (mm/30d)";
  coking.series = {series("", FP_PROF_COKING)};
  // The data series must be in place by now, because the lines take their height from them. Only
  // the temperatures pass a name, so the boundary shows up once in the keys of the whole picture.
  add_boundaries(temps, bounds, boundary);
  add_boundaries(pres, bounds, nullptr);
  add_boundaries(coking, bounds, nullptr);
  return {std::move(temps), std::move(pres), std::move(coking)};
}

// Temperatures (with the tube boundaries), pressure and coking rate against
// the developed length (the coil's rows only).
Plot profile_plot(const std::string& cfg, const std::vector<double>& all) {
  // Exchanger lengths start again from their own inlet and would fold back over the coil's curve,
  // so only the coil's rows go in.
  const std::vector<double> t = section_rows(all, false);
  const std::size_t n = t.size() / FP_PROF_COLS;
  auto series = [&](const char* title, int col) {
    PlotSeries s;
    s.title = title;
    for (std::size_t i = 0; i < n; ++i) {
      s.x.push_back(cell(t, i, FP_PROF_LENGTH));
      s.y.push_back(cell(t, i, col));
    }
    return s;
  };
  const auto bounds = tube_boundaries(t);
  Plot plot;
  plot.title =
      fmt::format("{}: profile along the coil", std::filesystem::path(cfg).filename().string());
  plot.xlabel = "length along the coil (m)";
  plot.panels = profile_panels(series, "inner wall", "outer tube metal", bounds, "tube boundary");
  return plot;
}

// The same along the exchangers, laid end to end in the order of their
// rows (each exchanger's length from its own inlet), with the boundaries
// between them.
Plot exchanger_plot(const std::string& cfg, const std::vector<double>& all) {
  // Lengths restart at each exchanger, so the x values are shifted by where the previous one
  // ended. With lengths 0, 5, 10 and then 0, 4, x becomes 0, 5, 10, 10, 14 and the one boundary
  // lies at 10.
  const std::vector<double> t = section_rows(all, true);
  const std::size_t n = t.size() / FP_PROF_COLS;
  std::vector<double> x(n), bounds;
  double offset = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && cell(t, i, FP_PROF_SECTION) != cell(t, i - 1, FP_PROF_SECTION)) {
      // x[i - 1] already includes the earlier shifts, so the offset adds up over any number of
      // exchangers.
      offset = x[i - 1];
      bounds.push_back(offset);
    }
    x[i] = offset + cell(t, i, FP_PROF_LENGTH);
  }
  auto series = [&](const char* title, int col) {
    PlotSeries s;
    s.title = title;
    // Every curve uses the same shifted x, not the raw length column, so that the curves agree
    // with the boundaries.
    s.x = x;
    for (std::size_t i = 0; i < n; ++i) s.y.push_back(cell(t, i, col));
    return s;
  };
  const auto numbers = exchanger_numbers(all);
  Plot plot;
  plot.title =
      fmt::format("{}: profile along the exchanger{}",
                  std::filesystem::path(cfg).filename().string(), numbers.size() > 1 ? "s" : "");
  plot.xlabel = numbers.size() > 1 ? "length along the exchangers, end to end (m)"
                                   : "length along the exchanger (m)";
  plot.panels =
      profile_panels(series, "gas-side wall", "water-side wall", bounds, "exchanger boundary");
  return plot;
}

// The exchangers' plot file beside the coil's: FILE_exchangers.svg for FILE.svg.
std::filesystem::path exchanger_plot_file(const std::filesystem::path& coil) {
  // Only the file name changes and the directory stays: out/run.png gives out/run_exchangers.png.
  // Keeping the extension also keeps the picture format, which is chosen from it.
  std::filesystem::path f = coil;
  f.replace_filename(coil.stem().string() + "_exchangers" + coil.extension().string());
  return f;
}

// Checks the options, solves, reads the profile table once and feeds every output from it: CSV,
// JSON, the table on the terminal and the plots. Option errors return kExitUsage before the CFG
// file is opened, so a mistyped plot name doesn't cost a solve.
int run_profile(const GlobalOptions& g, ProfileOptions o) {
  StudyOptions& so = o.study;
  const std::string csv = output_path(so.csv);
  const std::string plot_file = output_path(so.plot);
  if (o.json && csv == "-") {
    fmt::print(stderr, "furnace: profile: --json and --csv - both write to standard output\n");
    return kExitUsage;
  }
  if (!plot_file.empty() && plot_format(plot_file).empty()) {
    fmt::print(stderr, "furnace: --plot {}: the file must end in .svg or .png\n", so.plot);
    return kExitUsage;
  }
  Run run(g);
  StudyOptions opened = so;
  // Set on a copy, so open_study treats JSON output like CSV on standard output, while so.csv
  // keeps what the user asked for.
  if (o.json) opened.csv = "-";  // standard output carries data only
  if (const int rc = open_study(run, opened); rc != 0) return rc;
  if (const int rc = initialise_study(run, so, {}); rc != 0) return rc;
  auto& b = run.block();
  const auto r = solve_quietly(run, so);
  if (!r.converged) {
    run.report_messages();
    fmt::print(stderr, "furnace: {}: the solve did not converge ({}), so there is no profile\n",
               so.cfg, r.message);
    return kExitFailed;
  }
  // The furnace program's last calculation at the converged point.
  b.evaluate(2);
  // read_profile takes no block: it depends on the evaluation just above having been made at the
  // converged point, so the two must stay in this order. An empty table means failure, with the
  // reason in why.
  std::string why;
  const std::vector<double> table = read_profile(&why);
  if (table.empty()) {
    run.report_messages();
    fmt::print(stderr, "furnace: {}: {}\n", so.cfg, why);
    return kExitFailed;
  }
  // True when standard output belongs to the data. It then suppresses both the readable table and
  // the lines saying that a plot was written, either of which would spoil the CSV or JSON for a
  // program reading it.
  const bool data_out = o.json || csv == "-";
  // A CSV file can be combined with --json; only CSV on standard output was refused above.
  if (!csv.empty() && !write_csv(csv, profile_csv(table))) return kExitFailed;
  if (o.json) fmt::print("{}", profile_json(so.cfg, table));
  if (!data_out) {
    // A selection that is narrower than the CSV and JSON, which carry all columns. The constants
    // count from 1, so the column list below is indexed with c - 1.
    constexpr int shown[] = {FP_PROF_SECTION,
                             FP_PROF_TUBE,
                             FP_PROF_LENGTH,
                             FP_PROF_GAS_TEMP,
                             FP_PROF_INNER_WALL_TEMP,
                             FP_PROF_OUTER_METAL_TEMP,
                             FP_PROF_FLUX,
                             FP_PROF_PRES,
                             FP_PROF_CONVERSION,
                             FP_PROF_YIELD_ETHYLENE,
                             FP_PROF_COKING};
    std::string line;
    for (int c : shown) {
      line += fmt::format(" {:>22}", profile_heading(profile_columns()[c - 1]));
    }
    fmt::print("{}\n", line);
    for (std::size_t i = 0; i < table.size() / FP_PROF_COLS; ++i) {
      line.clear();
      // The width of 22 must match the one used for the headings, or the columns no longer stand
      // under their names.
      for (int c : shown) line += fmt::format(" {:>22.6g}", cell(table, i, c));
      fmt::print("{}\n", line);
    }
    const std::size_t along_x = section_rows(table, true).size() / FP_PROF_COLS;
    // Rows that belong to no exchanger are the coil's: 120 rows with 20 along the exchangers leave
    // 100.
    const std::size_t along_coil = table.size() / FP_PROF_COLS - along_x;
    if (along_x == 0) {
      fmt::print("{}: {} points along the coil\n", so.cfg, along_coil);
    } else {
      fmt::print("{}: {} points along the coil, {} along the exchangers (section 1 on)\n", so.cfg,
                 along_coil, along_x);
    }
  }
  // Plots come last, so when one fails the numbers have already been written and only the exit
  // status shows the failure.
  int code = kExitOk;
  if (!plot_file.empty()) {
    if (!draw_plot(profile_plot(so.cfg, table), plot_file, !data_out)) code = kExitFailed;
    // The second picture is drawn only when the first succeeded and the table has exchanger rows;
    // a cause such as missing gnuplot is therefore reported once, not twice.
    if (code == kExitOk && !exchanger_numbers(table).empty() &&
        !draw_plot(exchanger_plot(so.cfg, table), exchanger_plot_file(plot_file), !data_out)) {
      code = kExitFailed;
    }
  }
  return run.outcome(code);
}

}  // namespace

Command add_profile(CLI::App& app) {
  // Static because the parser keeps references to these fields and fills them after this function
  // has returned; a local object would be gone by then. It also lets the lambda at the end use o
  // without a capture.
  static ProfileOptions o;
  auto* sub = app.add_subcommand("profile",
                                 "Solve, then show the states along the coil and its exchangers");
  sub->add_option("file", o.study.cfg, "The CFG file")->required();
  add_study_options(sub, o.study);
  // The profile has its own columns, in the furnace program's units.
  for (const char* name : {"--report", "--units", "--quiet"}) {
    // Must follow add_study_options, which registers these names: get_option throws when an option
    // isn't there, so renaming one of them there breaks this loop at start-up.
    sub->remove_option(sub->get_option(name));
  }
  // The shared options keep their parsing and only their help text is replaced, since here they
  // act on the profile.
  sub->get_option("--spec")->description("Fix a variable at a value: NAME=VALUE[UNIT]");
  sub->get_option("--csv")->description(
      "Write every column of the profile as CSV to FILE (- : standard output)");
  sub->get_option("--plot")->description(
      "Plot the temperatures, the pressure and the coking rate against the length into "
      "FILE.svg or FILE.png (the exchangers' into FILE_exchangers.svg or .png)");
  sub->add_flag("--json", o.json, "Write the profile as JSON on standard output");
  sub->footer(
      "Examples:\n"
      "  furnace profile examples/ETHANE.CFG --plot profile.svg\n"
      "  furnace profile examples/ETHANE.CFG --spec COIL_OUTLET_TEMP=850C --csv profile.csv\n\n"
      "One row per point of the furnace program's integration grid; each tube starts\n"
      "with its inlet point, so a tube boundary appears twice. The coil's rows (section\n"
      "0) are followed by each exchanger's (section t: exchanger t; tube: its zone;\n"
      "length and residence time from its own inlet; inner wall: the gas-side surface;\n"
      "outer metal: the water-side surface; conversion and yields: its inlet's).\n"
      "Furnace program units: C, kg/cm2 absolute, kcal/(h m2), mm, mm per 30 days.\n\n"
      "Exit status 0 when the solve converged and the profile was written.");
  // The lambda runs after parsing and passes o by value, so run_profile works on its own copy of
  // the options.
  return {sub, [](const GlobalOptions& g) { return run_profile(g, o); }};
}

}  // namespace furnace_cli
