// furnace eval FILE.CFG [--init] [--x FILE.json] [--residuals] [--jacobian] [--json]
//
// Creates the block, initialises it when asked, sets variables from a JSON
// object of name -> value in host units, then makes the residual request
// (code 2) and the Jacobian request (code 7) that were asked for. The furnace
// calls of each step are counted with the furnace program's call counter,
// found by name through the host's routine lookup.
#include "eval_command.h"

#include <fmt/core.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "furnace_program.h"
#include "host_api.h"

namespace furnace_cli {
namespace {

using json = nlohmann::ordered_json;

// The furnace program's count of coil and exchanger calculations; absent when
// the loaded furnace program has no counter.
class CallCounter {
 public:
  // Looks the counter up by name. The length of the name goes in twice, by address as n and by
  // value as the trailing argument, and both must match name. A handle that is still 0 after the
  // call turns into a null m_fn, which is how a missing counter is remembered.
  CallCounter() {
    int64_t handle = 0;
    const std::string name = FP_NAME_CALL_COUNT;
    const auto n = static_cast<int64_t>(name.size());
    HUV_FPFNDC(&handle, name.data(), &n, static_cast<huv_len>(name.size()));
    m_fn = reinterpret_cast<fp_call_count_fn>(handle);
  }
  // Reads the running total and not the calls of one step; counted() takes the difference of two
  // readings. Without a counter the result is empty, so callers can tell "not counted" from a
  // count of 0.
  std::optional<int64_t> now() const {
    if (m_fn == nullptr) return std::nullopt;
    int64_t count = 0;
    m_fn(&count);
    return count;
  }

 private:
  fp_call_count_fn m_fn = nullptr;
};

// Calls made by one step: the counter's difference.
struct Step {
  std::optional<int64_t> calls;
  // The callback handed to counted() fills these two; an initialisation sets ierr alone and leaves
  // icode at 0.
  int64_t ierr = 0;
  int64_t icode = 0;
};

// Runs one step between two readings of the counter. The callback gets the Step by reference to
// record its error count and request code, and calls is filled in afterwards: readings of 12 and
// 57 give 45 calls. Work placed inside the callback is part of the count, so flushing and
// reporting belong outside it.
template <class F>
Step counted(const CallCounter& counter, F&& run) {
  const auto before = counter.now();
  Step s;
  run(s);
  const auto after = counter.now();
  if (before && after) s.calls = *after - *before;
  return s;
}

// A count of 1 gives "1 furnace call", while 0 and 45 take the plural.
std::string calls_text(const std::optional<int64_t>& calls) {
  return calls ? fmt::format("{} furnace call{}", *calls, *calls == 1 ? "" : "s")
               : std::string("furnace calls not counted (the furnace program has no counter)");
}

// JSON null stands for "not counted", so a reader does not mistake it for a step that made 0
// calls.
json calls_json(const std::optional<int64_t>& calls) {
  return calls ? json(*calls) : json(nullptr);
}

// The values of a --x file: a JSON object of variable names and numbers.
// False with a message when the file cannot be read or holds anything else.
bool read_values(const std::string& path, std::vector<std::pair<std::string, double>>& values,
                 std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = fmt::format("cannot read {}", path);
    return false;
  }
  // Declared outside the try block because the checks after it still need the parsed document.
  json doc;
  try {
    doc = json::parse(in);
  } catch (const json::parse_error& e) {
    error = fmt::format("{}: not JSON: {}", path, e.what());
    return false;
  }
  if (!doc.is_object()) {
    error = fmt::format("{}: expected one object of variable names and values", path);
    return false;
  }
  // An empty object is accepted and gives no values. Strings, booleans and null are refused, while
  // integers are converted to double. On a refusal values may already hold the earlier entries, so
  // the caller must not use it after false.
  for (const auto& [name, value] : doc.items()) {
    if (!value.is_number()) {
      error = fmt::format("{}: the value of {} is not a number", path, name);
      return false;
    }
    values.emplace_back(name, value.get<double>());
  }
  return true;
}

}  // namespace

