// furnace runlength: the furnace in operation until it must be decoked. The
// operating point (the SPEC values) stays as it is while the coke thickness of every
// tube and exchanger grows by its coking rate times the time step; each step
// is solved from the previous one, until a limit (tube-metal temperature,
// pressure drop, ...) is reached or the days are over.
#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "furnace_host/host.h"
#include "plot.h"
#include "study.h"

namespace furnace_cli {
namespace {

// Unit classes of coke thickness and of the coking rate.
constexpr int64_t kClassCokeThickness = 17;
constexpr int64_t kClassCokingRate = 25;

struct RunLengthOptions {
  StudyOptions study;
  double days = 0.0;
  double step = 1.0;
  std::vector<std::string> limits;
};

struct Limit {
  Quantity quantity;
  double value = 0.0;  // host's unit
  std::string text;    // as given
};

// A coke thickness the run grows, and the coking rate it grows by.
struct Coke {
  std::size_t thickness = 0, rate = 0;  // indices into the variable vector
  std::string name;
};

std::optional<Limit> parse_limit(furnace_host::Block& b, const std::string& text, UnitSystem system,
                                 std::string* error) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = fmt::format("--limit {}: expected NAME=VALUE[UNIT]", text);
    return std::nullopt;
  }
  Limit l;
  l.text = text;
  std::string why;
  auto q = find_quantity(b, text.substr(0, eq), system, &why);
  if (!q) {
    *error = fmt::format("--limit {}: {}", text, why);
    return std::nullopt;
  }
  const std::string rest = text.substr(eq + 1);
  char* end = nullptr;
  const double v = std::strtod(rest.c_str(), &end);
  if (end == rest.c_str() || !std::isfinite(v)) {
    *error = fmt::format("--limit {}: the value is not a finite number", text);
    return std::nullopt;
  }
  std::string unit(end);
  unit.erase(0, unit.find_first_not_of(' '));
  unit.erase(unit.find_last_not_of(' ') + 1);
  l.value = v;
  if (!unit.empty()) {
    const std::string internal = q->unit_class ? furnace_host::internal_unit(q->unit_class) : "";
    if (internal.empty()) {
      *error = fmt::format("--limit {}: {} takes no unit (give the value alone, {})", text, q->name,
                           q->unit.label.empty() ? "a ratio" : q->unit.label);
      return std::nullopt;
    }
    if (!furnace_host::unit_info(unit, &why)) {
      *error = fmt::format("--limit {}: {}", text, why);
      return std::nullopt;
    }
    if (!furnace_host::unit_fits_class(unit, q->unit_class)) {
      *error = fmt::format("--limit {}: {} is not a unit of {} (a {})", text, unit, q->name,
                           quantity_name(q->unit_class));
      return std::nullopt;
    }
    const auto c = furnace_host::convert_value(v, unit, internal, &why);
    if (!c) {
      *error = fmt::format("--limit {}: {}", text, why);
      return std::nullopt;
    }
    l.value = *c;
  }
  l.quantity = std::move(*q);
  return l;
}

// The coke thicknesses the block holds fixed, each with its coking rate; the
// names of those it computes itself (a coke profile) go to `profiled`.
std::vector<Coke> coke_of(const furnace_host::Block& b, std::vector<std::string>* profiled) {
  std::vector<Coke> out;
  // The last radiant tube's rate belongs to COKE_THICKNESS.
  std::string last_rate;
  for (int t = 1;; ++t) {
    const std::string n = "TUBE_" + std::to_string(t) + "_COKING_RATE";
    if (!b.find_variable(n)) break;
    last_rate = n;
  }
  const std::string suffix = "COKE_THICKNESS";
  for (int64_t i = 1; i <= b.nvar(); ++i) {
    const std::string name = b.var_name(i);
    if (!name.ends_with(suffix)) continue;
    if (b.var_spec(i) != 'N') {
      profiled->push_back(name);
      continue;
    }
    const std::string rate =
        name == suffix ? last_rate : name.substr(0, name.size() - suffix.size()) + "COKING_RATE";
    const auto k = rate.empty() ? std::nullopt : b.find_variable(rate);
    if (!k) continue;
    out.push_back({static_cast<std::size_t>(i - 1), static_cast<std::size_t>(*k - 1), name});
  }
  return out;
}

// Grow each coke thickness by its rate over `days`; false with the reason
// when a rate or thickness cannot be converted or is not finite.
bool grow(furnace_host::Block& b, const std::vector<Coke>& coke, double days, std::string* why) {
  const std::string length = furnace_host::internal_unit(kClassCokeThickness);
  const std::string rate = furnace_host::internal_unit(kClassCokingRate);
  for (const Coke& c : coke) {
    const auto mm = furnace_host::convert_value(b.x()[c.thickness], length, "MM", why);
    const auto per_day = furnace_host::convert_value(b.x()[c.rate], rate, "MM/DAY", why);
    if (!mm || !per_day) return false;
    if (!std::isfinite(*mm) || !std::isfinite(*per_day)) {
      *why = fmt::format("the coking rate of {} is not a number", c.name);
      return false;
    }
    const auto back = furnace_host::convert_value(*mm + *per_day * days, "MM", length, why);
    if (!back) return false;
    b.x()[c.thickness] = *back;
  }
  return true;
}

