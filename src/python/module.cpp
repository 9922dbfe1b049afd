// The furnace block from Python: a block created, initialised, evaluated and
// solved through the host's C++ API, with the command's rules for creating a
// block (the CFG file's directory as the current directory, the messages the
// block writes gathered and judged), its results summary and its studies
// (sweep, run length, profile).
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli.h"
#include "furnace_host/host.h"
#include "furnace_host/optimize.h"
#include "furnace_host/solver.h"
#include "furnace_program.h"
#include "study.h"
#include "study_engine.h"
#include "summary.h"
#include "units_display.h"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

// The unit class of mole and weight fractions.
constexpr int64_t kClassFraction = 85;

// The host's settings, integer and real.
constexpr const char* kIntSettings[] = {"STD", "ERR", "RPT", "EXE"};
// The real settings are kept apart from the integer ones because the host reads and writes the two
// types through different calls. The constructor saves the names of both lists, and
// restore_settings() can put back only what was saved, so a new host setting has to be added to
// the list of its type.
constexpr const char* kRealSettings[] = {"DDX", "DOFF"};

// Declared ahead because ModuleState lists the open blocks, while the class itself uses state() in
// its methods.
class PyBlock;

// What the module keeps for the process.
struct ModuleState {
  // furnace.FurnaceError: raised for every failure of the block or the host,
  // with their text.
  PyObject* error = nullptr;
  // Blocks alive, newest last: the host has one set of output observers,
  // which each call hands to the block it is for.
  std::vector<PyBlock*> blocks;
  // The Jacobian's step settings (DDX, DOFF) the block library read at its
  // first Jacobian request in this process; it keeps them for the process.
  std::optional<std::pair<double, double>> step_settings;
};
// The state is a local static, built at the first call. It outlives each block, which
// step_settings needs: the pair noted for one block still binds the blocks made after that one is
// closed.
ModuleState& state() {
  static ModuleState s;
  return s;
}

// The Python error has to be set before the throw, because error_already_set picks up the pending
// error when it is constructed. Callers must hold the GIL, and state().error must have been filled
// by the module's initialisation.
[[noreturn]] void fail(const std::string& text) {
  PyErr_SetString(state().error, text.c_str());
  throw py::error_already_set();
}

// Directory of this module's shared object: the project's libraries lie at
// FURNACE_PACKAGE_TO_LIB from it, in the build tree and once installed.
fs::path module_dir() {
  // dladdr() finds the loaded object that contains the address of this very function, which is the
  // extension module wherever it was installed. If the loader cannot tell, the current directory
  // stands in for it.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&module_dir), &info) == 0 || info.dli_fname == nullptr) {
    return fs::current_path();
  }
  return fs::path(info.dli_fname).parent_path();
}

// The first candidate that exists wins, the relative library directory before the module's own.
// When neither exists, the path in the library directory is returned all the same, so a caller
// learns of a missing file only when it uses the path.
fs::path project_library(const char* file) {
  const fs::path dir = module_dir();
  for (const fs::path& candidate : {dir / FURNACE_PACKAGE_TO_LIB / file, dir / file}) {
    // With an error code the file system calls do not throw: a candidate that cannot be examined
    // counts as absent and the next one is tried.
    std::error_code ec;
    if (fs::exists(candidate, ec)) return fs::weakly_canonical(candidate, ec);
  }
  return dir / FURNACE_PACKAGE_TO_LIB / file;
}

// Joins the lines with newlines and leaves none at the end. The separator depends on the text so
// far being non-empty, so leading empty lines drop out while inner ones stay: "", "A", "", "B"
// gives "A", an empty line, then "B".
std::string message_text(const furnace_cli::Message& m) {
  std::string s;
  for (const auto& l : m.lines) s += (s.empty() ? "" : "\n") + l;
  return s;
}

using MessageKey = std::pair<bool, std::vector<std::string>>;

// Has to run just before a request that may be the process's first Jacobian. The first call
// records the DDX and DOFF then in force; later calls change nothing, so the constructor can
// compare a new block's settings with the pair in use.
void note_step_settings() {
  if (!state().step_settings) {
    state().step_settings = {furnace_host::get_double("DDX"), furnace_host::get_double("DOFF")};
  }
}

class PyBlock {
 public:
  // If a constructor throws, the destructor of the object does not run, so each failure here has
  // to undo its own work. Before m_run exists that means restore_settings(); after that, close(),
  // which restores the settings as well.
  PyBlock(const fs::path& cfg, const std::map<std::string, py::object>& settings,
          const std::string& output_dir, const std::string& plugin, const std::string& program,
          bool keep_going) {
    std::error_code ec;
    // Tested before any setting is saved or changed, so this failure has nothing to undo. A path
    // that cannot be examined is treated like one that is not there.
    if (!fs::is_regular_file(cfg, ec)) {
      PyErr_SetString(PyExc_FileNotFoundError, ("no such file: " + cfg.string()).c_str());
      throw py::error_already_set();
    }
    // The host's settings are the process's: the ones before this block come
    // back when it is closed, so that they do not carry over to later blocks.
    for (const char* name : kIntSettings)
      m_saved_ints.emplace_back(name, furnace_host::get_int(name));
    // All saving comes before the first set_setting() below; otherwise a value given for this
    // block would be saved as the one to return to.
    for (const char* name : kRealSettings) {
      m_saved_reals.emplace_back(name, furnace_host::get_double(name));
    }
    for (const auto& [name, value] : settings) {
      // The Python value goes through str(), so an entry "STD": 6 becomes the text "STD=6", the
      // same form for integer and real settings.
      const std::string text = name + "=" + py::str(value).cast<std::string>();
      std::string error;
      // Earlier entries of the map may already be in force when a later one is refused, so the
      // whole saved set is put back and not just this setting.
      if (!furnace_host::set_setting(text, &error)) {
        restore_settings();
        PyErr_SetString(PyExc_ValueError, ("setting " + text + ": " + error).c_str());
        throw py::error_already_set();
      }
      m_options.settings.push_back(text);
    }
    // Compared after the new settings are applied, so the test sees the values this block would
    // really run with, including those it did not name. Until a first Jacobian has been noted
    // there is no pair and any values pass. The comparison is exact: a slightly different step is
    // a different step.
    if (state().step_settings &&
        (furnace_host::get_double("DDX") != state().step_settings->first ||
         furnace_host::get_double("DOFF") != state().step_settings->second)) {
      const std::string text =
          "the block library reads DDX and DOFF once per process, at its first Jacobian: this "
          "process uses DDX=" +
          py::str(py::float_(state().step_settings->first)).cast<std::string>() +
          " and DOFF=" + py::str(py::float_(state().step_settings->second)).cast<std::string>() +
          "; start a new Python process for other values";
      // The message above is built from the noted pair, not from the host's current values, so
      // restoring the settings first does not alter it.
      restore_settings();
      PyErr_SetString(PyExc_ValueError, text.c_str());
      throw py::error_already_set();
    }
    // An empty text means the argument was not given. The caller's current directory is written
    // out in full here, because later calls run with the CFG file's directory as the current one
    // and a relative place would then mean something else.
    m_options.output_dir = output_dir.empty() ? fs::current_path().string() : output_dir;
    m_options.plugin = plugin.empty() ? project_library("libfurnace_block.so").string() : plugin;
    m_options.program = program.empty() ? project_library("libfurnace_sim.so").string() : program;
    m_options.keep_going = keep_going;
    // Taken before the run exists, so that create() can return to the caller's directory whatever
    // the run does to it.
    const fs::path here = fs::current_path();
    m_run = std::make_unique<furnace_cli::Run>(m_options);
    // Entered in the list before create(), because close() is the one way out for a block that
    // fails half-way and it takes the entry away again.
    state().blocks.push_back(this);
    try {
      create(cfg, here);
    } catch (...) {
      // create() may have called close() already before it threw. The second call finds m_run
      // empty and returns at once, so the settings are not restored twice.
      close();  // nothing of a half-made block stays behind
      throw;
    }
  }

