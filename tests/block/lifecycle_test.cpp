// The block's entry points driven as a host drives them: creation, the record,
// the configuration index, request codes, the DEBUG dump and destruction.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include "furnace_host/host.h"
#include "host_api.h"

namespace fs = std::filesystem;
using furnace_host::Block;

namespace {

// Slots of the block instance record that these tests read.
enum : int64_t {
  kSlotKind = 21,
  kSlotX = 42,
  kSlotNconfig = 69,
  kSlotIgen = 94,
  kSlotIspecvar = 106,
  kSlotSpecval = 107,
  kSlotSpypath = 110
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Lifecycle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    s_plugin = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error).release();
    ASSERT_NE(s_plugin, nullptr) << error;
  }
  // The plug-in object is the suite's: released with it (the library stays loaded).
  static void TearDownTestSuite() {
    delete s_plugin;
    s_plugin = nullptr;
  }

  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("furnace_block_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    furnace_host::reset_for_tests();
    furnace_host::set_output_dir(m_dir);
    m_base = slurp(fs::path(FURNACE_SOURCE_DIR) / "examples" / "ETHANE.CFG");
    ASSERT_FALSE(m_base.empty());
  }

  void TearDown() override { furnace_host::reset_for_tests(); }

  // The ethane example with its furnace file line replaced and lines added.
  std::string variant(const std::string& furnace_lines, const std::string& extra = "") const {
    std::string text = std::regex_replace(
        m_base, std::regex("FURNACE CONFIGURATION FILE = ethane.fgeom"), furnace_lines);
    return text + "\n" + extra + "\n";
  }

  std::unique_ptr<Block> create(const std::string& name, const std::string& text) {
    const fs::path cfg = m_dir / (name + ".cfg");
    std::ofstream(cfg) << text;
    return Block::create(*s_plugin, cfg.string(), name);
  }

  std::string err_listing() {
    furnace_host::flush_units();
    return slurp(m_dir / "furnace.err");
  }

  static std::string three_configurations() {
    return "FURNACE CONFIGURATION FILE(1) = one.fgeom\n"
           "FURNACE CONFIGURATION FILE(2) = two.fgeom\n"
           "FURNACE CONFIGURATION FILE(3) = three.fgeom";
  }

  static furnace_host::Plugin* s_plugin;
  fs::path m_dir;
  std::string m_base;
};

furnace_host::Plugin* Lifecycle::s_plugin = nullptr;

TEST_F(Lifecycle, ExampleCreatesARecordOfTheBlockKind) {
  auto block = create("ethane", m_base);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->slot(kSlotKind), 25);
  EXPECT_EQ(block->slot(kSlotNconfig), 1);
  EXPECT_EQ(block->slot(kSlotSpypath), 0) << "no SPYRO SUBROUTINE PATH: no path array";
  EXPECT_NE(block->slot(kSlotX), 0);
  EXPECT_GT(block->nvar(), block->neq());
}

TEST_F(Lifecycle, BannerOnlyOnTheFirstCreationOfTheProcess) {
  auto first = create("one", m_base);
  ASSERT_NE(first, nullptr);
  // Written here unless an earlier test of the same process created a block.
  const std::string history = furnace_host::history_text();
  const auto at = history.find("*** Using CRAVETO Build");
  if (at != std::string::npos) {
    EXPECT_EQ(history.substr(0, at + 30), "\n*** Using CRAVETO Build 1143\n\n");
  }
  furnace_host::reset_for_tests();
  auto second = create("two", m_base);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(furnace_host::history_text(), "") << "no banner, no failure lines";
}

// A failure after the host's record exists gives no block and leaves no storage
// behind, after the history lines that name the failing step.
TEST_F(Lifecycle, LateCreationFailuresGiveNoBlock) {
  create("warm", m_base);  // the banner is behind us
  struct Case {
    const char* service;
    const char* history;
  };
  for (const Case& c :
       {Case{"ZUB_BLDCMN", ""},
        Case{"ZUB_TEQGROUP", "!! zub_spyro_base_create:\n!! Error defining Sparsity groups\n"},
        Case{"GNLBLK_CREATEPORTS_F", "!! zub_spyro_base_create:\n!! Error creating ports\n"}}) {
    const int64_t before = furnace_host::storage_words_in_use();
    furnace_host::reset_for_tests();
    furnace_host::fail_next_call_for_tests(c.service);
    auto block = create("late", m_base);
    EXPECT_EQ(block, nullptr) << c.service;
    EXPECT_EQ(furnace_host::history_text(), c.history) << c.service;
    EXPECT_EQ(furnace_host::storage_words_in_use(), before) << c.service;
  }
}

