// Units of measure of the host: unit texts, classes, the conversions the block
// asks for, and how failures are reported.
#include "units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "furnace_host/host.h"
#include "host_api.h"

namespace {

namespace u = furnace_host::units;

// The two lengths go by value after the pointers, one for the text and one for the 40-character
// label field. The handle starts at -1, so a 0 seen by a test was written by the call and is not
// the initial value.
int64_t def(const std::string& text, int64_t* status = nullptr, std::string* work = nullptr) {
  char buf[40];
  int64_t handle = -1, st = 0;
  TEQ_EUCDEF(text.data(), buf, &handle, &st, static_cast<huv_len>(text.size()), 40);
  if (status) *status = st;
  // The label is a fixed field filled with blanks, not a terminated string, so all 40 characters
  // are copied by count and the tests can compare the padding too.
  if (work) *work = std::string(buf, 40);
  return handle;
}

// As in def, the start value -1 tells an index of 0, the mark of a text that names no unit, from a
// call that wrote nothing.
int64_t index(const std::string& text, int64_t* status = nullptr) {
  int64_t i = -1, st = 0;
  TEQ_EUCINDEX(text.data(), &i, &st, static_cast<huv_len>(text.size()));
  if (status) *status = st;
  return i;
}

struct Conv {
  double scale, offset;
  int64_t status;
};

// Entries and roles run in parallel, and the count is taken from entries, so roles must be at
// least as long. An entry with role 1 multiplies the scale and one with role 0 divides it: for
// KG/H, the handle (kg/s, factor 1) over the index (factor 1/3600) gives 3600.
Conv conv(const std::vector<int64_t>& entries, const std::vector<int64_t>& roles) {
  // Scale and offset start at -1, which no test expects, so a call that leaves them unwritten
  // shows up as a failure.
  Conv c{-1, -1, 0};
  const auto k = static_cast<int64_t>(entries.size());
  const int64_t std_unit = 0, err_unit = 0;
  TEQ_EUCCONV(entries.data(), roles.data(), &k, &c.scale, &c.offset, &std_unit, &err_unit,
              &c.status);
  return c;
}

// Takes a value in the unit of the text to the host's internal unit: the index names the unit
// given and the handle the internal unit of the same dimension. The helpers assign the status, so
// st holds def's result when TEQ_EUCX receives it.
double eucx(const std::string& text, double value, int64_t* status = nullptr) {
  int64_t st = 0;
  const int64_t i = index(text, &st);
  const int64_t h = def(text, &st);
  double out = 0;
  TEQ_EUCX(&i, &h, &value, &out, &st);
  if (status) *status = st;
  return out;
}

// The tolerance is relative for wanted values above 1 and an absolute 1e-12 below, which lets zero
// offsets be compared. For 8.64e7 it allows 8.64e-5.
void expect_rel(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::abs(want))) << what;
}

// Restores the host setting EXE after a test that changes it.
class UnitsOfMeasure : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has left the test body early, so a test that stops with EXE at 0 does
  // not change the internal length unit for the next one.
  void TearDown() override { furnace_host::set_int("EXE", 1); }
};

// The conversions the block computes once per block, in its order, with
// furnace value = host value * scale + offset.
struct BlockUnitData {
  // Filled in a fixed order; the test pairs each element with its expected row by position alone.
  std::vector<Conv> uconv;
  Conv molar_to_mass, enthalpy_flow;
};

// The argument only picks the length and time texts. The caller must already have set EXE to
// match, because def and index work against the host's current setting.
BlockUnitData block_unit_data(bool exe_si) {
  const std::string len = exe_si ? "M" : "MM";
  const std::string time = exe_si ? "S" : "DAY";
  BlockUnitData d;
  for (const char* text : {"KG/H", "KMOL/H", "C", "KG/CM2", "KCAL/H M2 C", "M2", "KCAL/H"}) {
    // The handle has role 1 and the index role 0, so the scale goes from the host's internal unit
    // to the unit of the text. For C this gives scale 1 and offset -273.15.
    d.uconv.push_back(conv({def(text), index(text)}, {1, 0}));
  }
  // Heat flux is built from two units instead of one text: W/m2 over (kcal/h)/m2. The areas cancel
  // and 1/1.163, about 0.86, remains.
  d.uconv.push_back(conv({def("KCAL/H"), def("M2"), index("KCAL/H"), index("M2")}, {1, 0, 0, 1}));
  d.uconv.push_back(conv({index(len), index("M")}, {1, 0}));
  // Length over time in host units, divided by mm over day. With EXE 1 that is 1 / 1 / 1e-3 *
  // 86400 = 8.64e7; with EXE 0 both pairs are the same and the scale is 1.
  d.uconv.push_back(conv({index(len), index(time), index("MM"), index("DAY")}, {1, 0, 0, 1}));
  d.molar_to_mass = conv({def("M LB/H"), def("LBMOL/H")}, {0, 1});
  // Three handles: molar flow times molar enthalpy over heat flow. A handle stands for the
  // internal unit and not for its text, so the M and MM multipliers drop out and
  // (kmol/s)(J/kmol)/W is 1.
  d.enthalpy_flow = conv({def("MM BTU/H"), def("LBMOL/H"), def("M BTU/LBMOL")}, {0, 1, 1});
  return d;
}

