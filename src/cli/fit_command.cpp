// furnace fit: weighted least squares of plant measurements over tuning
// parameters of the block, every row of the plant data a case of the block's
// equations at its own settings, all sharing the parameters (IPOPT through
// the host's fit). Reports the fitted parameters with standard errors and the
// residuals, and can write a CFG file with the fitted values.
//
// The plant data is a CSV file: a header of NAME[UNIT] columns, then a row per
// case. A column of a fixed variable is a setting of the case (an empty cell:
// the CFG file's value); a column of a variable the equations give is a
// measurement and needs a column NAME_SD with its standard deviation (in
// NAME's unit unless it gives its own; an empty pair of cells: not measured
// that day). A column CASE names the rows. Lines starting with # are comments.
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "cli.h"
#include "furnace_host/optimize.h"
#include "furnace_host/solver.h"
#include "summary.h"

namespace furnace_cli {
namespace {

// Variable names and limits stay as raw text here, since they can be resolved only once the block
// exists. An empty write means no CFG file is written, and an empty steam_ratio means the option
// was not given.
struct FitOptions {
  std::string cfg;
  std::string data;
  std::vector<std::string> adjust, specs, estimates;
  std::optional<double> steam_ratio;
  std::string write;
  int max_iterations = 200;
  std::string units = "metric";
  bool quiet = false;
  bool json = false;
};

// A string of blanks only comes out empty: the first erase gets npos as its length and removes
// everything, and in the second npos + 1 wraps to 0. Including \r lets files with Windows line
// endings be read.
std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(" \t\r"));
  s.erase(s.find_last_not_of(" \t\r") + 1);
  return s;
}

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII text.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Splits at every comma and trims the fields; quotes have no special meaning, so a label cannot
// contain a comma.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ',')) out.push_back(trim(field));
  // getline yields no field after a final comma, so the empty last cell is added here: "a,b,"
  // gives three fields. Without it a row whose last cell is empty would fail the field count
  // check.
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

// The plant data as the fit core takes it.
struct PlantData {
  // labels[i] names cases[i]; the two are filled together and must stay the same length.
  std::vector<std::string> labels;  // per case
  std::vector<furnace_host::FitCase> cases;
  std::vector<int64_t> settings, measured;  // the variables of the columns
};

