// The solve of furnace batch's cases in one process: the block created and
// initialised once; the cases of a chunk in nearest-neighbour order, each from
// the previous converged point, a failed one again from the initialised point.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "batch.h"

namespace furnace_cli::batch {
namespace {

// Compared with column names already in upper case, so the heading may be written in any case.
constexpr const char* kSteamRatio = "STEAM_HC_RATIO";
const std::vector<std::string> kDefaultReports = {"SEVERITY_CONVERSION", "YIELD_ETHYLENE",
                                                  "YIELD_PROPYLENE", "MAX_TMT", "COIL_DP"};

// The steam ratio is not carried over here; Solver::open hands it to the initialisation itself.
// Quiet is set whatever --quiet says, since progress is told by rows and not by the single solves.
StudyOptions study_options(const Options& o) {
  StudyOptions s;
  s.cfg = o.cfg;
  s.specs = o.specs;
  s.frees = o.frees;
  s.reports = o.reports;
  s.units = o.units;
  s.max_iterations = o.max_iterations;
  s.tolerance = o.tolerance;
  s.quiet = true;
  return s;
}

// Uses the NAME[UNIT] form of the case file's own columns, or the bare name when the quantity has
// no unit label.
std::string output_heading(const Quantity& q) {
  return q.unit.label.empty() ? q.name : q.name + "[" + q.unit.label + "]";
}

// The columns bound to the block's variables (0 for the steam ratio); nullopt
// with the reason for a column that is no variable or has a unit of another
// quantity.
std::optional<std::vector<int64_t>> bind_columns(const furnace_host::Block& b,
                                                 const CaseFile& cases, std::string* error) {
  // Entry k belongs to column k, an order that open and set_case rely on. Zero can mark the steam
  // ratio because variable numbers start at 1.
  std::vector<int64_t> out;
  for (std::size_t k = 0; k < cases.columns.size(); ++k) {
    const Column& c = cases.columns[k];
    if (c.name == kSteamRatio) {
      if (!c.unit.empty()) {
        *error = fmt::format("--cases: column {}: the steam ratio is in kg per kg, without a unit",
                             c.heading);
        return std::nullopt;
      }
      out.push_back(0);
      continue;
    }
    const auto v = b.find_variable(c.name);
    if (!v) {
      *error = fmt::format("--cases: column {}: the block has no variable {}", c.heading, c.name);
      return std::nullopt;
    }
    // The converted value is dropped: the call is made for its check of the unit, with the first
    // case's number as a sample. Row 0 exists because read_case_file refuses a file without cases.
    if (!value_in_host_units(b, *v, cases.values[0][k], c.unit, "--cases: column", c.heading,
                             error)) {
      return std::nullopt;
    }
    out.push_back(*v);
  }
  return out;
}

}  // namespace

// Works on a Run of its own that ends with the function. The headings come from the same
// report_quantities and output_heading calls as in Solver, so a heading built from them matches
// the rows the workers write.
std::optional<std::vector<std::string>> check_against_block(const GlobalOptions& g,
                                                            const Options& o, const CaseFile& cases,
                                                            int* code) {
  const StudyOptions so = study_options(o);
  Run run(g);
  if (const int rc = open_study(run, so); rc != 0) {
    *code = rc;
    return std::nullopt;
  }
  auto& b = run.block();
  std::string error;
  *code = kExitUsage;
  if (!bind_columns(b, cases, &error)) {
    fmt::print(stderr, "furnace: {}\n", error);
    return std::nullopt;
  }
  for (const auto& name : o.frees) {
    if (!b.find_variable(name)) {
      fmt::print(stderr, "furnace: --free {}: the block has no variable {}\n", name, name);
      return std::nullopt;
    }
  }
  for (const auto& text : o.specs) {
    if (!parse_assignment(b, text, "--spec", &error)) {
      fmt::print(stderr, "furnace: {}\n", error);
      return std::nullopt;
    }
  }
  const auto quantities = report_quantities(b, so, kDefaultReports);
  if (!quantities) return std::nullopt;
  std::vector<std::string> heads;
  for (const auto& q : *quantities) heads.push_back(output_heading(q));
  *code = 0;
  return heads;
}

// Options and cases are held by reference and must outlive the Solver. The global options are
// copied, so redirecting the output below does not reach the caller.
Solver::Solver(const GlobalOptions& g, const Options& o, const CaseFile& cases,
               const std::filesystem::path& listings)
    : m_global(g), m_options(o), m_cases(cases), m_study(study_options(o)) {
  m_global.output_dir = listings.string();
  // Every process writes its own listings; files shared by all would be
  // overwritten by each.
  m_global.err_target.clear();
  m_global.rpt_target.clear();
}

// The steps depend on each other: columns can be bound only once the block exists, and the initial
// point can be copied only after prepare_block has initialised it. Must succeed before solve_chunk
// is called.
int Solver::open() {
  std::error_code ec;
  std::filesystem::create_directories(m_global.output_dir, ec);
  m_run = std::make_unique<Run>(m_global);
  if (const int rc = m_run->set_up(true); rc != 0) return rc;
  if (const int rc = m_run->create(m_options.cfg); rc != 0) return rc;
  auto& b = m_run->block();
  std::string error;
  const auto vars = bind_columns(b, m_cases, &error);
  if (!vars) {
    fmt::print(stderr, "furnace: {}\n", error);
    return kExitUsage;
  }
  // The block starts from the first case: its inputs are the specifications of
  // the initialisation, in every process alike.
  BlockInput in;
  in.cfg = m_options.cfg;
  in.specs = m_options.specs;
  in.frees = m_options.frees;
  in.steam_ratio = m_options.steam_ratio;
  for (std::size_t k = 0; k < vars->size(); ++k) {
    const Column& c = m_cases.columns[k];
    m_bindings.push_back({(*vars)[k]});
    if ((*vars)[k] == 0) {
      // A steam ratio column takes precedence over the --steam-ratio value set above.
      in.steam_ratio = m_cases.values[0][k];
    } else {
      // Builds the same kind of text as a --spec: column X[C] with the cell 850 becomes "X=850C".
      in.specs.push_back(c.name + "=" + m_cases.text[0][k] + c.unit);
    }
  }
  // True when the ratio comes from the option or from a column; set_case then forms the inlet
  // stream anew for each case.
  m_form_inlet = in.steam_ratio.has_value();
  for (const auto& text : m_options.specs) {
    if (const auto a = parse_assignment(b, text, "--spec", &error)) m_specs[a->variable] = a->value;
  }
  // A result of zero or more is an exit code and ends the opening; a negative one means that the
  // block is ready.
  if (const int rc = prepare_block(*m_run, in); rc >= 0) return rc;
  const auto quantities = report_quantities(b, m_study, kDefaultReports);
  if (!quantities) return kExitUsage;
  m_quantities = *quantities;
  // A copy of the whole variable vector, from which each chunk starts and to which a failed case
  // returns.
  m_initial.assign(b.x().begin(), b.x().end());
  // Distances between cases in each column's range over the whole file.
  for (std::size_t k = 0; k < m_cases.columns.size(); ++k) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& v : m_cases.values) {
      lo = std::min(lo, v[k]);
      hi = std::max(hi, v[k]);
    }
    // A column running from 800 to 900 gets 0.01, so a step of 20 counts as 0.2, comparable with
    // columns of other magnitudes. A constant column gets 0, which avoids a division by zero and
    // leaves it out of the distance.
    m_scale.push_back(hi > lo ? 1.0 / (hi - lo) : 0.0);
  }
  // The lines of each case also go to a log of their own, so that a failed
  // case is told by the block's message without sifting the whole run's.
  furnace_host::set_line_observer(
      [this](int64_t unit, const std::filesystem::path& file, std::string_view line) {
        // The callback holds this Solver's address, so the Solver must stay alive and in place
        // while the block can still write lines.
        m_run->log().add(unit, file, line);
        m_case_log.add(unit, file, line);
      });
  return -1;
}