int run_eval(const GlobalOptions& g, const std::string& cfg, const EvalOptions& o) {
  // With --json standard output carries the object alone: everything else
  // that is written to it (the block's and the furnace program's messages)
  // goes to standard error from here on.
  int json_fd = -1;
  if (o.json) {
    // Text still buffered here was meant for the real standard output; unless it is flushed before
    // the descriptor is replaced, it would come out on standard error.
    std::fflush(stdout);
    std::cout.flush();
    // The duplicate has to be taken before dup2 replaces descriptor 1, as it is then the one
    // remaining way to the original output. It stays unused until the JSON object is written, so a
    // run that returns early leaves standard output without an object.
    json_fd = ::dup(STDOUT_FILENO);
    if (json_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      fmt::print(stderr, "furnace: cannot redirect standard output\n");
      return 1;
    }
  }
  std::vector<std::pair<std::string, double>> values;
  // Read before the block is created, so a bad file ends the command with status 2 without that
  // work.
  if (!o.x_file.empty()) {
    std::string error;
    if (!read_values(o.x_file, values, error)) {
      fmt::print(stderr, "furnace: {}\n", error);
      return 2;
    }
  }
  Run run(g);
  if (const int rc = run.set_up(o.json); rc != 0) return rc;
  if (const int rc = run.create(cfg); rc != 0) return rc;
  auto& b = run.block();

  // Every name of the file must be a variable of the block.
  std::vector<std::pair<int64_t, double>> assignments;
  // Unknown names are collected instead of stopping at the first, so one run reports them all.
  std::vector<std::string> unknown;
  for (const auto& [name, value] : values) {
    if (auto i = b.find_variable(name)) {
      assignments.emplace_back(*i, value);
    } else {
      unknown.push_back(name);
    }
  }
  if (!unknown.empty()) {
    for (const auto& name : unknown) {
      fmt::print(stderr, "furnace: {}: the block has no variable {}\n", o.x_file, name);
    }
    return 2;
  }

  const CallCounter counter;
  int64_t ierr = 0;
  bool failed = false;
  // An empty optional means the step was not asked for; the output code below tests these and not
  // the option flags.
  std::optional<Step> init, res_step, jac_step;
  furnace_host::Evaluation residuals, jacobian;
  if (o.init) {
    init = counted(counter, [&](Step& s) { s.ierr = b.initialise(); });
    furnace_host::flush_units();
    // A failed initialisation does not end the command. The requests still run from whatever
    // values the variables have, and failed makes the final exit status 1.
    ierr += init->ierr;
    if (init->ierr != 0) {
      failed = true;
      fmt::print(stderr,
                 "furnace: {}: initialisation failed ({} errors; see the messages and "
                 "the block's error file)\n",
                 cfg, init->ierr);
    }
  }
  auto x = b.x();
  // Variable numbers start at 1 and x at 0, so variable 3 is x[2]. This must stay after the
  // initialisation, so that the file's values are the ones applied last.
  for (const auto& [i, value] : assignments) x[static_cast<std::size_t>(i - 1)] = value;
  // Makes one request, adds its errors to the total and marks the run as failed on request code -1
  // or any error. The Evaluation is passed by reference because the output code needs its numbers
  // after the step has ended.
  auto request = [&](int64_t code, furnace_host::Evaluation& e) {
    Step s = counted(counter, [&](Step& st) {
      e = b.evaluate(code);
      st.ierr = e.ierr;
      st.icode = e.icode;
    });
    furnace_host::flush_units();
    ierr += s.ierr;
    if (s.icode == -1 || s.ierr != 0) {
      failed = true;
      fmt::print(stderr, "furnace: {}: request {} failed ({} errors)\n", cfg, code, s.ierr);
    }
    return s;
  };
  if (o.residuals) res_step = request(2, residuals);
  if (o.jacobian) jac_step = request(7, jacobian);
  std::optional<int64_t> icode;
  // One code is reported for both requests: the Jacobian's replaces that of the residuals, except
  // that a -1 from either wins. Residuals -1 and Jacobian 0 therefore give -1. With no request
  // made, icode stays empty and is left out of the object.
  if (res_step) icode = res_step->icode;
  if (jac_step) icode = jac_step->icode;
  if ((res_step && res_step->icode == -1) || (jac_step && jac_step->icode == -1)) icode = -1;
  // Pairs of equation number and variable number, both counted from 1. Entry k belongs to
  // jacobian.jacobian[k], so the two must be walked with the same index.
  const auto nz = b.nonzeros();

  if (o.json) {
    json out;
    json vars = json::array();
    for (int64_t i = 1; i <= b.nvar(); ++i) {
      vars.push_back({{"name", b.var_name(i)},
                      {"value", x[static_cast<std::size_t>(i - 1)]},
                      {"spec", std::string(1, b.var_spec(i))}});
    }
    out["variables"] = std::move(vars);
    if (res_step) {
      json rows = json::array();
      for (int64_t i = 1; i <= b.neq(); ++i) {
        rows.push_back({{"equation", b.eq_name(i)},
                        {"value", residuals.residuals[static_cast<std::size_t>(i - 1)]}});
      }
      out["residuals"] = std::move(rows);
    }
    if (jac_step) {
      json entries = json::array();
      for (std::size_t k = 0; k < nz.size(); ++k) {
        entries.push_back(json::array({nz[k].first, nz[k].second, jacobian.jacobian[k]}));
      }
      out["jacobian"] = std::move(entries);
    }
    // Holds an entry for each step that ran; when none was asked for, the key itself is left out.
    if (init || res_step || jac_step) {
      json calls = json::object();
      if (init) calls["init"] = calls_json(init->calls);
      if (res_step) calls["residuals"] = calls_json(res_step->calls);
      if (jac_step) calls["jacobian"] = calls_json(jac_step->calls);
      out["furnace_calls"] = std::move(calls);
    }
    out["ierr"] = ierr;
    if (icode) out["icode"] = *icode;
    // Whatever the block wrote goes out (to standard error) before the object.
    furnace_host::flush_units();
    std::fflush(stdout);
    const std::string text = out.dump() + "\n";
    FILE* f = ::fdopen(json_fd, "w");
    // fclose is part of the test because buffered text may reach the descriptor only then, and a
    // full disk would otherwise go unnoticed.
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
        std::fclose(f) != 0) {
      fmt::print(stderr, "furnace: cannot write the JSON object\n");
      return 1;
    }
    return failed ? 1 : 0;
  }

  fmt::print("{}: {} variables, {} equations, {} nonzeros, {} column groups\n", cfg, b.nvar(),
             b.neq(), b.nnz(), b.ngroups());
  if (init) fmt::print("initialisation: {}, {} errors\n", calls_text(init->calls), init->ierr);
  fmt::print("\n{:>5}  {:<65} {:>24} {:>5}\n", "#", "variable", "value (host units)", "spec");
  for (int64_t i = 1; i <= b.nvar(); ++i) {
    fmt::print("{:>5}  {:<65} {:>24.16e} {:>5}\n", i, b.var_name(i),
               x[static_cast<std::size_t>(i - 1)], b.var_spec(i));
  }
  if (res_step) {
    fmt::print("\nresiduals (request 2): {}, {} errors, request code {}\n",
               calls_text(res_step->calls), res_step->ierr, res_step->icode);
    fmt::print("{:>5}  {:<65} {:>24}\n", "#", "equation", "residual");
    for (int64_t i = 1; i <= b.neq(); ++i) {
      fmt::print("{:>5}  {:<65} {:>24.16e}\n", i, b.eq_name(i),
                 residuals.residuals[static_cast<std::size_t>(i - 1)]);
    }
  }
  if (jac_step) {
    fmt::print("\nJacobian (request 7): {} over {} column groups, {} errors, request code {}\n",
               calls_text(jac_step->calls), b.ngroups(), jac_step->ierr, jac_step->icode);
    fmt::print("{:>5}  {:<65} {:>5}  {:<65} {:>24}\n", "#", "equation", "#", "variable", "value");
    for (std::size_t k = 0; k < nz.size(); ++k) {
      fmt::print("{:>5}  {:<65} {:>5}  {:<65} {:>24.16e}\n", nz[k].first, b.eq_name(nz[k].first),
                 nz[k].second, b.var_name(nz[k].second), jacobian.jacobian[k]);
    }
  }
  return failed ? 1 : 0;
}

// The option variables are static because CLI11 keeps references to them and fills them while
// parsing, after this function has returned. The returned callback reads the same variables later.
Command add_eval(CLI::App& app) {
  static std::string cfg;
  static EvalOptions o;
  auto* eval = app.add_subcommand(
      "eval", "Create the block and show residuals, Jacobian nonzeros and furnace calls");
  eval->add_option("file", cfg, "The CFG file")->required();
  eval->add_flag("--init", o.init, "Initialise the block first");
  eval->add_option("--x", o.x_file,
                   "JSON object of variable names and values (host units), "
                   "set after the initialisation")
      ->type_name("FILE.json");
  eval->add_flag("--residuals", o.residuals, "Residuals (request code 2)");
  eval->add_flag("--jacobian", o.jacobian, "Jacobian nonzeros (request code 7)");
  eval->add_flag("--json", o.json,
                 "One JSON object on standard output; messages on standard error");
  eval->footer("Example:\n  furnace eval examples/ETHANE.CFG --init --residuals --jacobian --json");
  return {eval, [](const GlobalOptions& g) { return run_eval(g, cfg, o); }};
}

}  // namespace furnace_cli
