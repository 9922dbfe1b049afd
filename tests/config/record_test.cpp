// What the reader leaves in the block instance record: routine kind, options,
// component maps, feeds, configuration files and unit data.
#include <gtest/gtest.h>

#include <cstring>

#include "cfg_harness.h"

namespace cfgtest {
namespace {

// Slots of the block instance record.
constexpr int64_t kIspyro = 62, kIopt = 63, kNkind = 64, kFiles = 66, kNconfig = 69, kNfeeds = 72,
                  kNcompin = 74, kIncomp = 75, kNcompout = 76, kOutcomp = 77, kFeedptr = 78,
                  kFeedcomp = 79, kFeedbasis = 80, kInmap = 83, kOutmap = 84, kUconv = 92,
                  kUconvus = 93, kNspec = 105;

// Copies n integers out of the host's storage. A handle counts from 1 and names the first element,
// so element i sits at index handle + i - 2: with handle 101, elements 1 to 3 are at indices 100
// to 102. The caller must know the length, as nothing here checks it against what was stored.
std::vector<int64_t> ints(int64_t handle, int64_t n) {
  std::vector<int64_t> v;
  for (int64_t i = 1; i <= n; ++i) v.push_back(HUV_PLEX[handle + i - 2]);
  return v;
}

// Real values share the storage of the integers, so their bytes are copied with memcpy. Assigning
// the elements one by one would convert the integer bit patterns to numbers instead of reading the
// stored doubles.
std::vector<double> doubles(int64_t handle, int64_t n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  std::memcpy(v.data(), &HUV_PLEX[handle - 1], static_cast<std::size_t>(n) * sizeof(double));
  return v;
}

// Here the handle counts characters, not elements: the storage is first viewed as bytes and the
// offset is added after that. Handle 801 therefore starts at byte 800, where ints would start at
// element 800.
std::string text(int64_t handle, int64_t n) {
  return {reinterpret_cast<const char*>(HUV_PLEX) + handle - 1, static_cast<std::size_t>(n)};
}

// Gives a name the form it has in the record: padded with blanks to 128 characters, without a
// terminator. A longer name would be cut to 128.
std::string field128(const std::string& s) {
  std::string f = s;
  f.resize(128, ' ');
  return f;
}

// Reads from the source tree, so these tests depend on the contents of the example files as well
// as on the code.
std::string example(const char* name) {
  return slurp(fs::path(FURNACE_SOURCE_DIR) / "examples" / name);
}

// A routine name as written in the text and the kind number it must select.
struct KindCase {
  const char* value;
  int64_t ispysub;
  // Test names and failure messages show the case by its value.
  friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.value; }
};

// The pairs of name and kind are the whole input, so the class stays empty.
class RoutineKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(RoutineKind, NameSelectsTheRoutineKindByItsFirstCharacters) {
  // The value is turned into the file's line as it stands, which lets the cases try lower case and
  // extra characters.
  const Outcome run =
      create("FURN1", cfg({std::string("SPYRO SUBROUTINE NAME = ") + GetParam().value}));
  // An ASSERT because the next line reads through the block. Without one the test has to stop
  // here, and the output says why the reader gave none.
  ASSERT_NE(run.block, nullptr) << run.out;
  // The three integers are checked together: the kind, the 13 positions of the base model, and a
  // zero. A name that also changed the model would fail.
  EXPECT_EQ(ints(run.block->slot(kIspyro), 3), (std::vector<int64_t>{GetParam().ispysub, 13, 0}));
}

// Chosen for names that share a beginning. UASSPY is kind 4 and UASSPY7 kind 5, so the longer name
// has to be told apart before the shorter one is accepted. USRSPYX, SPY7A and spyro7g show that
// further characters are ignored, and the lower-case names that case is too.
INSTANTIATE_TEST_SUITE_P(Cfg, RoutineKind,
                         ::testing::Values(KindCase{"USRRAD", 1}, KindCase{"PY_USRRAD", 2},
                                           KindCase{"usrkti6", 3}, KindCase{"USRSPYX", 3},
                                           KindCase{"UASSPY", 4}, KindCase{"UASSPY7", 5},
                                           KindCase{"SPY7A", 5}, KindCase{"spyro7g", 5}));

TEST(Record, KineticModelSevenTurnsSpyro7IntoThe213PositionModel) {
  // Uses the shipped example because a full map for this model is long.
  const Outcome run =
      create_at((fs::path(FURNACE_SOURCE_DIR) / "examples" / "SPYRO7.CFG").string(), "SPYRO7");
  ASSERT_NE(run.block, nullptr) << run.out;
  // Kind 6 where SPYRO7 alone gives 5: the kinetic model line changes both the kind and the number
  // of positions.
  EXPECT_EQ(ints(run.block->slot(kIspyro), 3), (std::vector<int64_t>{6, 213, 0}));
  const auto outmap = ints(run.block->slot(kOutmap), 213);
  // Stops at position 212 on purpose. The map has to cover 212 positions, and nothing is claimed
  // about the 213th.
  for (int p = 0; p < 212; ++p) EXPECT_GT(outmap[p], 0) << "position " << p + 1;
}

TEST(Record, CokeProfileSetsTheFourthOption) {
  // "Stanford" shares only the letters STAN with STANDARD and still counts as standard, and
  // "USERDEFINED" passes for USER. The value is therefore recognised by its beginning, not as a
  // whole word.
  for (const auto& [value, expected] :
       {std::pair{"standard", 0}, std::pair{"USERDEFINED", 1}, std::pair{"Stanford", 0}}) {
    const Outcome run = create("FURN1", cfg({std::string("COKE PROFILE = ") + value}));
    ASSERT_NE(run.block, nullptr) << run.out;
    // The first three options are compared as well, so a coke profile that disturbed a neighbour
    // would show.
    EXPECT_EQ(ints(run.block->slot(kIopt), 4), (std::vector<int64_t>{5, 0, 0, expected})) << value;
  }
}

TEST(Record, InletMapTakesNamesIndicesAndTenCharacterPrefixes) {
  // 130-entry table: C2H6 is entry 5, index 8 is propane, H2O entry 126;
  // NAPHTHALENE is compared on ten characters (alias NAPHTHALEN, entry 37).
  std::string text = example("ETHANE.CFG");
  // The example must contain this keyword. Otherwise find returns npos and the replace below
  // throws.
  const auto at = text.find("INLET STREAM COMPONENTS");
  // The length runs up to the line break but leaves it out, so the new list takes the place of one
  // line and the next keyword keeps its own.
  text.replace(at, text.find('\n', at) - at,
               "INLET STREAM COMPONENTS = ETHANE PROPANE ETHYLENE NAPHTHALENE WATER");
  // The second line starts with blanks to continue the map. The pairs mix the two ways of naming
  // an entry: PROPANE by index 8, the others by name.
  text +=
      "INLET COMPONENT MAP = ETHANE C2H6 PROPANE 8 ETHYLENE C2H4\n"
      "    NAPHTHALENE NAPHTHALENE WATER H2O\n";
  const Outcome run = create("ETHMAP", text);
  ASSERT_NE(run.block, nullptr) << run.out;
  // The result follows the order of the inlet list: ETHANE 5, PROPANE 8, ETHYLENE 4, NAPHTHALENE
  // 37, WATER 126.
  EXPECT_EQ(ints(run.block->slot(kInmap), 5), (std::vector<int64_t>{5, 8, 4, 37, 126}));
}

// An outlet map that gives every position 1 to n to PYGAS by index, a few
// pairs per line.
std::vector<std::string> pygas_by_index(int n) {
  std::vector<std::string> lines = {"OUTLET COMPONENT MAP ="};
  for (int i = 1; i <= n; ++i) {
    // Opens a line at positions 1, 7, 13 and so on. For n = 127 that makes 22 lines, the last with
    // position 127 alone.
    if (i % 6 == 1) lines.emplace_back("  ");
    lines.back() += " PYGAS " + std::to_string(i);
  }
  return lines;
}

// One choice of routine and component model, with the table entries that four inlet components
// must get from it.
struct TableCase {
  // Used as the test name without rewriting, so it may hold only letters, digits and underscores.
  const char* label;
  // Test names and failure messages show the case by its label.
  friend void PrintTo(const TableCase& c, std::ostream* os) { *os << c.label; }
  std::vector<std::string> model;  // routine and component-model lines
  int nspycomp;                    // outlet positions the map must cover
  std::string inlet_map;           // pairs for ETHANE, CO, CO2 and WATER
  // In the order of the inlet list, ETHANE, CO, CO2, WATER, however the pairs in inlet_map are
  // arranged.
  std::vector<int64_t> inmap;
};

class KtiTables : public ::testing::TestWithParam<TableCase> {};

// The table follows the routine kind and the component model; a name search
// starts after the entry last accepted and wraps around the table.
TEST_P(KtiTables, InletMapOfEachTable) {
  const auto& c = GetParam();
  // A copy, because the parameter is const and the lists and maps are added to it.
  std::vector<std::string> first = c.model;
  first.push_back("INLET STREAM COMPONENTS = ETHANE CO CO2 WATER");
  // A short list is enough: PYGAS takes the positions, and WATER is there because an outlet stream
  // without it is an error. That WATER has no position of its own draws only a warning.
  first.push_back("OUTLET STREAM COMPONENTS = PYGAS WATER");
  first.push_back("INLET COMPONENT MAP = " + c.inlet_map);
  for (auto& l : pygas_by_index(c.nspycomp)) first.push_back(l);
  // Drops the base component count so that the case's own model line decides, and the base inlet
  // and outlet lines so that the lists and maps above stand alone.
  const Outcome run = create("TABLES", cfg(first, {"NUMBER SPYRO COMP", "INLET", "OUTLET"}));
  ASSERT_NE(run.block, nullptr) << run.out;
  EXPECT_EQ(ints(run.block->slot(kInmap), 4), c.inmap);
}

// Two cases show the search order. With RESERVED given four times, each search goes on after the
// last hit and finds 125, 126, 127, 128. In search_wraps_around, CO takes entry 130, so the search
// for CO2 runs past the end and starts again at the top before it finds 128; C2H6 then wraps once
// more to reach 5. The pairs of routine cases show that the same names lie elsewhere per table:
// WATER is 126 for one and 128 for the other.
INSTANTIATE_TEST_SUITE_P(
    Cfg, KtiTables,
    ::testing::Values(TableCase{"usrspy_128",
                                {"NUMBER SPYRO COMP = 127"},
                                127,
                                "ETHANE C2H6 CO CO CO2 CO2 WATER WATER",
                                {5, 127, 128, 126}},
                      TableCase{"usrrad_128",
                                {"SPYRO SUBROUTINE NAME = USRRAD", "NUMBER SPYRO COMP = 127"},
                                127,
                                "ETHANE C2H6 CO CO CO2 CO2 WATER WATER",
                                {5, 126, 127, 128}},
                      TableCase{"usrspy_124",
                                {"NUMBER SPYRO COMP = 123"},
                                123,
                                "ETHANE 1-BUTENE CO CO CO2 CO2 WATER H2O",
                                {12, 123, 124, 122}},
                      TableCase{"py_usrrad_124",
                                {"SPYRO SUBROUTINE NAME = PY_USRRAD", "NUMBER SPYRO COMP = 123"},
                                123,
                                "ETHANE C2H6 CO CO CO2 CO2 WATER H2O",
                                {5, 122, 123, 124}},
                      TableCase{"reserved_entries_in_turn",
                                {"SPYRO SUBROUTINE NAME = UASSPY", "NUMBER SPYRO COMP = 123"},
                                123,
                                "ETHANE RESERVED CO RESERVED CO2 RESERVED WATER RESERVED",
                                {125, 126, 127, 128}},
                      TableCase{"search_wraps_around",
                                {"NUMBER SPYRO COMP = 127"},
                                127,
                                "CO 130 CO2 CO2 ETHANE C2H6 WATER H2O",
                                {5, 130, 128, 126}},
                      TableCase{"spyro7_213",
                                {"SPYRO SUBROUTINE NAME = SPYRO7", "SPYRO KINETIC MODEL = 7"},
                                212,
                                "ETHANE C2H6 CO CO CO2 CO2 WATER WATER",
                                {5, 212, 213, 211}}),
    [](const auto& case_info) { return std::string(case_info.param.label); });

// Covers both ends of the outlet vector: the entries moved to the front, and the first entry that
// no longer fits.
TEST(Record, OutletMapOfThe13PositionModel) {
  // Positions 1 to 5 are table entries 126 to 130, positions 6 to 13 entries 1 to 8:
  // ETHANE (entry 5) lands at 10, PROPANE (entry 8) at 13; N-BUTANE (entry 9) would be
  // position 14 and is dropped.
  const Outcome run = create(
      "FURN1", cfg({"OUTLET STREAM COMPONENTS = HYDROGEN METHANE ACETYLENE WATER CO CO2 PYGAS "
                    "ETHANE",
                    "    PROPANE N-BUTANE"},
                   {"OUTLET STREAM"},
                   {"OUTLET COMPONENT MAP = WATER H2O  CO CO  CO2 CO2  PYGAS C4S  PYGAS C5PLUS",
                    "   HYDROGEN H2  METHANE CH4  ACETYLENE C2H2  ETHANE C2H6  PROPANE C3H8",
                    "   N-BUTANE NBUTA"}));
  ASSERT_NE(run.block, nullptr) << run.out;
  // The N-BUTANE that gets no position still counts as an outlet component, so ten names are
  // expected, not nine.
  ASSERT_EQ(run.block->slot(kNcompout), 10);
  // Reads 213 places although the model has 13, so that the unused tail can be checked below.
  const auto outmap = ints(run.block->slot(kOutmap), 213);
  // Outlet positions: HYDROGEN 1, METHANE 2, ACETYLENE 3, WATER 4, CO 5, CO2 6, PYGAS 7,
  // ETHANE 8, PROPANE 9, N-BUTANE 10 (in no position).
  const std::vector<int64_t> expected = {4, 5, 6, 7, 7, 1, 2, 3, 0, 8, 0, 0, 9};
  // PYGAS stands twice, as C4S is position 4 and C5PLUS position 5: one outlet component may fill
  // several positions. The zeros at 9, 11 and 12 are positions without a pair.
  EXPECT_EQ(std::vector<int64_t>(outmap.begin(), outmap.begin() + 13), expected);
  // The tail has 213 - 13 = 200 places. A value for N-BUTANE at position 14 would make the count
  // 199.
  EXPECT_EQ(std::count(outmap.begin() + 13, outmap.end(), 0), 200);
}

// Asks the host for the component numbers, so the expected lists can be written as names and do
// not depend on how the host numbers them.
std::vector<int64_t> numbers(const std::vector<std::string>& names) {
  std::vector<int64_t> v;
  for (const auto& n : names) {
    std::string field = n;
    // The name goes over as a field of fixed width padded with blanks. The 12 here and the length
    // in the call below have to change together.
    field.resize(12, ' ');
    int64_t number = 0, status = 0;
    TEQ_COMPLOAD(field.data(), &number, &status, 12);
    v.push_back(number);
  }
  return v;
}

// The lines that change the base, and the two component lists the block must end up with.
struct ListCase {
  const char* label;
  // Test names and failure messages show the case by its label.
  friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.label; }
  std::vector<std::string> first, drop;
  // Order counts: the block's lists are compared with these element by element.
  std::vector<std::string> inlet, outlet;
};