// Reads the plant data; on a fault returns nothing with one line in *error.
std::optional<PlantData> read_plant_data(const furnace_host::Block& b, const std::string& file,
                                         const std::set<int64_t>& parameters, std::string* error) {
  std::ifstream in(file);
  if (!in) {
    *error = fmt::format("--data {}: cannot read the file", file);
    return std::nullopt;
  }
  // Describes one column of the header. Its index in columns is also the index of its cell in
  // every data row, which is why partner can be a plain index.
  struct Column {
    std::string text;
    int64_t variable = 0;  // 0: the case label
    std::string unit;
    bool sd = false;
    int partner = -1;  // a measurement's SD column, an SD column's measurement
  };
  std::vector<Column> columns;
  PlantData data;
  std::string line;
  int64_t number = 0;
  bool header = false;
  while (std::getline(in, line)) {
    // Counts blank and comment lines too, so that the messages give the line number an editor
    // shows.
    ++number;
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    const auto fields = split(t);
    auto where = [&](std::size_t c) {
      return fmt::format("{} line {} column {}", file, number, c + 1);
    };
    // The first line that is neither blank nor a comment is the header; each later one is a case.
    if (!header) {
      header = true;
      for (std::size_t c = 0; c < fields.size(); ++c) {
        Column col;
        col.text = fields[c];
        std::string name = fields[c];
        if (const auto open = name.find('['); open != std::string::npos) {
          if (name.back() != ']') {
            *error = fmt::format("{}: expected NAME or NAME[UNIT], not {}", where(c), fields[c]);
            return std::nullopt;
          }
          // Takes the text between the brackets: for TEMP[C] open is 4 and the size 7, so one
          // character from position 5 is "C". The name is cut afterwards, as the unit's position
          // depends on its full length.
          col.unit = trim(name.substr(open + 1, name.size() - open - 2));
          name = trim(name.substr(0, open));
        }
        // The label column keeps variable 0, which later passes use to skip it.
        if (upper(name) == "CASE") {
          columns.push_back(col);
          continue;
        }
        std::optional<int64_t> k = b.find_variable(name);
        // The full name is tried first, so a block variable whose own name ends in _SD is taken as
        // itself. Only when that fails are the last three characters dropped and the rest looked
        // up as the measured variable.
        if (!k && upper(name).ends_with("_SD")) {
          k = b.find_variable(name.substr(0, name.size() - 3));
          col.sd = k.has_value();
        }
        if (!k) {
          *error = fmt::format("{}: the block has no variable {}", where(c), name);
          return std::nullopt;
        }
        col.variable = *k;
        if (parameters.count(*k)) {
          *error = fmt::format("{}: {} is adjusted by the fit and cannot be a column", where(c),
                               b.var_name(*k));
          return std::nullopt;
        }
        // A variable may appear twice only as a value column plus an SD column. The pairing below
        // relies on this: at most one other column can then share the variable, so partner is
        // unambiguous.
        for (const auto& other : columns) {
          if (other.variable == *k && other.sd == col.sd) {
            *error = fmt::format("{}: a second column of {}", where(c), fields[c]);
            return std::nullopt;
          }
        }
        columns.push_back(col);
      }
      // Pair each measurement with its standard deviation.
      for (std::size_t c = 0; c < columns.size(); ++c) {
        auto& col = columns[c];
        if (col.variable == 0) continue;
        for (std::size_t d = 0; d < columns.size(); ++d) {
          if (d != c && columns[d].variable == col.variable) col.partner = static_cast<int>(d);
        }
        // 'N' marks a fixed variable. The split into settings and measurements therefore follows
        // the block's specifications at the time of reading, and options that change them must
        // have been applied before.
        const bool fixed = b.var_spec(col.variable) == 'N';
        if (col.sd && fixed) {
          *error = fmt::format(
              "{}: {} is a setting (a fixed variable) and takes no standard "
              "deviation",
              where(c), b.var_name(col.variable));
          return std::nullopt;
        }
        if (col.sd && col.partner < 0) {
          *error = fmt::format("{}: {} has no column {} it is the standard deviation of", where(c),
                               col.text, b.var_name(col.variable));
          return std::nullopt;
        }
        if (!col.sd && !fixed && col.partner < 0) {
          *error = fmt::format(
              "{}: {} is measured (the equations give it) and needs a column {}_SD with its "
              "standard deviation",
              where(c), col.text, b.var_name(col.variable));
          return std::nullopt;
        }
        // Without a unit of its own the SD column takes that of its measurement, which may be
        // empty as well.
        if (col.sd && col.unit.empty())
          col.unit = columns[static_cast<std::size_t>(col.partner)].unit;
        if (!col.sd) (fixed ? data.settings : data.measured).push_back(col.variable);
      }
      continue;
    }
    // The passes below index fields and columns with the same c, so a short or long row has to be
    // refused first.
    if (fields.size() != columns.size()) {
      *error = fmt::format("{} line {}: {} fields for {} columns", file, number, fields.size(),
                           columns.size());
      return std::nullopt;
    }
    // The row's values in host units.
    std::vector<std::optional<double>> value(columns.size());
    // The default label is the case's number, counted over data rows and not over file lines: the
    // third case is "3" until a filled CASE cell replaces it.
    std::string label = fmt::format("{}", data.cases.size() + 1);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].variable == 0) {
        if (!fields[c].empty()) label = fields[c];
        continue;
      }
      // An empty cell leaves its value unset, which is different from 0; what that means is
      // decided per column in the next pass.
      if (fields[c].empty()) continue;
      const char* begin = fields[c].c_str();
      char* end = nullptr;
      const double v = std::strtod(begin, &end);
      // Refuses a cell without a number, one with text after the number such as "12abc", and also
      // nan, inf and values too large for a double, which strtod returns as infinity.
      if (end == begin || *end != '\0' || !std::isfinite(v)) {
        *error = fmt::format("{}: {} is not a finite number", where(c), fields[c]);
        return std::nullopt;
      }
      value[c] = v;
    }
    furnace_host::FitCase fc;
    // A second pass is needed because a measurement's standard deviation may stand in a later
    // cell; both must be parsed before they are combined.
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const auto& col = columns[c];
      if (col.variable == 0 || col.sd) continue;
      const auto& sd =
          col.partner >= 0 ? value[static_cast<std::size_t>(col.partner)] : std::optional<double>();
      // An empty setting is left out of the case. For a measurement both cells must be empty to
      // skip it; a standard deviation on its own is reported as an error.
      if (!value[c]) {
        if (sd) {
          *error =
              fmt::format("{}: a standard deviation without a value of {}", where(c), col.text);
          return std::nullopt;
        }
        continue;
      }
      const auto v =
          value_in_host_units(b, col.variable, *value[c], col.unit, "--data", col.text, error);
      if (!v) return std::nullopt;
      // No partner means a setting here, because the header check has already refused a measured
      // variable without an SD column.
      if (col.partner < 0) {
        fc.settings.emplace_back(col.variable, *v);
        continue;
      }
      // Written as a negated comparison so that a missing, zero or negative value all end here. A
      // sigma of 0 could not be used to weight a residual.
      if (!sd || !(*sd > 0.0)) {
        *error = fmt::format("{}: {} needs a positive standard deviation in {}_SD", where(c),
                             col.text, b.var_name(col.variable));
        return std::nullopt;
      }
      // A standard deviation is a difference: converted as one.
      const auto& sd_col = columns[static_cast<std::size_t>(col.partner)];
      // Converts value + sd and value, then subtracts, so that a unit's offset cancels. With a
      // host unit of K, 850 C with 5 C gives 1128.15 - 1123.15 = 5 K, whereas converting 5 C by
      // itself would give 278.15 K. The absolute value keeps sigma positive.
      const auto w = value_in_host_units(b, col.variable, *value[c] + *sd, sd_col.unit, "--data",
                                         sd_col.text, error);
      const auto w0 = value_in_host_units(b, col.variable, *value[c], sd_col.unit, "--data",
                                          sd_col.text, error);
      if (!w || !w0) return std::nullopt;
      fc.measurements.push_back({col.variable, *v, std::fabs(*w - *w0)});
    }
    // Label and case are added together and only after every cell of the row has passed, so the
    // indices of both lists stay in step.
    data.labels.push_back(label);
    data.cases.push_back(fc);
  }
  if (!header || data.cases.empty()) {
    *error = fmt::format("--data {}: no cases (a header line and a row per case)", file);
    return std::nullopt;
  }
  // Settings alone give the fit nothing to compare with, so at least one measured column is
  // required.
  if (data.measured.empty()) {
    *error = fmt::format(
        "--data {}: no measurement (a column of a variable the equations give, "
        "with its _SD column)",
        file);
    return std::nullopt;
  }
  return data;
}