TEST_F(UnitsOfMeasure, BlockConversionsFromSIHostUnits) {
  for (const bool exe_si : {true, false}) {
    furnace_host::set_int("EXE", exe_si ? 1 : 0);
    const auto d = block_unit_data(exe_si);
    const double kcal_h = 4186.8 / 3600.0;  // W
    const struct {
      double scale, offset;
      const char* what;
    } want[] = {
        {3600.0, 0.0, "kg/s to kg/h"},
        {3600.0, 0.0, "kmol/s to kmol/h"},
        {1.0, -273.15, "K to C"},
        {1.0 / 98066.5, 0.0, "Pa to kg/cm2"},
        {1.0 / kcal_h, 0.0, "W/m2 K to kcal/h m2 C"},
        {1.0, 0.0, "m2 to m2"},
        {1.0 / kcal_h, 0.0, "W to kcal/h"},
        {1.0 / kcal_h, 0.0, "W/m2 to kcal/h m2"},
        {exe_si ? 1.0 : 1e-3, 0.0, "coke thickness to m"},
        {exe_si ? 86400.0 / 1e-3 : 1.0, 0.0, "coking rate to mm/day"},
    };
    // An ASSERT, since the loop below reads want with the index of uconv and must not run past its
    // end.
    ASSERT_EQ(d.uconv.size(), std::size(want));
    for (std::size_t i = 0; i < d.uconv.size(); ++i) {
      const std::string what = std::string(want[i].what) + (exe_si ? " (EXE 1)" : " (EXE 0)");
      EXPECT_EQ(d.uconv[i].status, 0) << what;
      expect_rel(d.uconv[i].scale, want[i].scale, what);
      expect_rel(d.uconv[i].offset, want[i].offset, what);
    }
    // With SI inside, moles x molecular weight is mass and moles x molar
    // enthalpy is heat flow: both host factors are 1.
    expect_rel(d.molar_to_mass.scale, 1.0, "molar-to-mass factor");
    expect_rel(d.enthalpy_flow.scale, 1.0, "enthalpy-flow factor");
    EXPECT_EQ(d.molar_to_mass.status + d.enthalpy_flow.status, 0);
  }
}

