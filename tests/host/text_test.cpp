// The host's keyword parser and text services: keyword lines, name lists,
// parenthesised texts, numbers and fixed-width fields.
#include "text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "furnace_host/host.h"
#include "host_api.h"

namespace fs = std::filesystem;
using furnace_host::text::clean_line;
using furnace_host::text::parse_int;
using furnace_host::text::parse_real;
using furnace_host::text::split_keyword_line;

namespace {

// Takes exactly n characters, NULs included, since the fixed-width fields carry no terminator.
std::string field(const char* p, std::size_t n) { return std::string(p, n); }
std::string rtrim(std::string s) {
  // On an all-blank string npos + 1 wraps to 0 and everything is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// A keyword file on a unit of the host, read through the C services as the
// block's reader reads it.
class KeywordFile {
 public:
  explicit KeywordFile(const std::string& content, const std::string& name = "kw") {
    // One folder per test, so that tests running side by side never meet.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process number keeps two runs of the same test apart as well.
    m_dir = fs::temp_directory_path() /
            ("furnace_text_test_" + std::string(test->name()) + "_" + std::to_string(getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    // Binary mode keeps the line ends as given, which the test with \r\n needs. The temporary
    // stream closes here, before the host opens the file.
    std::ofstream(m_dir / (name + ".CFG"), std::ios::binary) << content;
    // "G" gets a free unit number from the host and the destructor gives it back with "F".
    TEQLUN("G", &m_unit, 1);
    // The folder, the name and the extension are passed separately, so the folder must bring its
    // own closing slash.
    const std::string dir = m_dir.string() + "/";
    int64_t status = 0;
    TEQ_OPEN(&m_unit, dir.c_str(), name.c_str(), "CFG", "STATUS=OLD,READONLY", &status,
             static_cast<huv_len>(dir.size()), static_cast<huv_len>(name.size()), 3, 19);
    EXPECT_EQ(status, 0);
  }
  // The order is the reverse of the opening: the unit is closed before its number is given back,
  // and the folder goes last.
  ~KeywordFile() {
    int64_t status = 0;
    TEQ_CLOSE(&m_unit, "STATUS=KEEP", &status, 11);
    TEQLUN("F", &m_unit, 1);
    fs::remove_all(m_dir);
  }

  struct Line {
    bool eof = false;
    std::string line;  // 80 characters
    std::vector<std::string> words;
    int64_t vs = 0, ve = 0, p1 = 0, p2 = 0, linelen = 0, lineno = 0;
    // Columns count from 1 and include both ends, so 13..15 becomes substr(12, 3). An empty value
    // has ve below vs. At the end of the file vs is 0, so this is for lines that were read.
    std::string value() const {
      return ve >= vs ? line.substr(static_cast<std::size_t>(vs - 1),
                                    static_cast<std::size_t>(ve - vs + 1))
                      : std::string();
    }
  };

  Line next(int64_t* status_out = nullptr) {
    char line[80];
    char words[16];
    // Four words of four letters fill the 16 characters of words; changing one of these numbers
    // means changing the buffer and the length passed at the end of the call.
    const int64_t nwords = 4, wordlen = 4, linemax = 80;
    int64_t eof = 0, status = 0;
    Line l;
    TEQ_KEYWORD(&m_unit, &nwords, &eof, line, words, &l.vs, &l.ve, &l.p1, &l.p2, &l.linelen,
                &l.lineno, &status, &wordlen, &linemax, 80, 16);
    l.eof = eof != 0;
    l.line = field(line, 80);
    for (int w = 0; w < 4; ++w) l.words.push_back(field(words + 4 * w, 4));
    if (status_out) *status_out = status;
    return l;
  }

  // Names of the list that starts in the value of l.
  std::vector<std::string> names(Line& l, int64_t maxcount, int64_t* status_out = nullptr) {
    // The '#' filling makes unused fields visible: the service has to blank them, which is checked
    // below.
    std::vector<char> buf(static_cast<std::size_t>(maxcount * 12), '#');
    int64_t count = -1, status = 0;
    const int64_t linemax = 80, namelen = 12;
    // The service works on a copy, so l.line stays as it was read. The length, line number and
    // value columns are those of l itself, as the list may run on over further lines.
    std::string line = l.line;
    TEQ_READNAME(&m_unit, line.data(), &l.linelen, &l.lineno, &l.vs, &l.ve, buf.data(), &count,
                 &maxcount, &status, &linemax, &namelen, 80, static_cast<huv_len>(buf.size()));
    std::vector<std::string> out;
    for (int64_t i = 0; i < count; ++i) out.push_back(rtrim(field(buf.data() + 12 * i, 12)));
    for (int64_t i = count; i < maxcount; ++i) {
      EXPECT_EQ(field(buf.data() + 12 * i, 12), std::string(12, ' ')) << "unused fields blank";
    }
    if (status_out) *status_out = status;
    return out;
  }

 private:
  fs::path m_dir;
  int64_t m_unit = 0;
};

// ------------------------------------------------------------ line rules

TEST(KeywordLine, WordsValueAndParentheses) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
    std::string value;
    std::string paren;  // text between P1 and P2, "-" when none
  };
  // The first '=' splits the line, so "EQUATION A = B = C" has the value "B = C". "(2)" standing
  // alone counts as a word, while "(12)" joined to FILE does not. Parentheses at the end of a
  // value are reported, as in "850 ( C)", but those inside a path are not.
  const Case cases[] = {
      {"NUMBER OF TUBES = 4", {"NUMB", "OF  ", "TUBE", "    "}, "4", "-"},
      {"  numb of tubes=4  ", {"NUMB", "OF  ", "TUBE", "    "}, "4", "-"},
      {"Feed 2 Basis = Wet", {"FEED", "2   ", "BASI", "    "}, "Wet", "-"},
      {"MODE TYPE =", {"MODE", "TYPE", "    ", "    "}, "", "-"},
      {"= 5", {"    ", "    ", "    ", "    "}, "5", "-"},
      {"A B C D E F = x", {"A   ", "B   ", "C   ", "D   "}, "x", "-"},
      {"FURNACE CONFIGURATION FILE (2) = a(b).dat",
       {"FURN", "CONF", "FILE", "(2) "},
       "a(b).dat",
       "2"},
      {"FURNACE CONFIGURATION FILE(12)= x", {"FURN", "CONF", "FILE", "    "}, "x", "12"},
      {"SPEC COIL_OUTLET_TEMP (C) = 850", {"SPEC", "COIL", "(C) ", "    "}, "850", "C"},
      {"SPEC COIL_OUTLET_TEMP = 850 ( C)", {"SPEC", "COIL", "    ", "    "}, "850 ( C)", " C"},
      {"FILE = C:\\Program Files (x86)\\f.dat",
       {"FILE", "    ", "    ", "    "},
       "C:\\Program Files (x86)\\f.dat",
       "-"},
      {"EQUATION A = B = C", {"EQUA", "A   ", "    ", "    "}, "B = C", "-"},
  };
  for (const auto& c : cases) {
    // The same order as for a line from a file: cleaning first removes the comment and limits the
    // width, then the words and columns are found in what remains.
    const auto k = split_keyword_line(clean_line(c.line, 80).text, 4, 4);
    EXPECT_EQ(k.words, c.words) << c.line;
    const std::string value =
        k.ve >= k.vs ? k.line.substr(k.vs - 1, k.ve - k.vs + 1) : std::string();
    EXPECT_EQ(value, c.value) << c.line;
    // P1 and P2 are the columns of the parentheses themselves. In "FURNACE CONFIGURATION FILE(12)=
    // x" they are 27 and 30, so the text is substr(27, 2), which is "12".
    const std::string paren =
        k.p1 >= 1 && k.p2 > k.p1 ? k.line.substr(k.p1, k.p2 - k.p1 - 1) : std::string("-");
    EXPECT_EQ(paren, c.paren) << c.line;
  }
}

TEST(KeywordLine, EmptyValueEndsBeforeItStarts) {
  // The '=' is in column 11. The value would start at 12 and ends at 11, and the blanks after the
  // '=' do not count towards the length.
  const auto k = split_keyword_line("MODE TYPE =   ", 4, 4);
  EXPECT_EQ(k.vs, 12);
  EXPECT_EQ(k.ve, 11);
  EXPECT_EQ(k.linelen, 11);
}

TEST(KeywordLine, UnclosedParenthesisHasNoP2) {
  // P1 is still reported when the parenthesis is not closed. TEQ_RDPAREN counts this pair, 8 and
  // 0, as an error.
  const auto k = split_keyword_line("SPEC X (C = 850", 4, 4);
  EXPECT_EQ(k.p1, 8);
  EXPECT_EQ(k.p2, 0);
}

TEST(CleanLine, CommentsCutsAndControlCharacters) {
  struct Case {
    std::string raw;
    std::string text;
    bool empty, equals, cut;
  };
  const std::string long_value = "X = " + std::string(76, 'A');  // exactly 80 columns
  // Tabs, carriage returns and NULs turn into blanks. A line is cut only if something other than
  // blanks or a comment lies beyond column 80. In the last case the '=' is out there, so the line
  // counts as empty and without an equals sign, but as cut.
  const Case cases[] = {
      {"! NUMBER OF TUBES = 4", "", true, false, false},
      {"   ! comment", "   ", true, false, false},
      {"", "", true, false, false},
      {"NTUBES = 4 ! four = many", "NTUBES = 4 ", false, true, false},
      {"METHANE ETHANE", "METHANE ETHANE", false, false, false},
      {"A\t=\t5\r", "A = 5 ", false, true, false},
      {std::string("A = 5\0 B", 8), "A = 5  B", false, true, false},
      {long_value, long_value, false, true, false},
      {long_value + "   ! a comment beyond the width", long_value, false, true, false},
      {long_value + "BC", long_value, false, true, true},
      {std::string(100, ' ') + "= 4", std::string(80, ' '), true, false, true},
  };
  for (const auto& c : cases) {
    const auto cl = clean_line(c.raw, 80);
    EXPECT_EQ(cl.text, c.text) << c.raw;
    EXPECT_EQ(cl.empty, c.empty) << c.raw;
    EXPECT_EQ(cl.has_equals, c.equals) << c.raw;
    EXPECT_EQ(cl.cut, c.cut) << c.raw;
  }
}

// ------------------------------------------------------------- numbers

TEST(Numbers, IntegersAreSignedDigitsOfTheFirstItem) {
  // An item ends at a blank or a comma and must be a number as a whole: "4 TUBES" gives 4, but
  // "1-BUTENE" gives nothing, not 1. A leading zero does not mean octal, and a value one beyond
  // the 64-bit range is refused, not clamped.
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"4", 4},
      {"   -12  ", -12},
      {"+7", 7},
      {"4 TUBES", 4},
      {"3,5", 3},
      {"0127", 127},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"4.0", std::nullopt},
      {"1-BUTENE", std::nullopt},
      {"C2H6", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_int(text), want) << text;
}