// The CFG file with the fitted values as SPEC lines: a SPEC line of a
// parameter is replaced, others are added at the end.
bool write_cfg(Run& run, const std::string& target, const std::vector<int64_t>& parameters,
               const furnace_host::FitResult& r, std::string* error) {
  auto& b = run.block();
  std::ifstream in(run.cfg_path());
  std::vector<std::string> lines;
  // The whole file is held in memory before the target is opened, which allows the target to be
  // the CFG file itself.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The fitted values are in host units, so the line names the internal unit of the variable's
  // class, and no brackets are written when that unit is empty. Ten significant digits are kept.
  auto spec_line = [&](std::size_t i) {
    const int64_t cls = b.var_class(parameters[i]);
    const std::string unit = furnace_host::internal_unit(cls);
    return fmt::format("SPEC {}{} = {:.10g}", b.var_name(parameters[i]),
                       unit.empty() ? "" : " (" + unit + ")", r.parameters[i]);
  };
  // Remembers which parameters replaced an existing line; the others are appended further down.
  std::vector<bool> placed(parameters.size(), false);
  for (const CfgEntry& e : cfg_entries(run.cfg_path())) {
    if (!e.spec || e.line < 1 || e.line > static_cast<int64_t>(lines.size())) continue;
    const auto k = b.find_variable(e.name);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      // Compares variable numbers and not the text, so any spelling that find_variable resolves to
      // the parameter counts. If a parameter has several SPEC lines, each is replaced and no old
      // value remains.
      if (k && *k == parameters[i]) {
        lines[static_cast<std::size_t>(e.line - 1)] = spec_line(i);
        placed[i] = true;
      }
    }
  }
  if (std::find(placed.begin(), placed.end(), false) != placed.end()) {
    lines.push_back("");
    lines.push_back(fmt::format("! Fitted to {} cases of plant data.", r.residuals.size()));
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      if (!placed[i]) lines.push_back(spec_line(i));
    }
  }
  // Opening with trunc empties an existing target, so this must come after the last read of the
  // CFG file.
  std::ofstream out(target, std::ios::trunc);
  for (const auto& l : lines) out << l << '\n';
  if (!out) {
    *error = "cannot write " + target;
    return false;
  }
  return true;
}

