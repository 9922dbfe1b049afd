/*
 * Holds two fixed lists of component aliases, one with 130 rows and one with 213, and hands out a
 * copy fitted to the routine kind and component model. A component's number is its place in the
 * vector plus one, so the row order is itself data: inserting, dropping or swapping a row
 * renumbers components. The routine kind selects the list, and for the shorter one the last rows
 * are then rewritten, because the place of water, CO and CO2 depends on kind and model. Each row
 * can then be tested against a name, while finding the row number is left to whoever walks the
 * vector.
 */
#include "config/kti_table.h"

#include <array>

#include "config/constants.h"

namespace zub::config {

namespace {

// Index (1-based) of each entry in the comment beside it.
constexpr std::array<KtiEntry, kKti130Size> kTable130{{
    {"H2", "HYDROGEN"},                 // 1
    {"CH4", "METHANE"},                 // 2
    {"C2H2", "ACETYLENE"},              // 3
    {"C2H4", "ETHYLENE"},               // 4
    {"C2H6", "ETHANE"},                 // 5
    {"C3H4", "MAPD", "MA/PD"},          // 6
    {"C3H6", "PROPYLENE"},              // 7
    {"C3H8", "PROPANE"},                // 8
    {"NBUTA", "NC4H10", "N-BUTANE"},    // 9
    {"IBUTA", "IC4H10", "I-BUTANE"},    // 10
    {"IB", "IC4H8", "I-BUTENE"},        // 11
    {"B1", "1C4H8", "1-BUTENE"},        // 12
    {"B2", "2C4H8", "2-BUTENE"},        // 13
    {"BUTAD", "C4H6", "BUTADIENE"},     // 14
    {"BENZ", "C6H6", "BENZENE"},        // 15
    {"TOLUO", "C7H8", "TOLUENE"},       // 16
    {"XILO", "C8H10_1", "XYLENES"},     // 17
    {"EBENZ", "C8H10_2", "ETHYLBZ"},    // 18
    {"STYR", "C8H8", "STYRENE"},        // 19
    {"C9ARO", "C9H12", "C9AROM"},       // 20
    {"NC5", "NC5H12", "N-PENTANE"},     // 21
    {"IC5", "IC5H12", "I-PENTANE"},     // 22
    {"NC6", "NC6H14", "N-HEXANE"},      // 23
    {"NC7", "NC7H16", "N-HEPTANE"},     // 24
    {"NC8", "NC8H18", "N-OCTANE"},      // 25
    {"NC9", "NC9H20", "N-NONANE"},      // 26
    {"NC10", "NC10H22", "N-DECANE"},    // 27
    {"UND1", "NC11H22", "1-UNDECENE"},  // 28
    {"CPTAN", "CYCC5H10", "CYC-C5"},    // 29
    {"MCPTA", "MCYC5H10", "M-CYC-C5"},  // 30
    {"CESAN", "CYCC6H12", "CYC-C6"},    // 31
    {"C7NAF", "C7NAPH"},                // 32
    {"C8NAF", "C8NAPH"},                // 33
    {"C9NAF", "C9NAPH"},                // 34
    {"B2M2"},                           // 35
    {"P1"},                             // 36
    {"FUEL1", "NAPHTHALEN"},            // 37
    {"B1M2", "ISAM"},                   // 38
    {"MMCSE"},                          // 39
    {"C10IS"},                          // 40
    {"PTD"},                            // 41
    {"ISOPR", "ISOPRENE"},              // 42
    {"AOLC6"},                          // 43
    {"MCESE"},                          // 44
    {"C6ISO"},                          // 45
    {"ESIJ"},                           // 46
    {"PIJMK"},                          // 47
    {"AOLC7"},                          // 48
    {"MCP"},                            // 49
    {"C7ISO"},                          // 50
    {"EIJMK"},                          // 51
    {"CPTD"},                           // 52
    {"AOLC8"},                          // 53
    {"CC5H8"},                          // 54
    {"C8ISO"},                          // 55
    {"C9ISO"},                          // 56
    {"CESEN"},                          // 57
    {"DIAL"},                           // 58
    {"C4H4"},                           // 59
    {"MSTYR"},                          // 60
    {"DMSTY"},                          // 61
    {"FUEL2"},                          // 62
    {"FUEL3"},                          // 63
    {"MCPTD"},                          // 64
    {"C7H10"},                          // 65
    {"INDEN", "INDENE"},                // 66
    {"FUEL4"},                          // 67
    {"NC15"},                           // 68
    {"NAF15"},                          // 69
    {"NAF20"},                          // 70
    {"OLN11"},                          // 71
    {"OLN16"},                          // 72
    {"C15AR"},                          // 73
    {"C20AR"},                          // 74
    {"DNA20"},                          // 75
    {"NC20"},                           // 76
    {"ISO20"},                          // 77
    {"C15CO"},                          // 78
    {"C20CO"},                          // 79
    {"ISO15"},                          // 80
    {"OLC11"},                          // 81
    {"OLC16"},                          // 82
    {"DIA7"},                           // 83
    {"DIA14"},                          // 84
    {"DNA15"},                          // 85
    {"CH32"},                           // 86
    {"C1924", "C19H24"},                // 87
    {"NC30"},                           // 88
    {"ISO30"},                          // 89
    {"EIC1"},                           // 90
    {"OLC20"},                          // 91
    {"OLC25"},                          // 92
    {"NAF25"},                          // 93
    {"NAF35"},                          // 94
    {"C25AR"},                          // 95
    {"C35AR"},                          // 96
    {"PNA25"},                          // 97
    {"PNA30"},                          // 98
    {"PCO25"},                          // 99
    {"FUE32"},                          // 100
    {"FUE43"},                          // 101
    {"PES32"},                          // 102
    {"PES42"},                          // 103
    {"NAF12"},                          // 104
    {"DNA11"},                          // 105
    {"C12AR"},                          // 106
    {"C12CO"},                          // 107
    {"PCO30"},                          // 108
    {"PNA16"},                          // 109
    {"P2"},                             // 110
    {"ES1"},                            // 111
    {"P2M"},                            // 112
    {"OCT1", "1OCT"},                   // 113
    {"NC25"},                           // 114
    {"ISO25"},                          // 115
    {"NC35"},                           // 116
    {"ISO35"},                          // 117
    {"EXA1"},                           // 118
    {"PEIC1"},                          // 119
    {"NAF30"},                          // 120
    {"C30AR"},                          // 121
    {"B1M3"},                           // 122
    {"ESEX"},                           // 123
    {"P1M"},                            // 124
    {"EPT1"},                           // 125
    {"H2O", "WATER"},                   // 126
    {"CO"},                             // 127
    {"CO2"},                            // 128
    {"C4S"},                            // 129
    {"C5PLUS"},                         // 130
}};

// Two aliases (entries 63 and 73) begin with a blank: a name read from a file
// never matches them, so those entries are reached by their first alias or
// their index.
constexpr std::array<KtiEntry, kKti213Size> kTable213{{
    {"H2", "HYDROGEN"},                 // 1
    {"CH4", "METHANE"},                 // 2
    {"C2H2", "ACETYLENE"},              // 3
    {"C2H4", "ETHYLENE"},               // 4
    {"C2H6", "ETHANE"},                 // 5
    {"C3H4", "MAPD", "MA/PD"},          // 6
    {"C3H6", "PROPYLENE"},              // 7
    {"C3H8", "PROPANE"},                // 8
    {"C4H4"},                           // 9
    {"BUTAD", "C4H6", "BUTADIENE"},     // 10
    {"IB", "IC4H8", "I-BUTENE"},        // 11
    {"B1", "1C4H8", "1-BUTENE"},        // 12
    {"B2", "2C4H8", "2-BUTENE"},        // 13
    {"NBUTA", "NC4H10", "N-BUTANE"},    // 14
    {"IBUTA", "IC4H10", "I-BUTANE"},    // 15
    {"NC5", "NC5H12", "N-PENTANE"},     // 16
    {"NC6", "NC6H14", "N-HEXANE"},      // 17
    {"NC7", "NC7H16", "N-HEPTANE"},     // 18
    {"NC8", "NC8H18", "N-OCTANE"},      // 19
    {"NC9", "NC9H20", "N-NONANE"},      // 20
    {"NC10", "NC10H22", "N-DECANE"},    // 21
    {"IC5", "IC5H12", "I-PENTANE"},     // 22
    {"C6ISO"},                          // 23
    {"C7ISO"},                          // 24
    {"C8ISO"},                          // 25
    {"C9ISO"},                          // 26
    {"C10IS", "C10H22", "ISO-DECANE"},  // 27
    {"CPTAN", "CYCC5H10", "CYC-C5"},    // 28
    {"MCPTA", "MCYC5H10", "M-CYC-C5"},  // 29
    {"CESAN", "CYCC6H12", "CYC-C6"},    // 30
    {"C7NAF", "C7NAPH"},                // 31
    {"C8NAF", "C8NAPH"},                // 32
    {"C9NAF", "C9NAPH"},                // 33
    {"NAF10", "C10NAPH"},               // 34
    {"BENZ", "C6H6", "BENZENE"},        // 35
    {"TOLUO", "C7H8", "TOLUENE"},       // 36
    {"XILO", "C8H10_1", "XYLENES"},     // 37
    {"EBENZ", "C8H10_2", "ETHYLBZ"},    // 38
    {"C9ARO", "C9H12", "C9AROM"},       // 39
    {"C10AR", "C10H14", "C10AROM"},     // 40
    {"CPTD"},                           // 41
    {"CC5H8"},                          // 42
    {"PTD"},                            // 43
    {"ISOPR", "ISOPRENE"},              // 44
    {"B2M2"},                           // 45
    {"P1"},                             // 46
    {"P2"},                             // 47
    {"B1M2", "ISAM"},                   // 48
    {"B1M3"},                           // 49
    {"MCPTD"},                          // 50
    {"ESIJ"},                           // 51
    {"PIJMK"},                          // 52
    {"MCP"},                            // 53
    {"CESEN"},                          // 54
    {"DIAL"},                           // 55
    {"ES1"},                            // 56
    {"ESEX"},                           // 57
    {"P1M"},                            // 58
    {"P2M"},                            // 59
    {"C7H10"},                          // 60
    {"DIA7"},                           // 61
    {"MCESE"},                          // 62
    {"EIJMK", " M-HDINE"},              // 63
    {"QIJHK"},                          // 64
    {"EPT1"},                           // 65
    {"AOLC7"},                          // 66
    {"EIJHK"},                          // 67
    {"MMCSE"},                          // 68
    {"AOLC8"},                          // 69
    {"OCT1", "1OCT"},                   // 70
    {"NON1", "1-NONENE"},               // 71
    {"AOLC9"},                          // 72
    {"DEC1", " 1-DECENE"},              // 73
    {"OLC10"},                          // 74
    {"STYR", "C8H8", "STYRENE"},        // 75
    {"MSTYR"},                          // 76
    {"DMSTY"},                          // 77
    {"NC12", "N-DODECANE"},             // 78
    {"NC15"},                           // 79
    {"NC17", "NHEPTADECA"},             // 80
    {"NC20"},                           // 81
    {"NC25"},                           // 82
    {"NC30"},                           // 83
    {"NC35"},                           // 84
    {"ISO12"},                          // 85
    {"ISO15"},                          // 86
    {"ISO17"},                          // 87
    {"ISO20"},                          // 88
    {"ISO25"},                          // 89
    {"ISO30"},                          // 90
    {"ISO35"},                          // 91
    {"NAF12"},                          // 92
    {"NAF15"},                          // 93
    {"NAF20"},                          // 94
    {"NAF25"},                          // 95
    {"NAF30"},                          // 96
    {"NAF35"},                          // 97
    {"DNA11"},                          // 98
    {"DNA15"},                          // 99
    {"DNA20"},                          // 100
    {"DNA25"},                          // 101
    {"DNA30"},                          // 102
    {"DNA35"},                          // 103
    {"PNA16"},                          // 104
    {"PNA20"},                          // 105
    {"PNA25"},                          // 106
    {"PNA30"},                          // 107
    {"PNA35"},                          // 108
    {"C12AR"},                          // 109
    {"C15AR"},                          // 110
    {"C20AR"},                          // 111
    {"C25AR"},                          // 112
    {"C30AR"},                          // 113
    {"C35AR"},                          // 114
    {"FUEL1", "NAPHTHALEN"},            // 115
    {"ANA11"},                          // 116
    {"ANA14"},                          // 117
    {"ANA16"},                          // 118
    {"ANA20"},                          // 119
    {"ANA25"},                          // 120
    {"ANA30"},                          // 121
    {"ANA35"},                          // 122
    {"ATI10"},                          // 123
    {"ATI12"},                          // 124
    {"ATI16"},                          // 125
    {"ATI20"},                          // 126
    {"ATI25"},                          // 127
    {"ATI30"},                          // 128
    {"ATI35"},                          // 129
    {"INDEN", "INDENE"},                // 130
    {"IND10", "MET-INDENE"},            // 131
    {"IND13", "ALK-INDENE"},            // 132
    {"UND1", "NC11H22", "1-UNDECENE"},  // 133
    {"TRED1", "1-TRIDECEN"},            // 134
    {"EXA1"},                           // 135
    {"EIC1"},                           // 136
    {"PEIC1"},                          // 137
    {"DIA14"},                          // 138
    {"OLC11"},                          // 139
    {"OLC13"},                          // 140
    {"OLC16"},                          // 141
    {"OLC20"},                          // 142
    {"OLC25"},                          // 143
    {"OLN9"},                           // 144
    {"OLN11"},                          // 145
    {"OLN16"},                          // 146
    {"OLN20"},                          // 147
    {"OLN25"},                          // 148
    {"OLN30"},                          // 149
    {"DNO18"},                          // 150
    {"DNO24"},                          // 151
    {"DNO30"},                          // 152
    {"PNO24"},                          // 153
    {"PNO30"},                          // 154
    {"VNA12"},                          // 155
    {"VNA15"},                          // 156
    {"NAO13"},                          // 157
    {"NAO16"},                          // 158
    {"ONA16"},                          // 159
    {"ONA20"},                          // 160
    {"ONA25"},                          // 161
    {"FEN14"},                          // 162
    {"FEN15"},                          // 163
    {"FEN19"},                          // 164
    {"FEN20"},                          // 165
    {"FEN25"},                          // 166
    {"FEN30"},                          // 167
    {"FEN35"},                          // 168
    {"VFE16"},                          // 169
    {"VFE20"},                          // 170
    {"FEO17"},                          // 171
    {"FEO21"},                          // 172
    {"OFE21"},                          // 173
    {"OFE26"},                          // 174
    {"CRI18"},                          // 175
    {"CRI20"},                          // 176
    {"CRI24"},                          // 177
    {"CRI27"},                          // 178
    {"VCR25"},                          // 179
    {"FNA25"},                          // 180
    {"FNA32"},                          // 181
    {"FFE29"},                          // 182
    {"FFE37"},                          // 183
    {"OTE11"},                          // 184
    {"OTE15"},                          // 185
    {"OTE20"},                          // 186
    {"OTE25"},                          // 187
    {"OAR12"},                          // 188
    {"OAR15"},                          // 189
    {"OAR20"},                          // 190
    {"OAR25"},                          // 191
    {"OAR30"},                          // 192
    {"BBM13"},                          // 193
    {"BBM15"},                          // 194
    {"BBM17"},                          // 195
    {"BNA17"},                          // 196
    {"BNA20"},                          // 197
    {"BNA22"},                          // 198
    {"NAN21"},                          // 199
    {"NAN24"},                          // 200
    {"NAN27"},                          // 201
    {"BFE21"},                          // 202
    {"BFE25"},                          // 203
    {"BFE27"},                          // 204
    {"BZN13"},                          // 205
    {"BZN15"},                          // 206
    {"BZA17"},                          // 207
    {"BZA20"},                          // 208
    {"PESA1"},                          // 209
    {"PESA2"},                          // 210
    {"H2O", "WATER"},                   // 211
    {"CO"},                             // 212
    {"CO2"},                            // 213
}};

// Ten characters, blank-padded or cut.
std::string_view ten(std::string_view s) { return s.substr(0, kKtiAliasLen); }

// Compares as if both texts were blank-padded to ten characters, but without building padded
// copies: each is cut to ten, its trailing blanks are dropped, and the rest must be identical.
// NAPHTHALENE is cut to NAPHTHALEN and so equals the second alias of FUEL1, and "CO" followed by
// eight blanks equals CO. CO does not equal CO2, since the trimmed lengths differ. The comparison
// is case-sensitive, and leading blanks count as characters.
bool same10(std::string_view alias, std::string_view name10) {
  if (alias.empty()) return false;
  // Both sides blank-padded to ten characters.
  const auto a = ten(alias);
  // The name gets the same cut as the alias, so a caller may pass a longer or a shorter field.
  // Taking a substring from position 0 is valid even for an empty view, which then stays empty and
  // is rejected below.
  const auto n = ten(name10);
  // Position of the last character that is not a blank, or npos when there is none. For a field
  // holding CH4 and seven blanks it is 2, so the text to compare is 2 + 1 = 3 characters long.
  const auto an = a.find_last_not_of(' ');
  const auto nn = n.find_last_not_of(' ');
  // A blank or empty name matches nothing. This test must come before the substrings below: npos +
  // 1 wraps to 0, so two blank texts would otherwise be cut to nothing and compare equal.
  if (an == std::string_view::npos || nn == std::string_view::npos) return false;
  // The last position is zero-based, hence the + 1 to turn it into a length. Blanks inside a text
  // are kept and must agree on both sides.
  return a.substr(0, an + 1) == n.substr(0, nn + 1);
}

}  // namespace

// Tests a single row and keeps no state, so the same name can be tried on row after row. The
// caller supplies upper case; nothing is converted here, and a name in lower case would not match.
bool KtiEntry::matches(std::string_view name10) const {
  // Rows with fewer than three aliases leave the later views empty, and same10 rejects an empty
  // alias, so no count of aliases is needed. The row {"P1"} is thus decided by its first alias
  // alone.
  return same10(a1, name10) || same10(a2, name10) || same10(a3, name10);
}

// Returns its own vector, so a caller may change it without touching the constant tables. The
// aliases inside are views of string literals, which live as long as the program, and copying the
// rows copies no text. Callers have to handle an empty result, which comes from an unknown routine
// kind as well as from an unsupported model.
std::vector<KtiEntry> kti_table(int64_t ispysub, int64_t nspyro) {
  // Kind 6 is settled before the range test below, which would reject it. The model number is not
  // looked at here: this kind gets the 213 rows unchanged whatever nspyro holds. The braces select
  // the iterator-range constructor, since an iterator does not convert to a KtiEntry.
  if (ispysub == kSubSpyro7Ks7) return {kTable213.begin(), kTable213.end()};
  // Only kinds 1 to 5 get past this line. The bounds rely on the numbering of the kinds in
  // constants.h, so a kind added there needs a decision here too.
  if (ispysub < kSubUsrRad || ispysub > kSubSpyro7) return {};
  // True for kinds 1 and 2. The lower bound was checked just above; without that, a kind of 0 or
  // less would also count as one of these two. The flag affects just the positions of water, CO
  // and CO2, and the other rows do not depend on it.
  const bool radiant = ispysub <= kSubPyUsrRad;  // USRRAD and PY_USRRAD orderings
  // The changes below are made on this copy, because the table is constexpr and serves both
  // orderings and both layouts. It starts with water, CO and CO2 at 126, 127 and 128.
  std::vector<KtiEntry> t(kTable130.begin(), kTable130.end());
  // Takes the 1-based numbers written beside the table rows and subtracts one for the vector, so
  // at(126) is element 125. There is no range check: the index must lie between 1 and 130, as all
  // those used below do.
  auto at = [&t](int64_t index) -> KtiEntry& { return t[static_cast<std::size_t>(index - 1)]; };
  // Replacement rows carry the same aliases as the table's own rows for these components, so a
  // file can use the same names whichever ordering applies. WATER, for instance, is still accepted
  // after the row has moved.
  const KtiEntry water{"H2O", "WATER"}, co{"CO"}, co2{"CO2"}, reserved{"RESERVED"};
  // Models 128 and 13 share one full list. The vector has 130 rows for both, so its size does not
  // tell which model was asked for, and a caller that needs the model's own count has to take it
  // from nspyro.
  if (nspyro == kDefaultNspyro || nspyro == kNspyro8) {
    if (radiant) {
      // The three rows are rotated, not extended: H2O, CO, CO2 at 126 to 128 become CO, CO2, H2O.
      // All three have to be written together, because changing one alone would leave a component
      // listed twice and another one lost. Rows 129 and 130 stay as they are.
      at(126) = co;
      at(127) = co2;
      at(128) = water;
    }
    // Kinds 3, 4 and 5 arrive here with the table untouched, so for them H2O is 126, CO is 127 and
    // CO2 is 128. For kinds 1 and 2, H2O is 128.
    return t;
  }
  // Compares with 124, because nspyro is one more than the component count 123, just as the
  // default pair is 128 and 127. A caller that passes 123 itself falls through to the empty
  // result.
  if (nspyro == kNspycomp123 + 1) {
    // Here the three components move up to 122, 123 and 124, replacing B1M3, ESEX and P1M, which
    // therefore have no row in this model. Kinds 3 to 5 get H2O, CO, CO2 in that order, and kinds
    // 1 and 2 get CO, CO2, H2O. The same name WATER thus stands for 122 or 124 depending on the
    // kind.
    at(122) = radiant ? co : water;
    at(123) = radiant ? co2 : co;
    at(124) = radiant ? water : co2;
    // Overwrites EPT1 and the old H2O, CO and CO2 rows. Without this, H2O would match at 126 as
    // well as at its new place, and a name could lead to two positions. The rows are replaced and
    // not erased, so the numbers of later rows do not shift.
    for (int64_t i = 125; i <= 128; ++i) at(i) = reserved;
    // An entry with three empty aliases matches no name, so C4S and C5PLUS, which stand here in
    // the base table, cannot be found in this model. The vector still has 130 elements, and code
    // that walks it needs no special case for these two.
    at(129) = KtiEntry{};
    at(130) = KtiEntry{};
    return t;
  }
  // Reached by kinds 1 to 5 with a model other than 128, 13 or 124. Kind 3 with 213 ends here, for
  // example, because the 213-row table is tied to kind 6 and not to the model number.
  return {};
}

}  // namespace zub::config
