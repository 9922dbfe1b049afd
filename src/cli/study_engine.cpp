// The computations of sweep, runlength and profile.
#include "study_engine.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "cli.h"
#include "furnace_program.h"

namespace furnace_cli {
namespace {

// Unit classes of coke thickness and of the coking rate.
constexpr int64_t kClassCokeThickness = 17;
// Passed to internal_unit to learn the unit in which the host holds the values; grow converts from
// it and back.
constexpr int64_t kClassCokingRate = 25;

// Grow each coke thickness by its rate over `days`; false with the reason
// when a rate or thickness cannot be converted or is not finite.
bool grow(furnace_host::Block& b, const std::vector<Coke>& coke, double days, std::string* why) {
  const std::string length = furnace_host::internal_unit(kClassCokeThickness);
  const std::string rate = furnace_host::internal_unit(kClassCokingRate);
  for (const Coke& c : coke) {
    // Both values go through mm and mm/day so that they can be added, whatever units the host
    // keeps them in.
    const auto mm = furnace_host::convert_value(b.x()[c.thickness], length, "MM", why);
    const auto per_day = furnace_host::convert_value(b.x()[c.rate], rate, "MM/DAY", why);
    if (!mm || !per_day) return false;
    // Stops a bad rate before it gets into x and spoils the next solve.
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

// The table is stored row by row. Columns count from 1, as the FP_PROF_ constants do, and rows
// from 0.
double cell(const std::vector<double>& t, std::size_t row, int col) {
  return t[row * FP_PROF_COLS + static_cast<std::size_t>(col - 1)];
}

}  // namespace

// The solve starts from the values in b.x() and its result is read from there, so callers set the
// starting point in x first.
furnace_host::SolveResult solve_study_case(furnace_host::Block& b,
                                           const furnace_host::SolverOptions& so) {
  auto r = furnace_host::solve_block(b, so);
  furnace_host::flush_units();
  return r;
}

// ------------------------------------------------------------ sweep

std::optional<SweepRange> parse_range(const furnace_host::Block& b, const std::string& text,
                                      const char* option, std::string* error) {
  // Sets the message and returns nullopt in one expression, which converts to the function's
  // return type.
  const auto bad = [&](const std::string& why) {
    *error = fmt::format("{} {}: {}", option, text, why);
    return std::nullopt;
  };
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return bad("expected NAME=FROM:TO:STEPS[UNIT]");
  SweepRange r;
  r.name = text.substr(0, eq);
  const std::string rest = text.substr(eq + 1);
  const auto c1 = rest.find(':');
  // A missing first colon is passed on as npos, so the one test below catches both missing colons.
  const auto c2 = c1 == std::string::npos ? c1 : rest.find(':', c1 + 1);
  if (c2 == std::string::npos) return bad("expected NAME=FROM:TO:STEPS[UNIT]");
  const std::string from = rest.substr(0, c1), to = rest.substr(c1 + 1, c2 - c1 - 1);
  const std::string tail = rest.substr(c2 + 1);
  // The tail holds STEPS and the unit without a separator: in 5C the digits give 5 steps and the
  // rest is the unit C.
  std::size_t digits = 0;
  while (digits < tail.size() && std::isdigit(static_cast<unsigned char>(tail[digits]))) ++digits;
  // Six digits at most keep std::stoi from overflowing; the range itself is checked after it.
  if (digits == 0 || digits > 6) return bad("STEPS must be a whole number of cases, 1 to 100000");
  const int steps = std::stoi(tail.substr(0, digits));
  if (steps < 1 || steps > 100000) return bad("STEPS must be a whole number of cases, 1 to 100000");
  r.unit = tail.substr(digits);
  // When only blanks are left, the search gives npos and the erase empties the unit.
  r.unit.erase(0, r.unit.find_first_not_of(' '));
  // The whole text must be used up, so a unit written after FROM or TO is refused, as are an empty
  // text, inf and nan.
  auto number = [](const std::string& s, double* v) {
    char* end = nullptr;
    *v = std::strtod(s.c_str(), &end);
    return end != s.c_str() && *end == '\0' && std::isfinite(*v);
  };
  double f = 0.0, t = 0.0;
  if (!number(from, &f) || !number(to, &t)) return bad("FROM and TO must be finite numbers");
  // Each end is put together again as NAME=VALUE with the unit, so that parse_assignment finds the
  // variable and converts the value as it does for --spec. It writes *error itself.
  const auto af = parse_assignment(b, r.name + "=" + from + r.unit, option, error);
  if (!af) return std::nullopt;
  const auto at = parse_assignment(b, r.name + "=" + to + r.unit, option, error);
  if (!at) return std::nullopt;
  r.variable = af->variable;
  for (int i = 0; i < steps; ++i) {
    // Both ends are included: 800:840:5 gives 800, 810, 820, 830, 840. A single step takes FROM
    // alone, which also avoids 0 / 0.
    const double s = steps == 1 ? 0.0 : static_cast<double>(i) / (steps - 1);
    r.shown.push_back(f + s * (t - f));
    // The same fraction s is used for both lists, so shown[i] and internal[i] are the same point
    // as long as the unit conversion is linear.
    r.internal.push_back(af->value + s * (at->value - af->value));
  }
  return r;
}

// Makes the grid of one or two ranges, the first one varying slowest. A case gets indexes for two
// ranges at most, while sweep_block reads one for each range, so do not pass more than two.
std::vector<SweepCase> sweep_cases(const std::vector<SweepRange>& ranges) {
  std::vector<SweepCase> cases;
  if (ranges.empty()) return cases;
  const std::size_t n0 = ranges[0].internal.size();
  const std::size_t n1 = ranges.size() > 1 ? ranges[1].internal.size() : 1;
  for (std::size_t i = 0; i < n0; ++i) {
    for (std::size_t j = 0; j < n1; ++j) {
      SweepCase c;
      c.index.push_back(i);
      // Every other row runs backwards, so that neighbouring cases differ by one step in one
      // variable and the previous solution is a near start. With 2 by 3 points the order is (0,0),
      // (0,1), (0,2), (1,2), (1,1), (1,0).
      if (ranges.size() > 1) c.index.push_back(i % 2 == 0 ? j : n1 - 1 - j);
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

// Solves the cases in order, trying up to three ways for each: from the last converged point, from
// `initial`, and by way of a point halfway. The ranges' variables must already be fixed. `cases`
// must come fresh from sweep_cases, since outputs and iterations are added to and convergence is
// read from `start`.
void sweep_block(furnace_host::Block& b, const std::vector<SweepRange>& ranges,
                 const std::vector<Quantity>& outputs, const std::vector<double>& initial,
                 const furnace_host::SolverOptions& so, std::vector<SweepCase>& cases,
                 const StudyProgress& progress) {
  std::vector<double> last(b.x().begin(), b.x().end());  // the last converged point
  // The whole vector is restored before each attempt, so nothing of a failed solve remains in the
  // next one. The case's values are written after the copy, which would otherwise overwrite them.
  auto set_case = [&](const std::vector<double>& start, const std::vector<double>& values) {
    std::copy(start.begin(), start.end(), b.x().begin());
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      b.x()[static_cast<std::size_t>(ranges[k].variable - 1)] = values[k];
    }
  };
  int failed = 0, done = 0;
  for (SweepCase& c : cases) {
    std::vector<double> target, from;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      target.push_back(ranges[k].internal[c.index[k]]);
      // The values at the last converged point are not always those of the previous case, as that
      // one may have failed.
      from.push_back(last[static_cast<std::size_t>(ranges[k].variable - 1)]);
    }
    auto attempt = [&](const std::vector<double>& start, const std::vector<double>& values) {
      set_case(start, values);
      const auto r = solve_study_case(b, so);
      // Adds up the iterations of all attempts at the case, including those that failed.
      c.iterations += r.iterations;
      return r.converged;
    };
    if (attempt(last, target)) {
      // Until a case has converged, done equals failed and `last` is still the state of the block
      // on entry, hence "initial".
      c.start = done > failed ? "previous" : "initial";
    } else if (attempt(initial, target)) {
      c.start = "initial";
    } else {
      std::vector<double> half;
      // Moves each variable half the way: from 800 to a target of 840 the intermediate solve is at
      // 820. The step is halved once only.
      for (std::size_t k = 0; k < target.size(); ++k) half.push_back(0.5 * (from[k] + target[k]));
      if (attempt(last, half)) {
        // A copy is needed because `attempt` writes into x, the vector being read here.
        const std::vector<double> mid(b.x().begin(), b.x().end());
        if (attempt(mid, target)) c.start = "halved step";
      }
    }
    // `start` is set only after a solve at the target itself, so a converged halfway point alone
    // does not count.
    c.converged = !c.start.empty();
    if (c.converged) {
      // Must come after a converged solve only: a failed case leaves `last` alone, and the next
      // case starts from good values.
      last.assign(b.x().begin(), b.x().end());
      for (const auto& q : outputs) c.outputs.push_back(q.shown(b));
    } else {
      ++failed;
      // One NAN per output keeps the columns of the row in place; csv_number writes them as empty
      // cells.
      c.outputs.assign(outputs.size(), NAN);
    }
    ++done;
    if (progress) progress(done, failed);
  }
}

std::vector<std::string> sweep_headings(const std::vector<SweepRange>& ranges,
                                        const std::vector<Quantity>& outputs) {
  std::vector<std::string> heads;
  for (const auto& r : ranges)
    heads.push_back(r.unit.empty() ? r.name : r.name + " (" + r.unit + ")");
  for (const auto& q : outputs) heads.push_back(q.heading());
  return heads;
}

// The columns are the case number from 1, the ranges, the outputs and the solve's state. The
// ranges are written from `shown`, in the unit the user gave, not in the host's unit.
std::string sweep_csv(const std::vector<SweepRange>& ranges, const std::vector<Quantity>& outputs,
                      const std::vector<SweepCase>& cases) {
  std::string text = "case";
  for (const auto& h : sweep_headings(ranges, outputs)) text += "," + csv_text(h);
  text += ",converged,iterations,start\n";
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const SweepCase& c = cases[n];
    text += std::to_string(n + 1);
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      text += "," + csv_number(ranges[k].shown[c.index[k]]);
    }
    for (const double v : c.outputs) text += "," + csv_number(v);
    text += fmt::format(",{},{},{}\n", c.converged ? "yes" : "no", c.iterations,
                        c.converged ? c.start : "");
  }
  return text;
}

// ------------------------------------------------------------ run length

std::optional<Limit> parse_limit(furnace_host::Block& b, const std::string& text,
                                 const char* option, UnitSystem system, std::string* error) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = fmt::format("{} {}: expected NAME=VALUE[UNIT]", option, text);
    return std::nullopt;
  }
  Limit l;
  l.text = text;
  std::string why;
  auto q = find_quantity(b, text.substr(0, eq), system, &why);
  if (!q) {
    *error = fmt::format("{} {}: {}", option, text, why);
    return std::nullopt;
  }
  const std::string rest = text.substr(eq + 1);
  char* end = nullptr;
  // strtod stops at the first character that is not part of the number, and what follows is the
  // unit: 1100 C gives 1100 and C.
  const double v = std::strtod(rest.c_str(), &end);
  if (end == rest.c_str() || !std::isfinite(v)) {
    *error = fmt::format("{} {}: the value is not a finite number", option, text);
    return std::nullopt;
  }
  std::string unit(end);
  unit.erase(0, unit.find_first_not_of(' '));
  // If nothing but blanks was there, npos + 1 wraps round to 0 and the unit stays empty.
  unit.erase(unit.find_last_not_of(' ') + 1);
  l.value = v;
  if (!unit.empty()) {
    // Class 0 marks ratios and wt%, which have no unit to convert from.
    const std::string internal = q->unit_class ? furnace_host::internal_unit(q->unit_class) : "";
    if (internal.empty()) {
      *error = fmt::format("{} {}: {} takes no unit (give the value alone, {})", option, text,
                           q->name, q->unit.label.empty() ? "a ratio" : q->unit.label);
      return std::nullopt;
    }
    if (!furnace_host::unit_info(unit, &why)) {
      *error = fmt::format("{} {}: {}", option, text, why);
      return std::nullopt;
    }
    // A known unit can still be of the wrong kind, such as a pressure for a temperature, so the
    // class is checked before converting.
    if (!furnace_host::unit_fits_class(unit, q->unit_class)) {
      *error = fmt::format("{} {}: {} is not a unit of {} (a {})", option, text, unit, q->name,
                           quantity_name(q->unit_class));
      return std::nullopt;
    }
    const auto c = furnace_host::convert_value(v, unit, internal, &why);
    if (!c) {
      *error = fmt::format("{} {}: {}", option, text, why);
      return std::nullopt;
    }
    l.value = *c;
  }
  // Moved only at the end, as the messages above still use q.
  l.quantity = std::move(*q);
  return l;
}