int run_fit(const GlobalOptions& g, const FitOptions& o) {
  const UnitSystem units = unit_system(o.units).value_or(UnitSystem::metric);
  // Files named relative to where the command runs.
  const std::string data_file = std::filesystem::absolute(o.data).string();
  // Made absolute before the Run is set up, like the data file, so that a later change of the
  // working directory cannot redirect it. An empty target means no file was asked for.
  const std::string target = o.write.empty() ? "" : std::filesystem::absolute(o.write).string();
  Run run(g);
  if (const int rc = run.set_up(o.json); rc != 0) return rc;
  if (const int rc = run.create(o.cfg); rc != 0) return rc;
  auto& b = run.block();
  auto usage = [](const std::string& error) {
    fmt::print(stderr, "furnace: {}\n", error);
    return kExitUsage;
  };
  std::string error;
  furnace_host::FitProblem problem;
  // Serves two checks: a failed insert reveals a parameter given twice, and read_plant_data uses
  // the set to refuse a column for an adjusted variable.
  std::set<int64_t> adjusted;
  for (const auto& text : o.adjust) {
    const auto p = parse_limits(b, text, "--adjust", false, &error);
    if (!p) return usage(error);
    if (!adjusted.insert(p->variable).second) {
      return usage(fmt::format("--adjust {}: {} is adjusted twice", text, b.var_name(p->variable)));
    }
    problem.parameters.push_back(*p);
  }
  // A result of 0 or more is an exit status and ends the command; a negative one means carry on.
  // It has to run before the checks of var_spec below and before the plant data is read, since
  // both depend on which variables are fixed.
  if (const int rc = prepare_block(run, {o.cfg, o.specs, {}, o.estimates, o.steam_ratio});
      rc >= 0) {
    return rc;
  }
  for (const auto& p : problem.parameters) {
    if (b.var_spec(p.variable) != 'N') {
      return usage(
          fmt::format("--adjust {}: {} is not fixed (the equations give it); adjust a "
                      "parameter the CFG file fixes",
                      b.var_name(p.variable), b.var_name(p.variable)));
    }
  }
  auto data = read_plant_data(b, data_file, adjusted, &error);
  if (!data) return usage(error);
  problem.cases = data->cases;

  // The simulation first, at the CFG file's values: the cases start from it.
  const auto sim = furnace_host::solve_block(b, {});
  // Without a converged simulation there is no starting point, so this ends with the failure
  // status and not the usage one.
  if (!sim.converged) {
    run.log().add_own(true, {fmt::format("the simulation did not converge ({}): nothing to "
                                         "fit from",
                                         sim.message)});
    return run.outcome(kExitFailed);
  }
  // Taken before fit_block runs, so that the report can show the starting values next to the
  // fitted ones, whatever the fit leaves in the block.
  std::vector<double> start;
  for (const auto& p : problem.parameters) {
    start.push_back(b.x()[static_cast<std::size_t>(p.variable - 1)]);
  }
  furnace_host::OptimizeOptions oo;
  oo.max_iterations = o.max_iterations;
  if (!o.quiet) {
    // Progress goes to standard error, which keeps the tables or the JSON object on standard
    // output free of it.
    oo.progress = [](int iteration, double value, double primal, double dual) {
      fmt::print(stderr,
                 "  iteration {:3d}  chi-square {:.6e}  infeasibility {:.2e}  dual {:.2e}\n",
                 iteration, value, primal, dual);
    };
  }
  const auto r = furnace_host::fit_block(b, problem, oo);
  const int code = r.success ? kExitOk : kExitFailed;
  std::vector<int64_t> parameters;
  for (const auto& p : problem.parameters) parameters.push_back(p.variable);
  // The file is written only for a successful fit, and before any report, so a failed write ends
  // the command without claiming a result.
  if (r.success && !target.empty()) {
    if (!write_cfg(run, target, parameters, r, &error)) {
      run.log().add_own(true, {error});
      return run.outcome(kExitFailed);
    }
  }
  auto unit_of = [&](int64_t k, UnitSystem us) {
    return display_unit(b.var_class(k), b.var_name(k), us);
  };
  // A standard error or residual is a difference: shown as one.
  auto difference = [](const DisplayUnit& u, double at, double d) {
    // Converts both ends and subtracts, which removes a unit's offset: 5 K at 1100 K shown in C is
    // 831.85 - 826.85 = 5, while 5 K converted alone would show as -268.15.
    return u.from_internal(at + d) - u.from_internal(at);
  };
  // Value of variable k in case c of the fit. A fit that stopped early may have no values for a
  // case, and NaN then stands in so that the report can still be printed.
  auto model = [&](std::size_t c, int64_t k) {
    return r.case_x.size() > c ? r.case_x[c][static_cast<std::size_t>(k - 1)] : std::nan("");
  };
  // m counts the measurements actually present in case c, not the columns of the file, so it must
  // index the case's own measurements list.
  auto weighted = [&](std::size_t c, std::size_t m) {
    return r.residuals.size() > c && r.residuals[c].size() > m ? r.residuals[c][m] : std::nan("");
  };

  if (o.json) {
    // The object is assembled as text; doubled braces are how fmt writes a literal brace. Names
    // and other strings go through json_string, so that they are quoted.
    std::string s = fmt::format(
        "{{\"success\": {}, \"status\": {}, \"iterations\": {}, \"chi_square\": {}, "
        "\"degrees_of_freedom\": {}, \"furnace_calls\": {}, \"residual_requests\": {}, "
        "\"jacobian_requests\": {}, \"written\": {}, \"parameters\": [",
        r.success ? "true" : "false", json_string(r.status), r.iterations,
        json_number(r.chi_square), r.degrees_of_freedom, r.furnace_calls, r.residual_requests,
        r.jacobian_requests, r.success && !target.empty() ? json_string(target) : "null");
    // Values here are in host units whatever --units says, so the internal unit is the one named.
    // After a failed fit the result lists may be shorter than the parameters, and NaN fills the
    // gap.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      s += fmt::format(
          "{}{{\"name\": {}, \"start\": {}, \"value\": {}, \"standard_error\": {}, \"unit\": {}}}",
          i ? ", " : "", json_string(b.var_name(parameters[i])), json_number(start[i]),
          json_number(i < r.parameters.size() ? r.parameters[i] : std::nan("")),
          json_number(i < r.standard_errors.size() ? r.standard_errors[i] : std::nan("")),
          json_string(unit_of(parameters[i], UnitSystem::si).internal));
    }
    s += "], \"cases\": [";
    for (std::size_t c = 0; c < data->cases.size(); ++c) {
      s += fmt::format("{}{{\"case\": {}, \"measurements\": [", c ? ", " : "",
                       json_string(data->labels[c]));
      const auto& ms = data->cases[c].measurements;
      for (std::size_t m = 0; m < ms.size(); ++m) {
        s += fmt::format(
            "{}{{\"name\": {}, \"measured\": {}, \"model\": {}, \"sigma\": {}, "
            "\"weighted_residual\": {}, \"unit\": {}}}",
            m ? ", " : "", json_string(b.var_name(ms[m].variable)), json_number(ms[m].value),
            json_number(model(c, ms[m].variable)), json_number(ms[m].sigma),
            json_number(weighted(c, m)),
            json_string(unit_of(ms[m].variable, UnitSystem::si).internal));
      }
      s += "]}";
    }
    s += "]}\n";
    // The text is passed as an argument and not as the format string, because fmt would read its
    // braces as replacement fields.
    fmt::print("{}", s);
    return run.outcome(code);
  }

  fmt::print("{}: {} after {} IPOPT iterations ({} furnace calls)\n", o.cfg,
             r.success ? "fitted" : "no fit: " + r.status, r.iterations, r.furnace_calls);
  fmt::print("{} cases, chi-square {} for {} degrees of freedom\n", data->cases.size(),
             format_value(r.chi_square), r.degrees_of_freedom);
  fmt::print("\n{:<32} {:>14} {:>14} {:>14}  {}\n", "parameter", "start", "fitted",
             "standard error", "unit");
  // Also bounded by the fitted values, so a fit that returned none prints the heading without
  // rows.
  for (std::size_t i = 0; i < parameters.size() && i < r.parameters.size(); ++i) {
    const DisplayUnit u = unit_of(parameters[i], units);
    const double se = i < r.standard_errors.size() ? r.standard_errors[i] : std::nan("");
    fmt::print("{:<32} {:>14} {:>14} {:>14}  {}\n", b.var_name(parameters[i]),
               format_value(u.from_internal(start[i])),
               format_value(u.from_internal(r.parameters[i])),
               format_value(difference(u, r.parameters[i], se)), u.label);
  }
  fmt::print("\nresiduals (model - measured)\n{:<12} {:<32} {:>12} {:>12} {:>12} {:>10}  {}\n",
             "case", "measurement", "measured", "model", "residual", "/ sigma", "unit");
  for (std::size_t c = 0; c < data->cases.size(); ++c) {
    const auto& ms = data->cases[c].measurements;
    // Model and measured value are converted as they are, but the residual goes through
    // difference() at the measured value. The column after it is the weighted residual from the
    // fit and has no unit to convert.
    for (std::size_t m = 0; m < ms.size(); ++m) {
      const DisplayUnit u = unit_of(ms[m].variable, units);
      const double mod = model(c, ms[m].variable);
      fmt::print("{:<12} {:<32} {:>12} {:>12} {:>12} {:>10.3f}  {}\n", data->labels[c],
                 b.var_name(ms[m].variable), format_value(u.from_internal(ms[m].value)),
                 format_value(u.from_internal(mod)),
                 format_value(difference(u, ms[m].value, mod - ms[m].value)), weighted(c, m),
                 u.label);
    }
  }
  // Shows the path as the user typed it, while the JSON object gives the absolute one.
  if (r.success && !target.empty()) fmt::print("\nwrote {}\n", o.write);
  return run.outcome(code);
}

}  // namespace

