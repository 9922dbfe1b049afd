// The grid of arrangements: each routine kind our furnace program serves, one
// or two sections, 0-3 exchangers, each venturi option, each COT option, heat
// losses set or not, made by CFG edits of the bundled examples. For each: the
// block initialises, the host's Newton solver converges from there, and at
// the initial and at the converged point the block's Jacobian agrees with
// central differences of its residuals on every nonzero, and the residuals
// move in no column outside their row's nonzeros (tests/common/
// jacobian_check.h says how both are measured).
//
// Arrangements that are known to fail at this revision are described by
// known_fault() with what fails; they are skipped with that note (and the
// faults seen, or a note that they pass now), unless FURNACE_GRID_ALL=1 is
// set in the environment, which runs every arrangement strictly. Once a mend
// makes them pass under FURNACE_GRID_ALL=1, take their rule out.
//
// CTest runs each arrangement in a process of its own, so that each starts
// from a fresh process as a host session does. Run in one process (the test
// program alone) the arrangements pass as well: every evaluation depends on
// its own block's inputs alone (tests/eval/blocks_in_one_process_test.cpp).
//
// With a venturi, the converged point also has no pressure gain across it
// (VENTURI_DP >= 0). At the converged point the furnace program's profile
// has one section per exchanger after the coil's rows, each ending at the
// block's exchanger outlet temperature and pressure (to 1e-9 relative; kinds
// 5-6: the exchanger's pressure drop), and none without exchangers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "furnace_host/host.h"
#include "furnace_host/solver.h"
#include "furnace_program.h"
#include "jacobian_check.h"

