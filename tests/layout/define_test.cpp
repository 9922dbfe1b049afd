// The block definition into host storage: names as the host stores them,
// attributes, labels, the sparsity arrays and their checks, build errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "layout/state.h"
#include "text/records.h"

namespace {

using layout_test::err_text;
using layout_test::HostBlock;

// Runs the block definition on HostBlock and reads the result back as the host keeps it:
// blank-padded character fields, one-based indices and handles. A test sets the fixture's record,
// calls define, then compares sizes, names and attributes. Tests that look at messages capture
// standard output around the definition and flush the host's units before they read the capture;
// exact comparisons use boxes assembled with box_line. The error unit's file grows from test to
// test within one process, so its text is compared as a difference between two readings.
std::string box_line(const std::string& text) { return "     " + text + "\n"; }

TEST(Define, ReferenceCaseInHostStorage) {
  HostBlock b;
  ASSERT_EQ(b.define(), 0);
  EXPECT_EQ(b.sizes.nvar, 148);
  EXPECT_EQ(b.sizes.neq, 96);
  EXPECT_EQ(b.sizes.nnz, 883);
  // 148 variables less 96 equations leaves 52, so the variables marked N make the default problem
  // square.
  EXPECT_EQ(b.fixed_count(), 52);

  // Names, upper case with underscores, labels from the host's abbreviations.
  struct Row {
    const char* name;
    int64_t unit_class;
    char spec;
    int64_t port;
  };
  const Row rows[] = {
      {"GEOMETRY_INDEX", 44, 'N', 0},     {"FEED_ETHANE_STATUS", 44, 'N', 0},
      {"FEED_ETHANE_RATE", 10, 'N', 0},   {"INLET_MOLES", 11, 'N', 101},
      {"INLET_N-BUTANE", 85, 'N', 101},   {"INLET_N-BUTANE_WF_DRY", 85, 'B', 0},
      {"EFFL_HYDROGEN", 85, 'B', 0},      {"TLE_OUTLET_WATER", 85, 'B', -102},
      {"TLE_OUTLET_PRES", 20, 'B', -102}, {"TLE_OUTLET_MASS", 10, 'B', 0},
      {"FEED_IMB_WATER", 10, 'N', 0},     {"FEED_IMB_TOTAL", 10, 'B', 0},
  };
  for (const auto& r : rows) {
    const int64_t i = b.find(r.name);
    // find returns 0 for an unknown name, and the accessors below subtract 1 from the index, so
    // the test must stop here rather than read before the arrays.
    ASSERT_GT(i, 0) << r.name;
    EXPECT_EQ(b.var_class(i), r.unit_class) << r.name;
    EXPECT_EQ(b.var_spec(i), r.spec) << r.name;
    EXPECT_EQ(b.var_port(i), r.port) << r.name;
  }
  EXPECT_EQ(b.var_name(b.sizes.nvar), "FEED_IMB_TOTAL");
  EXPECT_EQ(b.eq_name(1), "Effl MW dry");
  EXPECT_EQ(b.eq_name(2), "Effl HYDROGEN WF dry");
  EXPECT_EQ(b.eq_name(9), "Effl HYDROGEN");
  EXPECT_EQ(b.eq_name(16), "Effl WATER");
  EXPECT_EQ(b.eq_name(96), "Feed Total Imbalance");
  EXPECT_EQ(b.eq_name(90), "WATER Imbalance");

  // Every variable's fixed attributes.
  const auto lo = zub::block::doubles(b.slots.varlo, b.sizes.nvar);
  const auto hi = zub::block::doubles(b.slots.varhi, b.sizes.nvar);
  const auto lim = zub::block::doubles(b.slots.varlim3, b.sizes.nvar);
  const auto kind = zub::block::chars(b.slots.varkind, b.sizes.nvar);
  const auto flag = zub::block::chars(b.slots.varflag, b.sizes.nvar);
  for (int64_t i = 0; i < b.sizes.nvar; ++i) {
    EXPECT_EQ(lo[i], -1e20);
    EXPECT_EQ(hi[i], 1e20);
    EXPECT_EQ(lim[i], 2e20);
    EXPECT_EQ(kind[i], 'S');
    EXPECT_EQ(flag[i], ' ');
  }

  // The nonzeros: row by row, equation 1 first with its 17 entries.
  const std::vector<std::string> first_row = {"EFFL_MOLE_WT_DRY",
                                              "GEOMETRY_INDEX",
                                              "FEED_ETHANE_RATE",
                                              "STEAM_HC_RATIO",
                                              "INLET_TEMP",
                                              "INLET_PRES",
                                              "NUMBER_OF_COILS",
                                              "TRANSFER_LINE_DP",
                                              "FRICTION_COEFF_PARAM",
                                              "RADIANT_WALL_TEMP",
                                              "FLUX_PROFILE_PARAM",
                                              "HEAT_XFER_COEFF_PARAM",
                                              "FOULING_COEFF_PARAM",
                                              "COKE_THERMAL_COND_PARAM",
                                              "COKE_PROFILE_PARAMETER",
                                              "COKE_PROFILE_INTERCEPT",
                                              "COKE_THICKNESS"};
  std::vector<std::string> row;
  // Row 1 is read until the equation index changes. That gives the whole row only because the
  // nonzeros of a row are adjacent, which the ordering loop below checks for the full list.
  for (int64_t z = 1; z <= b.sizes.nnz && b.irn(z) == 1; ++z) row.push_back(b.var_name(b.icn(z)));
  EXPECT_EQ(row, first_row);
  for (int64_t z = 2; z <= b.sizes.nnz; ++z) ASSERT_LE(b.irn(z - 1), b.irn(z)) << z;
  EXPECT_EQ(b.irn(b.sizes.nnz), 96);
  // The last seven nonzeros, 877 to 883, are the row of the total imbalance: six component
  // imbalances and the total itself. rfind with position 0 tests for the prefix.
  for (int64_t z = b.sizes.nnz - 6; z <= b.sizes.nnz; ++z) {
    EXPECT_EQ(b.var_name(b.icn(z)).rfind("FEED_IMB_", 0), 0u) << z;
  }
}

TEST(Define, NoSectionsCase) {
  HostBlock b;
  b.rec.nkind = 0;
  b.rec.ntubes = {0, 0};
  b.rec.ntles = 0;
  ASSERT_EQ(b.define(), 0);
  EXPECT_EQ(b.sizes.nvar, 32);
  EXPECT_EQ(b.sizes.neq, 16);
  EXPECT_EQ(b.sizes.nnz, 64);
  EXPECT_EQ(b.fixed_count(), 16);
  for (int64_t i = 1; i <= b.sizes.nvar; ++i) EXPECT_NE(b.var_port(i), -102) << b.var_name(i);
}

TEST(Define, FeedLabels) {
  // The names in present must appear in index order, while those in equations need only occur
  // somewhere. An empty desc leaves the description fields blank.
  struct Row {
    std::vector<std::vector<std::string>> feeds;
    std::vector<std::string> desc;
    std::vector<std::string> present;
    std::vector<std::string> equations;
  };
  const Row rows[] = {
      // A single-component feed takes its component's label.
      {{{"ETHANE"}}, {}, {"FEED_ETHANE_STATUS", "FEED_ETHANE_RATE"}, {}},
      // Three components and no description: the feed number.
      {{{"ETHANE", "PROPANE", "N-BUTANE"}},
       {},
       {"FEED_1_RATE", "FEED_1_ETHANE_WF", "FEED_1_PROPANE_WF", "FEED_1_N-BUTANE_WF",
        "FEED_1_SUM_WF"},
       {"Feed 1 sum wf"}},
      // A description, trimmed, upper case with underscores in variable names.
      {{{"ETHANE", "PROPANE"}, {"PROPANE"}},
       {"  lt naphtha", ""},
       {"FEED_LT_NAPHTHA_RATE", "FEED_PROPANE_RATE", "FEED_LT_NAPHTHA_PROPANE_WF",
        "FEED_LT_NAPHTHA_SUM_WF"},
       {"Feed lt naphtha sum wf"}},
      // The feed lists name inlet components by position: a feed's own order,
      // not the inlet order, and a one-component feed takes that component's label.
      {{{"N-BUTANE", "ETHANE"}, {"I-BUTANE"}},
       {},
       {"FEED_1_RATE", "FEED_I-BUTANE_RATE", "FEED_1_N-BUTANE_WF", "FEED_1_ETHANE_WF",
        "FEED_1_SUM_WF"},
       {"Feed 1 sum wf"}},
  };
  // A new HostBlock for each row, because a second definition on the same one would overwrite the
  // handles its destructor has to free.
  for (const auto& r : rows) {
    HostBlock b;
    b.feed_ids = r.feeds;
    b.feed_desc = r.desc;
    ASSERT_EQ(b.define(), 0);
    for (const auto& name : r.present) EXPECT_GT(b.find(name), 0) << name;
    // Listed in the order given.
    for (std::size_t i = 1; i < r.present.size(); ++i) {
      EXPECT_LT(b.find(r.present[i - 1]), b.find(r.present[i])) << r.present[i];
    }
    for (const auto& name : r.equations) {
      bool found = false;
      for (int64_t e = 1; e <= b.sizes.neq; ++e) found |= b.eq_name(e) == name;
      EXPECT_TRUE(found) << name;
    }
    EXPECT_EQ(b.fixed_count(), b.sizes.nvar - b.sizes.neq);
  }
  // Labels are not made unique.
  HostBlock b;
  // Two ethane feeds produce the same label twice. find would stop at the first match, so the
  // names are counted over the full list.
  b.feed_ids = {{"ETHANE"}, {"ETHANE"}};
  ASSERT_EQ(b.define(), 0);
  int64_t rates = 0;
  for (int64_t i = 1; i <= b.sizes.nvar; ++i) rates += b.var_name(i) == "FEED_ETHANE_RATE";
  EXPECT_EQ(rates, 2);
}

TEST(Define, StatusOnEntryDefinesNothing) {
  HostBlock b;
  // define hands this member to the definition as its status on entry and does not clear it first,
  // so setting it here stands for an earlier failure.
  b.status = 1;
  ZUB_TLEWATER[0] = 1.0;
  testing::internal::CaptureStdout();
  EXPECT_NE(b.define(), 0);
  furnace_host::flush_units();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CRAVETO BUILD ERROR -9998\nContact Korvelane for assistance\n");
  // The fixture has allocated the arrays even in this case. A blank name field trims to the empty
  // string, and together with the blank spec code it shows that variable 1 was not defined.
  EXPECT_EQ(b.var_name(1), "");
  EXPECT_EQ(zub::block::chars(b.slots.varspec, 1)[0], ' ');
  const std::string history = furnace_host::history_text();
  EXPECT_NE(history.find("CRAVETO BUILD ERROR -9998\nContact Korvelane for assistance"),
            std::string::npos);
  // The boiler-water table is reset before anything else.
  EXPECT_EQ(ZUB_TLEWATER[0], 314.70001220703125);
}

// Arrays one nonzero short: the generation stops at their end and the count
// check reports the mismatch. One nonzero long: the last position stays
// unset, and its range checks report it.
TEST(Define, SparsityChecksReportSizesThatDoNotFitTheLayout) {
  // delta is added to the true nonzero count, and expected holds the text of all boxes joined in
  // the order they are written.
  struct Row {
    int64_t delta;
    std::vector<std::string> expected;
  };
  const std::string head =
      "\n" + box_line("+---------------------- ERROR ---------------------+") + "\n";
  const std::string bottom =
      "\n" + box_line("+--------------------------------------------------+");
  const std::string closing = head + box_line("  Error Generating Sparsity") + "\n" +
                              box_line("  Action : Contact Korvelane for assistance. ") + bottom;
  // The first figure is the generated count, 883 in both cases. The second is the size given in
  // the slots: 883 - 1 = 882 here, 883 + 1 = 884 in the long case.
  const std::string mismatch_short =
      head + box_line("  Sparsity generated does not match the calculated  ") +
      box_line("  sizes:                                   ") + "\n" +
      box_line("        Variables =     148 should be     148") +
      box_line("        Equations =      96 should be      96") +
      box_line("        Nonzeros  =     883 should be     882") + bottom;
  const std::string mismatch_long =
      head + box_line("  Sparsity generated does not match the calculated  ") +
      box_line("  sizes:                                   ") + "\n" +
      box_line("        Variables =     148 should be     148") +
      box_line("        Equations =      96 should be      96") +
      box_line("        Nonzeros  =     883 should be     884") + bottom;
  // Position 884 exists but no row reaches it, so both of its indices read 0, below the lower
  // bound 1. The variable box comes before the equation box.
  const std::string range = head + box_line("  Variable index out of range in Sparsity Array") +
                            "\n" + box_line("        Sparsity Element =    884") +
                            box_line("        Variable Index   =      0") +
                            box_line("        Should be between 1 and     148") + bottom + head +
                            box_line("  Equation index out of range in Sparsity Array ") + "\n" +
                            box_line("        Sparsity Element =    884") +
                            box_line("        Equation Index   =      0") +
                            box_line("        Should be between 1 and      96") + bottom;
  const Row rows[] = {{-1, {mismatch_short + closing}}, {+1, {mismatch_long + range + closing}}};
  for (const auto& r : rows) {
    HostBlock b;
    b.define();  // a correct definition first, for the fixture's arrays
    ASSERT_EQ(b.status, 0);
    // A copy of the slots that gets its own sparsity arrays. The original arrays stay with b,
    // whose destructor frees them, so the replacements are freed at the end of the loop body.
    zub::layout::DefineSlots slots = b.slots;
    slots.nnz = b.sizes.nnz + r.delta;
    const int64_t n = slots.nnz;
    slots.icn = ZUB_IMALLOC(&n);
    slots.irn = ZUB_IMALLOC(&n);
    // It must start at zero, since a nonzero status on entry ends the definition before anything
    // is generated.
    int64_t status = 0;
    // Read after the first definition, so that only the text of the second is compared. Reading it
    // also flushes the units, which keeps earlier output out of the capture.
    const std::string mid = err_text();
    testing::internal::CaptureStdout();
    zub::layout::zub_spyro_define("FURNACE1", "BLK1", b.rec, slots, TEQ_DEFOUT(),
                                  layout_test::kErrUnit, status);
    furnace_host::flush_units();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(status, 0);
    // Every box goes to the default output unit and to the error unit.
    EXPECT_EQ(err_text().substr(mid.size()), r.expected[0]) << r.delta;
    EXPECT_EQ(out, r.expected[0]) << r.delta;
    ZUB_IFREE(&slots.icn);
    ZUB_IFREE(&slots.irn);
  }
}

// Water missing from the outlet list (a record no reader would fill): the
// lists no longer fit the sizes, and the definition fails with the box
// instead of writing past the arrays.
TEST(Define, WaterMissingFromTheOutletListFailsTheCheck) {
  HostBlock b;
  // The list keeps its eight entries, so its length gives no sign of the change. N-BUTANE is not
  // in the list yet, so no duplicate is added either.
  b.out_ids.back() = "N-BUTANE";
  testing::internal::CaptureStdout();
  EXPECT_GT(b.define(), 0);
  furnace_host::flush_units();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("  Sparsity generated does not match the calculated  "), std::string::npos);
  EXPECT_NE(out.find("  Error Generating Sparsity"), std::string::npos);
}

