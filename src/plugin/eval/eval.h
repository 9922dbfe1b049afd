// Model evaluation as the entry points call it: initialisation, residuals, the
// finite-difference Jacobian and the report, each working from the block
// instance record and the evaluation context that the entry point built.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zub::eval {

inline constexpr int64_t kBlockNameLen = 32;
inline constexpr int64_t kFileNameLen = 128;
inline constexpr int64_t kMaxKinds = 2;
inline constexpr int64_t kThermTextUsed = 60;
inline constexpr int64_t kSpyPathLen = 256;

// Rebuilt by every evaluation call before it dispatches.
struct Context {
  std::array<char, kBlockNameLen> blkname{};
  int64_t igeom = 1;  // the selected configuration
  int64_t nkind = 0;
  std::array<char, kMaxKinds * kFileNameLen> files{};  // the NKIND names of configuration IGEOM
  std::array<char, kThermTextUsed> therm_text{};
  bool therm_logical = false;
  bool reserved_logical = false;
  std::array<char, kSpyPathLen> spypath{};  // SPYPATH or blanks
};

// The host's arguments of one evaluation call.
struct Request {
  int64_t iblk = 0;
  int64_t nvar = 0, neq = 0;
  double* x = nullptr;
  double* f = nullptr;
  double* jac = nullptr;
  const int64_t* rowstart = nullptr;
  const int64_t* icn = nullptr;
  int64_t ngroups = 0;
  const int64_t* jgroup = nullptr;
  double* work = nullptr;
  int64_t lwork = 0;
  int64_t std_unit = 0, rpt_unit = 0, err_unit = 0;
};

// Residuals (request codes 2 and 10); false when the evaluation failed.
bool residuals(const Context& ctx, const Request& req, int64_t& ierr);
// Jacobian values in the order of the sparsity pattern (request code 7).
bool jacobian(const Context& ctx, const Request& req, int64_t& ierr);
// The furnace report on the report unit (request code 5).
void report(const Context& ctx, const Request& req, int64_t& ierr);

// Initialisation of the variable vector of slot 42.
struct Initialisation {
  int64_t iblk = 0;
  double* x = nullptr;
  int64_t nvar = 0;
  std::array<char, kBlockNameLen> blkname{};
  int64_t nkind = 0;
  int64_t iconfig = 1;
  std::array<char, kMaxKinds * kFileNameLen> files{};
  std::array<char, kSpyPathLen> spypath{};
  int64_t std_unit = 0, err_unit = 0;
};
void initialise(const Initialisation& init, int64_t& ierr);

}  // namespace zub::eval
