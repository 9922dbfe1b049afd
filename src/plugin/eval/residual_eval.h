// One residual evaluation at a variable vector, as the residual request and
// the finite-difference Jacobian both run it, and the work array's layout in
// which the Jacobian keeps the base point.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "eval/eval.h"
#include "eval/model.h"

namespace zub::eval {

// Calculation codes of one evaluation: 1 (or -1) refills every section's
// furnace inputs and recomputes the feed sums and FDWF; 2 refills them too;
// 0 and 3 and above keep the restored furnace inputs, sums and FDWF.
inline constexpr int64_t kCalcAll = 1;
inline constexpr int64_t kCalcAllAlt = -1;
inline constexpr int64_t kCalcInlet = 2;
inline constexpr int64_t kCalcNone = 0;
inline constexpr int64_t kCalcExchanger = 3;
// JAC: plain evaluation, evaluation that asks for SPYJAC, linearisation.
inline constexpr int64_t kJacNone = 0;
inline constexpr int64_t kJacDerivatives = 1;
inline constexpr int64_t kJacLinearise = 2;

// Offsets (in doubles) of the parts of the host's work array.
struct WorkLayout {
  int64_t xp = 0, h = 0, fp = 0;  // perturbed X, steps, perturbed residuals
  int64_t fdwf = 0, sums = 0;     // base FDWF and feed sums
  int64_t spyin = 0, spyout = 0, tlxin = 0, tlxout = 0, spydel = 0;
  int64_t tlx_in_n = 0, tlx_out_n = 0;  // doubles of the exchanger copies
  int64_t end = 0;
};
WorkLayout work_layout(const Model& m, const FurnaceArrays& a);

// The work-space lengths that the residual evaluation (JAC > 0) and the
// Jacobian require.
int64_t residual_work_required(const Model& m);
int64_t jacobian_work_required(const Model& m);
// The insufficient-work-space box, to the standard and the message unit.
void insufficient_work_space(int64_t std_unit, int64_t err_unit);

// The stream enthalpy and volume calls of the base point's evaluation, in
// the order it makes them, so that a perturbed evaluation whose call has the
// same stream, component list, fractions, temperature and pressure to the bit
// takes the base point's results instead of asking the host again (the host's
// answer depends on nothing else within one request).
struct ThermoMemo {
  struct Entry {
    const std::vector<int64_t>* numbers = nullptr;
    std::vector<double> z;
    double t = 0.0, p = 0.0, h = 0.0, v = 0.0;
    bool ok = false;
  };
  std::vector<Entry> calls;
};

struct EvalCall {
  const double* x = nullptr;
  double* f = nullptr;
  int64_t icalc = kCalcAll;
  int64_t jac = kJacNone;
  std::span<double> work;  // the host's work array (JAC > 0)
  // Set for the perturbed evaluations of the Jacobian: the work array holds
  // the base copies, so that a furnace call whose inputs equal the base
  // point's reuses the base outputs instead of calling again.
  bool base_saved = false;
  // With JAC = 1, when not empty: which SPYIN entries of the feed section
  // (furnace_inputs.h) the perturbed evaluations that follow can move. SPYDEL
  // of that section then marks only those of its usual entries, so that the
  // furnace program forms no derivative that the linearisation would
  // multiply by a zero change.
  std::span<const char> movable;
  // When set: filled by the base point's evaluation (base_saved false), read
  // by the perturbed ones (base_saved true).
  ThermoMemo* thermo = nullptr;
};

// Writes the NEQ residuals in equation order. Returns false when the
// evaluation ended early (work space, feed rates, severity); errors are
// counted in ierr.
bool evaluate_residuals(const Model& m, const Context& ctx, FurnaceArrays& a, const EvalCall& call,
                        int64_t std_unit, int64_t err_unit, int64_t& ierr);

// The first steps of the same evaluation, silently: the feed sums and FDWF
// and the feed section's SPYIN as the call's X and calculation code leave
// them (refilled, or kept as they stand), without a furnace call, residuals
// or listings. Returns false where the evaluation would stop before the
// furnace call (work space, feed rates).
bool feed_section_inputs(const Model& m, const Context& ctx, FurnaceArrays& a, const EvalCall& call,
                         int64_t err_unit);

}  // namespace zub::eval
