// SPEC and ESTIMATE entries: the moves inside the SPEC
// groups, unit conversion, the three warnings and the boiler-water table.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

using layout_test::err_text;
using layout_test::HostBlock;

// One SPEC or ESTIMATE line of a configuration. With only a name given it is a SPEC of value 0
// without a unit, which is enough for rows that check where a specification moves and not its
// value.
struct Entry {
  Entry(std::string n, double v = 0, int64_t f = 1, std::string u = "")
      : name(std::move(n)), value(v), flag(f), unit(std::move(u)) {}
  std::string name;
  double value;
  // Nonzero sends the entry through spec, zero through estimate.
  int64_t flag;
  std::string unit;
};

// The rows fill this by position, so {1, -1, 2} means ntles 1, ivent -1, nkind 2. Reordering the
// fields would change the rows without a compile error.
struct Config {
  int64_t ntles = 1;
  int64_t ivent = 0;
  int64_t nkind = 1;
};

// Runs a definition with the entries; returns the block for inspection and
// the text written to the error unit meanwhile.
std::string run(HostBlock& b, const Config& s, const std::vector<Entry>& entries) {
  // The settings go into the record before the entries and before define, which works from both.
  b.rec.ntles = s.ntles;
  b.rec.ivent = s.ivent;
  b.rec.nkind = s.nkind;
  // Only nkind 2 sets the tube counts here; otherwise the block keeps the ones it was created
  // with.
  if (s.nkind == 2) b.rec.ntubes = {4, 3};
  for (const auto& e : entries) {
    if (e.flag)
      b.spec(e.name, e.value, e.unit);
    else
      b.estimate(e.name, e.value, e.unit);
  }
  // The error text accumulates over all blocks of the process, so its length before define marks
  // where this run's own messages start.
  const std::string before = err_text();
  EXPECT_EQ(b.define(), 0);
  // The fixed variables must make up exactly the difference between variables and equations. Each
  // specification gained therefore has to be paid for by one released, and this holds for rejected
  // entries too.
  EXPECT_EQ(b.fixed_count(), b.sizes.nvar - b.sizes.neq);
  return err_text().substr(before.size());
}

// The name may have at most 65 characters: the subtraction is unsigned, so a longer one would wrap
// to a huge count and the string constructor would throw.
std::string pad65(const std::string& s) { return s + std::string(65 - s.size(), ' '); }

// Builds the whole warning box for exact comparison. An empty body line becomes a bare newline,
// without the five blanks that indent the others.
std::string warning(const std::vector<std::string>& body) {
  std::string out = "\n     +-------------------- WARNING ---------------------+\n\n";
  out += "       Reading \"FURNACE1\" configuration file.\n\n";
  for (const auto& l : body) out += l.empty() ? "\n" : "     " + l + "\n";
  out += "\n     +--------------------------------------------------+\n";
  return out;
}

// The trailing blanks from the padding are part of the expected text, so a name printed without
// them would not match.
std::string cannot_specify(const std::string& name) {
  return warning({"  Cannot specify variable ", "", " " + pad65(name), "",
                  "  Corresponding estimate still used."});
}

