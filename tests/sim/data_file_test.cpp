// Furnace data files: the examples read, and faulty files give a message that
// names the file, the line and the fault.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include "fgeom.h"

using namespace furnace_sim;

namespace {

// Feeds small furnace data files to the reader and checks either the values it returns or the text
// of the DataFileError it throws. Each faulty text is written to the temporary directory, read
// back, and must throw; a read that succeeds is recorded as a failure and the loop goes on to the
// next case. The stream here is a temporary, so the file is flushed and closed before its path is
// returned and the reader sees the full text. Later tests build their paths from test name,
// process id and a number, and delete the files they wrote.
std::filesystem::path write(const std::string& name, const std::string& text) {
  const auto p = std::filesystem::temp_directory_path() / name;
  std::ofstream(p) << text;
  return p;
}

const char* kGood = "KINETICS ethane.kin\nTUBES 2\nLENGTH 10 12\nINNER_DIAMETER 0.1\nWALL 0.008\n";

}  // namespace

TEST(DataFile, ExamplesRead) {
  const CoilData e = read_coil_data(std::string(FURNACE_SOURCE_DIR) + "/examples/ethane.fgeom");
  EXPECT_EQ(e.tubes.size(), 4u);
  // The coil length is a total over the tubes, hence the small tolerance where the values read
  // directly are compared as doubles.
  EXPECT_NEAR(e.coil_length(), 68.0, 1e-9);
  EXPECT_DOUBLE_EQ(e.tubes[0].inner_diameter, 0.108);
  EXPECT_TRUE(e.exchangers[0].present);
  const CoilData p = read_coil_data(std::string(FURNACE_SOURCE_DIR) + "/examples/propane.fgeom");
  EXPECT_DOUBLE_EQ(p.tubes[3].inner_diameter, 0.114);
  const CoilData c = read_coil_data(std::string(FURNACE_SOURCE_DIR) + "/examples/convection.conv");
  EXPECT_EQ(c.firebox, FireboxMode::coefficient);
  const CoilData g = read_coil_data(write("good.fgeom", kGood));
  // The second of the two LENGTH values, 12, must land on the second tube; a single value, as for
  // INNER_DIAMETER in the same text, serves both tubes.
  EXPECT_DOUBLE_EQ(g.tubes[1].length, 12.0);
}

TEST(DataFile, FaultsAreReportedWithFileAndLine) {
  // Many texts are incomplete as well as faulty, which fixes the order of the checks: "TUBES 0"
  // must be reported for its range and not for the missing LENGTH. Likewise LENGTH without TUBES
  // is reported as out of order, not as TUBES missing.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"TUBES 0\n", "line 1: TUBES must lie between 1 and 20"},
      {"TUBES 21\n", "line 1: TUBES must lie between 1 and 20"},
      {"TUBES four\n", "line 1: TUBES: \"four\" is not an integer"},
      {"LENGTH 10\n", "line 1: LENGTH must follow TUBES"},
      {"TUBES 2\nLENGTH 1 2 3\n", "line 2: LENGTH takes one value or one per tube (2)"},
      {"TUBES 2\nWALL -1\n", "line 2: WALL must be positive"},
      {"TUBES 2\nINNER_DIAMETER 0.1x\n", "line 2: INNER_DIAMETER: \"0.1x\" is not a number"},
      {"COLOUR red\n", "line 1: unknown keyword \"COLOUR\""},
      {"KINETICS nowhere.kin\n", "line 1: kinetic scheme \"nowhere.kin\" not found"},
      {"FIREBOX EMISSIVITY 1.5\n", "line 1: FIREBOX EMISSIVITY must not exceed 1"},
      {"FIREBOX SUNSHINE 1\n", "line 1: FIREBOX takes EMISSIVITY or COEFFICIENT"},
      {"FLUX_SHAPE 0 1 0.5\n", "line 1: FLUX_SHAPE takes at least two pairs"},
      {std::string(kGood) + "FLUX_SHAPE 0.1 1 1 0\n", "FLUX_SHAPE must run from fraction 0"},
      {std::string(kGood) + "FLUX_SHAPE 0 1 0.6 0 0.5 0 1 0\n",
       "FLUX_SHAPE fractions must increase"},
      {"KINETICS ethane.kin\nTUBES 2\nINNER_DIAMETER 0.1\nWALL 0.008\n", "LENGTH is missing"},
      {"KINETICS ethane.kin\nLENGTH 1\n", "LENGTH must follow TUBES"},
      {"TUBES 1\nLENGTH 5\nINNER_DIAMETER 0.1\nWALL 0.01\n", "KINETICS is missing"},
      {std::string(kGood) + "BENDS 1 0.05\n",
       "tube 1: bend radius smaller than the inner diameter"},
      {std::string(kGood) + "EXCHANGER 1 TUBES 10 LENGTH 5\n",
       "exchanger 1 needs TUBES, LENGTH, INNER_DIAMETER, WALL and H_OUTSIDE"},
      {std::string(kGood) + "EXCHANGER 4 TUBES 10\n", "EXCHANGER must lie between 1 and 3"},
      {std::string(kGood) + "TRANSFER_LINE 4\n", "TRANSFER_LINE takes 2 values"},
      {"", "TUBES is missing"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The running number keeps the cases in separate files. These names are the same in every run,
    // and the files stay in the temporary directory until the next run overwrites them.
    const auto file = write("fault" + std::to_string(n++) + ".fgeom", c.text);
    try {
      read_coil_data(file);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const DataFileError& e) {
      // Only DataFileError is caught, so an exception of another type leaves the loop and fails
      // the test with the remaining cases untried.
      const std::string what = e.what();
      EXPECT_NE(what.find(file.string()), std::string::npos) << what;
      // A substring match, so the expected text may leave out the line number, as the FLUX_SHAPE
      // cases appended to the good file do.
      EXPECT_NE(what.find(c.message), std::string::npos) << what << "\nwanted: " << c.message;
    }
  }
  EXPECT_THROW(read_coil_data("/no/such/dir/coil.fgeom"), DataFileError);
}