// Pairs each fixed coke thickness with the variable of its rate. A thickness that is not fixed is
// a result of the block and cannot be grown from outside, so its name goes to `profiled` instead.
// `profiled` must not be null.
std::vector<Coke> coke_of(const furnace_host::Block& b, std::vector<std::string>* profiled) {
  std::vector<Coke> out;
  // The last radiant tube's rate belongs to COKE_THICKNESS.
  std::string last_rate;
  // Ends with the highest tube number reached without a gap.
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
    // TUBE_2_COKE_THICKNESS is paired with TUBE_2_COKING_RATE; the bare name has no prefix and
    // takes last_rate.
    const std::string rate =
        name == suffix ? last_rate : name.substr(0, name.size() - suffix.size()) + "COKING_RATE";
    const auto k = rate.empty() ? std::nullopt : b.find_variable(rate);
    // A thickness without a rate variable is passed over and so stays constant through the run.
    if (!k) continue;
    out.push_back({static_cast<std::size_t>(i - 1), static_cast<std::size_t>(*k - 1), name});
  }
  return out;
}

int run_length_steps(double days, double step) {
  // A part step at the end counts as a step: 100 days in steps of 30 take 4, the last of 10 days.
  // The small subtraction keeps a quotient that rounding left just above a whole number from
  // adding an empty step.
  return static_cast<int>(std::ceil(days / step - 1e-9));
}

