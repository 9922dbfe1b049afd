// A private copy of the block library for one test: its process-wide state
// (the COM server connection, the routine handles) starts empty, whatever the
// tests before it did.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "furnace_host/host.h"

namespace bridge_test {

inline std::unique_ptr<furnace_host::Plugin> load_plugin_copy() {
  static int copies = 0;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("bridge_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path copy = dir / ("libfurnace_block_" + std::to_string(++copies) + ".so");
  fs::copy_file(FURNACE_PLUGIN_PATH, copy, fs::copy_options::overwrite_existing);
  std::string error;
  auto plugin = furnace_host::Plugin::load(copy, &error);
  // The loaded library stays mapped after its file is gone.
  std::error_code ec;
  fs::remove(copy, ec);
  fs::remove(dir, ec);
  EXPECT_NE(plugin, nullptr) << error;
  return plugin;
}

// The bridge's exports.
using ComInitFn = void (*)(const char*, int32_t*, int64_t);
using ComCallFn = void (*)(const int64_t*, const char*, const char*, double*, const int32_t*,
                           double*, const int32_t*, double*, const int32_t*, int32_t*, int64_t,
                           int64_t);
using CallSpyFn = void (*)(const int64_t*, const int64_t*, char*, void*, void*, void*, void*,
                           void*);
using FullPathFn = char* (*)(const char*, char*, const int32_t*, int64_t);
using SeverityFn = void (*)(const int64_t*, double*, const double*, const double*, const int64_t*,
                            const int64_t*, int64_t*);

template <class Fn>
Fn export_of(const furnace_host::Plugin& plugin, const char* name) {
  auto fn = reinterpret_cast<Fn>(plugin.symbol(name));
  EXPECT_NE(fn, nullptr) << name;
  return fn;
}

}  // namespace bridge_test