namespace {

// A file of a test's own, named after the test and a number.
std::filesystem::path own_file(int n, const std::string& text, const char* ext = ".fgeom") {
  // The process id keeps test processes running at the same time from overwriting each other's
  // files; the number separates the files within one test, so a test must not reuse it.
  return write(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                   std::to_string(::getpid()) + "_" + std::to_string(n) + ext,
               text);
}

}  // namespace

// The whole message, location included: "FILE, line N: ..." for a fault of one
// line (also when it is found only after the last line), "FILE: ..." for a
// keyword that is missing.
TEST(DataFile, FaultMessagesAreExact) {
  // 300 characters exceed the 255 that common POSIX file systems allow for one name, so the system
  // refuses the lookup itself and its own error text ends up in the message.
  const std::string long_name(300, 'k');
  // The directory stands in for a scheme file that exists but is not regular. Its path is pasted
  // into the data line as one word, so a temporary path containing a blank would change the fault
  // reported.
  const std::string tmp = std::filesystem::temp_directory_path().string();
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"TUBES 2\nTUBES 3\n", ", line 2: TUBES given twice"},
      {"TUBES 2.0\n", ", line 1: TUBES: \"2.0\" is not an integer"},
      {"TUBES 2\nLENGTH 17,0\n", ", line 2: LENGTH: \"17,0\" is not a number"},
      {"TUBES 2\nLENGTH 1e999\n", ", line 2: LENGTH: \"1e999\" is not a number"},
      {"METAL_CONDUCTIVITY 28 30\n", ", line 1: METAL_CONDUCTIVITY takes 1 value"},
      {"\n# c\n  coking_e -1  # kJ/mol\n", ", line 3: COKING_E must not be negative"},
      {"BENDS 1\n", ", line 1: BENDS takes 2 values"},
      {"STEPS_PER_UNIT 1000\n", ", line 1: STEPS_PER_UNIT must lie between 1 and 100"},
#ifndef _WIN32  // a device, and the system's own words for a name too long, as POSIX has them
      {"KINETICS /dev/zero\n", ", line 1: kinetic scheme \"/dev/zero\" is not a regular file"},
      {"KINETICS " + long_name + "\n",
       ", line 1: kinetic scheme \"" + long_name + "\" cannot be read: File name too long"},