  // Second half of construction. On failure it closes the block first and raises afterwards, so by
  // the time Python sees the error the run is gone and the settings are back.
  void create(const fs::path& cfg, const fs::path& here) {
    std::error_code ec;
    if (m_run->set_up(false) != 0) {
      const std::string text = "the host could not be set up for " + cfg.string();
      close();
      fail(text);
    }
    // The command's creation: the block sees the CFG file's directory as the
    // current one (file names inside it are relative to it).
    const int rc = m_run->create(cfg.string());
    // Done before rc is looked at, so a failed creation also leaves the process in the caller's
    // directory. The error code keeps a vanished directory from replacing the real failure with
    // another exception.
    fs::current_path(here, ec);
    if (rc != 0) {
      // The text has to be complete before close(), since the log it is read from belongs to the
      // run that close() destroys. Errors stand as they are and warnings get a prefix, in the
      // order they were logged.
      std::string text = cfg.string() + ": the block could not be created";
      for (const auto& m : m_run->log().messages()) {
        text += (m.error ? "\n" : "\nwarning: ") + message_text(m);
      }
      close();
      fail(text);
    }
    // Scope changes to m_dir, so no Scope may be opened before this assignment. close() treats an
    // empty m_dir as a block that never got this far and stays in the current directory.
    m_dir = m_run->cfg_path().parent_path();
    {
      // The inner braces end the Scope, and with it the stay in the CFG file's directory, as soon
      // as the two checks are done.
      Scope s(*this);
      furnace_cli::check_entry_units(*m_run);
      furnace_cli::check_data_files(*m_run, false);
    }
    // Pressures of the metric summary in kg/cm2 g when the CFG file gives them in kg/cm2.
    for (const auto& e : furnace_cli::cfg_entries(m_run->cfg_path())) {
      // Units are compared in upper case and by substring, so "kg/cm2g" becomes "KG/CM2G" and
      // matches. One such entry is enough to set the flag for the whole block. The cast to
      // unsigned char is needed because toupper() is undefined for negative char values.
      std::string u = e.unit;
      for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (u.find("KG/CM2") != std::string::npos) m_kgcm2 = true;
    }
  }
  ~PyBlock() { close(); }
  PyBlock(const PyBlock&) = delete;
  PyBlock& operator=(const PyBlock&) = delete;

  // May be called any number of times, from Python, from the failure paths and from the
  // destructor; an empty m_run marks the block as closed. The run goes first, while this block's
  // settings still hold, and only then are the settings put back and the observers passed on.
  void close() {
    if (!m_run) return;
    {
      std::error_code ec;
      const fs::path here = fs::current_path(ec);
      // The run is destroyed from the directory its calls were made in, so a relative file name
      // used during the teardown still means the same file.
      if (!m_dir.empty()) fs::current_path(m_dir, ec);
      m_run.reset();  // destroys the block, then its plug-in
      fs::current_path(here, ec);
    }
    auto& blocks = state().blocks;
    // Python may close blocks in any order, so the entry is searched for and not just taken from
    // the end of the list. A block that is not listed leaves the list unchanged.
    blocks.erase(std::remove(blocks.begin(), blocks.end(), this), blocks.end());
    restore_settings();
    // The host's observers go to the newest block still open.
    if (!blocks.empty()) blocks.back()->observe();
  }
  bool closed() const { return !m_run; }

  // The gate for access to the host's block: after close() it raises FurnaceError instead of
  // following a null pointer. Methods fetch the reference at their start, so a closed block is
  // refused before they do anything else.
  furnace_host::Block& block() {
    if (!m_run) fail("the block is closed");
    return m_run->block();
  }
  const furnace_host::Block& cblock() const {
    if (!m_run) fail("the block is closed");
    return m_run->block();
  }

  // A zero-based variable index from Python, checked; the 1-based index.
  int64_t checked(int64_t i) const {
    // With 5 variables the values 0 to 4 are accepted and come back as 1 to 5. Negative numbers
    // are refused; they do not count from the end as they would in a Python list.
    if (i < 0 || i >= cblock().nvar()) {
      PyErr_SetString(PyExc_IndexError, ("no variable " + std::to_string(i) + " (the block has " +
                                         std::to_string(cblock().nvar()) + ")")
                                            .c_str());
      throw py::error_already_set();
    }
    return i + 1;
  }

  // 1-based index of a variable by name (any case); KeyError when none.
  int64_t index(const std::string& name) const {
    // The host's numbering starts at 1 and is passed on unchanged. The Python method of the same
    // name takes 1 off, so do not subtract again in C++ callers.
    const auto k = cblock().find_variable(name);
    if (!k) {
      PyErr_SetString(PyExc_KeyError, ("the block has no variable " + name).c_str());
      throw py::error_already_set();
    }
    return *k;
  }

  std::string unit_of(int64_t i) const {
    const auto& b = cblock();
    return furnace_cli::display_unit(b.var_class(i), b.var_name(i), furnace_cli::UnitSystem::si)
        .internal;
  }

  // A value for a variable in the host's unit: a number (already in it), a
  // (number, unit) pair or a text "NUMBER[UNIT]".
  double host_value(int64_t i, const py::handle& v) const {
    // Works in three steps: split the input into a number and a unit, check that both make sense
    // for this variable, then convert. For "850 C" strtod() stops after 850 and leaves " C", which
    // is trimmed to "C" and converted to the internal unit of the variable's class. Nothing in the
    // block is changed, so callers can use it as a check before they write.
    const auto& b = cblock();
    const std::string name = b.var_name(i);
    double value = 0.0;
    std::string unit;
    if (py::isinstance<py::str>(v)) {
      const std::string text = v.cast<std::string>();
      const char* begin = text.c_str();
      char* end = nullptr;
      value = std::strtod(begin, &end);
      // strtod() leaves end at the beginning when it could read no number at all, which also
      // covers an empty text.
      if (end == begin) bad_value(name, text, "the value is not a number");
      unit = end;
      // A rest made only of blanks is handled too: the first erase gets npos as its length and
      // empties the text, and in the second npos + 1 wraps round to 0. The unit is then empty and
      // the number counts as given in the host's unit.
      unit.erase(0, unit.find_first_not_of(' '));
      unit.erase(unit.find_last_not_of(' ') + 1);
    } else if (py::isinstance<py::tuple>(v) && py::len(v) == 2) {
      // Only a tuple of exactly two is read as number and unit. A list or a longer tuple goes to
      // number() below, which refuses it.
      const auto t = v.cast<py::tuple>();
      value = number(name, t[0]);
      unit = py::str(t[1]).cast<std::string>();
    } else {
      value = number(name, v);
    }
    // strtod() and Python floats can both yield infinity or NaN, so the test stands after the
    // three input forms have come together, and before any conversion.
    if (!std::isfinite(value)) bad_value(name, py::str(v), "the value is not a finite number");
    if (unit.empty()) return value;
    const int64_t cls = b.var_class(i);
    std::string why;
    // An unknown unit and a known unit of the wrong quantity are told apart, so that the message
    // says which of the two mistakes was made.
    if (!furnace_host::unit_info(unit, &why)) bad_value(name, py::str(v), why);
    if (!furnace_host::unit_fits_class(unit, cls)) {
      bad_value(
          name, py::str(v),
          unit + " is not a unit of " + name + " (a " + furnace_cli::quantity_name(cls) + ")");
    }
    // An empty result means that the host names no internal unit for the class. Fractions are then
    // converted to FRAC, and for other classes a stated unit is an error.
    const std::string internal = furnace_host::internal_unit(cls);
    if (!internal.empty()) {
      const auto c = furnace_host::convert_value(value, unit, internal, &why);
      if (!c) bad_value(name, py::str(v), why);
      return *c;
    }
    if (cls == kClassFraction)
      return furnace_host::convert_value(value, unit, "FRAC").value_or(value);
    // Ratios and parameters are held as they are (SEVERITY_CONVERSION in per
    // cent): a unit would only be misread.
    bad_value(name, py::str(v), name + " takes no unit (give the value alone)");
  }

