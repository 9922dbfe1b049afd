// The report of an exception caught at an entry point: its kind by type, its
// text on the error unit, the kind's code.
#include "block/failure.h"

#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host_api.h"
#include "text/records.h"

namespace zub::block {
namespace {

// Longest part of an exception's text that a message carries.
inline constexpr std::size_t kMaxWhat = 200;

int64_t host_int(std::string_view name) {
  return TEQ_INT(name.data(), static_cast<int64_t>(name.size()));
}

// The text of each failure code: code and text come from this one table.
struct FailureText {
  int64_t code;
  const char* text;
};

inline constexpr FailureText kFailures[] = {
    {kFailureOutOfMemory, "out of memory"},
    {kFailureSystem, "a file or system operation failed"},
    {kFailureInternal, "internal error"},
    {kFailureRuntime, "run-time error"},
    {kFailureOtherException, "unexpected exception"},
    {kFailureUnknown, "unknown exception"},
};

const char* failure_text(int64_t f) {
  for (const auto& e : kFailures) {
    if (e.code == f) return e.text;
  }
  return "unknown exception";
}

}  // namespace

int64_t report_exception(std::string_view entry) noexcept {
  int64_t kind = kFailureUnknown;
  std::string what;
  try {
    try {
      throw;
    } catch (const std::bad_alloc& e) {
      kind = kFailureOutOfMemory;
      what = e.what();
    } catch (const std::filesystem::filesystem_error& e) {
      kind = kFailureSystem;
      what = e.what();
    } catch (const std::system_error& e) {
      kind = kFailureSystem;
      what = e.what();
    } catch (const std::logic_error& e) {
      kind = kFailureInternal;
      what = e.what();
    } catch (const std::runtime_error& e) {
      kind = kFailureRuntime;
      what = e.what();
    } catch (const std::exception& e) {
      kind = kFailureOtherException;
      what = e.what();
    } catch (...) {
      kind = kFailureUnknown;
    }
  } catch (...) {
    // Copying the text failed: there is no memory left.
    kind = kFailureOutOfMemory;
    what.clear();
  }
  try {
    if (what.size() > kMaxWhat) what = what.substr(0, kMaxWhat) + " ...";
    text::MessageBox box;
    box.empty()
        .line("+--------------------- ERROR --------------------+")
        .empty()
        .line("  " + std::string(entry) + " failed: " + failure_text(kind) + " (code " +
              std::to_string(kind) + ").");
    if (!what.empty()) box.line("  " + what);
    box.empty().line(text::kBottomFrame);
    box.write(host_int("ERR"));
  } catch (...) {
    // Not even the message could be written (no memory left): the counted
    // failure is all the caller gets.
  }
  return kind;
}

}  // namespace zub::block
