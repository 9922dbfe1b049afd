// What the benchmarks of the block share: the examples folder and the block
// library, loaded once, with the block's messages sent to the listing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "furnace_host/host.h"

namespace bench {

inline const std::filesystem::path kExamples =
    std::filesystem::path(FURNACE_SOURCE_DIR) / "examples";

// The furnace program library to load: FURNACE_SIM names another build of it
// (to time one build against another in separate runs), else this build's.
inline const char* program_library(const char* built) {
  const char* other = std::getenv("FURNACE_SIM");
  return other != nullptr ? other : built;
}

inline furnace_host::Plugin& plugin() {
  static std::unique_ptr<furnace_host::Plugin> p = [] {
    furnace_host::set_output_dir(std::filesystem::temp_directory_path() / "furnace_bench");
    furnace_host::set_int("STD", furnace_host::get_int("ERR"));
    std::string error;
    // FURNACE_PLUGIN names another build of the block library, to time one
    // build against another in separate runs.
    const char* other = std::getenv("FURNACE_PLUGIN");
    auto loaded =
        furnace_host::Plugin::load(other != nullptr ? other : FURNACE_PLUGIN_PATH, &error);
    if (!loaded) {
      std::fprintf(stderr, "cannot load the block library: %s\n", error.c_str());
      std::exit(1);
    }
    return loaded;
  }();
  return *p;
}

}  // namespace bench
