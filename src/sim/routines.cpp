// The furnace program's routines as the block finds them by name, and the
// name table the host's routine lookup reads.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "furnace_program.h"
#include "host_api.h"
#include "line_output.h"
#include "program.h"
#include "program_state.h"

namespace {

using furnace_sim::Program;

// Process-wide state of the furnace program: the models of the data files
// read so far, the results of the last kind-4 call and the data files of the
// geometry indices of kinds 1-2.
struct SimState {
  Program program;
  std::array<double, FP_SPYOUT_LEN_K34> k4_spyout{};
  int32_t k4_iret = 0;
  std::map<int64_t, std::string> geometry_files;
  int64_t calls = 0;  // calculations so far
  // Summary entries of the last coil calculation of each data file (full path).
  std::map<std::string, std::array<double, FP_SUM_LEN>> summaries;
};

// Makes the path absolute and normal, so that "a.fgeom" and "./a.fgeom" share one entry. If that
// fails, the name as given is the key, and it matches only the same spelling.
std::string summary_key(const std::string& fgeom) {
  std::error_code ec;
  const auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(fgeom, ec), ec);
  return ec ? fgeom : p.string();
}

// Built on the first call, which C++ makes thread-safe. The members carry no lock, so the entries
// expect calls one at a time.
SimState& state() {
  static SimState s;
  return s;
}

}  // namespace

