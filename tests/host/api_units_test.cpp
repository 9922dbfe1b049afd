// Units of measure as the host's C++ API offers them: conversions refuse
// units of different quantities, and each unit class has its internal unit.
#include <gtest/gtest.h>

#include <cmath>

#include "furnace_host/host.h"
#include "host_api.h"

namespace {

// Checks the host's unit handling from three sides: converting a value between two named units,
// matching a unit to a numbered class, and taking units out of keyword lines in a configuration
// text. A fourth test sends a failing unit lookup through the C interface and catches its message.
// Two of the tests change state that the whole process shares, the EXE setting and the diagnostic
// observer, and each sets it back before it ends.
TEST(UnitApi, ConvertsWithinAQuantityAndRefusesAcrossQuantities) {
  struct Case {
    const char* from;
    const char* to;
    double in;
    std::optional<double> out;
  };
  // The rows cover offsets as well as factors: 835 C is 835 + 273.15 = 1108.15 K, 212 F is (212 -
  // 32) / 1.8 = 100 C, and a gauge pressure of 0 is one atmosphere absolute.
  for (const Case& c :
       {Case{"C", "K", 835.0, 1108.15}, Case{"KG/H", "KG/S", 3600.0, 1.0},
        Case{"KG/CM2G", "PA", 0.0, 101325.0}, Case{"F", "C", 212.0, 100.0},
        Case{"BAR", "K", 2.0, std::nullopt}, Case{"KG/H", "KMOL/H", 1.0, std::nullopt},
        Case{"XYZ", "K", 1.0, std::nullopt}}) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    std::string error;
    const auto v = furnace_host::convert_value(c.in, c.from, c.to, &error);
    // Stops here on a mismatch, because the comparison below dereferences the expected value,
    // which the refused rows do not have.
    ASSERT_EQ(v.has_value(), c.out.has_value()) << error;
    if (v) {
      EXPECT_NEAR(*v, *c.out, 1e-9 * std::fabs(*c.out));
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(UnitApi, UnitsFitTheClassesOfTheirQuantity) {
  struct Case {
    const char* unit;
    int64_t unit_class;
    bool fits;
  };
  for (const Case& c : {Case{"C", 22, true}, Case{"BAR", 22, false}, Case{"BAR", 20, true},
                        Case{"KG/CM2", 75, true}, Case{"MW", 13, true}, Case{"KG/H", 11, false},
                        Case{"%", 85, true}, Case{"K", 85, false}, Case{"XYZ", 22, false}}) {
    SCOPED_TRACE(std::string(c.unit) + " " + std::to_string(c.unit_class));
    EXPECT_EQ(furnace_host::unit_fits_class(c.unit, c.unit_class), c.fits);
  }
  EXPECT_EQ(furnace_host::internal_unit(22), "K");
  EXPECT_EQ(furnace_host::internal_unit(10), "KG/S");
  EXPECT_EQ(furnace_host::internal_unit(85), "");
  // The internal unit of class 17 follows the EXE setting. The setting is process-wide, so the
  // test ends with it at 1, its default.
  furnace_host::set_int("EXE", 2);
  EXPECT_EQ(furnace_host::internal_unit(17), "MM");
  furnace_host::set_int("EXE", 1);
  EXPECT_EQ(furnace_host::internal_unit(17), "M");
}

TEST(UnitApi, KeywordLinesKeepTheirUnitsAndValues) {
  const auto path = std::filesystem::temp_directory_path() / "furnace_keyword_lines.cfg";
  {
    std::FILE* f = std::fopen(path.string().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "! comment\nSPEC COIL_OUTLET_TEMP (C) = 835\n  names without equals\n"
        "spec  inlet_temp = 650 (F)   ! trailing comment\nFURNACE CONFIGURATION FILE = a.fgeom\n",
        f);
    std::fclose(f);
  }
  const auto lines = furnace_host::read_keyword_lines(path);
  ASSERT_TRUE(lines.has_value());
  // Five lines go in and three come out: the comment and the line without an equals sign give no
  // entry, but they still count in the line numbers.
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0].line, 2);
  EXPECT_EQ((*lines)[0].keyword, "SPEC COIL_OUTLET_TEMP");
  EXPECT_EQ((*lines)[0].paren, "C");
  EXPECT_EQ((*lines)[0].value, "835");
  // Keywords come back in upper case with runs of blanks reduced to one, and the unit may stand
  // after the value as well as before the equals sign.
  EXPECT_EQ((*lines)[1].keyword, "SPEC INLET_TEMP");
  EXPECT_EQ((*lines)[1].paren, "F");
  EXPECT_EQ((*lines)[1].value, "650");
  EXPECT_FALSE((*lines)[2].has_paren);
  EXPECT_EQ((*lines)[2].value, "a.fgeom");
  EXPECT_FALSE(furnace_host::read_keyword_lines("/no/such/file.cfg").has_value());
}

}  // namespace

namespace {

// The host's own messages go to the diagnostic observer once one is set.
TEST(HostDiagnostics, ReachTheObserverWithTheirSeverity) {
  std::vector<std::pair<bool, std::string>> seen;
  furnace_host::set_diagnostic_observer(
      [&](bool error, std::string_view m) { seen.emplace_back(error, std::string(m)); });
  std::string unit = "XYZ";
  int64_t index = 0, status = 0;
  TEQ_EUCINDEX(unit.data(), &index, &status, static_cast<huv_len>(unit.size()));
  // The observer holds a reference to the local vector, so it has to be removed before the vector
  // goes out of scope.
  furnace_host::set_diagnostic_observer(nullptr);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].first);
  EXPECT_NE(seen[0].second.find("XYZ"), std::string::npos) << seen[0].second;
}

}  // namespace
