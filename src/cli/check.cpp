// furnace check: read and check a CFG file and the furnace data files it names.
#include <fmt/core.h>

#include "cli.h"

namespace furnace_cli {

Command add_check(CLI::App& app) {
  // Static because CLI11 keeps a reference to it and fills it while parsing, after this function
  // has returned.
  static std::string cfg;
  auto* sub = app.add_subcommand("check", "Read and check a CFG file and its furnace data files");
  sub->add_option("file", cfg, "The CFG file")->required();
  sub->footer(
      "Example:\n  furnace check examples/ETHANE.CFG\n\n"
      "Creates the block from the file, reads every furnace data file it names\n"
      "with the furnace program, and shows the errors and warnings once each.\n"
      "Exit status 0 when the block could be created without errors.");
  return {sub, [](const GlobalOptions& o) {
            Run run(o);
            if (const int rc = run.set_up(false); rc != 0) return rc;
            // The checks below work on the created block, so a failed creation ends the command
            // here with its own exit code.
            if (const int rc = run.create(cfg); rc != 0) return rc;
            check_entry_units(run);
            check_data_files(run, true);
            // This command forms no inlet stream, so the list of formed variables is empty and
            // only the CFG file's entries count as given.
            const auto missing = missing_inlet(run, {});
            if (!missing.empty()) {
              std::string names;
              for (const auto& n : missing) names += (names.empty() ? "" : ", ") + n;
              // Logged as no error, since furnace solve can still form the stream from the feeds.
              run.log().add_own(false,
                                {fmt::format("the inlet stream lacks {}: give it in SPEC lines, or "
                                             "form it with furnace solve --steam-ratio",
                                             names)});
            }
            auto& b = run.block();
            fmt::print("{}: read and checked: {} variables, {} equations, {} nonzeros\n", cfg,
                       b.nvar(), b.neq(), b.nnz());
            // Comes after the checks so that errors they logged count: 1 instead of 0, unless
            // --keep-going is set.
            return run.outcome(kExitOk);
          }};
}

}  // namespace furnace_cli