  // Initialise the block; with a steam ratio (kg/kg) the inlet stream is
  // formed from the CFG file's feeds first, `stated` (host units, by
  // variable) taking the place of the file's values.
  int64_t initialise(std::optional<double> steam_ratio,
                     const std::map<int64_t, double>& stated = {}) {
    auto& b = block();
    // The message's two conditions are tested as one negated expression: 0 is accepted, while
    // negative values, infinity and NaN are refused. This happens before the Scope, so nothing has
    // been touched.
    if (steam_ratio && !(std::isfinite(*steam_ratio) && *steam_ratio >= 0.0)) {
      PyErr_SetString(PyExc_ValueError, "the steam ratio must be a finite number, 0 or more");
      throw py::error_already_set();
    }
    Scope s(*this);
    std::vector<int64_t> formed;
    // The stream has to be formed before b.initialise(). The indices of the variables set this way
    // are kept for check_initialised(); without a steam ratio the list stays empty.
    if (steam_ratio) {
      std::string why;
      const auto f = furnace_cli::form_inlet_stream(*m_run, *steam_ratio, stated, &why);
      if (!f) fail("the inlet stream could not be formed: " + why);
      formed = *f;
    }
    const int64_t ierr = b.initialise();
    furnace_host::flush_units();
    // Set even when errors were counted, and before raise_new_errors() can throw. A later solve()
    // or study therefore does not initialise again by itself; Python has to call initialise() for
    // that.
    m_initialised = true;
    m_x_initial.assign(b.x().begin(), b.x().end());
    // A converged point found before this initialisation no longer belongs to the block's state,
    // so profile() and has_converged_point must stop accepting it.
    m_x_converged.clear();
    if (ierr != 0) {
      // Puts a nonzero count into the log as an error of its own, so that raise_new_errors() has
      // something to raise even if the block wrote no message.
      m_run->log().add_own(true, {"initialisation failed (" + std::to_string(ierr) + " errors)"});
    }
    furnace_cli::check_initialised(*m_run, formed, stated);
    raise_new_errors("initialisation");
    return ierr;
  }

  // A negative icode means the request failed and raises even for a block that keeps going.
  // Otherwise new messages are only marked as seen, so a later call does not report them as its
  // own; they can still be read through messages().
  py::array_t<double> residuals() {
    auto& b = block();
    Scope s(*this);
    const auto e = b.evaluate(2);
    furnace_host::flush_units();
    if (e.icode < 0) raise_new_errors("the residual request", true);
    m_seen = keys();
    // Given a pointer and no owner object, py::array_t copies the data, so the array stays valid
    // after e is gone.
    return py::array_t<double>(static_cast<py::ssize_t>(e.residuals.size()), e.residuals.data());
  }

  // Returns the matrix in coordinate form: the entries of rows, cols and values at the same
  // position belong together, followed by the shape (equations, variables). The host's 1-based
  // pairs are shifted for Python, so a nonzero at (1, 3) appears as row 0, column 2.
  py::tuple jacobian() {
    auto& b = block();
    Scope s(*this);
    // Needed before the request and not after it, as the library may read DDX and DOFF during this
    // very call.
    note_step_settings();
    const auto e = b.evaluate(7);
    furnace_host::flush_units();
    if (e.icode < 0) raise_new_errors("the Jacobian request", true);
    m_seen = keys();
    const auto nz = b.nonzeros();
    py::array_t<int64_t> rows(static_cast<py::ssize_t>(nz.size()));
    py::array_t<int64_t> cols(static_cast<py::ssize_t>(nz.size()));
    auto r = rows.mutable_unchecked<1>();
    auto c = cols.mutable_unchecked<1>();
    for (std::size_t k = 0; k < nz.size(); ++k) {
      r(static_cast<py::ssize_t>(k)) = nz[k].first - 1;
      c(static_cast<py::ssize_t>(k)) = nz[k].second - 1;
    }
    py::array_t<double> values(static_cast<py::ssize_t>(e.jacobian.size()), e.jacobian.data());
    return py::make_tuple(rows, cols, values, py::make_tuple(b.neq(), b.nvar()));
  }

  py::dict solve(const py::dict& spec, const std::vector<std::string>& free,
                 const py::dict& estimate, int max_iterations, double tolerance,
                 const std::string& units, std::optional<double> steam_ratio) {
    // The order is what keeps a refused call harmless: options, names and values are checked
    // first, then the block is initialised if need be, then values and codes are set and counted,
    // and only a square problem reaches the solver. Messages of the solve itself are returned in
    // the result and do not raise.
    auto& b = block();
    const auto system = furnace_cli::unit_system(units);
    if (!system) {
      PyErr_SetString(PyExc_ValueError,
                      ("units must be si, metric or field, not " + units).c_str());
      throw py::error_already_set();
    }
    furnace_host::SolverOptions so;
    so.max_iterations = max_iterations;
    so.residual_tolerance = tolerance;
    if (const std::string why = furnace_host::check_options(so); !why.empty()) {
      PyErr_SetString(PyExc_ValueError, why.c_str());
      throw py::error_already_set();
    }
    // Bad names and values end the call before anything is changed.
    std::vector<int64_t> frees;
    for (const auto& name : free) frees.push_back(index(name));
    std::vector<std::pair<int64_t, double>> specs, estimates;
    // Both dictionaries go through the same conversion; each pair joins an input with the list it
    // fills. The elements are pointers, so neither the dictionaries nor the lists are copied.
    for (const auto& [item, out] : {std::pair{&spec, &specs}, std::pair{&estimate, &estimates}}) {
      for (const auto& [k, v] : *item) {
        const int64_t i = index(py::str(k).cast<std::string>());
        out->emplace_back(i, host_value(i, v));
      }
    }
    if (steam_ratio && m_initialised) {
      PyErr_SetString(PyExc_ValueError,
                      "the inlet stream is formed before initialisation: give the steam ratio "
                      "to a block not yet initialised");
      throw py::error_already_set();
    }
    if (!m_initialised) {
      std::map<int64_t, double> stated;
      if (steam_ratio) {
        // The stated values are handed to the stream formation so that they replace those of the
        // file there. They are written into x once more below, after initialisation.
        for (const auto& [k, v] : specs) stated[k] = v;
      }
      initialise(steam_ratio, stated);
    }
    // A refused problem leaves the block as it was.
    const std::vector<double> x0(b.x().begin(), b.x().end());
    std::vector<char> codes0;
    for (int64_t i = 1; i <= b.nvar(); ++i) codes0.push_back(b.var_spec(i));
    // Freeing comes before fixing, so a variable named in both free and spec ends up fixed at its
    // stated value. Estimates further down change only the value and leave the code alone.
    for (const int64_t k : frees) b.set_var_spec(k, 'B');
    for (const auto& [k, v] : specs) {
      b.x()[static_cast<std::size_t>(k - 1)] = v;
      b.set_var_spec(k, 'N');
    }
    for (const auto& [k, v] : estimates) b.x()[static_cast<std::size_t>(k - 1)] = v;
    // The equations can be solved only if there are as many free variables (code B) as equations.
    // With 100 variables and 80 equations, exactly 20 must be fixed.
    int64_t nfree = 0;
    for (int64_t i = 1; i <= b.nvar(); ++i) nfree += b.var_spec(i) == 'B';
    if (nfree != b.neq()) {
      // The text has to be made before the codes are put back, because not_square() counts them as
      // they stand in the block.
      const std::string text = not_square();
      std::copy(x0.begin(), x0.end(), b.x().begin());
      for (int64_t i = 1; i <= b.nvar(); ++i)
        b.set_var_spec(i, codes0[static_cast<std::size_t>(i - 1)]);
      PyErr_SetString(PyExc_ValueError, text.c_str());
      throw py::error_already_set();
    }

    Scope s(*this);
    // The run counts furnace calls over its whole life. Taking the count at the start away makes
    // the solver's history and the result show the calls of this solve alone.
    const int64_t calls0 = m_run->furnace_calls();
    so.call_count = [&] { return m_run->furnace_calls() - calls0; };
    note_step_settings();
    const auto r = furnace_host::solve_block(b, so);
    const int64_t calls = m_run->furnace_calls() - calls0;
    if (r.converged) {
      // Kept apart from the block's own x, because later calls may move x while profile() still
      // needs the converged point. A failed solve clears it, so an older point cannot pass for the
      // result of this one.
      m_x_converged.assign(b.x().begin(), b.x().end());
    } else {
      m_x_converged.clear();
    }
    if (r.converged) furnace_cli::check_feed_balance(*m_run);
    // One evaluation at the point the solve ended, so that the furnace
    // program's last calculation is of that point; then the furnace report.
    b.evaluate(2);
    furnace_host::flush_units();
    b.evaluate(5);
    furnace_host::flush_units();
    // The choice of pressure unit is held by the summary code and not by the block, so it is set
    // again before each use; another block may have set it otherwise in the meantime.
    furnace_cli::set_metric_pressure_kgcm2(m_kgcm2);
    furnace_cli::Summary summary = furnace_cli::summarise(b, *system);
    if (const auto tau = furnace_cli::residence_time(*m_run)) {
      // The residence time goes directly after the coil pressure drop, or at the end when the
      // summary has no such item. The factor 1000 turns seconds into the milliseconds of the
      // label: 0.25 becomes 250 ms.
      const auto at =
          std::find_if(summary.items.begin(), summary.items.end(),
                       [](const furnace_cli::SummaryItem& i) { return i.key == "coil_dp"; });
      summary.items.insert(at == summary.items.end() ? at : at + 1,
                           {"residence_time", "residence time in the coil", *tau * 1000.0, "ms"});
    }
    py::dict out;
    out["converged"] = r.converged;
    out["message"] = r.message;
    out["iterations"] = r.iterations;
    out["furnace_calls"] = calls;
    out["residual_norm"] = r.residual_norm;
    py::list history;
    for (const auto& h : r.history) {
      py::dict d;
      d["iteration"] = h.iteration;
      d["residual_norm"] = h.residual_norm;
      d["step_norm"] = h.step_norm;
      d["furnace_calls"] = h.calls;
      history.append(d);
    }
    out["history"] = history;
    out["scaled_residuals"] = py::array_t<double>(
        static_cast<py::ssize_t>(r.scaled_residuals.size()), r.scaled_residuals.data());
    out["summary_json"] = furnace_cli::summary_json(summary);
    out["summary_text"] = furnace_cli::summary_text(summary);
    py::list messages;
    // Only messages not yet seen are listed. Those of an initialisation made by this call were
    // marked as seen there and are not repeated here.
    for (const auto& m : new_messages()) messages.append(py::make_tuple(m.error, message_text(m)));
    out["messages"] = messages;
    m_seen = keys();
    return out;
  }

