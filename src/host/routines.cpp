// Routine lookup by name and calls through handles. Libraries loaded with
// load_routine_library are searched first, through the name table they export
// (names need not be C identifiers), then the process's own symbols.
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "dynlib.h"
#include "fields.h"
#include "furnace_host/host.h"
#include "host_api.h"
#include "state.h"

namespace furnace_host {
namespace {

// Process-wide lookup state: load_routine_library fills it and HUV_FPFNDC reads it. Nothing here
// removes an entry or closes a library, so a handle given out earlier is not invalidated by a
// later load.
struct RoutineLibraries {
  // Kept in load order, which is also the order of the symbol search.
  std::vector<void*> handles;
  std::map<std::string, void (*)(void), std::less<>> names;
};

RoutineLibraries& libraries() {
  static RoutineLibraries r;
  return r;
}

}  // namespace

bool load_routine_library(const std::filesystem::path& path, std::string* error) {
  const HostLock lock;
  void* h = dynlib::open(path, true, error);
  if (h == nullptr) return false;
  auto& libs = libraries();
  libs.handles.push_back(h);
  // The table is optional: a library without one still has its exported symbols searched through
  // handles.
  if (auto* table = static_cast<const huv_routine*>(dynlib::find(h, "HUV_ROUTINES"))) {
    // An entry with a null name ends the table. emplace keeps an existing entry, so a name
    // exported by two libraries stays with the one loaded first.
    for (; table->name != nullptr; ++table) libs.names.emplace(table->name, table->address);
  }
  return true;
}

// Goes through HUV_FPFNDC, so both entry points resolve a name alike; null when nothing matches.
void* find_routine(std::string_view name) {
  int64_t handle = 0;
  const std::string n(name);
  const auto len = static_cast<int64_t>(n.size());
  HUV_FPFNDC(&handle, n.data(), &len, static_cast<huv_len>(n.size()));
  return reinterpret_cast<void*>(handle);
}

}  // namespace furnace_host

using namespace furnace_host;

extern "C" {

// The handle is zeroed first, so an unknown name leaves 0, which the HUV_DOCALL routines treat as
// nothing to call.
HOST_API void HUV_FPFNDC(int64_t* handle, const char* name, const int64_t* n, huv_len name_len) {
  *handle = 0;
  guarded([&] {
    // Keeps the length within the field: with name_len 12, *n = 40 gives 12 and *n = -3 gives 0.
    const int64_t len = std::min<int64_t>(std::max<int64_t>(*n, 0), name_len);
    const std::string wanted(fields::view(name, len));
    auto& libs = libraries();
    // A table name wins over a plain symbol of the same name, even one in a library loaded
    // earlier.
    if (auto it = libs.names.find(wanted); it != libs.names.end()) {
      *handle = reinterpret_cast<int64_t>(it->second);
      return;
    }
    for (void* lib : libs.handles) {
      if (void* sym = dynlib::find(lib, wanted.c_str())) {
        *handle = reinterpret_cast<int64_t>(sym);
        return;
      }
    }
    if (void* sym = dynlib::find_in_process(wanted.c_str()))
      *handle = reinterpret_cast<int64_t>(sym);
  });
}

// The routine receives every argument position; one that declares fewer
// arguments reads only those (the caller removes the arguments on return).
HOST_API void HUV_DOCALL(const int64_t* handle, void* a1, void* a2, void* a3, void* a4, void* a5,
                         void* a6, void* a7, void* a8, void* a9, void* a10, void* a11, void* a12) {
  // A zero handle returns silently; the caller gets no status.
  if (handle == nullptr || *handle == 0) return;
  using Fn =
      void (*)(void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*);
  guarded(
      [&] { reinterpret_cast<Fn> (*handle)(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12); });
}

// Passes ten pointers only, so a routine that reads an eleventh argument must be called through
// HUV_DOCALL.
HOST_API void HUV_DOCALL_10(const int64_t* handle, void* a1, void* a2, void* a3, void* a4, void* a5,
                            void* a6, void* a7, void* a8, void* a9, void* a10) {
  if (handle == nullptr || *handle == 0) return;
  using Fn = void (*)(void*, void*, void*, void*, void*, void*, void*, void*, void*, void*);
  guarded([&] { reinterpret_cast<Fn> (*handle)(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10); });
}

// The cast comes before the division to keep fractions of a second. The starting point of
// std::clock is unspecified, so use the difference of two calls.
HOST_API double HUV_TIMINT(void) { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // extern "C"