Command add_fit(CLI::App& app) {
  // Static because CLI11 stores references into it and writes to them during parsing, after this
  // function has returned; the callback reads it later still.
  static FitOptions o;
  auto* sub = app.add_subcommand(
      "fit", "Fit parameters of the block to plant measurements (weighted least squares, IPOPT)");
  sub->add_option("file", o.cfg, "The CFG file")->required();
  sub->add_option("--data", o.data,
                  "Plant data: CSV with NAME[UNIT] columns, a row per case; settings are fixed "
                  "variables, measurements need NAME_SD columns")
      ->required()
      ->check(CLI::ExistingFile);
  sub->add_option("--adjust", o.adjust,
                  "A parameter to fit, with optional limits: NAME[=LOW:HIGH[UNIT]]")
      ->type_name("NAME[=LOW:HIGH[UNIT]]")
      ->required();
  sub->add_option("--write", o.write,
                  "Write the CFG file with the fitted values as SPEC lines to FILE (the furnace "
                  "data files it names are found beside FILE)")
      ->type_name("FILE")
      ->check(CLI::Validator(
          [](std::string& f) -> std::string {
            // Checked while the command line is parsed, so a wrong path is found before the fit is
            // run and not after it. The error_code forms report trouble without throwing. An
            // existing file passes and will be overwritten; the empty string returned at the end
            // means accepted.
            std::error_code ec;
            const auto p = std::filesystem::absolute(f, ec);
            if (std::filesystem::is_directory(p, ec)) return f + " is a directory";
            if (!std::filesystem::is_directory(p.parent_path(), ec)) {
              return "no directory " + p.parent_path().string() + " for " + f;
            }
            return {};
          },
          "FILE"));
  sub->add_option("--spec", o.specs, "Fix a variable at a value in every case: NAME=VALUE[UNIT]")
      ->type_name("NAME=VALUE[UNIT]");
  sub->add_option("--estimate", o.estimates, "Start a variable from a value: NAME=VALUE[UNIT]")
      ->type_name("NAME=VALUE[UNIT]");
  sub->add_option("--steam-ratio", o.steam_ratio,
                  "Form the inlet stream from the CFG file's feeds with this much dilution steam "
                  "(kg per kg of hydrocarbon)")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--max-iterations", o.max_iterations, "IPOPT iterations at most")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  sub->add_option("--units", o.units, "Units of the tables: si, metric or field")
      ->check(CLI::IsMember({"si", "metric", "field"}))
      ->capture_default_str();
  sub->add_flag("--quiet", o.quiet, "No progress lines");
  sub->add_flag("--json", o.json, "One JSON object on standard output (values in host units)");
  sub->footer(
      "Examples:\n"
      "  furnace fit examples/ETHANE.CFG --data examples/ethane_plant_data.csv \\\n"
      "      --adjust FRICTION_COEFF_PARAM=0.5:2 --adjust HEAT_XFER_COEFF_PARAM=0.5:2 \\\n"
      "      --write ETHANE_FITTED.CFG\n\n"
      "Exit status 0 when the fit converged and no error was reported.");
  return {sub, [](const GlobalOptions& g) { return run_fit(g, o); }};
}

}  // namespace furnace_cli
