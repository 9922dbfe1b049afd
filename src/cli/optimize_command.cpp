// furnace optimize: solve the simulation as solve does, then let IPOPT move
// the freed variables within their limits to the best value of an objective,
// with the block's equations as constraints and limits on any variable.
//
// The steam ratio: when the command forms the inlet stream (--steam-ratio),
// --free STEAM_HC_RATIO=LOW:HIGH varies the dilution steam at a constant
// hydrocarbon feed. The inlet's amount, its fractions and its molar enthalpy
// and volume become unknowns; the fractions sum to one, each hydrocarbon's
// flow stays as formed, and the enthalpy and volume follow the fractions
// through the partial molar properties of the host's thermodynamics at the
// inlet's temperature and pressure. That linearisation is exact where it is
// taken; after an optimum the command evaluates the thermodynamics there and,
// when the linearised values are off, linearises again and optimises again
// from that point, so that the reported optimum is a consistent inlet stream.
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli.h"
#include "furnace_host/optimize.h"
#include "furnace_host/solver.h"
#include "summary.h"

namespace furnace_cli {

// Turns the command line into an optimisation problem over the block, solves it and reports the
// optimum. Limits and expressions are parsed against the created block first, so that a bad one
// ends the run before any calculation; then the block is prepared, simulated and handed to the
// optimiser. With a freed steam ratio, each pass adds inlet constraints linearised at the block's
// present state, and passes repeat until the inlet agrees with the thermodynamics or the pass
// limit is reached. The block holds the current point throughout, so the starting values are
// copied before the optimiser moves them.
std::optional<furnace_host::VariableBounds> parse_limits(const furnace_host::Block& b,
                                                         const std::string& text,
                                                         const char* option, bool need_range,
                                                         std::string* error) {
  // Without an equals sign eq is npos, and substr(0, npos) takes the whole text as the name. That
  // form passes only when need_range is false, as for --free.
  const auto eq = text.find('=');
  const std::string name = text.substr(0, eq);
  if (name.empty() || (need_range && eq == std::string::npos)) {
    *error = fmt::format("{} {}: expected NAME{}=LOW:HIGH[UNIT]", option, text,
                         need_range ? "" : "[=LOW:HIGH[UNIT]]");
    return std::nullopt;
  }
  const auto k = b.find_variable(name);
  if (!k) {
    *error = fmt::format("{} {}: the block has no variable {}", option, text, name);
    return std::nullopt;
  }
  // Both sides start without a limit, and a side left out of the text keeps that. For :1100C only
  // the upper limit is replaced.
  furnace_host::VariableBounds out{*k, -furnace_host::kNoLimit, furnace_host::kNoLimit};
  if (eq == std::string::npos) return out;
  const std::string rest = text.substr(eq + 1);
  const auto colon = rest.find(':');
  if (colon == std::string::npos) {
    *error = fmt::format("{} {}: expected LOW:HIGH[UNIT] after {}= (either may be left out)",
                         option, text, name);
    return std::nullopt;
  }
  // Reads the number at the start of s and hands back what follows it as the unit text: 870C gives
  // 870 and C. strtod also accepts inf and nan, hence the test for a finite value. The tail is
  // written only on success.
  auto number = [&](const std::string& s, std::string* tail) -> std::optional<double> {
    const char* begin = s.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(v)) return std::nullopt;
    *tail = end;
    return v;
  };
  // LOW and HIGH are numbers, or empty for no limit; a unit may follow
  // either and holds for both.
  const std::string low_text = rest.substr(0, colon), high_text = rest.substr(colon + 1);
  std::optional<double> low, high;
  std::string low_unit, unit;
  // Also right for text of spaces only: the first erase then removes everything, and in the second
  // npos + 1 wraps to 0, which is a valid position in an empty string.
  auto trimmed = [](std::string u) {
    u.erase(0, u.find_first_not_of(' '));
    u.erase(u.find_last_not_of(' ') + 1);
    return u;
  };
  // An empty side means no limit, while a side holding only spaces is not empty and is refused as
  // not being a number.
  if (!low_text.empty()) {
    low = number(low_text, &low_unit);
    if (!low) {
      *error = fmt::format("{} {}: the lower limit is not a finite number", option, text);
      return std::nullopt;
    }
  }
  if (!high_text.empty()) {
    high = number(high_text, &unit);
    if (!high) {
      *error = fmt::format("{} {}: the upper limit is not a finite number", option, text);
      return std::nullopt;
    }
  }
  low_unit = trimmed(low_unit);
  unit = trimmed(unit);
  // The unit texts are compared as written. 800C:870C passes, 800C:870 and 800:870C both mean C
  // for the two limits, and 800C:1600F is refused.
  if (!low_unit.empty() && !unit.empty() && low_unit != unit) {
    *error = fmt::format("{} {}: the limits are in two units ({} and {}); give one", option, text,
                         low_unit, unit);
    return std::nullopt;
  }
  if (unit.empty()) unit = low_unit;
  if (!low && !high) {
    *error = fmt::format("{} {}: give a lower limit, an upper limit or both", option, text);
    return std::nullopt;
  }
  // Each pair ties a parsed number to the field it fills, so both sides get the same conversion. A
  // side that was not given is skipped and keeps its infinite default; a failed conversion has
  // already put its message in error.
  for (auto [given, out_value] : {std::pair{&low, &out.lower}, std::pair{&high, &out.upper}}) {
    if (!*given) continue;
    const auto v = value_in_host_units(b, *k, **given, unit, option, text, error);
    if (!v) return std::nullopt;
    *out_value = *v;
  }
  // Compared after conversion, in host units. Equal limits are accepted, and the negated form also
  // refuses a NaN, for which every comparison is false.
  if (!(out.lower <= out.upper)) {
    *error = fmt::format("{} {}: the lower limit is above the upper limit", option, text);
    return std::nullopt;
  }
  return out;
}