  // Optimisation over the block's equations from its current point: the
  // objective "[max|min] EXPR"; `freed` fixed variables made degrees of
  // freedom and `bounds` on free ones, name -> (lower, upper) in host units
  // (None: no limit); constraints (EXPR, lower, upper).
  py::dict optimize(const std::string& objective, const py::dict& freed, const py::dict& bounds,
                    const py::list& constraints, int max_iterations, double tolerance,
                    double constraint_tolerance) {
    // The whole problem is parsed and checked before the block is initialised or the optimiser
    // called, so a wrong name, limit or option raises without having changed the block.
    auto& b = block();
    furnace_host::OptimizeProblem problem;
    std::string error;
    const auto obj = furnace_host::parse_objective(objective, b, &error);
    if (!obj) {
      PyErr_SetString(PyExc_ValueError, ("objective " + objective + ": " + error).c_str());
      throw py::error_already_set();
    }
    problem.objective = *obj;
    // Serves both dictionaries. Variables to be freed must at present be fixed (code N); one that
    // is free already belongs in bounds, and the message says so.
    auto limits = [&](const py::dict& d, bool must_be_fixed) {
      std::vector<furnace_host::VariableBounds> out;
      for (const auto& [k, v] : d) {
        const std::string name = py::str(k).cast<std::string>();
        furnace_host::VariableBounds vb;
        vb.variable = index(name);
        if (must_be_fixed && b.var_spec(vb.variable) != 'N') {
          PyErr_SetString(PyExc_ValueError,
                          (name + " is free already: give its limits in bounds").c_str());
          throw py::error_already_set();
        }
        const auto pair = py::reinterpret_borrow<py::object>(v);
        if (!py::isinstance<py::sequence>(pair) || py::len(pair) != 2) {
          PyErr_SetString(PyExc_ValueError,
                          ("the limits of " + name + " are a (lower, upper) pair").c_str());
          throw py::error_already_set();
        }
        const auto seq = pair.cast<py::sequence>();
        // None is the way to leave a side open, since host_value() refuses infinity. A pair (None,
        // 900) gives no lower limit and an upper limit of 900 in the host's unit, and a side may
        // also carry its own unit.
        vb.lower = seq[0].is_none() ? -furnace_host::kNoLimit : host_value(vb.variable, seq[0]);
        vb.upper = seq[1].is_none() ? furnace_host::kNoLimit : host_value(vb.variable, seq[1]);
        // Equal limits pass. NaN cannot reach this comparison, because host_value() has already
        // refused it.
        if (vb.lower > vb.upper) {
          PyErr_SetString(PyExc_ValueError,
                          ("the lower limit of " + name + " is above its upper limit").c_str());
          throw py::error_already_set();
        }
        out.push_back(vb);
      }
      return out;
    };
    problem.freed = limits(freed, true);
    problem.bounds = limits(bounds, false);
    for (const auto& c : constraints) {
      const auto t = py::reinterpret_borrow<py::object>(c);
      // A text is also a sequence in Python, so one of three characters would pass the length
      // test; it is therefore excluded by type.
      if (!py::isinstance<py::sequence>(t) || py::isinstance<py::str>(t) || py::len(t) != 3) {
        PyErr_SetString(PyExc_ValueError, "a constraint is (expression, lower, upper)");
        throw py::error_already_set();
      }
      const auto seq = t.cast<py::sequence>();
      const std::string text = py::str(seq[0]).cast<std::string>();
      const auto e = furnace_host::parse_expression(text, b, &error);
      if (!e) {
        PyErr_SetString(PyExc_ValueError, ("constraint " + text + ": " + error).c_str());
        throw py::error_already_set();
      }
      furnace_host::ExpressionConstraint ec{text, *e, -furnace_host::kNoLimit,
                                            furnace_host::kNoLimit};
      // The limits of a constraint are plain numbers compared with the value of the expression.
      // Unlike the limits of a variable they go through no unit conversion.
      if (!seq[1].is_none()) ec.lower = py::cast<double>(seq[1]);
      if (!seq[2].is_none()) ec.upper = py::cast<double>(seq[2]);
      problem.constraints.push_back(std::move(ec));
    }
    furnace_host::OptimizeOptions oo;
    // Written as !(x > 0.0) and not as x <= 0.0, so that NaN, for which each comparison is false,
    // is refused as well.
    if (max_iterations < 1 || !(tolerance > 0.0) || !(constraint_tolerance > 0.0) ||
        !std::isfinite(tolerance) || !std::isfinite(constraint_tolerance)) {
      PyErr_SetString(PyExc_ValueError,
                      "max_iterations must be 1 or more and the tolerances positive numbers");
      throw py::error_already_set();
    }
    oo.max_iterations = max_iterations;
    oo.tolerance = tolerance;
    oo.constraint_tolerance = constraint_tolerance;
    // Initialised only now that the problem is known to be well formed. initialise() opens and
    // ends its own Scope, and the one for the optimisation follows.
    if (!m_initialised) initialise(std::nullopt);
    Scope s(*this);
    note_step_settings();
    const auto r = furnace_host::optimize_block(b, problem, oo);
    furnace_host::flush_units();
    py::dict out;
    out["success"] = r.success;
    out["status"] = r.status;
    out["iterations"] = r.iterations;
    out["objective"] = r.objective;
    out["primal_infeasibility"] = r.primal_infeasibility;
    out["dual_infeasibility"] = r.dual_infeasibility;
    out["furnace_calls"] = r.furnace_calls;
    out["residual_requests"] = r.residual_requests;
    out["jacobian_requests"] = r.jacobian_requests;
    out["x"] = py::array_t<double>(static_cast<py::ssize_t>(r.x.size()), r.x.data());
    py::list active;
    for (const auto& a : r.active) {
      py::dict d;
      d["name"] = a.name;
      d["upper"] = a.upper;
      d["limit"] = a.limit;
      d["value"] = a.value;
      d["value_of_relaxing"] = a.value_of_relaxing;
      d["d_objective_d_limit"] = a.d_objective_d_limit;
      active.append(d);
    }
    out["active"] = active;
    py::list history;
    for (const auto& h : r.history) {
      py::dict d;
      d["iteration"] = h.iteration;
      d["objective"] = h.objective;
      d["primal_infeasibility"] = h.primal_infeasibility;
      d["dual_infeasibility"] = h.dual_infeasibility;
      history.append(d);
    }
    out["history"] = history;
    py::list messages;
    for (const auto& m : new_messages()) messages.append(py::make_tuple(m.error, message_text(m)));
    out["messages"] = messages;
    m_seen = keys();
    return out;
  }