class ListDefaults : public ::testing::TestWithParam<ListCase> {};

// A list the file does not give is completed in both passes: the block holds
// the same lists as the file's first pass counted.
TEST_P(ListDefaults, MissingListsComeFromTheOthers) {
  const auto& c = GetParam();
  const Outcome run = create("LISTS", cfg(c.first, c.drop));
  ASSERT_NE(run.block, nullptr) << run.out;
  // The sizes are asserted first because they decide how many numbers are read from the storage
  // further down.
  ASSERT_EQ(run.block->slot(kNcompin), static_cast<int64_t>(c.inlet.size()));
  ASSERT_EQ(run.block->slot(kNcompout), static_cast<int64_t>(c.outlet.size()));
  EXPECT_EQ(ints(run.block->slot(kIncomp), run.block->slot(kNcompin)), numbers(c.inlet));
  EXPECT_EQ(ints(run.block->slot(kOutcomp), run.block->slot(kNcompout)), numbers(c.outlet));
}

// In the order of the STREAM COMPONENTS lines below. A list taken over from another keeps its
// order, so one constant serves as the expected inlet and outlet list.
const std::vector<std::string> kOutletNames = {"HYDROGEN", "METHANE", "ACETYLENE", "WATER",
                                               "CO",       "CO2",     "PYGAS"};

