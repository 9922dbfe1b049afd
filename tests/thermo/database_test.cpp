// The component database file and its reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_platform.h"
#include "thermo/thermo.h"

namespace {

// Checks the component database in two ways. The file in the source tree, loaded once and shared,
// is tested for its content: the order of ids, the consistency of each record and the lookup by
// name. The reader is tested on temporary files, mostly a known good record with one edit, whose
// load must either give the expected fields or throw a runtime_error with the expected text. One
// test changes the FURNACE_DATA environment variable of the process and puts it back at its end.
const thermo::Database& database() {
  static const thermo::Database db =
      thermo::Database::load(std::filesystem::path(FURNACE_SOURCE_DIR) / "data/components.dat");
  return db;
}

// A scratch file that disappears with the test.
class TempFile {
 public:
  // The name is the same for each TempFile of one test, so only one may be alive at a time. The
  // loops below keep to this by creating it inside the loop body.
  explicit TempFile(const std::string& text) {
    m_path = std::filesystem::temp_directory_path() /
             ("thermo_db_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".dat");
    std::ofstream(m_path) << text;
  }
  ~TempFile() { std::filesystem::remove(m_path); }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

const char* const kGoodRecord =
    "component TESTGAS\n"
    "formula CH4\n"
    "mw 16.043\n"
    "elements C 1 H 4\n"
    "pseudo no\n"
    "nasa7 200 1000 6000\n"
    "low 5.14987613 -0.0136709788 4.91800599e-05 -4.84743026e-08 1.66693956e-11 -10246.6476 "
    "-4.64130376\n"
    "high 1.63552643 0.0100842795 -3.36916254e-06 5.34958667e-10 -3.15518833e-14 -10005.6455 "
    "9.99313326\n"
    "critical 190.7 4.63e6 0.011\n"
    "end\n";

TEST(ComponentDatabase, HostIdsComeFirstInTheirNumberOrder) {
  const std::vector<std::string> expected = {
      "HYDROGEN", "METHANE",   "ACETYLENE", "ETHYLENE",  "ETHANE",    "PROPADIENE",
      "PROPYNE",  "PROPYLENE", "PROPANE",   "BUTADIENE", "1-BUTENE",  "I-BUTENE",
      "N-BUTANE", "I-BUTANE",  "BENZENE",   "TOLUENE",   "N-PENTANE", "N-HEPTANE",
      "WATER",    "CO",        "CO2",       "NITROGEN"};
  const auto& db = database();
  // Fatal, so that the loop below cannot index past the end of a short database.
  ASSERT_GE(db.size(), expected.size());
  // These ids must stand at exactly these indices; those in the next list need only be present,
  // wherever they are.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(db[i].id, expected[i]) << i;
  for (const char* other :
       {"CIS-2-BUTENE", "TR-2-BUTENE", "I-PENTANE", "CYCLOPENTANE", "CYCLOHEXANE", "N-OCTANE",
        "STYRENE", "ETHYLBENZENE", "NAPHTHALENE", "PYGAS", "FUEL-OIL"}) {
    EXPECT_TRUE(db.find(other).has_value()) << other;
  }
}

// Every record must hold together: an id the host can store, a molecular weight that
// matches the element counts (the furnace balances atoms and mass with them), a formula
// that spells the counts, and critical data for the Peng-Robinson method.
TEST(ComponentDatabase, EveryRecordIsConsistent) {
  for (const auto& s : database().species()) {
    // Adds the id to each failure below, which would otherwise not tell which record is wrong.
    SCOPED_TRACE(s.id);
    EXPECT_LE(s.id.size(), 12u);
    // For CH4 this gives 12.011 + 4 * 1.008 = 16.043.
    const double mw =
        12.011 * s.carbon + 1.008 * s.hydrogen + 15.999 * s.oxygen + 14.007 * s.nitrogen;
    EXPECT_NEAR(s.mw, mw, 1e-3);
    std::string formula;
    for (auto [symbol, n] : {std::pair{"C", s.carbon}, std::pair{"H", s.hydrogen},
                             std::pair{"O", s.oxygen}, std::pair{"N", s.nitrogen}}) {
      // A count of 1 is not written and an element with count 0 is left out, in the order C, H, O,
      // N: one carbon and two oxygens give "CO2".
      if (n > 0) formula += symbol + (n > 1 ? std::to_string(n) : "");
    }
    EXPECT_EQ(s.formula, formula);
    // The reader leaves 0 when a record has no critical line, so this also demands that the line
    // is there.
    EXPECT_GT(s.tc, 0.0);
    EXPECT_GT(s.pc, 0.0);
    // Works both ways: these two must be marked as pseudo, and no other record may be.
    EXPECT_EQ(s.pseudo, s.id == "PYGAS" || s.id == "FUEL-OIL");
  }
}

TEST(ComponentDatabase, FindIgnoresCaseAndTrailingBlanks) {
  const auto& db = database();
  const auto water = db.find("WATER");
  ASSERT_TRUE(water.has_value());
  struct Case {
    std::string text;
    bool found;
  };
  // Blanks or NULs at the end are ignored, as in a padded fixed-length field, but a leading blank
  // is not. The NUL case gives its length, 7, because a string built from the bare literal would
  // stop at the first NUL.
  const std::vector<Case> cases = {
      {"WATER", true},        {"water", true},
      {"Water       ", true}, {std::string("WATER\0\0", 7), true},
      {" WATER", false},      {"WATE", false},
      {"WATERS", false},      {"", false},
      {"WATER X", false},
  };
  for (const auto& c : cases) {
    const auto i = db.find(c.text);
    EXPECT_EQ(i.has_value(), c.found) << "\"" << c.text << "\"";
    // A missing result has already been reported above; the test on i keeps it from being
    // dereferenced.
    if (c.found && i) {
      EXPECT_EQ(*i, *water);
    }
  }
}

TEST(ComponentDatabase, DefaultPathFollowsTheEnvironment) {
  const char* saved = std::getenv("FURNACE_DATA");
  // A copy, because the pointer from getenv may no longer hold the old value once the variable is
  // changed.
  const std::string keep = saved ? saved : "";
  test_platform::set_env("FURNACE_DATA", "/some/where");
  EXPECT_EQ(thermo::Database::default_path(), std::filesystem::path("/some/where/components.dat"));
  // An empty value must count as unset: the path taken here is compared with the one found after
  // the variable is removed.
  test_platform::set_env("FURNACE_DATA", "");
  const auto built_in = thermo::Database::default_path();
  test_platform::unset_env("FURNACE_DATA");
  EXPECT_EQ(thermo::Database::default_path(), built_in);
  EXPECT_EQ(built_in.filename(), "components.dat");
  EXPECT_TRUE(std::filesystem::exists(built_in)) << built_in;
  // If the variable was not set at the start, the removal above has already restored that state.
  if (saved) test_platform::set_env("FURNACE_DATA", keep.c_str());
}

TEST(ComponentDatabase, ReadsARecordWithCommentsAndWithoutCriticalData) {
  std::string text = std::string("# a comment\n\n") + kGoodRecord;
  // Leaves out the pseudo and critical lines, both optional, and adds a source line, which the
  // reader must accept.
  text +=
      "component NOCRIT   # trailing comment\nformula H2\nmw 2.016\nelements H 2\n"
      "nasa7 200 1000 6000\nlow 1 0 0 0 0 0 0\nhigh 1 0 0 0 0 0 0\nsource made up\nend\n";
  TempFile file(text);
  const auto db = thermo::Database::load(file.path());
  ASSERT_EQ(db.size(), 2u);
  EXPECT_EQ(db[0].id, "TESTGAS");
  EXPECT_EQ(db[0].carbon, 1);
  EXPECT_EQ(db[0].hydrogen, 4);
  EXPECT_DOUBLE_EQ(db[0].pc, 4.63e6);
  // The last of the seven coefficients, so a value lost or shifted on the line would show here.
  EXPECT_DOUBLE_EQ(db[0].high[6], 9.99313326);
  EXPECT_EQ(db[1].id, "NOCRIT");
  // No critical line leaves the temperature at 0, and no pseudo line means false.
  EXPECT_EQ(db[1].tc, 0.0);
  EXPECT_FALSE(db[1].pseudo);
}

// A broken file is refused with a message that names the file's line and the fault.
TEST(ComponentDatabase, RefusesBrokenFilesWithAReadableMessage) {
  const std::string good = kGoodRecord;
  // Edits the first occurrence in a copy of the good record. The text to replace must occur in it:
  // otherwise find gives npos and string::replace throws, which fails the test.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "no component"},
      {"# only comments\n", "no component"},
      {"formula CH4\n", ", line 1: expected \"component ID\""},
      {replace("component TESTGAS", "component testgas"), "upper case"},
      {replace("component TESTGAS", "component ABCDEFGHIJKLM"), "longer than 12"},
      {replace("component TESTGAS", "component"), "takes 1 value"},
      {good + good, ", line 11: component id \"TESTGAS\" appears twice"},
      {replace("mw 16.043\n", ""), "has no \"mw\" line"},
      {replace("mw 16.043", "mw 16,043"), "invalid number \"16,043\""},
      {replace("mw 16.043", "mw -1"), "molecular weight must be positive"},
      {replace("mw 16.043", "mw nan"), "invalid number"},
      {replace("elements C 1 H 4", "elements C 1 H"), "pairs"},
      {replace("elements C 1 H 4", "elements C 1 S 4"), "unknown element \"S\""},
      {replace("elements C 1 H 4", "elements C 1 H -4"), "invalid element count"},
      {replace("pseudo no", "pseudo maybe"), "yes or no"},
      {replace("nasa7 200 1000 6000", "nasa7 1000 200 6000"), "TLOW < TMID < THIGH"},
      {replace("nasa7 200 1000 6000", "nasa7 200 1000"), "takes 3 value"},
      {replace("-4.64130376\n", "\n"), ", line 7: \"low\" takes 7 value(s), found 6"},
      {replace("critical 190.7 4.63e6 0.011", "critical 190.7 0 0.011"), "must be positive"},
      {replace("pseudo no", "colour blue"), "unknown field \"colour\""},
      {replace("pseudo no", "mw 16"), ", line 5: \"mw\" given twice"},
      {replace("end\n", ""), ", line 1: component TESTGAS has no \"end\" line"},
      {replace("end\n", "") + good, "has no \"end\" line"},
  };
  for (const auto& c : cases) {
    TempFile file(c.text);
    try {
      thermo::Database::load(file.path());
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
      // The path must be in the message too, so a user can tell which file was refused.
      EXPECT_NE(what.find(file.path().string()), std::string::npos) << what;
    }
  }
  // For a file that does not exist only the exception type is checked, not the text.
  EXPECT_THROW(thermo::Database::load("/no/such/dir/components.dat"), std::runtime_error);
}

// The whole message of a fault, location included, and the files the reader
// refuses before reading them.
TEST(ComponentDatabase, FaultMessagesAreExact) {
  const std::string good = kGoodRecord;
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string text;
    std::string message;  // after the file name
  };
  const std::vector<Case> cases = {
      {"# only comments\n", ": no component in the database"},
      {"\n\nformula CH4\n", ", line 3: expected \"component ID\", found \"formula\""},
      {replace("mw 16.043", "mw 16,043"), ", line 3: invalid number \"16,043\" for mw"},
      {replace("mw 16.043", "mw 1e999"), ", line 3: invalid number \"1e999\" for mw"},
      {replace("elements C 1 H 4", "elements C 1 H 4.0"),
       ", line 4: invalid element count \"4.0\" for elements"},
      {replace("mw 16.043\n", ""), ", line 9: component TESTGAS (line 1) has no \"mw\" line"},
      {replace("component TESTGAS", "component TEST\xc3\x84"),
       ", line 1: component id \"TEST\xc3\x84\" must be upper case without blanks"},
  };
  for (const auto& c : cases) {
    TempFile file(c.text);
    try {
      thermo::Database::load(file.path());
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), file.path().string() + c.message);
    }
  }
  std::vector<std::string> not_regular = {std::filesystem::temp_directory_path().string()};
#ifndef _WIN32  // a device as POSIX has them
  // This device never reaches an end of file, so a reader that did not check the file type first
  // would not return.
  not_regular.push_back("/dev/zero");
#endif
  for (const std::string& path : not_regular) {
    try {
      thermo::Database::load(path);
      ADD_FAILURE() << "accepted: " << path;
    } catch (const std::runtime_error& e) {
      // Compared whole; there is no line number, because no line has been read.
      EXPECT_EQ(e.what(), path + ": the component database is not a regular file");
    }
  }
}

}  // namespace
