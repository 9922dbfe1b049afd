// Column groups of a sparsity pattern for finite-difference Jacobians: columns
// that share no row can be perturbed together, one residual evaluation per
// group. The grouping is a colouring of the column intersection graph (two
// columns adjacent when some row holds both).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace furnace_host::groups {

struct Colouring {
  std::vector<int64_t> group;  // group (1, 2, ...) of every column
  int64_t ngroups = 0;
};

// Group the columns 1..ncols of the nonzeros (rows[k], cols[k]), all one-based
// and in range. Greedy colouring under three orders (as given, largest degree
// first, smallest degree last), each improved by iterated greedy passes that
// recolour the groups in turn; the fewest groups win. A column that is in no
// row joins group 1. The group count is never below the longest row (its
// columns are pairwise adjacent) and stops improving once it reaches it.
Colouring colour_columns(int64_t ncols, std::span<const int64_t> rows,
                         std::span<const int64_t> cols);

// Number of distinct columns of the longest row.
int64_t longest_row(int64_t ncols, std::span<const int64_t> rows, std::span<const int64_t> cols);

// True when no two columns of a group share a row.
bool is_valid(const Colouring& c, std::span<const int64_t> rows, std::span<const int64_t> cols);

// Kind of nonzero k (one-based) recorded for the nonzero array irn, and the
// kinds recorded for the array whose first element has word handle irn_handle.
void record_kind(const int64_t* irn, int64_t k, int64_t kind);
std::vector<int8_t> kinds_of(int64_t irn_handle);
void forget_kinds(int64_t irn_handle);

}  // namespace furnace_host::groups
