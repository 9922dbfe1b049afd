// The furnace command: create a furnace block from a CFG file and work with it.
//
//   furnace check FILE.CFG            read and check the file, print the messages
//   furnace layout FILE.CFG [--json]  variables, equations and nonzeros of the block
//
// Global options: --set NAME=VALUE (host settings), --output-dir DIR (listings
// and history), --err TARGET (error listing: a path or "-" for standard error),
// --plugin PATH and --program PATH (the block library and the furnace program).
#if defined(_WIN32)
#include <windows.h>
#endif

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "furnace_host/components.h"
#include "furnace_host/host.h"
#include "furnace_host/solver.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  std::vector<std::string> settings;
  std::string output_dir = ".";
  std::string err_target;
  std::string rpt_target;
  std::string plugin;
  std::string program;
  std::string components;
  std::string cfg;
  bool json = false;
  int max_iterations = 50;
  double tolerance = 1e-8;
  bool quiet = false;
  bool all = false;
  int digits = 8;
};

#if defined(_WIN32)
constexpr const char* kBlockLibrary = "furnace_block.dll";
constexpr const char* kProgramLibrary = "furnace_sim.dll";

fs::path executable_dir() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return fs::current_path();
    if (n < name.size()) return fs::path(name.substr(0, n)).parent_path();
    name.resize(name.size() * 2);
  }
}
#else
constexpr const char* kBlockLibrary = "libfurnace_block.so";
constexpr const char* kProgramLibrary = "libfurnace_sim.so";

fs::path executable_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
}
#endif

// The libraries lie beside the command in the build tree (bin/ and lib/).
fs::path default_library(const char* file) {
  const fs::path dir = executable_dir();
  for (const fs::path& candidate : {dir / ".." / "lib" / file, dir / file}) {
    std::error_code ec;
    if (fs::exists(candidate, ec)) return fs::weakly_canonical(candidate, ec);
  }
  return dir / ".." / "lib" / file;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += c;
    }
  }
  return out + "\"";
}

// Host set-up shared by every command; false with a message on bad options.
bool set_up_host(const Options& o) {
  for (const auto& s : o.settings) {
    std::string error;
    if (!furnace_host::set_setting(s, &error)) {
      fmt::print(stderr, "furnace: {}\n", error);
      return false;
    }
  }
  auto absolute = [](const std::string& p) {
    return p.empty() || p == "-" ? p : fs::absolute(p).string();
  };
  furnace_host::set_output_dir(absolute(o.output_dir));
  if (!o.err_target.empty()) furnace_host::set_listing_target("ERR", absolute(o.err_target));
  if (!o.rpt_target.empty()) furnace_host::set_listing_target("RPT", absolute(o.rpt_target));
  if (!o.components.empty()) {
    std::error_code exists_ec;
    if (!fs::is_regular_file(o.components, exists_ec)) {
      fmt::print(stderr, "furnace: no component database at {}\n", o.components);
      return false;
    }
    furnace_host::set_component_database(fs::absolute(o.components));
  }
  const fs::path program = o.program.empty() ? default_library(kProgramLibrary) : fs::path(o.program);
  std::error_code ec;
  if (fs::exists(program, ec)) {
    std::string error;
    if (!furnace_host::load_routine_library(program, &error)) {
      fmt::print(stderr, "furnace: cannot load the furnace program {}: {}\n", program.string(),
                 error);
      return false;
    }
  } else if (!o.program.empty()) {
    fmt::print(stderr, "furnace: no furnace program at {}\n", program.string());
    return false;
  }
  return true;
}

struct Loaded {
  std::unique_ptr<furnace_host::Plugin> plugin;
  std::unique_ptr<furnace_host::Block> block;
};

