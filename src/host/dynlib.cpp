#include "dynlib.h"

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on
#include <vector>
#else
#include <dlfcn.h>
#endif

namespace furnace_host::dynlib {

#if defined(_WIN32)

namespace {

std::string last_error_text() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s + " (error " + std::to_string(code) + ")";
}

}  // namespace

void* open(const std::filesystem::path& path, bool, std::string* error) {
  // A library's own dependencies are looked up beside it first.
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) full = path;
  full.make_preferred();
  HMODULE h = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (h == nullptr && error != nullptr) *error = path.string() + ": " + last_error_text();
  return reinterpret_cast<void*>(h);
}

void* find(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void* find_in_process(const char* name) {
  std::vector<HMODULE> modules(256);
  DWORD bytes = 0;
  for (;;) {
    const auto size = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (!EnumProcessModules(GetCurrentProcess(), modules.data(), size, &bytes)) return nullptr;
    if (bytes <= size) break;
    modules.resize(bytes / sizeof(HMODULE) + 16);
  }
  modules.resize(bytes / sizeof(HMODULE));
  for (HMODULE m : modules) {
    if (FARPROC p = GetProcAddress(m, name)) return reinterpret_cast<void*>(p);
  }
  return nullptr;
}

#else

// The host's services are found by the libraries it loads in the process's
// global scope. A host library that was itself loaded locally (by a Python
// extension, or a program that opened it with RTLD_LOCAL) is promoted to the
// global scope before anything is loaded beside it.
void make_host_global() {
  static const bool done = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&make_host_global), &info) != 0 &&
        info.dli_fname != nullptr) {
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
    }
    return true;
  }();
  (void)done;
}

void* open(const std::filesystem::path& path, bool global, std::string* error) {
  make_host_global();
  void* h = dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
  if (h == nullptr && error != nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : path.string() + ": cannot be loaded";
  }
  return h;
}

void* find(void* library, const char* name) {
  return library != nullptr ? dlsym(library, name) : nullptr;
}

void* find_in_process(const char* name) { return dlsym(RTLD_DEFAULT, name); }

#endif

}  // namespace furnace_host::dynlib
