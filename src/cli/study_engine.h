// What the studies compute, apart from how they are shown: the cases of a
// sweep solved by continuation, the run length stepped with the coke growing,
// the profile fetched from the furnace program, and their CSV tables. The
// command (sweep, runlength, profile) and the Python module both run these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "furnace_host/host.h"
#include "furnace_host/solver.h"
#include "study.h"
#include "units_display.h"

namespace furnace_cli {

// Told after every case or step: how many are done, how many of those did
// not converge. It may throw to end the study (the block's variables are then
// those of the case in hand).
using StudyProgress = std::function<void(int done, int failed)>;

// Solve the block from its variable vector, without progress lines.
furnace_host::SolveResult solve_study_case(furnace_host::Block& b,
                                           const furnace_host::SolverOptions& so);

// ------------------------------------------------------------ sweep

// What a sweep reports without --report (those the block has).
inline const std::vector<std::string> kSweepQuantities = {"SEVERITY_CONVERSION", "YIELD_ETHYLENE",
                                                          "YIELD_PROPYLENE", "MAX_TMT", "COIL_DP"};

// One varied variable: its name, the values of its cases as written (in
// `unit`) and in the host's unit.
struct SweepRange {
  std::string name;
  std::string unit;
  int64_t variable = 0;
  std::vector<double> shown, internal;
};

// NAME=FROM:TO:STEPS[UNIT]; nullopt with the reason, which names the option
// and the text, for a bad one.
std::optional<SweepRange> parse_range(const furnace_host::Block& b, const std::string& text,
                                      const char* option, std::string* error);

struct SweepCase {
  std::vector<std::size_t> index;  // into each range's values
  std::vector<double> outputs;     // shown units; NaN when not converged
  bool converged = false;
  int iterations = 0;
  std::string start;  // where the converged solve started
};

// The cases of one or two ranges in the order they are solved: the second
// variable runs back and forth, so that each case is next to the one it
// starts from.
std::vector<SweepCase> sweep_cases(const std::vector<SweepRange>& ranges);

// Solve every case, each from the last converged one (the block's variables
// at the start for the first). A case that fails is retried from `initial`,
// then by way of a case halfway from the last converged one; when that fails
// too it is recorded as not converged and the sweep goes on. The varied
// variables must be fixed. The block is left at the last case's solve.
void sweep_block(furnace_host::Block& b, const std::vector<SweepRange>& ranges,
                 const std::vector<Quantity>& outputs, const std::vector<double>& initial,
                 const furnace_host::SolverOptions& so, std::vector<SweepCase>& cases,
                 const StudyProgress& progress);

// Column headings of the varied variables and the outputs, with their units.
std::vector<std::string> sweep_headings(const std::vector<SweepRange>& ranges,
                                        const std::vector<Quantity>& outputs);
// case, the headings, converged, iterations, start: one row per case.
std::string sweep_csv(const std::vector<SweepRange>& ranges, const std::vector<Quantity>& outputs,
                      const std::vector<SweepCase>& cases);

// ------------------------------------------------------------ run length

// What a run length reports without --report (those the block has).
inline const std::vector<std::string> kRunLengthQuantities = {
    "MAX_TMT",        "RADIANT_WALL_TEMP", "COIL_DP",        "SEVERITY_CONVERSION",
    "YIELD_ETHYLENE", "YIELD_PROPYLENE",   "COKE_THICKNESS", "TLE_COKE_THICKNESS"};

// A quantity the run must stay below.
struct Limit {
  Quantity quantity;
  double value = 0.0;  // host's unit
  std::string text;    // as given
};
// NAME=VALUE[UNIT]; without a unit the value is in the host's unit. nullopt
// with the reason (naming the option and the text) for a bad one.
std::optional<Limit> parse_limit(furnace_host::Block& b, const std::string& text,
                                 const char* option, UnitSystem system, std::string* error);

// A coke thickness the run grows, and the coking rate it grows by.
struct Coke {
  std::size_t thickness = 0, rate = 0;  // indices into the variable vector
  std::string name;
};
// The coke thicknesses the block holds fixed, each with its coking rate; the
// names of those it computes itself (a coke profile) go to `profiled`.
std::vector<Coke> coke_of(const furnace_host::Block& b, std::vector<std::string>* profiled);

// Steps of `step` days that make up `days` (the last one may be shorter).
int run_length_steps(double days, double step);

// Add each limited quantity to the outputs unless it is there; the column of
// each limit among them.
std::vector<std::size_t> limit_columns(std::vector<Quantity>& outputs,
                                       const std::vector<Limit>& limits);

struct RunLengthRow {
  double day = 0.0;
  std::vector<double> values;  // shown units
  bool converged = false;
  int iterations = 0;
};

struct RunLength {
  std::vector<RunLengthRow> rows;
  std::optional<std::size_t> hit;  // the limit reached first
  double run_length = 0.0;         // days, when a limit was reached
  std::string stopped;             // why the run ended early, else empty
  int failed = 0;                  // steps that did not converge
};

// Solve the block at its operating point, then grow the coke over each step
// and solve again from the previous point, until a limit is reached (the day
// interpolated within the step), a step fails or the days are over.
RunLength run_length_block(furnace_host::Block& b, const std::vector<Coke>& coke,
                           const std::vector<Limit>& limits, const std::vector<Quantity>& outputs,
                           const std::vector<std::size_t>& limit_column, double days, double step,
                           const furnace_host::SolverOptions& so, const StudyProgress& progress);

// "run length 41.3 days: MAX_TMT reaches its limit 1100 C", "no limit reached
// in 90 days; ..." or "stopped: ...".
std::string run_length_verdict(const RunLength& r, const std::vector<Limit>& limits,
                               const std::vector<std::size_t>& limit_column, double days);

// day, the outputs' headings, converged, iterations: one row per step.
std::string run_length_csv(const std::vector<Quantity>& outputs,
                           const std::vector<RunLengthRow>& rows);

// ------------------------------------------------------------ profile

// A column of a profile row, with its unit (the furnace program's units).
struct ProfileColumn {
  const char* name;
  const char* unit;
};
// The columns of a profile row, in order.
const std::vector<ProfileColumn>& profile_columns();
// "gas_temp (C)", or the name alone without a unit.
std::string profile_heading(const ProfileColumn& c);

// The furnace program's profile of its last calculation: rows of
// profile_columns().size() values; empty with the reason when there is none.
std::vector<double> read_profile(std::string* why);

// The rows of the coil (exchangers false) or of the exchangers (true), in
// their order: column "section" is 0 for the coil, t for exchanger t.
std::vector<double> section_rows(const std::vector<double>& table, bool exchangers);
// The exchangers' numbers, in row order.
std::vector<int> exchanger_numbers(const std::vector<double>& table);
// Where each tube after the first begins along the coil, m (the coil's rows).
std::vector<double> tube_boundaries(const std::vector<double>& table);

// Every column, a heading row then one row per point.
std::string profile_csv(const std::vector<double>& table);

}  // namespace furnace_cli