// Code N marks a variable that holds a specification, B one that has none. COIL_OUTLET_TEMP starts
// with N: a SPEC of EFFL_TEMP takes it over, and a following SPEC of TUBE_2_OUTLET_TEMP takes it
// from EFFL_TEMP, leaving the first two at B.
TEST(Specs, MovesInsideTheSpecGroups) {
  struct Row {
    const char* what;
    Config setup;
    std::vector<Entry> entries;
    // Only the variables of interest are listed; the count check in run catches a specification
    // gained or lost elsewhere.
    std::map<std::string, char> codes;
    bool warns;
  };
  const Row rows[] = {
      {"coil outlet: effluent temperature",
       {},
       {{"EFFL_TEMP"}},
       {{"EFFL_TEMP", 'N'}, {"COIL_OUTLET_TEMP", 'B'}},
       false},
      {"coil outlet: the new variable is the next partner",
       {},
       {{"EFFL_TEMP"}, {"TUBE_2_OUTLET_TEMP"}},
       {{"TUBE_2_OUTLET_TEMP", 'N'}, {"EFFL_TEMP", 'B'}, {"COIL_OUTLET_TEMP", 'B'}},
       false},
      {"coil outlet: heat absorbed then a tube",
       {},
       {{"COIL_HEAT_ABSORBED"}, {"TUBE_2_OUTLET_TEMP"}},
       {{"TUBE_2_OUTLET_TEMP", 'N'}, {"COIL_HEAT_ABSORBED", 'B'}, {"COIL_OUTLET_TEMP", 'B'}},
       false},
      {"coil outlet: wall temperature and severity",
       {},
       {{"RADIANT_WALL_TEMP"}, {"SEVERITY_CONVERSION"}},
       {{"SEVERITY_CONVERSION", 'N'}, {"RADIANT_WALL_TEMP", 'B'}, {"COIL_OUTLET_TEMP", 'B'}},
       false},
      {"exchanger group of the second of three",
       {3},
       {{"SEC_TLE_DUTY"}},
       {{"SEC_TLE_DUTY", 'N'},
        {"SEC_TLE_INSIDE_U_PARAM", 'B'},
        {"PRI_TLE_INSIDE_U_PARAM", 'N'},
        {"TER_TLE_INSIDE_U_PARAM", 'N'},
        {"COIL_OUTLET_TEMP", 'N'}},
       false},
      {"exchanger group, partner moves on",
       {2},
       {{"PRI_TLE_OUTLET_TEMP"}, {"PRI_TLE_RIGHT_APPR_TEMP"}},
       {{"PRI_TLE_RIGHT_APPR_TEMP", 'N'},
        {"PRI_TLE_OUTLET_TEMP", 'B'},
        {"PRI_TLE_INSIDE_U_PARAM", 'B'}},
       false},
      {"pressure with a venturi",
       {1, 1},
       {{"EFFL_PRES"}},
       {{"EFFL_PRES", 'N'}, {"TLE_OUTLET_PRES", 'B'}},
       false},
      {"pressure with a venturi, no exchanger",
       {0, 2},
       {{"VENTURI_RATIO"}},
       {{"VENTURI_RATIO", 'N'}, {"EFFL_PRES", 'B'}},
       false},
      {"pressure, then an outlet pressure",
       {1, 1},
       {{"COIL_INLET_PRES"}, {"TUBE_2_OUTLET_PRES"}},
       {{"TUBE_2_OUTLET_PRES", 'N'}, {"COIL_INLET_PRES", 'B'}, {"TLE_OUTLET_PRES", 'B'}},
       false},
      {"already fixed: nothing changes",
       {},
       {{"INLET_TEMP"}},
       {{"INLET_TEMP", 'N'}, {"COIL_OUTLET_TEMP", 'N'}},
       false},
      {"an estimate moves nothing",
       {},
       {{"EFFL_TEMP", 900, 0}},
       {{"EFFL_TEMP", 'B'}, {"COIL_OUTLET_TEMP", 'N'}},
       false},
  };
  for (const auto& r : rows) {
    HostBlock b;
    const std::string err = run(b, r.setup, r.entries);
    for (const auto& [name, code] : r.codes)
      EXPECT_EQ(b.spec_of(name), code) << r.what << ": " << name;
    EXPECT_EQ(err.empty(), !r.warns) << r.what << "\n" << err;
    // Slots count from 1 in entry order, so entry n lands in slot n + 1. Estimates take a slot as
    // well.
    for (std::size_t n = 0; n < r.entries.size(); ++n) {
      EXPECT_EQ(b.ispecvar(static_cast<int64_t>(n) + 1), b.find(r.entries[n].name)) << r.what;
    }
  }
}

