// What the studies of a furnace (sweep, runlength) share: the block set up and
// initialised as furnace solve sets it up, quantities reported by name in
// engineering units, a quiet solve, a progress bar, CSV tables and plots.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "furnace_host/solver.h"
#include "units_display.h"

namespace furnace_cli {

struct StudyOptions {
  std::string cfg;
  std::vector<std::string> specs, frees, reports;
  int max_iterations = 50;
  double tolerance = 1e-8;
  std::string units = "metric";
  std::string csv;   // a file, - for standard output, empty for none
  std::string plot;  // FILE.svg or FILE.png, empty for none
  bool quiet = false;
};

// --spec, --free, --report, --csv, --plot, --units, --max-iterations,
// --tolerance and --quiet of a study command.
void add_study_options(CLI::App* sub, StudyOptions& o);
// The check of an output file's name: not a directory, in a directory that
// exists ("-", standard output, too when dash).
CLI::Validator output_file(bool dash);
// --units (described by units_help), --max-iterations, --tolerance and
// --quiet of a command that solves many cases.
void add_case_solve_options(CLI::App* sub, const char* units_help, std::string& units,
                            int& max_iterations, double& tolerance, bool& quiet);

// Set up the host and create the block of the CFG file (pressures of a metric
// plant in kg/cm2 g when the file gives them so); exit code or 0.
int open_study(Run& run, const StudyOptions& o);

// Check the CFG file's entries, initialise the block, apply the command
// line's --spec and --free, fix the variables in `varied` and check that the
// problem is square. Exit code or 0; messages are on standard error or in the
// run's log.
int initialise_study(Run& run, const StudyOptions& o, const std::vector<int64_t>& varied);

// The solver's options of --max-iterations and --tolerance.
furnace_host::SolverOptions solver_options(const StudyOptions& o);

// Newton-solve the block from its variable vector, without progress lines.
furnace_host::SolveResult solve_quietly(Run& run, const StudyOptions& o);

// A quantity a study reports: a variable of the block, MAX_TMT (the highest
// tube-metal temperature of all tubes) or YIELD_<COMPONENT> (the product's
// share of the dry effluent, wt%).
struct Quantity {
  std::string name;
  DisplayUnit unit;                                      // of the values shown
  int64_t unit_class = 0;                                // 0: none (ratios, wt%)
  std::function<double(furnace_host::Block&)> internal;  // value in the host's unit
  double shown(furnace_host::Block& b) const { return unit.from_internal(internal(b)); }
  // "MAX_TMT (C)", or the name alone without a unit.
  std::string heading() const;
};
std::optional<Quantity> find_quantity(furnace_host::Block& b, const std::string& name,
                                      UnitSystem system, std::string* error);
// The quantities of --report, or `defaults` (those the block has) without one.
// nullopt after a message on standard error for an unknown name.
std::optional<std::vector<Quantity>> report_quantities(furnace_host::Block& b,
                                                       const StudyOptions& o,
                                                       const std::vector<std::string>& defaults);

// A bar of cases done and time left on standard error, redrawn in place.
class ProgressBar {
 public:
  ProgressBar(int total, bool enabled);
  void update(int done, int failed);
  void finish();

 private:
  int m_total;
  bool m_enabled;
  std::chrono::steady_clock::time_point m_start;
};

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_text(const std::string& s);
// A number of a CSV row: full precision, empty when not finite.
std::string csv_number(double v);
// Write CSV text to the file (relative to where the command runs) or to
// standard output ("-"); false after a message when it cannot be written.
bool write_csv(const std::string& file, const std::string& text);

// The CSV or plot file named relative to where the command runs ("-" and
// "" as they are).
std::string output_path(const std::string& file);

}  // namespace furnace_cli
