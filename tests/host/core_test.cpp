// The host's core services: storage, settings, logical units and files, history,
// block records and routine lookup.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "furnace_host/host.h"
#include "host_api.h"

namespace fs = std::filesystem;

namespace {

// Exercises services whose state the whole process shares: one word array that handles index into,
// named settings, numbered units tied to files, block records kept in that same word array, and
// routines found by name. Tests of settings and units begin and end with a reset so that none sees
// another's values, and two tests compare the words in use before and after to show that all
// storage came back. Text arguments are passed as pointers, with their lengths at the end of the
// call in the same order.
int64_t imalloc(int64_t n) { return ZUB_IMALLOC(&n); }
int64_t cmalloc(int64_t n) { return ZUB_CMALLOC(&n); }

// Empties the directory first, so that files left by an earlier run cannot satisfy a check. Each
// test needs a name of its own, as a second use of a name would delete the first one's files.
fs::path temp_dir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("furnace_host_core_" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Storage, HandlesAreOneBasedWordAndBytePositions) {
  const int64_t h = imalloc(4);
  ASSERT_GT(h, 1);
  // Handle and i both count from 1, so word i lies at index h + i - 2; the first word is
  // HUV_PLEX[h - 1].
  for (int64_t i = 1; i <= 4; ++i) EXPECT_EQ(HUV_PLEX[h + i - 2], 0) << "zero-filled";
  HUV_PLEX[h - 1] = 42;
  const int64_t c = cmalloc(10);
  ASSERT_GT(c, 0);
  // A text handle counts bytes over the same memory, not words, so the array is viewed as
  // characters before the offset is added.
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
  // The array c is still held behind the two, so a 200-word run starting at a can only come from
  // joining the freed neighbours.
  EXPECT_EQ(imalloc(200), a) << "two freed neighbours give one run";
  // The 200-word array was given the same handle as the old a, so this releases the new array.
  ZUB_IFREE(&a);
  ZUB_IFREE(&c);
  EXPECT_EQ(furnace_host::storage_words_in_use(), before);
  // A failed request returns 0, so releasing that handle has to be harmless.
  const int64_t none = 0;
  ZUB_IFREE(&none);  // ignored
  EXPECT_EQ(furnace_host::storage_words_in_use(), before);
}

// The sanitizer build's storage guard: an array's neighbour lies beyond a
// poisoned guard word, and released storage is poisoned, so both faults are
// reported where they happen.
TEST(StorageGuard, OverrunAndUseAfterReleaseAreReported) {
#if defined(FURNACE_STORAGE_GUARD)
  // In this style each death test runs the program anew, and the child repeats this test from the
  // top with its own allocations.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int64_t a = imalloc(4), b = imalloc(4);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  // The array has words 0 to 3, so p[4] touches the guard word. Access through volatile keeps the
  // compiler from dropping a store or load whose result is not used.
  EXPECT_DEATH(
      {
        volatile int64_t* p = &HUV_PLEX[a - 1];
        p[4] = 1;  // one past the end of a
      },
      "use-after-poison");
  // The faulty write happened only in the child process, so b is still intact here and can be
  // released for the second case.
  ZUB_IFREE(&b);
  EXPECT_DEATH(
      {
        volatile int64_t* p = &HUV_PLEX[b - 1];
        (void)p[0];
      },
      "use-after-poison");
  ZUB_IFREE(&a);
#else
  GTEST_SKIP() << "the storage guard is part of the sanitizer build (FURNACE_SANITIZE)";
#endif
}

TEST(Storage, TooLargeOrNegativeRequestsFailWithoutDamage) {
  // One word more than the whole storage holds, so it must be refused even when nothing else is
  // allocated.
  EXPECT_EQ(imalloc(HUV_PLEX_WORDS + 1), 0);
  EXPECT_EQ(imalloc(-5), 0);
  const int64_t n = 3;
  const int64_t values[3] = {7, 8, 9};
  // An ordinary request after the two refusals shows that the storage still works; the last of the
  // three copied words is at offset 2 from the first.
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
  // The name is matched without regard to case, and blanks around the equals sign are allowed.
  EXPECT_TRUE(furnace_host::set_setting("exe = 0", &error)) << error;
  EXPECT_EQ(TEQ_INT("EXE       ", 10), 0) << "trailing blanks of the field are ignored";
  // Three ways to be refused: a value of the wrong type, an unknown name, and an assignment
  // without an equals sign.
  EXPECT_FALSE(furnace_host::set_setting("EXE=zero", &error));
  EXPECT_NE(error.find("integer"), std::string::npos);
  EXPECT_FALSE(furnace_host::set_setting("NOPE=1", &error));
  EXPECT_FALSE(furnace_host::set_setting("DDX", &error));
  furnace_host::reset_for_tests();
}

// The finite-difference settings are checked when they are read: a step that
// is no finite number between 0 and 1, or a negative offset, is refused and
// the setting keeps its value.
TEST(Settings, DifferenceStepsAreCheckedWhenRead) {
  furnace_host::reset_for_tests();
  // The limits differ: a DDX of exactly 0 or 1 is refused, while a DOFF of 0 is accepted.
  const struct {
    const char* assignment;
    bool accepted;
  } cases[] = {
      {"DDX=nan", false},  {"DDX=inf", false},   {"DDX=0", false},     {"DDX=1e300", false},
      {"DDX=1", false},    {"DDX=-1e-6", false}, {"DDX=1e-7", true},   {"DDX=0.5", true},
      {"DOFF=-1", false},  {"DOFF=nan", false},  {"DOFF=-inf", false}, {"DOFF=0", true},
      {"DOFF=1e-6", true},
  };
  for (const auto& c : cases) {
    // An accepted row changes the setting, so every row starts again from the defaults.
    furnace_host::reset_for_tests();
    const double ddx = TEQ_DBLE("DDX", 3), doff = TEQ_DBLE("DOFF", 4);
    std::string error;
    EXPECT_EQ(furnace_host::set_setting(c.assignment, &error), c.accepted) << c.assignment;
    if (!c.accepted) {
      // The first three characters, DDX or DOF, are enough to show that the message names the
      // setting.
      EXPECT_NE(error.find(std::string(c.assignment).substr(0, 3)), std::string::npos) << error;
      EXPECT_EQ(TEQ_DBLE("DDX", 3), ddx);
      EXPECT_EQ(TEQ_DBLE("DOFF", 4), doff);
    }
  }
  furnace_host::reset_for_tests();
}

TEST(Units, OpenReadWriteClose) {
  const fs::path dir = temp_dir("units");
  furnace_host::reset_for_tests();
  furnace_host::set_output_dir(dir);
  { std::ofstream(dir / "plant.cfg") << "LINE ONE\r\nline two\n"; }
  int64_t unit = 0;
  // G hands out a free unit number and F, further down, gives it back; opening and closing files
  // in between leaves the number reserved.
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

  // Cleared so that the 1 expected next comes from this open and not from the failed close above.
  status = 0;
  TEQ_OPEN(&unit, d.c_str(), "missing", "CFG", "STATUS=OLD,READONLY", &status,
           static_cast<int64_t>(d.size()), 7, 3, 19);
  EXPECT_EQ(status, 1);

  status = 0;
  // Here the directory argument is empty and the name carries the full path; the extension is
  // still added to it.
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

  // A unit that was never opened gets a file named after its number on the first write. The text
  // is read back only after the flush, since until then it may still be buffered.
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
  // The number of the listing unit is itself a setting, so it is asked for and not assumed.
  const int64_t err = TEQ_INT("ERR", 3);
  TEQ_WRITELN(&err, "  box line", 10);
  // The field's trailing blanks are dropped in the history, while the listing line above keeps its
  // leading ones.
  ZUBHIS_WRITELN("history line   ", 15);
  furnace_host::flush_units();
  EXPECT_EQ(slurp(dir / "furnace.err"), "  box line\n");
  EXPECT_EQ(slurp(dir / "furnace.his"), "history line\n");
  EXPECT_EQ(furnace_host::history_text(), "history line\n");
  TEQ_PAUSE();  // no terminal here: returns at once
  furnace_host::reset_for_tests();
}

// Whatever its name, a file the run creates lies in the output directory
// under the base name of that name: separators of either kind, "..", a drive
// or an absolute path never lead elsewhere.
TEST(Units, CreatedFilesLieInTheOutputDirectoryUnderTheirBaseName) {
  // The output directory lies three levels down, so that a name climbing two levels with .. would
  // end in root/a, where the scan at the end of the test would find the file.
  const fs::path root = temp_dir("base_names");
  const fs::path dir = root / "a" / "b" / "out";
  fs::create_directories(dir);
  furnace_host::reset_for_tests();
  furnace_host::set_output_dir(dir);
  const std::string elsewhere = (root / "ABS").string();
  // The part after the last separator of either kind is kept. A colon or a tab left in it becomes
  // an underscore, so c:plant2 gives c_plant2. Names that end in a separator or consist of ..
  // leave nothing to create.
  const struct {
    std::string name;
    std::string file;  // "" when no file may be created
  } cases[] = {
      {"\\tmp\\furnace_core_x", "furnace_core_x.ERR"},
      {"..\\..\\evil", "evil.ERR"},
      {"../../evil2", "evil2.ERR"},
      {elsewhere, "ABS.ERR"},
      {"C:\\dir\\plant", "plant.ERR"},
      {"c:plant2", "c_plant2.ERR"},
      {"tab\tname", "tab_name.ERR"},
      {"..", ""},
      {"dir\\", ""},
  };
  for (const auto& c : cases) {
    int64_t unit = 0, status = 0;
    TEQLUN("G", &unit, 1);
    ::testing::internal::CaptureStderr();
    TEQ_OPEN(&unit, "", c.name.data(), "ERR", "STATUS=NEW", &status, 0,
             static_cast<int64_t>(c.name.size()), 3, 10);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.file.empty()) {
      EXPECT_EQ(status, 1) << c.name;
      EXPECT_NE(err.find("names no file to create"), std::string::npos) << err;
    } else {
      EXPECT_EQ(status, 0) << c.name;
      TEQ_WRITELN(&unit, "x", 1);
      TEQ_CLOSE(&unit, "STATUS=KEEP", &status, 11);
      EXPECT_EQ(slurp(dir / c.file), "x\n") << c.name;
    }
    TEQLUN("F", &unit, 1);
  }
  // Nothing anywhere but in the output directory.
  std::vector<std::string> outside;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().parent_path() != dir) outside.push_back(e.path().string());
  }
  // The message is evaluated only when the check fails, and then the list has a first element.
  EXPECT_TRUE(outside.empty()) << outside.front();
  // The scan covers only the test's own tree, so the place the first name would have led to is
  // looked at separately.
  EXPECT_FALSE(fs::exists("/tmp/furnace_core_x.ERR"));
  furnace_host::reset_for_tests();
}

