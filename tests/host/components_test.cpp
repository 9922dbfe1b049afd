// The host's component services, called through the C interface.
#include "furnace_host/components.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_api.h"

namespace fs = std::filesystem;

namespace {

// Calls the component services with text as pointer and length and with numbers by address, behind
// small wrappers that let the tests compare plain values. Ids are turned into numbers and back,
// odd field lengths are tried, and weights are compared with known ones. Component numbers count
// from 1, and a lookup answers 0 for an unknown id. The database is shared by the whole process,
// so the last test, which replaces it, must bring the default back for the numbers the others
// expect.
int64_t load(std::string_view text, huv_len len, int64_t* status) {
  int64_t number = -7;
  TEQ_COMPLOAD(text.data(), &number, status, len);
  return number;
}

// Looks up the whole string; the form with an explicit length is for fields shorter than their
// text.
int64_t load(const std::string& text, int64_t* status) {
  return load(text, static_cast<huv_len>(text.size()), status);
}

std::string abbr(int64_t number) {
  const int64_t n = 1;
  // Left unset on purpose of the check: the service has to fill all 12 characters, blanks
  // included, and it adds no terminator, hence the explicit length below.
  char field[12];
  TEQ_COMPABBR(&n, &number, field, 12);
  return std::string(field, 12);
}

// Every host component number has an id of at most 12 characters that leads back to it,
// and the DESIGN ids have their fixed numbers.
TEST(ComponentServices, NumbersAndIdsLeadToEachOther) {
  const int64_t maxcomp = TEQ_MAXCOMP();
  // Also guards the loop: a database that did not load gives 0 here, and the loop would then pass
  // without checking a single id.
  ASSERT_GE(maxcomp, 33);
  for (int64_t k = 1; k <= maxcomp; ++k) {
    const std::string id = abbr(k);
    ASSERT_NE(id, std::string(12, ' ')) << k;
    int64_t status = 0;
    EXPECT_EQ(load(id, &status), k) << id;
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(abbr(maxcomp + 1), std::string(12, ' '));
  EXPECT_EQ(abbr(0), std::string(12, ' '));
  int64_t status = 0;
  EXPECT_EQ(load("HYDROGEN", &status), 1);
  EXPECT_EQ(load("WATER", &status), 19);
  EXPECT_EQ(load("NITROGEN", &status), 22);
  // One check covers the three lookups, since a successful lookup never clears an earlier failure.
  EXPECT_EQ(status, 0);
}

// Lookups are exact but case-insensitive; trailing blanks and anything from a NUL on
// are ignored, and only the field's length is read.
TEST(ComponentServices, LookupReadsTheFieldAsTheHostConventionSays) {
  struct Case {
    std::string text;
    huv_len len;
    int64_t number;  // 0: unknown
  };
  // The row with the NUL gives its length to the string constructor, which would otherwise stop at
  // the NUL. WATERLOO with length 5 is read as WATER.
  const std::vector<Case> cases = {
      {"WATER       ", 12, 19},
      {"water", 5, 19},
      {"WaTeR", 5, 19},
      {std::string("WATER\0XYZ", 9), 9, 19},
      {"WATERLOO", 5, 19},
      {"1-BUTENE    ", 12, 11},
      {"FUEL-OIL", 8, 33},
      {" WATER", 6, 0},
      {"WATERS", 6, 0},
      {"WAT", 3, 0},
      {"WATER X", 7, 0},
      {"            ", 12, 0},
      {"", 0, 0},
      {"STEAM", 5, 0},
  };
  for (const auto& c : cases) {
    int64_t status = 5;  // never reset by the service
    EXPECT_EQ(load(c.text, c.len, &status), c.number) << "\"" << c.text << "\"";
    // A hit leaves the 5 alone and a miss adds one, so a caller can make several lookups and test
    // the status once.
    EXPECT_EQ(status, c.number ? 5 : 6) << "\"" << c.text << "\"";
  }
}

// TEQ_COMPABBR fills *n fields of names_len / *n characters and writes nothing past
// names_len, whatever the field width.
TEST(ComponentServices, AbbreviationsFillTheirFieldsOnly) {
  struct Case {
    std::vector<int64_t> numbers;
    huv_len len;
    std::string expected;
  };
  // Field width is the length divided by the count, rounded down: 16 / 2 = 8 cuts ETHYLBENZENE to
  // ETHYLBEN and pads ETHANE to 8. With 2 / 3 = 0 no id fits, yet both characters are still
  // blanked. Unknown numbers give blank fields.
  const std::vector<Case> cases = {
      {{1, 19, 2}, 36, "HYDROGEN    WATER       METHANE     "},
      {{30}, 12, "ETHYLBENZENE"},
      {{30, 5}, 16, "ETHYLBENETHANE  "},
      {{2, 99, 0, -1}, 48, "METHANE" + std::string(41, ' ')},
      {{19}, 20, "WATER" + std::string(15, ' ')},
      {{19, 19, 19}, 2, "  "},
  };
  for (const auto& c : cases) {
    // The eight extra characters show any write beyond the field.
    std::vector<char> buf(static_cast<std::size_t>(c.len) + 8, '#');
    const auto n = static_cast<int64_t>(c.numbers.size());
    TEQ_COMPABBR(&n, c.numbers.data(), buf.data(), c.len);
    EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(c.len)),
              c.expected.substr(0, static_cast<std::size_t>(c.len)));
    EXPECT_EQ(std::string(buf.data() + c.len, 8), std::string(8, '#')) << "written past the field";
  }
  const int64_t zero = 0, one = 1;
  char untouched[4] = {'#', '#', '#', '#'};
  TEQ_COMPABBR(&zero, &one, untouched, 4);
  EXPECT_EQ(std::string(untouched, 4), "####");
}

