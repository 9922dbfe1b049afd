// Every message box of the configuration reader, its end-of-file checks and
// its component maps, byte for byte, from small CFG texts: each box is written
// to standard output and to the error listing.
#include <gtest/gtest.h>

#include "cfg_harness.h"

namespace cfgtest {
namespace {

// Feeds small configuration texts to the reader and compares the framed messages it prints. A
// MessageCase row edits a base configuration, cfg joins the edited text, create runs the reader on
// it, and box builds the expected frame, which is then searched for in both outputs. The separate
// tests after the table cover what a row cannot state: exact counts of a message, boxes that must
// be absent, and the complete output. The rows lean on the base being valid, which has a test of
// its own.
constexpr std::string_view kWarningFeed = "+-------------------- WARNING ---------------------+";
// Kept apart from the header above and from kWarning because boxes are compared byte for byte:
// letter case and the number of dashes both count. This one belongs to the kinetic model test, the
// one above to the table row for an inlet component that is in no feed.
constexpr std::string_view kWarningMixed = "+---------------------- Warning ---------------------+";

// One edited configuration and the box expected from it. Rows are filled in by position, so the
// order of the fields is part of the table: a new field belongs at the end with a default value,
// as exe has, or the existing rows must change too.
struct MessageCase {
  // Also the source of the test name, where characters other than letters and digits become '_'.
  // Two labels that differ only in such characters would give the same name, which the test
  // framework rejects.
  const char* label;
  // Test names and failure messages show the case by its label.
  friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.label; }
  std::vector<std::string> first;  // lines before the base (line 1 onwards)
  // Leading words are enough, as in "FURNACE CONF". A row that supplies its own inlet or outlet
  // stream list drops the one of the base, so the two do not meet in one text.
  std::vector<std::string> drop;   // base lines left out
  // The map rows put their map here and leave the base map in. They rely on the later map
  // replacing the earlier one: with ACETYLENE moved to C2H4, position 8 has to turn up unmapped
  // although the base had filled it.
  std::vector<std::string> last;   // lines after the base
  // The rows use 6 or 16. Indentation is part of the comparison, so a box shifted by one blank
  // fails its row.
  int column;
  std::string_view header;
  std::vector<std::string> body;
  // Stated apart from the header because the two need not agree: the row for NBUTA expects an
  // ERROR box from a run that still succeeds. The warning rows expect false.
  bool fails;  // the reader reports an error and creation fails
  // Only the row for FEED 2 sets this. With 0 here its box reports an allowable count of 1.
  int64_t exe = 1;
};

const std::string kOutletMap =
    "OUTLET COMPONENT MAP = WATER H2O  CO CO  CO2 CO2  PYGAS C4S  PYGAS C5PLUS\n"
    "   HYDROGEN H2  METHANE CH4";

// A name list of count unknown names ("X1", "X2", ...), a few per line.
std::vector<std::string> unknown_names(const std::string& keyword, int count) {
  // The keyword line stops at the equals sign. The names follow on lines that start with blanks,
  // which the reader takes as a continuation of the same list.
  std::vector<std::string> lines = {keyword + " ="};
  for (int i = 1; i <= count; ++i) {
    // Opens a line at names 1, 9, 17 and so on. Since name 1 opens one too, the append below never
    // lands on the keyword line. For 33 names this makes five lines, the last holding X33 alone.
    if (i % 8 == 1) lines.emplace_back("  ");
    lines.back() += " X" + std::to_string(i);
  }
  return lines;
}

// 99 unknown names in the lists before the outlet list, then three in it.
std::vector<std::string> over_a_hundred_before_the_maps() {
  // The sum matters. Three lists of 33 names give 99 errors, which is not yet over the limit of
  // 100, so the reader is still going when it meets the outlet list. The base INLET COMPONENT MAP
  // stands later in the text and is no longer reached, which is why the row using these lines
  // expects the box about a missing inlet map.
  std::vector<std::string> lines;
  for (const auto* keyword : {"STREAM COMPONENTS", "FEED 1 COMPONENTS", "INLET STREAM COMPONENTS"})
    for (auto& l : unknown_names(keyword, 33)) lines.push_back(l);
  // Has to stay last: the count passes the limit inside this list, at 99 + 2 = 101. Fewer than two
  // names here would let the reader go on to the maps.
  for (auto& l : unknown_names("OUTLET STREAM COMPONENTS", 3)) lines.push_back(l);
  return lines;
}

// The outlet rows work with 13 positions: table entries 126 to 130 are positions 1 to 5, and
// entries 1 to 8 are positions 6 to 13. So CO 126 lands on position 1, which WATER H2O already
// holds; C2H4, entry 4, lands on position 9 and leaves position 8 empty; and index 125 gives 125 -
// 125 = 0, which is no position. Trailing blanks and odd spellings in the bodies are expected
// bytes, so tidying them breaks the row.
const std::vector<MessageCase> kCases = {
    // ---------------------------------------------------------------- keyword lines
    {"model type",
     {"MODE TYPE = KTIX"},
     {},
     {},
     16,
     kError,
     {"  The model type is specified as \"MODE TYPE = KTIX\" ", "  but a KINT model was called."},
     true},
    {"subroutine name",
     {"SPYRO SUBROUTINE NAME = usrfoo"},
     {},
     {},
     16,
     kError,
     {"  Invalid Option Specified key word", "     SPRYO SUBROUTINE NAME = USRFOO",
      "  Valid options are:                      ", "       USRRAD, PY_USRRAD                  ",
      "       USRKTI5, USRKTI6, USRSPY (default) ", "       UASSPY",
      "       SPY7, UASSPY7, SPYRO7"},
     true},
    {"kinetic model",
     {"SPYRO KINETIC MODEL = 5"},
     {},
     {},
     16,
     kError,
     {"  Invalid NUMBER OF Kinetic model on line      1", "  in field \"SPYRO KINETIC MODEL = 5\".",
      "", "  Value can only be 6 or 7 "},
     true},
    {"suppress warnings",
     {"SUPPRESS WARNINGS = maybe"},
     {},
     {},
     16,
     kError,
     {"  Invalid Option Specified key Word", "     SUPPRESS WARNINGS = MAYBE",
      "  Valid options - YES,{NO},TRUE,FALSE"},
     true},
    {"feed basis shows the value",
     {"FEED BASIS = moist air"},
     {},
     {},
     16,
     kError,
     {"  Invalid FEED BASIS on line      1", "  in field \"MOIST AIR\".",
      "  Valid options - Wet or {Dry}"},
     true},
    {"feed index zero",
     {"FEED 0 COMPONENTS = ETHANE"},
     {},
     {},
     16,
     kError,
     {"  Invalid NUMBER OF FEEDS index on line      1",
      "  in field \"FEED 0 COMPONENTS = ETHANE\"."},
     true},
    {"feed index beyond the first pass",
     {"FEED 2 BASIS = WET"},
     {},
     {},
     16,
     kError,
     {"  Feed stream index ( 2) is greater than ", "          allowable ( 1) on line      1",
      "  in field \"FEED 2 BASIS = WET\".", "",
      "  Resize KINT_MAX_FEEDS in maxkint and recompile."},
     true,
     0},
    {"number spyro comp",
     {"NUMBER SPYRO COMP = 213"},
     {},
     {},
     16,
     kError,
     {"  Invalid NUMBER SPYRO COMP on line      1", "  in field \"NUMBER SPYRO COMP = 213\".",
      "  Valid options - 8, 123 or {127}"},
     true},
    {"number of TLEs",
     {"NUMBER OF TLEs = 4"},
     {},
     {},
     16,
     kError,
     {"  Invalid NUMBER OF TLEs on line      1", "  in field \"NUMBER OF TLEs = 4\"."},
     true},
    {"number of convection tubes",
     {"NUMBER OF CONVECTION TUBES = 21"},
     {},
     {},
     16,
     kError,
     {"  Invalid NUMBER OF TUBES index on line      1",
      "  in field \"NUMBER OF CONVECTION TUBES = 21\"."},
     true},
    {"number of passes",
     {"NUMBER OF PASSES = 0.6"},
     {},
     {},
     16,
     kError,
     {"  Invalid FURNACE ID specification on line      1",
      "  in field \"NUMBER OF PASSES = 0.6\"."},
     true},
    {"feed description",
     {"FEED DESCRIPTION = naphtha"},
     {},
     {},
     6,
     kError,
     {"  Keyword \"Feed Description\" no longer supported.",
      "  Use keyword \"Feed n Description\" for each feed n."},
     true},
    {"outlet phase",
     {"OUTLET PHASE = PLASMA"},
     {},
     {},
     16,
     kError,
     {"  Invalid OUTLET PHASE specification on line      1",
      "  in field \"OUTLET PHASE = PLASMA\"."},
     true},
    {"COT option",
     {"COT CALCULATION OPTION = FAST"},
     {},
     {},
     6,
     kError,
     {"  Invalid COT CALCULATION OPTION on line      1",
      "  in field \"COT CALCULATION OPTION = FAST\"."},
     true},
    {"coke profile",
     {"COKE PROFILE = NONE"},
     {},
     {},
     16,
     kError,
     {"  Invalid COKE PROFILE on line      1", "", "  Valid options are {STANDARD} or USER"},
     true},
    {"invalid keyword is a warning",
     {"FLUX SHAPE = FLAT   ! not a keyword"},
     {},
     {},
     16,
     kWarning,
     {"  Invalid keywords identified on line      1", "  in field \"FLUX SHAPE = FLAT\"",
      "  Keyword is ignored."},
     false},
    {"invalid component",
     {"INLET STREAM COMPONENTS = ETHANE UNOBTAINIUM WATER"},
     {"INLET STREAM"},
     {},
     16,
     kError,
     {"  Invalid component name \"UNOBTAINIUM\" specified.",
      "  Check the GNL property file for valid components ", "  and correct spellings."},
     true},
    {"repeated component",
     {"INLET STREAM COMPONENTS = ETHANE WATER ethane"},
     {"INLET STREAM"},
     {},
     16,
     kError,
     {"  Component \"ETHANE\" specified more than once ", "  as components  1 and  3."},
     true},
    // --------------------------------------------------------- end-of-file checks
    {"end-of-file checks run after an outlet list passes a hundred errors",
     over_a_hundred_before_the_maps(),
     {"INLET STREAM", "OUTLET STREAM"},
     {},
     16,
     kError,
     {"  No INLET COMPONENT MAP."},
     true},
    {"no stream components",
     {},
     {"INLET STREAM", "OUTLET STREAM"},
     {},
     16,
     kError,
     {"  No stream components have been defined."},
     true},
    {"TLEs without furnace file",
     {"NUMBER OF TLEs = 1"},
     {"FURNACE CONF", "NUMBER OF TUBES"},
     {},
     6,
     kError,
     {"  No USRKTI function call has been defined."},
     true},
    {"COT option without furnace file",
     {"COT CALCULATION OPTION = SPYOUT"},
     {"FURNACE CONF", "NUMBER OF TUBES"},
     {},
     6,
     kWarning,
     {"  COT Calculation Option = SPYOUT requires USRSPY.",
      "  Ignoring COT CALCULATION OPTION keyword."},
     false},
    {"venturi without furnace file",
     {"VENTURI = SONIC"},
     {"FURNACE CONF", "NUMBER OF TUBES"},
     {},
     6,
     kWarning,
     {"  VENTURI Option requires USRSPY.", "  Ignoring VENTURI keyword."},
     false},
    {"tubes and TLE index",
     {"TLE INDEX = 2"},
     {},
     {},
     6,
     kError,
     {"  Cannot specify both NUMBER OF TUBES and TLE INDEX."},
     true},
    {"furnace section without its tubes",
     {},
     {"NUMBER OF TUBES"},
     {},
     6,
     kError,
     {"  No NUMBER OF TUBES given for the furnace section."},
     true},
    {"convection section without its passes",
     {"CONVECTIVE CONFIGURATION FILE = conv.conv"},
     {},
     {},
     6,
     kError,
     {"  No NUMBER OF TUBES given for the convection section."},
     true},
    {"SPYRO7 drops the convection file",
     {"SPYRO SUBROUTINE NAME = SPYRO7", "CONVECTIVE CONFIGURATION FILE = conv.conv",
      "VENTURI = NO"},
     {},
     {},
     6,
     kWarning,
     {"  SPYRO7 does not inlcude convection section.", "  Ignoring CONVECTIVE FILES."},
     false},
    {"no inlet map",
     {},
     {"INLET COMPONENT MAP"},
     {},
     16,
     kError,
     {"  No INLET COMPONENT MAP."},
     true},
    {"no outlet map",
     {},
     {"OUTLET COMPONENT MAP"},
     {},
     16,
     kError,
     {"  No OUTLET COMPONENT MAP."},
     true},
    {"liquid outlet",
     {"OUTLET PHASE = LIQUID"},
     {},
     {},
     16,
     kError,
     {"  Only VAPOR outlet phase is supported ", "  for the KINT model."},
     true},
    {"no water in the inlet",
     {"INLET STREAM COMPONENTS = ETHANE"},
     {"INLET STREAM"},
     {},
     6,
     kError,
     {"  Water is not included in INLET stream."},
     true},
    {"no water in the outlet",
     {"OUTLET STREAM COMPONENTS = HYDROGEN METHANE ACETYLENE CO CO2 PYGAS"},
     {"OUTLET STREAM"},
     {},
     6,
     kError,
     {"  Water is not included in OUTLET stream."},
     true},
    {"feed component not in the inlet",
     {},
     {},
     {"FEED 1 COMPONENTS = ETHANE PROPANE"},
     6,
     kError,
     {"  Component \"PROPANE\" is specified in stream   1", "  but not in the inlet stream."},
     true},
    {"feed of water only",
     {},
     {},
     {"FEED 1 BASIS = WET", "FEED 1 COMPONENTS = WATER"},
     6,
     kError,
     {"  Feed  1 cannot contain only WATER."},
     true},
    {"inlet component in no feed",
     {"INLET STREAM COMPONENTS = ETHANE PROPANE WATER",
      "INLET COMPONENT MAP = ETHANE C2H6 PROPANE C3H8"},
     {"INLET STREAM", "INLET COMPONENT MAP"},
     {"FEED 1 COMPONENTS = ETHANE"},
     6,
     kWarningFeed,
     {"  Component \"PROPANE\" is specified in inlet stream", "  but not any feed stream"},
     false},
    {"missing convection file",
     {"CONVECTIVE CONFIGURATION FILE(2) = conv.conv", "NUMBER OF CONV PASSES = 3", "VENTURI = NO"},
     {},
     {},
     6,
     kError,
     {"  No KTI configuration file specified for ", "  Convection index  1."},
     true},
    // ---------------------------------------------------------------- component maps
    {"unknown host component in a map",
     {},
     {},
     {"INLET COMPONENT MAP = ETHANE C2H6 UNOBTAINIUM C3H8"},
     6,
     kError,
     {"  Invalid component name \"UNOBTAINIUM\" specified in ", "  KTI FEED mapping.", "",
      "  Check the GNL property file for valid components ", "  and correct spellings."},
     true},
    {"mapped component not in the stream",
     {},
     {},
     {"INLET COMPONENT MAP = ETHANE C2H6 PROPANE C3H8"},
     6,
     kWarning,
     {"  Mapped component \"PROPANE\" not found in FEED stream."},
     false},
    {"KTI index beyond the table",
     {},
     {},
     {"INLET COMPONENT MAP = ETHANE 131"},
     6,
     kError,
     {"  Invalid KTI index (131) for ", "  component \"ETHANE\" of SPYRO FEED mapping."},
     true},
    {"KTI index of position 0 in the 13-position model",
     {},
     {},
     {"OUTLET COMPONENT MAP = WATER H2O  CO CO  CO2 CO2  PYGAS C4S  PYGAS C5PLUS",
      "   HYDROGEN H2  METHANE CH4  ACETYLENE C2H2  PYGAS 125"},
     6,
     kError,
     {"  Invalid KTI index (125) for ", "  component \"PYGAS\" of SPYRO EFFL mapping."},
     true},
    {"unknown KTI name",
     {},
     {},
     {"INLET COMPONENT MAP = ETHANE ethanol"},
     6,
     kError,
     {"  Invalid KTI name \"ETHANOL\" for ", "  component \"ETHANE\" of KTI FEED mapping."},
     true},
    {"EPT1 has no position in the 13-position outlet vector",
     {},
     {},
     {"OUTLET COMPONENT MAP = WATER H2O  CO CO  CO2 CO2  PYGAS C4S  PYGAS C5PLUS",
      "   HYDROGEN H2  METHANE CH4  ACETYLENE C2H2  PYGAS EPT1"},
     6,
     kError,
     {"  Invalid KTI name \"EPT1\" for ", "  component \"PYGAS\" of KTI EFFL mapping."},
     true},
    {"an alias with a leading blank is never matched",
     {"SPYRO SUBROUTINE NAME = SPYRO7", "SPYRO KINETIC MODEL = 7"},
     {"NUMBER SPYRO COMP"},
     {"INLET COMPONENT MAP = ETHANE 1-DECENE"},
     6,
     kError,
     {"  Invalid KTI name \"1-DECENE\" for ", "  component \"ETHANE\" of KTI FEED mapping."},
     true},
    {"KTI name beyond the outlet vector does not count",
     {},
     {},
     {"OUTLET COMPONENT MAP = WATER H2O  CO CO  CO2 CO2  PYGAS C4S  PYGAS C5PLUS",
      "   HYDROGEN H2  METHANE CH4  ACETYLENE C2H2  METHANE NBUTA"},
     6,
     kError,
     {"  Invalid KTI name \"NBUTA\" for ", "  component \"METHANE\" of KTI EFFL mapping."},
     false},
    {"repeated mapping",
     {},
     {},
     {"INLET COMPONENT MAP = ETHANE C2H6 ETHANE c2h6"},
     6,
     kWarning,
     {"  GNL to SPYRO mapping ETHANE       to C2H6        ",
      "  found more than once in FEED mapping."},
     false},
    {"inlet component mapped twice",
     {},
     {},
     {"INLET COMPONENT MAP = ETHANE C2H6 ETHANE C3H8"},
     16,
     kError,
     {"  Verifying INLET COMPONENT MAP", "  GNL component \"ETHANE\" mapped to multiple ",
      "  KTI components:    5 and   8"},
     true},
    {"inlet component not mapped",
     {"INLET STREAM COMPONENTS = ETHANE PROPANE WATER"},
     {"INLET STREAM"},
     {},
     16,
     kError,
     {"  Verifying INLET COMPONENT MAP", "  Component \"PROPANE\" is not mapped"},
     true},
    {"outlet position mapped twice",
     {},
     {},
     {"OUTLET COMPONENT MAP = WATER H2O  CO CO  CO2 CO2  PYGAS C4S  PYGAS C5PLUS",
      "   HYDROGEN H2  METHANE CH4  ACETYLENE C2H2  CO 126"},
     16,
     kError,
     {"  Verifying OUTLET COMPONENT MAP", "  KTI component (  1) mapped to multiple ",
      "  GNL components:  WATER and CO"},
     true},
    {"outlet position not mapped",
     {},
     {},
     {"OUTLET COMPONENT MAP = WATER H2O  CO CO  CO2 CO2  PYGAS C4S  PYGAS C5PLUS",
      "   HYDROGEN H2  METHANE CH4  ACETYLENE C2H4"},
     16,
     kError,
     {"  Verifying OUTLET COMPONENT MAP", "  KTI component (  8) is not mapped"},
     true},
    {"outlet component not mapped",
     {"OUTLET STREAM COMPONENTS = HYDROGEN METHANE ACETYLENE WATER CO CO2 PYGAS ETHANE"},
     {"OUTLET STREAM"},
     {},
     16,
     kWarning,
     {"  Verifying OUTLET COMPONENT MAP", "  Outlet component \"ETHANE\" is not mapped."},
     false},
};

// Needs no members or setup, because the row is the whole input of its test.
class Messages : public ::testing::TestWithParam<MessageCase> {};

// Checks three things for a row: the box in each of the two outputs, and whether the reader
// failed. The right text with the wrong verdict does not pass.
TEST_P(Messages, BoxIsWrittenToStandardOutputAndTheErrorListing) {
  const auto& c = GetParam();
  // The same name has to go to create and to box, since it is part of what box builds the expected
  // text from.
  const Outcome run = create("FURN1", cfg(c.first, c.drop, c.last), c.exe);
  const std::string expected = box(c.column, c.header, "FURN1", c.body);
  // At least one rather than exactly one: the text is read in two passes, so a keyword line can
  // give its box twice. Further boxes set off by the same bad line do no harm either, because only
  // this one is searched for.
  EXPECT_GE(occurrences(run.out, expected), 1) << "standard output:\n" << run.out;
  // An EXPECT, like the check above, so that a single run shows which of the two outputs lacks the
  // box.
  EXPECT_GE(occurrences(run.err, expected), 1) << "error listing:\n" << run.err;
  EXPECT_EQ(run.reader_failed(), c.fails) << run.out;
}

// Test names may hold only letters, digits and underscores, so labels are rewritten: "feed index
// zero" becomes feed_index_zero and "end-of-file" becomes end_of_file.
INSTANTIATE_TEST_SUITE_P(Cfg, Messages, ::testing::ValuesIn(kCases), [](const auto& case_info) {
  std::string n;
  // The cast in the loop body matters for a char with a negative value, for which isalnum is
  // undefined.
  for (char ch : std::string(case_info.param.label))
    n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

// The ground the table stands on. If the unedited base already failed, a row expecting failure
// would pass for the wrong reason.
TEST(MessagesBase, TheBaseConfigurationIsValid) {
  const Outcome run = create("FURN1", cfg({}));
  EXPECT_FALSE(run.reader_failed()) << run.out;
  // Searches for the word in capitals, as it stands in the frame of an error box. Warnings are not
  // ruled out by this.
  EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
}

// The whole box, frame included, exactly as written.
TEST(MessagesBase, OpenFailureBoxHasOneEmptyLineBeforeTheFrame) {
  // Names a file that these tests do not write, so opening it is what fails.
  const Outcome run = create_at((work_dir() / "NOPE.CFG").string(), "NOPE");
  const std::string expected =
      "\n"
      "               +---------------------- ERROR ---------------------+\n"
      "\n"
      "                 Opening \"NOPE\" configuration file.\n"
      "\n"
      "               +--------------------------------------------------+\n";
  // Compares the complete output, not a part of it. One more message, or one more empty line at
  // either end, fails here, while the table rows would let it through.
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, expected);
  EXPECT_TRUE(run.reader_failed());
  // Nothing was read, so there must be no block instance either.
  EXPECT_EQ(run.block, nullptr);
}

// Pins the number of passes over the text: a warning raised on a keyword line comes once for each
// of them.
TEST(MessagesBase, KineticModelSevenIsIgnoredWithAWarningInEachPass) {
  const Outcome run = create("FURN1", cfg({"SPYRO KINETIC MODEL = 7"}));
  // The missing blank in "1is" is part of the expected text. The number fills a fixed width and
  // the words follow it directly.
  const std::string expected = box(16, kWarningMixed, "FURN1",
                                   {"  Kinetic model on line      1is specified 7", "",
                                    "  KS7 only applied to SPYRO7 therefore will be ignored "});
  // Exactly two, where the table asks for at least one. A single box would mean that one of the
  // passes no longer handles this keyword.
  EXPECT_EQ(occurrences(run.out, expected), 2) << run.out;
  EXPECT_EQ(occurrences(run.err, expected), 2) << run.err;
  EXPECT_FALSE(run.reader_failed());
}

TEST(MessagesBase, SuppressWarningsSilencesMapWarningsButNotErrors) {
  // Packs three causes of a warning into one text: ETHANE C2H6 given twice, PROPANE mapped but not
  // in the inlet list, and ETHANE in the outlet list without a position. Each has a row in the
  // table that shows its box when warnings are not suppressed. BOGUS adds one error that must
  // survive.
  const Outcome run = create(
      "FURN1",
      cfg({"SUPPRESS WARNINGS = YES",
           "OUTLET STREAM COMPONENTS = HYDROGEN METHANE ACETYLENE WATER CO CO2 PYGAS ETHANE"},
          {"OUTLET STREAM"},
          {"INLET COMPONENT MAP = ETHANE C2H6 ETHANE C2H6 PROPANE C3H8 ETHANE BOGUS"}));
  EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
  // Also shows that the inlet map was really worked through, up to its last pair. Without this,
  // the missing warnings could mean that the map was never read.
  EXPECT_NE(run.out.find("  Invalid KTI name \"BOGUS\" for "), std::string::npos) << run.out;
  EXPECT_TRUE(run.reader_failed());
}

// A feed entry that is not in the inlet list keeps its host number: METHANE is
// host component 2, water inlet position 2, and the feed is still not water.
TEST(MessagesBase, FeedOfOneUnknownComponentIsNotWater) {
  // The basis and the shape of the feed are those of the table row for a feed of water only, so
  // the two differ just in the component. Comparing a host number with an inlet position would
  // confuse them, as both are 2 here.
  const Outcome run =
      create("FURN1", cfg({}, {}, {"FEED 1 BASIS = WET", "FEED 1 COMPONENTS = METHANE"}));
  // Exactly one box: this check comes once for the whole run, unlike a message raised on a keyword
  // line, which can come in each pass.
  EXPECT_EQ(occurrences(run.out, box(6, kError, "FURN1",
                                     {"  Component \"METHANE\" is specified in stream   1",
                                      "  but not in the inlet stream."})),
            1)
      << run.out;
  EXPECT_EQ(run.out.find("cannot contain only WATER"), std::string::npos) << run.out;
  EXPECT_TRUE(run.reader_failed());
}

TEST(MessagesBase, MoreThanAHundredErrorsStopTheKeywordLoop) {
  // Placed after the base and well beyond the limit, so that the loop has to stop by itself and
  // not because the text ends.
  std::vector<std::string> bad(150, "NUMBER OF TLEs = 9");
  const Outcome run = create("FURN1", cfg({}, {}, bad));
  // The limit is tested as "more than 100", so error 101 is still printed and the remaining 49
  // lines are not. The total also shows that no second pass adds boxes after the stop.
  EXPECT_EQ(occurrences(run.out, "  Invalid NUMBER OF TLEs on line "), 101);
  EXPECT_TRUE(run.reader_failed());
}

}  // namespace
}  // namespace cfgtest