namespace {

// The values of one command line. Texts such as frees and bounds stay unparsed here because their
// names can only be looked up once the block exists. An empty steam_ratio means that the command
// does not form the inlet stream, and then STEAM_HC_RATIO cannot be freed.
struct OptimizeOptions {
  std::string cfg;
  std::string objective;
  std::vector<std::string> frees, bounds, constraints, specs, estimates;
  std::optional<double> steam_ratio;
  int max_iterations = 200;
  std::string units = "metric";
  bool quiet = false;
  bool json = false;
};

// EXPR <= NUMBER, EXPR >= NUMBER or EXPR = NUMBER, in the host's units.
std::optional<furnace_host::ExpressionConstraint> parse_constraint(const furnace_host::Block& b,
                                                                   const std::string& text,
                                                                   std::string* error) {
  // The position and length of the relation split the text. In "A - B >= 2" the relation is at 6
  // with length 2, so the expression is "A - B " and the right side is "2" once trimmed.
  std::size_t at = std::string::npos, len = 1;
  char kind = 0;
  // The first relation wins. A two-character one is tested before the plain equals sign, or the =
  // in <= would be reached alone and the < left in the expression. A single < or > is no relation,
  // so "A < 5" ends in the error below.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((text[i] == '<' || text[i] == '>') && i + 1 < text.size() && text[i + 1] == '=') {
      at = i, len = 2, kind = text[i];
      break;
    }
    if (text[i] == '=') {
      at = i, len = 1, kind = '=';
      break;
    }
  }
  if (at == std::string::npos) {
    *error = fmt::format(
        "--constraint {}: expected EXPR <= NUMBER, EXPR >= NUMBER or EXPR = NUMBER", text);
    return std::nullopt;
  }
  // Trimming leaves a clean text for the message. The number must then be the whole right side: "5
  // C" and "5 = 6" are both refused, because something other than spaces follows the 5.
  std::string rhs = text.substr(at + len);
  rhs.erase(0, rhs.find_first_not_of(' '));
  rhs.erase(rhs.find_last_not_of(' ') + 1);
  const char* begin = rhs.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(v) ||
      std::string(end).find_first_not_of(' ') != std::string::npos) {
    *error = fmt::format(
        "--constraint {}: the limit {} is not a finite number (in the host's units)", text, rhs);
    return std::nullopt;
  }
  std::string why;
  auto e = furnace_host::parse_expression(text.substr(0, at), b, &why);
  if (!e) {
    *error = fmt::format("--constraint {}: {}", text, why);
    return std::nullopt;
  }
  // The full option text becomes the label, and the table of active limits later finds the user's
  // own constraints by it.
  furnace_host::ExpressionConstraint c{text, *e};
  // An equation passes both tests and gets the same number on both sides. With <= only the upper
  // side is set, with >= only the lower, and the other keeps its default.
  if (kind != '>') c.upper = v;
  if (kind != '<') c.lower = v;
  return c;
}

