// Blocks known to the host: validity of a block index and the plug-in that
// registered a block's methods.
#pragma once

#include <cstdint>
#include <string_view>

namespace furnace_host::blocks {

bool exists(int64_t iblk);
int64_t slot(int64_t iblk, int64_t k);
// The plug-in whose creation entry point is running (set by Block::create).
void set_creating_plugin(const void* plugin);
const void* plugin_of(int64_t iblk);
int64_t create(int64_t nslots, std::string_view name, int64_t nvar, int64_t neq, int64_t nnz);
void destroy(int64_t iblk);
bool create_ports(int64_t iblk);
void registry_default_units(int64_t mode);
void register_methods(int64_t iblk);

}  // namespace furnace_host::blocks
