// The process's component database, shared by the component and property services.
#pragma once

#include <cstdint>
#include <string>

#include "thermo/thermo.h"

namespace furnace_host::components {

// The database, loaded on first use; nullptr when it cannot be loaded (the reason is
// written to standard error once per load attempt).
const thermo::Database* database();
// Changes each time the database is replaced, so that caches built on it can tell.
uint64_t generation();
// The 0-based database index of host component number `number`, or -1 when there is
// no such component.
int64_t index_of(const thermo::Database& db, int64_t number);

}  // namespace furnace_host::components
