// furnace sweep: case studies. One or two variables vary over a range; each
// case is solved from the previous converged case (continuation). A case that
// fails is retried from the initialised point, then by way of a case halfway
// from the last converged one; when that fails too it is recorded as not
// converged and the sweep goes on.
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "plot.h"
#include "study.h"

namespace furnace_cli {
namespace {

struct SweepOptions {
  StudyOptions study;
  std::vector<std::string> varies;
};

// One --vary: the variable, the values of its cases as written (in `unit`)
// and in the host's unit.
struct Range {
  std::string name;
  std::string unit;
  int64_t variable = 0;
  std::vector<double> shown, internal;
};

std::optional<Range> parse_range(const furnace_host::Block& b, const std::string& text,
                                 std::string* error) {
  const auto bad = [&](const std::string& why) {
    *error = fmt::format("--vary {}: {}", text, why);
    return std::nullopt;
  };
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return bad("expected NAME=FROM:TO:STEPS[UNIT]");
  Range r;
  r.name = text.substr(0, eq);
  const std::string rest = text.substr(eq + 1);
  const auto c1 = rest.find(':');
  const auto c2 = c1 == std::string::npos ? c1 : rest.find(':', c1 + 1);
  if (c2 == std::string::npos) return bad("expected NAME=FROM:TO:STEPS[UNIT]");
  const std::string from = rest.substr(0, c1), to = rest.substr(c1 + 1, c2 - c1 - 1);
  const std::string tail = rest.substr(c2 + 1);
  std::size_t digits = 0;
  while (digits < tail.size() && std::isdigit(static_cast<unsigned char>(tail[digits]))) ++digits;
  if (digits == 0 || digits > 6) return bad("STEPS must be a whole number of cases, 1 to 100000");
  const int steps = std::stoi(tail.substr(0, digits));
  if (steps < 1 || steps > 100000) return bad("STEPS must be a whole number of cases, 1 to 100000");
  r.unit = tail.substr(digits);
  r.unit.erase(0, r.unit.find_first_not_of(' '));
  auto number = [](const std::string& s, double* v) {
    char* end = nullptr;
    *v = std::strtod(s.c_str(), &end);
    return end != s.c_str() && *end == '\0' && std::isfinite(*v);
  };
  double f = 0.0, t = 0.0;
  if (!number(from, &f) || !number(to, &t)) return bad("FROM and TO must be finite numbers");
  const auto af = parse_assignment(b, r.name + "=" + from + r.unit, "--vary", error);
  if (!af) return std::nullopt;
  const auto at = parse_assignment(b, r.name + "=" + to + r.unit, "--vary", error);
  if (!at) return std::nullopt;
  r.variable = af->variable;
  for (int i = 0; i < steps; ++i) {
    const double s = steps == 1 ? 0.0 : static_cast<double>(i) / (steps - 1);
    r.shown.push_back(f + s * (t - f));
    r.internal.push_back(af->value + s * (at->value - af->value));
  }
  return r;
}

struct Case {
  std::vector<std::size_t> index;  // into each range's values
  std::vector<double> outputs;     // shown units; NaN when not converged
  bool converged = false;
  int iterations = 0;
  std::string start;  // where the converged solve started
};

int run_sweep(const GlobalOptions& g, SweepOptions o) {
  StudyOptions& so = o.study;
  const std::string csv = output_path(so.csv);
  const std::string plot_file = output_path(so.plot);
  Run run(g);
  if (const int rc = open_study(run, so); rc != 0) return rc;
  auto& b = run.block();
  if (o.varies.size() > 2) {
    fmt::print(stderr, "furnace: sweep: at most two --vary (a grid of two variables)\n");
    return kExitUsage;
  }
  std::vector<Range> ranges;
  for (const auto& text : o.varies) {
    std::string error;
    auto r = parse_range(b, text, &error);
    if (!r) {
      fmt::print(stderr, "furnace: {}\n", error);
      return kExitUsage;
    }
    for (const auto& other : ranges) {
      if (other.variable == r->variable) {
        fmt::print(stderr, "furnace: --vary {}: {} is varied twice\n", text, r->name);
        return kExitUsage;
      }
    }
    ranges.push_back(std::move(*r));
  }
  const auto outputs = report_quantities(
      b, so, {"SEVERITY_CONVERSION", "YIELD_ETHYLENE", "YIELD_PROPYLENE", "MAX_TMT", "COIL_DP"});
  if (!outputs) return kExitUsage;
  std::vector<int64_t> varied;
  for (const auto& r : ranges) varied.push_back(r.variable);
  if (const int rc = initialise_study(run, so, varied); rc != 0) return rc;

  // The cases in order: the second variable runs back and forth, so that each
  // case is next to the one it starts from.
  std::vector<Case> cases;
  const std::size_t n0 = ranges[0].internal.size();
  const std::size_t n1 = ranges.size() > 1 ? ranges[1].internal.size() : 1;
  for (std::size_t i = 0; i < n0; ++i) {
    for (std::size_t j = 0; j < n1; ++j) {
      Case c;
      c.index.push_back(i);
      if (ranges.size() > 1) c.index.push_back(i % 2 == 0 ? j : n1 - 1 - j);
      cases.push_back(std::move(c));
    }
  }

  const std::vector<double> initial(b.x().begin(), b.x().end());
  std::vector<double> last(initial);  // the last converged point
  auto set_case = [&](const std::vector<double>& start, const std::vector<double>& values) {
    std::copy(start.begin(), start.end(), b.x().begin());
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      b.x()[static_cast<std::size_t>(ranges[k].variable - 1)] = values[k];
    }
  };
  ProgressBar bar(static_cast<int>(cases.size()), !so.quiet);
  int failed = 0, done = 0;
  for (Case& c : cases) {
    std::vector<double> target, from;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      target.push_back(ranges[k].internal[c.index[k]]);
      from.push_back(last[static_cast<std::size_t>(ranges[k].variable - 1)]);
    }
    auto attempt = [&](const std::vector<double>& start, const std::vector<double>& values) {
      set_case(start, values);
      const auto r = solve_quietly(run, so);
      c.iterations += r.iterations;
      return r.converged;
    };
    if (attempt(last, target)) {
      c.start = done > failed ? "previous" : "initial";
    } else if (attempt(initial, target)) {
      c.start = "initial";
    } else {
      std::vector<double> half;
      for (std::size_t k = 0; k < target.size(); ++k) half.push_back(0.5 * (from[k] + target[k]));
      if (attempt(last, half)) {
        const std::vector<double> mid(b.x().begin(), b.x().end());
        if (attempt(mid, target)) c.start = "halved step";
      }
    }
    c.converged = !c.start.empty();
    if (c.converged) {
      last.assign(b.x().begin(), b.x().end());
      for (const auto& q : *outputs) c.outputs.push_back(q.shown(b));
    } else {
      ++failed;
      c.outputs.assign(outputs->size(), NAN);
    }
    bar.update(++done, failed);
  }
  bar.finish();

