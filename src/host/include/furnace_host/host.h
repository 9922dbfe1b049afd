// C++ API of the reference host, for the command and the tests: settings and
// output routing, loading block plug-ins and routine libraries, and driving a
// block through the plug-in's entry points.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace furnace_host {

// ------------------------------------------------------------------- threads

// A block library and the furnace program are single-threaded by design: they
// keep scratch data and cached handles in process-wide storage, and so does the
// host (storage, units, settings). The host serialises every entry into them:
// each function and method of this API (and of solver.h and components.h)
// holds one process-wide lock while it runs, so that two threads that drive
// two blocks take turns. The lock is recursive.
//
// What the lock cannot cover by itself:
//   - a view this API returns (Block::x(), column_groups()) is read or written
//     after the call has returned: hold a HostLock while using it if another
//     thread may drive a block meanwhile;
//   - the raw entry points of a Plugin (create, initialise, evaluate, destroy)
//     and the C services of host_api.h take no lock: call them while holding a
//     HostLock (Block's methods do);
//   - a sequence of calls that must see one state (set x, evaluate, read x)
//     holds a HostLock across the sequence.
class HostLock {
 public:
  HostLock();
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> m_lock;
};

// ------------------------------------------------------------------ settings

// Set a named setting from "NAME=VALUE" (integer settings STD, ERR, RPT, EXE;
// real settings DDX, DOFF). Returns false with a message in *error when the
// text is malformed or the name unknown.
bool set_setting(std::string_view assignment, std::string* error = nullptr);
void set_int(std::string_view name, int64_t value);
void set_double(std::string_view name, double value);
int64_t get_int(std::string_view name);
double get_double(std::string_view name);

// Where the run's listing files go: the error listing (unit "ERR"), the report
// (unit "RPT") and the history file lie in the output directory unless sent
// elsewhere; "-" sends a listing to standard error.
void set_output_dir(const std::filesystem::path& dir);
std::filesystem::path output_dir();
void set_listing_target(std::string_view which /* "ERR" or "RPT" */, std::string_view target);
std::filesystem::path history_path();
// Where the standard unit (6, the default output unit) writes: standard output
// (the default), standard error, or nowhere but the line observer.
enum class StandardTarget { standard_output, standard_error, observer_only };
void set_standard_target(StandardTarget target);
// Every line written to an output unit is also handed to the observer, with the
// unit and the file it went to (empty for standard output and standard error).
// An empty function removes the observer.
using LineObserver =
    std::function<void(int64_t unit, const std::filesystem::path& file, std::string_view line)>;
void set_line_observer(LineObserver observer);
// Messages of the host's own services (a unit text that names no unit, a line
// cut at 80 columns, ...): written to standard error as "furnace host: ...",
// or, once an observer is set, handed to it instead.
using DiagnosticObserver = std::function<void(bool error, std::string_view message)>;
void set_diagnostic_observer(DiagnosticObserver observer);
// Flush every open unit (the listings are buffered like any Fortran unit).
void flush_units();
// The streams behind standard output and standard error as the host writes
// them. On Windows the host's DLL holds its own copy of the C++ library, so a
// program that redirects its std::cout or std::cerr redirects these as well.
std::ostream& standard_output();
std::ostream& standard_error();
// Back to the start-up state: every unit closed, settings at their defaults.
// For tests; never while a block exists.
void reset_for_tests();

// -------------------------------------------------------------- libraries

// Load a library whose routines the host's lookup (HUV_FPFNDC) should find by
// name: its HUV_ROUTINES table, else its exported symbols. Returns false with a
// message when the library cannot be loaded.
bool load_routine_library(const std::filesystem::path& path, std::string* error = nullptr);
// Address of a routine as the host's lookup (HUV_FPFNDC) finds it; nullptr when none.
void* find_routine(std::string_view name);

// ----------------------------------------------------------- units of measure

// A unit text as the host reads it: its unit class (the block's class codes
// where it has them) and the host's internal unit of its dimension.
struct UnitInfo {
  int64_t unit_class = 0;
  std::string internal;  // text of the internal unit ("K", "PA", "KG/S", "MM" ...)
};
std::optional<UnitInfo> unit_info(std::string_view unit, std::string* error = nullptr);
// value given in unit `from`, expressed in unit `to`; nullopt with a message
// when either text names no unit or the two have different dimensions.
std::optional<double> convert_value(double value, std::string_view from, std::string_view to,
                                    std::string* error = nullptr);
// Text of the host's internal unit of a unit class ("" for fractions, ratios
// and classes the host does not know), following the setting EXE.
std::string internal_unit(int64_t unit_class);
// True when a value of the unit can stand for a variable of the unit class
// (same dimension; dimensionless classes take fractions and percentages).
bool unit_fits_class(std::string_view unit, int64_t unit_class);