TEST(Numbers, RealsTakeFortranForms) {
  // D is accepted as an exponent letter, as Fortran writes it. "inf" and "nan", which strtod would
  // accept, are refused, and so is a number too large for a double.
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"850", 850.0},
      {" 0.6", 0.6},
      {"-.5", -0.5},
      {"5.", 5.0},
      {"+1.5E3", 1500.0},
      {"1.5d-3", 1.5e-3},
      {"2D2", 200.0},
      {"850 (C)", 850.0},
      {"1,2", 1.0},
      {".", std::nullopt},
      {"1.5E", std::nullopt},
      {"E5", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},
      {"12abc", std::nullopt},
      {"", std::nullopt},
  };
  // Compared without a tolerance, so each result must be the very double that the compiler makes
  // of the literal.
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_real(text), want) << text;
}

TEST(Numbers, ServicesReadTheFirstNCharactersAndGiveZeroForNoNumber) {
  // These are the counts of characters to read, separate from the field length at the end of the
  // call. With a count of 2, "1234567890" gives 12; a count of zero or less reads nothing and
  // gives 0.
  const int64_t two = 2, all = 10, none = 0, negative = -3;
  EXPECT_EQ(TEQ_ATOI("1234567890", &two, 10), 12);
  EXPECT_EQ(TEQ_ATOI("  42      ", &all, 10), 42);
  EXPECT_EQ(TEQ_ATOI("42", &all, 2), 42) << "n beyond the field reads the field";
  EXPECT_EQ(TEQ_ATOI("42", &none, 2), 0);
  EXPECT_EQ(TEQ_ATOI("42", &negative, 2), 0);
  EXPECT_EQ(TEQ_ATOI("4\0"
                     "99      ",
                     &all, 10),
            4)
      << "a NUL ends the text";
  EXPECT_EQ(TEQ_ATOI("ETHANE    ", &all, 10), 0);
  EXPECT_DOUBLE_EQ(TEQ_ATOD("1.5D2 (C) ", &all, 10), 150.0);
  // The first two characters are "1.", which is a complete real number.
  EXPECT_DOUBLE_EQ(TEQ_ATOD("1.5D2", &two, 5), 1.0);
  EXPECT_DOUBLE_EQ(TEQ_ATOD("WET       ", &all, 10), 0.0);
}

