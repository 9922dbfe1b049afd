// The furnace command: create a furnace block from a CFG file and work with it.
#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "furnace_host/host.h"

int main(int argc, char** argv) {
  CLI::App app{"Steam-cracking furnace block: read, lay out and solve furnace CFG files"};
  app.require_subcommand(1);
  std::vector<std::string> settings;
  app.add_option("--set", settings, "Host setting NAME=VALUE (STD, ERR, RPT, EXE, DDX, DOFF)");
  CLI11_PARSE(app, argc, argv);
  for (const auto& s : settings) {
    std::string error;
    if (!furnace_host::set_setting(s, &error)) {
      fmt::print(stderr, "furnace: {}\n", error);
      return 2;
    }
  }
  return 0;
}
