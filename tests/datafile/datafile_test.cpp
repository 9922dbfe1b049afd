// The input layer of the data files: number rules, the location of a fault,
// and the files it refuses before reading them.
#include "datafile/datafile.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A scratch directory of the test, removed with it.
class Scratch {
 public:
  // The process id and the running test's name keep the directories of parallel runs and of
  // different tests apart. The name comes from current_test_info(), which is null outside a
  // running test, so a Scratch has to be created inside a test body.
  Scratch() {
    m_dir = fs::temp_directory_path() /
            ("datafile_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  ~Scratch() { fs::remove_all(m_dir); }
  fs::path file(const std::string& name, const std::string& text) const {
    const fs::path p = m_dir / name;
    // Binary mode keeps "\r\n" and "\n" exactly as the test wrote them. The temporary stream
    // closes at the end of this statement, so the text is in the file before the path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  const fs::path& dir() const { return m_dir; }

 private:
  fs::path m_dir;
};

// Turns the outcome of a read into text, so one comparison covers both refusal and acceptance.
// Exceptions other than InputError pass through and fail the test. The callers are compiled out on
// Windows, hence the attribute.
[[maybe_unused]] std::string message_of(const fs::path& p) {
  try {
    datafile::TextFile::read(p, "test file");
  } catch (const datafile::InputError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(DataFileNumbers, RealsFollowOneRuleWhateverTheWord) {
  struct Case {
    const char* word;
    // Empty where the word must be refused. A valid beginning is not enough ("17,0", "83S"),
    // blanks are not trimmed, and "1e999" gives no value rather than infinity.
    std::optional<double> value;
  } cases[] = {
      {"17.0", 17.0}, {"-0.5", -0.5},  {"+2", 2.0},        {".5", 0.5},
      {"5.", 5.0},    {"1e3", 1000.0}, {"1.5E-3", 1.5e-3}, {"4.652e+13", 4.652e13},
      {"17,0", {}},   {"1.2.3", {}},   {"", {}},           {"+", {}},
      {"++1", {}},    {"+-1", {}},     {"0x10", {}},       {"1e", {}},
      {"1d3", {}},    {"nan", {}},     {"inf", {}},        {"-infinity", {}},
      {"1e999", {}},  {" 1", {}},      {"1 ", {}},         {"83S", {}},
  };
  for (const Case& c : cases) {
    const auto v = datafile::parse_real(c.word);
    // Fatal on purpose: past this point both optionals are filled or both are empty, so the
    // dereferences below are valid.
    ASSERT_EQ(v.has_value(), c.value.has_value()) << "\"" << c.word << "\"";
    if (v) {
      EXPECT_DOUBLE_EQ(*v, *c.value) << c.word;
    }
  }
}

TEST(DataFileNumbers, IntegersRefuseFractionsAndOverflow) {
  struct Case {
    const char* word;
    // "4.0" and "1e2" are refused for their form although their values are whole; the twenty nines
    // exceed the long long maximum of about 9.2e18.
    std::optional<long long> value;
  } cases[] = {
      {"4", 4},     {"-3", -3},  {"+7", 7},
      {"007", 7},   {"4.0", {}}, {"1e2", {}},
      {"four", {}}, {"", {}},    {"99999999999999999999", {}},
  };
  for (const Case& c : cases) {
    const auto v = datafile::parse_integer(c.word);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << "\"" << c.word << "\"";
    if (v) {
      EXPECT_EQ(*v, *c.value) << c.word;
    }
  }
}

TEST(DataFileErrors, OneLocationFormat) {
  EXPECT_STREQ(datafile::InputError("coil.fgeom", 2, "LENGTH takes one value").what(),
               "coil.fgeom, line 2: LENGTH takes one value");
  EXPECT_STREQ(datafile::InputError("coil.fgeom", 0, "TUBES is missing").what(),
               "coil.fgeom: TUBES is missing");
  EXPECT_STREQ(datafile::InputError("", 0, "no file named").what(), "no file named");
  const datafile::InputError e("a.kin", 7, "A needs a number");
  EXPECT_EQ(e.file(), "a.kin");
  EXPECT_EQ(e.line(), 7);
  EXPECT_EQ(e.message(), "A needs a number");
}

TEST(DataFileRecords, WordsCommentsAndLines) {
  Scratch s;
  // Counted as physical lines, the records stand on 3, 4 and 7: the heading, the empty line, the
  // lone "#" and the blank line give no record but still count.
  const auto p = s.file("r.dat",
                        "# heading\r\n\nNAME  A coil, \"two\" # remark\r\n\tlength 1\t2 \r\n#\n  \n"
                        "last 3");
  const auto t = datafile::TextFile::read(p, "test file");
  const auto r = t.records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].line(), 3);
  EXPECT_EQ(r[0].rest(), "A coil, \"two\"");
  EXPECT_EQ(r[1].line(), 4);
  // The keyword is upper-cased while words() keeps the spelling of the file. Word 0 is the
  // keyword, so values start at index 1.
  EXPECT_EQ(r[1].keyword(), "LENGTH");
  EXPECT_EQ(r[1].words(), (std::vector<std::string>{"length", "1", "2"}));
  EXPECT_EQ(r[2].line(), 7);
  // Index, then lowest and highest value; the bounds are inclusive, as 3 passes in 1 to 3.
  EXPECT_EQ(r[2].integer(1, 1, 3), 3);
  struct Fault {
    // Deferred so that the exception is thrown inside the try block below.
    std::function<void()> call;
    std::string message;
  } faults[] = {
      {[&] { r[1].word(3); }, ", line 4: LENGTH needs more values"},
      {[&] { r[1].expect_values(1); }, ", line 4: LENGTH takes 1 value"},
      {[&] { r[0].real(1); }, ", line 3: NAME: \"A\" is not a number"},
      {[&] { r[2].integer(1, 4, 9); }, ", line 7: LAST must lie between 4 and 9"},
      {[&] { r[0].integer(2, 0, 1); }, ", line 3: NAME: \"coil,\" is not an integer"},
  };
  for (const Fault& f : faults) {
    try {
      f.call();
      // Reached only when the call did not throw; being non-fatal, it lets the remaining faults
      // run.
      ADD_FAILURE() << "accepted: " << f.message;
    } catch (const datafile::InputError& e) {
      EXPECT_EQ(e.what(), p.string() + f.message);
    }
  }
}

#ifndef _WIN32  // FIFOs and symbolic links as POSIX makes them
// Anything but a regular file of bounded size and line length is refused
// before it is read: a device or a FIFO would otherwise be read without end.
TEST(DataFileRefusals, OnlyBoundedRegularFiles) {
  Scratch s;
  const fs::path fifo = s.dir() / "pipe";
  // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = s.file("big.dat", "");
  // Extends the empty file to one byte over the limit without writing 16 MB of data.
  fs::resize_file(big, datafile::kMaxFileSize + 1);
  const std::string long_line(datafile::kMaxLineLength + 1, 'x');
  const std::string fits(datafile::kMaxLineLength, 'x');
  const fs::path too_long = s.file("long.dat", "A 1\n" + long_line + "\n");
  // Longer than the 255 bytes common file systems allow for a name, so the failure differs from
  // that of a missing file.
  const std::string name_300(300, 'n');
  struct Case {
    fs::path path;
    std::string message;
  } cases[] = {
      {"/dev/zero", "/dev/zero: the test file is not a regular file"},
      {fifo, fifo.string() + ": the test file is not a regular file"},
      {s.dir(), s.dir().string() + ": the test file is not a regular file"},
      {s.dir() / "none.dat",
       (s.dir() / "none.dat").string() + ": cannot open the test file: no such file"},
      {s.dir() / name_300,
       (s.dir() / name_300).string() + ": cannot open the test file: File name too long"},
      {big, big.string() + ": the test file is larger than 16777216 bytes"},
      {too_long, too_long.string() + ", line 2: the line is longer than 4096 characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.path), c.message);
  // Exactly 4096 characters pass, and the line ending "\r\n" does not count towards the limit.
  EXPECT_EQ(message_of(s.file("fits.dat", fits + "\r\n")), "(accepted)");
}
#endif  // _WIN32

}  // namespace