// -------------------------------------------------------------- fields

TEST(Fields, LengthsCaseTrimAndBars) {
  EXPECT_EQ(TEQ_STRLEN("ETHANE      ", 12), 6);
  EXPECT_EQ(TEQ_STRLEN("            ", 12), 0);
  // TEQ_STRLEN stops at the NUL and then drops the trailing blanks, leaving " A B", which is 4
  // long.
  EXPECT_EQ(TEQ_STRLEN(" A B  \0 XYZ", 11), 4);
  // HUV_CSTRLEN counts up to the NUL, or the whole field if there is none.
  EXPECT_EQ(HUV_CSTRLEN("/tmp/x\0   ", 10), 6);
  EXPECT_EQ(HUV_CSTRLEN("no nul", 6), 6);

  char buf[12];
  // Twelve characters fill the buffer without a terminator. Input and output are the same buffer
  // in the next calls, so the shift to the left must cope with overlap.
  std::memcpy(buf, "  mixed Case", 12);
  TEQ_UPPER(buf, buf, 12, 12);
  EXPECT_EQ(field(buf, 12), "  MIXED CASE") << "in place";
  TEQ_LTRIM(buf, buf, 12, 12);
  EXPECT_EQ(field(buf, 12), "MIXED CASE  ") << "in place";
  char small[4];
  TEQ_UPPER("abcdefgh", small, 8, 4);
  EXPECT_EQ(field(small, 4), "ABCD") << "cut at the output field";
  // The blanks are removed before the text is cut to the output field. Cutting first would leave
  // three blanks and an a, and lose the b.
  TEQ_LTRIM("   ab", small, 5, 4);
  EXPECT_EQ(field(small, 4), "ab  ");

  // Only blanks between the first and the last printed character become bars, one for one: two
  // blanks give two bars, and the blanks at either end stay.
  const std::pair<std::string, std::string> bars[] = {
      {"Tube 3 outlet temp  ", "Tube_3_outlet_temp  "},
      {"  Feed  NAPHTHA Rate", "  Feed__NAPHTHA_Rate"},
      {"WORD                ", "WORD                "},
      {"                    ", "                    "},
  };
  // Each pair is copied because the service writes into the string.
  for (auto [in, want] : bars) {
    TEQ_BLNK2BAR(in.data(), static_cast<huv_len>(in.size()));
    EXPECT_EQ(in, want);
  }
  std::string with_nul("A B\0C D", 7);
  TEQ_BLNK2BAR(with_nul.data(), 7);
  EXPECT_EQ(with_nul, std::string("A_B\0C D", 7)) << "nothing after a NUL is touched";
}

