// Shared parts of the furnace command: its options, the run of one block
// (host set-up, creation, the messages the block wrote) and the exit codes.
// Each subcommand lives in a file of its own and registers itself in main.cpp.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "furnace_host/host.h"
#include "furnace_host/optimize.h"

namespace furnace_cli {

// Exit codes of the command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the block reported an error, or no convergence
inline constexpr int kExitUsage = 2;   // bad command-line input

// Options every command takes, before or after the command's name.
struct GlobalOptions {
  std::vector<std::string> settings;
  std::string output_dir = ".";
  std::string err_target;
  std::string rpt_target;
  std::string plugin;
  std::string program;
  std::string components;
  bool keep_going = false;
  bool verbose = false;
};

// One message the block (or the furnace program) wrote, with where it went.
struct Message {
  bool error = false;
  std::vector<std::string> lines;    // the message's text, trimmed, without frames
  std::vector<std::string> sources;  // the files it was written to ("standard output": unit 6)
  int count = 0;                     // times it was written to any one of them
  int similar = 0;                   // further messages that differ only in their numbers
};

// Lines the block writes to its units during a run, gathered per file.
class MessageLog {
 public:
  void add(int64_t unit, const std::filesystem::path& file, std::string_view line);
  // The errors and warnings among them, identical ones once, in order of
  // first appearance.
  std::vector<Message> messages() const;
  // A message of the command itself (checks of the CFG file and the results).
  void add_own(bool error, std::vector<std::string> lines);
  // A message of the host's own services (units, the keyword parser).
  void add_host(bool error, std::string_view message);

 private:
  std::vector<std::string> m_order;                         // sources in first-write order
  std::map<std::string, std::vector<std::string>> m_lines;  // source -> lines
  std::vector<Message> m_own;
};

// A block created from a CFG file in this run, and what it wrote.
class Run {
 public:
  explicit Run(const GlobalOptions& options) : m_options(options) {}
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Set up the host (settings, output directory, libraries); exit code or 0.
  // machine_output: standard output carries data only (--json, --csv -).
  int set_up(bool machine_output);
  // Create the block of the CFG file; exit code or 0.
  int create(const std::string& cfg);

  furnace_host::Block& block() { return *m_block; }
  const std::filesystem::path& cfg_path() const { return m_cfg; }
  const std::string& cfg_arg() const { return m_cfg_arg; }
  MessageLog& log() { return m_log; }
  const GlobalOptions& options() const { return m_options; }

  // Show every error and warning of the run on standard error, once each,
  // and return whether any of them is an error.
  bool report_messages();
  // Whether the run has an error so far (nothing is shown).
  bool has_errors() const;
  // The exit code a command that otherwise succeeded ends with: 1 when an
  // error was reported (unless --keep-going), else 0.
  int outcome(int code);

  // Calculations of the furnace program so far (0 when it does not say).
  int64_t furnace_calls() const;

