#include "block/host_binding.h"

#include <cstdio>
#include <map>
#include <string>

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on
#include <vector>
#else
#include <dlfcn.h>
#endif

namespace zub::block {
namespace {

using WritelnFn = void (*)(const int64_t*, const char*, huv_len);
using DefoutFn = int64_t (*)(void);

constexpr int64_t kStandardOutputUnit = 6;

// Process-wide state of the line output: the host's two services once looked
// up, else the files of the units this library writes itself.
struct LineOutput {
  bool looked_up = false;
  WritelnFn writeln = nullptr;
  DefoutFn defout = nullptr;
  std::map<int64_t, std::FILE*> files;
};

LineOutput& line_output() {
  static LineOutput state;
  return state;
}

#if defined(_WIN32)

// The modules of the process, this library excepted.
std::vector<HMODULE> process_modules() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&line_output), &self);
  std::vector<HMODULE> modules(256);
  DWORD bytes = 0;
  for (;;) {
    const auto size = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (!EnumProcessModules(GetCurrentProcess(), modules.data(), size, &bytes)) return {};
    if (bytes <= size) break;
    modules.resize(bytes / sizeof(HMODULE) + 16);
  }
  modules.resize(bytes / sizeof(HMODULE));
  std::erase(modules, self);
  return modules;
}

// The module that provides the host's storage area: the host.
HMODULE host_module() {
  static HMODULE host = [] {
    for (HMODULE m : process_modules()) {
      if (GetProcAddress(m, "HUV_PLEX") != nullptr) return m;
    }
    return HMODULE{nullptr};
  }();
  return host;
}

void* find_service(const char* name) {
  if (HMODULE host = host_module()) {
    if (FARPROC p = GetProcAddress(host, name)) return reinterpret_cast<void*>(p);
  }
  return nullptr;
}

#else

void* find_service(const char* name) { return dlsym(RTLD_DEFAULT, name); }

#endif

LineOutput& looked_up() {
  LineOutput& out = line_output();
  if (!out.looked_up) {
    out.looked_up = true;
    out.writeln = reinterpret_cast<WritelnFn>(find_service("TEQ_WRITELN"));
    out.defout = reinterpret_cast<DefoutFn>(find_service("TEQ_DEFOUT"));
    // Both or neither: a unit of one runtime is no unit of the other.
    if (out.writeln == nullptr || out.defout == nullptr) {
      out.writeln = nullptr;
      out.defout = nullptr;
    }
  }
  return out;
}

// Unit 6 is standard output; unit N > 0 is the file "fort.N" of the current
// directory, created at its first line; other numbers are no units.
void write_own_unit(LineOutput& out, int64_t unit, const char* text, huv_len len) {
  std::FILE* f = nullptr;
  if (unit == kStandardOutputUnit) {
    f = stdout;
  } else if (unit > 0) {
    auto it = out.files.find(unit);
    if (it == out.files.end()) {
      const std::string name = "fort." + std::to_string(unit);
      it = out.files.emplace(unit, std::fopen(name.c_str(), "w")).first;
    }
    f = it->second;
  }
  if (f == nullptr) return;
  if (text != nullptr && len > 0) std::fwrite(text, 1, static_cast<std::size_t>(len), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace

bool host_writes_lines() { return looked_up().writeln != nullptr; }

}  // namespace zub::block

// The library's own definitions of the two services: every line of the
// library goes through them to the host's, or to the library's own units.
extern "C" {

void TEQ_WRITELN(const int64_t* unit, const char* text, huv_len text_len) {
  try {
    auto& out = zub::block::looked_up();
    if (out.writeln != nullptr) {
      out.writeln(unit, text, text_len);
    } else if (unit != nullptr) {
      zub::block::write_own_unit(out, *unit, text, text_len);
    }
  } catch (...) {
  }
}

int64_t TEQ_DEFOUT(void) {
  try {
    auto& out = zub::block::looked_up();
    return out.defout != nullptr ? out.defout() : zub::block::kStandardOutputUnit;
  } catch (...) {
    return zub::block::kStandardOutputUnit;
  }
}

}  // extern "C"
