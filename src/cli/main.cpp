// The furnace command: create a furnace block from a CFG file and work with it.
//
//   furnace check FILE.CFG            read and check the file and its furnace data files
//   furnace layout FILE.CFG [--json]  variables, equations and nonzeros of the block
//   furnace solve FILE.CFG [...]      solve the block and summarise the results
//   furnace eval FILE.CFG ...         residuals, Jacobian and furnace calls (eval_command.cpp)
//   furnace sweep FILE.CFG --vary ... case studies over one or two variables (sweep.cpp)
//   furnace runlength FILE.CFG ...    coke growth until a limit is reached (runlength.cpp)
//   furnace optimize FILE.CFG ...     optimise the operation over freed variables (IPOPT)
//   furnace fit FILE.CFG ...          fit parameters to plant measurements
//   furnace profile FILE.CFG ...      the states along the coil at the solution (profile.cpp)
//   furnace batch FILE.CFG --cases .. a case file on every core or on Slurm (batch.cpp)
//
// Global options (before or after the command): --set NAME=VALUE (host
// settings), --output-dir DIR, --err TARGET, --rpt TARGET, --plugin, --program,
// --components, --keep-going, --verbose.
#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "cli.h"
#include "eval_command.h"
#include "furnace_host/components.h"
#include "version.h"

namespace {

using namespace furnace_cli;

// Edit distance, for "did you mean".
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> d(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) d[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = d[0];
    d[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = d[j];
      d[j] = std::min({d[j] + 1, d[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return d[b.size()];
}

// The first word that is neither an option nor an option's value: the command.
std::optional<std::string> command_word(int argc, char** argv,
                                        const std::vector<std::string>& with_value) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") return i + 1 < argc ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
    if (a.starts_with("-")) {
      if (a.find('=') == std::string::npos &&
          std::find(with_value.begin(), with_value.end(), a) != with_value.end()) {
        ++i;
      }
      continue;
    }
    return a;
  }
  return std::nullopt;
}

// The versions, and where the libraries and the data are taken from.
std::string version_text() {
  return fmt::format(
      "furnace {}\n{}\nblock library: {}\nfurnace program: {}\ndata: {}", FURNACE_VERSION,
      FURNACE_LIBRARY_VERSIONS, default_library(kBlockLibrary).string(),
      default_library(kProgramLibrary).string(), furnace_host::data_directory().string());
}

}  // namespace

int main(int argc, char** argv) {
  GlobalOptions g;
  CLI::App app{
      "Steam-cracking furnace block: check, lay out, solve, optimise and fit furnace CFG files"};
  app.name("furnace");
  // Options start with "-" on every platform, so that "/dir/FILE.CFG" stays a file.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  // Global options may also follow the command's name.
  app.fallthrough();
  app.set_version_flag("--version", [] { return version_text(); });
  app.add_option("--set", g.settings, "Host setting NAME=VALUE (STD, ERR, RPT, EXE, DDX, DOFF)")
      ->type_name("NAME=VALUE");
  app.add_option("--output-dir", g.output_dir,
                 "Directory of the listings and history (created when its parent exists)")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& s) -> std::string {
            std::error_code ec;
            const std::filesystem::path p = std::filesystem::absolute(s, ec);
            if (std::filesystem::is_directory(p, ec)) return {};
            if (std::filesystem::exists(p, ec)) return s + " is not a directory";
            if (!std::filesystem::is_directory(p.parent_path(), ec)) {
              return "no directory " + p.parent_path().string() + " to create " + s + " in";
            }
            return {};
          },
          "DIR"));
  app.add_option("--err", g.err_target, "Error listing: a file, or - for standard error");
  app.add_option("--rpt", g.rpt_target, "Report listing: a file, or - for standard error");
  app.add_option("--plugin", g.plugin, "Block library (default: beside the command)")
      ->check(CLI::ExistingFile);
  app.add_option("--program", g.program, "Furnace program library (default: beside the command)")
      ->check(CLI::ExistingFile);
  app.add_option("--components", g.components, "Component database (default: the shipped one)")
      ->check(CLI::ExistingFile);
  app.add_flag("--keep-going", g.keep_going,
               "Go on (and exit 0 when solved) although the block reported errors");
  app.add_flag("--verbose", g.verbose, "Show the block's messages as it writes them");
  app.footer(
      "Examples:\n"
      "  furnace check examples/ETHANE.CFG\n"
      "  furnace solve examples/ETHANE.CFG --spec COIL_OUTLET_TEMP=840C\n\n"
      "Exit status: 0 success; 1 the block reported an error, could not be created or\n"
      "initialised, or the solve did not converge; 2 bad command-line input.\n"
      "Run furnace COMMAND --help for a command's options.");

  std::vector<Command> commands = {add_check(app),  add_layout(app), add_solve(app),
                                   add_eval(app),   add_sweep(app),  add_runlength(app),
                                   add_profile(app)};
#ifdef FURNACE_HAVE_OPTIMIZE
  commands.push_back(add_optimize(app));
  commands.push_back(add_fit(app));
#endif
#ifdef FURNACE_HAVE_BATCH
  commands.push_back(add_batch(app));
#endif
  for (const auto& c : commands) {
    c.app->footer(c.app->get_footer() +
                  "\n\nGlobal options (furnace --help: --set, --output-dir, --keep-going, ...)\n"
                  "may stand before or after the command.");
  }

  // A mistyped command gets a suggestion rather than a parse error.
  std::vector<std::string> with_value = {"--set",    "--output-dir", "--err",       "--rpt",
                                         "--plugin", "--program",    "--components"};
  if (const auto word = command_word(argc, argv, with_value)) {
    bool known = false;
    std::string best;
    std::size_t best_d = 99;
    for (const auto& c : commands) {
      const std::string& n = c.app->get_name();
      if (n == *word) known = true;
      if (const std::size_t d = distance(*word, n); d < best_d) {
        best_d = d;
        best = n;
      }
    }
    if (!known) {
      if (best_d <= 2) {
        fmt::print(stderr, "furnace: unknown command \"{}\"; did you mean \"{}\"?\n", *word, best);
      } else {
        std::string names;
        for (const auto& c : commands) names += (names.empty() ? "" : ", ") + c.app->get_name();
        fmt::print(stderr, "furnace: unknown command \"{}\" (commands: {})\n", *word, names);
      }
      return kExitUsage;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // One clear line; every command-line error exits 2.
    std::string what = e.what();
    std::replace(what.begin(), what.end(), '\n', ' ');
    fmt::print(stderr, "furnace: {} (furnace --help)\n", what);
    return kExitUsage;
  }
  for (const auto& c : commands) {
    if (c.app->parsed()) {
      const int rc = c.run(g);
      furnace_host::flush_units();
      return rc;
    }
  }
  return kExitUsage;
}