namespace {

namespace fs = std::filesystem;

constexpr double kTolerance = 1.0e-5;

struct Arrangement {
  std::string label;
  std::string example;  // ETHANE.CFG, PROPANE.CFG, TWOSECT.CFG or SPYRO7.CFG
  int kind = 3;         // routine kind 1-6
  int tles = -1;        // NUMBER OF TLEs; -1 keeps the example's
  int exchangers = 0;   // the exchangers the block has
  std::string venturi;  // NO, SONIC, SUBSONIC; empty keeps the example's
  std::string cot;      // INTERP, SPYOUT; empty keeps the example's
  bool heat_loss = false;
};

Arrangement arrangement(std::string label, std::string example, int kind, int tles = -1,
                        std::string venturi = "", std::string cot = "", bool heat_loss = false) {
  Arrangement a;
  a.label = std::move(label);
  a.example = std::move(example);
  a.kind = kind;
  a.tles = tles;
  a.exchangers = tles >= 0 ? tles : (a.example == "PROPANE.CFG" ? 2 : 1);
  a.venturi = std::move(venturi);
  a.cot = std::move(cot);
  a.heat_loss = heat_loss;
  return a;
}

void PrintTo(const Arrangement& a, std::ostream* os) { *os << a.label; }

// The routine name that selects each kind (kind 6 is kind 5 with the
// kinetic model 7 of the 213-entry example).
const char* routine_name(int kind) {
  switch (kind) {
    case 1:
      return "USRRAD";
    case 2:
      return "PY_USRRAD";
    case 3:
      return "USRSPY";
    case 4:
      return "UASSPY";
    default:
      return "UASSPY7";
  }
}

// One-section bases of each kind, each varied one setting at a time; the
// two-section example for the kinds that have a convection section (kinds
// 5 and 6 compute the radiant coil alone), varied likewise.
std::vector<Arrangement> grid() {
  std::vector<Arrangement> out;
  auto vary = [&](const std::string& tag, const std::string& example, int kind, int own_tles,
                  bool own_interp) {
    const std::string base = "K" + std::to_string(kind) + "_" + tag;
    out.push_back(arrangement(base, example, kind));
    for (int t = 0; t <= 3; ++t) {
      if (t != own_tles)
        out.push_back(arrangement(base + "_Tle" + std::to_string(t), example, kind, t));
    }
    out.push_back(arrangement(base + "_Sonic", example, kind, -1, "SONIC"));
    out.push_back(arrangement(base + "_Subsonic", example, kind, -1, "SUBSONIC"));
    out.push_back(arrangement(base + "_CotSpyout", example, kind, -1, "", "SPYOUT"));
    if (!own_interp)
      out.push_back(arrangement(base + "_CotInterp", example, kind, -1, "", "INTERP"));
    out.push_back(arrangement(base + "_HeatLoss", example, kind, -1, "", "", true));
  };
  for (int kind = 1; kind <= 5; ++kind) vary("Ethane", "ETHANE.CFG", kind, 1, true);
  vary("Spyro7", "SPYRO7.CFG", 6, 1, false);
  for (int kind = 1; kind <= 4; ++kind) vary("TwoSect", "TWOSECT.CFG", kind, 1, false);
  out.push_back(arrangement("K3_Propane", "PROPANE.CFG", 3));
  out.push_back(arrangement("K5_Propane", "PROPANE.CFG", 5));
  out.push_back(arrangement("K3_Propane_HeatLoss", "PROPANE.CFG", 3, -1, "", "", true));
  return out;
}

// Arrangements that fail at this revision, with the fault seen: none.
std::optional<std::string> known_fault(const Arrangement&) { return std::nullopt; }

// Exchangers 2 and 3 for data files that describe fewer.
const char* kExchanger2 =
    "EXCHANGER 2  TUBES 60 LENGTH 8.0 INNER_DIAMETER 0.030 WALL 0.004 METAL_CONDUCTIVITY 40 "
    "H_OUTSIDE 10000 ZONES 2 COKING_A 10 COKING_E 118\n";
const char* kExchanger3 =
    "EXCHANGER 3  TUBES 60 LENGTH 6.0 INNER_DIAMETER 0.030 WALL 0.004 METAL_CONDUCTIVITY 40 "
    "H_OUTSIDE 10000 ZONES 2 COKING_A 10 COKING_E 118\n";

std::string sci(double v);

// The furnace program's profile of its last calculation (FP_PROF_COLS
// values a row); empty when it has none.
std::vector<double> last_profile() {
  auto fn = reinterpret_cast<fp_profile_fn>(furnace_host::find_routine(FP_NAME_PROFILE));
  if (fn == nullptr) return {};
  int64_t capacity = 0, rows = 0;
  int32_t iret = 0;
  fn(&capacity, nullptr, &rows, &iret);
  std::vector<double> t(static_cast<std::size_t>(std::max<int64_t>(rows, 0)) * FP_PROF_COLS);
  capacity = rows;
  fn(&capacity, t.data(), &rows, &iret);
  return iret >= FP_OK ? t : std::vector<double>{};
}

// What disagrees between the profile of the block's evaluation at its point
// and its exchanger outlets: each exchanger's last row against
// <prefix>TLE_OUTLET_TEMP and _PRES, no rows of exchangers it lacks. Kinds
// 5-6 feed their exchangers at the coil outlet less the transfer line's (and
// venturi's) drop, which the block's exchanger pressures leave out: there the
// drop across each exchanger is compared with <prefix>TLE_DP instead (to
// 1e-9 of the pressure).
std::vector<std::string> exchanger_profile_faults(furnace_host::Block& b, const Arrangement& a) {
  std::vector<std::string> faults;
  b.evaluate(2);
  const std::vector<double> t = last_profile();
  const std::size_t n = t.size() / FP_PROF_COLS;
  if (n == 0) return {"no profile at the converged point"};
  auto cell = [&](std::size_t row, int col) {
    return t[row * FP_PROF_COLS + static_cast<std::size_t>(col - 1)];
  };
  auto var = [&](const std::string& name) -> std::optional<double> {
    const auto i = b.find_variable(name);
    if (!i) return std::nullopt;
    return b.x()[static_cast<std::size_t>(*i - 1)];
  };
  const char* prefix[] = {"PRI_", "SEC_", "TER_"};
  int sections = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = cell(i, FP_PROF_SECTION);
    if (s < 0.0 || s > a.exchangers) return {"a row of section " + std::to_string(s)};
    if (i == 0 || s != cell(i - 1, FP_PROF_SECTION)) {
      first = i;
      if (s != 0.0) ++sections;
    }
    const bool last = i + 1 == n || cell(i + 1, FP_PROF_SECTION) != s;
    if (s == 0.0 || !last) continue;
    const auto k = static_cast<std::size_t>(s);
    const std::string name = std::string(a.exchangers > 1 ? prefix[k - 1] : "") + "TLE_";
    const auto want_t = var(name + "OUTLET_TEMP"), want_p = var(name + "OUTLET_PRES");
    const auto want_dp = var(name + "DP");
    if (!want_t || !want_p || !want_dp) {
      faults.push_back("no variables " + name + "OUTLET_TEMP/OUTLET_PRES/DP");
      continue;
    }
    const double got_t = cell(i, FP_PROF_GAS_TEMP) + 273.15;
    const double got_p = cell(i, FP_PROF_PRES) * 98066.5;
    const double got_dp = (cell(first, FP_PROF_PRES) - cell(i, FP_PROF_PRES)) * 98066.5;
    const double off_t = (got_t - *want_t) / *want_t;
    const double off_p = a.kind >= 5 ? (got_dp - *want_dp) / *want_p : (got_p - *want_p) / *want_p;
    if (!(std::abs(off_t) <= 1e-9) || !(std::abs(off_p) <= 1e-9)) {
      faults.push_back("the profile of exchanger " + std::to_string(k) + " ends off the block's " +
                       name + "OUTLET_TEMP by " + sci(off_t) + " relative, its " +
                       (a.kind >= 5 ? "DP by " : "OUTLET_PRES by ") + sci(off_p) +
                       " of the pressure");
    }
  }
  if (sections != a.exchangers) {
    faults.push_back("the profile has " + std::to_string(sections) + " exchanger sections for " +
                     std::to_string(a.exchangers) + " exchangers");
  }
  return faults;
}

