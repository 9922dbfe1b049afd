// Creating blocks from small CFG texts and capturing what the block writes:
// standard output (the default output unit and STD) and the error listing ERR.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "furnace_host/host.h"
#include "host_api.h"

namespace cfgtest {

namespace fs = std::filesystem;

struct Outcome {
  std::unique_ptr<furnace_host::Block> block;
  std::string out;  // standard output
  std::string err;  // the ERR listing
  std::string history;
  bool reader_failed() const {
    return history.find("   Error while reading the CFG file.") != std::string::npos;
  }
};

inline furnace_host::Plugin& plugin() {
  static std::unique_ptr<furnace_host::Plugin> p = [] {
    std::string error;
    auto loaded = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error);
    if (!loaded) std::cerr << error << "\n";
    return loaded;
  }();
  if (!p) throw std::runtime_error("block library not loaded");
  return *p;
}

inline fs::path work_dir() {
  static const fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("furnace_config_test_" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

inline void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Redirects std::cout and std::cerr while alive, and the host's (the same
// streams, except on Windows).
class Capture {
 public:
  Capture()
      : m_old_out(std::cout.rdbuf(m_out.rdbuf())),
        m_old_err(std::cerr.rdbuf(m_err.rdbuf())),
        m_old_host_out(furnace_host::standard_output().rdbuf(m_out.rdbuf())),
        m_old_host_err(furnace_host::standard_error().rdbuf(m_err.rdbuf())) {}
  ~Capture() {
    furnace_host::standard_output().rdbuf(m_old_host_out);
    furnace_host::standard_error().rdbuf(m_old_host_err);
    std::cout.rdbuf(m_old_out);
    std::cerr.rdbuf(m_old_err);
  }
  std::string out() const { return m_out.str(); }
  std::string err() const { return m_err.str(); }

 private:
  std::ostringstream m_out, m_err;
  std::streambuf* m_old_out;
  std::streambuf* m_old_err;
  std::streambuf* m_old_host_out;
  std::streambuf* m_old_host_err;
};

// Host settings as at start-up, with ERR sent to standard error for capture.
inline void fresh_host(int64_t exe = 1) {
  furnace_host::reset_for_tests();
  furnace_host::set_output_dir(work_dir());
  furnace_host::set_listing_target("ERR", "-");
  furnace_host::set_int("EXE", exe);
}

// Creates a block from the file at location with the given configuration name.
inline Outcome create_at(std::string_view location, std::string_view cfgname, int64_t exe = 1) {
  fresh_host(exe);
  Outcome run;
  {
    Capture cap;
    run.block = furnace_host::Block::create(plugin(), location, cfgname);
    furnace_host::flush_units();
    run.out = cap.out();
    run.err = cap.err();
  }
  run.history = furnace_host::history_text();
  return run;
}

// Writes text to NAME.CFG in the work directory and creates a block from it,
// the location being the file's path.
inline Outcome create(std::string_view name, std::string_view text, int64_t exe = 1) {
  const fs::path p = work_dir() / (std::string(name) + ".CFG");
  write_file(p, text);
  return create_at(p.string(), name, exe);
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Number of times needle occurs in hay.
inline int occurrences(std::string_view hay, std::string_view needle) {
  int n = 0;
  for (auto pos = hay.find(needle); pos != std::string_view::npos;
       pos = hay.find(needle, pos + needle.size()))
    ++n;
  return n;
}

// A message box as the block frames it: the header, the Reading line and the
// body lines, each starting at the given column (1-based), ended by the frame.
inline std::string box(int column, std::string_view header, std::string_view name,
                       const std::vector<std::string>& body) {
  const std::string pad(static_cast<std::size_t>(column - 1), ' ');
  auto line = [&](std::string_view s) {
    return s.empty() ? std::string("\n") : pad + std::string(s) + "\n";
  };
  std::string b = "\n" + line(header) + "\n" +
                  line("  Reading \"" + std::string(name) + "\" configuration file.") + "\n";
  for (const auto& l : body) b += line(l);
  b += "\n" + line("+--------------------------------------------------+");
  return b;
}

inline constexpr std::string_view kError = "+---------------------- ERROR ---------------------+";
inline constexpr std::string_view kWarning = "+--------------------- WARNING --------------------+";

// The lines of a compact, valid configuration: the 13-position outlet model
// (NUMBER SPYRO COMP = 8), whose outlet map covers positions 1 to 8: water, CO,
// CO2, C4S, C5PLUS (table entries 126 to 130), hydrogen, methane, acetylene.
inline std::vector<std::string> base_lines() {
  return {
      "MODE TYPE = KTI",
      "NUMBER SPYRO COMP = 8",
      "FURNACE CONFIGURATION FILE = furnace.fgeom",
      "NUMBER OF TUBES = 2",
      "INLET STREAM COMPONENTS = ETHANE WATER",
      "OUTLET STREAM COMPONENTS = HYDROGEN METHANE ACETYLENE WATER CO CO2 PYGAS",
      "INLET COMPONENT MAP = ETHANE C2H6",
      "OUTLET COMPONENT MAP = WATER H2O  CO CO  CO2 CO2  PYGAS C4S  PYGAS C5PLUS",
      "   HYDROGEN H2  METHANE CH4  ACETYLENE C2H2",
  };
}

inline std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// The base with some lines first (so that their line numbers are known), the
// base lines that start with one of the drop keys left out (with their
// continuation lines), and some lines last.
inline std::string cfg(const std::vector<std::string>& first,
                       const std::vector<std::string>& drop = {},
                       const std::vector<std::string>& last = {}) {
  std::vector<std::string> lines = first;
  bool dropping = false;
  for (const auto& l : base_lines()) {
    if (dropping && l.rfind(" ", 0) == 0) continue;
    dropping = false;
    for (const auto& key : drop) dropping = dropping || l.rfind(key, 0) == 0;
    if (!dropping) lines.push_back(l);
  }
  for (const auto& l : last) lines.push_back(l);
  return join(lines);
}

}  // namespace cfgtest
