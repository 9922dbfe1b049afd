// Path service of the block library: the absolute form of a path.
#pragma once

#include <cstdint>

#include "block/export.h"

extern "C" {
// Writes the absolute form of the NUL-terminated path (relative paths are
// taken from the current directory; "." and ".." parts are resolved) into out,
// NUL-terminated and at most *len characters including the NUL, and returns
// out. Returns null and leaves out as it was when the path is empty or its
// absolute form does not fit. out may be the path's own field. The trailing
// length is ignored.
ZUB_EXPORT char* ZUB_FULLPATH(const char* path, char* out, const int32_t* len, int64_t hidden_len);
}