std::string sci(double v) {
  std::ostringstream out;
  out << std::scientific << std::setprecision(2) << v;
  return out.str();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Grid : public ::testing::TestWithParam<Arrangement> {
 protected:
  static void SetUpTestSuite() {
    if (s_plugin != nullptr) return;
    std::string error;
    s_plugin = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error).release();
    ASSERT_NE(s_plugin, nullptr) << error;
    ASSERT_TRUE(furnace_host::load_routine_library(FURNACE_SIM_PATH, &error)) << error;
  }

  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("furnace_grid_" + GetParam().label);
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    for (const auto& e : fs::directory_iterator(fs::path(FURNACE_SOURCE_DIR) / "examples")) {
      fs::copy_file(e.path(), m_dir / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    std::ofstream(m_dir / "ethane.fgeom", std::ios::app) << kExchanger2 << kExchanger3;
    std::ofstream(m_dir / "propane.fgeom", std::ios::app) << kExchanger3;
    furnace_host::reset_for_tests();
    furnace_host::set_output_dir(m_dir);
    m_cwd = fs::current_path();
    fs::current_path(m_dir);
  }
  void TearDown() override {
    fs::current_path(m_cwd);
    furnace_host::reset_for_tests();
  }

  // The CFG text of the arrangement.
  std::string cfg_text(const Arrangement& a, const std::string& extra) {
    std::string text = slurp(m_dir / a.example);
    auto drop = [&](const char* keyword) {
      text = std::regex_replace(text, std::regex(std::string("(^|\n)") + keyword + "[^\n]*"), "$1");
    };
    if (a.kind != 6) {
      text = std::regex_replace(text, std::regex("SPYRO SUBROUTINE NAME = \\S+"),
                                std::string("SPYRO SUBROUTINE NAME = ") + routine_name(a.kind));
    }
    if (a.kind <= 2) {
      // Kinds 1-2 find their data file by geometry index: geom1.fgeom.
      const std::smatch m = [&] {
        std::smatch s;
        std::regex_search(text, s, std::regex("FURNACE CONFIGURATION FILE = (\\S+)"));
        return s;
      }();
      // Removed first: MinGW's copy_file takes any two files for the same
      // one (no inode numbers on Windows) and will not overwrite.
      if (!m.empty()) {
        fs::remove(m_dir / "geom1.fgeom");
        fs::copy_file(m_dir / m[1].str(), m_dir / "geom1.fgeom");
      }
    }
    if (a.tles >= 0) {
      drop("NUMBER OF TLEs");
      text += "\nNUMBER OF TLEs = " + std::to_string(a.tles) + "\n";
    }
    if (!a.venturi.empty()) {
      drop("VENTURI");
      text += "\nVENTURI = " + a.venturi + "\n";
    }
    if (!a.cot.empty()) {
      drop("COT CALCULATION OPTION");
      text += "\nCOT CALCULATION OPTION = " + a.cot + "\n";
    }
    return text + "\n" + extra + "\n";
  }

  std::unique_ptr<furnace_host::Block> create(const Arrangement& a, const std::string& extra) {
    std::ofstream(m_dir / "GRID.CFG") << cfg_text(a, extra);
    return furnace_host::Block::create(*s_plugin, (m_dir / "GRID.CFG").string(), "GRID");
  }

  // Heat losses: a ratio of 2 % and an offset of 10 kW on every section and
  // exchanger the layout has.
  static std::string heat_loss_specs(furnace_host::Block& b) {
    std::string specs;
    for (int64_t i = 1; i <= b.nvar(); ++i) {
      const std::string n = b.var_name(i);
      auto ends = [&](const std::string& e) {
        return n.size() >= e.size() && n.compare(n.size() - e.size(), e.size(), e) == 0;
      };
      if (ends("HEAT_LOSS_RATIO") || ends("HEAT_LOSS_PARAM")) specs += "SPEC " + n + " = 0.02\n";
      if (ends("HEAT_LOSS_OFFSET")) specs += "SPEC " + n + " (W) = 10000\n";
    }
    return specs;
  }

  static inline furnace_host::Plugin* s_plugin = nullptr;
  fs::path m_dir, m_cwd;
};

TEST_P(Grid, InitialisesConvergesAndItsJacobianAgreesWithCentralDifferences) {
  const Arrangement& a = GetParam();
  auto b = create(a, "");
  ASSERT_TRUE(b) << a.label << ": the block could not be created\n" << slurp(m_dir / "furnace.err");
  if (a.heat_loss) {
    const std::string specs = heat_loss_specs(*b);
    b.reset();
    b = create(a, specs);
    ASSERT_TRUE(b) << a.label << ": the block could not be created with heat losses";
  }
  std::vector<std::string> faults;
  const int64_t ierr = b->initialise();
  furnace_host::flush_units();
  if (ierr != 0) {
    faults.push_back("initialisation fault (" + std::to_string(ierr) + " errors)");
  } else {
    const auto at_start = jacobian_check::check(*b);
    RecordProperty("worst_error_initial", sci(at_start.worst));
    RecordProperty("outside_pattern_initial", static_cast<int>(at_start.outside_pattern.size()));
    if (!at_start.evaluated || at_start.worst > kTolerance || !at_start.outside_pattern.empty()) {
      faults.push_back("Jacobian at the initial point: " +
                       jacobian_check::describe(*b, at_start, kTolerance));
    }
    const auto solved = furnace_host::solve_block(*b, furnace_host::SolverOptions{});
    RecordProperty("iterations", solved.iterations);
    if (!solved.converged) {
      faults.push_back("no convergence: " + solved.message + " after " +
                       std::to_string(solved.iterations) + " iterations");
    } else {
      // A venturi only takes pressure: its drop at the converged point is not
      // negative.
      if (const auto dp = b->find_variable("VENTURI_DP")) {
        const double drop = b->x()[static_cast<std::size_t>(*dp - 1)];
        RecordProperty("venturi_dp", sci(drop));
        if (!(drop >= 0.0)) {
          faults.push_back(
              "pressure gain across the venturi at the converged point: "
              "VENTURI_DP = " +
              sci(drop) + " Pa");
        }
      }
      const auto at_end = jacobian_check::check(*b);
      RecordProperty("worst_error_converged", sci(at_end.worst));
      RecordProperty("outside_pattern_converged", static_cast<int>(at_end.outside_pattern.size()));
      if (!at_end.evaluated || at_end.worst > kTolerance || !at_end.outside_pattern.empty()) {
        faults.push_back("Jacobian at the converged point: " +
                         jacobian_check::describe(*b, at_end, kTolerance));
      }
      for (const std::string& f : exchanger_profile_faults(*b, a)) faults.push_back(f);
    }
  }
  std::string seen;
  for (const auto& f : faults) seen += "\n  " + f;
  const char* all = std::getenv("FURNACE_GRID_ALL");
  const bool strict = all != nullptr && std::string(all) == "1";
  if (const auto known = known_fault(a); known && !strict) {
    GTEST_SKIP() << a.label << ": known fault: " << *known
                 << (faults.empty() ? "\n  (passes now: take it off the list)" : seen);
  }
  EXPECT_TRUE(faults.empty()) << a.label << seen;
}

INSTANTIATE_TEST_SUITE_P(Arrangements, Grid, ::testing::ValuesIn(grid()),
                         [](const ::testing::TestParamInfo<Arrangement>& p) {
                           return p.param.label;
                         });

}  // namespace