TEST_F(UnitsOfMeasure, ValuesInAUnitToTheHostsInternalUnit) {
  const double psi = 6894.757293168361, atm = 101325.0, lb = 0.45359237, btu = 1055.05585262;
  // Each row gives a value in the unit, the wanted internal value and the EXE setting it holds
  // for. Gauge pressures add one atmosphere. For M LB/H, 3.6 thousand pounds per hour is 1 lb/s,
  // or 0.45359237 kg/s; for M/S with EXE 0, 1 m/s is 1000 mm times 86400 s, or 8.64e7 mm/day.
  const struct {
    const char* unit;
    double value, want;
    int64_t exe;
  } cases[] = {
      {"C", 850.0, 1123.15, 1},
      {"K", 300.0, 300.0, 1},
      {"F", 32.0, 273.15, 1},
      {"R", 491.67, 273.15, 1},
      {"PA", 5.0, 5.0, 1},
      {"KPA", 250.0, 250e3, 1},
      {"BAR", 2.0, 2e5, 1},
      {"BARA", 2.0, 2e5, 1},
      {"BARG", 1.0, 1e5 + atm, 1},
      {"PSIA", 14.0, 14.0 * psi, 1},
      {"PSIG", 100.0, 100.0 * psi + atm, 1},
      {"KG/CM2", 2.1, 2.1 * 98066.5, 1},
      {"KG/CM2G", 1.0, 98066.5 + atm, 1},
      {"KG/H", 3600.0, 1.0, 1},
      {"KG/S", 2.0, 2.0, 1},
      {"T/H", 36.0, 10.0, 1},
      {"LB/H", 3600.0, lb, 1},
      {"M LB/H", 3.6, lb, 1},
      {"KMOL/H", 7200.0, 2.0, 1},
      {"LBMOL/H", 3600.0, lb, 1},
      {"KW", 10.0, 1e4, 1},
      {"MW", 2.5, 2.5e6, 1},
      {"GJ/H", 3.6, 1e6, 1},
      {"KCAL/H", 3600.0, 4186.8, 1},
      {"MM BTU/H", 3.6, 1e6 * btu / 1000.0, 1},
      {"BTU/h", 3600.0, btu, 1},
      {"M BTU/LBMOL", 1.0, 1e3 * btu / lb, 1},
      {"FT3/LBMOL", 1.0, 0.3048 * 0.3048 * 0.3048 / lb, 1},
      {"KCAL/H M2 C", 1.0, 4186.8 / 3600.0, 1},
      {"BTU/H FT2 F", 1.0, btu / 3600.0 / (0.3048 * 0.3048) / (5.0 / 9.0), 1},
      {"PCT", 12.5, 0.125, 1},
      {"MM", 5.0, 0.005, 1},
      {"MM", 5.0, 5.0, 0},
      {"IN", 1.0, 0.0254, 1},
      {"IN", 1.0, 25.4, 0},
      {"M", 0.002, 2.0, 0},
      {"MM/DAY", 86.4, 1e-6, 1},
      {"M/S", 1.0, 8.64e7, 0},
      {"M2", 3.0, 3.0, 0},  // only lengths and length rates follow EXE
  };
  for (const auto& c : cases) {
    // Set for every row before the unit is looked up, so no row depends on the one before it.
    furnace_host::set_int("EXE", c.exe);
    int64_t status = 0;
    const double got = eucx(c.unit, c.value, &status);
    EXPECT_EQ(status, 0) << c.unit;
    expect_rel(got, c.want, std::string(c.unit) + " EXE " + std::to_string(c.exe));
  }
}

TEST_F(UnitsOfMeasure, ScaleAndOffsetGoBothWays) {
  // host -> furnace with [DEF, INDEX] roles [1, 0]; furnace -> host with [0, 1].
  for (const char* text : {"C", "F", "PSIG", "KG/CM2G"}) {
    const auto to_furnace = conv({def(text), index(text)}, {1, 0});
    // Swapping the roles must give the inverse, offset included. For F the way out is scale 1.8
    // and offset -459.67, so 1234.5 K becomes 1762.43 F, and the way back must return 1234.5.
    const auto to_host = conv({def(text), index(text)}, {0, 1});
    const double host = 1234.5;
    const double furnace = host * to_furnace.scale + to_furnace.offset;
    expect_rel(furnace * to_host.scale + to_host.offset, host, text);
    // Ties the two services together: TEQ_EUCX must agree with the scale and offset of
    // TEQ_EUCCONV.
    expect_rel(eucx(text, furnace), host, text);
  }
}

TEST_F(UnitsOfMeasure, ClassesOfUnitTexts) {
  // The class follows more than the dimension: C and DELC are both temperatures but differ in
  // class (22 and 31). KG/KG cancels and lands with PCT and FRAC in 85. KG M is a valid unit of no
  // listed class, which gives 999 with status 0.
  const std::pair<const char*, int64_t> cases[] = {
      {"KG/H", 10},    {"LB/H", 10},        {"M LB/H", 10},  {"T/H", 10},      {"KMOL/H", 11},
      {"LBMOL/H", 11}, {"KW", 13},          {"KCAL/H", 13},  {"MM BTU/H", 13}, {"BTU/h", 13},
      {"GJ/H", 13},    {"KCAL/H M2 C", 16}, {"W/M2 K", 16},  {"M", 17},        {"MM", 17},
      {"IN", 17},      {"KG/CM2", 20},      {"PSIG", 20},    {"BARA", 20},     {"C", 22},
      {"F", 22},       {"K", 22},           {"MM/DAY", 25},  {"DELC", 31},     {"M BTU/LBMOL", 39},
      {"KJ/KMOL", 39}, {"FT3/LBMOL", 43},   {"M3/KMOL", 43}, {"W/K", 50},      {"KCAL/H M2", 80},
      {"M2", 1},       {"PCT", 85},         {"FRAC", 85},    {"KG/KG", 85},    {"S", 101},
      {"DAY", 101},    {"KG M", 999},
  };
  for (const auto& [text, want] : cases) {
    int64_t cls = -1, status = 0;
    TEQ_EUCCLASS(text, &cls, &status, static_cast<huv_len>(std::string(text).size()));
    EXPECT_EQ(cls, want) << text;
    EXPECT_EQ(status, 0) << text;
  }
}

