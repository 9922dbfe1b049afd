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
#include "study_engine.h"

namespace furnace_cli {
namespace {

// All times are in days. The zero for days is no usable default: --days is required, and
// run_runlength() refuses zero.
struct RunLengthOptions {
  StudyOptions study;
  double days = 0.0;
  double step = 1.0;
  std::vector<std::string> limits;
};

// Checks run from cheap to costly: the options, then names and limits against the block, then
// initialisation, then the steps. A mistake on the command line therefore ends the run before the
// long calculation.
int run_runlength(const GlobalOptions& g, RunLengthOptions o) {
  StudyOptions& so = o.study;
  // Output names are settled before the study is opened, since Run::create() moves the current
  // directory to that of the CFG file.
  const std::string csv = output_path(so.csv);
  const std::string plot_file = output_path(so.plot);
  // Written as !(x > 0) so that NaN, for which every comparison is false, is refused together with
  // zero and negative numbers; isfinite refuses infinity.
  if (!(o.days > 0.0) || !std::isfinite(o.days) || !(o.step > 0.0) || !std::isfinite(o.step)) {
    fmt::print(stderr, "furnace: runlength: --days and --step must be positive numbers\n");
    return kExitUsage;
  }
  // 90 days in steps of 1 are 90 steps; 365 days in steps of 0.001 would be 365000 and are
  // refused. Exactly 100000 is accepted.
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
  // Limits can be read only now, as parse_limit() takes the opened block to read them against.
  for (const auto& text : o.limits) {
    std::string error;
    auto l = parse_limit(b, text, "--limit", system, &error);
    if (!l) {
      fmt::print(stderr, "furnace: {}\n", error);
      return kExitUsage;
    }
    limits.push_back(std::move(*l));
  }
  auto outputs = report_quantities(b, so, kRunLengthQuantities);
  if (!outputs) return kExitUsage;
  // Each limited quantity is among the outputs.
  const std::vector<std::size_t> limit_column = limit_columns(*outputs, limits);
  if (const int rc = initialise_study(run, so, {}); rc != 0) return rc;
  std::vector<std::string> profiled;
  const std::vector<Coke> coke = coke_of(b, &profiled);
  // With nothing that grows, every step would repeat the same point. Leaving through outcome()
  // also shows the messages gathered so far.
  if (coke.empty()) {
    fmt::print(stderr, "furnace: {}: the block holds no coke thickness fixed to grow\n", so.cfg);
    return run.outcome(kExitFailed);
  }
  // Only a note: the run goes on with these tubes following the profile.
  if (!profiled.empty()) {
    std::string names;
    for (const auto& n : profiled) names += (names.empty() ? "" : ", ") + n;
    fmt::print(stderr,
               "furnace: note: {} follow the coke profile of the last tube's thickness "
               "(COKE PROFILE = USER grows every tube by its own coking rate)\n",
               names);
  }

  const int steps = run_length_steps(o.days, o.step);
  ProgressBar bar(steps + 1, !so.quiet);
  // The result holds rows, one value per output in each, and stopped, a text that is empty unless
  // the run broke off.
  const RunLength result =
      run_length_block(b, coke, limits, *outputs, limit_column, o.days, o.step, solver_options(so),
                       [&](int done, int failed) { bar.update(done, failed); });
  bar.finish();
  const std::vector<RunLengthRow>& rows = result.rows;
  const std::string& stopped = result.stopped;

  std::vector<std::string> heads = {"day"};
  for (const auto& q : *outputs) heads.push_back(q.heading());
  // Written before the verdict and the exit code are worked out, so a run that broke off still
  // leaves the rows it reached.
  if (!csv.empty() && !write_csv(csv, run_length_csv(*outputs, rows))) return kExitFailed;

  const std::string verdict = run_length_verdict(result, limits, limit_column, o.days);
  // With "-" the CSV takes standard output, so the table is left out and the verdict goes to
  // standard error.
  if (csv != "-") {
    std::string line = fmt::format("{:>8}", "day");
    // Starts at 1 because heads[0], the day, is already in the line with its narrower width.
    // heads[k] stands over row.values[k - 1].
    for (std::size_t k = 1; k < heads.size(); ++k) line += fmt::format(" {:>24}", heads[k]);
    fmt::print("{}  iterations\n", line);
    for (const RunLengthRow& row : rows) {
      line = fmt::format("{:>8}", format_value(row.day));
      for (const double v : row.values) line += fmt::format(" {:>24}", format_value(v));
      fmt::print("{}  {:>10}\n", line, row.iterations);
    }
    fmt::print("{}: {}\n", so.cfg, verdict);
  } else {
    fmt::print(stderr, "{}: {}\n", so.cfg, verdict);
  }

  // Reaching a limit is a proper end of the study, as the help text promises; only a text in
  // stopped makes the code a failure.
  int code = stopped.empty() ? kExitOk : kExitFailed;
  if (!plot_file.empty()) {
    Plot plot;
    plot.title = fmt::format("{}: {}", std::filesystem::path(so.cfg).filename().string(), verdict);
    plot.xlabel = "time on stream (days)";
    for (std::size_t q = 0; q < outputs->size(); ++q) {
      PlotPanel panel;
      panel.ylabel = (*outputs)[q].heading();
      PlotSeries s;
      for (const RunLengthRow& row : rows) {
        s.x.push_back(row.day);
        s.y.push_back(row.values[q]);
      }
      panel.series.push_back(std::move(s));
      // Each limit on this quantity becomes a level line of two points, from day 0 to the last day
      // reached. Several limits on one quantity share the panel.
      for (std::size_t k = 0; k < limits.size(); ++k) {
        if (limit_column[k] != q) continue;
        // A limit is held in the internal unit, so it is converted to the unit of the panel's
        // heading before it is drawn.
        const double v = limits[k].quantity.unit.from_internal(limits[k].value);
        panel.series.push_back(
            {fmt::format("limit {} {}", format_value(v), limits[k].quantity.unit.label),
             {0.0, rows.back().day},
             {v, v},
             true});
      }
      plot.panels.push_back(std::move(panel));
    }
    // A failed plot changes the exit code but does not return, so the messages are still reported
    // below.
    if (!draw_plot(plot, plot_file, csv != "-")) code = kExitFailed;
  }
  return run.outcome(code);
}

}  // namespace

Command add_runlength(CLI::App& app) {
  // Static because the parser keeps references to these fields and fills them after this function
  // has returned; the returned action reads them later still.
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
