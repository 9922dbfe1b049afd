// The block's variable, equation and nonzero lists: the reference cases, the
// shape of each group, and invariants over a grid of configurations.
#include "layout/lists.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "layout_fixture.h"

namespace {

using layout_test::Case;
using layout_test::eq_index;
using layout_test::final_name;
using layout_test::index_of;
using layout_test::row_names;
using zub::layout::build_layout;
using zub::layout::closed_sizes;
using zub::layout::Layout;

// Checks the list generator without the host: a Case supplies the shape and the labels,
// build_layout returns variables, equations and columns, and closed_sizes gives the lengths
// expected from the shape alone. The helpers look entries up by final name and return one-based
// indices with 0 for absent, while rows are addressed from 0, so calls to row_names subtract 1.
// Tests of single configurations pin names, order and row contents. The grid at the end checks the
// rules that hold for all its combinations.
Layout build(const Case& c) { return build_layout(c.shape(), c.labels()); }

// Counts the variables with spec N. The default problem is square when this equals the number of
// variables less the number of equations.
int64_t fixed_count(const Layout& l) {
  int64_t n = 0;
  for (const auto& v : l.vars) n += v.spec == 'N';
  return n;
}

std::vector<std::string> names(const Layout& l) {
  std::vector<std::string> out;
  for (const auto& v : l.vars) out.push_back(final_name(v.name));
  return out;
}

// A missing name records a failure and returns a placeholder whose class -1 and spec ? match no
// expected value, so the caller can go on without indexing at -1. A found variable is a reference
// into l and is valid only while l lives.
const zub::layout::Variable& var(const Layout& l, const std::string& name) {
  const int64_t i = index_of(l, name);
  EXPECT_GT(i, 0) << name;
  static const zub::layout::Variable none{"", -1, '?', 0};
  return i > 0 ? l.vars[static_cast<std::size_t>(i - 1)] : none;
}

// Keeps the order of the variable list, so a comparison with the result also checks the order of
// the stream's entries.
std::vector<std::string> outlet_port(const Layout& l) {
  std::vector<std::string> out;
  for (const auto& v : l.vars) {
    if (v.port == -102) out.push_back(final_name(v.name));
  }
  return out;
}

TEST(Lists, ReferenceCaseSizesCodesAndFirstRow) {
  Case c;
  c.labels();
  const Layout l = build(c);
  // Computed from the shape without building the lists. The host arrays are allocated from sizes
  // known in advance, so the two ways of counting must agree exactly.
  const auto sizes = closed_sizes(c.shape());
  EXPECT_EQ(sizes.nvar, 148);
  EXPECT_EQ(sizes.neq, 96);
  EXPECT_EQ(sizes.nnz, 883);
  EXPECT_EQ(static_cast<int64_t>(l.vars.size()), 148);
  EXPECT_EQ(static_cast<int64_t>(l.eqs.size()), 96);
  EXPECT_EQ(static_cast<int64_t>(l.columns.size()), 883);
  EXPECT_EQ(fixed_count(l), 52);

  EXPECT_EQ(l.eqs[0].name, "Effl MW dry");
  const std::vector<std::string> first_row = {"EFFL_MOLE_WT_DRY",
                                              "GEOMETRY_INDEX",
                                              "FEED_1_RATE",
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
  EXPECT_EQ(row_names(l, 0), first_row);

  // Only the last equation, Feed Total Imbalance, has kind -1: its seven entries
  // are the last seven nonzeros.
  ASSERT_EQ(l.eqs.back().name, "Feed Total Imbalance");
  EXPECT_EQ(l.eqs.back().kind, -1);
  EXPECT_EQ(l.eqs.back().count, 7);
  // first is a zero-based offset into columns, so the row starts at 876 and ends with the last
  // entry: 876 + 7 = 883.
  EXPECT_EQ(l.eqs.back().first + 7, 883);
  // Stops one short of the end, because the last equation is the one checked above.
  for (std::size_t e = 0; e + 1 < l.eqs.size(); ++e) EXPECT_EQ(l.eqs[e].kind, 0) << e;

  // The outlet port is the exchanger outlet; the inlet port the inlet stream.
  const std::vector<std::string> port = {"TLE_OUTLET_MOLES", "TLE_OUTLET_TEMP", "TLE_OUTLET_PRES",
                                         "TLE_OUTLET_ENTH",  "TLE_OUTLET_MVOL", "TLE_OUTLET_O1",
                                         "TLE_OUTLET_O2",    "TLE_OUTLET_O3",   "TLE_OUTLET_O4",
                                         "TLE_OUTLET_O5",    "TLE_OUTLET_O6",   "TLE_OUTLET_O7",
                                         "TLE_OUTLET_WATER"};
  EXPECT_EQ(outlet_port(l), port);
  EXPECT_EQ(var(l, "INLET_TEMP").port, 101);
  // Mass and dry fractions belong to the inlet group but not to its port, so they carry port 0.
  EXPECT_EQ(var(l, "INLET_MASS").port, 0);
  EXPECT_EQ(var(l, "INLET_I1_WF_DRY").port, 0);
  // A result of 0 means the name is absent. Water has no dry fraction, and the exchanger outlet
  // has neither dry fractions nor a dry molecular weight.
  EXPECT_EQ(index_of(l, "INLET_WATER_WF_DRY"), 0);
  EXPECT_EQ(index_of(l, "TLE_OUTLET_O1_WF_DRY"), 0);
  EXPECT_EQ(index_of(l, "TLE_OUTLET_MOLE_WT_DRY"), 0);
}

TEST(Lists, ReferenceCaseAttributesOfSelectedVariables) {
  const Layout l = build(Case{});
  struct Row {
    const char* name;
    int64_t unit_class;
    char spec;
  };
  // A selection across the groups, not the full list. Spec N marks the variables counted by
  // fixed_count, so changing one code alone would break the balance of 52.
  const Row rows[] = {
      {"GEOMETRY_INDEX", 44, 'N'},
      {"DPADIA_STATUS", 44, 'N'},
      {"FEED_1_RATE", 10, 'N'},
      {"TOTAL_HC_RATE", 10, 'B'},
      {"STEAM_HC_RATIO", 44, 'B'},
      {"INLET_MASS", 10, 'B'},
      {"INLET_MOLES", 11, 'N'},
      {"INLET_ENTH", 39, 'N'},
      {"INLET_MVOL", 43, 'N'},
      {"INLET_I1", 85, 'N'},
      {"INLET_MOLE_WT_DRY", 0, 'B'},
      {"COIL_DP", 75, 'B'},
      {"TRANSFER_LINE_DP", 75, 'N'},
      {"TRANSFER_LINE_DP_PARAM", 0, 'B'},
      {"BRIDGEWALL_TEMP", 22, 'N'},
      {"BRIDGEWALL_TEMP_OFFSET", 31, 'B'},
      {"BRIDGEWALL_TEMP_MULT", 85, 'N'},
      {"COIL_HEAT_LOSS_OFFSET", 13, 'N'},
      {"TUBE_1_COKE_THICKNESS", 17, 'B'},
      {"COKE_THICKNESS", 17, 'N'},
      {"TUBE_1_OUTLET_TEMP", 22, 'B'},
      {"COIL_OUTLET_TEMP", 22, 'N'},
      {"SEVERITY_CONVERSION", 0, 'B'},
      {"COIL_OUTLET_PRES", 20, 'B'},
      {"TUBE_4_FLUX", 80, 'B'},
      {"TUBE_4_COKING_RATE", 25, 'B'},
      {"EFFL_MOLES", 11, 'B'},
      {"TLE_FRICTION_COEFF", 44, 'N'},
      {"TLE_UA", 50, 'B'},
      {"TLE_AREA", 1, 'N'},
      {"TLE_U", 16, 'B'},
      {"TLE_COKE_THICKNESS", 17, 'N'},
      {"FEED_IMB_I1", 10, 'B'},
      {"FEED_IMB_WATER", 10, 'N'},
      {"FEED_IMB_TOTAL", 10, 'B'},
  };
  for (const auto& r : rows) {
    const auto& v = var(l, r.name);
    EXPECT_EQ(v.unit_class, r.unit_class) << r.name;
    EXPECT_EQ(v.spec, r.spec) << r.name;
  }
  // Outlet pressures run from tube 1; the last of the radiant coil alone is
  // COIL_OUTLET_PRES; temperatures carry the last tube numbers.
  EXPECT_GT(index_of(l, "TUBE_3_OUTLET_PRES"), 0);
  EXPECT_EQ(index_of(l, "TUBE_4_OUTLET_PRES"), 0);
  // The two equations are neighbours. If the coil equation were missing its index would be 0,
  // which cannot equal an index plus 1, so this also checks that it exists.
  EXPECT_EQ(eq_index(l, "Coil outlet pres"), eq_index(l, "Tube 3 outlet pres") + 1);
}

TEST(Lists, NoSectionsHoldsOnlySettingsFeedInletAndImbalances) {
  Case c;
  c.nkind = 0;
  c.ntubes1 = 0;
  c.ntles = 0;
  const Layout l = build(c);
  const auto sizes = closed_sizes(c.shape());
  EXPECT_EQ(sizes.nvar, 32);
  EXPECT_EQ(sizes.neq, 16);
  EXPECT_EQ(sizes.nnz, 64);
  EXPECT_EQ(static_cast<int64_t>(l.columns.size()), 64);
  EXPECT_EQ(fixed_count(l), 16);
  EXPECT_TRUE(outlet_port(l).empty());
  // The full list in order: settings and feed, the inlet stream and its dry fractions up to
  // INLET_MOLE_WT_DRY, which is entry 25, then seven imbalances, 25 + 7 = 32.
  const std::vector<std::string> expected = {
      "GEOMETRY_INDEX",    "FEED_TYPE",       "FEED_1_STATUS",   "FEED_1_RATE",
      "TOTAL_HC_RATE",     "STEAM_RATE",      "STEAM_HC_RATIO",  "INLET_MASS",
      "INLET_MOLES",       "INLET_TEMP",      "INLET_PRES",      "INLET_ENTH",
      "INLET_MVOL",        "INLET_I1",        "INLET_I2",        "INLET_I3",
      "INLET_I4",          "INLET_I5",        "INLET_WATER",     "INLET_I1_WF_DRY",
      "INLET_I2_WF_DRY",   "INLET_I3_WF_DRY", "INLET_I4_WF_DRY", "INLET_I5_WF_DRY",
      "INLET_MOLE_WT_DRY", "FEED_IMB_I1",     "FEED_IMB_I2",     "FEED_IMB_I3",
      "FEED_IMB_I4",       "FEED_IMB_I5",     "FEED_IMB_WATER",  "FEED_IMB_TOTAL"};
  EXPECT_EQ(names(l), expected);
}

TEST(Lists, ConvectionSectionComesFirstWithTheShortInputList) {
  Case c;
  c.nkind = 2;
  c.ntubes2 = 3;
  const Layout l = build(c);
  EXPECT_LT(index_of(l, "NUMBER_OF_PASSES"), index_of(l, "NUMBER_OF_COILS"));
  EXPECT_LT(index_of(l, "COIL_INLET_MOLE_WT_DRY"), index_of(l, "INTEGRATION_STEPS"));
  // The convection inputs follow directly on the inlet stream, while the radiant inputs come only
  // after COIL_INLET, the stream that leaves the convection section.
  EXPECT_EQ(index_of(l, "CONV_INTEGRATION_STEPS"), index_of(l, "INLET_MOLE_WT_DRY") + 1);
  // With a convection section the last radiant tube keeps its number. The names COKE_THICKNESS and
  // COIL_OUTLET_PRES exist only when the radiant coil stands alone.
  EXPECT_GT(index_of(l, "TUBE_4_COKE_THICKNESS"), 0);
  EXPECT_EQ(index_of(l, "COKE_THICKNESS"), 0);
  EXPECT_GT(index_of(l, "TUBE_4_OUTLET_PRES"), 0);
  EXPECT_EQ(index_of(l, "COIL_OUTLET_PRES"), 0);
  // The radiant section's last outlet-pressure equation keeps its coil name.
  EXPECT_EQ(eq_index(l, "Coil outlet pres"), eq_index(l, "Tube 3 outlet pres") + 1);
  // The equations of the convection section come first as well, so row 0 is no longer the effluent
  // row of the reference case.
  EXPECT_EQ(l.eqs[0].name, "Xover MW dry");

  const auto conv = row_names(l, 0);
  ASSERT_FALSE(conv.empty());
  EXPECT_EQ(conv.front(), "COIL_INLET_MOLE_WT_DRY");
  EXPECT_EQ(conv.back(), "CONV_3_COKE_THICKNESS");
  EXPECT_EQ(std::count(conv.begin(), conv.end(), "NUMBER_OF_COILS"), 0);
  // Place 6 is where the row of a radiant coil alone has NUMBER_OF_COILS. The convection rows have
  // the number of passes there and do not depend on the number of coils.
  EXPECT_EQ(conv[6], "NUMBER_OF_PASSES");

  const auto rad = row_names(l, static_cast<std::size_t>(eq_index(l, "Effl MW dry") - 1));
  // The radiant row is longer by its own eleven inputs, as many as the reference row has from
  // NUMBER_OF_COILS to the coke thickness. A change in the convection outlet therefore reaches the
  // radiant equations through the inputs of both sections.
  EXPECT_EQ(rad.size(), conv.size() + 11);
  EXPECT_EQ(rad.back(), "TUBE_4_COKE_THICKNESS");

  const auto param =
      row_names(l, static_cast<std::size_t>(eq_index(l, "Effl Transfer Line DP Param") - 1));
  // The next check reads the last entry but one, so the row has to hold at least two.
  ASSERT_GE(param.size(), 2u);
  // The radiant transfer line needs both counts, passes before coils; the crossover line below
  // ends with the number of passes.
  EXPECT_EQ(param[param.size() - 2], "NUMBER_OF_PASSES");
  EXPECT_EQ(param.back(), "NUMBER_OF_COILS");
  const auto xparam =
      row_names(l, static_cast<std::size_t>(eq_index(l, "Xover Transfer Line DP Param") - 1));
  EXPECT_EQ(xparam.back(), "NUMBER_OF_PASSES");
  // The radiant coil is fed by the convection outlet.
  const auto map = row_names(l, static_cast<std::size_t>(eq_index(l, "Coil mapping loss") - 1));
  EXPECT_EQ(map[0], "COIL_INLET_MOLES");
  const auto cmap = row_names(l, static_cast<std::size_t>(eq_index(l, "Conv mapping loss") - 1));
  EXPECT_EQ(cmap[0], "INLET_MOLES");
}

TEST(Lists, VenturiPlacesAndRows) {
  // After a convection section.
  Case c;
  c.nkind = 2;
  c.ntubes2 = 3;
  // A negative option fits two sections and a positive one fits the radiant coil alone. With the
  // other sign the shape would hold no venturi.
  c.ivent = -1;
  Layout l = build(c);
  EXPECT_GT(index_of(l, "VENTURI_FLAG"), 0);
  // The venturi variables fill the gap between the convection outlet and the radiant inputs
  // without anything in between, as this line and the next check from both ends.
  EXPECT_EQ(index_of(l, "VENTURI_DP"), index_of(l, "COIL_INLET_MOLE_WT_DRY") + 1);
  EXPECT_EQ(index_of(l, "INTEGRATION_STEPS"), index_of(l, "VENTURI_OUTLET_MVOL") + 1);
  const auto rad = row_names(l, static_cast<std::size_t>(eq_index(l, "Effl MW dry") - 1));
  const auto it = std::find(rad.begin(), rad.end(), "VENTURI_OUTLET_TEMP");
  // Stops before the neighbours are read, since it - 1 and it + 2 make sense only for an entry
  // inside the row.
  ASSERT_NE(it, rad.end());
  EXPECT_EQ(*(it - 1), "CONV_3_COKE_THICKNESS");
  EXPECT_EQ(*(it + 1), "VENTURI_OUTLET_PRES");
  EXPECT_EQ(*(it + 2), "NUMBER_OF_COILS");
  // The pressure rows of the radiant coil start from the venturi outlet, while the mapping loss
  // below still takes moles and enthalpy from COIL_INLET.
  EXPECT_EQ(row_names(l, static_cast<std::size_t>(eq_index(l, "Effl pres") - 1))[0],
            "VENTURI_OUTLET_PRES");
  EXPECT_EQ(row_names(l, static_cast<std::size_t>(eq_index(l, "Coil DP") - 1))[0],
            "VENTURI_OUTLET_PRES");
  const auto map = row_names(l, static_cast<std::size_t>(eq_index(l, "Coil mapping loss") - 1));
  EXPECT_EQ(map[0], "COIL_INLET_MOLES");
  EXPECT_EQ(map[1], "COIL_INLET_ENTH");
  // Without a venturi this code is B. The venturi adds variables and equations, and the outlet
  // pressure becomes fixed; the grid test checks that the count still balances.
  EXPECT_EQ(var(l, "TLE_OUTLET_PRES").spec, 'N');
  // The venturi equations follow the sections and precede the exchangers.
  EXPECT_EQ(eq_index(l, "Venturi Outlet enth"), eq_index(l, "Tube 4 heat flux") + 1);
  EXPECT_EQ(eq_index(l, "TLE mass"), eq_index(l, "Venturi Ratio") + 1);
  const auto vtemp = row_names(l, static_cast<std::size_t>(eq_index(l, "Venturi Outlet temp") - 1));
  EXPECT_EQ(vtemp.size(), 3u + 8u);  // over the convection outlet's components
  EXPECT_EQ(vtemp[3], "COIL_INLET_O1");

  // Before the radiant coil alone: its outlet is COIL_INLET and the furnace
  // sees the venturi's outlet as the coil inlet.
  Case r;
  r.ivent = 2;
  l = build(r);
  // The same block now follows the inlet stream, because no convection section stands before it.
  EXPECT_EQ(index_of(l, "VENTURI_DP"), index_of(l, "INLET_MOLE_WT_DRY") + 1);
  EXPECT_GT(index_of(l, "COIL_INLET_PRES"), 0);
  EXPECT_EQ(index_of(l, "VENTURI_OUTLET_PRES"), 0);
  const auto first = row_names(l, 0);
  // Places 4 and 5 hold INLET_TEMP and INLET_PRES in the reference row. Only the names change, so
  // the length and order of the furnace inputs are kept.
  EXPECT_EQ(first[4], "COIL_INLET_TEMP");
  EXPECT_EQ(first[5], "COIL_INLET_PRES");
  const auto param = row_names(l, static_cast<std::size_t>(eq_index(l, "Venturi Param") - 1));
  // Flow and molar volume before the venturi have INLET names, and the state after it has
  // COIL_INLET names. With one section the row ends in the number of coils' place with no pass
  // count.
  const std::vector<std::string> expected = {"INLET_PRES",    "COIL_INLET_PRES", "NUMBER_OF_COILS",
                                             "VENTURI_PARAM", "INLET_MASS",      "INLET_MOLES",
                                             "INLET_MVOL",    "COIL_INLET_MVOL"};
  EXPECT_EQ(param, expected);
  // Three leading entries and the six inlet components, 9 in all. The earlier case has eight
  // because its stream has already passed the convection section.
  EXPECT_EQ(row_names(l, static_cast<std::size_t>(eq_index(l, "Venturi Outlet temp") - 1)).size(),
            3u + 6u);
  EXPECT_EQ(var(l, "TLE_OUTLET_PRES").spec, 'N');
}

TEST(Lists, VenturiSignThatDoesNotFitTheSectionsIsNoVenturi) {
  struct Row {
    int64_t nkind, ivent;
  };
  // The first two rows are negative options with one section, the next two positive options with
  // two sections, and the last has no section at all.
  for (const Row r : {Row{1, -1}, Row{1, -2}, Row{2, 1}, Row{2, 2}, Row{0, 1}}) {
    Case c;
    c.nkind = r.nkind;
    if (r.nkind == 2) c.ntubes2 = 3;
    if (r.nkind == 0) c.ntles = 0;
    c.ivent = r.ivent;
    Case plain = c;
    plain.ivent = 0;
    // Case::shape already drops an option that does not fit, so this compares the lists under the
    // fixture's rule. venturi_option below applies the same rule to a real configuration record,
    // which ties the two together.
    EXPECT_EQ(names(build(c)), names(build(plain))) << r.nkind << " " << r.ivent;
    zub::config::CfgRecord rec;
    rec.nkind = r.nkind;
    rec.ivent = r.ivent;
    EXPECT_EQ(zub::layout::venturi_option(rec), 0);
  }
  // The opposite check: an option that fits its sections comes back unchanged, with its sign and
  // its size.
  zub::config::CfgRecord rec;
  rec.nkind = 2;
  rec.ivent = -2;
  EXPECT_EQ(zub::layout::venturi_option(rec), -2);
  rec.nkind = 1;
  rec.ivent = 1;
  EXPECT_EQ(zub::layout::venturi_option(rec), 1);
}

TEST(Lists, SimpleRoutineKindsHaveOneOutletPerSectionAndThreeTransferLineRows) {
  for (int64_t kind : {1, 2}) {
    Case c;
    c.ispysub = kind;
    Layout l = build(c);
    EXPECT_GT(index_of(l, "TUBE_4_OUTLET_TEMP"), 0);
    // The single outlet temperature carries the number of the last tube, 4, and the tubes before
    // it have no outlet temperature. The outlet pressure is the coil's own.
    EXPECT_EQ(index_of(l, "TUBE_3_OUTLET_TEMP"), 0);
    EXPECT_GT(index_of(l, "COIL_OUTLET_PRES"), 0);
    EXPECT_EQ(index_of(l, "TUBE_1_OUTLET_PRES"), 0);
    EXPECT_EQ(index_of(l, "TUBE_1_FLUX"), 0);
    EXPECT_EQ(index_of(l, "DPADIA_STATUS"), 0);
    EXPECT_EQ(index_of(l, "TLE_FRICTION_COEFF"), 0);
    EXPECT_GT(index_of(l, "TUBE_4_MAX_TMT"), 0);
    // For these kinds the pressure drop is calculated by one of the three rows below, whereas in
    // the reference case it is fixed.
    EXPECT_EQ(var(l, "TRANSFER_LINE_DP").spec, 'B');
    const int64_t dp = eq_index(l, "Coil DP");
    // dp is one-based and eqs is indexed from 0, so eqs[dp] is already the equation after Coil DP.
    // The three transfer-line rows follow, and the heat absorbed shows that the group has ended.
    EXPECT_EQ(l.eqs[static_cast<std::size_t>(dp)].name, "Effl Transfer Line DP");
    EXPECT_EQ(l.eqs[static_cast<std::size_t>(dp + 1)].name, "Effl Transfer Line FRIC");
    EXPECT_EQ(l.eqs[static_cast<std::size_t>(dp + 2)].name, "Effl Transfer Line MVol");
    EXPECT_EQ(l.eqs[static_cast<std::size_t>(dp + 3)].name, "Coil heat absorbed");
    EXPECT_GT(eq_index(l, "Tube 4 outlet temp"), 0);
    EXPECT_EQ(eq_index(l, "Tube 1 outlet temp"), 0);
    EXPECT_EQ(eq_index(l, "Tube 1 heat flux"), 0);
    // Without the transfer-line pressure drop among the furnace inputs.
    EXPECT_EQ(row_names(l, 0).size(), 16u);

    // The same case with a convection section added. The single outlet pressure of each section is
    // now numbered 1, and the coil name is gone as in the other two-section cases.
    c.nkind = 2;
    c.ntubes2 = 3;
    l = build(c);
    EXPECT_GT(index_of(l, "TUBE_1_OUTLET_PRES"), 0);
    EXPECT_GT(index_of(l, "CONV_1_OUTLET_PRES"), 0);
    EXPECT_GT(index_of(l, "CONV_3_OUTLET_TEMP"), 0);
    EXPECT_EQ(index_of(l, "COIL_OUTLET_PRES"), 0);
  }
}

TEST(Lists, CoilOutletTemperatureFromTheFurnace) {
  Case c;
  c.icotopt = 2;
  const Layout l = build(c);
  EXPECT_EQ(index_of(l, "COT_LOCATION_PARAM"), 0);
  EXPECT_EQ(var(l, "COIL_OUTLET_TEMP").spec, 'N');
  const auto row = row_names(l, static_cast<std::size_t>(eq_index(l, "Coil outlet temp") - 1));
  // The temperature itself and the 16 furnace inputs. The reference row has 17 entries of which
  // the first is its own result, which leaves the same 16.
  EXPECT_EQ(row.size(), 1u + 16u);
  EXPECT_EQ(row[0], "COIL_OUTLET_TEMP");
  EXPECT_EQ(row[1], "GEOMETRY_INDEX");
  // The convection section keeps its location parameter.
  Case v = c;
  v.nkind = 2;
  v.ntubes2 = 2;
  const Layout lv = build(v);
  EXPECT_GT(index_of(lv, "XOT_LOCATION_PARAM"), 0);
  // The result, the outlet of the last of two convection tubes, the temperature of the stream that
  // leaves, and the location parameter.
  const std::vector<std::string> xot = {"CROSSOVER_TEMP", "CONV_2_OUTLET_TEMP", "COIL_INLET_TEMP",
                                        "XOT_LOCATION_PARAM"};
  EXPECT_EQ(row_names(lv, static_cast<std::size_t>(eq_index(lv, "Xover outlet temp") - 1)), xot);
}

TEST(Lists, ExchangerCountsPrefixesPortsAndInputs) {
  struct Row {
    int64_t ntles;
    std::vector<std::string> port_head;  // first entries of the outlet port
    const char* first_exchanger_var;
  };
  // A null name means there is no exchanger, and the effluent itself then carries the outlet port.
  // With more than one exchanger only the outlet of the last is on the port.
  const Row rows[] = {
      {0, {"EFFL_MOLES", "EFFL_TEMP"}, nullptr},   {1, {"TLE_OUTLET_MOLES"}, "TLE_DP"},
      {-1, {"TLE_OUTLET_MOLES"}, "TLE_DP"},        {2, {"SEC_TLE_OUTLET_MOLES"}, "PRI_TLE_DP"},
      {3, {"TER_TLE_OUTLET_MOLES"}, "PRI_TLE_DP"},
  };
  for (const auto& r : rows) {
    Case c;
    c.ntles = r.ntles;
    const Layout l = build(c);
    const auto port = outlet_port(l);
    // The length is the same for any number of exchangers, five stream values and eight
    // components, so the port can move from one stream to the next without changing its size.
    ASSERT_EQ(port.size(), 13u) << r.ntles;
    for (std::size_t i = 0; i < r.port_head.size(); ++i) EXPECT_EQ(port[i], r.port_head[i]);
    if (r.first_exchanger_var) {
      EXPECT_EQ(index_of(l, r.first_exchanger_var), index_of(l, "EFFL_MOLE_WT_DRY") + 1);
    }
  }
  Case one;
  Case minus = one;
  minus.ntles = -2;
  // A negative count gives the same list as a single exchanger, whatever its size: -2 does not
  // mean two.
  EXPECT_EQ(names(build(one)), names(build(minus)));

  Case c;
  c.ntles = 3;
  const Layout l = build(c);
  // The one-based index of the last primary equation is used as a zero-based one, so it selects
  // the next equation. The first exchanger's group must therefore be finished before the second
  // begins.
  EXPECT_EQ(l.eqs[static_cast<std::size_t>(eq_index(l, "Pri TLE coking rate"))].name,
            "Sec TLE mass");
  const auto row = row_names(l, static_cast<std::size_t>(eq_index(l, "Ter TLE temp") - 1));
  // O_TEMP, the 16 furnace inputs, then the exchanger inputs of 3, 1, 2 each.
  ASSERT_EQ(row.size(), 1u + 16u + 15u);
  // Skips the result and the 16 furnace inputs, 1 + 16 = 17, and leaves five inputs for each of
  // three exchangers.
  const std::vector<std::string> tin(row.begin() + 17, row.end());
  // Grouped by input, not by exchanger, and within each group the exchanger that owns the row
  // comes before the others. Exchanging the two loops in the generator would keep the length and
  // break this order.
  const std::vector<std::string> expected = {
      "TER_TLE_SHELL_TEMP",      "PRI_TLE_SHELL_TEMP",      "SEC_TLE_SHELL_TEMP",
      "TER_TLE_INSIDE_U_PARAM",  "PRI_TLE_INSIDE_U_PARAM",  "SEC_TLE_INSIDE_U_PARAM",
      "TER_TLE_OUTSIDE_U_PARAM", "PRI_TLE_OUTSIDE_U_PARAM", "SEC_TLE_OUTSIDE_U_PARAM",
      "TER_TLE_FRICTION_COEFF",  "PRI_TLE_FRICTION_COEFF",  "SEC_TLE_FRICTION_COEFF",
      "TER_TLE_COKE_THICKNESS",  "PRI_TLE_COKE_THICKNESS",  "SEC_TLE_COKE_THICKNESS"};
  EXPECT_EQ(tin, expected);
  // Each exchanger takes the previous one's outlet.
  const std::vector<std::string> pres = {"PRI_TLE_OUTLET_PRES", "SEC_TLE_DP",
                                         "SEC_TLE_OUTLET_PRES"};
  EXPECT_EQ(row_names(l, static_cast<std::size_t>(eq_index(l, "Sec TLE pres") - 1)), pres);
  // The primary exchanger has no exchanger before it, so its chain starts at the effluent.
  EXPECT_EQ(row_names(l, static_cast<std::size_t>(eq_index(l, "Pri TLE pres") - 1))[0],
            "EFFL_PRES");
  EXPECT_EQ(row_names(l, static_cast<std::size_t>(eq_index(l, "Pri TLE O3") - 1)),
            (std::vector<std::string>{"EFFL_O3", "PRI_TLE_OUTLET_O3"}));
}

TEST(Lists, WithoutFeedsTheInletComponentsAreTheFurnaceInputs) {
  Case c;
  c.feeds.clear();
  const Layout l = build(c);
  // The feed type, status and rate normally stand between these two, so without feeds they become
  // neighbours.
  EXPECT_EQ(index_of(l, "DPADIA_STATUS") + 1, index_of(l, "TOTAL_HC_RATE"));
  EXPECT_EQ(index_of(l, "FEED_IMB_I1"), 0);
  EXPECT_EQ(index_of(l, "FEED_IMB_TOTAL"), 0);
  // Water is the one imbalance that remains, because it compares the steam rate with the inlet and
  // needs no feed. It is fixed, and it ends the variable list.
  EXPECT_EQ(var(l, "FEED_IMB_WATER").spec, 'N');
  EXPECT_EQ(l.vars.back().name, "FEED_IMB_WATER");
  for (const auto& e : l.eqs) {
    // The one equation with kind -1 is the total of the feed imbalances, and it is absent together
    // with them.
    EXPECT_EQ(e.kind, 0) << e.name;
    EXPECT_EQ(e.name.find("Feed "), std::string::npos) << e.name;
  }
  EXPECT_EQ(l.eqs.back().name, "WATER Imbalance");
  const std::vector<std::string> imb = {"STEAM_RATE", "INLET_MOLES", "INLET_WATER",
                                        "FEED_IMB_WATER"};
  EXPECT_EQ(row_names(l, l.eqs.size() - 1), imb);
  // The hydrocarbon rate is formed from the inlet moles and the five components other than water.
  const std::vector<std::string> total = {"GEOMETRY_INDEX", "TOTAL_HC_RATE", "INLET_MOLES",
                                          "INLET_I1",       "INLET_I2",      "INLET_I3",
                                          "INLET_I4",       "INLET_I5"};
  EXPECT_EQ(row_names(l, static_cast<std::size_t>(eq_index(l, "Total HC Rate") - 1)), total);
  const auto first = row_names(l, 0);
  // The feed rate would be the third entry. Its place is taken by the dry inlet components
  // followed by the inlet moles, so the furnace still receives a complete feed.
  const std::vector<std::string> head(first.begin(), first.begin() + 8);
  const std::vector<std::string> expected = {"EFFL_MOLE_WT_DRY", "GEOMETRY_INDEX", "INLET_I1",
                                             "INLET_I2",         "INLET_I3",       "INLET_I4",
                                             "INLET_I5",         "INLET_MOLES"};
  EXPECT_EQ(head, expected);
}

TEST(Lists, FeedCompositionsAndImbalances) {
  Case c;
  c.feeds = {3, 1, 2};
  const Layout l = build(c);
  // Seven imbalances, then a block for each feed with more than one component: 3 fractions and a
  // sum for feed 1, 2 and a sum for feed 3. Feed 2 has a single component and adds nothing, so the
  // tail has 7 + 4 + 3 = 14 entries.
  const std::vector<std::string> tail = {
      "FEED_IMB_I1",    "FEED_IMB_I2",    "FEED_IMB_I3",    "FEED_IMB_I4",    "FEED_IMB_I5",
      "FEED_IMB_WATER", "FEED_IMB_TOTAL", "FEED_1_F1C1_WF", "FEED_1_F1C2_WF", "FEED_1_F1C3_WF",
      "FEED_1_SUM_WF",  "FEED_3_F3C1_WF", "FEED_3_F3C2_WF", "FEED_3_SUM_WF"};
  const auto all = names(l);
  EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<long>(tail.size()), all.end()), tail);
  EXPECT_EQ(var(l, "FEED_1_F1C2_WF").spec, 'N');
  EXPECT_EQ(var(l, "FEED_3_SUM_WF").spec, 'B');
  const std::size_t n = l.eqs.size();
  // The sums are in feed order at the very end, so the total imbalance is the last equation only
  // when no feed has a composition.
  EXPECT_EQ(l.eqs[n - 1].name, "Feed 3 sum wf");
  EXPECT_EQ(l.eqs[n - 2].name, "Feed 1 sum wf");
  EXPECT_EQ(l.eqs[n - 3].name, "Feed Total Imbalance");
  EXPECT_EQ(l.eqs[n - 3].kind, -1);
  // The row holds just the sum. The fractions it adds up are fixed variables and are not listed as
  // nonzeros.
  EXPECT_EQ(row_names(l, n - 1), (std::vector<std::string>{"FEED_3_SUM_WF"}));
  const std::vector<std::string> imb = {"TOTAL_HC_RATE", "INLET_MOLES", "INLET_I2",
                                        "INLET_I2_WF_DRY", "FEED_IMB_I2"};
  EXPECT_EQ(row_names(l, static_cast<std::size_t>(eq_index(l, "Feed I2 Imbalance") - 1)), imb);
  // The rates of all three feeds follow the imbalance itself; without feeds the row ends at
  // FEED_IMB_WATER.
  const std::vector<std::string> water = {"STEAM_RATE",     "INLET_MOLES", "INLET_WATER",
                                          "FEED_IMB_WATER", "FEED_1_RATE", "FEED_2_RATE",
                                          "FEED_3_RATE"};
  EXPECT_EQ(row_names(l, static_cast<std::size_t>(eq_index(l, "WATER Imbalance") - 1)), water);
}