// The first two cases replace the inlet map too, since the inlet list now holds seven names and
// one left unmapped is an error. WATER is the exception and has no pair. In the third case the
// base inlet list wins over the general stream list, and only the outlet list is taken from it.
INSTANTIATE_TEST_SUITE_P(
    Cfg, ListDefaults,
    ::testing::Values(
        ListCase{"stream_list_only",
                 {"STREAM COMPONENTS = HYDROGEN METHANE ACETYLENE WATER CO CO2 PYGAS",
                  "INLET COMPONENT MAP = HYDROGEN H2 METHANE CH4 ACETYLENE C2H2 CO CO",
                  "   CO2 CO2 PYGAS C4S"},
                 {"INLET STREAM", "OUTLET STREAM", "INLET COMPONENT MAP"},
                 kOutletNames,
                 kOutletNames},
        ListCase{"outlet_list_only",
                 {"INLET COMPONENT MAP = HYDROGEN H2 METHANE CH4 ACETYLENE C2H2 CO CO",
                  "   CO2 CO2 PYGAS C4S"},
                 {"INLET STREAM", "INLET COMPONENT MAP"},
                 kOutletNames,
                 kOutletNames},
        ListCase{"stream_and_inlet_lists",
                 {"STREAM COMPONENTS = HYDROGEN METHANE ACETYLENE WATER CO CO2 PYGAS"},
                 {"OUTLET STREAM"},
                 {"ETHANE", "WATER"},
                 kOutletNames}),
    [](const auto& case_info) { return std::string(case_info.param.label); });