// Seventeen significant digits bring back the same double when the expression is parsed. The
// parentheses keep a negative coefficient valid after a minus sign, as in "- (-0.5) * X".
std::string number_text(double v) { return fmt::format("({:.17g})", v); }

// The inlet stream's part of the programme when the steam ratio is freed (see
// the top of the file): what it frees and the constraints it adds.
struct SteamRatio {
  // Both lists are appended to a copy of the user's problem in each pass, so they must not repeat
  // a variable the user has freed; run_optimize refuses such a --free beforehand.
  std::vector<furnace_host::VariableBounds> freed;
  std::vector<furnace_host::ExpressionConstraint> constraints;
};

// Builds the inlet part for one pass. The hydrocarbon flows come from formed_x, which the caller
// keeps the same in every pass, whereas the partial molar properties are taken anew on each call.
// This is why repeated passes improve the linearisation without letting the feed drift. On failure
// error is filled and nothing is returned.
std::optional<SteamRatio> steam_ratio_problem(Run& run, const std::vector<double>& formed_x,
                                              std::string* error) {
  auto& b = run.block();
  const auto props = inlet_properties(run, error);
  if (!props) return std::nullopt;
  auto parse = [&](const std::string& text) -> std::optional<furnace_host::Expression> {
    std::string why;
    auto e = furnace_host::parse_expression(text, b, &why);
    if (!e) *error = "the inlet stream's constraints: " + why;
    return e;
  };
  SteamRatio s;
  const int64_t moles = *b.find_variable("INLET_MOLES");
  s.freed.push_back({moles, 0.0, furnace_host::kNoLimit});
  std::string sum;
  double fixed_sum = 0.0;
  // Variable numbers start at 1 and the vector at 0.
  const auto at = [&](const std::vector<double>& x, int64_t k) {
    return x[static_cast<std::size_t>(k - 1)];
  };
  for (std::size_t i = 0; i < props->fractions.size(); ++i) {
    const int64_t k = props->fractions[i];
    const bool water = props->components[i] == "WATER";
    // An absent hydrocarbon is not freed, so the optimiser cannot bring it into the feed. Water is
    // kept even at zero, since it is the component the steam ratio varies.
    if (!water && at(formed_x, k) == 0.0) continue;  // stays absent
    s.freed.push_back({k, 0.0, 1.0});
    sum += (sum.empty() ? "" : " + ") + b.var_name(k);
    if (!water) {
      // The product of amount and fraction is held at its starting value. With 10 moles and a
      // fraction of 0.8 the flow is 8; if steam raises the amount to 16, the fraction must fall to
      // 0.5. Water gets no such constraint and takes up the change.
      const double flow = at(formed_x, moles) * at(formed_x, k);
      auto e = parse(b.var_name(moles) + " * " + b.var_name(k));
      if (!e) return std::nullopt;
      s.constraints.push_back({"inlet " + props->components[i] + " flow", *e, flow, flow});
    }
  }
  // Fractions left out above still count towards the whole. Under the present test they are all
  // zero, so the right side is 1; the sum would stay correct if a nonzero fraction were ever held
  // fixed.
  for (std::size_t i = 0; i < props->fractions.size(); ++i) {
    if (std::none_of(s.freed.begin(), s.freed.end(),
                     [&](const auto& f) { return f.variable == props->fractions[i]; })) {
      fixed_sum += at(formed_x, props->fractions[i]);
    }
  }
  auto e = parse(sum);
  if (!e) return std::nullopt;
  s.constraints.push_back({"inlet fractions", *e, 1.0 - fixed_sum, 1.0 - fixed_sum});
  // Enthalpy and volume, each divided by its value at the linearisation so
  // that the constraint is relative.
  for (const auto& [name, partial, now] :
       {std::tuple{"INLET_ENTH", &props->partial_enthalpy, props->enthalpy_now},
        std::tuple{"INLET_MVOL", &props->partial_volume, props->volume_now}}) {
    // The property itself is freed without limits, since the equation below determines it from the
    // fractions.
    const int64_t k = *b.find_variable(name);
    s.freed.push_back({k, -furnace_host::kNoLimit, furnace_host::kNoLimit});
    // The floor avoids a division by zero. With a property of -50000 the scale is 50000, and a
    // partial value of -25000 enters as the coefficient -0.5. The constraint then reads property /
    // scale minus the sum of coefficient times fraction, equal to 0.
    const double scale = std::max(std::fabs(now), 1e-12);
    std::string text = fmt::format("{} / {}", name, number_text(scale));
    for (std::size_t i = 0; i < props->fractions.size(); ++i) {
      text += fmt::format(" - {} * {}", number_text((*partial)[i] / scale),
                          b.var_name(props->fractions[i]));
    }
    auto c = parse(text);
    if (!c) return std::nullopt;
    s.constraints.push_back(
        {std::string(name == std::string("INLET_ENTH") ? "inlet enthalpy" : "inlet volume"), *c,
         0.0, 0.0});
  }
  return s;
}