TEST_F(Lifecycle, ReaderFailureLeavesNoBlockAndNoStorage) {
  const int64_t before = furnace_host::storage_words_in_use();
  const fs::path missing = m_dir / "absent.cfg";
  testing::internal::CaptureStdout();
  auto block = Block::create(*s_plugin, missing.string(), "absent");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(block, nullptr);
  EXPECT_NE(furnace_host::history_text().find(
                "!! zub_spyro_create_cfg:\n   Error while reading the CFG file.\n"),
            std::string::npos);
  EXPECT_EQ(furnace_host::storage_words_in_use(), before);
}

TEST_F(Lifecycle, DestructionReleasesEveryArray) {
  const int64_t before = furnace_host::storage_words_in_use();
  {
    auto block = create("ethane", variant(three_configurations(), "SPEC FEED_TYPE = 1"));
    ASSERT_NE(block, nullptr);
    EXPECT_GT(furnace_host::storage_words_in_use(), before);
  }
  EXPECT_EQ(furnace_host::storage_words_in_use(), before);
  const int64_t zero = 0;
  s_plugin->destroy(&zero);  // does nothing
  EXPECT_EQ(furnace_host::storage_words_in_use(), before);
  // The storage is reusable: the same block again, and released again.
  auto again = create("ethane", m_base);
  ASSERT_NE(again, nullptr);
  again.reset();
  EXPECT_EQ(furnace_host::storage_words_in_use(), before);
}

TEST_F(Lifecycle, WithoutSpecsTheSpecArraysAreAbsent) {
  std::string text = std::regex_replace(m_base, std::regex("SPEC [^\n]*"), "");
  auto block = create("nospec", text);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->slot(kSlotIspecvar), 0);
  EXPECT_EQ(block->slot(kSlotSpecval), 0);
  auto with = create("spec", m_base);
  ASSERT_NE(with, nullptr);
  EXPECT_NE(with->slot(kSlotIspecvar), 0);
}

TEST_F(Lifecycle, SingleConfigurationIgnoresTheGeometryIndex) {
  auto block = create("ethane", m_base);
  ASSERT_NE(block, nullptr);
  std::vector<double> x(block->x().begin(), block->x().end());
  for (double x1 : {7.3, -2.0, 0.0}) {
    x[0] = x1;
    const auto e = block->evaluate_at(x, 3);
    EXPECT_EQ(e.icode, 3) << "X(1) = " << x1;
    EXPECT_EQ(e.ierr, 0);
  }
}

// The configuration index of X(1), rounded half away from zero, against NCONFIG.
struct IndexCase {
  double x1;
  int64_t expected_igeom;  // 0: the value is refused
};

