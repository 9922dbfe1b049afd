// Shared helpers of the host's C services: nothing thrown leaves a service.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

namespace furnace_host {

// A message of a host service about its input (error: the service fails):
// to the diagnostic observer when one is set, else to standard error.
void host_diagnostic(bool error, const std::string& message);

// Report an exception that a service caught; the service then fails softly.
inline void report_exception(const char* what) noexcept {
  std::fprintf(stderr, "furnace host: internal error: %s\n", what ? what : "unknown");
}

// Run f; on any exception report it and return fallback.
template <class T, class F>
T guarded(T fallback, F&& f) noexcept {
  try {
    return std::forward<F>(f)();
  } catch (const std::exception& e) {
    report_exception(e.what());
  } catch (...) {
    report_exception(nullptr);
  }
  return fallback;
}

// Run f; on any exception report it and add one to *status when given.
template <class F>
void guarded(F&& f, int64_t* status = nullptr) noexcept {
  try {
    std::forward<F>(f)();
  } catch (const std::exception& e) {
    report_exception(e.what());
    if (status) ++*status;
  } catch (...) {
    report_exception(nullptr);
    if (status) ++*status;
  }
}

}  // namespace furnace_host