// The feed lines of a case and the three arrays that describe the resulting feeds.
struct FeedCase {
  const char* label;
  // Test names and failure messages show the case by its label.
  friend void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.label; }
  std::vector<std::string> lines;
  // feedptr holds the start of each feed in feedcomp, counted from 1, and one more entry for the
  // end. feedbasis is 0 for a dry feed; for a wet one it is the place of water within that feed's
  // own list.
  std::vector<int64_t> feedptr, feedcomp, feedbasis;
};

class Feeds : public ::testing::TestWithParam<FeedCase> {};

// Inlet list ETHANE PROPANE WATER: positions 1, 2, 3.
TEST_P(Feeds, ListsBecomeInletPositions) {
  const auto& c = GetParam();
  // PROPANE needs a pair in the map, or the check of the inlet map would end the run in an error.
  std::vector<std::string> first = {"INLET STREAM COMPONENTS = ETHANE PROPANE WATER",
                                    "INLET COMPONENT MAP = ETHANE C2H6 PROPANE C3H8"};
  first.insert(first.end(), c.lines.begin(), c.lines.end());
  const Outcome run = create("FEEDS", cfg(first, {"INLET STREAM", "INLET COMPONENT MAP"}));
  ASSERT_NE(run.block, nullptr) << run.out;
  const int64_t nfeeds = run.block->slot(kNfeeds);
  // Asserted because nfeeds sets the lengths of the reads that follow.
  ASSERT_EQ(nfeeds, static_cast<int64_t>(c.feedbasis.size()));
  // One entry more than there are feeds, so that the last feed has an end as well.
  const auto ptr = ints(run.block->slot(kFeedptr), nfeeds + 1);
  EXPECT_EQ(ptr, c.feedptr);
  // The last pointer less 1 is the number of components over the feeds together: {1, 2, 3} gives 3
  // - 1 = 2 for two feeds of one component.
  EXPECT_EQ(ints(run.block->slot(kFeedcomp), ptr.back() - 1), c.feedcomp);
  EXPECT_EQ(ints(run.block->slot(kFeedbasis), nfeeds), c.feedbasis);
}