TEST_F(UnitsOfMeasure, UnitTextSyntax) {
  // Both texts of a pair must parse to the same factor and dimension. Everything after the first
  // slash stays in the denominator, so further slashes change nothing: KCAL/H M2 C equals
  // KCAL/H/M2/C. M2/KM is 1/1000 m, hence MM.
  const std::pair<const char*, const char*> same[] = {
      {"kg/h", "KG/H"},
      {"KG / H", "KG/H"},
      {"  KG/H  ", "KG/H"},
      {"W/(M2 K)", "W/M2 K"},
      {"W/M2/K", "W/M2 K"},
      {"W/M^2 K", "W/M2 K"},
      {"M LB/H", "KLB/H"},
      {"MM BTU/H", "MMBTU/H"},
      {"MM", "M2/KM"},
      {"KG*M/S2", "KG M S-2"},
      {"1/S", "S-1"},
      {"KCAL/H M2 C", "KCAL/H/M2/C"},
      {"KCAL/H M2 C", "KCAL/H M2 DELC"},
  };
  for (const auto& [a, b] : same) {
    const auto ua = u::parse(a), ub = u::parse(b);
    // Must stop the test here, because both optionals are dereferenced next.
    ASSERT_TRUE(ua && ub) << a << " / " << b;
    expect_rel(ua->factor, ub->factor, std::string(a) + " = " + b);
    EXPECT_EQ(ua->dims, ub->dims) << a << " / " << b;
  }
  // "M" and "MM" are multipliers only before a blank at the start.
  expect_rel(u::parse("M")->factor, 1.0, "M alone is the metre");
  expect_rel(u::parse("MM")->factor, 1e-3, "MM alone is the millimetre");
  expect_rel(u::parse("MM/DAY")->factor, 1e-3 / 86400.0, "MM/DAY");
  expect_rel(u::parse("W/M K")->factor, 1.0, "M in the denominator is the metre");
  EXPECT_EQ(u::parse("W/M K")->unit_class, u::kClassThermalConductivity);
  // Offsets only for a text that is one affine unit.
  EXPECT_EQ(u::parse("C")->offset, 273.15);
  // Within a compound unit C is a temperature difference, so the 273.15 of C alone must not
  // appear.
  EXPECT_EQ(u::parse("KCAL/H M2 C")->offset, 0.0);
  EXPECT_EQ(u::parse("PSIG")->offset, 101325.0);
}

TEST_F(UnitsOfMeasure, HandlesAndIndicesAreDistinct) {
  const int64_t h = def("KG/H"), i = index("KG/H");
  // Handles start at kHandleBase and indices lie between 0 and it, so TEQ_EUCCONV can take both in
  // one list and tell them apart by value.
  EXPECT_GE(h, u::kHandleBase);
  EXPECT_GT(i, 0);
  EXPECT_LT(i, u::kHandleBase);
  EXPECT_EQ(def("LB/H"), h) << "one handle per dimension: the internal unit";
  EXPECT_EQ(def("KG/S"), h);
  EXPECT_EQ(index("kg / h"), i) << "one index per unit text, however written";
  EXPECT_NE(index("LB/H"), i);
  EXPECT_NE(def("KMOL/H"), h);
  // The handle stands for kg/s: [DEF, INDEX(KG/S)] is the identity.
  const auto c = conv({h, index("KG/S")}, {1, 0});
  expect_rel(c.scale, 1.0, "handle is the internal unit");
  std::string work;
  def("kcal/h m2 c", nullptr, &work);
  // The label is the normalised text: 11 characters in upper case, then 29 blanks to fill the
  // field of 40.
  EXPECT_EQ(work, "KCAL/H M2 C" + std::string(29, ' '));
  char label[12];
  int64_t handle = 0, status = 0;
  TEQ_EUCDEF("M BTU/LBMOL", label, &handle, &status, 11, 12);
  EXPECT_EQ(std::string(label, 12), "M BTU/LBMOL ");
  TEQ_EUCDEF("FT3/LBMOL", label, &handle, &status, 9, 4);
  EXPECT_EQ(std::string(label, 4), "FT3/") << "the label is cut to its field";
  EXPECT_EQ(status, 0);
}

