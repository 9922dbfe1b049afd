// An exception caught at an entry point is sorted by its type: its text and
// the kind's code reach the error unit, and the code comes back to the caller.
#include "block/failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "furnace_host/host.h"

namespace fs = std::filesystem;

namespace {

// One row of the table: raise throws the exception, code is the expected return value, and text is
// a fragment sought in the error listing, not the whole message.
struct Thrown {
  const char* label;
  std::function<void()> raise;
  int64_t code;
  std::string text;  // "" when the exception carries none
};

TEST(EntryFailures, SortedByTypeWithTheirTextOnTheErrorUnit) {
  const fs::path dir = fs::temp_directory_path() / "furnace_block_failures";
  // The directory name is fixed, so whatever an earlier run left is cleared before furnace.err is
  // read from it.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Several rows throw derived types: filesystem_error is a system_error, which is itself a
  // runtime_error, as is overflow_error. They get the expected codes only if the sorting tries the
  // derived type before its base.
  const Thrown cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, zub::block::kFailureOutOfMemory, "bad_alloc"},
      {"filesystem",
       [] {
         throw fs::filesystem_error("cannot open", fs::path("/x/y"),
                                    std::make_error_code(std::errc::no_such_file_or_directory));
       },
       zub::block::kFailureSystem, "cannot open"},
      {"system", [] { throw std::system_error(std::make_error_code(std::errc::io_error), "read"); },
       zub::block::kFailureSystem, "read"},
      {"out_of_range", [] { throw std::out_of_range("index 7 of 3"); },
       zub::block::kFailureInternal, "index 7 of 3"},
      {"runtime", [] { throw std::overflow_error("too big"); }, zub::block::kFailureRuntime,
       "too big"},
      {"other", [] { throw std::bad_cast(); }, zub::block::kFailureOtherException, "bad_cast"},
      {"unknown", [] { throw 42; }, zub::block::kFailureUnknown, ""},
      {"long text", [] { throw std::runtime_error(std::string(5000, 'w')); },
       zub::block::kFailureRuntime, std::string(200, 'w') + " ..."},
  };
  for (const auto& c : cases) {
    furnace_host::reset_for_tests();
    furnace_host::set_output_dir(dir);
    int64_t code = 0;
    try {
      c.raise();
    } catch (...) {
      // Only the entry point's name is passed, so the call must stay inside the handler, where the
      // exception is still current. The catch-all also takes the thrown int 42.
      code = zub::block::report_exception("ZUB_SPYRO");
    }
    EXPECT_EQ(code, c.code) << c.label;
    // Flushed first, so that the file holds the report when it is read back.
    furnace_host::flush_units();
    std::ifstream in(dir / "furnace.err");
    const std::string err{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(err.find("+--------------------- ERROR --------------------+"), std::string::npos)
        << c.label;
    EXPECT_NE(err.find("  ZUB_SPYRO failed: "), std::string::npos) << c.label << "\n" << err;
    EXPECT_NE(err.find("(code " + std::to_string(c.code) + ")."), std::string::npos) << err;
    if (!c.text.empty()) {
      EXPECT_NE(err.find(c.text), std::string::npos) << c.label << "\n" << err;
    }
    // The row of 5000 letters needs this as well: 200 letters and " ..." would also be found at
    // the end of a longer run, so the absence of 201 in a row fixes the cut.
    EXPECT_EQ(err.find(std::string(201, 'w')), std::string::npos) << "text cut at 200 characters";
  }
  furnace_host::reset_for_tests();
}

}  // namespace
