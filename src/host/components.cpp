// Component services: the host's component numbers, ids and molecular weights, from the
// component database (data/components.dat).
#include "furnace_host/components.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "component_data.h"
#include "fields.h"
#include "furnace_host/host.h"
#include "host_api.h"
#include "state.h"

namespace furnace_host {
namespace components {
namespace {

// Process-wide state of the component services.
struct ComponentState {
  std::filesystem::path file;  // empty: the default path
  std::optional<thermo::Database> db;
  bool tried = false;  // a load was attempted since the last change of file
  uint64_t generation = 0;
};

ComponentState& state() {
  static ComponentState s;
  return s;
}

}  // namespace

const thermo::Database* database() {
  auto& s = state();
  if (s.db) return &*s.db;
  if (s.tried) return nullptr;
  s.tried = true;
  const auto file = s.file.empty() ? thermo::Database::default_path() : s.file;
  try {
    s.db = thermo::Database::load(file);
    ++s.generation;
    return &*s.db;
  } catch (const std::exception& e) {
    host_diagnostic(true, std::string("the component database cannot be loaded: ") + e.what());
  }
  return nullptr;
}

uint64_t generation() { return state().generation; }

int64_t index_of(const thermo::Database& db, int64_t number) {
  if (number < 1 || number > static_cast<int64_t>(db.size())) return -1;
  return number - 1;
}

}  // namespace components

std::filesystem::path data_directory() { return thermo::data_directory(); }

void set_component_database(const std::filesystem::path& file) {
  const HostLock lock;
  auto& s = components::state();
  s.file = file;
  s.db.reset();
  s.tried = false;
  ++s.generation;
}

}  // namespace furnace_host

using namespace furnace_host;

// MAXCOMP is the number of components in the database: a stream holds each at most
// once. 0 when the database cannot be loaded.
HOST_API int64_t TEQ_MAXCOMP(void) {
  return guarded<int64_t>(0, [] {
    const auto* db = components::database();
    return db ? static_cast<int64_t>(db->size()) : int64_t{0};
  });
}

HOST_API void TEQ_COMPLOAD(const char* name, int64_t* number, int64_t* status, huv_len name_len) {
  guarded(
      [&] {
        *number = 0;
        const auto* db = components::database();
        const auto id = fields::trimmed(name, name_len);
        const auto i = db ? db->find(id) : std::nullopt;
        if (!i || id.empty()) {
          ++*status;
          return;
        }
        *number = static_cast<int64_t>(*i) + 1;
      },
      status);
}

// names holds *n fields of names_len / *n characters; a number that is no host
// component gets a blank field.
HOST_API void TEQ_COMPABBR(const int64_t* n, const int64_t* numbers, char* names,
                           huv_len names_len) {
  guarded([&] {
    if (*n <= 0 || names == nullptr || names_len <= 0) return;
    fields::put(names, names_len, "");
    const int64_t width = names_len / *n;
    if (width <= 0) return;
    const auto* db = components::database();
    for (int64_t k = 0; k < *n; ++k) {
      const int64_t i = db ? components::index_of(*db, numbers[k]) : -1;
      if (i >= 0) fields::put(names + k * width, width, (*db)[static_cast<std::size_t>(i)].id);
    }
  });
}

// A number that is no host component gets 0 and adds 1 to *status (once per call).
HOST_API void TEQ_COMPMW(const int64_t* n, const int64_t* numbers, double* mw, int64_t* status) {
  guarded(
      [&] {
        const auto* db = components::database();
        bool failed = db == nullptr;
        for (int64_t k = 0; k < *n; ++k) {
          const int64_t i = db ? components::index_of(*db, numbers[k]) : -1;
          mw[k] = i >= 0 ? (*db)[static_cast<std::size_t>(i)].mw : 0.0;
          if (i < 0) failed = true;
        }
        if (failed) ++*status;
      },
      status);
}