#ifndef _WIN32  // FIFOs and symbolic links as POSIX makes them
// The listings, the history and the files the block creates replace what is
// there, but a link that leads out of the output directory is not followed and
// a pipe or a directory in the file's place is not written (and nothing hangs).
TEST(Units, OutputFilesFollowNoLinkOutOfTheirDirectory) {
  const fs::path root = temp_dir("links");
  const fs::path dir = root / "out";
  fs::create_directories(dir);
  // Lies beside the output directory, not in it; the three links to it must leave its text as it
  // is.
  std::ofstream(root / "precious") << "keep me\n";
  fs::create_symlink(root / "precious", dir / "furnace.err");
  fs::create_symlink(root / "precious", dir / "furnace.his");
  // A relative target is resolved from the directory of the link, so this one leads outside as
  // well.
  fs::create_symlink("../precious", dir / "BLOCK.ERR");
  std::ofstream(dir / "real.txt") << "old\n";
  fs::create_symlink(dir / "real.txt", dir / "fort.31");  // inside: followed
  // Opening a pipe for writing normally waits for a reader, and there is none here, so an attempt
  // to open it that way would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fort.32").c_str(), 0600), 0);
  fs::create_directories(dir / "fort.33");
  furnace_host::reset_for_tests();
  furnace_host::set_output_dir(dir);

  ::testing::internal::CaptureStderr();
  const int64_t err = TEQ_INT("ERR", 3);
  TEQ_WRITELN(&err, "listing", 7);
  ZUBHIS_WRITELN("history", 7);
  // The second history line checks that the refusal is reported once and not for each line.
  ZUBHIS_WRITELN("history", 7);
  int64_t unit = 0, status = 0;
  TEQLUN("G", &unit, 1);
  TEQ_OPEN(&unit, "", "BLOCK", "ERR", "STATUS=NEW", &status, 0, 5, 3, 10);
  EXPECT_EQ(status, 1) << "a link out of the directory is no file to create";
  for (int64_t u : {31, 32, 33}) TEQ_WRITELN(&u, "new", 3);
  furnace_host::flush_units();
  const std::string messages = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(root / "precious"), "keep me\n");
  // The old text is gone: a link that stays inside is followed and its target is replaced, not
  // appended to.
  EXPECT_EQ(slurp(dir / "real.txt"), "new\n");
  EXPECT_NE(messages.find("is a symbolic link to " + (root / "precious").string()),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("fort.32"), std::string::npos) << messages;
  EXPECT_NE(messages.find("fort.33"), std::string::npos) << messages;
  // The five are furnace.err, furnace.his, BLOCK.ERR, fort.32 and fort.33; fort.31 is written
  // without a message.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 5)
      << "one message per file (the history says it once)\n"
      << messages;
  furnace_host::reset_for_tests();
}
#endif  // _WIN32

