// Logical units and files: the unit table, opening and closing files, line
// input with one line of look-ahead, line output, the run's listing files and
// the history file.
#include "units_io.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "fields.h"
#include "furnace_host/host.h"
#include "host_api.h"
#include "output_file.h"
#include "state.h"
#include "text.h"

namespace fs = std::filesystem;

namespace furnace_host {
void reset_settings();

namespace io {
namespace {

struct Unit {
  std::unique_ptr<std::ifstream> in;
  std::unique_ptr<std::ostream> out;
  std::ostream* stream = nullptr;  // standard output or standard error, not owned
  fs::path path;
  int64_t lines_read = 0;
  std::optional<std::string> pushed_back;
};

struct UnitTable {
  std::map<int64_t, Unit> units;
  std::set<int64_t> taken;  // numbers handed out by TEQLUN "G"
  fs::path output_dir = ".";
  std::map<int64_t, std::string> listing_target;  // ERR/RPT unit -> "-" or a path
  std::string history;                            // what the history file holds so far
  std::unique_ptr<std::ostream> history_file;
  bool history_failed = false;  // the history file could not be created: said once
  StandardTarget standard = StandardTarget::standard_output;
  LineObserver observer;
  DiagnosticObserver diagnostics;
};

UnitTable& table() {
  static UnitTable t;
  return t;
}

constexpr int64_t kFirstFreeUnit = 20;

// Connect a unit nobody opened: standard output, a listing, or "fort.N".
Unit& connect_for_output(int64_t unit) {
  auto& t = table();
  auto it = t.units.find(unit);
  if (it != t.units.end()) return it->second;
  Unit u;
  if (unit == kStdoutUnit) {
    if (t.standard == StandardTarget::standard_output) u.stream = &std::cout;
    if (t.standard == StandardTarget::standard_error) u.stream = &std::cerr;
  } else {
    fs::path path;
    auto target = t.listing_target.find(unit);
    if (target != t.listing_target.end() && target->second == "-") {
      u.stream = &std::cerr;
    } else {
      std::string error;
      if (target != t.listing_target.end()) {
        // A file the user named is written where the name leads.
        path = target->second;
        u.out = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
        if (!*u.out) error = "cannot create " + path.string();
      } else {
        if (unit == kErrUnit)
          path = t.output_dir / "furnace.err";
        else if (unit == kRptUnit)
          path = t.output_dir / "furnace.rpt";
        else
          path = t.output_dir / ("fort." + std::to_string(unit));
        u.out = create_output_file(path, &error);
      }
      u.path = path;
      if (!u.out || !*u.out) {
        host_diagnostic(true, "cannot write unit " + std::to_string(unit) + ": " + error);
        u.out.reset();
      }
    }
  }
  return t.units.emplace(unit, std::move(u)).first->second;
}

// Host paths: directory + name, backslashes taken as separators, the default
// extension added when the name has none.
fs::path join_path(std::string_view dir, std::string_view name, std::string_view ext) {
  auto norm = [](std::string_view s) {
    std::string out(s);
#ifndef _WIN32
    std::replace(out.begin(), out.end(), '\\', '/');
#endif
    return out;
  };
  fs::path p = norm(name);
  if (!dir.empty()) p = fs::path(norm(dir)) / p;
  if (!ext.empty() && !p.has_extension() && !p.filename().empty()) {
    p += "." + std::string(ext);
  }
  return p;
}

// File names compare without regard to case, as on the platforms that CFG and
// data files come from: an existing file whose name differs only in case is taken.
fs::path resolve_case(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) return path;
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string wanted = fields::upper(path.filename().string());
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (fields::upper(entry.path().filename().string()) == wanted) {
      return path.has_parent_path() ? entry.path() : entry.path().filename();
    }
  }
  return path;
}

}  // namespace

bool read_line(int64_t unit, std::string* line) {
  auto& t = table();
  auto it = t.units.find(unit);
  if (it == t.units.end() || !it->second.in) return false;
  Unit& u = it->second;
  if (u.pushed_back) {
    *line = std::move(*u.pushed_back);
    u.pushed_back.reset();
    ++u.lines_read;
    return true;
  }
  if (!std::getline(*u.in, *line)) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  ++u.lines_read;
  return true;
}