#endif
      {"KINETICS " + tmp + "\n", ", line 1: kinetic scheme \"" + tmp + "\" is not a regular file"},
      {"KINETICS a b\n", ", line 1: KINETICS takes 1 value"},
      {"EXCHANGER 1 TUBES 10 COLOUR red\n", ", line 1: EXCHANGER: unknown keyword \"COLOUR\""},
      {"EXCHANGER 1 ZONES 6\n", ", line 1: EXCHANGER ZONES must lie between 1 and 5"},
      {"EXCHANGER 1 LENGTH 0\n", ", line 1: EXCHANGER LENGTH must be positive"},
      {"EXCHANGER 1 LENGTH\n",
       ", line 1: EXCHANGER takes its number and then pairs of keyword and value"},
      {std::string(kGood) + "BENDS 1 0.05\n",
       ", line 6: tube 1: bend radius smaller than the inner diameter"},
      {std::string(kGood) + "FLUX_SHAPE 0.1 1 1 0\n",
       ", line 6: FLUX_SHAPE must run from fraction 0 to fraction 1"},
      {std::string(kGood) + "EXCHANGER 2 TUBES 10\n",
       ", line 6: exchanger 2 needs TUBES, LENGTH, INNER_DIAMETER, WALL and H_OUTSIDE"},
      {"TUBES 1\nLENGTH 5\nINNER_DIAMETER 0.1\nWALL 0.01\n", ": KINETICS is missing"},
      {"# nothing but a comment\n", ": TUBES is missing"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const auto file = own_file(n++, c.text);
    try {
      read_coil_data(file);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const DataFileError& e) {
      // One side is a std::string, so the characters are compared and not the pointers; extra or
      // missing text at either end fails.
      EXPECT_EQ(e.what(), file.string() + c.message);
    }
    // Placed after the try block so that the file goes away whether the reader threw or accepted
    // it.
    std::filesystem::remove(file);
  }
}

#ifndef _WIN32  // FIFOs and symbolic links as POSIX makes them
// A device, a FIFO or a directory named as the data file is refused at once
// instead of being read without end.
TEST(DataFile, OnlyRegularFilesAreRead) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("fgeom_fifo_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The FIFO carries the usual extension, so its name gives no ground for refusal. Nothing writes
  // to it: a reader that simply opened it would block, and the test would hang instead of failing.
  const auto fifo = dir / "coil.fgeom";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The third path is the directory that holds the FIFO, so it must exist until the loop is done.
  for (const std::filesystem::path& p : {std::filesystem::path("/dev/zero"), fifo, dir}) {
    try {
      read_coil_data(p);
      ADD_FAILURE() << "accepted: " << p;
    } catch (const DataFileError& e) {
      EXPECT_EQ(e.what(), p.string() + ": the furnace data file is not a regular file");
    }
  }
  std::filesystem::remove_all(dir);
}
#endif  // _WIN32

// Every default lives in the data structs: a file that gives only what it must
// reads as CoilData{}, an exchanger line without its optional pairs as
// Exchanger{}.
TEST(DataFile, DefaultsAreThoseOfTheStructs) {
  const auto file = own_file(
      0, std::string(kGood) +
             "EXCHANGER 1 TUBES 36 LENGTH 7 INNER_DIAMETER 0.035 WALL 0.005 H_OUTSIDE 12000\n");
  const CoilData d = read_coil_data(file);
  // Built without a file, this holds the initial values alone. Comparing against it, not against
  // literals, lets a default change in the struct without touching this test, while a second
  // default kept in the reader would show up.
  const CoilData none;
  EXPECT_EQ(d.metal_conductivity, none.metal_conductivity);
  EXPECT_EQ(d.firebox, none.firebox);
  EXPECT_EQ(d.emissivity, none.emissivity);
  EXPECT_EQ(d.coke_density, none.coke_density);
  EXPECT_EQ(d.coke_conductivity, none.coke_conductivity);
  EXPECT_EQ(d.coke_precursor, none.coke_precursor);
  EXPECT_EQ(d.coking_e, none.coking_e);
  EXPECT_EQ(d.steps_per_unit, none.steps_per_unit);
  const Exchanger x;
  EXPECT_EQ(d.exchangers[0].metal_conductivity, x.metal_conductivity);
  EXPECT_EQ(d.exchangers[0].zones, x.zones);
  EXPECT_EQ(d.exchangers[0].coking_e, x.coking_e);
  // Equality alone would also hold if both sides were zero, so one default is checked to be a
  // usable value.
  EXPECT_GT(x.metal_conductivity, 0.0);
  std::filesystem::remove(file);
}

