// The keyword parser on hostile files: truncated, over-long, binary and empty.
// Every file is read to its end through the C services the way the block's
// reader reads it (keyword lines, name lists, parenthesised texts, numbers);
// the parser must end, keep every item inside its line and never write past
// the fields it is given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host_api.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kWidth = 80;
constexpr char kGuard = '\x5a';
constexpr std::size_t kGuardLen = 32;

// A field with guard bytes on both sides.
struct Guarded {
  explicit Guarded(std::size_t n) : bytes(n + 2 * kGuardLen, kGuard), size(n) {}
  char* data() { return bytes.data() + kGuardLen; }
  bool intact() const {
    for (std::size_t i = 0; i < kGuardLen; ++i) {
      if (bytes[i] != kGuard || bytes[kGuardLen + size + i] != kGuard) return false;
    }
    return true;
  }
  std::vector<char> bytes;
  std::size_t size;
};

const char* const kSample =
    "! Ethane cracker\n"
    "MODE TYPE = KTI\n"
    "SPYRO SUBROUTINE NAME = USRSPY\n"
    "NUMBER OF TUBES = 4\n"
    "FURNACE CONFIGURATION FILE (1) = furn1.dat   ! geometry\n"
    "INLET STREAM COMPONENTS = ETHANE, PROPANE\n"
    "   WATER\n"
    "OUTLET STREAM COMPONENTS = HYDROGEN METHANE ETHANE ETHYLENE\n"
    "   PROPANE PROPYLENE WATER\n"
    "OUTLET COMPONENT MAP = HYDROGEN H2 METHANE CH4 ETHANE C2H6\n"
    "   ETHYLENE C2H4 PROPANE C3H8, PROPYLENE C3H6\n"
    "SPEC COIL_OUTLET_TEMP (C) = 850.0\n"
    "ESTIMATE EFFL_PRES = 2.1 (KG/CM2)\n"
    "FEED 1 BASIS = DRY\n";

struct Outcome {
  int64_t keyword_lines = 0;
  int64_t names = 0;
};

// Read a whole file; checks the invariants of every item on the way.
Outcome read_all(const std::string& content) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path dir =
      fs::temp_directory_path() /
      ("furnace_parser_robustness_" + std::string(test->name()) + "_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "F.CFG", std::ios::binary) << content;
  int64_t unit = 0, status = 0;
  TEQLUN("G", &unit, 1);
  const std::string d = dir.string() + "/";
  TEQ_OPEN(&unit, d.c_str(), "F", "CFG", "STATUS=OLD,READONLY", &status,
           static_cast<huv_len>(d.size()), 1, 3, 19);
  EXPECT_EQ(status, 0);

  const int64_t physical_lines =
      static_cast<int64_t>(std::count(content.begin(), content.end(), '\n')) + 1;
  Outcome out;
  int64_t last_lineno = 0;
  for (int64_t call = 0;; ++call) {
    if (call > physical_lines + 1) {
      ADD_FAILURE() << "the parser does not reach the end";
      break;
    }
    Guarded line(kWidth), words(16);
    const int64_t nwords = 4, wordlen = 4, linemax = kWidth;
    int64_t eof = -1, vs = -1, ve = -1, p1 = -1, p2 = -1, linelen = -1, lineno = -1;
    TEQ_KEYWORD(&unit, &nwords, &eof, line.data(), words.data(), &vs, &ve, &p1, &p2, &linelen,
                &lineno, &status, &wordlen, &linemax, kWidth, 16);
    EXPECT_TRUE(line.intact() && words.intact()) << "a field was overrun";
    if (eof == 1) break;
    ++out.keyword_lines;
    EXPECT_EQ(eof, 0);
    EXPECT_GT(lineno, last_lineno);
    EXPECT_LE(lineno, physical_lines);
    last_lineno = lineno;
    EXPECT_GE(vs, 2) << "the value follows an \"=\"";
    EXPECT_LE(vs, kWidth + 1);
    EXPECT_GE(ve, vs - 1);
    EXPECT_LE(ve, kWidth);
    EXPECT_GE(linelen, 0);
    EXPECT_LE(linelen, kWidth);
    EXPECT_GE(linelen, ve);
    for (int i = 0; i < 16; ++i) {
      const char c = words.data()[i];
      EXPECT_FALSE(c >= 'a' && c <= 'z') << "keyword words are upper case";
      EXPECT_NE(c, '\0');
    }
    if (p1 >= 1) {
      EXPECT_LE(p1, kWidth);
      EXPECT_EQ(line.data()[p1 - 1], '(');
      Guarded buf(16);
      int64_t perr = 0;
      const int64_t mode = 1;
      TEQ_RDPAREN(line.data(), &lineno, &p1, &p2, buf.data(), &mode, &perr, kWidth, 16);
      EXPECT_TRUE(buf.intact());
      EXPECT_EQ(perr, p2 > p1 ? 0 : 1);
    }
    const int64_t n = std::max<int64_t>(ve - vs + 1, 0);
    const char* value = line.data() + std::min<int64_t>(vs - 1, kWidth);
    (void)TEQ_ATOI(value, &n, std::max<int64_t>(kWidth - (vs - 1), 0));
    (void)TEQ_ATOD(value, &n, std::max<int64_t>(kWidth - (vs - 1), 0));
    // Every other keyword line is read as a name list, as list keywords are.
    if (out.keyword_lines % 2 == 1) {
      const int64_t maxcount = 8, namelen = 12;
      Guarded names(static_cast<std::size_t>(maxcount * namelen));
      int64_t count = -1, nerr = 0;
      TEQ_READNAME(&unit, line.data(), &linelen, &lineno, &vs, &ve, names.data(), &count, &maxcount,
                   &nerr, &linemax, &namelen, kWidth, static_cast<huv_len>(maxcount * namelen));
      EXPECT_TRUE(names.intact() && line.intact());
      EXPECT_GE(count, 0);
      EXPECT_LE(count, maxcount);
      out.names += count;
    }
  }
  TEQ_CLOSE(&unit, "STATUS=KEEP", &status, 11);
  TEQLUN("F", &unit, 1);
  fs::remove_all(dir);
  return out;
}