TEST(Lists, WaterInTheMiddleKeepsItsPlaceAmongTheComponentRows) {
  Case c;
  // Position 2 from zero makes water the third inlet component. Labels are numbered by position,
  // so the list reads I1, I2, WATER, I4 and the name I3 does not occur; in the outlet list O4 is
  // missing in the same way.
  c.water_in = 2;
  c.water_out = 3;
  const Layout l = build(c);
  EXPECT_EQ(eq_index(l, "Effl WATER"), eq_index(l, "Effl O3") + 1);
  EXPECT_EQ(eq_index(l, "Effl O5"), eq_index(l, "Effl WATER") + 1);
  EXPECT_EQ(eq_index(l, "Effl WATER WF dry"), 0);
  // Water has no dry-fraction equation, so the rows of its two neighbours meet.
  EXPECT_EQ(eq_index(l, "Effl O5 WF dry"), eq_index(l, "Effl O3 WF dry") + 1);
  // In the inlet group the water imbalance takes the place where a dry-fraction row for water
  // would be, between I2 and I4.
  EXPECT_EQ(eq_index(l, "WATER Imbalance"), eq_index(l, "Inlet I2 WF Dry") + 1);
  EXPECT_EQ(eq_index(l, "Inlet I4 WF Dry"), eq_index(l, "WATER Imbalance") + 1);
  // Effluent water follows from the steam rate and the total moles. The other components, below,
  // use their dry fraction, the dry molecular weight and the amount of water.
  const std::vector<std::string> w = {"STEAM_RATE", "EFFL_MOLES", "EFFL_WATER"};
  EXPECT_EQ(row_names(l, static_cast<std::size_t>(eq_index(l, "Effl WATER") - 1)), w);
  const std::vector<std::string> o = {"EFFL_O5", "EFFL_WATER", "EFFL_O5_WF_DRY",
                                      "EFFL_MOLE_WT_DRY"};
  EXPECT_EQ(row_names(l, static_cast<std::size_t>(eq_index(l, "Effl O5") - 1)), o);
  // The shape does not hold the position of water, so the closed count has to be right wherever
  // water stands.
  EXPECT_EQ(closed_sizes(c.shape()).nnz, static_cast<int64_t>(l.columns.size()));
}