  // ------------------------------------------------------------ studies

  // The block's variables and fixed/free codes as they were before a study;
  // put back when the study ends, however it ends.
  class Restore {
   public:
    // Must be created before the first change of a study and after initialisation, because what it
    // reads here is what the block returns to. It holds a reference, so the block must stay open
    // for as long as it lives.
    explicit Restore(furnace_host::Block& b) : m_b(b), m_x(b.x().begin(), b.x().end()) {
      for (int64_t i = 1; i <= b.nvar(); ++i) m_codes.push_back(b.var_spec(i));
    }
    // Runs when an exception passes as well, which is how a refused problem, an interrupted study
    // or a failing callback leaves the block unchanged.
    ~Restore() {
      std::copy(m_x.begin(), m_x.end(), m_b.x().begin());
      for (int64_t i = 1; i <= m_b.nvar(); ++i) {
        m_b.set_var_spec(i, m_codes[static_cast<std::size_t>(i - 1)]);
      }
    }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

   private:
    furnace_host::Block& m_b;
    std::vector<double> m_x;
    std::vector<char> m_codes;
  };

  // Raises by itself for an unknown name, so the studies call it, and solver_of() next to it,
  // before they touch the block.
  static furnace_cli::UnitSystem system_of(const std::string& units) {
    const auto system = furnace_cli::unit_system(units);
    if (!system) {
      PyErr_SetString(PyExc_ValueError,
                      ("units must be si, metric or field, not " + units).c_str());
      throw py::error_already_set();
    }
    return *system;
  }

  static furnace_host::SolverOptions solver_of(int max_iterations, double tolerance) {
    furnace_host::SolverOptions so;
    so.max_iterations = max_iterations;
    so.residual_tolerance = tolerance;
    if (const std::string why = furnace_host::check_options(so); !why.empty()) {
      PyErr_SetString(PyExc_ValueError, why.c_str());
      throw py::error_already_set();
    }
    return so;
  }

  // The quantities named in `report` (variables, MAX_TMT, YIELD_<COMPONENT>),
  // or those of `defaults` the block has when it names none.
  std::vector<furnace_cli::Quantity> quantities(const std::vector<std::string>& report,
                                                const std::vector<std::string>& defaults,
                                                furnace_cli::UnitSystem system) {
    auto& b = block();
    std::vector<furnace_cli::Quantity> out;
    std::string why;
    // The order of the names becomes the order of the result columns. A default the block does not
    // have is passed over, whereas a name the caller asked for must exist.
    for (const auto& name : report.empty() ? defaults : report) {
      auto q = furnace_cli::find_quantity(b, name, system, &why);
      if (q) {
        out.push_back(std::move(*q));
      } else if (!report.empty()) {
        PyErr_SetString(PyExc_KeyError, ("report " + name + ": " + why).c_str());
        throw py::error_already_set();
      }
    }
    return out;
  }

  // The variables of `spec` with their values in host units, and those of
  // `free`; bad names and values raise before anything is changed.
  std::pair<std::vector<std::pair<int64_t, double>>, std::vector<int64_t>> study_specs(
      const py::dict& spec, const std::vector<std::string>& free) {
    std::vector<std::pair<int64_t, double>> specs;
    std::vector<int64_t> frees;
    for (const auto& name : free) frees.push_back(index(name));
    for (const auto& [k, v] : spec) {
      const int64_t i = index(py::str(k).cast<std::string>());
      specs.emplace_back(i, host_value(i, v));
    }
    return {specs, frees};
  }

  // Initialise when not yet done, then release `frees`, fix `specs` at their
  // values and fix `varied`; a problem that is not square raises ValueError
  // (the caller's Restore puts the block back).
  void apply_study_specs(const std::vector<std::pair<int64_t, double>>& specs,
                         const std::vector<int64_t>& frees, const std::vector<int64_t>& varied) {
    // The callers have initialised the block and created their Restore by the time this runs; it
    // only sets codes and values. As in solve(), freeing comes first and fixing after it, so a
    // variable that is both freed and varied ends up fixed. No value is written for the varied
    // ones here.
    auto& b = block();
    for (const int64_t k : frees) b.set_var_spec(k, 'B');
    for (const auto& [k, v] : specs) {
      b.x()[static_cast<std::size_t>(k - 1)] = v;
      b.set_var_spec(k, 'N');
    }
    for (const int64_t k : varied) b.set_var_spec(k, 'N');
    int64_t nfree = 0;
    for (int64_t i = 1; i <= b.nvar(); ++i) nfree += b.var_spec(i) == 'B';
    if (nfree != b.neq()) {
      PyErr_SetString(PyExc_ValueError, not_square().c_str());
      throw py::error_already_set();
    }
  }

  // A study's progress told to a Python callable (done, total, failed);
  // Ctrl-C ends the study.
  static furnace_cli::StudyProgress progress_of(const py::object& progress, int total) {
    // The lambda holds its own reference to the callable and so does not depend on the caller's
    // variable. The GIL stays held during a study, and without a callable no Python code runs
    // meanwhile, so a pending Ctrl-C is noticed only through this check. The exception, like one
    // raised by the callable, ends the study and unwinds through Restore.
    return [progress, total](int done, int failed) {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (!progress.is_none()) progress(done, total, failed);
    };
  }

  static py::array_t<double> array_of(const std::vector<double>& v) {
    return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
  }

