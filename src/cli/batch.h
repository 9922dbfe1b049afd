// furnace batch: a file of cases solved by worker processes on every core, or
// as a Slurm array job. What the parts of the command share: its options, the
// case file, the rows of a results file, the chunks and the solve of a chunk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "study.h"

namespace furnace_cli::batch {

struct Options {
  std::string cfg;
  std::string cases;
  std::string out;
  std::vector<std::string> specs, frees, reports;
  std::optional<double> steam_ratio;
  std::string units = "metric";
  int max_iterations = 50;
  double tolerance = 1e-8;
  int jobs = 0;    // 0: the cores the process may use
  int chunk = 25;  // cases per chunk
  bool quiet = false;
  bool slurm = false;
  std::vector<std::string> slurm_opts;
  bool no_submit = false;
  int chunk_part = 0;  // > 0: solve this chunk into its part file (a Slurm task)
  bool merge = false;  // gather the part files into the results file
  int worker = 0;      // > 0: a worker process of a local run (hidden)
};

// The case file: a header of NAME or NAME[UNIT] columns, then one row of
// numbers per case; lines starting with # are comments.
struct Column {
  std::string heading;  // as written
  std::string name;     // upper case
  std::string unit;     // as written, empty when none
};
struct CaseFile {
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> text;  // per case, the cells as written
  std::vector<std::vector<double>> values;     // per case, the numbers as written
};
// Reads and checks the file's form (not the names, which need the block);
// nullopt with the reason, naming the file and line.
std::optional<CaseFile> read_case_file(const std::string& file, std::string* error);

// The fields of a CSV line, quoted fields ("..." with "" for a quote) unquoted.
std::vector<std::string> csv_fields(const std::string& line);
// Whether a results row records a case that did not converge.
bool row_failed(const std::string& row);

// The chunks: chunk k (1-based) holds cases (k-1)*size+1 .. k*size.
int chunk_count(std::size_t cases, int size);

// The directory beside the results file that holds the part files, the job
// scripts, their logs and the listings of each process: RESULTS-batch/.
std::filesystem::path work_directory(const std::string& out);
std::filesystem::path part_file(const std::string& out, int chunk);

// The heading line of a results file (without line break).
std::string results_heading(const CaseFile& cases, const std::vector<std::string>& outputs);

// The rows of a results file (or part file) that belong to the case file:
// case number -> row text (without line break). Rows of another case, with
// inputs that differ from the case file's or cut short are left out. A file
// whose heading differs is refused (nullopt and the reason); a missing file
// has no rows.
std::optional<std::map<std::size_t, std::string>> read_rows(const std::filesystem::path& file,
                                                            const CaseFile& cases,
                                                            const std::string& heading,
                                                            std::string* error);

// Writes the heading and the rows in case order to the file, atomically (a
// temporary file renamed over it); false after a message.
bool write_results(const std::filesystem::path& file, const std::string& heading,
                   const std::map<std::size_t, std::string>& rows);

// A solver of cases: the block created, checked and initialised once, the
// case file's columns bound to its variables. Lives in the process that
// solves (a worker, a Slurm task); `listings` is its own output directory.
class Solver {
 public:
  Solver(const GlobalOptions& g, const Options& o, const CaseFile& cases,
         const std::filesystem::path& listings);
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;
  // Creates and initialises the block; exit code or -1 when ready.
  int open();
  // Solves the cases (case numbers, 1-based) of one chunk, in an order that
  // starts each from its nearest neighbour, the first from the initialised
  // point; calls `row` with the case number and its results row as each is
  // done.
  void solve_chunk(const std::vector<std::size_t>& numbers,
                   const std::function<void(std::size_t, const std::string&)>& row);
  // The headings of the reported quantities.
  std::vector<std::string> outputs() const;
  // Shows the run's messages; the exit code of the process (1 when the block
  // reported errors, unless --keep-going).
  int finish();

 private:
  struct Binding {
    int64_t variable = 0;  // 0: the steam ratio, which forms the inlet stream
  };
  // Puts the case's inputs over `start`; false with the reason when the
  // inlet stream cannot be formed.
  bool set_case(std::size_t number, const std::vector<double>& start, std::string* why);
  std::string row_text(std::size_t number, bool converged, int iterations,
                       const std::string& message, double seconds);

  GlobalOptions m_global;
  const Options& m_options;
  const CaseFile& m_cases;
  StudyOptions m_study;
  std::unique_ptr<Run> m_run;
  std::vector<Binding> m_bindings;
  std::vector<Quantity> m_quantities;
  std::map<int64_t, double> m_specs;  // --spec, host units
  bool m_form_inlet = false;
  std::vector<double> m_initial;
  std::vector<double> m_scale;  // of each column, for the distance between cases
  MessageLog m_case_log;        // what the block wrote during the current case
};

// Checks the case file against the block and the reported quantities without
// initialising; the headings of the outputs, or nullopt after a message (the
// exit code in *code).
std::optional<std::vector<std::string>> check_against_block(const GlobalOptions& g,
                                                            const Options& o, const CaseFile& cases,
                                                            int* code);

// The command line that runs furnace batch on the same cases in another
// process: the command's own executable, absolute paths, the options that
// decide the results (not --jobs, --slurm, --quiet).
std::vector<std::string> child_command(const GlobalOptions& g, const Options& o);

// Writes the Slurm job scripts and, unless --no-submit, submits them.
int run_slurm(const GlobalOptions& g, const Options& o, const CaseFile& cases);
// A shell word that stands for the text as it is.
std::string shell_word(const std::string& s);

}  // namespace furnace_cli::batch
