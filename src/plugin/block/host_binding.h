// How the block library reaches its host: the services of host_api.h are
// bound, when the library is loaded, to whichever module of the process
// provides them; no module name is built in.
//
// - Linux: they stay undefined symbols of the library, resolved by the
//   dynamic loader from the process's global scope (the host program and the
//   libraries loaded into it globally).
// - Windows: every service is a jump through a slot that DllMain fills with
//   GetProcAddress from the module exporting the storage area HUV_PLEX (the
//   host); a host missing one of them makes the load fail with a message on
//   standard error.
//
// The two line-output services of our reference host, TEQ_WRITELN and
// TEQ_DEFOUT, are looked up at run time; without them the library writes
// logical units itself, as a Fortran runtime would (unit 6 to standard output,
// unit N to the file "fort.N" in the current directory).
#pragma once

#include <cstdint>

#include "host_api.h"

namespace zub::block {

#if defined(_WIN32) && defined(FURNACE_HOST_BOUND_AT_LOAD)
// The host's storage area, found when the library was loaded.
extern int64_t* g_host_storage;
inline int64_t* host_storage() { return g_host_storage; }
// Its size in words (the largest count when the host does not say).
extern int64_t g_host_storage_words;
inline int64_t host_storage_words() { return g_host_storage_words; }
#else
inline int64_t* host_storage() { return HUV_PLEX; }
inline int64_t host_storage_words() { return HUV_PLEX_WORDS; }
#endif

// True when the host provides its own line output (TEQ_WRITELN and
// TEQ_DEFOUT); false when the library writes logical units itself.
bool host_writes_lines();

}  // namespace zub::block