TEST(Define, UnitLabelTable) {
  HostBlock b;
  ASSERT_EQ(b.define(), 0);
  // The table is shared state outside the block, so it is read only after a definition has run.
  const auto& t = zub::layout::layout_state().unit_labels;
  auto entry = [&](std::size_t i) { return std::string(t[i].data(), t[i].size()); };
  EXPECT_EQ(entry(1).substr(0, 4), "deg ");
  // Four fixed characters and twelve that must not all be blank make up the 16 of an entry. The
  // exact text after the first four is left open.
  EXPECT_NE(entry(1).substr(4), std::string(12, ' '));
  EXPECT_EQ(entry(5), "mf" + std::string(14, ' '));
  EXPECT_EQ(entry(6), "fug" + std::string(13, ' '));
  for (std::size_t i : {0u, 2u, 3u, 4u, 7u, 8u}) EXPECT_NE(entry(i), std::string(16, ' ')) << i;
}

TEST(Define, DebugListingNumbersEveryNonzeroOnce) {
  HostBlock b;
  testing::internal::CaptureStdout();
  b.define(15);
  furnace_host::flush_units();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(b.status, 0);
  const auto start = out.find("Nonzeros\n");
  ASSERT_NE(start, std::string::npos);
  std::vector<std::string> lines;
  // The heading takes nine characters with its newline, so p is the first character of the
  // listing. All output from there on is counted as nonzero lines, which means nothing may be
  // printed after the listing.
  std::size_t p = start + 9;
  while (p < out.size()) {
    const auto e = out.find('\n', p);
    lines.push_back(out.substr(p, e - p));
    p = e + 1;
  }
  ASSERT_EQ(static_cast<int64_t>(lines.size()), b.sizes.nnz);
  EXPECT_EQ(lines[0],
            "   IZ=      1   ICN=" + zub::text::int_field(b.icn(1), 7) + "   IRN=      1");
  // Three blanks, the three characters IZ= and a seven-character number make 13; the same with the
  // four characters IRN= makes 14.
  EXPECT_EQ(lines.back().substr(0, 13), "   IZ=    883");
  EXPECT_EQ(lines.back().substr(lines.back().size() - 14), "   IRN=     96");
}

}  // namespace
