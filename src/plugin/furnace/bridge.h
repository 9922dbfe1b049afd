// The call trampoline and the COM bridge to the furnace program, exported so
// that callers can hand them plain addresses, and their internal forms, which
// the block's own code calls.
//
// Text arguments are read up to their NUL byte, at most the width of the
// field they stand for (128 characters for a data file name, 256 for SPYPATH);
// the lengths that callers pass behind the ordinary arguments are not used.
#pragma once

#include <cstdint>

#include "block/export.h"

extern "C" {

// Calls the routine whose address *handle holds with the arguments of routine
// kind *kind: kind 4 routine(name, length, a4, a5, a6, a8); kinds 5 and 6
// routine(name, length, a4, a5, a6, a7, a8); the length (characters of name
// before its NUL) passed by value as an 8-byte integer. Any other kind, and a
// handle of 0 or -1, calls nothing. Further arguments of the caller (the IRET
// that kind 4 callers pass ninth, the name's length) are ignored.
ZUB_EXPORT void ZUB_CALLSPY(const int64_t* handle, const int64_t* kind, char* name, void* a4,
                            void* a5, void* a6, void* a7, void* a8);

// Connects the process to the furnace COM server and gives it the path text.
// *status: 0 connected now; -1 already connected, or the server could not be
// created or run; -2 the server refused the path (the connection is kept).
ZUB_EXPORT void ZUB_ComInit(const char* path, int32_t* status, int64_t path_len);

// One call of the furnace COM server: selector 6 the coil (slot 9), 8 the
// exchanger (slot 11), with three arrays of *na, *nb, *nc reals. C receives
// the server's outputs only when the method and *status report success.
// *status: -1 no server or no call; -2 path refused at connection; else the
// server's status.
ZUB_EXPORT void ZUB_COMCALLSP6(const int64_t* selector, const char* path, const char* name,
                               double* a, const int32_t* na, double* b, const int32_t* nb,
                               double* c, const int32_t* nc, int32_t* status, int64_t path_len,
                               int64_t name_len);

}  // extern "C"

namespace zub::furnace {

void call_routine(const int64_t* handle, const int64_t* kind, char* name, void* a4, void* a5,
                  void* a6, void* a7, void* a8);
void com_init(const char* path, int32_t* status);
void com_call(const int64_t* selector, const char* path, const char* name, double* a,
              const int32_t* na, double* b, const int32_t* nb, double* c, const int32_t* nc,
              int32_t* status);

}  // namespace zub::furnace
