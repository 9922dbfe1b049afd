// Shared set-up of the fuzz targets: a private working directory, the block
// library and the furnace program loaded as the host loads them, and a check
// that aborts with a message (libFuzzer records the input that broke it).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "furnace_host/host.h"

namespace fuzz {

namespace fs = std::filesystem;

// An invariant that must hold whatever the input; a violation is a finding.
#define FUZZ_CHECK(cond, what)                                                   \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::fprintf(stderr, "fuzz invariant violated: %s (%s:%d)\n", (what),     \
                   __FILE__, __LINE__);                                          \
      std::abort();                                                              \
    }                                                                            \
  } while (0)

// A working directory of this process, created once and made current, so that
// every file a run writes stays inside it.
inline const fs::path& work_dir() {
  static const fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("furnace_fuzz_" + std::to_string(::getpid()));
    fs::create_directories(p);
    fs::current_path(p);
    return p;
  }();
  // Registered after d exists, so that it runs before d is destroyed.
  static const bool cleanup = (std::atexit([] {
                                 std::error_code ec;
                                 fs::current_path(fs::temp_directory_path(), ec);
                                 fs::remove_all(work_dir(), ec);
                               }),
                               true);
  (void)cleanup;
  return d;
}

inline void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Host settings as at start-up, every listing in the working directory.
inline void fresh_host() {
  furnace_host::reset_for_tests();
  furnace_host::set_output_dir(work_dir());
}

inline furnace_host::Plugin& plugin() {
  static std::unique_ptr<furnace_host::Plugin> p = [] {
    std::string error;
    auto loaded = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error);
    if (!loaded) {
      std::fprintf(stderr, "block library not loaded: %s\n", error.c_str());
      std::abort();
    }
    std::string sim_error;
    if (!furnace_host::load_routine_library(FURNACE_SIM_PATH, &sim_error)) {
      std::fprintf(stderr, "furnace program not loaded: %s\n", sim_error.c_str());
      std::abort();
    }
    return loaded;
  }();
  return *p;
}

// The layout of a created block holds together: sizes not negative, every
// nonzero inside the pattern's rows and columns and the rows in order, every
// variable named, every column group inside 1 to the group count.
inline void check_layout(const furnace_host::Block& b) {
  const int64_t nvar = b.nvar(), neq = b.neq(), nnz = b.nnz();
  FUZZ_CHECK(nvar >= 0 && neq >= 0 && nnz >= 0, "block sizes are not negative");
  const auto nz = b.nonzeros();
  FUZZ_CHECK(static_cast<int64_t>(nz.size()) == nnz, "one pattern entry per nonzero");
  int64_t last_row = 0;
  for (const auto& [row, col] : nz) {
    FUZZ_CHECK(row >= 1 && row <= neq, "nonzero row inside 1..NEQ");
    FUZZ_CHECK(col >= 1 && col <= nvar, "nonzero column inside 1..NVAR");
    FUZZ_CHECK(row >= last_row, "pattern in equation order");
    last_row = row;
  }
  for (int64_t i = 1; i <= nvar; ++i) FUZZ_CHECK(!b.var_name(i).empty(), "every variable named");
  for (int64_t i = 1; i <= neq; ++i) FUZZ_CHECK(!b.eq_name(i).empty(), "every equation named");
  const auto groups = b.column_groups();
  const int64_t ng = b.ngroups();
  for (int64_t g : groups) FUZZ_CHECK(g >= 1 && g <= ng, "column group inside 1..groups");
}

// Standard output carries the block's messages; the fuzzer does not need them.
inline void silence_stdout() {
  std::fflush(stdout);
  if (std::FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
}

}  // namespace fuzz