TEST_F(Lifecycle, ConfigurationIndexSelectsOrRefuses) {
  auto block = create("three", variant(three_configurations(), "DEBUG MODE = -1"));
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->slot(kSlotNconfig), 3);
  std::vector<double> x(block->x().begin(), block->x().end());
  for (const IndexCase& c : {IndexCase{2.5, 3}, IndexCase{1.49, 1}, IndexCase{3.0, 3}}) {
    x[0] = c.x1;
    const auto e = block->evaluate_at(x, 3);
    EXPECT_EQ(e.icode, 3) << c.x1;
    EXPECT_EQ(e.ierr, 0) << c.x1;
    const std::string dump = err_listing();
    const auto last = dump.rfind("Geom IDX:     ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(std::stoll(dump.substr(last + 14)), c.expected_igeom) << c.x1;
  }
  x[0] = 3.5;
  testing::internal::CaptureStdout();
  const auto e = block->evaluate_at(x, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(e.icode, -1);
  EXPECT_EQ(e.ierr, 1);
  EXPECT_EQ(out,
            "\n"
            "     +--------------------- ERROR --------------------+\n"
            "\n"
            "       Spyro interface \"three\" called with illegal \n"
            "       GEOMETRY_INDEX =  4.\n"
            "\n"
            "       Only  3 configuration files are defined.\n"
            "\n"
            "     +--------------------------------------------------+\n");
}

TEST_F(Lifecycle, IndexBelowOneIsRefused) {
  auto block = create("two", variant("FURNACE CONFIGURATION FILE(1) = one.fgeom\n"
                                     "FURNACE CONFIGURATION FILE(2) = two.fgeom"));
  ASSERT_NE(block, nullptr);
  std::vector<double> x(block->x().begin(), block->x().end());
  for (double bad : {0.4, std::nan("")}) {
    x[0] = bad;
    testing::internal::CaptureStdout();
    const auto e = block->evaluate_at(x, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.icode, -1) << bad;
    EXPECT_EQ(e.ierr, 1) << bad;
    EXPECT_NE(out.find("GEOMETRY_INDEX =  0."), std::string::npos) << out;
    EXPECT_NE(out.find("Only  2 configuration files"), std::string::npos);
  }
}

TEST_F(Lifecycle, PreparationOnlyRequestReturnsTheGeneralOption) {
  auto block = create("ethane", m_base);
  ASSERT_NE(block, nullptr);
  int64_t* igen = &HUV_PLEX[block->slot(kSlotIgen) - 1];
  igen[4] = 77;  // element 5
  const auto e = block->evaluate(3);
  EXPECT_EQ(e.icode, 3);
  EXPECT_EQ(e.ierr, 0);
  EXPECT_EQ(e.arg14, 77);
  EXPECT_EQ(igen[8], 3) << "element 9 receives the request code";
  // Any other request code is only prepared, and recorded the same way.
  const auto r = block->evaluate(4);
  EXPECT_EQ(igen[8], 4);
  EXPECT_EQ(r.icode, 4);
}

TEST_F(Lifecycle, DebugDumpOfASingleSectionBlock) {
  auto block = create("dbg", m_base + "\nDEBUG MODE = -1\n");
  ASSERT_NE(block, nullptr);
  block->evaluate(3);
  const std::string dump = err_listing();
  std::istringstream lines(dump);
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  ASSERT_GE(got.size(), 14u) << dump;
  const std::vector<std::string> labels = {
      "DEBUG:       ", "Version:     ", "Mechanism:   ", "SPYRO size:  ", "NConfig:     ",
      "Geom IDX:    ", "Geom File:   ", "No of tubes: ", "No of TLEs:  ", "Venturi:     ",
      "COT Option:  ", "No of feeds: ", "Comp in:     ", "Comp out:    "};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(got[i].substr(0, 13), labels[i]) << "line " << i + 1;
  }
  EXPECT_EQ(got[0], "DEBUG:        dbg" + std::string(29, ' ') + " 3");
  EXPECT_EQ(dump.find("Conv File:"), std::string::npos);
  EXPECT_EQ(got[7], "No of tubes:  4") << "one number for one section";
  EXPECT_EQ(got[6].size(), 13u + 1u + 128u) << "the file name in all its 128 characters";
}

TEST_F(Lifecycle, InitialisationNeedsTheVariableVector) {
  const std::string unspecified = std::regex_replace(m_base, std::regex("SPEC [^\n]*"), "");
  auto block = create("ethane", unspecified + "\nCOIL TYPE = 5\n");
  ASSERT_NE(block, nullptr);
  // With the vector, initialisation runs and gives the leading variables their
  // defaults (without SPEC values there is no inlet flow, so it stops after them).
  block->initialise();
  const auto severity = block->find_variable("SEVERITY_CALC_INDEX");
  ASSERT_TRUE(severity);
  EXPECT_EQ(block->x()[static_cast<std::size_t>(*severity - 1)], 4.0);
  const int64_t saved = HUV_PLEX[block->iblk() + kSlotX];
  HUV_PLEX[block->iblk() + kSlotX] = 0;
  EXPECT_EQ(block->initialise(), 1);
  HUV_PLEX[block->iblk() + kSlotX] = saved;
}

}  // namespace