// Block names hold 32 characters; longer names that share them stay apart
// (and so do their error files), and a short name is kept as it is.
TEST(Blocks, NamesCutAt32CharactersStayApart) {
  const std::string common(32, 'N');
  auto name_of = [](int64_t iblk) {
    char n32[32], n48[48];
    int64_t status = 0;
    ZUB_EXTRACT_NAMES(&iblk, n32, n48, &status, 32, 48);
    return std::string(n32, 32);
  };
  const int64_t nslots = 112, zero = 0;
  ::testing::internal::CaptureStderr();
  const std::string a = common + "_FIRST", b = common + "_SECOND";
  // The last argument is the length of the name: 32 + 6 = 38 with _FIRST, and 32 + 7 = 39 with
  // _SECOND.
  const int64_t first = GNLBLK_BASE_CREATE_F(&nslots, a.data(), &zero, &zero, &zero, 38);
  const int64_t again = GNLBLK_BASE_CREATE_F(&nslots, a.data(), &zero, &zero, &zero, 38);
  const int64_t second = GNLBLK_BASE_CREATE_F(&nslots, b.data(), &zero, &zero, &zero, 39);
  const int64_t exact = GNLBLK_BASE_CREATE_F(&nslots, common.data(), &zero, &zero, &zero, 32);
  const std::string messages = ::testing::internal::GetCapturedStderr();
  const std::string n1 = name_of(first), n2 = name_of(second), n3 = name_of(again);
  // A cut name keeps 27 characters and a tilde, which leaves 32 - 28 = 4 characters to tell such
  // names apart.
  EXPECT_EQ(n1.substr(0, 27), common.substr(0, 27));
  EXPECT_EQ(n1[27], '~');
  EXPECT_NE(n1, n2);
  EXPECT_NE(n1, n3) << "two live blocks of one long name are told apart too";
  EXPECT_EQ(name_of(exact), common);
  EXPECT_NE(messages.find("is longer than 32 characters; the block is called \"" + n1 + "\""),
            std::string::npos)
      << messages;
  // All four must be gone before the next creation: while the first block lives, the same long
  // name is given a different short one, as the second creation showed.
  for (int64_t iblk : {first, again, second, exact}) GNLBLK_BASE_DESTROY_F(&iblk);
  // The same long name gives the same name in another run.
  ::testing::internal::CaptureStderr();
  const int64_t later = GNLBLK_BASE_CREATE_F(&nslots, a.data(), &zero, &zero, &zero, 38);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(name_of(later), n1);
  GNLBLK_BASE_DESTROY_F(&later);
}

