// The trampoline and the path service as the block library exports them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin_copy.h"
#include "test_platform.h"

namespace bridge_test {
namespace {

struct Received {
  std::string routine;
  std::string name;
  int64_t len = -1;
  std::vector<void*> args;
};
Received got;

void kind4(char* name, int64_t len, void* a4, void* a5, void* a6, void* a8) {
  got = {"kind4", std::string(name, static_cast<std::size_t>(len)), len, {a4, a5, a6, a8}};
}
void kind56(char* name, int64_t len, void* a4, void* a5, void* a6, void* a7, void* a8) {
  got = {"kind56", std::string(name, static_cast<std::size_t>(len)), len, {a4, a5, a6, a7, a8}};
}

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    got = Received{};
    m_plugin = load_plugin_copy();
    ASSERT_NE(m_plugin, nullptr);
    m_callspy = export_of<CallSpyFn>(*m_plugin, "ZUB_CALLSPY");
    m_fullpath = export_of<FullPathFn>(*m_plugin, "ZUB_FULLPATH");
    ASSERT_NE(m_callspy, nullptr);
    ASSERT_NE(m_fullpath, nullptr);
  }
  std::unique_ptr<furnace_host::Plugin> m_plugin;
  CallSpyFn m_callspy = nullptr;
  FullPathFn m_fullpath = nullptr;
  int m_a[5] = {};
};

// Kind 4 forwards name, length, a4, a5, a6 and a8 (not a7); kinds 5 and 6
// forward all five; the length is that of the name before its NUL.
TEST_F(Exports, TrampolineForwardsByKind) {
  char name[16] = "COIL.DAT";
  const auto h4 = reinterpret_cast<int64_t>(&kind4);
  const auto h56 = reinterpret_cast<int64_t>(&kind56);
  const int64_t k4 = 4;
  m_callspy(&h4, &k4, name, &m_a[0], &m_a[1], &m_a[2], &m_a[3], &m_a[4]);
  EXPECT_EQ(got.routine, "kind4");
  EXPECT_EQ(got.name, "COIL.DAT");
  EXPECT_EQ(got.len, 8);
  EXPECT_EQ(got.args, (std::vector<void*>{&m_a[0], &m_a[1], &m_a[2], &m_a[4]}));
  for (const int64_t kind : {5, 6}) {
    got = Received{};
    m_callspy(&h56, &kind, name, &m_a[0], &m_a[1], &m_a[2], &m_a[3], &m_a[4]);
    EXPECT_EQ(got.routine, "kind56");
    EXPECT_EQ(got.len, 8);
    EXPECT_EQ(got.args, (std::vector<void*>{&m_a[0], &m_a[1], &m_a[2], &m_a[3], &m_a[4]}));
  }
}

// Any other kind calls nothing, and neither do the handles 0 ("not found")
// and -1 (the COM path).
TEST_F(Exports, TrampolineCallsNothingElse) {
  char name[] = "X";
  const auto h = reinterpret_cast<int64_t>(&kind56);
  for (const int64_t kind : {0, 1, 2, 3, 7, -4}) {
    m_callspy(&h, &kind, name, &m_a[0], &m_a[1], &m_a[2], &m_a[3], &m_a[4]);
  }
  const int64_t five = 5;
  for (const int64_t none : {int64_t{0}, int64_t{-1}}) {
    m_callspy(&none, &five, name, &m_a[0], &m_a[1], &m_a[2], &m_a[3], &m_a[4]);
  }
  EXPECT_TRUE(got.routine.empty());
}

// A name field without a NUL counts as its 128 characters.
TEST_F(Exports, TrampolineLengthStopsAtTheFieldWidth) {
  std::vector<char> field(200, 'A');
  const auto h = reinterpret_cast<int64_t>(&kind56);
  const int64_t kind = 6;
  m_callspy(&h, &kind, field.data(), &m_a[0], &m_a[1], &m_a[2], &m_a[3], &m_a[4]);
  EXPECT_EQ(got.len, 128);
}

std::string cwd() { return test_platform::current_dir(); }

#if defined(_WIN32)
constexpr const char* kSep = "\\";
#else
constexpr const char* kSep = "/";
#endif

// The absolute form of relative and absolute paths, with "." and ".." parts
// resolved; on Windows with its drive letters and backslashes (forward
// slashes read as backslashes, the case of names kept, a trailing backslash
// kept: the path of a directory).
TEST_F(Exports, FullPathForms) {
  struct Case {
    std::string in, out;
  };
  const std::string drive = cwd().substr(0, 2);
  const Case cases[] = {
    {"COIL.DAT", cwd() + kSep + "COIL.DAT"},
    {"data/../run/./F1.DAT", cwd() + kSep + "run" + kSep + "F1.DAT"},
#if defined(_WIN32)
    {"C:\\tmp\\\\furnace\\.\\x\\..\\F2.DAT", "C:\\tmp\\furnace\\F2.DAT"},
    {"c:/Runs/Coil/../Furn1.Cfg", "c:\\Runs\\Furn1.Cfg"},
    {"D:\\furnace\\cases\\", "D:\\furnace\\cases\\"},
    {"\\tmp\\F2.DAT", drive + "\\tmp\\F2.DAT"},
    {"data\\..\\run\\F1.DAT", cwd() + "\\run\\F1.DAT"},
    {"C:\\", "C:\\"},
#else
    {"/tmp//furnace/./x/../F2.DAT", "/tmp/furnace/F2.DAT"},
    {"/", "/"},
#endif
  };
  for (const Case& k : cases) {
    std::array<char, 256> out{};
    out.fill('#');
    const int32_t len = 256;
    EXPECT_EQ(m_fullpath(k.in.c_str(), out.data(), &len, 128), out.data()) << k.in;
    EXPECT_EQ(std::string(out.data()), k.out);
  }
}

// The buffer holds at most *len characters with the NUL: an exact fit is
// written, one character less is a failure that leaves the buffer alone, as
// is an empty path. The buffer may be the path's own field.
TEST_F(Exports, FullPathLimitsAndInPlace) {
#if defined(_WIN32)
  const std::string path = "C:\\a\\b\\c.dat";
#else
  const std::string path = "/a/b/c.dat";
#endif
  std::array<char, 32> out{};
  out.fill('#');
  int32_t len = static_cast<int32_t>(path.size()) + 1;
  EXPECT_EQ(m_fullpath(path.c_str(), out.data(), &len, 0), out.data());
  EXPECT_EQ(std::string(out.data()), path);

  out.fill('#');
  len = static_cast<int32_t>(path.size());
  EXPECT_EQ(m_fullpath(path.c_str(), out.data(), &len, 0), nullptr);
  EXPECT_EQ(out[0], '#');
  len = 32;
  EXPECT_EQ(m_fullpath("", out.data(), &len, 0), nullptr);
  len = 0;
  EXPECT_EQ(m_fullpath(path.c_str(), out.data(), &len, 0), nullptr);
  EXPECT_EQ(out[0], '#');

  std::array<char, 128> field{};
  std::memcpy(field.data(), "x/../F3.DAT", 12);
  len = 128;
  EXPECT_EQ(m_fullpath(field.data(), field.data(), &len, 128), field.data());
  EXPECT_EQ(std::string(field.data()), cwd() + kSep + "F3.DAT");
}

}  // namespace
}  // namespace bridge_test
