// furnace layout: the block's variables, equations and nonzeros as the host sees them.
#include <fmt/core.h>

#include "cli.h"

namespace furnace_cli {
namespace {

// Prints the structure of a created block, either as one JSON object or as tables. The command
// line fills the options, run_layout creates the block from the CFG file and then reads names,
// classes and nonzeros from it without solving anything. Both output forms come from the same
// block, and both end through the run's outcome, which settles the exit status.
struct LayoutOptions {
  std::string cfg;
  bool json = false;
};

int run_layout(const GlobalOptions& g, const LayoutOptions& o) {
  Run run(g);
  if (const int rc = run.set_up(o.json); rc != 0) return rc;
  if (const int rc = run.create(o.cfg); rc != 0) return rc;
  const auto& b = run.block();
  const auto nz = b.nonzeros();
  if (o.json) {
    std::string s = fmt::format("{{\"nvar\": {}, \"neq\": {}, \"nnz\": {}, \"groups\": {}, ",
                                b.nvar(), b.neq(), b.nnz(), b.ngroups());
    s += "\"variables\": [";
    // The block numbers its variables and equations from 1, so i goes to its accessors unchanged
    // and the separator is left out at i = 1.
    for (int64_t i = 1; i <= b.nvar(); ++i) {
      s +=
          fmt::format("{}{{\"name\": {}, \"class\": {}, \"unit\": {}, \"spec\": {}, \"port\": {}}}",
                      i > 1 ? ", " : "", json_string(b.var_name(i)), b.var_class(i),
                      json_string(furnace_host::internal_unit(b.var_class(i))),
                      json_string(std::string(1, b.var_spec(i))), b.var_port(i));
    }
    s += "], \"equations\": [";
    for (int64_t i = 1; i <= b.neq(); ++i) {
      s += (i > 1 ? ", " : "") + json_string(b.eq_name(i));
    }
    s += "], \"nonzeros\": [";
    // The kind of each nonzero: -1 on rows the block computes itself, else 0.
    const auto kinds = b.nonzero_kinds();
    // kinds is read with the index of nz, so the two lists must have the same order and length.
    for (std::size_t k = 0; k < nz.size(); ++k) {
      s += fmt::format("{}[{}, {}, {}]", k ? ", " : "", nz[k].first, nz[k].second, kinds[k]);
    }
    s += "]}\n";
    fmt::print("{}", s);
    return run.outcome(kExitOk);
  }
  fmt::print("{} variables, {} equations, {} nonzeros, {} column groups\n\n", b.nvar(), b.neq(),
             b.nnz(), b.ngroups());
  fmt::print("{:>5}  {:<65} {:>5} {:<8} {:>4} {:>5}\n", "#", "variable", "class", "unit", "spec",
             "port");
  for (int64_t i = 1; i <= b.nvar(); ++i) {
    fmt::print("{:>5}  {:<65} {:>5} {:<8} {:>4} {:>5}\n", i, b.var_name(i), b.var_class(i),
               furnace_host::internal_unit(b.var_class(i)), b.var_spec(i), b.var_port(i));
  }
  // One slot more than there are equations lets the 1-based row number index directly; slot 0
  // stays unused. Nonzeros (1,2), (1,5) and (2,2) give lengths 2 and 1.
  std::vector<int64_t> row_length(static_cast<std::size_t>(b.neq() + 1), 0);
  for (const auto& [row, col] : nz) {
    if (row >= 1 && row <= b.neq()) ++row_length[static_cast<std::size_t>(row)];
  }
  fmt::print("\n{:>5}  {:<65} {:>5}\n", "#", "equation", "row");
  for (int64_t i = 1; i <= b.neq(); ++i) {
    fmt::print("{:>5}  {:<65} {:>5}\n", i, b.eq_name(i), row_length[static_cast<std::size_t>(i)]);
  }
  return run.outcome(kExitOk);
}

}  // namespace

Command add_layout(CLI::App& app) {
  // Static, because the parser writes into it and the returned callback reads it after this
  // function has returned.
  static LayoutOptions o;
  auto* sub = app.add_subcommand("layout", "Variables, equations and nonzeros of the block");
  sub->add_option("file", o.cfg, "The CFG file")->required();
  sub->add_flag("--json", o.json, "One JSON object on standard output instead of tables");
  sub->footer("Example:\n  furnace layout examples/ETHANE.CFG --json | python3 -m json.tool");
  return {sub, [](const GlobalOptions& g) { return run_layout(g, o); }};
}

}  // namespace furnace_cli