TEST(ComponentServices, MolecularWeightsAndUnknownNumbers) {
  const std::vector<int64_t> numbers = {1, 2, 19, 21, 33};
  std::vector<double> mw(numbers.size(), -1.0);
  int64_t status = 0;
  const auto n = static_cast<int64_t>(numbers.size());
  TEQ_COMPMW(&n, numbers.data(), mw.data(), &status);
  EXPECT_EQ(status, 0);
  const std::vector<double> expected = {2.016, 16.043, 18.015, 44.009, 156.228};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(mw[i], expected[i], 1e-3) << i;

  // Two unknown numbers in one call raise the status by 1, not by 2. Their weights are set to 0
  // and the known neighbour still gets its own.
  const std::vector<int64_t> bad = {19, 0, 1000};
  std::vector<double> mw2(bad.size(), -1.0);
  const auto n2 = static_cast<int64_t>(bad.size());
  TEQ_COMPMW(&n2, bad.data(), mw2.data(), &status);
  EXPECT_EQ(status, 1);
  EXPECT_NEAR(mw2[0], 18.015, 1e-3);
  EXPECT_EQ(mw2[1], 0.0);
  EXPECT_EQ(mw2[2], 0.0);
}

// A database that cannot be loaded makes every service fail softly, with one message on
// standard error; another database file is read when the host is told so.
TEST(ComponentServices, OtherAndMissingDatabases) {
  const fs::path dir = fs::temp_directory_path() / "furnace_host_components_db";
  fs::create_directories(dir);
  const fs::path file = dir / "small.dat";
  // The stream is a temporary, so the file is closed and complete before the host is pointed at
  // it.
  std::ofstream(file) << "component STEAM\nformula H2O\nmw 18.015\nelements H 2 O 1\n"
                         "nasa7 200 1000 6000\nlow 4 0 0 0 0 -30000 0\nhigh 4 0 0 0 0 -30000 0\n"
                         "end\n";
  furnace_host::set_component_database(file);
  EXPECT_EQ(TEQ_MAXCOMP(), 1);
  int64_t status = 0;
  EXPECT_EQ(load("STEAM", &status), 1);
  EXPECT_EQ(load("WATER", &status), 0);
  EXPECT_EQ(status, 1);

  furnace_host::set_component_database(dir / "missing.dat");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TEQ_MAXCOMP(), 0);
  // From here the failed lookup, the initialisation and the weight call add one each, which gives
  // the 3 expected below.
  status = 0;
  EXPECT_EQ(load("WATER", &status), 0);
  TEQ_GNLINIT(&status);
  const int64_t n = 1, one = 1;
  double mw = -1.0;
  TEQ_COMPMW(&n, &one, &mw, &status);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 3);
  EXPECT_EQ(mw, 0.0);
  EXPECT_EQ(abbr(1), std::string(12, ' '));
  EXPECT_NE(err.find("component database cannot be loaded"), std::string::npos) << err;
  EXPECT_NE(err.find("missing.dat"), std::string::npos) << err;
  // Searches again from just after the first hit: four services were called during the capture,
  // but only one message may appear.
  EXPECT_EQ(err.find("cannot be loaded", err.find("cannot be loaded") + 1), std::string::npos)
      << "one message per load attempt: " << err;

  // An empty path selects the default database again; without this, later tests in the same
  // process would find no components.
  furnace_host::set_component_database({});
  EXPECT_GE(TEQ_MAXCOMP(), 33);
  fs::remove_all(dir);
}

}  // namespace
