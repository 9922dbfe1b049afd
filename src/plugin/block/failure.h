// What an entry point does when something is thrown inside it.
#pragma once

#include <cstdint>
#include <string_view>

namespace zub::block {

// Codes of the failure kinds, by the type of the exception.
inline constexpr int64_t kFailureOutOfMemory = 1;     // std::bad_alloc
inline constexpr int64_t kFailureSystem = 2;          // filesystem and system errors
inline constexpr int64_t kFailureInternal = 3;        // std::logic_error and its kin
inline constexpr int64_t kFailureRuntime = 4;         // std::runtime_error and its kin
inline constexpr int64_t kFailureOtherException = 5;  // any other std::exception
inline constexpr int64_t kFailureUnknown = 6;         // anything else

// Called inside a catch (...) block: sorts the exception in flight by its type,
// writes the entry point's name, the kind of failure, its code and the
// exception's text to the error unit ("ERR"), and returns the kind's code.
int64_t report_exception(std::string_view entry) noexcept;

}  // namespace zub::block
