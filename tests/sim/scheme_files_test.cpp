// The furnace program's other data files (kinetic schemes, transport data,
// component positions): the exact message of each fault, and the data-file
// return code with file and line when a coil call meets one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fgeom.h"
#include "kinetics.h"
#include "program.h"
#include "sim_fixture.h"
#include "thermo/thermo.h"

using namespace furnace_sim;
namespace fs = std::filesystem;

namespace {

// Writes small faulty data files into a scratch directory, hands them to the scheme, transport and
// position readers, and compares the thrown text with the expected one. A shared loop,
// expect_faults, runs the tables of exact messages; other tests read good files and check the
// values that come out. The last group goes through a whole coil call, where the same faults must
// surface as a return code plus a message. The readers get one component database, loaded from the
// default path on first use and shared by all tests of the process.
const thermo::Database& db() {
  static const thermo::Database d = thermo::Database::load(thermo::Database::default_path());
  return d;
}

// A scratch directory of the test, removed with it.
class Scratch {
 public:
  // The process id keeps parallel test processes apart and the test name keeps tests apart.
  // current_test_info() is null outside a running test, so create a Scratch only inside a test
  // body. Two in one test would share the directory, and the first to go would delete the other's
  // files.
  Scratch() {
    m_dir = fs::temp_directory_path() /
            ("scheme_files_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  ~Scratch() { fs::remove_all(m_dir); }
  const fs::path& dir() const { return m_dir; }
  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // path is returned. A name used twice overwrites the earlier file.
  fs::path file(const std::string& name, const std::string& text) const {
    const fs::path p = m_dir / name;
    std::ofstream(p) << text;
    return p;
  }

 private:
  fs::path m_dir;
};

struct Fault {
  std::string text;
  std::string message;  // after the file name
};

// Reads each text with `read` and expects exactly FILE + message.
void expect_faults(const std::vector<Fault>& faults, const char* ext,
                   const std::function<void(const fs::path&)>& read) {
  Scratch s;
  int n = 0;
  for (const Fault& f : faults) {
    // The counter gives each text its own file (f0.kin, f1.kin, ...), so the path in a failure
    // message points to one case.
    const fs::path p = s.file("f" + std::to_string(n++) + ext, f.text);
    try {
      read(p);
      // Reached only when the reader did not throw. The failure is not fatal, so the remaining
      // texts still run.
      ADD_FAILURE() << "accepted: " << f.text;
    } catch (const DataFileError& e) {
      // The whole text must match, path included. Only DataFileError is caught; another exception
      // type leaves the loop and fails the test.
      EXPECT_EQ(e.what(), p.string() + f.message) << f.text;
    }
  }
}

// A balanced step (C2H6 on the left, C2H4 + H2 on the right) without rate data or line end, so a
// case can append one faulty rate and nothing else is wrong.
const std::string kStep = "REACTION R1 ETHANE <=> ETHYLENE + HYDROGEN";

}  // namespace

// Several cases also pin the order of checks: the equations with no arrow or two arrows lack A and
// E too, yet the equation is reported. E 1e305 is a valid double, but from kJ/mol to J/kmol it
// grows by 1e6 to 1e311, beyond the range. In the last case 2 carbons times 1e308 is already
// infinite on both sides, and infinity minus infinity is not a number.
TEST(SchemeFile, FaultMessagesAreExact) {
  expect_faults(
      {
          {"# no step\n", ": no reactions"},
          {"RATE 1\n", ", line 1: unknown keyword \"RATE\""},
          {"SCHEME a b\n", ", line 1: SCHEME takes one name"},
          {"REACTION R1 ETHANE\n", ", line 1: REACTION needs a label and an equation"},
          {kStep + " A 1e13\n", ", line 1: REACTION needs A and E"},
          {kStep + " A 1,5e13 E 272\n", ", line 1: A needs a number"},
          {kStep + " A nan E 272\n", ", line 1: A needs a number"},
          {kStep + " A 0 E 272\n", ", line 1: A must be positive"},
          {kStep + " A 1 E -1\n", ", line 1: E must not be negative"},
          {kStep + " A 1 E 1e305\n", ", line 1: E is out of range"},
          {kStep + " A 1 E 1 ORDER ETHANE -1\n",
           ", line 1: ORDER needs a species and a non-negative number"},
          {kStep + " A 1 E 1 SPEED 3\n", ", line 1: unknown rate keyword \"SPEED\""},
          {"\nREACTION R1 ETHANE ETHYLENE\n", ", line 2: the equation has no arrow (=> or <=>)"},
          {"REACTION R1 ETHANE => => ETHYLENE\n", ", line 1: two arrows in one equation"},
          {"REACTION R1 0 ETHANE => ETHYLENE\n",
           ", line 1: stoichiometric coefficients must be positive"},
          {"REACTION R1 UNOBTAINIUM => ETHYLENE A 1 E 1\n",
           ", line 1: species \"UNOBTAINIUM\" is not in the component database"},
          {"REACTION R1 ETHANE => ETHYLENE A 1 E 1\n",
           ", line 1: step R1 does not balance carbon and hydrogen"},
          // Coefficients whose atom sums overflow: the balance is not a number
          // and must fail, not pass.
          {"REACTION R1 1e308 ETHANE => 1e308 ETHYLENE + 1e308 HYDROGEN A 1 E 1\n",
           ", line 1: step R1 does not balance carbon and hydrogen"},
      },
      ".kin", [](const fs::path& p) { Scheme::load(p, db()); });
}

TEST(SchemeFile, ShippedSchemesRead) {
  const Scheme e = Scheme::load(data_directory() / "kinetics" / "ethane.kin", db());
  // Fatal, because the lines below index the first reaction.
  ASSERT_EQ(e.reactions().size(), 5u);
  EXPECT_EQ(e.name(), "ethane");
  EXPECT_DOUBLE_EQ(e.reactions()[0].a, 4.652e13);
  // Stored in J/kmol: 272.8 kJ/mol times 1e6.
  EXPECT_DOUBLE_EQ(e.reactions()[0].e, 272.8e6);
  EXPECT_TRUE(e.reactions()[0].reversible);
  const Scheme g = Scheme::load(data_directory() / "kinetics" / "gas.kin", db());
  // Only the relation is checked, so gas.kin can gain steps without a change here.
  EXPECT_GT(g.reactions().size(), e.reactions().size());
}

TEST(TransportFile, FaultMessagesAreExact) {
  expect_faults(
      {
          {"HYDROGEN 1.94e-5\n",
           ", line 1: expected a component id, mu at 1000 K (Pa s) and an exponent"},
          {"HYDROGEN 1,94e-5 0.68\n", ", line 1: HYDROGEN: \"1,94e-5\" is not a number"},
          {"HYDROGEN 0 0.68\n", ", line 1: HYDROGEN must be positive"},
          {"HYDROGEN 1.94e-5 inf\n", ", line 1: HYDROGEN: \"inf\" is not a number"},
          {"UNOBTAINIUM 2e-5 0.7\n",
           ", line 1: component \"UNOBTAINIUM\" is not in the component database"},
          {"DEFAULT 2e-5 0.7\n# again\ndefault 3e-5 0.7\n",
           ", line 3: DEFAULT given twice (line 1)"},
      },
      ".dat", [](const fs::path& p) { Transport::load(p, db()); });
}

TEST(TransportFile, NamedComponentsTheirOwnTheRestTheDefault) {
  Scratch s;
  const Transport t = Transport::load(
      s.file("t.dat", "hydrogen 1.5e-5 0.5  # lower case id\nDEFAULT 3e-5 1\n"), db());
  // Viscosity follows mu1000 * (T / 1000)^exponent. Here 4^0.5 = 2, and for methane, which takes
  // the DEFAULT line, 2^1 = 2.
  EXPECT_DOUBLE_EQ(t.viscosity(*db().find("HYDROGEN"), 4000.0), 1.5e-5 * 2.0);
  EXPECT_DOUBLE_EQ(t.viscosity(*db().find("METHANE"), 2000.0), 3e-5 * 2.0);
  // Without a DEFAULT line the defaults of Viscosity stand.
  const Transport n = Transport::load(s.file("n.dat", "HYDROGEN 1.5e-5 0.5\n"), db());
  const Viscosity v;
  // At 1000 K the temperature ratio is 1, so the exponent drops out and mu1000 alone is compared.
  EXPECT_DOUBLE_EQ(n.viscosity(*db().find("METHANE"), 1000.0), v.mu1000);
}

// "1.0" fails as a malformed line, not as a range fault: a position must be written as a whole
// number. The upper limit in the messages is the 130 passed to the reader.
TEST(PositionFile, FaultMessagesAreExact) {
  expect_faults(
      {
          {"1 HYDROGEN\nX METHANE\n", ", line 2: expected a position and a component id"},
          {"1 HYDROGEN extra\n", ", line 1: expected a position and a component id"},
          {"1.0 HYDROGEN\n", ", line 1: expected a position and a component id"},
          {"131 HYDROGEN\n", ", line 1: position 131 is not one of 1 to 130"},
          {"0 HYDROGEN\n", ", line 1: position 0 is not one of 1 to 130"},
          {"1 HYDROGEN\n  # comment\n1 METHANE\n", ", line 3: position 1 given twice (line 1)"},
          {"1 UNOBTAINIUM\n", ", line 1: component \"UNOBTAINIUM\" is not in the database"},
      },
      ".map", [](const fs::path& p) { read_component_positions(p, db(), 130); });
}

TEST(PositionFile, PositionsNotNamedAreEmpty) {
  Scratch s;
  const auto p = read_component_positions(s.file("p.map", "2 methane\n130 WATER\n"), db(), 130);
  // Positions count from 1 in the file and from 0 in the vector, so "2 methane" lands in p[1] and
  // 130 in p[129]; -1 marks an empty position. The size check is fatal because p[129] is read
  // below.
  ASSERT_EQ(p.size(), 130u);
  EXPECT_EQ(p[0], -1);
  EXPECT_EQ(p[1], static_cast<int>(*db().find("METHANE")));
  EXPECT_EQ(p[129], static_cast<int>(*db().find("WATER")));
}

// A fault in any data file of a coil call is the data-file code, with the
// file, the line and the fault in the message; the call returns promptly
// whatever the file is.
TEST(DataFileCode, EveryReaderFaultGivesTheDataFileCode) {
  Scratch s;
  const std::string coil = "TUBES 1\nLENGTH 10\nINNER_DIAMETER 0.1\nWALL 0.008\nSTEPS_PER_UNIT 1\n";
  // Lies beside the .fgeom files, which name it without a directory; the expected message holds
  // the full path.
  const fs::path bad_kin = s.file("bad.kin", "# faulty\nREACTION R1 ETHANE => ETHYLENE A 1 E 1\n");
  const fs::path nan_kin =
      s.file("nan.kin", "REACTION R1 1e308 ETHANE => 1e308 ETHYLENE + 1e308 HYDROGEN A 1 E 1\n");
  // Longer than the 255 bytes that common POSIX file systems allow for one name.
  const std::string long_name(300, 'k');
  struct Case {
    std::string what;
    std::string file;  // the furnace data file
    // Searched for inside the collected messages, not compared whole. An entry that starts with ",
    // line" leaves the path unchecked.
    std::string message;
  } cases[] = {
      {"faulty scheme", s.file("a.fgeom", coil + "KINETICS bad.kin\n").string(),
       bad_kin.string() + ", line 2: step R1 does not balance carbon and hydrogen"},
      {"not-a-number balance", s.file("b.fgeom", coil + "KINETICS nan.kin\n").string(),
       nan_kin.string() + ", line 1: step R1 does not balance carbon and hydrogen"},
#ifndef _WIN32  // a device, and the system's own words for a name too long, as POSIX has them
      {"device as scheme", s.file("c.fgeom", coil + "KINETICS /dev/zero\n").string(),
       ", line 6: kinetic scheme \"/dev/zero\" is not a regular file"},
      {"long scheme name", s.file("d.fgeom", coil + "KINETICS " + long_name + "\n").string(),
       ", line 6: kinetic scheme \"" + long_name + "\" cannot be read: File name too long"},
#endif
      {"steps per unit", s.file("e.fgeom", "STEPS_PER_UNIT 1000\n").string(),
       ", line 1: STEPS_PER_UNIT must lie between 1 and 100"},
#ifndef _WIN32  // a device as POSIX has them
      {"device as data file", "/dev/zero",
       "/dev/zero: the furnace data file is not a regular file"},
#endif
      {"directory as data file", s.dir().string(),
       s.dir().string() + ": the furnace data file is not a regular file"},
      {"coke precursor",
       s.file("f.fgeom", coil + "KINETICS ethane.kin\nCOKE_PRECURSOR BENZENE 1\nCOKING_A 1\n")
           .string(),
       ", line 7: coke precursor BENZENE is not a species of the kinetic scheme"},
  };
  for (const Case& c : cases) {
    // A new Program for each case, so nothing read for one case can answer for the next.
    Program program;
    std::vector<double> in = sim_test::spyin(3, sim_test::Operation{});
    std::vector<double> out(FP_SPYOUT_LEN_K34, 0.0);
    std::string messages;
    // The callback appends to one string, so the fault is found whichever message carries it.
    const int32_t iret =
        program.coil(3, c.file, in, out, false, [&](const std::string& m) { messages += m; });
    EXPECT_EQ(iret, FP_FAIL_DATA_FILE) << c.what << ": " << messages;
    EXPECT_NE(messages.find(c.message), std::string::npos)
        << c.what << ": " << messages << "\nwanted: " << c.message;
  }
}

// An activation energy may carry its unit; without one it is in kJ/mol.
TEST(SchemeFile, ActivationEnergyUnits) {
  Scratch s;
  // The text after "E " and the value expected from it. One kcal is 4.184 kJ, so 65.2 kcal/mol
  // gives 65.2 * 4.184e6 J/kmol. The entry with ORDER shows that reading goes on correctly after a
  // unit.
  struct Case {
    const char* e;
    double j_per_kmol;
  } cases[] = {
      {"272.8", 272.8e6},
      {"272.8 kJ/mol", 272.8e6},
      {"272800 J/mol", 272.8e6},
      {"65.2 kcal/mol", 65.2 * 4.184e6},
      {"65200 cal/mol ORDER ETHANE 1", 65.2 * 4.184e6},
  };
  int n = 0;
  for (const Case& c : cases) {
    const Scheme k = Scheme::load(
        s.file("e" + std::to_string(n++) + ".kin", kStep + " A 1e13 E " + c.e + "\n"), db());
    // A relative tolerance, since the same energy reached through different unit factors may
    // differ in the last digits.
    EXPECT_NEAR(k.reactions()[0].e, c.j_per_kmol, 1e-9 * c.j_per_kmol) << c.e;
  }
}