  // The table, CSV and plot.
  std::vector<std::string> heads;
  for (const auto& r : ranges)
    heads.push_back(r.unit.empty() ? r.name : r.name + " (" + r.unit + ")");
  for (const auto& q : *outputs) heads.push_back(q.heading());
  std::string text = "case";
  for (const auto& h : heads) text += "," + csv_text(h);
  text += ",converged,iterations,start\n";
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    text += std::to_string(n + 1);
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      text += "," + csv_number(ranges[k].shown[c.index[k]]);
    }
    for (const double v : c.outputs) text += "," + csv_number(v);
    text += fmt::format(",{},{},{}\n", c.converged ? "yes" : "no", c.iterations,
                        c.converged ? c.start : "");
  }
  if (!csv.empty() && !write_csv(csv, text)) return kExitFailed;
  if (csv != "-") {
    std::string line = fmt::format("{:>5}", "case");
    for (const auto& h : heads) line += fmt::format(" {:>24}", h);
    fmt::print("{}  converged  iterations\n", line);
    for (std::size_t n = 0; n < cases.size(); ++n) {
      const Case& c = cases[n];
      line = fmt::format("{:>5}", n + 1);
      for (std::size_t k = 0; k < ranges.size(); ++k) {
        line += fmt::format(" {:>24}", format_value(ranges[k].shown[c.index[k]]));
      }
      for (const double v : c.outputs) line += fmt::format(" {:>24}", format_value(v));
      fmt::print("{}  {:>9}  {:>10}\n", line, c.converged ? "yes" : "no", c.iterations);
    }
    fmt::print("{}: {} of {} cases converged\n", so.cfg, cases.size() - failed, cases.size());
  }

  int code = failed ? kExitFailed : kExitOk;
  if (!plot_file.empty()) {
    Plot plot;
    plot.title = fmt::format("{}: sweep of {}", std::filesystem::path(so.cfg).filename().string(),
                             ranges[0].name);
    if (ranges.size() > 1) plot.title += " and " + ranges[1].name;
    plot.xlabel = heads[0];
    for (std::size_t q = 0; q < outputs->size(); ++q) {
      PlotPanel panel;
      panel.ylabel = (*outputs)[q].heading();
      for (std::size_t j = 0; j < n1; ++j) {
        PlotSeries s;
        if (ranges.size() > 1) {
          s.title = fmt::format("{} = {}{}", ranges[1].name, format_value(ranges[1].shown[j]),
                                ranges[1].unit.empty() ? "" : " " + ranges[1].unit);
        }
        for (const Case& c : cases) {
          if (ranges.size() > 1 && c.index[1] != j) continue;
          s.x.push_back(ranges[0].shown[c.index[0]]);
          s.y.push_back(c.outputs[q]);
        }
        panel.series.push_back(std::move(s));
      }
      plot.panels.push_back(std::move(panel));
    }
    if (!draw_plot(plot, plot_file, csv != "-")) code = kExitFailed;
  }
  return run.outcome(code);
}

}  // namespace

Command add_sweep(CLI::App& app) {
  static SweepOptions o;
  auto* sub = app.add_subcommand("sweep", "Case study: solve the block over a range of values");
  sub->add_option("file", o.study.cfg, "The CFG file")->required();
  sub->add_option("--vary", o.varies,
                  "A variable and its cases, NAME=FROM:TO:STEPS[UNIT] (STEPS cases from FROM "
                  "to TO); a second --vary makes a grid")
      ->type_name("NAME=FROM:TO:STEPS[UNIT]")
      ->required();
  add_study_options(sub, o.study);
  sub->footer(
      "Examples:\n"
      "  furnace sweep examples/ETHANE.CFG --vary COIL_OUTLET_TEMP=800:870:15C --plot cot.svg\n"
      "  furnace sweep examples/ETHANE.CFG --vary COIL_OUTLET_TEMP=820:860:5C\n"
      "      --vary INLET_PRES=2.5:3.5:3kg/cm2 --report YIELD_ETHYLENE --csv grid.csv\n\n"
      "Exit status 0 when every case converged.");
  return {sub, [](const GlobalOptions& g) { return run_sweep(g, o); }};
}

}  // namespace furnace_cli