TEST(ParserRobustness, EmptyAndCommentOnlyFilesHaveNoKeywordLine) {
  for (const std::string content :
       {"", "\n", "\n\n\n", "! only a comment", "!=\n  ! = \n", "   \t  \r\n", "no equals"}) {
    EXPECT_EQ(read_all(content).keyword_lines, 0) << content;
  }
}

TEST(ParserRobustness, TheSampleReadsAsWritten) {
  const auto out = read_all(kSample);
  EXPECT_EQ(out.keyword_lines, 10);
}

TEST(ParserRobustness, EveryTruncationOfTheSample) {
  const std::string sample = kSample;
  for (std::size_t cut = 0; cut <= sample.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    read_all(sample.substr(0, cut));
    if (HasFailure()) break;
  }
}

TEST(ParserRobustness, OverLongLines) {
  const std::string wide(5000, 'W');
  const std::string cases[] = {
      "NUMBER OF TUBES = 4" + std::string(200, ' ') + "99\n",
      wide + " = 1\n",
      "X = " + wide + "\n",
      "LIST = A B\n" + wide + "\n" + wide + " = still a keyword line\nNEXT = 1\n",
      std::string(100000, '(') + "=" + std::string(100000, ')'),
      "SPEC X " + std::string(72, ' ') + "(C) = 5\n",
      std::string(79, ' ') + "=\n",
      std::string(80, ' ') + "=\n",
  };
  for (const auto& c : cases) read_all(c);
}

TEST(ParserRobustness, BinaryFiles) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int file = 0; file < 20; ++file) {
    std::string content(static_cast<std::size_t>(1 + file * 997), '\0');
    for (auto& c : content) c = static_cast<char>(byte(random));
    // Some files made mostly of the parser's own punctuation.
    if (file % 4 == 0) {
      static const char kPunct[] = "=!(), \n\t\r\0AZaz09";
      for (auto& c : content)
        c = kPunct[static_cast<std::size_t>(byte(random)) % (sizeof kPunct - 1)];
    }
    SCOPED_TRACE("binary file " + std::to_string(file));
    read_all(content);
  }
}

}  // namespace
