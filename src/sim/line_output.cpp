/*
 * Sends one line of text either to a function found in the running process or to a stdio stream
 * chosen by unit number. The lookup result, even a null one, is kept in shared state, so a
 * function loaded later is not picked up.
 */
#include "line_output.h"

#include <cstdio>
#include <map>
#include <string>

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on
#else
#include <dlfcn.h>
#endif

namespace furnace_sim {
namespace {

using WritelnFn = void (*)(const int64_t*, const char*, int64_t);

// Process-wide: the host's service once looked up, else our units' files.
struct LineOutput {
  bool looked_up = false;
  WritelnFn writeln = nullptr;
  std::map<int64_t, std::FILE*> files;
};

LineOutput& state() {
  static LineOutput s;
  return s;
}

WritelnFn find_writeln() {
#if defined(_WIN32)
  HMODULE modules[1024];
  DWORD bytes = 0;
  if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) return nullptr;
  // bytes is the size needed, which can exceed the array: with 1500 modules, n stays 1024.
  const DWORD n = std::min<DWORD>(bytes / sizeof(HMODULE), 1024);
  for (DWORD i = 0; i < n; ++i) {
    if (FARPROC p = GetProcAddress(modules[i], "TEQ_WRITELN")) {
      return reinterpret_cast<WritelnFn>(reinterpret_cast<void*>(p));
    }
  }
  return nullptr;
#else
  return reinterpret_cast<WritelnFn>(dlsym(RTLD_DEFAULT, "TEQ_WRITELN"));
#endif
}

}  // namespace

void write_unit_line(int64_t unit, std::string_view text) {
  LineOutput& s = state();
  if (!s.looked_up) {
    s.looked_up = true;
    s.writeln = find_writeln();
  }
  if (s.writeln != nullptr) {
    // The length goes along because a string_view need not end in a null.
    s.writeln(&unit, text.data(), static_cast<int64_t>(text.size()));
    return;
  }
  std::FILE* f = nullptr;
  if (unit == 6) {
    f = stdout;
  } else if (unit > 0) {
    auto it = s.files.find(unit);
    if (it == s.files.end()) {
      const std::string name = "fort." + std::to_string(unit);
      // A failed open is stored as null too, so that unit's later lines are dropped without a
      // retry.
      it = s.files.emplace(unit, std::fopen(name.c_str(), "w")).first;
    }
    f = it->second;
  }
  // Units of zero or below also end here.
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace furnace_sim
