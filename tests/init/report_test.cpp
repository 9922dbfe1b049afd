// The furnace report of request code 5: its lines, columns and the variables
// they show, read from the variable vector as it stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_fixture.h"

namespace init_test {
namespace {

class Report : public BlockTest {
 protected:
  std::vector<std::string> report_of(furnace_host::Block& b) {
    const auto e = b.evaluate(5);
    EXPECT_EQ(e.icode, 5);
    EXPECT_EQ(e.ierr, 0);
    return lines_of(listing("furnace.rpt"));
  }

  // The first 14 characters of the data file's own name, blank-padded: the
  // record holds the full path, whose first characters say nothing.
  static std::string shown(const std::string& file) {
    std::string s = file.substr(0, 14);
    s.resize(14, ' ');
    return s;
  }
};

TEST_F(Report, OneSectionLinesAndColumns) {
  auto* b = create("ethane", example("ETHANE.CFG"));
  ASSERT_NE(b, nullptr);
  var(*b, "NUMBER_OF_COILS") = 24;
  var(*b, "TOTAL_HC_RATE") = 1.25;
  var(*b, "STEAM_HC_RATIO") = 0.3;
  var(*b, "SEVERITY_CALC_INDEX") = 1.4;  // rounds to 1: ethane conversion
  var(*b, "SEVERITY_CONVERSION") = 65.4321;
  var(*b, "COIL_OUTLET_TEMP") = 1108.15;
  var(*b, "TUBE_1_MAX_TMT") = 1200;
  var(*b, "TUBE_4_MAX_TMT") = 1320.5;  // the outlet tube's (four tubes)
  var(*b, "RADIANT_WALL_TEMP") = 1450;
  var(*b, "FLUX_PROFILE_PARAM") = 0.1;
  var(*b, "HEAT_XFER_COEFF_PARAM") = -2;
  var(*b, "FOULING_COEFF_PARAM") = 3;
  var(*b, "FRICTION_COEFF_PARAM") = 4;
  var(*b, "COKE_THERMAL_COND_PARAM") = 5;
  var(*b, "COKING_RATE_PARAM") = 123456789.0;  // does not fit 14 columns with 5 decimals
  // Every line starts with a blank, an empty line too.
  const std::vector<std::string> expected = {
      " ",
      "   DEFINITION",
      "       Configuration:          " + shown("ethane.fgeom"),
      "       Number of Coils:              24.00000  ",
      " ",
      "   OPERATING CONDITIONS",
      "       Furnace Feed                   1.25000  ",
      "       Steam/HC Ratio                 0.30000  ",
      "       Ethane Conversion             65.43210 Pct",
      "       Coil Outlet Temp            1108.15000  ",
      "       Max TMT                     1320.50000  ",
      "       Radiant Wall Temp           1450.00000  ",
      " ",
      "       Flux Profile Parameter         0.10000  ",
      "       Heat Transfer Parameter       -2.00000  ",
      "       Fouling Coefficient            3.00000  ",
      "       Friction Coefficient           4.00000  ",
      "       Coke Thermal Conductivit       5.00000  ",
      "       Coking Rate Adjustment  **************  ",
      " ",
      "   PROFILES",
      " ",
  };
  EXPECT_EQ(report_of(*b), expected);
}

TEST_F(Report, SeverityIndexOtherThanEthaneConversion) {
  struct Case {
    double index;
    std::string line;
  };
  const std::vector<Case> cases = {
      {1.0, "       Ethane Conversion              2.00000 Pct"},
      {0.6, "       Ethane Conversion              2.00000 Pct"},
      {1.5, "       Severity/Conversion            2.00000  "},
      {4.0, "       Severity/Conversion            2.00000  "},
      {11.0, "       Severity/Conversion            2.00000  "},
  };
  auto* b = create("ethane", example("ETHANE.CFG"));
  ASSERT_NE(b, nullptr);
  var(*b, "SEVERITY_CONVERSION") = 2;
  for (const auto& c : cases) {
    furnace_host::reset_for_tests();  // a fresh report file
    furnace_host::set_output_dir(m_dir);
    var(*b, "SEVERITY_CALC_INDEX") = c.index;
    const auto lines = report_of(*b);
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ(lines[8], c.line) << "index " << c.index;
  }
}

// With a convection section: its file first, passes and coils per pass, and
// the convection section's tuning parameters before the radiant section's.
TEST_F(Report, TwoSectionsConvectionFirst) {
  auto* b = create("twosect", example("TWOSECT.CFG"));
  ASSERT_NE(b, nullptr);
  var(*b, "NUMBER_OF_PASSES") = 2;
  var(*b, "NUMBER_OF_COILS") = 8;
  var(*b, "CONV_FLUXP_PARAM") = 0.5;
  var(*b, "FLUX_PROFILE_PARAM") = 0.25;
  const auto lines = report_of(*b);
  ASSERT_GE(lines.size(), 30u);
  EXPECT_EQ(lines[2], "       Convection Cracking:    " + shown("convection.conv"));
  EXPECT_EQ(lines[3], "       Configuration:          " + shown("ethane.fgeom"));
  EXPECT_EQ(lines[4], "       Number of Passes:              2.00000  ");
  EXPECT_EQ(lines[5], "       Coils/Pass:                    8.00000  ");
  EXPECT_EQ(lines[15], "       Flux Profile Parameter         0.50000  ");
  EXPECT_EQ(lines[20], "       Coking Rate Adjustment         0.00000  ");
  EXPECT_EQ(lines[21], "       Flux Profile Parameter         0.25000  ");
  EXPECT_EQ(lines[lines.size() - 2], "   PROFILES");
}

// The name line shows the first 14 characters of the data file's own name,
// wherever the file lies (the record holds its absolute path).
TEST_F(Report, NameLineShowsTheFilesOwnName) {
  struct Case {
    const char* file;  // as the CFG file names it
    const char* shown;
  };
  std::filesystem::create_directories(m_dir / "coils" / "north");
  for (const char* f : {"coils/north/ethane_furnace_a.fgeom", "coils/e.fgeom"}) {
    std::filesystem::copy_file(m_dir / "ethane.fgeom", m_dir / f);
  }
  for (const Case& c : {Case{"ethane.fgeom", "ethane.fgeom  "},
                        Case{"coils/north/ethane_furnace_a.fgeom", "ethane_furnace"},
                        Case{"coils/e.fgeom", "e.fgeom       "}}) {
    SCOPED_TRACE(c.file);
    furnace_host::reset_for_tests();
    furnace_host::set_output_dir(m_dir);
    auto* b = create(
        "named", variant("ETHANE.CFG", {{"FURNACE CONFIGURATION FILE = ethane.fgeom",
                                         std::string("FURNACE CONFIGURATION FILE = ") + c.file}}));
    ASSERT_NE(b, nullptr);
    const auto lines = report_of(*b);
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[2], std::string("       Configuration:          ") + c.shown);
    m_blocks.clear();
  }
}

}  // namespace
}  // namespace init_test
