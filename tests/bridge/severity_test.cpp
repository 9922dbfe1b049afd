// The severity calculation: every index, the failures and their framed
// messages, and the export's handling of result, status and units.
#include "eval/severity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "furnace_host/host.h"
#include "plugin_copy.h"
#include "text/records.h"

namespace bridge_test {
namespace {

using zub::eval::severity;
using zub::eval::severity_frame;

// Vectors of 20 entries, entry e (1-based) at [e - 1].
struct Vectors {
  std::vector<double> in = std::vector<double>(20, 0.0);
  std::vector<double> out = std::vector<double>(20, 0.0);
  Vectors() {
    in[4] = 60.0;   // ethane
    in[7] = 25.0;   // propane
    in[8] = 10.0;   // normal butane
    out[1] = 12.0;  // methane
    out[3] = 30.0;  // ethylene
    out[4] = 24.0;  // ethane
    out[6] = 15.0;  // propylene
    out[7] = 5.0;   // propane
    out[8] = 4.0;   // normal butane
  }
};

TEST(Severity, EveryIndex) {
  const Vectors v;
  const double mw_c1 = 16.04303, mw_c2h4 = 28.0538, mw_c3h6 = 42.08127;
  struct Case {
    int64_t index;
    double expected;
  };
  const Case cases[] = {
      {1, 100.0 * (1.0 - 24.0 / 60.0)},
      {11, 1.0 - 24.0 / 60.0},
      {2, 100.0 * (1.0 - 5.0 / 25.0)},
      {12, 1.0 - 5.0 / 25.0},
      {3, 100.0 * (1.0 - 4.0 / 10.0)},
      {13, 1.0 - 4.0 / 10.0},
      {4, 30.0 / 15.0},
      {14, 15.0 / 30.0},
      {5, 12.0 / 15.0},
      {15, 15.0 / 12.0},
      {6, 12.0 / 15.0 * mw_c3h6 / mw_c1},
      {16, 15.0 / 12.0 * mw_c1 / mw_c3h6},
      {7, 30.0 / 15.0 * mw_c3h6 / mw_c2h4},
      {17, 15.0 / 30.0 * mw_c2h4 / mw_c3h6},
  };
  for (const Case& k : cases) {
    const auto s = severity(k.index, v.in.data(), v.out.data());
    ASSERT_TRUE(s.value.has_value()) << k.index;
    EXPECT_DOUBLE_EQ(*s.value, k.expected) << k.index;
    EXPECT_EQ(s.status, 0);
  }
}

// The inlet entry must exceed 0.01; the fraction indices give one hundredth of
// the percent ones.
TEST(Severity, ConversionThresholdAndFraction) {
  struct Case {
    int64_t percent_index;
    std::size_t entry;
    int64_t status;
    std::string component;
  };
  const Case cases[] = {{1, 4, 1, "ETHANE"}, {2, 7, 2, "PROPANE"}, {3, 8, 3, "NBUTANE"}};
  for (const Case& k : cases) {
    Vectors v;
    for (const double low : {0.01, 0.0, -5.0}) {
      v.in[k.entry] = low;
      for (const int64_t index : {k.percent_index, k.percent_index + 10}) {
        const auto s = severity(index, v.in.data(), v.out.data());
        EXPECT_FALSE(s.value.has_value()) << index << " at " << low;
        EXPECT_EQ(s.status, k.status);
        ASSERT_EQ(s.message.size(), 2u);
        EXPECT_EQ(s.message[0], "Error return from subroutine ZUB_SPYROSEV");
        EXPECT_EQ(s.message[1], "No " + k.component + " in INLET stream ");
      }
    }
    v.in[k.entry] = 0.0100001;
    v.out[k.entry] = 0.005;
    const auto percent = severity(k.percent_index, v.in.data(), v.out.data());
    const auto fraction = severity(k.percent_index + 10, v.in.data(), v.out.data());
    ASSERT_TRUE(percent.value && fraction.value);
    EXPECT_DOUBLE_EQ(*percent.value, 100.0 * (1.0 - 0.005 / 0.0100001));
    EXPECT_DOUBLE_EQ(*fraction.value, *percent.value / 100.0);
  }
}

TEST(Severity, InvalidIndices) {
  const Vectors v;
  for (const int64_t index : {0, 8, 9, 10, 18, 19, 100, -1, -999, 12345}) {
    const auto s = severity(index, v.in.data(), v.out.data());
    EXPECT_FALSE(s.value.has_value()) << index;
    EXPECT_EQ(s.status, 1);
    ASSERT_EQ(s.message.size(), 2u);
    EXPECT_EQ(s.message[0], "Error return from subroutine ZUB_SPYROSEV");
    EXPECT_EQ(s.message[1],
              "Invalid Severity Calculation Index - " + zub::text::int_field(index, 4));
  }
  EXPECT_EQ(severity(8, v.in.data(), v.out.data()).message[1],
            "Invalid Severity Calculation Index -    8");
}

// A ratio whose denominator is 0 gives no value (no infinity, no NaN) but a
// failure naming the missing outlet component; a zero numerator is a ratio.
TEST(Severity, RatioWithZeroDenominatorFails) {
  struct Case {
    int64_t index;
    std::size_t zero_entry;
    std::string component;
  };
  const Case cases[] = {{4, 6, "PROPYLENE"}, {5, 6, "PROPYLENE"}, {6, 6, "PROPYLENE"},
                        {7, 6, "PROPYLENE"}, {14, 3, "ETHYLENE"}, {17, 3, "ETHYLENE"},
                        {15, 1, "METHANE"},  {16, 1, "METHANE"}};
  for (const Case& k : cases) {
    Vectors v;
    v.out[k.zero_entry] = 0.0;
    const auto s = severity(k.index, v.in.data(), v.out.data());
    EXPECT_FALSE(s.value.has_value()) << k.index;
    EXPECT_EQ(s.status, 4);
    ASSERT_EQ(s.message.size(), 2u);
    EXPECT_EQ(s.message[1], "No " + k.component + " in OUTLET stream ");
  }
  Vectors v;
  v.out[3] = 0.0;  // no ethylene: ethylene to propylene is 0
  const auto s = severity(4, v.in.data(), v.out.data());
  ASSERT_TRUE(s.value.has_value());
  EXPECT_EQ(*s.value, 0.0);
}

// The frame: an empty line, 78 asterisks from column 2, text lines with
// borders in columns 2 and 79 and the text from column 10, an empty framed
// line between them, the closing asterisks.
TEST(Severity, MessageFrame) {
  const std::string stars = " " + std::string(78, '*');
  const std::string empty = " *" + std::string(76, ' ') + "*";
  const auto lines =
      severity_frame({"Error return from subroutine ZUB_SPYROSEV", "No ETHANE in INLET stream "});
  const std::vector<std::string> expected{
      "",
      stars,
      " *       Error return from subroutine ZUB_SPYROSEV" + std::string(28, ' ') + "*",
      empty,
      " *       No ETHANE in INLET stream " + std::string(43, ' ') + "*",
      stars};
  EXPECT_EQ(lines, expected);
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 79u);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The export: the result only on success, the status only on failure, the
// framed message to the standard unit and to the message unit.
TEST(Severity, ExportWritesToBothUnitsAndKeepsStatusOnSuccess) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("bridge_sev_" + std::to_string(getpid()));
  fs::create_directories(dir);
  furnace_host::set_output_dir(dir);
  auto plugin = load_plugin_copy();
  ASSERT_NE(plugin, nullptr);
  auto sev = export_of<SeverityFn>(*plugin, "ZUB_SPYROSEV");
  ASSERT_NE(sev, nullptr);

  Vectors v;
  const int64_t std_unit = 81, msg_unit = 82;
  int64_t index = 11, status = 0;
  double result = -7.0;
  sev(&index, &result, v.in.data(), v.out.data(), &std_unit, &msg_unit, &status);
  EXPECT_DOUBLE_EQ(result, 0.6);
  EXPECT_EQ(status, 0);
  status = 5;
  sev(&index, &result, v.in.data(), v.out.data(), &std_unit, &msg_unit, &status);
  EXPECT_EQ(status, 5) << "success leaves the status as the caller set it";

  v.in[4] = 0.01;
  index = 1;
  status = 0;
  result = -7.0;
  sev(&index, &result, v.in.data(), v.out.data(), &std_unit, &msg_unit, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(result, -7.0);
  furnace_host::flush_units();
  std::string expected;
  for (const auto& line : severity_frame(
           {"Error return from subroutine ZUB_SPYROSEV", "No ETHANE in INLET stream "})) {
    expected += line + "\n";
  }
  EXPECT_EQ(read_file(dir / "fort.81"), expected);
  EXPECT_EQ(read_file(dir / "fort.82"), expected);
  furnace_host::reset_for_tests();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace bridge_test