// The order {2, 3, 1} shows the two meanings side by side: WATER is inlet position 3 but stands
// second in its feed, so the basis is 2. In the dry cases water is taken out even when the list
// names it, as WATER PROPANE becomes {2}.
INSTANTIATE_TEST_SUITE_P(
    Cfg, Feeds,
    ::testing::Values(
        FeedCase{
            "dry_without_list_leaves_out_water", {"FEED 1 DESCRIPTION = Gas"}, {1, 3}, {1, 2}, {0}},
        FeedCase{"wet_without_list_holds_water",
                 {"FEED BASIS = WET", "FEED 1 DESCRIPTION = Gas"},
                 {1, 4},
                 {1, 2, 3},
                 {3}},
        FeedCase{"dry_list_loses_water", {"FEED 1 COMPONENTS = WATER PROPANE"}, {1, 2}, {2}, {0}},
        FeedCase{"wet_list_gets_water_position",
                 {"FEED 1 BASIS = WET", "FEED 1 COMPONENTS = PROPANE WATER ETHANE"},
                 {1, 4},
                 {2, 3, 1},
                 {2}},
        FeedCase{"two_feeds",
                 {"FEED 1 COMPONENTS = ETHANE", "FEED 2 COMPONENTS = PROPANE"},
                 {1, 2, 3},
                 {1, 2},
                 {0, 0}}),
    [](const auto& case_info) { return std::string(case_info.param.label); });