TEST(Blocks, RecordSlotsArraysAndDestruction) {
  // Taken before the block exists, so that the check after its destruction also covers the arrays
  // and the ports.
  const int64_t before = furnace_host::storage_words_in_use();
  const int64_t nslots = 112, nvar = 3, neq = 2, nnz = 4;
  const int64_t iblk = GNLBLK_BASE_CREATE_F(&nslots, "F1", &nvar, &neq, &nnz, 2);
  ASSERT_NE(iblk, 0);
  // Slot s of a record is HUV_PLEX[iblk + s], without the minus one that array handles need.
  EXPECT_EQ(HUV_PLEX[iblk + 22], 3) << "slot 22 holds NVAR";
  EXPECT_NE(HUV_PLEX[iblk + 42], 0) << "variable values";
  // The slot holds the handle of an array, so a second step through the storage reaches the
  // values; the words are then read as doubles. The third variable's entry shows the default of
  // -1e20.
  const double* lo = reinterpret_cast<const double*>(&HUV_PLEX[HUV_PLEX[iblk + 26] - 1]);
  EXPECT_EQ(lo[2], -1e20);
  char n32[32], n48[48];
  int64_t status = 0;
  ZUB_EXTRACT_NAMES(&iblk, n32, n48, &status, 32, 48);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(n32, 32), "F1" + std::string(30, ' '));
  // Ports from the port codes of the variables.
  int64_t* port = &HUV_PLEX[HUV_PLEX[iblk + 49] - 1];
  // Only variables 1 and 3 are given codes, with opposite signs; the entry of variable 2 stays as
  // the creation left it.
  port[0] = 101;
  port[2] = -102;
  EXPECT_EQ(GNLBLK_CREATEPORTS_F(&iblk), 1);
  GNLBLK_BASE_DESTROY_F(&iblk);
  EXPECT_EQ(furnace_host::storage_words_in_use(), before);
  // Cleared first, so that the 1 below can only come from the lookup of the destroyed block.
  status = 0;
  ZUB_EXTRACT_NAMES(&iblk, n32, n48, &status, 32, 48);
  EXPECT_EQ(status, 1) << "a destroyed block is unknown";
}