  // A case study over one or two ranges "NAME=FROM:TO:STEPS[UNIT]", each case
  // from the last converged one. The block's variables and codes are as before.
  py::dict sweep(const std::vector<std::string>& vary, const py::dict& spec,
                 const std::vector<std::string>& free, const std::vector<std::string>& report,
                 const std::string& units, int max_iterations, double tolerance,
                 const py::object& progress) {
    // Text arguments are resolved first, then the block is initialised, and only then are the
    // Restore created and the specifications applied. Cases that do not converge are reported in
    // the converged column, and messages come back in the result.
    auto& b = block();
    const auto system = system_of(units);
    const auto so = solver_of(max_iterations, tolerance);
    if (vary.empty() || vary.size() > 2) {
      PyErr_SetString(PyExc_ValueError,
                      "vary names one variable, or two for a grid, with (FROM, TO, STEPS[, UNIT])");
      throw py::error_already_set();
    }
    std::vector<furnace_cli::SweepRange> ranges;
    for (const auto& text : vary) {
      std::string error;
      auto r = furnace_cli::parse_range(b, text, "vary", &error);
      if (!r) {
        // The parser returns only a text, so the type of the exception is decided here from the
        // part before "=": an unknown variable is a KeyError, a fault in the range a ValueError.
        // Without "=" the whole text is taken as the name.
        const bool unknown = !b.find_variable(text.substr(0, text.find('=')));
        PyErr_SetString(unknown ? PyExc_KeyError : PyExc_ValueError, error.c_str());
        throw py::error_already_set();
      }
      for (const auto& other : ranges) {
        // Compared by index and not by name, because names are found in any case and two spellings
        // could mean the same variable.
        if (other.variable == r->variable) {
          PyErr_SetString(PyExc_ValueError,
                          ("vary " + text + ": " + r->name + " is varied twice").c_str());
          throw py::error_already_set();
        }
      }
      ranges.push_back(std::move(*r));
    }
    const auto [specs, frees] = study_specs(spec, free);
    furnace_cli::set_metric_pressure_kgcm2(m_kgcm2);
    const auto outputs = quantities(report, furnace_cli::kSweepQuantities, system);
    // Must come before the Restore. Otherwise the study would end by putting back values and codes
    // from before the initialisation, while m_initialised says that it has been done.
    if (!m_initialised) initialise(std::nullopt);
    std::vector<int64_t> varied;
    for (const auto& r : ranges) varied.push_back(r.variable);
    // Created before apply_study_specs(), so that the changes made there are undone too when the
    // problem turns out not to be square.
    Restore restore(b);
    apply_study_specs(specs, frees, varied);
    // Retries start from the initialised point with the study's values.
    std::vector<double> initial = m_x_initial;
    // The initial point is usable only with one value for each variable; otherwise the present
    // values take its place. The stated values are then written over it, with the 1-based index
    // turned into a position.
    if (initial.size() != b.x().size()) initial.assign(b.x().begin(), b.x().end());
    for (const auto& [k, v] : specs) initial[static_cast<std::size_t>(k - 1)] = v;

    std::vector<furnace_cli::SweepCase> cases = furnace_cli::sweep_cases(ranges);
    {
      // The results are filled into cases, which outlives the Scope. The caller's directory is
      // therefore back before the Python lists are built.
      Scope s(*this);
      note_step_settings();
      furnace_cli::sweep_block(b, ranges, outputs, initial, so, cases,
                               progress_of(progress, static_cast<int>(cases.size())));
    }
    py::list columns, column_units, data;
    // Appends to the three lists together, so that entry k of columns, units and data always
    // describes the same column.
    auto add = [&](const std::string& name, const std::string& unit, const py::object& values) {
      columns.append(name);
      column_units.append(unit);
      data.append(values);
    };
    std::vector<int64_t> case_numbers(cases.size());
    for (std::size_t n = 0; n < cases.size(); ++n) case_numbers[n] = static_cast<int64_t>(n + 1);
    add("case", "",
        py::array_t<int64_t>(static_cast<py::ssize_t>(cases.size()), case_numbers.data()));
    std::vector<double> numbers(cases.size());
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      for (std::size_t n = 0; n < cases.size(); ++n) {
        // index[k] is the position of the case in range k, and shown holds the values that go with
        // the range's unit label. The buffer is used again for each column, which is possible
        // because array_of() copies it.
        numbers[n] = ranges[k].shown[cases[n].index[k]];
      }
      add(ranges[k].name, ranges[k].unit, array_of(numbers));
    }
    for (std::size_t q = 0; q < outputs.size(); ++q) {
      for (std::size_t n = 0; n < cases.size(); ++n) numbers[n] = cases[n].outputs[q];
      add(outputs[q].name, outputs[q].unit.label, array_of(numbers));
    }
    py::list converged, iterations, start;
    for (const auto& c : cases) {
      converged.append(c.converged);
      iterations.append(c.iterations);
      start.append(c.start);
    }
    // The Python lists are turned into typed arrays here, while start stays a plain list.
    add("converged", "", py::array_t<bool>(converged));
    add("iterations", "", py::array_t<int64_t>(iterations));
    add("start", "", start);
    py::dict out;
    out["columns"] = columns;
    out["units"] = column_units;
    out["data"] = data;
    out["csv"] = furnace_cli::sweep_csv(ranges, outputs, cases);
    out["messages"] = study_messages();
    return out;
  }

  // The run at the operating point while the coke grows, until a limit
  // "NAME=VALUE[UNIT]" is reached or the days are over. The block's
  // variables (its coke thicknesses too) and codes are as before.
  py::dict runlength(double days, double step, const std::vector<std::string>& limit_texts,
                     const py::dict& spec, const std::vector<std::string>& free,
                     const std::vector<std::string>& report, const std::string& units,
                     int max_iterations, double tolerance, const py::object& progress) {
    // Follows the same order as sweep(): parse, initialise, save, apply, run. The coke thicknesses
    // that grow are variables of the block, so the Restore covers them too.
    auto& b = block();
    const auto system = system_of(units);
    const auto so = solver_of(max_iterations, tolerance);
    if (!(days > 0.0) || !std::isfinite(days) || !(step > 0.0) || !std::isfinite(step)) {
      PyErr_SetString(PyExc_ValueError, "days and step must be positive numbers");
      throw py::error_already_set();
    }
    // Bounds the work, and the step count, before anything is started: 365 days in steps of 0.001
    // would be 365000 steps and are refused, while steps of 0.01 give 36500 and pass. Python's
    // format() writes the two numbers as the caller would.
    if (days / step > 100000.0) {
      PyErr_SetString(PyExc_ValueError,
                      (py::str("{} days in steps of {} are more than 100000 steps")
                           .format(days, step)
                           .cast<std::string>())
                          .c_str());
      throw py::error_already_set();
    }
    const auto [specs, frees] = study_specs(spec, free);
    furnace_cli::set_metric_pressure_kgcm2(m_kgcm2);
    std::vector<furnace_cli::Limit> limits;
    for (const auto& text : limit_texts) {
      std::string error;
      auto l = furnace_cli::parse_limit(b, text, "limits", system, &error);
      if (!l) {
        std::string why;
        // A limit may name any reportable quantity and not just a variable, so find_quantity()
        // decides here between KeyError and ValueError, where sweep() asks for a variable.
        const bool unknown =
            !furnace_cli::find_quantity(b, text.substr(0, text.find('=')), system, &why);
        PyErr_SetString(unknown ? PyExc_KeyError : PyExc_ValueError, error.c_str());
        throw py::error_already_set();
      }
      limits.push_back(std::move(*l));
    }
    auto outputs = quantities(report, furnace_cli::kRunLengthQuantities, system);
    // Ties the limits to the output columns. The study and its verdict both use this result
    // together with outputs, so the columns must not be reordered after this point.
    const auto limit_column = furnace_cli::limit_columns(outputs, limits);
    if (!m_initialised) initialise(std::nullopt);
    Restore restore(b);
    apply_study_specs(specs, frees, {});
    std::vector<std::string> profiled;
    // Asked only after the specifications are applied, since they can change which thicknesses are
    // fixed. If there is none, the exception lets the Restore undo those specifications.
    const auto coke = furnace_cli::coke_of(b, &profiled);
    if (coke.empty())
      fail(cfg_path().string() + ": the block holds no coke thickness fixed to grow");

    furnace_cli::RunLength r;
    {
      Scope s(*this);
      note_step_settings();
      r = furnace_cli::run_length_block(
          b, coke, limits, outputs, limit_column, days, step, so,
          progress_of(progress, furnace_cli::run_length_steps(days, step) + 1));
    }
    py::list columns, column_units, data;
    auto add = [&](const std::string& name, const std::string& unit, const py::object& values) {
      columns.append(name);
      column_units.append(unit);
      data.append(values);
    };
    // Sized by the rows really computed, as the run can end before the last day.
    std::vector<double> numbers(r.rows.size());
    for (std::size_t n = 0; n < r.rows.size(); ++n) numbers[n] = r.rows[n].day;
    add("day", "days", array_of(numbers));
    for (std::size_t q = 0; q < outputs.size(); ++q) {
      for (std::size_t n = 0; n < r.rows.size(); ++n) numbers[n] = r.rows[n].values[q];
      add(outputs[q].name, outputs[q].unit.label, array_of(numbers));
    }
    py::list converged, iterations;
    for (const auto& row : r.rows) {
      converged.append(row.converged);
      iterations.append(row.iterations);
    }
    add("converged", "", py::array_t<bool>(converged));
    add("iterations", "", py::array_t<int64_t>(iterations));
    py::dict out;
    out["columns"] = columns;
    out["units"] = column_units;
    out["data"] = data;
    out["csv"] = furnace_cli::run_length_csv(outputs, r.rows);
    out["verdict"] = furnace_cli::run_length_verdict(r, limits, limit_column, days);
    // hit is empty when no limit was reached; otherwise it is the position in limits, used in the
    // next entry for the name. Both arms are wrapped in py::object because the conditional
    // operator needs one common type.
    out["run_length"] = r.hit ? py::object(py::float_(r.run_length)) : py::object(py::none());
    out["limit"] =
        r.hit ? py::object(py::str(limits[*r.hit].quantity.name)) : py::object(py::none());
    out["stopped"] = r.stopped.empty() ? py::object(py::none()) : py::object(py::str(r.stopped));
    out["profiled"] = profiled;
    out["messages"] = study_messages();
    return out;
  }

  // The furnace program's profile at the last converged solve (the block's
  // variables are as before).
  py::dict profile() {
    auto& b = block();
    // The stored point is empty unless the last solve converged, so comparing sizes is the whole
    // test; has_converged_point uses the same one.
    if (m_x_converged.size() != b.x().size()) {
      fail("the block has no converged point: solve it first (or give spec, free or estimate)");
    }
    std::vector<double> table;
    std::string why;
    {
      // The Restore is made before x is overwritten and the Scope after it. They end in the
      // reverse order: first the directory comes back, then the variables. The profile has to be
      // read inside, while the program's last calculation is the one made here.
      Restore restore(b);
      std::copy(m_x_converged.begin(), m_x_converged.end(), b.x().begin());
      Scope s(*this);
      // The furnace program's last calculation at the converged point.
      b.evaluate(2);
      furnace_host::flush_units();
      table = furnace_cli::read_profile(&why);
    }
    // Raised outside the braces, when the variables and the directory are already back. An empty
    // table is the sign of failure, and read_profile() has put the reason in why.
    if (table.empty()) fail(cfg_path().string() + ": " + why);
    const auto& columns = furnace_cli::profile_columns();
    const std::size_t ncol = columns.size();
    // The table is one flat list, row after row: with 10 columns, 500 values make 50 rows. The new
    // array has the same row order in memory, so a plain copy fills it.
    const std::size_t nrow = table.size() / ncol;
    py::list names, column_units;
    for (const auto& c : columns) {
      names.append(c.name);
      column_units.append(c.unit);
    }
    py::array_t<double> rows({static_cast<py::ssize_t>(nrow), static_cast<py::ssize_t>(ncol)});
    std::copy(table.begin(), table.end(), rows.mutable_data());
    py::dict out;
    out["columns"] = names;
    out["units"] = column_units;
    out["rows"] = rows;
    out["tube_boundaries"] = array_of(furnace_cli::tube_boundaries(table));
    out["csv"] = furnace_cli::profile_csv(table);
    out["messages"] = study_messages();
    return out;
  }

  // Hands over what the study has logged and marks it as seen. Errors are part of the result here
  // and do not raise.
  py::list study_messages() {
    py::list messages;
    for (const auto& m : new_messages()) messages.append(py::make_tuple(m.error, message_text(m)));
    m_seen = keys();
    return messages;
  }

  // Every error and warning so far: (error, text) pairs.
  py::list messages() const {
    // Still answers for a closed block, with an empty list, where most other calls raise. Reading
    // here does not mark messages as seen, so it does not affect what the next call reports.
    py::list out;
    if (!m_run) return out;
    furnace_host::flush_units();
    for (const auto& m : m_run->log().messages())
      out.append(py::make_tuple(m.error, message_text(m)));
    return out;
  }

  // Meant for a count already known to be wrong. With 80 equations and 75 free variables it asks
  // to free 5 more; with 83 free it asks to fix 3.
  std::string not_square() const {
    const auto& b = cblock();
    int64_t fixed = 0, nfree = 0;
    for (int64_t i = 1; i <= b.nvar(); ++i) (b.var_spec(i) == 'B' ? nfree : fixed) += 1;
    std::string s = "the problem is not square: " + std::to_string(b.nvar()) + " variables, " +
                    std::to_string(fixed) + " fixed and " + std::to_string(nfree) + " free, for " +
                    std::to_string(b.neq()) + " equations";
    if (nfree < b.neq()) {
      std::set<int64_t> used;
      // Only variables that occur in some equation are suggested, because freeing one that occurs
      // in none would not help to solve them. The columns are 1-based like i and compare directly.
      // The list stops at 12 names to keep the message readable.
      for (const auto& [row, col] : b.nonzeros()) used.insert(col);
      s += "; free " + std::to_string(b.neq() - nfree) + " more, for example one of:";
      int shown = 0;
      for (int64_t i = 1; i <= b.nvar() && shown < 12; ++i) {
        if (b.var_spec(i) == 'N' && used.count(i)) {
          s += " " + b.var_name(i);
          ++shown;
        }
      }
    } else {
      s += "; fix " + std::to_string(nfree - b.neq()) + " more (or free fewer)";
    }
    return s;
  }

  bool initialised() const { return m_initialised; }
  bool has_converged_point() { return m_x_converged.size() == block().x().size(); }
  const fs::path& cfg_path() const {
    if (!m_run) fail("the block is closed");
    return m_run->cfg_path();
  }
  // Makes this block the receiver of the host's lines and diagnostics in place of whichever block
  // had them. The callbacks capture the log inside the run, not the PyBlock.
  void observe() {
    if (!m_run) return;
    auto* log = &m_run->log();
    furnace_host::set_line_observer([log](int64_t unit, const fs::path& file,
                                          std::string_view line) { log->add(unit, file, line); });
    furnace_host::set_diagnostic_observer(
        [log](bool error, std::string_view message) { log->add_host(error, message); });
  }

 private:
  // A call into the block: in the CFG file's directory, with the host's
  // observers on this block's messages; the caller's directory afterwards.
  class Scope {
   public:
    // If the present directory cannot be read, m_here stays empty and the destructor leaves the
    // directory alone. The current directory belongs to the whole process, so other threads see
    // the change as well. Only the directory is put back at the end; the observers stay with this
    // block until another one takes them.
    explicit Scope(PyBlock& b) {
      std::error_code ec;
      m_here = fs::current_path(ec);
      fs::current_path(b.m_dir, ec);
      b.observe();
    }
    // Uses the error code form because it may run while an exception is passing, when a second one
    // would end the process.
    ~Scope() {
      std::error_code ec;
      if (!m_here.empty()) fs::current_path(m_here, ec);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    fs::path m_here;
  };

  // Being marked noreturn, it lets host_value() and number() end in a call to it without a return
  // value.
  [[noreturn]] static void bad_value(const std::string& name, const std::string& text,
                                     const std::string& why) {
    PyErr_SetString(PyExc_ValueError, (name + " = " + text + ": " + why).c_str());
    throw py::error_already_set();
  }
  // Accepts whatever Python can convert to a float, integers included. A text is refused here, so
  // ("850", "C") is an error although the single text "850 C" is not.
  static double number(const std::string& name, const py::handle& v) {
    try {
      return py::cast<double>(v);
    } catch (const py::cast_error&) {
      bad_value(name, py::str(v), "the value is not a number");
    }
  }

  // The saved lists are emptied at the end, so a second call does nothing and cannot bring old
  // values back over newer ones.
  void restore_settings() {
    for (const auto& [name, v] : m_saved_ints) furnace_host::set_int(name, v);
    for (const auto& [name, v] : m_saved_reals) furnace_host::set_double(name, v);
    m_saved_ints.clear();
    m_saved_reals.clear();
  }

  // A message is identified by its kind and its lines, not by its place in the log. Text that
  // repeats one already seen therefore does not count as new.
  std::set<MessageKey> keys() const {
    std::set<MessageKey> out;
    for (const auto& m : m_run->log().messages()) out.insert({m.error, m.lines});
    return out;
  }
  // The flush comes first, so that lines still held by the host's units reach the log before it is
  // read.
  std::vector<furnace_cli::Message> new_messages() const {
    furnace_host::flush_units();
    std::vector<furnace_cli::Message> out;
    for (const auto& m : m_run->log().messages()) {
      if (!m_seen.count({m.error, m.lines})) out.push_back(m);
    }
    return out;
  }
  // Raise the errors written since the last call (when there are any, or
  // always when `failed`), unless the block keeps going.
  void raise_new_errors(const std::string& what, bool failed = false) {
    // Warnings alone never raise; they are only added after the errors when there is something to
    // raise. With failed set it raises even without any text and even when the block keeps going.
    std::string text, warnings;
    for (const auto& m : new_messages()) {
      if (m.error) {
        text += "\n" + message_text(m);
      } else {
        warnings += "\nwarning: " + message_text(m);
      }
    }
    // Marked as seen before any throw, so that the next call does not raise the same errors again.
    m_seen = keys();
    if (text.empty() && !failed) return;
    text += warnings;
    if (!failed && m_options.keep_going) return;
    fail(what + (failed ? " failed" : " reported errors") + text);
  }

  furnace_cli::GlobalOptions m_options;
  // Empty once the block is closed, and tested for that throughout the class. It owns the host's
  // block and the message log.
  std::unique_ptr<furnace_cli::Run> m_run;
  fs::path m_dir;
  bool m_initialised = false;
  bool m_kgcm2 = false;
  std::vector<double> m_x_initial;    // right after the last initialisation
  std::vector<double> m_x_converged;  // of the last converged solve; empty when none
  // Messages already reported or passed over; what the log holds beyond these counts as new.
  std::set<MessageKey> m_seen;
  std::vector<std::pair<std::string, int64_t>> m_saved_ints;
  std::vector<std::pair<std::string, double>> m_saved_reals;
};

}  // namespace