// Here the name is known but belongs to no group under the given setup. EFFL_PRES, for instance,
// is accepted with ntles 1 and ivent 1 in the test above, and refused here with ivent 0.
TEST(Specs, VariablesOutsideEveryGroupCannotBeSpecified) {
  struct Row {
    const char* what;
    Config setup;
    const char* name;
  };
  const Row rows[] = {
      {"one exchanger is not prefixed", {1}, "TLE_OUTLET_TEMP"},
      {"pressure without a venturi", {1, 0}, "EFFL_PRES"},
      {"pressure with a venturi after a convection section", {1, -1, 2}, "EFFL_PRES"},
      {"a feed total", {}, "TOTAL_HC_RATE"},
  };
  for (const auto& r : rows) {
    HostBlock b;
    const std::string err = run(b, r.setup, {{r.name, 5.0}});
    // Equality, not a search: the warning must be the only text written.
    EXPECT_EQ(err, cannot_specify(r.name)) << r.what;
    EXPECT_EQ(b.spec_of(r.name), 'B') << r.what;
    // The value is still an estimate of the variable.
    EXPECT_EQ(b.ispecvar(1), b.find(r.name)) << r.what;
    EXPECT_EQ(b.specval(1), 5.0) << r.what;
  }
}

// An unknown name does not make the definition fail; run still expects define to return 0.
TEST(Specs, UnknownVariable) {
  HostBlock b;
  const std::string err = run(b, {}, {{"NO_SUCH_VARIABLE", 3.0}});
  EXPECT_EQ(err, warning({"  Unknown variable", "", " " + pad65("NO_SUCH_VARIABLE"), "",
                          "  Ignoring initialization value."}));
  // The entry keeps its slot, and index 0 there says that it matched no variable.
  EXPECT_EQ(b.ispecvar(1), 0);
}

// Values are stored in SI units: 100 C gives 100 + 273.15 = 373.15, and 3.6 KG/H gives 3.6 / 3600
// = 0.001. The BAR row has flag 0, so estimates are converted too.
TEST(Specs, UnitsConvertEstimatesAndSpecs) {
  struct Row {
    Entry entry;
    double value;
  };
  const Row rows[] = {
      {{"EFFL_TEMP", 100.0, 1, "C"}, 373.15},
      {{"INLET_PRES", 1.0, 0, "BAR"}, 1e5},
      {{"FEED_ETHANE_RATE", 3.6, 1, "KG/H"}, 0.001},
      // A unit text that begins with a blank is no unit.
      {{"EFFL_TEMP", 100.0, 1, " C"}, 100.0},
  };
  for (const auto& r : rows) {
    HostBlock b;
    const std::string err = run(b, {}, {r.entry});
    EXPECT_TRUE(err.empty()) << r.entry.unit << "\n" << err;
    // The tolerance is relative, because the expected values run from 0.001 to 1e5.
    EXPECT_NEAR(b.specval(1), r.value, 1e-9 * std::abs(r.value)) << r.entry.unit;
  }
}

// The warning must reach both the error unit and standard output, so the capture has to begin
// before the definition runs.
TEST(Specs, InvalidUnitsWarnAndTheValueStaysAsGiven) {
  HostBlock b;
  testing::internal::CaptureStdout();
  const std::string err = run(b, {}, {{"EFFL_TEMP", 100.0, 1, "FURLONG"}});
  // Text still held in the host's units would be missing from the capture, so they are flushed
  // before it is read.
  furnace_host::flush_units();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string box = warning({"  Invalid Units (FURLONG) for ", "", " EFFL_TEMP"});
  EXPECT_NE(err.find(box), std::string::npos) << err;
  EXPECT_NE(out.find(box), std::string::npos) << out;
  EXPECT_EQ(b.specval(1), 100.0);
  EXPECT_EQ(b.ispecvar(1), b.find("EFFL_TEMP"));
  // The bad unit affects only the conversion; the specification still moves to the variable.
  EXPECT_EQ(b.spec_of("EFFL_TEMP"), 'N');
}

// Reads the table with 1-based exchanger k and quantity q (1 temperature, 2 pressure, 3 rate). The
// exchanger runs fastest, so tw(2, 3) is element 2 * 3 + 1 = 7.
double tw(int k, int q) { return ZUB_TLEWATER[(q - 1) * 3 + (k - 1)]; }