// Gives the column of `outputs` for each limit, adding the quantities that are not reported yet.
// Call it before run_length_block, whose rows have one value per output and are read back through
// these columns. Limits on the same quantity share a column.
std::vector<std::size_t> limit_columns(std::vector<Quantity>& outputs,
                                       const std::vector<Limit>& limits) {
  std::vector<std::size_t> limit_column;
  for (const Limit& l : limits) {
    auto at = std::find_if(outputs.begin(), outputs.end(),
                           [&](const Quantity& q) { return q.name == l.quantity.name; });
    if (at == outputs.end()) {
      outputs.push_back(l.quantity);
      // push_back can move the vector's elements, so the old iterator must not be used any more.
      at = outputs.end() - 1;
    }
    limit_column.push_back(static_cast<std::size_t>(at - outputs.begin()));
  }
  return limit_column;
}

// Solves at day 0 and then alternates between growing the coke and solving, until a limit is
// reached, something fails or `days` are over. Each solve starts from the previous solution with
// the thicker coke. The thicknesses in `coke` must be fixed variables, or the solve would change
// them.
RunLength run_length_block(furnace_host::Block& b, const std::vector<Coke>& coke,
                           const std::vector<Limit>& limits, const std::vector<Quantity>& outputs,
                           const std::vector<std::size_t>& limit_column, double days, double step,
                           const furnace_host::SolverOptions& so, const StudyProgress& progress) {
  RunLength out;
  auto& rows = out.rows;
  const int steps = run_length_steps(days, step);
  double day = 0.0;
  for (int s = 0; s <= steps; ++s) {
    if (s > 0) {
      // Shortens the last step so that the run does not go past `days`.
      const double dt = std::min(step, days - day);
      std::string why;
      if (!grow(b, coke, dt, &why)) {
        out.stopped = fmt::format("the coke could not grow at day {}: {}", format_value(day), why);
        break;
      }
      // The last day is set and not summed, so rounding errors of the steps do not show in it.
      day = s == steps ? days : day + dt;
    }
    const auto r = solve_study_case(b, so);
    RunLengthRow row;
    row.day = day;
    row.converged = r.converged;
    row.iterations = r.iterations;
    for (const auto& q : outputs) row.values.push_back(r.converged ? q.shown(b) : NAN);
    rows.push_back(row);
    // The row is kept, with NAN values, so the table shows where the run ended. The rates are no
    // solution now, so the coke cannot be grown further.
    if (!r.converged) {
      ++out.failed;
      if (progress) progress(s + 1, out.failed);
      out.stopped =
          fmt::format("the block did not converge at day {} ({})", format_value(day), r.message);
      break;
    }
    // The first limit reached, at the day interpolated within the step.
    for (std::size_t k = 0; k < limits.size(); ++k) {
      const double v = limits[k].quantity.internal(b);
      if (v < limits[k].value) continue;
      double at = day;
      // A limit already reached at day 0 has no earlier row and gives a run length of 0.
      if (rows.size() > 1) {
        const RunLengthRow& before = rows[rows.size() - 2];
        // Rows hold display units, so the earlier value is converted back before it is compared
        // with the limit.
        const double v0 = limits[k].quantity.unit.to_internal(before.values[limit_column[k]]);
        if (v > v0 && v0 < limits[k].value) {
          // Linear between the two rows: with 1080 at day 30, 1110 at day 40 and a limit of 1100,
          // the day is 30 + 10 * 20 / 30 = 36.7.
          at = before.day + (day - before.day) * (limits[k].value - v0) / (v - v0);
        }
      }
      // Several limits can be passed within one step, and the earliest day wins. On a tie the
      // limit given first is kept.
      if (!out.hit || at < out.run_length) {
        out.hit = k;
        out.run_length = at;
      }
    }
    if (progress) progress(s + 1, out.failed);
    if (out.hit) break;
  }
  return out;
}

