// What the tests need of the platform: loading a library and finding its
// symbols, setting environment variables, the current directory.
#pragma once

#include <cstdlib>
#include <string>

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <direct.h>
// clang-format on
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace test_platform {

// Loads the library (its symbols visible to the whole process on Linux).
inline void* load(const char* path) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
#else
  return dlopen(path, RTLD_NOW | RTLD_GLOBAL);
#endif
}

inline void* symbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

inline void set_env(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

// On Windows an empty value removes the variable, as unsetting does.
inline void unset_env(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

inline std::string current_dir() {
  char buf[4096];
#if defined(_WIN32)
  return _getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
#else
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
#endif
}

}  // namespace test_platform