TEST(Fields, ParenthesisedText) {
  struct Case {
    std::string line;
    int64_t p1, p2;
    std::string want;  // 16 characters
    int64_t errors;
  };
  // Empty parentheses are valid, and a text longer than 16 characters is cut without an error.
  // Errors are a missing column, one beyond the line, or one that does not hold a parenthesis: in
  // "SPEC X (C) = 5" column 9 is the C. The output is then blank.
  const Case cases[] = {
      {"SPEC X (KG/H) = 5", 8, 13, "KG/H            ", 0},
      {"SPEC X ( C) = 5", 8, 11, " C              ", 0},
      {"FILE () = x", 6, 7, "                ", 0},
      {"SPEC X (KCAL/H M2 C WITH MORE) = 5", 8, 30, "KCAL/H M2 C WITH", 0},
      {"SPEC X (C = 5", 8, 0, "                ", 1},
      {"SPEC X C) = 5", 0, 9, "                ", 1},
      {"SPEC X (C) = 5", 8, 99, "                ", 1},
      {"SPEC X (C) = 5", 9, 10, "                ", 1},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    line.resize(80, ' ');
    char buf[16];
    int64_t status = 0;
    const int64_t lineno = 7, mode = 1;
    TEQ_RDPAREN(line.data(), &lineno, &c.p1, &c.p2, buf, &mode, &status, 80, 16);
    EXPECT_EQ(field(buf, 16), c.want) << c.line;
    EXPECT_EQ(status, c.errors) << c.line;
  }
}

// ---------------------------------------------- keyword files on a unit