// Create the block of a CFG file: the location is the file's full path, the
// configuration (and block) name its stem.
int create(const Options& o, Loaded& out) {
  if (!set_up_host(o)) return 2;
  std::error_code ec;
  if (!fs::is_regular_file(o.cfg, ec)) {
    fmt::print(stderr, "furnace: no such file: {}\n", o.cfg);
    return 2;
  }
  const fs::path plugin =
      o.plugin.empty() ? default_library(kBlockLibrary) : fs::absolute(o.plugin);
  std::string error;
  out.plugin = furnace_host::Plugin::load(plugin, &error);
  if (!out.plugin) {
    fmt::print(stderr, "furnace: cannot load the block library {}: {}\n", plugin.string(), error);
    return 2;
  }
  // File names inside a CFG file are relative to the file's own directory: the
  // block is created with that directory as the current one.
  const fs::path path = fs::absolute(o.cfg);
  fs::current_path(path.parent_path(), ec);
  out.block = furnace_host::Block::create(*out.plugin, path.string(), path.stem().string());
  furnace_host::flush_units();
  if (!out.block) {
    fmt::print(stderr, "furnace: {}: the block could not be created (messages above; error "
                       "listing and history in {})\n",
               o.cfg, furnace_host::output_dir().string());
    return 1;
  }
  return 0;
}

int run_check(const Options& o) {
  Loaded l;
  const int rc = create(o, l);
  if (rc != 0) return rc;
  fmt::print("{}: read and checked: {} variables, {} equations, {} nonzeros\n", o.cfg,
             l.block->nvar(), l.block->neq(), l.block->nnz());
  return 0;
}

int run_layout(const Options& o) {
  Loaded l;
  const int rc = create(o, l);
  if (rc != 0) return rc;
  const auto& b = *l.block;
  const auto nz = b.nonzeros();
  if (o.json) {
    std::string s = fmt::format("{{\"nvar\": {}, \"neq\": {}, \"nnz\": {}, \"groups\": {}, ",
                                b.nvar(), b.neq(), b.nnz(), b.ngroups());
    s += "\"variables\": [";
    for (int64_t i = 1; i <= b.nvar(); ++i) {
      s += fmt::format("{}{{\"name\": {}, \"class\": {}, \"spec\": {}, \"port\": {}}}",
                       i > 1 ? ", " : "", json_string(b.var_name(i)), b.var_class(i),
                       json_string(std::string(1, b.var_spec(i))), b.var_port(i));
    }
    s += "], \"equations\": [";
    for (int64_t i = 1; i <= b.neq(); ++i) {
      s += (i > 1 ? ", " : "") + json_string(b.eq_name(i));
    }
    s += "], \"nonzeros\": [";
    // The kind of each nonzero: -1 on rows the block computes itself, else 0.
    const auto kinds = b.nonzero_kinds();
    for (std::size_t k = 0; k < nz.size(); ++k) {
      s += fmt::format("{}[{}, {}, {}]", k ? ", " : "", nz[k].first, nz[k].second, kinds[k]);
    }
    s += "]}\n";
    fmt::print("{}", s);
    return 0;
  }
  fmt::print("{} variables, {} equations, {} nonzeros, {} column groups\n\n", b.nvar(), b.neq(),
             b.nnz(), b.ngroups());
  fmt::print("{:>5}  {:<65} {:>5} {:>4} {:>5}\n", "#", "variable", "class", "spec", "port");
  for (int64_t i = 1; i <= b.nvar(); ++i) {
    fmt::print("{:>5}  {:<65} {:>5} {:>4} {:>5}\n", i, b.var_name(i), b.var_class(i),
               b.var_spec(i), b.var_port(i));
  }
  std::vector<int64_t> row_length(static_cast<std::size_t>(b.neq() + 1), 0);
  for (const auto& [row, col] : nz) {
    if (row >= 1 && row <= b.neq()) ++row_length[static_cast<std::size_t>(row)];
  }
  fmt::print("\n{:>5}  {:<65} {:>5}\n", "#", "equation", "row");
  for (int64_t i = 1; i <= b.neq(); ++i) {
    fmt::print("{:>5}  {:<65} {:>5}\n", i, b.eq_name(i), row_length[static_cast<std::size_t>(i)]);
  }
  return 0;
}

