// The host's component database, as the component and property services use it.
#pragma once

#include <filesystem>

namespace furnace_host {

// Use the component database in `file` from now on: the next component or property
// service loads it (an empty path: thermo::Database::default_path() again). For tests
// and for a command option; never while a block exists.
void set_component_database(const std::filesystem::path& file);

// Directory of the shipped data (component database, kinetic schemes) as the
// host finds it: $FURNACE_DATA, else relative to the host library itself.
std::filesystem::path data_directory();

}  // namespace furnace_host