TEST(KeywordFile, KeywordLinesWithCommentsBlanksAndLineNumbers) {
  KeywordFile f(
      "! A furnace\n"
      "\n"
      "   ! indented comment = not a keyword\n"
      "Mode Type = KTI   ! the model\n"
      "stray text without an equals sign\n"
      "\r\n"
      "NUMBER OF TUBES = 4\r\n"
      "SPEC COIL_OUTLET_TEMP (C) = 850");
  auto l = f.next();
  ASSERT_FALSE(l.eof);
  EXPECT_EQ(l.lineno, 4);
  EXPECT_EQ(l.words, (std::vector<std::string>{"MODE", "TYPE", "    ", "    "}));
  EXPECT_EQ(l.value(), "KTI");
  EXPECT_EQ(rtrim(l.line), "Mode Type = KTI") << "the comment is not part of the line";
  EXPECT_EQ(l.linelen, 15);
  EXPECT_EQ(l.line.size(), 80u);

  l = f.next();
  EXPECT_EQ(l.lineno, 7) << "a line without = is skipped";
  EXPECT_EQ(l.value(), "4");
  EXPECT_EQ(l.p1, 0);

  l = f.next();
  EXPECT_EQ(l.lineno, 8) << "a last line without a line end is read";
  EXPECT_EQ(l.value(), "850");
  // Here the parentheses are included, which checks that P1 and P2 point at them exactly.
  EXPECT_EQ(l.line.substr(l.p1 - 1, l.p2 - l.p1 + 1), "(C)");

  int64_t status = -1;
  l = f.next(&status);
  EXPECT_TRUE(l.eof);
  // Reaching the end of the file is not an error; it is told by eof alone.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(l.line, std::string(80, ' '));
  EXPECT_EQ(l.vs, 0);
  EXPECT_TRUE(f.next().eof) << "the end stays the end";
}

TEST(KeywordFile, NameListsContinueUntilALineWithEquals) {
  KeywordFile f(
      "OUTLET STREAM COMPONENTS = HYDROGEN, METHANE ETHANE\n"
      "   ETHYLENE,PROPANE   ! light ends\n"
      "\n"
      "! a comment line inside the list = still the list\n"
      "  WATER\n"
      "INLET STREAM COMPONENTS = ETHANE WATER\n"
      "EMPTY LIST =\n"
      "  A B\n"
      "TAIL = X\n");
  auto l = f.next();
  // Blanks and commas both separate names. The blank line and the comment do not end the list,
  // although the comment holds an '='. Only the INLET line does, and it has to be read to find
  // that out, so it must be handed out again by the next call.
  EXPECT_EQ(f.names(l, 20), (std::vector<std::string>{"HYDROGEN", "METHANE", "ETHANE", "ETHYLENE",
                                                      "PROPANE", "WATER"}));
  l = f.next();
  EXPECT_EQ(l.lineno, 6) << "the keyword line after the list is read again";
  EXPECT_EQ(l.words[0], "INLE");
  EXPECT_EQ(f.names(l, 20), (std::vector<std::string>{"ETHANE", "WATER"}));
  l = f.next();
  EXPECT_EQ(l.lineno, 7);
  // An empty value is no empty list: the names start on the following line.
  EXPECT_EQ(f.names(l, 20), (std::vector<std::string>{"A", "B"}));
  l = f.next();
  EXPECT_EQ(l.value(), "X");
  EXPECT_TRUE(f.next().eof);
}

TEST(KeywordFile, ListAtTheEndOfTheFileAndListNotReadAsList) {
  KeywordFile f(
      "FEED 0 COMPONENTS = METHANE\n"
      "  ETHANE PROPANE\n"
      "OUTLET MAP = a b\n"
      "c d");
  auto l = f.next();
  EXPECT_EQ(l.lineno, 1);
  l = f.next();  // the reader did not ask for the names: their lines are skipped
  EXPECT_EQ(l.lineno, 3);
  // The end of the file closes a list too, and its last line counts even without a line end.
  EXPECT_EQ(f.names(l, 10), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(f.next().eof);
}

TEST(KeywordFile, ListsBeyondTheirCapacityAreCutAndCounted) {
  // Eleven names on two lines are offered to a list with room for four.
  std::string content = "MAP =";
  for (int i = 1; i <= 9; ++i) content += " N" + std::to_string(i);
  content += "\n  N10 N11\nNEXT = 1\n";
  KeywordFile f(content);
  auto l = f.next();
  int64_t status = 0;
  const auto names = f.names(l, 4, &status);
  EXPECT_EQ(names, (std::vector<std::string>{"N1", "N2", "N3", "N4"}));
  // One error for the list as a whole, not one for each of the seven names lost.
  EXPECT_EQ(status, 1);
  l = f.next();
  EXPECT_EQ(l.value(), "1") << "the whole list was consumed";
}

TEST(KeywordFile, LongNamesAreCutToTheirField) {
  KeywordFile f("MAP = NAPHTHALENE_LONG_NAME SHORT\n");
  auto l = f.next();
  int64_t status = 0;
  // The field is 12 characters wide, so the first name keeps NAPHTHALENE and one bar. Unlike a
  // list with too many names, this is not counted as an error.
  EXPECT_EQ(f.names(l, 3, &status), (std::vector<std::string>{"NAPHTHALENE_", "SHORT"}));
  EXPECT_EQ(status, 0);
}

}  // namespace