// Create, initialise, Newton-solve with the block's Jacobian, report, summarise.
int run_solve(const Options& o) {
  Loaded l;
  int rc = create(o, l);
  if (rc != 0) return rc;
  auto& b = *l.block;
  const int64_t ierr = b.initialise();
  furnace_host::flush_units();
  if (ierr != 0) {
    fmt::print(stderr, "furnace: {}: initialisation failed ({} errors; see the messages above "
                       "and the block's error file)\n",
               o.cfg, ierr);
    return 1;
  }
  furnace_host::SolverOptions so;
  so.max_iterations = o.max_iterations;
  so.residual_tolerance = o.tolerance;
  if (!o.quiet) {
    so.progress = [](int iteration, double norm) {
      fmt::print(stderr, "  iteration {:3d}  scaled residual {:.3e}\n", iteration, norm);
    };
  }
  const auto r = furnace_host::solve_block(b, so);
  furnace_host::flush_units();
  b.evaluate(5);  // the furnace report on the report unit
  furnace_host::flush_units();
  fmt::print("{}: {} after {} iterations (scaled residual {:.3e}; {} residual and {} Jacobian "
             "evaluations)\n",
             o.cfg, r.message, r.iterations, r.residual_norm, r.residual_evaluations,
             r.jacobian_evaluations);
  // Without convergence, the equations that are furthest from being satisfied.
  if (!r.converged && !r.scaled_residuals.empty()) {
    std::vector<int64_t> order(r.scaled_residuals.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int64_t a, int64_t c) {
      return std::fabs(r.scaled_residuals[a]) > std::fabs(r.scaled_residuals[c]);
    });
    fmt::print("\nlargest scaled residuals:\n");
    for (std::size_t k = 0; k < std::min<std::size_t>(order.size(), 10); ++k) {
      const int64_t i = order[k] + 1;
      fmt::print("{:>5}  {:<65} {:>12.3e}\n", i, b.eq_name(i), r.scaled_residuals[order[k]]);
    }
  }
  // The results: the free variables (or all with --all), in the block's order.
  fmt::print("\n{:>5}  {:<65} {:>16} {:>5}\n", "#", "variable", "value (SI)", "spec");
  for (int64_t i = 1; i <= b.nvar(); ++i) {
    if (!o.all && b.var_spec(i) != 'B') continue;
    fmt::print("{:>5}  {:<65} {:>16.{}g} {:>5}\n", i, b.var_name(i), b.x()[i - 1], o.digits,
               b.var_spec(i));
  }
  return r.converged ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"Steam-cracking furnace block: read, lay out and solve furnace CFG files"};
  // Options start with "-" on every platform, so that "/dir/FILE.CFG" stays a file.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.add_option("--set", o.settings, "Host setting NAME=VALUE (STD, ERR, RPT, EXE, DDX, DOFF)")
      ->type_name("NAME=VALUE");
  app.add_option("--output-dir", o.output_dir, "Directory of the listings and history")
      ->capture_default_str();
  app.add_option("--err", o.err_target, "Error listing: a file, or - for standard error");
  app.add_option("--rpt", o.rpt_target, "Report listing: a file, or - for standard error");
  app.add_option("--plugin", o.plugin, "Block library (default: beside the command)");
  app.add_option("--program", o.program, "Furnace program library (default: beside the command)");
  app.add_option("--components", o.components, "Component database (default: data/components.dat)");

  auto* check = app.add_subcommand("check", "Read and check a CFG file, print the messages");
  check->add_option("file", o.cfg, "The CFG file")->required();
  auto* layout = app.add_subcommand("layout", "Variables, equations and nonzeros of the block");
  layout->add_option("file", o.cfg, "The CFG file")->required();
  layout->add_flag("--json", o.json, "One JSON object instead of tables");
  auto* solve = app.add_subcommand("solve", "Create, initialise and solve the block; report");
  solve->add_option("file", o.cfg, "The CFG file")->required();
  solve->add_option("--max-iterations", o.max_iterations, "Newton iterations at most")
      ->capture_default_str();
  solve->add_option("--tolerance", o.tolerance, "Scaled residual tolerance (max norm)")
      ->capture_default_str();
  solve->add_flag("--quiet", o.quiet, "No progress lines");
  solve->add_flag("--all", o.all, "List every variable, not only the free ones");
  solve->add_option("--digits", o.digits, "Significant digits of the values (default 8)")
      ->check(CLI::Range(1, 17));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version exit 0; every other command-line error exits 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  int rc = 0;
  if (check->parsed()) rc = run_check(o);
  else if (layout->parsed()) rc = run_layout(o);
  else if (solve->parsed()) rc = run_solve(o);
  furnace_host::flush_units();
  return rc;
}