void unread_line(int64_t unit, std::string line) {
  auto& t = table();
  auto it = t.units.find(unit);
  if (it == t.units.end() || !it->second.in) return;
  it->second.pushed_back = std::move(line);
  --it->second.lines_read;
}

int64_t line_number(int64_t unit) {
  auto& t = table();
  auto it = t.units.find(unit);
  return it == t.units.end() ? 0 : it->second.lines_read;
}

std::string unit_path(int64_t unit) {
  auto& t = table();
  auto it = t.units.find(unit);
  return it == t.units.end() ? std::string() : it->second.path.string();
}

void write_line(int64_t unit, std::string_view text) {
  Unit& u = connect_for_output(unit);
  if (table().observer) table().observer(unit, u.path, text);
  std::ostream* os = u.out ? static_cast<std::ostream*>(u.out.get()) : u.stream;
  if (os == nullptr) return;
  os->write(text.data(), static_cast<std::streamsize>(text.size()));
  os->put('\n');
  if (os == &std::cout || os == &std::cerr) os->flush();
}

// Open a file on a unit. Status words: OLD (must exist), NEW and REPLACE
// (created, an existing file replaced), UNKNOWN (opened or created),
// READONLY (for reading); a file opened OLD without READWRITE is read.
bool open_unit(int64_t unit, const fs::path& path, std::string_view options, std::string* error) {
  const std::string opts = fields::upper(options);
  const bool old = opts.find("STATUS=OLD") != std::string::npos;
  const bool readonly = opts.find("READONLY") != std::string::npos;
  auto& t = table();
  if (t.units.count(unit)) {
    t.units.erase(unit);  // a unit reopened is first closed, as in Fortran
  }
  Unit u;
  u.path = path;
  if (old || readonly) {
    const fs::path found = resolve_case(path);
    u.path = found;
    std::error_code ec;
    if (!fs::is_regular_file(found, ec)) {
      if (error) *error = "no such file: " + path.string();
      return false;
    }
    u.in = std::make_unique<std::ifstream>(found, std::ios::in | std::ios::binary);
    if (!*u.in) {
      if (error) *error = "cannot read " + path.string();
      return false;
    }
  } else {
    u.out = create_output_file(path, error);
    if (!u.out) return false;
  }
  t.units.emplace(unit, std::move(u));
  return true;
}

bool close_unit(int64_t unit, bool remove) {
  auto& t = table();
  auto it = t.units.find(unit);
  if (it == t.units.end()) return false;
  const fs::path path = it->second.path;
  t.units.erase(it);
  if (remove && !path.empty()) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  return true;
}

void history_line(std::string_view text) {
  auto& t = table();
  t.history.append(text).push_back('\n');
  if (!t.history_file && !t.history_failed) {
    std::string error;
    t.history_file = create_output_file(t.output_dir / "furnace.his", &error);
    if (!t.history_file) {
      t.history_failed = true;
      host_diagnostic(false, "the history file is not written: " + error);
    }
  }
  if (t.history_file && *t.history_file) {
    t.history_file->write(text.data(), static_cast<std::streamsize>(text.size()));
    t.history_file->put('\n');
    t.history_file->flush();
  }
}

}  // namespace io

void set_output_dir(const fs::path& dir) {
  const HostLock lock;
  std::error_code ec;
  fs::create_directories(dir, ec);
  io::table().output_dir = dir;
}

fs::path output_dir() {
  const HostLock lock;
  return io::table().output_dir;
}

void set_listing_target(std::string_view which, std::string_view target) {
  const HostLock lock;
  const std::string w = fields::upper(which);
  const int64_t unit = w == "RPT" ? io::kRptUnit : io::kErrUnit;
  io::table().listing_target[unit] = std::string(target);
  io::table().units.erase(unit);  // reconnected on the next write
}

void set_standard_target(StandardTarget target) {
  io::table().standard = target;
  io::table().units.erase(io::kStdoutUnit);  // reconnected on the next write
}

void set_line_observer(LineObserver observer) { io::table().observer = std::move(observer); }

void set_diagnostic_observer(DiagnosticObserver observer) {
  io::table().diagnostics = std::move(observer);
}

void host_diagnostic(bool error, const std::string& message) {
  if (io::table().diagnostics) {
    io::table().diagnostics(error, message);
    return;
  }
  std::fprintf(stderr, "furnace host: %s\n", message.c_str());
}

