// The block's entry points as the host calls them (all arguments by reference,
// text lengths by value at the end).
#pragma once

#include <cstdint>

#include "block/export.h"

extern "C" {

// Create a block from a CFG file; *iblk receives the block index, 0 on failure.
ZUB_EXPORT void ZUB_SPYRO_CREATE_CFG(const char* location, const char* cfgname,
                                     const int64_t* unused, int64_t* iblk, int64_t location_len,
                                     int64_t cfgname_len);
// Initialise the block's variables; *ierr + 1 on failure.
ZUB_EXPORT void ZUB_SPYROMAK(const int64_t* iblk, const int64_t* unused, int64_t* ierr);
// Evaluate the block for the request code *icode (-1 on return after a failure).
ZUB_EXPORT void ZUB_SPYRO(const int64_t* iblk, const int64_t* nvar, const int64_t* neq,
                          const int64_t* unused, double* x, double* f, double* jac,
                          const int64_t* rowstart, const int64_t* icn, const int64_t* ngroups,
                          const int64_t* jgroup, double* work, const int64_t* lwork, int64_t* arg14,
                          int64_t* icode, int64_t* ierr);
// Release the block.
ZUB_EXPORT void ZUB_SPYRO_DESTROY(const int64_t* iblk);

}  // extern "C"
