// The host's Newton solver: KINSOL (full Newton, line search) over a square
// sparse system, with KLU for the linear systems.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace furnace_host {

class Block;

// A square system F(u) = 0 with a fixed sparsity pattern (zero-based rows and
// columns, one entry per nonzero, no duplicates).
struct SquareSystem {
  int64_t n = 0;
  std::vector<int64_t> rows, cols;
  // F at u: 0 success, positive a recoverable failure (the solver shortens its
  // step), negative an unrecoverable one.
  std::function<int(std::span<const double> u, std::span<double> f)> residual;
  // F and the Jacobian values (one per pattern entry) at u; same status convention.
  std::function<int(std::span<const double> u, std::span<double> f, std::span<double> values)>
      jacobian;
  // Typical magnitude of each unknown (the variables are scaled by it before the
  // linear systems are factorised); 1 when empty.
  std::vector<double> typical;
};

struct SolverOptions {
  int max_iterations = 50;
  double residual_tolerance = 1e-8;  // on the scaled residuals, max norm
  double step_tolerance = 1e-12;     // on the scaled step, max norm
  double pivot_tolerance = 0.1;      // KLU's threshold partial pivoting
  double min_rcond = 1e-14;          // below it the Jacobian counts as singular
  // The block's Jacobian differences only the columns of the free variables,
  // grouped among themselves (the fixed columns are never perturbed). Set to
  // difference every column of the pattern with the groups of the block's
  // creation; the free columns get the same values either way.
  bool difference_every_column = false;
  // Called at each iterate with its number (0: the starting point) and its
  // scaled residual norm, before the Newton step from it is taken.
  std::function<void(int iteration, double residual_norm)> progress;
  // Read at each iterate for the history (for example a count of calls of a
  // model behind the equations); none when empty.
  std::function<int64_t()> call_count;
};

// One iterate of the Newton iteration: iteration 0 is the starting point.
struct IterationRecord {
  int iteration = 0;
  double residual_norm = 0.0;  // scaled max norm
  double step_norm = 0.0;      // scaled max norm of the step that led here (0 at the start)
  int64_t calls = 0;           // call_count at this iterate (0 without one)
};

struct SolveResult {
  bool converged = false;
  int iterations = 0;
  double residual_norm = 0.0;  // scaled max norm at the end
  int64_t residual_evaluations = 0;
  int64_t jacobian_evaluations = 0;
  std::string message;                   // how the solver ended, in words
  std::vector<double> scaled_residuals;  // at the end, in the solver's row scaling
  std::vector<IterationRecord> history;  // every iterate, the last one included
};

// The options make sense: at least one iteration, tolerances finite and
// positive. Returns an empty text when they do, else what is wrong with them.
std::string check_options(const SolverOptions& options);

SolveResult solve(const SquareSystem& system, std::span<double> u, const SolverOptions& options);

// Solve a block: its free variables (fixed/free code "B") are the unknowns,
// its equations the residuals (request code 2), its Jacobian the block's own
// (request code 7). The block's variable vector receives the last iterate:
// the solution, or where the solver stopped (the point the final residuals
// belong to).
// A block whose free variables do not match its equations in number is
// refused with a message.
SolveResult solve_block(Block& block, const SolverOptions& options);

// Column groups over the free variables of a block (fixed/free code "B"):
// the colouring of the pattern restricted to their columns, group 0 for every
// fixed variable, so that a Jacobian request perturbs no fixed column. The
// number of groups goes to *ngroups.
std::vector<int64_t> free_column_groups(const Block& block, int64_t* ngroups = nullptr);

// Puts a grouping in the place of the block's own column groups (the ones the
// block's Jacobian requests receive) for the lifetime of the object, and
// restores the block's groups after. A block without groups is left alone.
class ColumnGroupsInUse {
 public:
  ColumnGroupsInUse(Block& block, std::vector<int64_t> group);
  ~ColumnGroupsInUse();
  ColumnGroupsInUse(const ColumnGroupsInUse&) = delete;
  ColumnGroupsInUse& operator=(const ColumnGroupsInUse&) = delete;

 private:
  Block& m_block;
  std::vector<int64_t> m_saved;
  int64_t m_saved_ngroups = 0;
  bool m_active = false;
};

// Typical magnitude of a variable of the given unit class, in SI units.
double typical_value(int64_t unit_class);

}  // namespace furnace_host