TEST_F(UnitsOfMeasure, UnknownUnitsAreCountedErrors) {
  // Among these are a slash with nothing after it, powers 0 and 99, a leading number and one
  // unknown word after valid ones. A single bad part makes the whole text no unit.
  for (const std::string bad : {"KG/HX", "", "   ", "FOO", "M/", "M0", "M99", "5 KG", "\x01\xff",
                                "M LB /", "KG/H M2 C X"}) {
    int64_t status = 0;
    EXPECT_EQ(index(bad, &status), 0) << bad;
    EXPECT_EQ(status, 1) << bad;
    std::string work;
    EXPECT_EQ(def(bad, &status, &work), 0) << bad;
    EXPECT_EQ(status, 1) << bad;
    EXPECT_EQ(work, std::string(40, ' '));
    int64_t cls = -1;
    // Reset because TEQ_EUCCLASS is called directly here; the 1 left by def would otherwise hide
    // whether this call reported anything.
    status = 0;
    TEQ_EUCCLASS(bad.data(), &cls, &status, static_cast<huv_len>(bad.size()));
    EXPECT_EQ(status, 1) << bad;
    EXPECT_EQ(cls, 0) << bad;
  }
}

// Repeated powers multiply past the range of doubles: a factor that is
// infinite, zero or subnormal converts nothing, so the text names no unit.
TEST_F(UnitsOfMeasure, FactorsOutOfRangeAreNoUnits) {
  // GJ is 1e9 J, so GJ9 has the factor 1e81: four of them reach 1e324, above the largest double
  // (about 1.8e308), and their reciprocal 1e-324 falls below the smallest subnormal. Three give
  // 1e243, which still fits.
  std::string twelve_g9;
  for (int i = 0; i < 12; ++i) twelve_g9 += "G9 ";
  for (const std::string& bad :
       {std::string("GJ9 GJ9 GJ9 GJ9"), twelve_g9, std::string("1/GJ9 GJ9 GJ9 GJ9"),
        std::string("UM9 UM9 UM9 UM9 UM9 UM9")}) {
    std::string error;
    EXPECT_FALSE(u::parse(bad, &error).has_value()) << bad;
    EXPECT_NE(error.find("outside the range of numbers"), std::string::npos) << error;
    int64_t status = 0;
    EXPECT_EQ(index(bad, &status), 0) << bad;
    EXPECT_EQ(status, 1) << bad;
  }
  // Large but finite factors stay units.
  EXPECT_TRUE(u::parse("GJ9 GJ9 GJ9").has_value());
  // A product of entries that leaves the range is a counted error, not infinity.
  const int64_t big = index("GJ9 GJ9 GJ9");
  // Each entry is valid alone, but two of them already multiply to 1e486, so the range must be
  // checked on the product as well.
  const Conv c = conv({big, big, big, big}, {1, 1, 1, 1});
  EXPECT_EQ(c.status, 1);
  EXPECT_TRUE(std::isfinite(c.scale));
}