TEST(Lists, UserCokeProfileFixesEveryThicknessAndFeedsThemToTheFurnace) {
  Case c;
  c.coke_option = 1;
  const Layout l = build(c);
  EXPECT_EQ(index_of(l, "COKE_PROFILE_PARAMETER"), 0);
  // The thicknesses are given, not calculated: each becomes a fixed variable and loses its
  // equation, which keeps the problem square.
  EXPECT_EQ(var(l, "TUBE_1_COKE_THICKNESS").spec, 'N');
  EXPECT_EQ(eq_index(l, "Tube 1 coke thickness"), 0);
  const auto first = row_names(l, 0);
  // All four thicknesses end the furnace row, where the standard profile has only COKE_THICKNESS.
  // The last tube uses that name because the coil stands alone.
  const std::vector<std::string> tail(first.end() - 4, first.end());
  const std::vector<std::string> expected = {"TUBE_1_COKE_THICKNESS", "TUBE_2_COKE_THICKNESS",
                                             "TUBE_3_COKE_THICKNESS", "COKE_THICKNESS"};
  EXPECT_EQ(tail, expected);
  Case s;
  const Layout ls = build(s);
  // For contrast, the standard profile calculates tube 2 from the parameter, the intercept and the
  // thickness of the last tube.
  const std::vector<std::string> coke = {"COKE_PROFILE_PARAMETER", "COKE_PROFILE_INTERCEPT",
                                         "TUBE_2_COKE_THICKNESS", "COKE_THICKNESS"};
  EXPECT_EQ(row_names(ls, static_cast<std::size_t>(eq_index(ls, "Tube 2 coke thickness") - 1)),
            coke);
}