std::vector<std::string> Solver::outputs() const {
  std::vector<std::string> heads;
  for (const auto& q : m_quantities) heads.push_back(output_heading(q));
  return heads;
}

// Can be repeated for the same case with another start, as solve_chunk does. After a false return
// the variables may be partly set; the next call overwrites them all from its own start.
bool Solver::set_case(std::size_t number, const std::vector<double>& start, std::string* why) {
  auto& b = m_run->block();
  // The full start point goes in first and the inputs over it; the other way round the copy would
  // wipe out the inputs.
  std::copy(start.begin(), start.end(), b.x().begin());
  const auto& values = m_cases.values[number - 1];
  // Begins with the --spec values, and a column for the same variable then replaces its entry, so
  // the case file wins. The map tells form_inlet_stream which values are stated.
  std::map<int64_t, double> stated = m_specs;
  double ratio = m_options.steam_ratio.value_or(0.0);
  for (std::size_t k = 0; k < m_bindings.size(); ++k) {
    const int64_t v = m_bindings[k].variable;
    if (v == 0) {
      ratio = values[k];
      continue;
    }
    std::string error;
    const auto host = value_in_host_units(b, v, values[k], m_cases.columns[k].unit, "--cases",
                                          m_cases.columns[k].heading, &error);
    if (!host) {
      *why = error;
      return false;
    }
    // Variable numbers are 1-based and the vector 0-based.
    b.x()[static_cast<std::size_t>(v - 1)] = *host;
    stated[v] = *host;
  }
  // Comes after the loop because it needs the ratio and the stated values from all columns,
  // whatever their order in the file.
  if (m_form_inlet && !form_inlet_stream(*m_run, ratio, stated, why)) return false;
  return true;
}

