// Furnace data files: the examples read, and faulty files give a message that
// names the file, the line and the fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fgeom.h"

using namespace furnace_sim;

namespace {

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
  EXPECT_NEAR(e.coil_length(), 68.0, 1e-9);
  EXPECT_DOUBLE_EQ(e.tubes[0].inner_diameter, 0.108);
  EXPECT_TRUE(e.exchangers[0].present);
  const CoilData p = read_coil_data(std::string(FURNACE_SOURCE_DIR) + "/examples/propane.fgeom");
  EXPECT_DOUBLE_EQ(p.tubes[3].inner_diameter, 0.114);
  const CoilData c = read_coil_data(std::string(FURNACE_SOURCE_DIR) + "/examples/convection.conv");
  EXPECT_EQ(c.firebox, FireboxMode::coefficient);
  const CoilData g = read_coil_data(write("good.fgeom", kGood));
  EXPECT_DOUBLE_EQ(g.tubes[1].length, 12.0);
}

TEST(DataFile, FaultsAreReportedWithFileAndLine) {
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
    const auto file = write("fault" + std::to_string(n++) + ".fgeom", c.text);
    try {
      read_coil_data(file);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const DataFileError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(file.string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what << "\nwanted: " << c.message;
    }
  }
  EXPECT_THROW(read_coil_data("/no/such/dir/coil.fgeom"), DataFileError);
}