namespace furnace_sim {

Program& shared_program() { return state().program; }

void count_call() { ++state().calls; }

// Kinds 1-2 have the summary at a fixed place in SPYOUT; for the other kinds it moves with
// fp_out_offset. The array must reach FP_SUM_LEN values past that base. A later calculation on the
// same file replaces the entry.
void record_summary(int kind, const std::string& fgeom, const double* spyout) {
  const int64_t base = kind <= 2 ? static_cast<int64_t>(FP_K12_OUT_SUMMARY)
                                 : FP_K34_OUT_SUMMARY + fp_out_offset(kind);
  std::array<double, FP_SUM_LEN> s{};
  std::copy_n(spyout + base, FP_SUM_LEN, s.begin());
  state().summaries[summary_key(fgeom)] = s;
}

MessageSink unit_sink(double unit) {
  // The unit arrives as a double and is truncated: 6.9 gives unit 6, and 0.5 gives 0 and therefore
  // an empty sink, which must be tested before it is called.
  const auto u = static_cast<int64_t>(unit);
  if (u <= 0) return {};
  return [u](const std::string& text) { write_unit_line(u, text); };
}

std::string name_field(const char* text, int64_t len) {
  if (text == nullptr || len <= 0) return {};
  std::size_t n = 0;
  while (n < static_cast<std::size_t>(len) && text[n] != '\0') ++n;
  std::string s(text, n);
  // For a text of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so the
  // whole string is erased. "AB  " is cut from position 2.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace furnace_sim

namespace {

using furnace_sim::name_field;

furnace_sim::MessageSink sink(double unit) { return furnace_sim::unit_sink(unit); }

std::string field(const char* text, int64_t len) { return name_field(text, len); }

// Looks first at the names registered through fp_usrradfile, then at the environment, then falls
// back to a default. Index 2 without a registered name reads FURNACE_FGEOM_2 and, if that is unset
// or empty, gives "geom2.fgeom" in the working directory.
std::string geometry_file(int64_t igeom) {
  auto& files = state().geometry_files;
  if (auto it = files.find(igeom); it != files.end()) return it->second;
  const std::string var = "FURNACE_FGEOM_" + std::to_string(igeom);
  if (const char* env = std::getenv(var.c_str()); env && *env) return env;
  return "geom" + std::to_string(igeom) + ".fgeom";
}

// Common body of kinds 1 and 2. SPYIN selects either the coil or the exchangers; the exchanger
// branch reads SPYOUT as input, so the caller must pass back the array an earlier coil call
// filled. The FP_ positions count from 1, hence the "- 1" at each index. Exceptions end here as an
// IRET value, because the callers come through a C interface.
void usrrad(int kind, int64_t* igeom, double* spyin, double* tlxin, double* spyout, double* tlxout,
            int32_t* iret) {
  try {
    const std::string file = geometry_file(igeom ? *igeom : 0);
    const auto msg = sink(spyin[FP_K12_IN_UNIT - 1]);
    Program& p = state().program;
    // Counted before the calculation, so calls that fail are included.
    furnace_sim::count_call();
    if (static_cast<int>(spyin[FP_K12_IN_SELECT - 1]) == static_cast<int>(FP_USRRAD_EXCHANGERS)) {
      // The spans cover the largest number of exchangers, so TLXIN and TLXOUT must have that full
      // size even when fewer are in use.
      const std::size_t n = static_cast<std::size_t>(FP_K12_TLX_LEN) * FP_MAX_TLES;
      *iret = p.exchangers_k12(file, {spyin, FP_SPYIN_LEN_K12}, {tlxin, n},
                               {spyout, FP_SPYOUT_LEN_K12}, {tlxout, n}, msg);
    } else {
      *iret =
          p.coil(kind, file, {spyin, FP_SPYIN_LEN_K12}, {spyout, FP_SPYOUT_LEN_K12}, false, msg);
      // A failed coil leaves the earlier summary of the file in place.
      if (*iret >= FP_OK) furnace_sim::record_summary(kind, file, spyout);
    }
  } catch (...) {
    *iret = FP_FAIL_INTERNAL;
  }
}

void uasspy7(bool with_tles, char* fgeom, int64_t len, double* spyin, double* spydel,
             double* spyout, double* spyjac, int32_t* iret) {
  try {
    // Just the value 6 selects kind 6; any other value runs as kind 5. This comes first because
    // the array lengths below depend on the kind.
    const int kind = spyin[FP_K56_IN_KIND - 1] == 6 ? 6 : 5;
    const auto nin = static_cast<std::size_t>(fp_spyin_len(kind, with_tles));
    const auto nout = static_cast<std::size_t>(fp_spyout_len(kind, with_tles));
    const auto msg = sink(spyin[FP_K56_IN_UNIT - 1]);
    const std::string file = field(fgeom, len);
    Program& p = state().program;
    furnace_sim::count_call();
    // Derivatives need the flag to differ from 1, both arrays to be present and at least one
    // nonzero SPYDEL entry. The null tests must precede the scan of spydel. Otherwise the plain
    // coil runs and SPYJAC is left untouched.
    const bool jac = spyin[FP_K56_IN_NO_JAC - 1] != 1.0 && spydel != nullptr && spyjac != nullptr &&
                     std::any_of(spydel, spydel + nin, [](double d) { return d != 0.0; });
    if (jac) {
      *iret = p.coil_with_derivatives(kind, file, {spyin, nin}, {spydel, nin}, {spyout, nout},
                                      {spyjac, nin * nout}, with_tles, msg);
    } else {
      *iret = p.coil(kind, file, {spyin, nin}, {spyout, nout}, with_tles, msg);
    }
    if (*iret >= FP_OK) furnace_sim::record_summary(kind, file, spyout);
  } catch (...) {
    *iret = FP_FAIL_INTERNAL;
  }
}

}  // namespace

extern "C" {

void fp_usrrad(int64_t* igeom, double* spyin, double* /*usrwk1*/, double* tlxin, double* spyout,
               double* /*usrwk2*/, double* tlxout, int32_t* iret) {
  usrrad(1, igeom, spyin, tlxin, spyout, tlxout, iret);
}

void fp_py_usrrad(int64_t* igeom, double* spyin, double* /*usrwk1*/, double* tlxin, double* spyout,
                  double* /*usrwk2*/, double* tlxout, int32_t* iret) {
  usrrad(2, igeom, spyin, tlxin, spyout, tlxout, iret);
}

// Registers the file for later fp_usrrad and fp_py_usrrad calls with this index, replacing an
// earlier name. There is no IRET argument, so an exception is dropped and the caller gets no sign
// of it.
void fp_usrradfile(int64_t* igeom, char* fgeom, int64_t len) {
  try {
    state().geometry_files[*igeom] = field(fgeom, len);
  } catch (...) {
  }
}

// First half of a pair: the results stay in the process state until fp_uasspyout copies them. The
// next kind-4 call overwrites them, so they must be fetched before it.
void fp_uasspy(char* fgeom, int64_t len, int64_t* /*ispyro*/, double* spyin0, double* spyin,
               int32_t* /*scratch*/) {
  SimState& s = state();
  try {
    // Clears the last results, so that a call that fails early does not hand out the values of the
    // one before.
    s.k4_spyout.fill(0.0);
    furnace_sim::count_call();
    s.k4_iret = s.program.coil(4, field(fgeom, len), {spyin, FP_SPYIN_LEN_K34},
                               {s.k4_spyout.data(), s.k4_spyout.size()}, false, sink(spyin0[0]));
    if (s.k4_iret >= FP_OK) furnace_sim::record_summary(4, field(fgeom, len), s.k4_spyout.data());
  } catch (...) {
    s.k4_iret = FP_FAIL_INTERNAL;
  }
}

// Copies FP_SPYOUT_LEN_K34 values whatever the IRET. Before the first kind-4 call these are zeros
// with IRET 0, so IRET alone does not show that a calculation has run.
void fp_uasspyout(double* spyout, int32_t* iret) {
  const SimState& s = state();
  std::copy(s.k4_spyout.begin(), s.k4_spyout.end(), spyout);
  *iret = s.k4_iret;
}

void fp_uasspy7(char* fgeom, int64_t len, double* spyin, double* spydel, double* spyout,
                double* spyjac, int32_t* iret) {
  uasspy7(false, fgeom, len, spyin, spydel, spyout, spyjac, iret);
}

// Same as fp_uasspy7 but with the exchanger entries, which lengthen SPYIN and SPYOUT and with them
// the SPYJAC the caller must supply.
void fp_uasspytes7(char* fgeom, int64_t len, double* spyin, double* spydel, double* spyout,
                   double* spyjac, int32_t* iret) {
  uasspy7(true, fgeom, len, spyin, spydel, spyout, spyjac, iret);
}

void fp_data_file_info(const char* fgeom, double* info, char* message, int32_t* iret,
                       int64_t fgeom_len, int64_t message_len) {
  // Writes a fixed-length text field: cut to message_len, padded with blanks and without a closing
  // NUL. "bad" in a field of 5 becomes "bad" and two blanks.
  auto put = [&](const std::string& text) {
    if (message == nullptr || message_len <= 0) return;
    const auto n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(message_len));
    std::fill(message, message + message_len, ' ');
    std::copy_n(text.data(), n, message);
  };
  // Cleared before the file is read, so a failure returns zeros and just the message.
  std::fill(info, info + FP_INFO_LEN, 0.0);
  put("");
  try {
    const std::string file = field(fgeom, fgeom_len);
    // The model reads the file and its kinetic scheme, as the first calculation would.
    const furnace_sim::CoilData& d =
        state().program.model(file, furnace_sim::VectorOrder::k130).data();
    double dmin = 0.0, dmax = 0.0;
    for (std::size_t i = 0; i < d.tubes.size(); ++i) {
      const double di = d.tubes[i].inner_diameter;
      // The first tube sets both limits, since starting from 0 would hold the minimum at 0. With
      // no tubes both stay 0.
      dmin = i == 0 ? di : std::min(dmin, di);
      dmax = i == 0 ? di : std::max(dmax, di);
    }
    info[FP_INFO_TUBES - 1] = static_cast<double>(d.tubes.size());
    info[FP_INFO_LENGTH - 1] = d.coil_length();
    info[FP_INFO_DIAMETER_MIN - 1] = dmin;
    info[FP_INFO_DIAMETER_MAX - 1] = dmax;
    info[FP_INFO_EXCHANGERS - 1] = static_cast<double>(
        std::count_if(d.exchangers.begin(), d.exchangers.end(),
                      [](const furnace_sim::Exchanger& x) { return x.present; }));
    *iret = FP_OK;
  } catch (const std::exception& e) {
    put(e.what());
    *iret = FP_FAIL_DATA_FILE;
  } catch (...) {
    put("the furnace data file could not be read");
    *iret = FP_FAIL_DATA_FILE;
  }
}

void fp_call_count(int64_t* calls) { *calls = state().calls; }

// Uses the same key as record_summary, so another spelling of the path finds the entry too. A file
// with no successful coil calculation gives zeros and FP_FAIL_DATA_FILE, even if the file itself
// is readable.
void fp_summary(const char* fgeom, double* summary, int32_t* iret, int64_t fgeom_len) {
  try {
    std::fill(summary, summary + FP_SUM_LEN, 0.0);
    const auto& all = state().summaries;
    const auto it = all.find(summary_key(field(fgeom, fgeom_len)));
    if (it == all.end()) {
      *iret = FP_FAIL_DATA_FILE;
      return;
    }
    std::copy(it->second.begin(), it->second.end(), summary);
    *iret = FP_OK;
  } catch (...) {
    *iret = FP_FAIL_INTERNAL;
  }
}

// The public column numbers count from 1 and the model's from 0; the build stops if the two drift
// apart.
static_assert(static_cast<std::size_t>(FP_PROF_COLS) == furnace_sim::kProfColumns &&
              static_cast<std::size_t>(FP_PROF_YIELD_HYDROGEN) ==
                  furnace_sim::kProfYieldFirst + 1 &&
              static_cast<std::size_t>(FP_PROF_COKING) == furnace_sim::kProfCokingRate + 1);

void fp_profile(int64_t* capacity, double* table, int64_t* rows, int32_t* iret) {
  try {
    std::vector<double> all;
    *iret = state().program.last_profile(all);
    // Reports the full row count even when the table is smaller, so a caller can ask with capacity
    // 0 first and then allocate. With 200 rows and a capacity of 50, rows is 200 and the first 50
    // rows are copied. A null or negative capacity counts as 0.
    const auto n = static_cast<int64_t>(all.size() / FP_PROF_COLS);
    *rows = n;
    const int64_t fit = std::clamp<int64_t>(capacity ? *capacity : 0, 0, n);
    if (table != nullptr) std::copy_n(all.begin(), fit * FP_PROF_COLS, table);
  } catch (...) {
    *rows = 0;
    *iret = FP_FAIL_INTERNAL;
  }
}

// The routines by the names the block looks up.
__attribute__((visibility("default"))) huv_routine HUV_ROUTINES[] = {
    {FP_NAME_USRRAD, reinterpret_cast<void (*)(void)>(fp_usrrad)},
    {FP_NAME_PY_USRRAD, reinterpret_cast<void (*)(void)>(fp_py_usrrad)},
    {FP_NAME_USRRADFILE, reinterpret_cast<void (*)(void)>(fp_usrradfile)},
    {FP_NAME_UASSPY, reinterpret_cast<void (*)(void)>(fp_uasspy)},
    {FP_NAME_UASSPYOUT, reinterpret_cast<void (*)(void)>(fp_uasspyout)},
    {FP_NAME_UASSPY7, reinterpret_cast<void (*)(void)>(fp_uasspy7)},
    {FP_NAME_UASSPYTES7, reinterpret_cast<void (*)(void)>(fp_uasspytes7)},
    {FP_NAME_DATA_FILE_INFO, reinterpret_cast<void (*)(void)>(fp_data_file_info)},
    {FP_NAME_CALL_COUNT, reinterpret_cast<void (*)(void)>(fp_call_count)},
    {FP_NAME_SUMMARY, reinterpret_cast<void (*)(void)>(fp_summary)},
    {FP_NAME_PROFILE, reinterpret_cast<void (*)(void)>(fp_profile)},
    {nullptr, nullptr}};

}  // extern "C"