std::string run_length_verdict(const RunLength& r, const std::vector<Limit>& limits,
                               const std::vector<std::size_t>& limit_column, double days) {
  std::string verdict;
  if (r.hit) {
    const Limit& l = limits[*r.hit];
    verdict = fmt::format("run length {:.1f} days: {} reaches its limit {} {}", r.run_length,
                          l.quantity.name, format_value(l.quantity.unit.from_internal(l.value)),
                          l.quantity.unit.label);
  } else if (r.stopped.empty()) {
    // Neither a hit nor a stop means that every row converged, so the last row holds the values at
    // the final day.
    verdict = fmt::format("no limit reached in {} days", format_value(days));
    for (std::size_t k = 0; k < limits.size(); ++k) {
      verdict += fmt::format("; {} {} {} of {}", limits[k].quantity.name,
                             format_value(r.rows.back().values[limit_column[k]]),
                             limits[k].quantity.unit.label,
                             format_value(limits[k].quantity.unit.from_internal(limits[k].value)));
    }
  } else {
    verdict = "stopped: " + r.stopped;
  }
  return verdict;
}

std::string run_length_csv(const std::vector<Quantity>& outputs,
                           const std::vector<RunLengthRow>& rows) {
  std::vector<std::string> heads = {"day"};
  for (const auto& q : outputs) heads.push_back(q.heading());
  std::string text;
  for (std::size_t k = 0; k < heads.size(); ++k) text += (k ? "," : "") + csv_text(heads[k]);
  text += ",converged,iterations\n";
  for (const RunLengthRow& row : rows) {
    text += csv_number(row.day);
    for (const double v : row.values) text += "," + csv_number(v);
    text += fmt::format(",{},{}\n", row.converged ? "yes" : "no", row.iterations);
  }
  return text;
}

