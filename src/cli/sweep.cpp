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
#include "study_engine.h"

namespace furnace_cli {
namespace {

// The --vary texts are kept as typed because they can be parsed only once the block is open and
// its variables are known.
struct SweepOptions {
  StudyOptions study;
  std::vector<std::string> varies;
};

// The options are taken by value, so changes made through so do not reach the static copy held in
// add_sweep. The steps depend on each other: open the block, check the options against it,
// initialise, solve the cases, then write the results.
int run_sweep(const GlobalOptions& g, SweepOptions o) {
  StudyOptions& so = o.study;
  const std::string csv = output_path(so.csv);
  const std::string plot_file = output_path(so.plot);
  Run run(g);
  if (const int rc = open_study(run, so); rc != 0) return rc;
  auto& b = run.block();
  // sweep_cases orders one or two ranges, and the plot below has a place for just two variables.
  if (o.varies.size() > 2) {
    fmt::print(stderr, "furnace: sweep: at most two --vary (a grid of two variables)\n");
    return kExitUsage;
  }
  std::vector<SweepRange> ranges;
  for (const auto& text : o.varies) {
    std::string error;
    auto r = parse_range(b, text, "--vary", &error);
    if (!r) {
      fmt::print(stderr, "furnace: {}\n", error);
      return kExitUsage;
    }
    for (const auto& other : ranges) {
      // Compares variable numbers, not the option texts. Two ranges on one variable would both set
      // the same value in each case.
      if (other.variable == r->variable) {
        fmt::print(stderr, "furnace: --vary {}: {} is varied twice\n", text, r->name);
        return kExitUsage;
      }
    }
    ranges.push_back(std::move(*r));
  }
  // The ranges and the report list are checked before initialise_study, so a bad option ends the
  // command before that work starts.
  const auto outputs = report_quantities(b, so, kSweepQuantities);
  if (!outputs) return kExitUsage;
  // initialise_study is told which variables vary, since sweep_block requires them to be fixed.
  std::vector<int64_t> varied;
  for (const auto& r : ranges) varied.push_back(r.variable);
  if (const int rc = initialise_study(run, so, varied); rc != 0) return rc;

  std::vector<SweepCase> cases = sweep_cases(ranges);
  const std::size_t n1 = ranges.size() > 1 ? ranges[1].internal.size() : 1;
  // A copy, taken after initialisation and before the first case, because solving changes the
  // block's variables. sweep_block returns to this point when a case fails from its neighbour.
  const std::vector<double> initial(b.x().begin(), b.x().end());
  ProgressBar bar(static_cast<int>(cases.size()), !so.quiet);
  sweep_block(b, ranges, *outputs, initial, solver_options(so), cases,
              [&](int done, int failed) { bar.update(done, failed); });
  bar.finish();
  const auto failed = static_cast<std::size_t>(
      std::count_if(cases.begin(), cases.end(), [](const SweepCase& c) { return !c.converged; }));

  // The table, CSV and plot.
  const std::vector<std::string> heads = sweep_headings(ranges, *outputs);
  // The CSV is written first, and a failure to write it returns before the table and the plot.
  const std::string text = sweep_csv(ranges, *outputs, cases);
  if (!csv.empty() && !write_csv(csv, text)) return kExitFailed;
  // A CSV path of "-" leaves out the table and the count of converged cases.
  if (csv != "-") {
    std::string line = fmt::format("{:>5}", "case");
    for (const auto& h : heads) line += fmt::format(" {:>24}", h);
    fmt::print("{}  converged  iterations\n", line);
    // Rows follow the order of solving, so with two ranges the second variable rises and falls in
    // turn. Each row has the varied values and then the outputs, matching heads; outputs of a
    // failed case are NaN and print as "-".
    for (std::size_t n = 0; n < cases.size(); ++n) {
      const SweepCase& c = cases[n];
      line = fmt::format("{:>5}", n + 1);
      for (std::size_t k = 0; k < ranges.size(); ++k) {
        line += fmt::format(" {:>24}", format_value(ranges[k].shown[c.index[k]]));
      }
      for (const double v : c.outputs) line += fmt::format(" {:>24}", format_value(v));
      fmt::print("{}  {:>9}  {:>10}\n", line, c.converged ? "yes" : "no", c.iterations);
    }
    fmt::print("{}: {} of {} cases converged\n", so.cfg, cases.size() - failed, cases.size());
  }

  // One failed case is enough for the failing exit status, but the plot is still drawn from the
  // whole set of cases.
  int code = failed ? kExitFailed : kExitOk;
  if (!plot_file.empty()) {
    Plot plot;
    plot.title = fmt::format("{}: sweep of {}", std::filesystem::path(so.cfg).filename().string(),
                             ranges[0].name);
    if (ranges.size() > 1) plot.title += " and " + ranges[1].name;
    plot.xlabel = heads[0];
    // One panel per output, with the first variable along x and one curve per value of the second.
    // Two outputs over a grid with three values of the second variable give two panels of three
    // curves; a single range has n1 = 1 and one untitled curve.
    for (std::size_t q = 0; q < outputs->size(); ++q) {
      PlotPanel panel;
      panel.ylabel = (*outputs)[q].heading();
      for (std::size_t j = 0; j < n1; ++j) {
        PlotSeries s;
        if (ranges.size() > 1) {
          s.title = fmt::format("{} = {}{}", ranges[1].name, format_value(ranges[1].shown[j]),
                                ranges[1].unit.empty() ? "" : " " + ranges[1].unit);
        }
        for (const SweepCase& c : cases) {
          // Picks the cases of one curve out of the grid. Failed cases stay in with a NaN y value.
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

// The options are static because the parser keeps references to them and fills them after this
// function has returned. The returned callback reads them when the command runs, by which time
// parsing must be done.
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
