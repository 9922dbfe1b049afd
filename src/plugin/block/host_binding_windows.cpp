// Windows: the host's services bound when the library is loaded. Each service
// of host_api.h is a function of this library that jumps through a slot;
// DllMain fills the slots by GetProcAddress from the module that exports the
// storage area HUV_PLEX. A jump leaves every argument register and the stack
// as the caller set them, so the one thunk serves every signature. A host
// that lacks a service fails the load, with the missing names on standard
// error, rather than a call into nothing later.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <string>

#include "block/host_binding.h"

namespace zub::block {
int64_t* g_host_storage = nullptr;
int64_t g_host_storage_words = INT64_MAX;
}  // namespace zub::block

// One slot per function service, and its thunk under the service's name.
// clang-format off
#define FURNACE_HOST_FUNCTION(name)                                  \
  extern "C" {                                                       \
  void* zub_host_slot_##name = nullptr;                              \
  }                                                                  \
  asm(".text\n"                                                      \
      "\t.globl " #name "\n"                                         \
      "\t.def " #name "; .scl 2; .type 32; .endef\n" #name ":\n"     \
      "\tjmp *zub_host_slot_" #name "(%rip)\n");
// clang-format on
#define FURNACE_HOST_DATA(name)
#include "host_services.inc"
#undef FURNACE_HOST_FUNCTION
#undef FURNACE_HOST_DATA

namespace {

struct Service {
  const char* name;
  void** slot;
};

#define FURNACE_HOST_FUNCTION(name) {#name, &zub_host_slot_##name},
#define FURNACE_HOST_DATA(name)
const Service kServices[] = {
#include "host_services.inc"
};
#undef FURNACE_HOST_FUNCTION
#undef FURNACE_HOST_DATA

HMODULE self_module() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&self_module), &self);
  return self;
}

// The first module of the process, other than this library, that exports the
// storage area; nullptr when there is none.
HMODULE find_host() {
  HMODULE modules[1024];
  DWORD bytes = 0;
  if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) return nullptr;
  const HMODULE self = self_module();
  const DWORD n = std::min<DWORD>(bytes / sizeof(HMODULE), 1024);
  for (DWORD i = 0; i < n; ++i) {
    if (modules[i] != self && GetProcAddress(modules[i], "HUV_PLEX") != nullptr) return modules[i];
  }
  return nullptr;
}

bool bind_host() {
  const HMODULE host = find_host();
  if (host == nullptr) {
    std::fprintf(stderr,
                 "furnace block: no module of the process provides the host's storage "
                 "HUV_PLEX; the block library cannot be used without its host\n");
    return false;
  }
  zub::block::g_host_storage = reinterpret_cast<int64_t*>(GetProcAddress(host, "HUV_PLEX"));
  if (const auto* words =
          reinterpret_cast<const int64_t*>(GetProcAddress(host, "HUV_PLEX_WORDS"))) {
    zub::block::g_host_storage_words = *words;
  }
  std::string missing;
  for (const Service& s : kServices) {
    *s.slot = reinterpret_cast<void*>(GetProcAddress(host, s.name));
    if (*s.slot == nullptr) missing += std::string(missing.empty() ? "" : ", ") + s.name;
  }
  if (!missing.empty()) {
    char file[MAX_PATH] = "the host";
    GetModuleFileNameA(host, file, MAX_PATH);
    std::fprintf(stderr, "furnace block: the host %s does not provide the services %s\n", file,
                 missing.c_str());
    return false;
  }
  return true;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  return bind_host() ? TRUE : FALSE;
}