// ------------------------------------------------------------ profile

const std::vector<ProfileColumn>& profile_columns() {
  // In the order of the furnace program's FP_PROF_x (column x - 1).
  static const std::vector<ProfileColumn> columns = {
      {"section", ""},
      {"tube", ""},
      {"length", "m"},
      {"gas_temp", "C"},
      {"inner_wall_temp", "C"},
      {"outer_metal_temp", "C"},
      {"heat_flux", "kcal/h/m2"},
      {"pressure", "kg/cm2"},
      {"velocity", "m/s"},
      {"residence_time", "s"},
      {"conversion", "wt%"},
      {"yield_hydrogen", "wt%"},
      {"yield_methane", "wt%"},
      {"yield_acetylene", "wt%"},
      {"yield_ethylene", "wt%"},
      {"yield_ethane", "wt%"},
      {"yield_propylene", "wt%"},
      {"yield_butadiene", "wt%"},
      {"yield_benzene", "wt%"},
      {"coke_thickness", "mm"},
      {"coking_rate", "mm/30d"},
  };
  // Fails the build when the number of columns changes, since profile_csv takes one value per
  // heading and would otherwise put values under the wrong name.
  static_assert(FP_PROF_COLS == 21, "a profile column without a name");
  return columns;
}

std::string profile_heading(const ProfileColumn& c) {
  // The unit is a C string, so its first character is zero when there is none: "length (m)", but
  // plain "tube".
  return *c.unit ? fmt::format("{} ({})", c.name, c.unit) : std::string(c.name);
}