// The host's internal unit of every dimension (every class, and dimensions of
// no class with powers beyond what one word carries) reads back to the same
// dimension with the factor 1: SI, or mm and mm/day with EXE not 1.
TEST_F(UnitsOfMeasure, EveryInternalUnitTextReadsBackToItself) {
  std::vector<u::Dims> dims;
  // Exponents stand in the order kg, m, s, K, kmol. The grid covers small powers of each,
  // including the dimensionless case of all zeros.
  for (int kg = -2; kg <= 2; ++kg)
    for (int m = -3; m <= 3; ++m)
      for (int s = -3; s <= 3; ++s)
        for (int k = -1; k <= 1; ++k)
          for (int mol = -1; mol <= 1; ++mol) dims.push_back(u::Dims{{kg, m, s, k, mol}});
  for (const auto& d :
       {u::Dims{{5, 10, -10, 0, 0}}, u::Dims{{0, 1, 2, -1, 0}}, u::Dims{{0, 19, 0, 0, 0}},
        u::Dims{{0, -12, 0, 0, 3}}, u::Dims{{1, 1, 0, 0, 0}}, u::Dims{{0, 1, 0, 0, 1}}}) {
    dims.push_back(d);
  }
  for (bool exe_si : {true, false}) {
    for (const auto& d : dims) {
      const std::string text = u::internal_text(d, exe_si);
      std::string error;
      const auto back = u::parse(text, &error);
      ASSERT_TRUE(back.has_value()) << text << ": " << error;
      EXPECT_EQ(back->dims, d) << text;
      EXPECT_EQ(back->offset, 0.0) << text;
      // Only length and length per time have mm-based internal texts when EXE is not 1. Their
      // factors to SI are not 1, so they skip the factor check but still have to match in
      // dimension and offset.
      const bool mm = !exe_si && (d == u::Dims{{0, 1, 0, 0, 0}} || d == u::Dims{{0, 1, -1, 0, 0}});
      if (!mm) {
        // Compared exactly, without a tolerance: internal texts are built from base units, and no
        // rounding may creep in.
        EXPECT_EQ(back->factor, 1.0) << text;
      }
      EXPECT_EQ(u::normalise(text), text) << "internal texts are normalised";
    }
  }
  EXPECT_EQ(u::internal_text(u::Dims{{0, 1, 2, -1, 0}}, true), "S2 M/K");
  // One word carries a single digit of power, so larger ones are split: m to the 10th becomes M9
  // M, and s to the -10th becomes S9 S after the slash.
  EXPECT_EQ(u::internal_text(u::Dims{{5, 10, -10, 0, 0}}, true), "KG5 M9 M/S9 S");
}

TEST_F(UnitsOfMeasure, BadConversionRequests) {
  // Valid partners for the bad entries below, so that each case fails for its one stated reason.
  const int64_t kgh = index("KG/H"), h = def("KG/H");
  const struct {
    std::vector<int64_t> entries, roles;
    const char* what;
  } cases[] = {
      {{0, kgh}, {1, 0}, "entry 0, as a failed definition leaves it"},
      {{h, 999999}, {1, 0}, "an index never given"},
      {{u::kHandleBase + 999999, kgh}, {1, 0}, "a handle never given"},
      {{-5, kgh}, {1, 0}, "a negative entry"},
      {{h, kgh}, {1, 2}, "a role neither 1 nor 0"},
  };
  for (const auto& c : cases) {
    const auto r = conv(c.entries, c.roles);
    EXPECT_EQ(r.status, 1) << c.what;
    // A refused request returns the identity, scale 1 and offset 0, so a caller that applies it
    // anyway leaves its values unchanged.
    EXPECT_EQ(r.scale, 1.0) << c.what;
    EXPECT_EQ(r.offset, 0.0) << c.what;
  }
  const int64_t minus = -1, std_unit = 0, err_unit = 0;
  double scale = 0, offset = 0;
  int64_t status = 0;
  // With a count below zero there is nothing to read, so the lists may be null; the count has to
  // be checked before either is touched.
  TEQ_EUCCONV(nullptr, nullptr, &minus, &scale, &offset, &std_unit, &err_unit, &status);
  EXPECT_EQ(status, 1) << "a negative entry count";
  const auto empty = conv({}, {});
  EXPECT_EQ(empty.status, 0) << "no entries: the empty product";
  EXPECT_EQ(empty.scale, 1.0);
}

TEST_F(UnitsOfMeasure, ConversionOfAValueThatHasNoUnit) {
  // Index or handle 0 (what a failed definition leaves, already counted): the
  // value stays as given and nothing more is counted.
  const int64_t zero = 0, h = def("C"), i = index("C"), mass = def("KG/H");
  const double in = 850.0;
  // Starts at 0, so an output of 850 shows that the call copied the input through.
  double out = 0;
  int64_t status = 0;
  TEQ_EUCX(&zero, &h, &in, &out, &status);
  EXPECT_EQ(out, 850.0);
  TEQ_EUCX(&i, &zero, &in, &out, &status);
  EXPECT_EQ(out, 850.0);
  EXPECT_EQ(status, 0);
  // Units of two quantities do not convert.
  TEQ_EUCX(&i, &mass, &in, &out, &status);
  EXPECT_EQ(out, 850.0);
  // The status is shared by all three calls and was still 0 after the first two, so this 1 comes
  // from the mismatch of temperature and mass flow alone.
  EXPECT_EQ(status, 1);
}

}  // namespace