TEST(Record, NamesWithoutIndexFillEveryConfiguration) {
  const Outcome run = create("FILES", cfg({"CONVECTIVE CONFIGURATION FILE(1) = c1.conv",
                                           "CONVECTIVE CONFIGURATION FILE(2) = sub/../c2.conv",
                                           "VENTURI = NO", "NUMBER OF CONVECTION TUBES = 2"}));
  ASSERT_NE(run.block, nullptr) << run.out;
  // Two kinds of file per configuration, furnace and convection, and two configurations: four
  // names in the record.
  ASSERT_EQ(run.block->slot(kNkind), 2);
  ASSERT_EQ(run.block->slot(kNconfig), 2);
  // Names are kept as absolute paths with ".." resolved, so sub/../c2.conv must equal c2.conv. The
  // relative names start from the current directory, for the reader as for this test.
  const auto f = fs::absolute("furnace.fgeom").lexically_normal().string();
  const auto c1 = fs::absolute("c1.conv").lexically_normal().string();
  const auto c2 = fs::absolute("c2.conv").lexically_normal().string();
  // The names lie configuration by configuration, not kind by kind. The single furnace name comes
  // before each of the two convection names.
  EXPECT_EQ(text(run.block->slot(kFiles), 4 * 128),
            field128(f) + field128(c1) + field128(f) + field128(c2));
}