// Returns the table row by row, FP_PROF_COLS values each, or an empty vector with the reason in
// *why. The routine is looked up by name at run time, as a furnace program may not have it.
std::vector<double> read_profile(std::string* why) {
  auto* fn = reinterpret_cast<fp_profile_fn>(furnace_host::find_routine(FP_NAME_PROFILE));
  if (fn == nullptr) {
    *why = "the furnace program keeps no profile (it has no routine " FP_NAME_PROFILE ")";
    return {};
  }
  int64_t capacity = 0, rows = 0;
  int32_t iret = 0;
  // Called first with no room and no table, just to learn the number of rows.
  fn(&capacity, nullptr, &rows, &iret);
  if (iret < FP_OK || rows <= 0) {
    *why = fmt::format("the furnace program's last coil calculation failed (IRET {})", iret);
    return {};
  }
  std::vector<double> table(static_cast<std::size_t>(rows) * FP_PROF_COLS);
  capacity = rows;
  fn(&capacity, table.data(), &rows, &iret);
  // The row count must be the same in both calls, or the table would be partly unfilled or cut
  // short.
  if (iret < FP_OK || static_cast<std::size_t>(rows) * FP_PROF_COLS != table.size()) {
    *why = fmt::format("the furnace program's profile changed while it was read (IRET {})", iret);
    return {};
  }
  return table;
}

std::vector<double> section_rows(const std::vector<double>& t, bool exchangers) {
  std::vector<double> out;
  const std::size_t n = t.size() / FP_PROF_COLS;
  for (std::size_t i = 0; i < n; ++i) {
    // Section 0 is the coil, other numbers are exchangers. The rows chosen keep their order.
    if ((cell(t, i, FP_PROF_SECTION) != 0.0) == exchangers) {
      const auto first = t.begin() + static_cast<std::ptrdiff_t>(i * FP_PROF_COLS);
      out.insert(out.end(), first, first + FP_PROF_COLS);
    }
  }
  return out;
}

std::vector<int> exchanger_numbers(const std::vector<double>& t) {
  std::vector<int> out;
  const std::size_t n = t.size() / FP_PROF_COLS;
  for (std::size_t i = 0; i < n; ++i) {
    const auto s = static_cast<int>(cell(t, i, FP_PROF_SECTION));
    // Only a repeat of the number just before is dropped: sections 0, 0, 1, 1, 2 give 1, 2. This
    // relies on the rows of an exchanger standing together.
    if (s != 0 && (out.empty() || out.back() != s)) out.push_back(s);
  }
  return out;
}

std::vector<double> tube_boundaries(const std::vector<double>& all) {
  // Exchanger rows are removed first, so that their tube numbers do not add boundaries.
  const std::vector<double> t = section_rows(all, false);
  std::vector<double> out;
  const std::size_t n = t.size() / FP_PROF_COLS;
  for (std::size_t i = 1; i < n; ++i) {
    if (cell(t, i, FP_PROF_TUBE) != cell(t, i - 1, FP_PROF_TUBE)) {
      // The boundary is the length at the first row of the new tube. The loop starts at 1, so the
      // coil inlet is not a boundary.
      out.push_back(cell(t, i, FP_PROF_LENGTH));
    }
  }
  return out;
}

std::string profile_csv(const std::vector<double>& t) {
  const auto& columns = profile_columns();
  std::string text;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    text += (c ? "," : "") + csv_text(profile_heading(columns[c]));
  }
  text += "\n";
  const std::size_t n = t.size() / FP_PROF_COLS;
  for (std::size_t i = 0; i < n; ++i) {
    // Columns count from 1 here and from 0 in the heading loop, so column c has the heading
    // columns[c - 1].
    for (int c = 1; c <= FP_PROF_COLS; ++c) text += (c > 1 ? "," : "") + csv_number(cell(t, i, c));
    text += "\n";
  }
  return text;
}

}  // namespace furnace_cli
