// furnace eval: one block's residuals and Jacobian at a chosen point, with
// the furnace calls each request made.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>

#include "furnace_host/host.h"

namespace furnace_cli {

struct EvalOptions {
  bool init = false;       // initialise the block first
  std::string x_file;      // JSON object name -> value (host units), applied after it
  bool residuals = false;  // request code 2
  bool jacobian = false;   // request code 7
  bool json = false;       // one JSON object on standard output, messages on standard error
};

// Adds the subcommand; its file argument goes to cfg.
CLI::App* add_eval_command(CLI::App& app, std::string& cfg, EvalOptions& options);

// Creates the block of the command's CFG file (the command's own set-up and
// creation); returns the command's exit status, 0 when the block exists.
using BlockMaker = std::function<int(std::unique_ptr<furnace_host::Plugin>&,
                                     std::unique_ptr<furnace_host::Block>&)>;

// Runs the subcommand; returns the exit status (0 success, 1 the block could
// not be created, initialised or evaluated, 2 bad input).
int run_eval(const std::string& cfg, const EvalOptions& options, const BlockMaker& make_block);

}  // namespace furnace_cli