// Lengths and activation energies may carry their unit after the value; a
// file written in other units reads as the same coil. A unit word that is
// none of its dimension's units is a fault.
TEST(DataFile, UnitsAfterValuesConvert) {
  const std::string base = "KINETICS ethane.kin\nTUBES 2\n";
  const auto plain_file = own_file(
      0, base +
             "LENGTH 10 12\nINNER_DIAMETER 0.108\nWALL 0.008\nBENDS 1 0.2\nCOKING_E 118\n"
             "TRANSFER_LINE 4 0.2\nEXCHANGER 1 TUBES 36 LENGTH 7 INNER_DIAMETER 0.035 WALL 0.005 "
             "H_OUTSIDE 12000 COKING_E 118\n");
  // One unit word at the end of a line covers the lengths before it: "1000 1200 cm" must read as
  // 10 and 12. The upper-case MM checks that case is ignored.
  const auto units_file = own_file(
      1, base +
             "LENGTH 1000 1200 cm\nINNER_DIAMETER 108 mm\nWALL 8 MM\nBENDS 1 20 cm\n"
             "COKING_E 118000 J/mol\nTRANSFER_LINE 4 0.2 m\nEXCHANGER 1 TUBES 36 LENGTH 700 cm "
             "INNER_DIAMETER 35 mm WALL 0.005 m H_OUTSIDE 12000 COKING_E 28.202677 kcal/mol\n");
  const CoilData plain = read_coil_data(plain_file);
  const CoilData units = read_coil_data(units_file);
  // Both files are already in memory here, so deleting them before the comparisons leaves nothing
  // behind if one fails.
  std::filesystem::remove(plain_file);
  std::filesystem::remove(units_file);
  for (std::size_t i = 0; i < 2; ++i) {
    // Exact equality demands that conversion round to the same double as the plain number: 108 mm
    // must be the very value written as 0.108. Dividing by 1000 does this, while multiplying by an
    // inexact 0.001 may miss the last bit.
    EXPECT_EQ(units.tubes[i].length, plain.tubes[i].length);
    EXPECT_EQ(units.tubes[i].inner_diameter, plain.tubes[i].inner_diameter);
    EXPECT_EQ(units.tubes[i].wall, plain.tubes[i].wall);
    EXPECT_EQ(units.tubes[i].bend_radius, plain.tubes[i].bend_radius);
  }
  EXPECT_EQ(units.coking_e, plain.coking_e);
  EXPECT_EQ(units.tl_length, plain.tl_length);
  EXPECT_EQ(units.tl_diameter, plain.tl_diameter);
  EXPECT_EQ(units.exchangers[0].length, plain.exchangers[0].length);
  EXPECT_EQ(units.exchangers[0].inner_diameter, plain.exchangers[0].inner_diameter);
  EXPECT_EQ(units.exchangers[0].wall, plain.exchangers[0].wall);
  // The kcal figure is itself rounded: 28.202677 times 4.184 is about 118.0000006, within the
  // tolerance. A calorie of 4.1868 J would give about 118.079 and fail.
  EXPECT_NEAR(units.exchangers[0].coking_e, plain.exchangers[0].coking_e, 1e-5);

  // The message depends on what the keyword accepts. A wrong word after a length or energy is
  // named as a bad unit, but COKING_A has no units, so its extra word counts as a second value.
  // Inside EXCHANGER the word after a value may be the next keyword, so "ft" is reported as an
  // unknown one.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"LENGTH 17 ft\n", ", line 3: LENGTH: \"ft\" is not a unit of length (m, cm, mm)"},
      {"BENDS 1 0.2 kJ/mol\n", ", line 3: BENDS: \"kJ/mol\" is not a unit of length (m, cm, mm)"},
      {"BENDS 1 0.2 0.3\n", ", line 3: BENDS takes 2 values"},
      {"COKING_E 118 K\n",
       ", line 3: COKING_E: \"K\" is not a unit of molar energy (kJ/mol, J/mol, kcal/mol, "
       "cal/mol)"},
      {"COKING_A 70 kg\n", ", line 3: COKING_A takes 1 value"},
      {"EXCHANGER 1 LENGTH 7 ft\n", ", line 3: EXCHANGER: unknown keyword \"ft\""},
  };
  // Numbers 0 and 1 belong to the two files compared above.
  int n = 2;
  for (const Case& c : cases) {
    const auto file = own_file(n++, base + c.text);
    try {
      read_coil_data(file);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const DataFileError& e) {
      EXPECT_EQ(e.what(), file.string() + c.message);
    }
    std::filesystem::remove(file);
  }
}