struct Row {
  double day = 0.0;
  std::vector<double> values;  // shown units
  bool converged = false;
  int iterations = 0;
};

int run_runlength(const GlobalOptions& g, RunLengthOptions o) {
  StudyOptions& so = o.study;
  const std::string csv = output_path(so.csv);
  const std::string plot_file = output_path(so.plot);
  if (!(o.days > 0.0) || !std::isfinite(o.days) || !(o.step > 0.0) || !std::isfinite(o.step)) {
    fmt::print(stderr, "furnace: runlength: --days and --step must be positive numbers\n");
    return kExitUsage;
  }
  if (o.days / o.step > 100000.0) {
    fmt::print(stderr, "furnace: runlength: {} days in steps of {} are more than 100000 steps\n",
               o.days, o.step);
    return kExitUsage;
  }
  const UnitSystem system = unit_system(so.units).value_or(UnitSystem::metric);
  Run run(g);
  if (const int rc = open_study(run, so); rc != 0) return rc;
  auto& b = run.block();
  std::vector<Limit> limits;
  for (const auto& text : o.limits) {
    std::string error;
    auto l = parse_limit(b, text, system, &error);
    if (!l) {
      fmt::print(stderr, "furnace: {}\n", error);
      return kExitUsage;
    }
    limits.push_back(std::move(*l));
  }
  auto outputs = report_quantities(
      b, so,
      {"MAX_TMT", "RADIANT_WALL_TEMP", "COIL_DP", "SEVERITY_CONVERSION", "YIELD_ETHYLENE",
       "YIELD_PROPYLENE", "COKE_THICKNESS", "TLE_COKE_THICKNESS"});
  if (!outputs) return kExitUsage;
  // Each limited quantity is among the outputs.
  std::vector<std::size_t> limit_column;
  for (const Limit& l : limits) {
    auto at = std::find_if(outputs->begin(), outputs->end(),
                           [&](const Quantity& q) { return q.name == l.quantity.name; });
    if (at == outputs->end()) {
      outputs->push_back(l.quantity);
      at = outputs->end() - 1;
    }
    limit_column.push_back(static_cast<std::size_t>(at - outputs->begin()));
  }
  if (const int rc = initialise_study(run, so, {}); rc != 0) return rc;
  std::vector<std::string> profiled;
  const std::vector<Coke> coke = coke_of(b, &profiled);
  if (coke.empty()) {
    fmt::print(stderr, "furnace: {}: the block holds no coke thickness fixed to grow\n", so.cfg);
    return run.outcome(kExitFailed);
  }
  if (!profiled.empty()) {
    std::string names;
    for (const auto& n : profiled) names += (names.empty() ? "" : ", ") + n;
    fmt::print(stderr,
               "furnace: note: {} follow the coke profile of the last tube's thickness "
               "(COKE PROFILE = USER grows every tube by its own coking rate)\n",
               names);
  }

  const int steps = static_cast<int>(std::ceil(o.days / o.step - 1e-9));
  ProgressBar bar(steps + 1, !so.quiet);
  std::vector<Row> rows;
  std::optional<std::size_t> hit;  // the limit reached first
  double run_length = 0.0;
  std::string stopped;
  int failed = 0;
  double day = 0.0;
  for (int s = 0; s <= steps; ++s) {
    if (s > 0) {
      const double dt = std::min(o.step, o.days - day);
      std::string why;
      if (!grow(b, coke, dt, &why)) {
        stopped = fmt::format("the coke could not grow at day {}: {}", format_value(day), why);
        break;
      }
      day = s == steps ? o.days : day + dt;
    }
    const auto r = solve_quietly(run, so);
    Row row;
    row.day = day;
    row.converged = r.converged;
    row.iterations = r.iterations;
    for (const auto& q : *outputs) row.values.push_back(r.converged ? q.shown(b) : NAN);
    rows.push_back(row);
    if (!r.converged) {
      ++failed;
      bar.update(s + 1, failed);
      stopped =
          fmt::format("the block did not converge at day {} ({})", format_value(day), r.message);
      break;
    }
    // The first limit reached, at the day interpolated within the step.
    for (std::size_t k = 0; k < limits.size(); ++k) {
      const double v = limits[k].quantity.internal(b);
      if (v < limits[k].value) continue;
      double at = day;
      if (rows.size() > 1) {
        const Row& before = rows[rows.size() - 2];
        const double v0 = limits[k].quantity.unit.to_internal(before.values[limit_column[k]]);
        if (v > v0 && v0 < limits[k].value) {
          at = before.day + (day - before.day) * (limits[k].value - v0) / (v - v0);
        }
      }
      if (!hit || at < run_length) {
        hit = k;
        run_length = at;
      }
    }
    bar.update(s + 1, failed);
    if (hit) break;
  }
  bar.finish();

  std::vector<std::string> heads = {"day"};
  for (const auto& q : *outputs) heads.push_back(q.heading());
  std::string text;
  for (std::size_t k = 0; k < heads.size(); ++k) text += (k ? "," : "") + csv_text(heads[k]);
  text += ",converged,iterations\n";
  for (const Row& row : rows) {
    text += csv_number(row.day);
    for (const double v : row.values) text += "," + csv_number(v);
    text += fmt::format(",{},{}\n", row.converged ? "yes" : "no", row.iterations);
  }
  if (!csv.empty() && !write_csv(csv, text)) return kExitFailed;

  std::string verdict;
  if (hit) {
    const Limit& l = limits[*hit];
    verdict = fmt::format("run length {:.1f} days: {} reaches its limit {} {}", run_length,
                          l.quantity.name, format_value(l.quantity.unit.from_internal(l.value)),
                          l.quantity.unit.label);
  } else if (stopped.empty()) {
    verdict = fmt::format("no limit reached in {} days", format_value(o.days));
    for (std::size_t k = 0; k < limits.size(); ++k) {
      verdict += fmt::format("; {} {} {} of {}", limits[k].quantity.name,
                             format_value(rows.back().values[limit_column[k]]),
                             limits[k].quantity.unit.label,
                             format_value(limits[k].quantity.unit.from_internal(limits[k].value)));
    }
  } else {
    verdict = "stopped: " + stopped;
  }
  if (csv != "-") {
    std::string line = fmt::format("{:>8}", "day");
    for (std::size_t k = 1; k < heads.size(); ++k) line += fmt::format(" {:>24}", heads[k]);
    fmt::print("{}  iterations\n", line);
    for (const Row& row : rows) {
      line = fmt::format("{:>8}", format_value(row.day));
      for (const double v : row.values) line += fmt::format(" {:>24}", format_value(v));
      fmt::print("{}  {:>10}\n", line, row.iterations);
    }
    fmt::print("{}: {}\n", so.cfg, verdict);
  } else {
    fmt::print(stderr, "{}: {}\n", so.cfg, verdict);
  }

  int code = stopped.empty() ? kExitOk : kExitFailed;
  if (!plot_file.empty()) {
    Plot plot;
    plot.title = fmt::format("{}: {}", std::filesystem::path(so.cfg).filename().string(), verdict);
    plot.xlabel = "time on stream (days)";
    for (std::size_t q = 0; q < outputs->size(); ++q) {
      PlotPanel panel;
      panel.ylabel = (*outputs)[q].heading();
      PlotSeries s;
      for (const Row& row : rows) {
        s.x.push_back(row.day);
        s.y.push_back(row.values[q]);
      }
      panel.series.push_back(std::move(s));
      for (std::size_t k = 0; k < limits.size(); ++k) {
        if (limit_column[k] != q) continue;
        const double v = limits[k].quantity.unit.from_internal(limits[k].value);
        panel.series.push_back(
            {fmt::format("limit {} {}", format_value(v), limits[k].quantity.unit.label),
             {0.0, rows.back().day},
             {v, v},
             true});
      }
      plot.panels.push_back(std::move(panel));
    }
    if (!draw_plot(plot, plot_file, csv != "-")) code = kExitFailed;
  }
  return run.outcome(code);
}

}  // namespace

Command add_runlength(CLI::App& app) {
  static RunLengthOptions o;
  auto* sub = app.add_subcommand(
      "runlength", "Grow the coke by its coking rate at the operating point until a limit");
  sub->add_option("file", o.study.cfg, "The CFG file")->required();
  sub->add_option("--days", o.days, "Days on stream at most")->required();
  sub->add_option("--step", o.step, "Days per step")->capture_default_str();
  sub->add_option("--limit", o.limits,
                  "Stop when a quantity reaches a value: NAME=VALUE[UNIT], e.g. MAX_TMT=1100C "
                  "or COIL_DP=2kg/cm2 (without a unit, in the host's unit)")
      ->type_name("NAME=VALUE[UNIT]");
  add_study_options(sub, o.study);
  sub->footer(
      "Examples:\n"
      "  furnace runlength examples/ETHANE.CFG --days 90 --limit MAX_TMT=1100C "
      "--limit COIL_DP=2kg/cm2 --plot run.svg\n\n"
      "Exit status 0 when every step converged (whether or not a limit was reached).");
  return {sub, [](const GlobalOptions& g) { return run_runlength(g, o); }};
}

}  // namespace furnace_cli