TEST(Record, Spyro7KeepsEachFurnaceNameWithItsConfiguration) {
  // The base furnace line is dropped because it has no index and would apply to each
  // configuration.
  const Outcome run = create(
      "FILES", cfg({"SPYRO SUBROUTINE NAME = SPYRO7", "FURNACE CONFIGURATION FILE(1) = f1.fgeom",
                    "FURNACE CONFIGURATION FILE(2) = f2.fgeom",
                    "CONVECTIVE CONFIGURATION FILE = c.conv", "VENTURI = NO"},
                   {"FURNACE CONF"}));
  ASSERT_NE(run.block, nullptr) << run.out;
  // One kind only: the convection file given above is ignored for SPYRO7, so the furnace names
  // follow each other without a gap.
  EXPECT_EQ(run.block->slot(kNkind), 1);
  ASSERT_EQ(run.block->slot(kNconfig), 2);
  EXPECT_EQ(
      text(run.block->slot(kFiles), 2 * 128),
      field128(fs::absolute("f1.fgeom").string()) + field128(fs::absolute("f2.fgeom").string()));
}

// The location may be a directory with a closing slash. The file is then found by the block name
// with .CFG added, where other tests give the full path.
TEST(Record, DirectoryLocationOpensTheNamedFile) {
  write_file(work_dir() / "FURN2.CFG", cfg({}));
  const Outcome run = create_at(work_dir().string() + "/", "FURN2");
  EXPECT_NE(run.block, nullptr) << run.out;
  EXPECT_FALSE(run.reader_failed());
}

TEST(Record, FurnaceIdLinesAddSpecEntries) {
  // A fraction is accepted for coils, while the same 0.6 for passes is an error.
  const Outcome run = create("FURN1", cfg({"NUMBER OF COILS = 0.6"}));
  ASSERT_NE(run.block, nullptr) << run.out;
  EXPECT_EQ(run.block->slot(kNspec), 1);
}

TEST(Record, UnitDataFollowTheExeSetting) {
  // The first ten values do not depend on the setting, so they are checked for both. The length
  // and coke rate factors do, and have a branch each.
  for (const int64_t exe : {1, 0}) {
    const Outcome run = create("FURN1", cfg({}), exe);
    ASSERT_NE(run.block, nullptr) << run.out;
    const auto u = doubles(run.block->slot(kUconv), 16);
    EXPECT_DOUBLE_EQ(u[0], 3600.0) << "kg/s to kg/h";
    EXPECT_DOUBLE_EQ(u[1], 3600.0) << "kmol/s to kmol/h";
    EXPECT_DOUBLE_EQ(u[2], 1.0) << "K to C";
    // An offset that goes with the factor before it: 300 K gives 300 * 1 - 273.15 = 26.85 C.
    EXPECT_DOUBLE_EQ(u[3], -273.15);
    EXPECT_NEAR(u[4], 1.0 / 98066.5, 1e-15) << "Pa to kg/cm2";
    EXPECT_DOUBLE_EQ(u[7], 1.0) << "m2";
    if (exe == 1) {
      EXPECT_DOUBLE_EQ(u[10], 1.0) << "m to m";
      // Metres to millimetres, seconds to days, times 30 days: 2592000000. The tolerance is
      // absolute, hence small beside such a number.
      EXPECT_NEAR(u[11], 1000.0 * 86400.0 * 30.0, 1e-3) << "m/s to mm per 30 days";
    } else {
      EXPECT_DOUBLE_EQ(u[10], 0.001) << "mm to m";
      // The rate already comes in mm per day here, so only the 30 days are left.
      EXPECT_NEAR(u[11], 30.0, 1e-12) << "mm/day to mm per 30 days";
    }
    // The remaining entries must be exactly 1, which leaves a value unchanged when it is
    // multiplied.
    for (int i = 12; i < 16; ++i) EXPECT_EQ(u[i], 1.0);
    const auto us = doubles(run.block->slot(kUconvus), 2);
    // Moles times molecular weight or molar enthalpy in the host's SI units give
    // mass and heat flow in its SI units: both factors are 1.
    EXPECT_DOUBLE_EQ(us[0], 1.0);
    EXPECT_DOUBLE_EQ(us[1], 1.0);
  }
}

}  // namespace
}  // namespace cfgtest
