// The sparsity pattern of the block handed to the host, nonzero by nonzero,
// and its check against the sizes the block was created with.
#pragma once

#include <cstdint>

#include "layout/lists.h"

namespace zub::layout {

// Steps through every row of the layout with TEQ_NEXT_NZ into IRN and ICN,
// then checks counts and ranges (boxes on the default output and error units,
// status counted up) and, with IDEBUG 15, lists every nonzero.
void zub_spyro_sparsity(const Layout& layout, int64_t icn, int64_t irn, int64_t nvar, int64_t neq,
                        int64_t nnz, int64_t idebug, int64_t err_unit, int64_t& status);

}  // namespace zub::layout