// Relative difference of the inlet's enthalpy and volume from what the host's
// thermodynamics gives for its fractions (the larger of the two).
double inlet_inconsistency(Run& run) {
  std::string why;
  const auto props = inlet_properties(run, &why);
  // When the properties cannot be evaluated the result counts as no agreement at all, so the
  // caller does not accept the point as consistent.
  if (!props) return furnace_host::kNoLimit;
  auto& b = run.block();
  const double h = b.x()[static_cast<std::size_t>(*b.find_variable("INLET_ENTH") - 1)];
  const double v = b.x()[static_cast<std::size_t>(*b.find_variable("INLET_MVOL") - 1)];
  // The floors of 1.0 and 1e-12 keep the ratios finite near zero, so a very small property is
  // compared by its absolute difference divided by the floor. Taking the larger ratio means that
  // both properties must agree.
  return std::max(
      std::fabs(h - props->enthalpy_now) / std::max(std::fabs(props->enthalpy_now), 1.0),
      std::fabs(v - props->volume_now) / std::max(std::fabs(props->volume_now), 1e-12));
}

// Runs the whole command. Faults in the arguments return the usage status directly, while failures
// in the calculation are logged and end through the run's outcome. The steps depend on each other:
// creation before parsing, preparation before the checks on fixed variables, and a converged
// simulation before the optimiser.
int run_optimize(const GlobalOptions& g, const OptimizeOptions& o) {
  const UnitSystem units = unit_system(o.units).value_or(UnitSystem::metric);
  Run run(g);
  if (const int rc = run.set_up(o.json); rc != 0) return rc;
  if (const int rc = run.create(o.cfg); rc != 0) return rc;
  auto& b = run.block();
  // The command line's limits and expressions: bad ones end the run before
  // any calculation.
  auto usage = [](const std::string& error) {
    fmt::print(stderr, "furnace: {}\n", error);
    return kExitUsage;
  };
  std::string error;
  furnace_host::OptimizeProblem problem;
  const auto objective = furnace_host::parse_objective(o.objective, b, &error);
  if (!objective) return usage(fmt::format("--objective {}: {}", o.objective, error));
  problem.objective = *objective;
  std::optional<furnace_host::VariableBounds> steam;
  const auto steam_k = b.find_variable("STEAM_HC_RATIO");
  for (const auto& text : o.frees) {
    const auto f = parse_limits(b, text, "--free", false, &error);
    if (!f) return usage(error);
    // The steam ratio is a result of the inlet stream, so it does not join problem.freed. Its
    // range is kept aside and becomes a bound in each pass, while the inlet's own variables are
    // freed in its place.
    if (steam_k && f->variable == *steam_k) {
      if (!o.steam_ratio) {
        return usage(
            fmt::format("--free {}: the steam ratio follows from the inlet stream; give "
                        "--steam-ratio so that the command forms the inlet stream and "
                        "can vary its dilution steam",
                        text));
      }
      steam = f;
      continue;
    }
    // Compared by variable number rather than by the text typed, so the test does not depend on
    // how the name or range was written.
    if (std::any_of(problem.freed.begin(), problem.freed.end(),
                    [&](const auto& other) { return other.variable == f->variable; })) {
      return usage(fmt::format("--free {}: {} is freed twice", text, b.var_name(f->variable)));
    }
    problem.freed.push_back(*f);
  }
  for (const auto& text : o.bounds) {
    const auto f = parse_limits(b, text, "--bound", true, &error);
    if (!f) return usage(error);
    problem.bounds.push_back(*f);
  }
  for (const auto& text : o.constraints) {
    const auto c = parse_constraint(b, text, &error);
    if (!c) return usage(error);
    problem.constraints.push_back(*c);
  }

  std::vector<int64_t> formed;
  // A negative result means go on; zero or more is an exit status that ends the command here.
  if (const int rc = prepare_block(run, {o.cfg, o.specs, {}, o.estimates, o.steam_ratio}, &formed);
      rc >= 0) {
    return rc;
  }
  // These tests must follow prepare_block, because --spec can fix a variable and so change the
  // spec letter they read. Only a variable with the letter N is an input that the optimiser may be
  // given to move.
  for (const auto& f : problem.freed) {
    if (b.var_spec(f.variable) != 'N') {
      return usage(
          fmt::format("--free {}: {} is not fixed (the equations give it); limit it with "
                      "--bound NAME=LOW:HIGH[UNIT]",
                      b.var_name(f.variable), b.var_name(f.variable)));
    }
  }
  for (const auto& f : problem.freed) {
    // INLET_TEMP and INLET_PRES are let through, since the steam ratio's part does not free them.
    // Any other INLET_ variable could be freed twice or work against the inlet constraints.
    if (steam && b.var_name(f.variable).starts_with("INLET_") &&
        b.var_name(f.variable) != "INLET_TEMP" && b.var_name(f.variable) != "INLET_PRES") {
      return usage(
          fmt::format("--free {}: the steam ratio frees the inlet stream's amount, "
                      "fractions, enthalpy and volume itself",
                      b.var_name(f.variable)));
    }
  }
  for (const auto& l : problem.bounds) {
    // The inlet stream's variables are freed with the steam ratio.
    const bool freed = std::any_of(problem.freed.begin(), problem.freed.end(),
                                   [&](const auto& f) { return f.variable == l.variable; }) ||
                       (steam && b.var_name(l.variable).starts_with("INLET_"));
    // A bound on a fixed variable would have no freedom to act on, so it is accepted only if that
    // variable is freed, by the user or with the steam ratio.
    if (b.var_spec(l.variable) == 'N' && !freed) {
      return usage(
          fmt::format("--bound {}: {} is fixed; free it with --free NAME=LOW:HIGH[UNIT] "
                      "to let it move within limits",
                      b.var_name(l.variable), b.var_name(l.variable)));
    }
  }
  // The simulation first: the optimisation starts from its solution.
  furnace_host::SolverOptions so;
  const auto sim = furnace_host::solve_block(b, so);
  if (!sim.converged) {
    run.log().add_own(true, {fmt::format("the simulation did not converge ({}): nothing to "
                                         "optimise from",
                                         sim.message)});
    return run.outcome(kExitFailed);
  }
  // A copy, because the optimiser changes the block's values in place. It supplies the start
  // column of the results and the hydrocarbon flows that every pass holds.
  std::vector<double> start(b.x().begin(), b.x().end());

  furnace_host::OptimizeOptions oo;
  oo.max_iterations = o.max_iterations;
  if (!o.quiet) {
    // Progress goes to standard error, so standard output still holds a single JSON object with
    // --json.
    oo.progress = [](int iteration, double value, double primal, double dual) {
      fmt::print(stderr, "  iteration {:3d}  objective {:.6e}  infeasibility {:.2e}  dual {:.2e}\n",
                 iteration, value, primal, dual);
    };
  }
  furnace_host::OptimizeResult r;
  std::vector<furnace_host::ExpressionConstraint> constraints;  // of the last pass
  double inconsistency = 0.0;
  int passes = 0;
  int iterations = 0;
  int64_t calls = 0, residuals = 0, jacobians = 0;
  std::vector<furnace_host::NlpIteration> history;
  // Without a freed steam ratio this runs once. Otherwise it ends at the first failed pass, on
  // agreement within 1e-8, or after four passes. The block is not reset in between, so each pass
  // begins where the last one ended.
  for (;;) {
    // A fresh copy in each pass, or the inlet's variables and constraints from earlier
    // linearisations would pile up beside the new ones.
    furnace_host::OptimizeProblem p = problem;
    if (steam) {
      const auto s = steam_ratio_problem(run, start, &error);
      if (!s) {
        run.log().add_own(true, {error});
        return run.outcome(kExitFailed);
      }
      p.freed.insert(p.freed.end(), s->freed.begin(), s->freed.end());
      p.constraints.insert(p.constraints.end(), s->constraints.begin(), s->constraints.end());
      p.bounds.push_back(*steam);
    }
    r = furnace_host::optimize_block(b, p, oo);
    // Kept beyond the loop because the report needs the limits of each constraint to tell
    // equations from one-sided limits.
    constraints = p.constraints;
    ++passes;
    // Counts add up over the passes, while r holds only the last one. The objective, status and
    // active limits reported below are therefore those of the last pass.
    iterations += r.iterations;
    calls += r.furnace_calls;
    residuals += r.residual_requests;
    jacobians += r.jacobian_requests;
    history.insert(history.end(), r.history.begin(), r.history.end());
    if (!steam || !r.success) break;
    inconsistency = inlet_inconsistency(run);
    if (inconsistency <= 1e-8 || passes == 4) break;
  }
  // This tolerance is wider than the one that stops the loop. A difference of 3e-7 left after the
  // fourth pass goes without a message, while 2e-6 is logged.
  if (steam && r.success && inconsistency > 1e-6) {
    run.log().add_own(false, {fmt::format("the optimum's inlet enthalpy or volume differs from the "
                                          "host's thermodynamics by {:.1e} (relative)",
                                          inconsistency)});
  }
  // The furnace program's last calculation and the report are of the optimum.
  b.evaluate(2);
  furnace_host::flush_units();
  b.evaluate(5);
  furnace_host::flush_units();
  // Taken after the evaluations above, so that the summary describes the same point as the
  // listings.
  const Summary summary = solved_summary(run, units);
  const int code = r.success ? kExitOk : kExitFailed;

  auto unit_of = [&](int64_t k, UnitSystem us) {
    return display_unit(b.var_class(k), b.var_name(k), us);
  };
  // The value of relaxing a limit per unit of the shown limit.
  auto per_shown_unit = [&](const furnace_host::ActiveLimit& a, UnitSystem us) {
    // An expression constraint has variable number 0 and no display unit, so its value is returned
    // as it is.
    if (a.variable == 0) return a.value_of_relaxing;
    const DisplayUnit u = unit_of(a.variable, us);
    const double shown = u.from_internal(a.limit);
    // Measures how far one shown unit reaches internally by converting two points and subtracting,
    // which cancels the offset of a temperature scale. If the internal unit is K and the shown one
    // F, a step of one is 5/9 K, so a value of 9 per K is shown as 5 per F.
    return a.value_of_relaxing * std::fabs(u.to_internal(shown + 1.0) - u.to_internal(shown));
  };
  // The variables the optimisation moved: the freed ones and the steam ratio.
  std::vector<furnace_host::VariableBounds> moved = problem.freed;
  // The steam ratio is added for the report only; problem.freed stays as the user gave it.
  if (steam) moved.push_back(*steam);

  if (o.json) {
    std::string s = fmt::format(
        "{{\"success\": {}, \"status\": {}, \"iterations\": {}, \"passes\": {}, \"objective\": {}, "
        "\"maximise\": {}, \"primal_infeasibility\": {}, \"dual_infeasibility\": {}, "
        "\"furnace_calls\": {}, \"residual_requests\": {}, \"jacobian_requests\": {}, "
        "\"inlet_inconsistency\": {}, \"freed\": [",
        r.success ? "true" : "false", json_string(r.status), iterations, passes,
        json_number(r.objective), problem.objective.maximise ? "true" : "false",
        json_number(r.primal_infeasibility), json_number(r.dual_infeasibility), calls, residuals,
        jacobians, steam ? json_number(inconsistency) : "null");
    for (std::size_t i = 0; i < moved.size(); ++i) {
      const auto& f = moved[i];
      // Values and limits are written as the block holds them, with the internal unit beside them,
      // so --units does not change this list.
      s += fmt::format(
          "{}{{\"name\": {}, \"start\": {}, \"value\": {}, \"lower\": {}, \"upper\": {}, "
          "\"unit\": {}}}",
          i ? ", " : "", json_string(b.var_name(f.variable)),
          json_number(start[static_cast<std::size_t>(f.variable - 1)]),
          json_number(b.x()[static_cast<std::size_t>(f.variable - 1)]), json_number(f.lower),
          json_number(f.upper), json_string(unit_of(f.variable, UnitSystem::si).internal));
    }
    s += "], \"active\": [";
    // This list is not filtered as the table is: the inlet stream's own constraints appear here
    // too if the optimiser reports them as active. Constraints on expressions carry an empty unit.
    for (std::size_t i = 0; i < r.active.size(); ++i) {
      const auto& a = r.active[i];
      s += fmt::format(
          "{}{{\"name\": {}, \"limit\": {}, \"side\": {}, \"value\": {}, \"unit\": {}, "
          "\"value_of_relaxing\": {}, \"d_objective_d_limit\": {}}}",
          i ? ", " : "", json_string(a.name), json_number(a.limit),
          json_string(a.upper ? "upper" : "lower"), json_number(a.value),
          json_string(a.variable ? unit_of(a.variable, UnitSystem::si).internal : ""),
          json_number(a.value_of_relaxing), json_number(a.d_objective_d_limit));
    }
    s += "], \"history\": [";
    for (std::size_t i = 0; i < history.size(); ++i) {
      const auto& h = history[i];
      s += fmt::format(
          "{}{{\"iteration\": {}, \"objective\": {}, \"primal_infeasibility\": {}, "
          "\"dual_infeasibility\": {}, \"barrier\": {}, \"step_norm\": {}, \"primal_step\": {}, "
          "\"line_search_trials\": {}}}",
          i ? ", " : "", h.iteration, json_number(h.objective), json_number(h.primal_infeasibility),
          json_number(h.dual_infeasibility), json_number(h.barrier), json_number(h.step_norm),
          json_number(h.primal_step), h.line_search_trials);
    }
    s += "], \"summary\": " + summary_json(summary) + "}\n";
    fmt::print("{}", s);
    return run.outcome(code);
  }

  fmt::print("{}: {} after {} IPOPT iterations{} ({} furnace calls)\n", o.cfg,
             r.success ? "optimum found" : "no optimum: " + r.status, iterations,
             passes > 1 ? fmt::format(" in {} passes", passes) : std::string(), calls);
  if (r.success) {
    fmt::print("objective ({}) {}\n", problem.objective.maximise ? "maximised" : "minimised",
               format_value(r.objective));
  }
  if (steam) {
    fmt::print(
        "inlet stream re-formed at the optimum's steam ratio: enthalpy and volume agree with "
        "the host's thermodynamics to {:.1e}\n",
        inconsistency);
  }
  fmt::print("\n{:<40} {:>14} {:>14} {:>14} {:>14}  {}\n", "variable", "start", "optimum", "lower",
             "upper", "unit");
  for (const auto& f : moved) {
    const DisplayUnit u = unit_of(f.variable, units);
    // Tested before conversion, so that a missing limit prints as a dash instead of a converted
    // infinity.
    auto show = [&](double v) { return std::isfinite(v) ? format_value(u.from_internal(v)) : "-"; };
    fmt::print("{:<40} {:>14} {:>14} {:>14} {:>14}  {}\n", b.var_name(f.variable),
               show(start[static_cast<std::size_t>(f.variable - 1)]),
               show(b.x()[static_cast<std::size_t>(f.variable - 1)]), show(f.lower), show(f.upper),
               u.label);
  }
  fmt::print("\nactive limits (value of relaxing: objective gained per unit the limit moves)\n");
  if (r.active.empty()) fmt::print("  none\n");
  for (const auto& a : r.active) {
    if (a.variable == 0) {
      // The inlet stream's own equations (the steam ratio) are no limits.
      if (std::none_of(problem.constraints.begin(), problem.constraints.end(),
                       [&](const auto& c) { return c.label == a.name; })) {
        continue;
      }
      // An equation has equal limits on both sides. "A = 5" is printed with an equals sign and the
      // value of raising the 5, since moving an equation's right side relaxes nothing.
      const bool equation = std::any_of(constraints.begin(), constraints.end(), [&](const auto& c) {
        return c.label == a.name && c.lower == c.upper;
      });
      fmt::print("  {:<38} {} {:>14}  value of {} {:.6g} per unit\n", a.name,
                 equation  ? "= "
                 : a.upper ? "<="
                           : ">=",
                 format_value(a.limit), equation ? "raising" : "relaxing", a.value_of_relaxing);
      continue;
    }
    const DisplayUnit u = unit_of(a.variable, units);
    fmt::print("  {:<38} {} {:>14} {:<8} value of relaxing {:.6g} per {}\n", a.name,
               a.upper ? "<=" : ">=", format_value(u.from_internal(a.limit)), u.label,
               per_shown_unit(a, units), u.label.empty() ? "unit" : u.label);
  }
  fmt::print("\n{:>5} {:>16} {:>10} {:>10} {:>7} {:>10} {:>10} {:>3}\n", "iter", "objective",
             "inf_pr", "inf_du", "lg(mu)", "||d||", "alpha_pr", "ls");
  for (std::size_t i = 0; i < history.size(); ++i) {
    const auto& h = history[i];
    // Iteration numbers begin again at 0 in each pass, so a 0 after the first row marks where a
    // new linearisation began.
    if (i > 0 && h.iteration == 0) {
      fmt::print("      (the inlet stream linearised again at the optimum)\n");
    }
    fmt::print("{:>5} {:>16.9e} {:>10.2e} {:>10.2e} {:>7.1f} {:>10.2e} {:>10.2e} {:>3}\n",
               h.iteration, h.objective, h.primal_infeasibility, h.dual_infeasibility, h.barrier,
               h.step_norm, h.primal_step, h.line_search_trials);
  }
  fmt::print("\n{}", summary_text(summary));
  return run.outcome(code);
}

}  // namespace