// Over a grid of configurations: the closed sizes are the lists' lengths, the
// default problem is square, every row is non-empty with distinct variables in
// range, only Feed Total Imbalance has kind -1, and (with distinct labels)
// every variable and equation name is unique.
TEST(Lists, InvariantsOverAGridOfConfigurations) {
  // No feed, one single-component feed, one composition, and a mixed list whose last feed has no
  // components at all.
  const std::vector<std::vector<int64_t>> feed_shapes = {{}, {1}, {3}, {1, 2, 0}};
  int64_t checked = 0;
  // The loops give 6 * 3 * 5 * 5 * 3 * 2 * 4 * 2 = 21600 combinations. Some coincide, because
  // exchangers need a section and a venturi option that does not fit is dropped.
  for (int64_t kind = 1; kind <= 6; ++kind)
    for (int64_t nkind = 0; nkind <= 2; ++nkind)
      for (int64_t ntles = -1; ntles <= 3; ++ntles)
        for (int64_t ivent : {0, 1, 2, -1, -2})
          for (int64_t cot = 0; cot <= 2; ++cot)
            for (int64_t coke = 0; coke <= 1; ++coke)
              for (const auto& feeds : feed_shapes)
                for (int64_t variant = 0; variant < 2; ++variant) {
                  Case c;
                  c.ispysub = kind;
                  c.nkind = nkind;
                  c.ntles = nkind == 0 ? 0 : ntles;
                  c.ivent = ivent;
                  c.icotopt = cot;
                  c.coke_option = coke;
                  c.feeds = feeds;
                  c.regressed = variant;
                  // variant switches several settings together: a regressed run, a single radiant
                  // tube, three convection tubes, and water first among three inlet components and
                  // fifth among the outlets. One tube is the edge case where the first tube is
                  // also the last.
                  c.ntubes1 = nkind >= 1 ? (variant ? 1 : 5) : 0;
                  c.ntubes2 = nkind == 2 ? (variant ? 3 : 1) : 0;
                  c.water_in = variant ? 0 : 5;
                  c.water_out = variant ? 4 : 7;
                  c.ncompin = variant ? 3 : 6;
                  // Carried in every assertion message, since the loop values are the only way to
                  // tell which combination failed.
                  const std::string where =
                      "kind " + std::to_string(kind) + " nkind " + std::to_string(nkind) +
                      " ntles " + std::to_string(ntles) + " ivent " + std::to_string(ivent) +
                      " cot " + std::to_string(cot) + " coke " + std::to_string(coke) + " feeds " +
                      std::to_string(feeds.size()) + " variant " + std::to_string(variant);
                  const Layout l = build(c);
                  const auto sizes = closed_sizes(c.shape());
                  ASSERT_EQ(sizes.nvar, static_cast<int64_t>(l.vars.size())) << where;
                  ASSERT_EQ(sizes.neq, static_cast<int64_t>(l.eqs.size())) << where;
                  ASSERT_EQ(sizes.nnz, static_cast<int64_t>(l.columns.size())) << where;
                  ASSERT_EQ(fixed_count(l), sizes.nvar - sizes.neq) << where;
                  std::set<std::string> var_names, eq_names;
                  // The raw names are compared, before upper case and underscores are applied.
                  for (const auto& v : l.vars) var_names.insert(v.name);
                  ASSERT_EQ(var_names.size(), l.vars.size()) << where;
                  // The offset at which the next row must start. Requiring first to equal it shows
                  // that the rows follow one another without gaps or overlap.
                  int64_t next = 0;
                  for (const auto& e : l.eqs) {
                    ASSERT_TRUE(eq_names.insert(e.name).second) << where << ": " << e.name;
                    ASSERT_GE(e.count, 1) << where << ": " << e.name;
                    ASSERT_EQ(e.first, next) << where;
                    next += e.count;
                    ASSERT_EQ(e.kind, e.name == "Feed Total Imbalance" ? -1 : 0) << where;
                    std::set<int64_t> row;
                    for (int64_t j = 0; j < e.count; ++j) {
                      const int64_t v = l.columns[static_cast<std::size_t>(e.first + j)];
                      ASSERT_GE(v, 1) << where;
                      ASSERT_LE(v, sizes.nvar) << where;
                      // insert reports false for a repeated column, so a variable may occur only
                      // once in an equation.
                      ASSERT_TRUE(row.insert(v).second) << where << ": " << e.name;
                    }
                  }
                  ++checked;
                }
  // A failed assertion leaves the test at once, so this line only guards against loops that never
  // ran.
  EXPECT_GT(checked, 0);
}

}  // namespace
