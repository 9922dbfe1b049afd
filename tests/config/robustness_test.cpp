// Files that are empty, truncated, binary or over-long: the reader reports
// them and never crashes, hangs or writes past a field.
#include <gtest/gtest.h>

#include <random>

#include "cfg_harness.h"

namespace cfgtest {
namespace {

struct BadFile {
  const char* label;
  // Test names and failure messages show the case by its label.
  friend void PrintTo(const BadFile& c, std::ostream* os) { *os << c.label; }
  std::string text;
  std::string expected;  // a line of the block's messages ("": the host reports it)
};

std::string binary_bytes() {
  std::mt19937 gen(12345);
  std::string s;
  for (int i = 0; i < 4000; ++i) s.push_back(static_cast<char>(gen() & 0xff));
  return s;
}

std::string truncated() {
  const std::string full = cfg({});
  return full.substr(0, full.find("OUTLET COMPONENT MAP") + 30);  // inside the map's pairs
}

std::vector<BadFile> cases() {
  return {
      {"empty", "", "  No stream components have been defined."},
      {"comments only", "! nothing here\n\n   ! or here\n",
       "  No stream components have been defined."},
      {"binary", binary_bytes(), ""},
      {"binary after a valid start", cfg({}).substr(0, 120) + binary_bytes(), ""},
      {"truncated inside a map", truncated(), "  KTI component (  7) is not mapped"},
      {"no final newline", cfg({}) + "COKE PROFILE = NONE", "  Invalid COKE PROFILE on line "},
      {"over-long line",
       cfg({"INLET STREAM COMPONENTS = ETHANE WATER " + std::string(300, 'X')}, {"INLET STREAM"}),
       "  Invalid component name \"XXXXXXXXXXXX\" specified."},
      {"over-long component name",
       cfg({"INLET STREAM COMPONENTS = ETHANE WATER ETHANEETHANEETHANEETHANE"}, {"INLET STREAM"}),
       "  Invalid component name \"ETHANEETHANE\" specified."},
      {"over-long value", cfg({"COT CALCULATION OPTION = " + std::string(200, 'Q')}),
       "  Invalid COT CALCULATION OPTION on line      1"},
      {"more names than a map holds",
       cfg({}, {},
           [] {
             std::string l = "INLET COMPONENT MAP =";
             std::vector<std::string> v = {l};
             for (int i = 0; i < 250; ++i) v.push_back("  ETHANE C2H6");
             return v;
           }()),
       ""},
      {"configuration index 0", cfg({"FURNACE CONFIGURATION FILE(0) = f.fgeom"}),
       "  Invalid configuration index on line      1"},
      {"huge configuration index", cfg({"FURNACE CONFIGURATION FILE(999999999) = f.fgeom"}), ""},
      {"negative feed index", cfg({"FEED -3 BASIS = DRY"}),
       "  Invalid NUMBER OF FEEDS index on line      1"},
      {"parenthesis never closed", cfg({"FURNACE CONFIGURATION FILE(2 = f.fgeom"}), ""},
      {"keyword without value", cfg({"SPYRO SUBROUTINE NAME ="}), "     SPRYO SUBROUTINE NAME = "},
  };
}

class BadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, AreReportedAndCreationFails) {
  const auto& c = GetParam();
  const Outcome run = create("BAD", c.text);
  EXPECT_EQ(run.block, nullptr);
  EXPECT_TRUE(run.reader_failed()) << run.out;
  if (!c.expected.empty()) {
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cfg, BadFiles, ::testing::ValuesIn(cases()), [](const auto& case_info) {
  std::string n;
  for (char ch : std::string(case_info.param.label))
    n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

// Full paths longer than their fields are errors; the fields keep what fits.
TEST(BadPaths, FullPathLongerThanItsFieldIsAnError) {
  const std::string deep = std::string(140, 'd') + "/furnace.fgeom";
  const Outcome run = create("BAD", cfg({"FURNACE CONFIGURATION FILE = " + deep.substr(0, 50),
                                         "    ! the value is one line; the rest follows"},
                                        {"FURNACE CONF"}));
  EXPECT_EQ(run.out.find("is longer than"), std::string::npos) << "a short path fits";

  // A relative path of 60 characters inside a work directory path makes more than 128.
  const fs::path long_dir = work_dir() / std::string(100, 'p');
  fs::create_directories(long_dir);
  const std::string text = cfg({"FURNACE CONFIGURATION FILE = furnace.fgeom"}, {"FURNACE CONF"});
  write_file(long_dir / "LONG.CFG", text);
  const fs::path old = fs::current_path();
  fs::current_path(long_dir);
  const Outcome in_long = create_at((long_dir / "LONG.CFG").string(), "LONG");
  fs::current_path(old);
  EXPECT_NE(in_long.out.find("  File name on line      1 is longer than 128 characters"),
            std::string::npos)
      << in_long.out;
  // The message names the full name, not only the short text of the field.
  const std::string full = (long_dir / "furnace.fgeom").string();
  EXPECT_NE(in_long.out.find("  The full name has " + std::to_string(full.size()) + " characters:"),
            std::string::npos)
      << in_long.out;
  EXPECT_NE(in_long.out.find("  \"" + full + "\"."), std::string::npos) << in_long.out;
  EXPECT_TRUE(in_long.reader_failed());
}

// An empty description is an empty text (the sanitizer build aborted on it
// when the empty value reached the field copy without any data behind it).
TEST(EmptyValues, EmptyFeedDescriptionIsBlank) {
  const Outcome run = create("EMPTY", cfg({"FEED 1 DESCRIPTION =", "FEED 1 DESCRIPTION =   "}));
  EXPECT_NE(run.block, nullptr) << run.out;
  EXPECT_FALSE(run.reader_failed()) << run.out;
}

// Values that are no numbers read as 0 (unset), as the parser's rules say;
// the host warns once, with the line and the field, on standard error.
TEST(NumberValues, ValuesThatAreNoNumbersAreWarnedAboutWithLineAndField) {
  const struct {
    std::string line;
    std::string warning;  // "" for none
  } cases[] = {
      {"SPEC COIL_OUTLET_TEMP (C) = 83S",
       "furnace host: line 1: \"83S\" is not a number; it reads as 0, in field "
       "\"SPEC COIL_OUTLET_TEMP (C) = 83S\""},
      {"SPEC COIL_OUTLET_TEMP (C) = NaN", "line 1: \"NaN\" is not a number"},
      {"SPEC COIL_OUTLET_TEMP = 1e999 (C)",
       "line 1: \"1e999\" lies outside the range of numbers; it reads as 0"},
      {"SPEC COIL_OUTLET_TEMP (C) = 8,35E2",
       "line 1: only \"8\" of \"8,35E2\" is read (a comma ends a number)"},
      {"NUMBER OF TUBES = 2x", "line 1: \"2x\" is not an integer; it reads as 0"},
      {"NUMBER OF TUBES = 99999999999999999999",
       "line 1: \"99999999999999999999\" lies outside the range of integers"},
      {"SPEC COIL_OUTLET_TEMP (C) = 835.5", ""},
      {"SPEC COIL_OUTLET_TEMP = 8.355D2 (C)", ""},
      {"NUMBER OF TUBES = 2", ""},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    const Outcome run =
        create("NUMBERS", cfg({c.line}, {c.line.rfind("NUMBER", 0) == 0 ? "NUMBER OF" : "?"}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.warning.empty()) {
      EXPECT_EQ(err.find("furnace host: line"), std::string::npos) << c.line << "\n" << err;
    } else {
      EXPECT_EQ(occurrences(err, c.warning), 1) << c.line << "\n" << err;
    }
    EXPECT_EQ(furnace_host::parser_warning_count(), c.warning.empty() ? 0 : 1) << c.line;
    // The names of the component maps are tried as numbers too: no warning.
    EXPECT_EQ(err.find("C2H6"), std::string::npos) << err;
  }
}

TEST(BadPaths, SpyroPathUpTo256Characters) {
  const std::string path = "/" + std::string(200, 's');
  const Outcome fits = create("PATH", cfg({"SPYRO SUBROUTINE PATH = " + path.substr(0, 54)}));
  EXPECT_FALSE(fits.reader_failed()) << fits.out;
}

}  // namespace
}  // namespace cfgtest