namespace {

// The file of a copy of the block library, removed when this goes. Windows
// keeps the file of a loaded library open, so there it can only go after the
// library is unloaded: declare this before the plug-in loaded from it.
struct LibraryCopy {
  fs::path file = fs::temp_directory_path() / ("furnace_block_other_" + std::to_string(::getpid()) +
                                               fs::path(FURNACE_PLUGIN_PATH).extension().string());
  ~LibraryCopy() {
    std::error_code ec;
    fs::remove(file, ec);
  }
};

// A second copy of the block library: a plug-in of its own, with blocks of its own.
std::unique_ptr<furnace_host::Plugin> other_plugin(const LibraryCopy& copy) {
  fs::copy_file(FURNACE_PLUGIN_PATH, copy.file, fs::copy_options::overwrite_existing);
  auto plugin = furnace_host::Plugin::load(copy.file);
#ifndef _WIN32
  fs::remove(copy.file);
#endif
  return plugin;
}

// Every allocated word of host storage, with where it lies.
std::vector<int64_t> storage_snapshot() { return furnace_host::storage_in_use_for_tests(); }

TEST_F(Lifecycle, HandlesThatNameNoLiveBlockAreRefusedTouchingNothing) {
  auto live = create("live", m_base);
  ASSERT_NE(live, nullptr);
  auto gone = create("gone", m_base);
  ASSERT_NE(gone, nullptr);
  const int64_t destroyed = gone->iblk();
  gone.reset();
  const LibraryCopy copy;
  auto other = other_plugin(copy);
  ASSERT_NE(other, nullptr);
  auto foreign = Block::create(*other, (m_dir / "live.cfg").string(), "foreign");
  ASSERT_NE(foreign, nullptr);

  const struct {
    const char* label;
    int64_t iblk;
  } handles[] = {
      {"zero", 0},
      {"destroyed", destroyed},
      {"another plug-in's block", foreign->iblk()},
      {"an array of the live block", live->slot(kSlotX)},
      {"one past the live block", live->iblk() + 1},
      {"negative", -7},
      {"beyond storage", HUV_PLEX_WORDS},
  };
  for (const auto& h : handles) {
    const auto before = storage_snapshot();
    const int64_t unused = 0;
    int64_t ierr = 0;
    s_plugin->initialise(&h.iblk, &unused, &ierr);
    EXPECT_EQ(ierr, 1) << h.label << ": initialisation counts the error";

    const int64_t n = live->nvar(), m = live->neq(), ng = 1, lwork = 16;
    std::vector<double> x(static_cast<std::size_t>(n), 1.0), f(static_cast<std::size_t>(m), 7.0),
        jac(1, 7.0), work(16, 0.0);
    std::vector<int64_t> rows(static_cast<std::size_t>(m + 1), 1), cols(1, 1),
        groups(static_cast<std::size_t>(n), 1);
    for (int64_t icode : {2, 7, 5, 3}) {
      int64_t arg14 = -99, code = icode;
      ierr = 0;
      s_plugin->evaluate(&h.iblk, &n, &m, &unused, x.data(), f.data(), jac.data(), rows.data(),
                         cols.data(), &ng, groups.data(), work.data(), &lwork, &arg14, &code,
                         &ierr);
      EXPECT_EQ(ierr, 1) << h.label << ", request " << icode;
      EXPECT_EQ(code, -1) << h.label << ", request " << icode;
      EXPECT_EQ(arg14, -99) << h.label << ": argument 14 untouched";
      EXPECT_EQ(f, std::vector<double>(f.size(), 7.0)) << h.label << ": residuals untouched";
    }
    s_plugin->destroy(&h.iblk);
    EXPECT_TRUE(storage_snapshot() == before) << h.label << ": host storage untouched";
  }
  // The live blocks of both plug-ins still work.
  EXPECT_EQ(live->evaluate(3).ierr, 0);
  EXPECT_EQ(foreign->evaluate(3).ierr, 0);
  EXPECT_NE(slurp(m_dir / "furnace.err").find("which names no furnace block of this library."),
            std::string::npos);
}

}  // namespace

namespace {

// The block's error file takes the block's name: a CFG file named with
// separators ("..\..\EVIL.CFG", "\tmp\X.CFG") still has its error file in the
// output directory.
TEST_F(Lifecycle, ErrorFileOfAnyCfgNameLiesInTheOutputDirectory) {
  const fs::path out = m_dir / "one" / "two" / "out";
  fs::create_directories(out);
  furnace_host::set_output_dir(out);
  // The CFG files are read where their names lead (from the location, a
  // directory): m_dir/EVIL.cfg and /tmp/FURNACE_LIFECYCLE_X.cfg.
#ifdef _WIN32
  // "\tmp" would be a folder of the current drive: the temporary directory
  // named in full, drive and backslashes, with a short file name, so that
  // the whole fits the 32 characters of a block name.
  const std::string leaf = "FLC_X";
  const std::string absolute = (fs::temp_directory_path() / leaf).string();
#else
  const std::string leaf = "FURNACE_LIFECYCLE_X";
  const std::string absolute = "\\tmp\\" + leaf;
#endif
  const fs::path tmp_cfg = fs::temp_directory_path() / (leaf + ".cfg");
  std::ofstream(m_dir / "EVIL.cfg") << m_base;
  std::ofstream(tmp_cfg) << m_base;
  const std::string location = (m_dir / "one" / "two").string() + "/";
  std::vector<std::string> names = {"..\\..\\EVIL"};
  if (absolute.size() <= 32) {
    names.push_back(absolute);
  } else {
    std::cout << "a temporary directory too deep for a block name: " << absolute << " not tried\n";
  }
  for (const std::string& name : names) {
    auto block = Block::create(*s_plugin, location, name);
    ASSERT_NE(block, nullptr) << name;
    block->initialise();
  }
  fs::remove(tmp_cfg);
  furnace_host::flush_units();
  EXPECT_TRUE(fs::exists(out / "EVIL.ERR"));
  EXPECT_EQ(fs::exists(out / (leaf + ".ERR")), names.size() == 2);
  EXPECT_FALSE(fs::exists(m_dir / "one" / "EVIL.ERR"));
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / (leaf + ".ERR")));
}

}  // namespace