TEST(Specs, BoilerWaterEntries) {
  // The long decimals are 314.7 and 12.6 rounded to single precision and widened, which lets the
  // defaults be compared exactly.
  constexpr double kTemp = 314.70001220703125, kPres = 106.0, kRate = 12.600000381469727;
  struct Row {
    const char* what;
    std::vector<Entry> entries;
    std::map<std::pair<int, int>, double> expected;
  };
  // An unprefixed entry fills only exchangers not set by a prefixed one. With PRI at 1 and then
  // the plain name at 2, exchanger 1 keeps 1 while 2 and 3 get 2. In the fallback row, XYZ follows
  // SEC and so sets exchanger 2, and ABCD follows a TEMP entry and so sets a temperature.
  const Row rows[] = {
      {"defaults", {}, {{{1, 1}, kTemp}, {{3, 2}, kPres}, {{2, 3}, kRate}}},
      {"prefixed first wins over unprefixed",
       {{"PRI_TLE_BOILER_WATER_TEMP", 1}, {"TLE_BOILER_WATER_TEMP", 2}},
       {{{1, 1}, 1}, {{2, 1}, 2}, {{3, 1}, 2}, {{1, 2}, kPres}}},
      {"prefixed later overrides unprefixed",
       {{"TLE_BOILER_WATER_RATE", 7}, {"PRI_TLE_BOILER_WATER_RATE", 8}},
       {{{1, 3}, 8}, {{2, 3}, 7}, {{3, 3}, 7}}},
      {"values stored as read, whatever the unit or flag",
       {{"TER_TLE_BOILER_WATER_PRES", 40, 0, "BAR"}},
       {{{3, 2}, 40}, {{1, 2}, kPres}}},
      {"unknown prefix takes the last exchanger, unknown word the last quantity",
       {{"SEC_TLE_BOILER_WATER_PRES", 30},
        {"XYZ_TLE_BOILER_WATER_TEMP", 31},
        {"TER_TLE_BOILER_WATER_ABCD", 32}},
       {{{2, 2}, 30}, {{2, 1}, 31}, {{3, 1}, 32}, {{1, 1}, kTemp}}},
      {"a prefixed exchanger SPEC is remembered too",
       {{"TER_TLE_DUTY", 5}, {"XYZ_TLE_BOILER_WATER_RATE", 9}},
       {{{3, 3}, 9}, {{1, 3}, kRate}}},
      {"an unknown prefix with nothing to fall back on sets nothing",
       {{"XYZ_TLE_BOILER_WATER_TEMP", 1}},
       {{{1, 1}, kTemp}, {{2, 1}, kTemp}, {{3, 1}, kTemp}}},
  };
  for (const auto& r : rows) {
    HostBlock b;
    const std::string err = run(b, {3}, r.entries);
    EXPECT_TRUE(err.empty()) << r.what << "\n" << err;
    for (const auto& [kq, v] : r.expected) {
      EXPECT_EQ(tw(kq.first, kq.second), v)
          << r.what << ": TW(" << kq.first << "," << kq.second << ")";
    }
    // Boiler-water entries go to the table and not to a block variable, so their slots hold 0. The
    // TER_TLE_DUTY entry is an ordinary variable and is left out of this check.
    for (std::size_t n = 0; n < r.entries.size(); ++n) {
      if (r.entries[n].name.find("BOILER") != std::string::npos) {
        EXPECT_EQ(b.ispecvar(static_cast<int64_t>(n) + 1), 0) << r.what;
      }
    }
  }
}

// The last quantity word outlives the block that read it: XXXX in the second block falls back on
// RATE from the first, and 21 lands in quantity 3.
TEST(Specs, BoilerWaterQuantityIsRememberedAcrossBlocks) {
  {
    HostBlock b;
    run(b, {3}, {{"TLE_BOILER_WATER_RATE", 20}});
    EXPECT_EQ(tw(2, 3), 20);
  }
  HostBlock b;
  run(b, {3}, {{"SEC_TLE_BOILER_WATER_XXXX", 21}});
  EXPECT_EQ(tw(2, 3), 21);
  // The first block's 20 is gone from the table, so the values return to their defaults while the
  // remembered quantity carries over.
  EXPECT_EQ(tw(1, 3), 12.600000381469727);
}

}  // namespace
