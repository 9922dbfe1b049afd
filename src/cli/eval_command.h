// furnace eval: one block's residuals and Jacobian at a chosen point, with
// the furnace calls each request made.
#pragma once

#include <string>

#include "cli.h"

namespace furnace_cli {

struct EvalOptions {
  bool init = false;       // initialise the block first
  std::string x_file;      // JSON object name -> value (host units), applied after it
  bool residuals = false;  // request code 2
  bool jacobian = false;   // request code 7
  bool json = false;       // one JSON object on standard output, messages on standard error
};

// Runs the subcommand with the command's global options; returns the exit
// status (0 success, 1 the block could not be created, initialised or
// evaluated, 2 bad input).
int run_eval(const GlobalOptions& g, const std::string& cfg, const EvalOptions& options);

}  // namespace furnace_cli