PYBIND11_MODULE(_furnace, m) {
  m.doc() = "The furnace block: create, initialise, evaluate, solve and study it";
  // Static, so that the exception type lives as long as the process. The state keeps only a
  // borrowed pointer to it, which fail() uses.
  static py::exception<std::runtime_error> error(m, "FurnaceError");
  state().error = error.ptr();

  py::class_<PyBlock>(m, "_Block")
      .def(py::init<const fs::path&, const std::map<std::string, py::object>&, const std::string&,
                    const std::string&, const std::string&, bool>(),
           py::arg("cfg_path"), py::arg("settings") = std::map<std::string, py::object>{},
           py::arg("output_dir") = "", py::arg("plugin") = "", py::arg("program") = "",
           py::arg("keep_going") = false)
      .def("close", &PyBlock::close)
      .def_property_readonly("closed", &PyBlock::closed)
      .def_property_readonly("initialised", &PyBlock::initialised)
      .def_property_readonly("cfg_path", [](const PyBlock& b) { return b.cfg_path(); })
      .def(
          "initialise",
          [](PyBlock& b, std::optional<double> steam_ratio) { return b.initialise(steam_ratio); },
          py::arg("steam_ratio") = py::none())
      .def("residuals", &PyBlock::residuals)
      .def("jacobian", &PyBlock::jacobian)
      .def("solve", &PyBlock::solve, py::arg("spec"), py::arg("free"), py::arg("estimate"),
           py::arg("max_iterations"), py::arg("tolerance"), py::arg("units"),
           py::arg("steam_ratio"))
      .def("optimize", &PyBlock::optimize, py::arg("objective"), py::arg("free"), py::arg("bounds"),
           py::arg("constraints"), py::arg("max_iterations"), py::arg("tolerance"),
           py::arg("constraint_tolerance"))
      .def("sweep", &PyBlock::sweep, py::arg("vary"), py::arg("spec"), py::arg("free"),
           py::arg("report"), py::arg("units"), py::arg("max_iterations"), py::arg("tolerance"),
           py::arg("progress"))
      .def("runlength", &PyBlock::runlength, py::arg("days"), py::arg("step"), py::arg("limits"),
           py::arg("spec"), py::arg("free"), py::arg("report"), py::arg("units"),
           py::arg("max_iterations"), py::arg("tolerance"), py::arg("progress"))
      .def("profile", &PyBlock::profile)
      .def_property_readonly("has_converged_point",
                             [](PyBlock& b) { return b.has_converged_point(); })
      .def("messages", &PyBlock::messages)
      .def_property_readonly("nvar", [](PyBlock& b) { return b.block().nvar(); })
      .def_property_readonly("neq", [](PyBlock& b) { return b.block().neq(); })
      .def_property_readonly("nnz", [](PyBlock& b) { return b.block().nnz(); })
      .def("index", [](const PyBlock& b, const std::string& name) { return b.index(name) - 1; })
      .def("names",
           [](PyBlock& b) {
             std::vector<std::string> out;
             // Built in index order, so the position of a name in the list is the zero-based index
             // the other methods take.
             for (int64_t i = 1; i <= b.block().nvar(); ++i) out.push_back(b.block().var_name(i));
             return out;
           })
      .def("equations",
           [](PyBlock& b) {
             std::vector<std::string> out;
             for (int64_t i = 1; i <= b.block().neq(); ++i) out.push_back(b.block().eq_name(i));
             return out;
           })
      .def("value",
           [](PyBlock& b, int64_t i) {
             // checked() returns a 1-based index, which is right for the host's calls; x is
             // counted from 0, hence the 1 taken off again.
             return b.block().x()[static_cast<std::size_t>(b.checked(i) - 1)];
           })
      .def("set_value",
           [](PyBlock& b, int64_t i, const py::handle& v) {
             const int64_t k = b.checked(i);
             // Converted in full before x is written, so a refused value leaves the variable as it
             // was.
             const double value = b.host_value(k, v);
             b.block().x()[static_cast<std::size_t>(k - 1)] = value;
           })
      .def("unit", [](const PyBlock& b, int64_t i) { return b.unit_of(b.checked(i)); })
      .def("spec",
           [](PyBlock& b, int64_t i) { return std::string(1, b.block().var_spec(b.checked(i))); })
      .def("set_spec",
           [](PyBlock& b, int64_t i, const std::string& spec) {
             const int64_t k = b.checked(i);
             // The whole text is compared, so exactly one capital letter is accepted and spec[0]
             // below is always valid.
             if (spec != "N" && spec != "B") {
               PyErr_SetString(PyExc_ValueError,
                               ("a fixed/free code is N (fixed) or B (free), not " + spec).c_str());
               throw py::error_already_set();
             }
             b.block().set_var_spec(k, spec[0]);
           })
      .def_property(
          "x",
          [](PyBlock& b) {
            // Python gets a copy. Changing an element of it does not reach the block; the whole
            // array has to be assigned back, or set_value used.
            const auto x = b.block().x();
            return py::array_t<double>(static_cast<py::ssize_t>(x.size()), x.data());
          },
          [](PyBlock& b, const py::array_t<double, py::array::c_style | py::array::forcecast>& v) {
            // The argument type makes pybind11 convert the input to contiguous doubles, so it can
            // be copied straight from data(). The length must match exactly, as x here is a view
            // of the block's own values and cannot grow.
            auto x = b.block().x();
            if (v.ndim() != 1 || static_cast<std::size_t>(v.shape(0)) != x.size()) {
              PyErr_SetString(PyExc_ValueError,
                              ("x takes " + std::to_string(x.size()) + " values").c_str());
              throw py::error_already_set();
            }
            std::copy(v.data(), v.data() + x.size(), x.begin());
          });

  m.def("storage_words_in_use", &furnace_host::storage_words_in_use,
        "Words of the host's storage in use (all blocks of this process)");
  // Gives a path even when the file does not exist, as project_library() does.
  m.def("library_path", [](const std::string& file) { return project_library(file.c_str()); });
}
