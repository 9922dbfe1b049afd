// Where a block's CFG file is found from the location and configuration name
// the host passes, with the platform's real paths: on Windows drive letters,
// backslashes (forward slashes read alike), names in any case; a location
// ending in a backslash is a directory that holds the file "NAME.CFG", any
// other location is the file itself, one character or none leaves the name
// alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

#include "furnace_host/host.h"

namespace {

namespace fs = std::filesystem;

class Locations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    s_plugin = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error).release();
    ASSERT_NE(s_plugin, nullptr) << error;
    s_dir = fs::temp_directory_path() / "furnace_locations";
    fs::remove_all(s_dir);
    fs::create_directories(s_dir / "out");
    for (const char* f : {"ETHANE.CFG", "ethane.fgeom"}) {
      fs::copy_file(fs::path(FURNACE_SOURCE_DIR) / "examples" / f, s_dir / f);
    }
    furnace_host::set_output_dir(s_dir / "out");
  }
  bool creates(const std::string& location, const std::string& name) {
    auto block = furnace_host::Block::create(*s_plugin, location, name);
    furnace_host::flush_units();
    return block != nullptr;
  }
  static inline furnace_host::Plugin* s_plugin = nullptr;
  static inline fs::path s_dir;
};

[[maybe_unused]] std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

TEST_F(Locations, LocationFormsFindTheFileOrReportIt) {
  struct Case {
    std::string location, name;
    bool found;
  };
  const std::string dir = s_dir.string();  // the platform's own form
#if defined(_WIN32)
  ASSERT_EQ(dir[1], ':');
  std::string slashed = dir;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const Case cases[] = {
      {dir + "\\", "ETHANE", true},                // a directory: NAME.CFG inside
      {dir + "\\", "ethane", true},                // names in any case
      {lower(dir) + "\\", "Ethane", true},         // drive and folders in any case
      {dir + "\\ETHANE.CFG", "ANYNAME", true},     // the file itself
      {lower(dir) + "\\ethane.cfg", "X", true},    //   in any case
      {slashed + "/ETHANE.CFG", "X", true},        //   with forward slashes
      {dir + "\\sub\\..\\ETHANE.CFG", "X", true},  //   not normalised
      {dir + "\\", "MISSING", false},              // no such file in the directory
      {dir, "ETHANE", false},                      // no backslash: the file is the directory
      {"", dir + "\\ETHANE", true},                // no location: the name alone
      {"X", dir + "\\ETHANE", true},               // one character: likewise
  };
#else
  const Case cases[] = {
      {dir + "\\", "ETHANE", true},
      {dir + "\\", "ethane", true},
      {dir + "/ETHANE.CFG", "ANYNAME", true},
      {dir + "/ethane.cfg", "X", true},
      {dir + "\\", "MISSING", false},
      {dir, "ETHANE", false},
      {"", dir + "/ETHANE", true},
  };
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(creates(c.location, c.name), c.found)
        << "location \"" << c.location << "\", name \"" << c.name << "\"";
  }
}

}  // namespace