// Reads the reported quantities from the block's present state, so it must run before the next
// case is set.
std::string Solver::row_text(std::size_t number, bool converged, int iterations,
                             const std::string& message, double seconds) {
  std::string row = std::to_string(number);
  // Repeats the cells as written and not the parsed numbers, since read_rows accepts a row by
  // comparing this text.
  for (const auto& t : m_cases.text[number - 1]) row += "," + csv_text(t);
  auto& b = m_run->block();
  // A case that did not converge gets empty fields, which keeps the field count equal to the
  // heading's; read_rows drops rows of another length.
  for (const auto& q : m_quantities) row += "," + (converged ? csv_number(q.shown(b)) : "");
  std::string m = message;
  // read_rows splits the file at line breaks without regard to quotes, so a break inside a message
  // would cut the row in two.
  std::replace(m.begin(), m.end(), '\n', ' ');
  std::replace(m.begin(), m.end(), '\r', ' ');
  row +=
      fmt::format(",{},{},{},{:.4f}", converged ? "yes" : "no", iterations, csv_text(m), seconds);
  return row;
}

// Fixes the order of the cases first, then solves them one by one, handing each row out before the
// next begins, so an interruption costs only the case in progress. Needs an opened Solver.
void Solver::solve_chunk(const std::vector<std::size_t>& numbers,
                         const std::function<void(std::size_t, const std::string&)>& row) {
  if (numbers.empty()) return;
  auto& b = m_run->block();
  // Nearest-neighbour walk from the chunk's first case.
  std::vector<std::size_t> order, rest(numbers.begin(), numbers.end());
  // Sorting makes the order independent of how the numbers were passed, and equal distances go to
  // the lower case number.
  std::sort(rest.begin(), rest.end());
  order.push_back(rest.front());
  rest.erase(rest.begin());
  // With one column ranging from 800 to 900 and cases 1, 2, 3 at 800, 890, 820, the squared
  // distances from case 1 are 0.81 and 0.04, so the order is 1, 3, 2. The work grows with the
  // square of the chunk size.
  while (!rest.empty()) {
    const auto& at = m_cases.values[order.back() - 1];
    std::size_t best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const auto& v = m_cases.values[rest[i] - 1];
      double d = 0.0;
      for (std::size_t k = 0; k < v.size(); ++k) {
        const double s = (v[k] - at[k]) * m_scale[k];
        // The square root is left out, as it would not change which case is nearest.
        d += s * s;
      }
      if (d < best_d) {
        best_d = d;
        best = i;
      }
    }
    order.push_back(rest[best]);
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(best));
  }

  std::vector<double> last = m_initial;
  for (const std::size_t n : order) {
    const auto t0 = std::chrono::steady_clock::now();
    // Emptied per case, or the error of an earlier case could be reported for this one.
    m_case_log = MessageLog();
    int iterations = 0;
    bool converged = false;
    std::string message;
    bool formed = true;
    // Sets the inputs over the given start and solves. It can run twice for a case: the iterations
    // add up, while the message is that of the last try. When the inputs cannot be set, formed
    // turns false and a second try is not made, as the cause lies in the case and not in the
    // start.
    auto attempt = [&](const std::vector<double>& start) {
      std::string why;
      if (!set_case(n, start, &why)) {
        message = why;
        formed = false;
        return false;
      }
      const auto r = solve_quietly(*m_run, m_study);
      iterations += r.iterations;
      message = r.message;
      return r.converged;
    };
    // A failed case again from the initialised point, unless it started there.
    converged = attempt(last) || (formed && last != m_initial && attempt(m_initial));
    if (converged) {
      // Moves the start point on only after success, so a failed case does not hand its
      // unconverged values to the next one.
      last.assign(b.x().begin(), b.x().end());
      message.clear();
    } else {
      // The block's own words for the failure.
      furnace_host::flush_units();
      for (const Message& m : m_case_log.messages()) {
        if (m.error && !m.lines.empty()) {
          // Appends the first line of the first error to the solver's own message, separated by a
          // semicolon, which keeps the message field short.
          message += (message.empty() ? "" : "; ") + m.lines.front();
          break;
        }
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The time covers both tries and the search for a message.
    row(n, row_text(n, converged, iterations, message, seconds));
  }
}

// Without a Run, as when open was never called, the process counts as failed; otherwise the Run
// derives the exit code from what it recorded.
int Solver::finish() { return m_run ? m_run->outcome(kExitOk) : kExitFailed; }

}  // namespace furnace_cli::batch