 private:
  const GlobalOptions& m_options;
  std::unique_ptr<furnace_host::Plugin> m_plugin;
  std::unique_ptr<furnace_host::Block> m_block;
  std::filesystem::path m_cfg;
  std::string m_cfg_arg;
  MessageLog m_log;
  bool m_reported = false;
  bool m_errors = false;
};

// ------------------------------------------------------------ CFG checks

// A SPEC or ESTIMATE entry of the CFG file as the command reads it.
struct CfgEntry {
  int64_t line = 0;
  bool spec = false;
  std::string name;
  std::string value;
  std::string unit;  // as written, empty when none
};
std::vector<CfgEntry> cfg_entries(const std::filesystem::path& cfg);
// A furnace data file the CFG file names, and the tube count it declares for it
// (NUMBER OF TUBES for the furnace, NUMBER OF CONV... for a convection file; 0
// when it declares none).
struct CfgDataFile {
  std::string name;
  bool convection = false;
  int64_t line = 0;
  int64_t declared_tubes = 0;
};
std::vector<CfgDataFile> cfg_data_files(const std::filesystem::path& cfg);

// Checks after creation: units of SPEC and ESTIMATE entries against the
// variables they set. Adds its findings to the run's messages.
void check_entry_units(Run& run);
// Asks the furnace program to read every furnace data file of the CFG file;
// prints what each describes, adds failures to the run's messages.
void check_data_files(Run& run, bool print);
// Checks after initialisation: every fixed variable the CFG file gives holds
// its value (unless the command line states it: `stated`, by variable, the
// values the inlet stream was formed from), and the inlet stream is complete
// (formed: variables the command set itself).
void check_initialised(Run& run, const std::vector<int64_t>& formed,
                       const std::map<int64_t, double>& stated);

// Checks of a solved point: the feeds' flow of each component agrees with the
// inlet stream's (the block's FEED_IMB_<component> imbalances are zero).
void check_feed_balance(Run& run);

// Residence time (s) of the radiant coil at the furnace program's last
// calculation of it; nullopt when the program does not say.
std::optional<double> residence_time(Run& run);

// Quantities of the inlet port (flow, temperature, pressure, enthalpy,
// volume) that neither the CFG file gives nor the command formed.
std::vector<std::string> missing_inlet(Run& run, const std::vector<int64_t>& formed);

// Forms the block's inlet stream from the feeds of the CFG file and the steam
// ratio (kg/kg) before initialisation; `stated` holds values of the command
// line (host units, by variable), which take the place of the CFG file's. The
// variables it set, or nullopt with the reason.
std::optional<std::vector<int64_t>> form_inlet_stream(Run& run, double steam_ratio,
                                                      const std::map<int64_t, double>& stated,
                                                      std::string* error);

// The inlet stream's molar enthalpy and volume at its temperature and
// pressure as the host's thermodynamics gives them for the block's current
// fractions, with the partial molar properties of every component there:
// h(z) ~ sum of z_i * partial_enthalpy_i near the current fractions (exactly
// at them), likewise the volume.
struct InletProperties {
  std::vector<int64_t> fractions;  // the variables INLET_<component>
  std::vector<std::string> components;
  std::vector<double> partial_enthalpy;  // J/kmol
  std::vector<double> partial_volume;    // m3/kmol
  double enthalpy_now = 0.0, volume_now = 0.0;
};
std::optional<InletProperties> inlet_properties(Run& run, std::string* error);

// ------------------------------------------------------------ the command line's values

// A value of NAME=VALUE[UNIT] (--spec, --estimate): the variable (1-based) and
// the value in the host's internal unit.
struct Assignment {
  int64_t variable = 0;
  double value = 0.0;
};
// NAME=VALUE[UNIT] of --spec and --estimate: the variable and its value in
// the host's internal unit. Without a unit the value is in the internal unit.
// nullopt with the reason (naming the option) for a bad text.
std::optional<Assignment> parse_assignment(const furnace_host::Block& b, const std::string& text,
                                           const char* option, std::string* error);
// A value of variable k written with a unit (empty: the host's unit) in the
// host's unit; errors name the option and the text as the user wrote them.
std::optional<double> value_in_host_units(const furnace_host::Block& b, int64_t k, double v,
                                          const std::string& unit, const std::string& option,
                                          const std::string& text, std::string* error);

// NAME or NAME=LOW:HIGH[UNIT] of --free, --bound and --adjust: the variable
// and its limits in the host's units; either limit may be left out (no limit),
// a unit may follow either number and holds for both. need_range: NAME
// alone is refused.
std::optional<furnace_host::VariableBounds> parse_limits(const furnace_host::Block& b,
                                                         const std::string& text,
                                                         const char* option, bool need_range,
                                                         std::string* error);

// What the command line says about the block before it is solved.
struct BlockInput {
  std::string cfg;
  std::vector<std::string> specs, frees, estimates;
  std::optional<double> steam_ratio;
};
// After Run::create: checks the command line's variables, forms the inlet
// stream (steam_ratio), initialises, fixes, frees and estimates as asked and
// checks that the problem is square. -1 when the block is ready to be
// solved, else the exit code (the reason shown or among the run's messages).
// *formed receives the variables of the inlet stream the command formed.
int prepare_block(Run& run, const BlockInput& in, std::vector<int64_t>* formed = nullptr);
// Why the block's problem is not square, and what would make it so.
std::string explain_not_square(const furnace_host::Block& b);

// ------------------------------------------------------------ subcommands

struct Command {
  CLI::App* app = nullptr;
  std::function<int(const GlobalOptions&)> run;
};

Command add_check(CLI::App& app);
Command add_layout(CLI::App& app);
Command add_solve(CLI::App& app);
Command add_eval(CLI::App& app);       // eval_command.cpp
Command add_sweep(CLI::App& app);      // sweep.cpp
Command add_runlength(CLI::App& app);  // runlength.cpp
Command add_optimize(CLI::App& app);   // optimize_command.cpp
Command add_fit(CLI::App& app);        // fit_command.cpp
Command add_profile(CLI::App& app);    // profile.cpp
Command add_batch(CLI::App& app);      // batch.cpp (POSIX only)

// ------------------------------------------------------------ helpers

// A library of the project as the command finds it by default.
std::filesystem::path default_library(const char* file);
// The file names of the block library and of our furnace program.
#if defined(_WIN32)
inline constexpr const char* kBlockLibrary = "furnace_block.dll";
inline constexpr const char* kProgramLibrary = "furnace_sim.dll";
#else
inline constexpr const char* kBlockLibrary = "libfurnace_block.so";
inline constexpr const char* kProgramLibrary = "libfurnace_sim.so";
#endif

std::string json_string(std::string_view s);
// A number as JSON: finite values in full precision, others as null.
std::string json_number(double v);

}  // namespace furnace_cli