// Entry points of a block plug-in.
class Plugin {
 public:
  static std::unique_ptr<Plugin> load(const std::filesystem::path& path,
                                      std::string* error = nullptr);
  ~Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  using CreateFn = void (*)(const char*, const char*, const int64_t*, int64_t*, int64_t, int64_t);
  using InitFn = void (*)(const int64_t*, const int64_t*, int64_t*);
  using EvalFn = void (*)(const int64_t*, const int64_t*, const int64_t*, const int64_t*, double*,
                          double*, double*, const int64_t*, const int64_t*, const int64_t*,
                          const int64_t*, double*, const int64_t*, int64_t*, int64_t*, int64_t*);
  using DestroyFn = void (*)(const int64_t*);

  CreateFn create = nullptr;
  InitFn initialise = nullptr;
  EvalFn evaluate = nullptr;
  DestroyFn destroy = nullptr;
  // Any other exported symbol of the plug-in (nullptr when absent).
  void* symbol(const char* name) const;

 private:
  Plugin() = default;
  void* m_handle = nullptr;
};

// ------------------------------------------------------------ keyword files

// One keyword line of a keyword file, read by the host's parser rules.
struct KeywordEntry {
  int64_t line = 0;     // line number in the file
  std::string keyword;  // the words before "=", upper case, one blank between,
                        // without the parenthesised text
  std::string value;    // the text after "=", without blanks around it (and
                        // without a parenthesised group that ends it)
  std::string paren;    // the parenthesised text, as written
  bool has_paren = false;
};
// The keyword lines of a file; nullopt with a message when it cannot be read.
std::optional<std::vector<KeywordEntry>> read_keyword_lines(const std::filesystem::path& file,
                                                            std::string* error = nullptr);

// ------------------------------------------------------------------ blocks

// The result of one evaluation request.
struct Evaluation {
  int64_t icode = 0;              // request code after the call (-1 on failure)
  int64_t ierr = 0;               // error counter after the call
  int64_t arg14 = 0;              // what the block returned in argument 14
  std::vector<double> residuals;  // NEQ values
  std::vector<double> jacobian;   // NNZ values, in the order of the sparsity pattern
};

// A block of a plug-in, created from a CFG file, destroyed with the object.
class Block {
 public:
  // Creates a block through the plug-in's creation entry point. location is a
  // directory (ending in the path separator) or the CFG file's path; cfgname
  // names the CFG file and the block. Returns nullptr when creation failed
  // (the plug-in's messages are on the units and in the history).
  static std::unique_ptr<Block> create(Plugin& plugin, std::string_view location,
                                       std::string_view cfgname);
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  int64_t iblk() const { return m_iblk; }
  int64_t nvar() const;
  int64_t neq() const;
  int64_t nnz() const;
  int64_t ngroups() const;
  // Slot k of the block instance record.
  int64_t slot(int64_t k) const;

  // The variable vector (slot 42) and the per-variable attributes.
  std::span<double> x();
  std::string var_name(int64_t i) const;  // 1-based, trailing blanks dropped
  std::string eq_name(int64_t i) const;
  char var_spec(int64_t i) const;  // 'N' fixed, 'B' free
  void set_var_spec(int64_t i, char spec);
  int64_t var_class(int64_t i) const;
  int64_t var_port(int64_t i) const;
  std::optional<int64_t> find_variable(std::string_view name) const;  // 1-based index
  // Row structure of the sparsity pattern: (equation, variable) per nonzero, 1-based.
  std::vector<std::pair<int64_t, int64_t>> nonzeros() const;
  // Kind of each nonzero as the block recorded it: 0, or -1 on rows whose
  // values the block computes itself.
  std::vector<int> nonzero_kinds() const;
  std::span<const int64_t> column_groups() const;  // JGROUP, NVAR entries

  // Entry points.
  int64_t initialise();                // returns IERR
  Evaluation evaluate(int64_t icode);  // any request code; residuals for 2/10, Jacobian for 7
  Evaluation evaluate_at(std::span<const double> x, int64_t icode);

 private:
  Block(Plugin& plugin, int64_t iblk) : m_plugin(plugin), m_iblk(iblk) {}
  Plugin& m_plugin;
  int64_t m_iblk = 0;
};

// Text of the history file written so far in this process.
std::string history_text();

// Warnings the host's keyword parser gave on standard error while the last
// block was created (values that are no numbers, lines longer than 80 columns,
// name lists longer than they may be): a command can fail a check on them.
int64_t parser_warning_count();

// Make the next call of a host service fail as it would on a real failure
// ("ZUB_BLDCMN", "ZUB_TEQGROUP", "GNLBLK_CREATEPORTS_F"), to test how callers
// handle it. For tests only.
void fail_next_call_for_tests(std::string_view service);
// True once, if a failure of the service was asked for (the request is used up).
bool take_injected_failure(std::string_view service);

// Arrays of host storage by handle (for reading what a block keeps in its
// record's arrays); empty for handle 0.
std::span<const int64_t> storage_ints(int64_t handle, int64_t count);
std::span<const double> storage_doubles(int64_t handle, int64_t count);

// Words of host storage in use (for tests and benchmarks of release and reuse).
int64_t storage_words_in_use();
// Every allocated array of host storage: its handle, its size in words and its
// words, one array after another (for tests that check what a call touched).
std::vector<int64_t> storage_in_use_for_tests();

}  // namespace furnace_host
