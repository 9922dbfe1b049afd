// The text that the block hands to a furnace routine: the data file name as a
// NUL-terminated name with its length, the same from initialisation and from
// the residual evaluation. The routine of this program records what it
// receives and strips nothing (our furnace program strips blanks, which would
// hide a blank-padded name), so this program loads it instead of ours.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "furnace_host/host.h"

namespace {

namespace fs = std::filesystem;

struct Call {
  std::string name;
  int64_t length = 0;
  char after = 'x';
};

using RecordedFn = bool (*)(int64_t, char*, int64_t, int64_t*, char*);

std::vector<Call> recorded_calls() {
  void* lib = dlopen(RECORDING_ROUTINE_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(lib, nullptr);
  std::vector<Call> calls;
  if (lib == nullptr) return calls;
  auto fn = reinterpret_cast<RecordedFn>(dlsym(lib, "recorded_call"));
  EXPECT_NE(fn, nullptr);
  char name[512];
  Call c;
  for (int64_t i = 0; fn != nullptr && fn(i, name, sizeof name, &c.length, &c.after); ++i) {
    c.name = name;
    calls.push_back(c);
  }
  return calls;
}

TEST(RoutineText, InitialisationPassesTheDataFileNameAsTheResidualsDo) {
  std::string error;
  auto plugin = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error);
  ASSERT_NE(plugin, nullptr) << error;
  ASSERT_TRUE(furnace_host::load_routine_library(RECORDING_ROUTINE_PATH, &error)) << error;
  const fs::path dir = fs::temp_directory_path() / "furnace_routine_text";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(fs::path(FURNACE_SOURCE_DIR) / "examples" / "ethane.fgeom", dir / "ethane.fgeom");
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  furnace_host::reset_for_tests();
  furnace_host::set_output_dir(dir);
  std::ifstream in(fs::path(FURNACE_SOURCE_DIR) / "examples" / "ETHANE.CFG");
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  text = std::regex_replace(text, std::regex("SPYRO SUBROUTINE NAME = \\S+"),
                            "SPYRO SUBROUTINE NAME = UASSPY7");
  std::ofstream(dir / "BLK.CFG") << text;
  {
    auto b = furnace_host::Block::create(*plugin, (dir / "BLK.CFG").string(), "BLK");
    ASSERT_NE(b, nullptr);
    // The routine fails every call: initialisation stops after it, the
    // residual request counts it.
    EXPECT_GT(b->initialise(), 0);
    EXPECT_GT(b->evaluate(2).ierr, 0);
  }
  fs::current_path(old);
  furnace_host::reset_for_tests();

  const std::vector<Call> calls = recorded_calls();
  ASSERT_EQ(calls.size(), 2u);
  const std::string file = (dir / "ethane.fgeom").string();
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.name, file);
    EXPECT_EQ(c.length, static_cast<int64_t>(file.size()));
    EXPECT_EQ(c.after, '\0');
  }
}

}  // namespace
