// The host's core services: storage, settings, logical units and files, history,
// block records and routine lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "furnace_host/host.h"
#include "host_api.h"

namespace fs = std::filesystem;

namespace {

int64_t imalloc(int64_t n) { return ZUB_IMALLOC(&n); }
int64_t cmalloc(int64_t n) { return ZUB_CMALLOC(&n); }

fs::path temp_dir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("furnace_host_core_" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Storage, HandlesAreOneBasedWordAndBytePositions) {
  const int64_t h = imalloc(4);
  ASSERT_GT(h, 1);
  for (int64_t i = 1; i <= 4; ++i) EXPECT_EQ(HUV_PLEX[h + i - 2], 0) << "zero-filled";
  HUV_PLEX[h - 1] = 42;
  const int64_t c = cmalloc(10);
  ASSERT_GT(c, 0);
  const char* bytes = reinterpret_cast<const char*>(HUV_PLEX) + (c - 1);
  EXPECT_EQ(std::string(bytes, 10), std::string(10, ' ')) << "text is blank-filled";
  ZUB_CFREE(&c);
  ZUB_IFREE(&h);
}

TEST(Storage, FreedSpaceIsReusedAndCoalesced) {
  const int64_t before = furnace_host::storage_words_in_use();
  const int64_t a = imalloc(100), b = imalloc(100), c = imalloc(100);
  ZUB_IFREE(&a);
  ZUB_IFREE(&b);
  EXPECT_EQ(imalloc(200), a) << "two freed neighbours give one run";
  ZUB_IFREE(&a);
  ZUB_IFREE(&c);
  EXPECT_EQ(furnace_host::storage_words_in_use(), before);
  const int64_t none = 0;
  ZUB_IFREE(&none);  // ignored
  EXPECT_EQ(furnace_host::storage_words_in_use(), before);
}

TEST(Storage, TooLargeOrNegativeRequestsFailWithoutDamage) {
  EXPECT_EQ(imalloc(HUV_PLEX_WORDS + 1), 0);
  EXPECT_EQ(imalloc(-5), 0);
  const int64_t n = 3;
  const int64_t values[3] = {7, 8, 9};
  const int64_t h = GNL_COPY_IVECTOR(values, &n);
  ASSERT_NE(h, 0);
  EXPECT_EQ(HUV_PLEX[h - 1 + 2], 9);
  ZUB_IFREE(&h);
}

TEST(Settings, DefaultsAndAssignments) {
  furnace_host::reset_for_tests();
  EXPECT_EQ(TEQ_INT("EXE", 3), 1);
  EXPECT_EQ(TEQ_INT("STD", 3), 6);
  EXPECT_GT(TEQ_DBLE("DDX", 3), 0.0);
  std::string error;
  EXPECT_TRUE(furnace_host::set_setting("exe = 0", &error)) << error;
  EXPECT_EQ(TEQ_INT("EXE       ", 10), 0) << "trailing blanks of the field are ignored";
  EXPECT_FALSE(furnace_host::set_setting("EXE=zero", &error));
  EXPECT_NE(error.find("integer"), std::string::npos);
  EXPECT_FALSE(furnace_host::set_setting("NOPE=1", &error));
  EXPECT_FALSE(furnace_host::set_setting("DDX", &error));
  furnace_host::reset_for_tests();
}

TEST(Units, OpenReadWriteClose) {
  const fs::path dir = temp_dir("units");
  furnace_host::reset_for_tests();
  furnace_host::set_output_dir(dir);
  {
    std::ofstream(dir / "plant.cfg") << "LINE ONE\r\nline two\n";
  }
  int64_t unit = 0;
  TEQLUN("G", &unit, 1);
  EXPECT_GE(unit, 20);
  int64_t status = 0;
  const std::string d = dir.string() + "/";
  TEQ_OPEN(&unit, d.c_str(), "plant", "CFG", "STATUS=OLD,READONLY", &status,
           static_cast<int64_t>(d.size()), 5, 3, 19);
  EXPECT_EQ(status, 0) << "the default extension is added; names match without regard to case";
  TEQ_CLOSE(&unit, "STATUS=KEEP", &status, 11);
  TEQ_OPEN(&unit, d.c_str(), "plant.cfg", "CFG", "STATUS=OLD,READONLY", &status,
           static_cast<int64_t>(d.size()), 9, 3, 19);
  EXPECT_EQ(status, 0);
  TEQ_CLOSE(&unit, "STATUS=KEEP", &status, 11);
  EXPECT_EQ(status, 0);
  TEQ_CLOSE(&unit, "STATUS=KEEP", &status, 11);
  EXPECT_EQ(status, 1) << "closing a closed unit fails";

  status = 0;
  TEQ_OPEN(&unit, d.c_str(), "missing", "CFG", "STATUS=OLD,READONLY", &status,
           static_cast<int64_t>(d.size()), 7, 3, 19);
  EXPECT_EQ(status, 1);

  status = 0;
  TEQ_OPEN(&unit, "", (dir / "BLOCK1").string().c_str(), "ERR", "STATUS=NEW", &status, 0,
           static_cast<int64_t>((dir / "BLOCK1").string().size()), 3, 10);
  EXPECT_EQ(status, 0);
  TEQ_WRITELN(&unit, "first", 5);
  TEQ_CLOSE(&unit, "STATUS=KEEP", &status, 11);
  EXPECT_EQ(slurp(dir / "BLOCK1.ERR"), "first\n");
  TEQLUN("F", &unit, 1);

  // A file created under a bare name lies in the output directory.
  TEQ_OPEN(&unit, "", "BLOCK2", "ERR", "STATUS=NEW", &status, 0, 6, 3, 10);
  EXPECT_EQ(status, 0);
  TEQ_WRITELN(&unit, "second", 6);
  TEQ_CLOSE(&unit, "STATUS=KEEP", &status, 11);
  EXPECT_EQ(slurp(dir / "BLOCK2.ERR"), "second\n");

  const int64_t stray = 55;
  TEQ_WRITELN(&stray, "to nobody", 9);
  furnace_host::flush_units();
  EXPECT_EQ(slurp(dir / "fort.55"), "to nobody\n");
  furnace_host::reset_for_tests();
}

TEST(Units, ErrorListingAndHistoryLieInTheOutputDirectory) {
  const fs::path dir = temp_dir("listing");
  furnace_host::reset_for_tests();
  furnace_host::set_output_dir(dir);
  const int64_t err = TEQ_INT("ERR", 3);
  TEQ_WRITELN(&err, "  box line", 10);
  ZUBHIS_WRITELN("history line   ", 15);
  furnace_host::flush_units();
  EXPECT_EQ(slurp(dir / "furnace.err"), "  box line\n");
  EXPECT_EQ(slurp(dir / "furnace.his"), "history line\n");
  EXPECT_EQ(furnace_host::history_text(), "history line\n");
  TEQ_PAUSE();  // no terminal here: returns at once
  furnace_host::reset_for_tests();
}

TEST(Blocks, RecordSlotsArraysAndDestruction) {
  const int64_t before = furnace_host::storage_words_in_use();
  const int64_t nslots = 112, nvar = 3, neq = 2, nnz = 4;
  const int64_t iblk = GNLBLK_BASE_CREATE_F(&nslots, "F1", &nvar, &neq, &nnz, 2);
  ASSERT_NE(iblk, 0);
  EXPECT_EQ(HUV_PLEX[iblk + 22], 3) << "slot 22 holds NVAR";
  EXPECT_NE(HUV_PLEX[iblk + 42], 0) << "variable values";
  const double* lo = reinterpret_cast<const double*>(&HUV_PLEX[HUV_PLEX[iblk + 26] - 1]);
  EXPECT_EQ(lo[2], -1e20);
  char n32[32], n48[48];
  int64_t status = 0;
  ZUB_EXTRACT_NAMES(&iblk, n32, n48, &status, 32, 48);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(n32, 32), "F1" + std::string(30, ' '));
  // Ports from the port codes of the variables.
  int64_t* port = &HUV_PLEX[HUV_PLEX[iblk + 49] - 1];
  port[0] = 101;
  port[2] = -102;
  EXPECT_EQ(GNLBLK_CREATEPORTS_F(&iblk), 1);
  GNLBLK_BASE_DESTROY_F(&iblk);
  EXPECT_EQ(furnace_host::storage_words_in_use(), before);
  status = 0;
  ZUB_EXTRACT_NAMES(&iblk, n32, n48, &status, 32, 48);
  EXPECT_EQ(status, 1) << "a destroyed block is unknown";
}

extern "C" void host_core_test_routine(double* x) { *x = 7.0; }

TEST(Routines, LookupAndCall) {
  int64_t handle = -5;
  const int64_t n = 12;
  HUV_FPFNDC(&handle, "NO_SUCH_NAME", &n, 12);
  EXPECT_EQ(handle, 0);
  const int64_t m = 22;
  HUV_FPFNDC(&handle, "host_core_test_routine", &m, 22);
  if (handle != 0) {  // found among the process's exported symbols
    double x = 0.0, dummy = 0.0;
    HUV_DOCALL_10(&handle, &x, &dummy, &dummy, &dummy, &dummy, &dummy, &dummy, &dummy, &dummy,
                  &dummy);
    EXPECT_EQ(x, 7.0);
  }
  EXPECT_GE(HUV_TIMINT(), 0.0);
}

}  // namespace