// Writing 7.0 through the pointer proves that the call arrived with the caller's first argument in
// place.
extern "C" void host_core_test_routine(double* x) { *x = 7.0; }

TEST(Routines, LookupAndCall) {
  // Starts at a value that is neither 0 nor a likely handle, so the 0 below must have been written
  // by the lookup.
  int64_t handle = -5;
  const int64_t n = 12;
  // The length of the name goes in twice, by address and again as the trailing text length, and
  // the two agree.
  HUV_FPFNDC(&handle, "NO_SUCH_NAME", &n, 12);
  EXPECT_EQ(handle, 0);
  const int64_t m = 22;
  HUV_FPFNDC(&handle, "host_core_test_routine", &m, 22);
  // Whether the program exports its own symbols depends on how it was linked, so a handle of 0 is
  // accepted here and the call is left out.
  if (handle != 0) {  // found among the process's exported symbols
    // The call form passes ten arguments, of which the routine uses the first; the others share
    // one placeholder.
    double x = 0.0, dummy = 0.0;
    HUV_DOCALL_10(&handle, &x, &dummy, &dummy, &dummy, &dummy, &dummy, &dummy, &dummy, &dummy,
                  &dummy);
    EXPECT_EQ(x, 7.0);
  }
  EXPECT_GE(HUV_TIMINT(), 0.0);
}

}  // namespace