Command add_optimize(CLI::App& app) {
  // Must outlive this function: the parser keeps references to the fields and fills them later,
  // and the returned callback reads them after parsing. Being static, it needs no capture in the
  // lambda.
  static OptimizeOptions o;
  auto* sub = app.add_subcommand(
      "optimize", "Solve the block, then optimise its operation over freed variables (IPOPT)");
  sub->add_option("file", o.cfg, "The CFG file")->required();
  sub->add_option("--objective", o.objective,
                  "What to optimise: [max|min] EXPR of block variables in the host's units, "
                  "e.g. \"max 28.054 * EFFL_MOLES * EFFL_ETHYLENE\" (ethylene, kg/s)")
      ->required();
  sub->add_option("--free", o.frees,
                  "A fixed variable the optimisation may move, within limits: "
                  "NAME[=LOW:HIGH[UNIT]], e.g. COIL_OUTLET_TEMP=800:870C; STEAM_HC_RATIO with "
                  "--steam-ratio varies the dilution steam")
      ->type_name("NAME[=LOW:HIGH[UNIT]]");
  sub->add_option("--bound", o.bounds,
                  "Limits on any variable: NAME=LOW:HIGH[UNIT], either side may be left out, "
                  "e.g. TUBE_1_MAX_TMT=:1100C")
      ->type_name("NAME=LOW:HIGH[UNIT]");
  sub->add_option("--constraint", o.constraints,
                  "A further constraint EXPR <= NUMBER, EXPR >= NUMBER or EXPR = NUMBER "
                  "(host units)")
      ->type_name("EXPR<=NUMBER");
  sub->add_option("--spec", o.specs, "Fix a variable at a value before solving: NAME=VALUE[UNIT]")
      ->type_name("NAME=VALUE[UNIT]");
  sub->add_option("--estimate", o.estimates, "Start a variable from a value: NAME=VALUE[UNIT]")
      ->type_name("NAME=VALUE[UNIT]");
  sub->add_option("--steam-ratio", o.steam_ratio,
                  "Form the inlet stream from the CFG file's feeds with this much dilution steam "
                  "(kg per kg of hydrocarbon)")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--max-iterations", o.max_iterations, "IPOPT iterations at most (each pass)")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  // The check admits just the three names, so the fallback to metric in run_optimize does not hide
  // a mistyped unit system.
  sub->add_option("--units", o.units, "Units of the summary and tables: si, metric or field")
      ->check(CLI::IsMember({"si", "metric", "field"}))
      ->capture_default_str();
  sub->add_flag("--quiet", o.quiet, "No progress lines");
  sub->add_flag("--json", o.json, "One JSON object on standard output (values in host units)");
  sub->footer(
      "Examples:\n"
      "  furnace optimize examples/ETHANE_PLANT.CFG --steam-ratio 0.35 \\\n"
      "      --objective \"max 28.054 * EFFL_MOLES * EFFL_ETHYLENE\" \\\n"
      "      --free COIL_OUTLET_TEMP=800:870C --free STEAM_HC_RATIO=0.25:0.6 \\\n"
      "      --bound TUBE_1_MAX_TMT=:960C --bound TUBE_2_MAX_TMT=:960C\n\n"
      "Exit status 0 when IPOPT found an optimum and no error was reported.");
  return {sub, [](const GlobalOptions& g) { return run_optimize(g, o); }};
}

}  // namespace furnace_cli