fs::path history_path() {
  const HostLock lock;
  return io::table().output_dir / "furnace.his";
}

std::string history_text() {
  const HostLock lock;
  return io::table().history;
}

void flush_units() {
  const HostLock lock;
  for (auto& [n, u] : io::table().units) {
    if (u.out) u.out->flush();
  }
  std::cout.flush();
}

std::ostream& standard_output() { return std::cout; }
std::ostream& standard_error() { return std::cerr; }

void reset_for_tests() {
  const HostLock lock;
  text::forget_number_warnings();
  auto& t = io::table();
  t.units.clear();
  t.taken.clear();
  t.listing_target.clear();
  t.history.clear();
  t.history_file.reset();
  t.standard = StandardTarget::standard_output;
  t.observer = nullptr;
  t.diagnostics = nullptr;
  t.history_failed = false;
  reset_settings();
}

}  // namespace furnace_host

using namespace furnace_host;

extern "C" {

HOST_API void TEQLUN(const char* op, int64_t* unit, huv_len op_len) {
  guarded([&] {
    const auto what = fields::upper(fields::trimmed(op, op_len));
    auto& taken = io::table().taken;
    if (what == "G") {
      int64_t n = io::kFirstFreeUnit;
      while (taken.count(n) || io::table().units.count(n)) ++n;
      taken.insert(n);
      *unit = n;
    } else if (what == "F") {
      taken.erase(*unit);
    }
  });
}

HOST_API void TEQ_OPEN(const int64_t* unit, const char* directory, const char* name,
                       const char* extension, const char* options, int64_t* status,
                       huv_len directory_len, huv_len name_len, huv_len extension_len,
                       huv_len options_len) {
  guarded(
      [&] {
        auto path = io::join_path(fields::trim(fields::view(directory, directory_len)),
                                  fields::trim(fields::view(name, name_len)),
                                  fields::trim(fields::view(extension, extension_len)));
        // A file the run reads is taken from the current directory (or where its
        // path leads). Every file it creates lies in the output directory with the
        // listings, under the base name of its path: a name such as "..\..\x" or
        // "\tmp\x" never leads the run to write elsewhere.
        const std::string opts = fields::upper(fields::view(options, options_len));
        const bool reading = opts.find("STATUS=OLD") != std::string::npos ||
                             opts.find("READONLY") != std::string::npos;
        std::string error;
        if (!reading) {
          const auto given = fields::trim(fields::view(name, name_len));
          const std::string base = io::safe_base_name(given);
          if (base.empty()) {
            host_diagnostic(true, "\"" + std::string(given) + "\" names no file to create");
            ++*status;
            return;
          }
          path = io::table().output_dir /
                 io::join_path("", base, fields::trim(fields::view(extension, extension_len)));
        }
        if (!io::open_unit(*unit, path, fields::view(options, options_len), &error)) {
          if (!reading) host_diagnostic(true, error);
          ++*status;
        }
      },
      status);
}

HOST_API void TEQ_CLOSE(const int64_t* unit, const char* options, int64_t* status,
                        huv_len options_len) {
  guarded(
      [&] {
        const auto opts = fields::upper(fields::view(options, options_len));
        if (!io::close_unit(*unit, opts.find("DELETE") != std::string::npos)) ++*status;
      },
      status);
}

#if !defined(FURNACE_HOST_WITHOUT_LINE_OUTPUT)
HOST_API void TEQ_WRITELN(const int64_t* unit, const char* text, huv_len text_len) {
  guarded([&] {
    io::write_line(*unit,
                   std::string_view(text, static_cast<size_t>(std::max<huv_len>(text_len, 0))));
  });
}

HOST_API int64_t TEQ_DEFOUT(void) { return io::kStdoutUnit; }
#endif

HOST_API void ZUBHIS_WRITELN(const char* text, huv_len text_len) {
  guarded([&] { io::history_line(fields::trimmed(text, text_len)); });
}

HOST_API void TEQ_PAUSE(void) {
  guarded([&] {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
    std::cout << " Press Enter to continue." << std::endl;
    std::string ignored;
    std::getline(std::cin, ignored);
  });
}

}  // extern "C"
