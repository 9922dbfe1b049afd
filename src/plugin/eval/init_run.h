// The state of one initialisation, shared by its steps: the block's model
// (positions of the variables by role, units, furnace arrays), the variable
// vector, the specifications and the error file. The steps live in
// init_defaults.cpp (values set before the furnace calls), init_estimates.cpp
// (values from the furnace results, in the order of the residuals) and
// initialise.cpp (the order of the steps, the calls, the listings).
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "eval/eval.h"
#include "eval/init_constants.h"
#include "eval/model.h"

namespace zub::eval::init {

inline bool unset(double v) { return std::fabs(v) < kUnset; }

// A variable that a step needs and the layout does not have; initialisation
// stops with a message that names it.
class MissingRole : public std::runtime_error {
 public:
  explicit MissingRole(std::string_view role) : std::runtime_error(std::string(role)) {}
};

struct InitRun {
  InitRun(const Initialisation& init, int64_t& errors, const Model& model, FurnaceArrays& arrays)
      : in(init), ierr(errors), m(model), a(arrays), x(init.x) {}

  const Initialisation& in;
  int64_t& ierr;
  const Model& m;
  FurnaceArrays& a;
  double* x;
  Context ctx;         // files, configuration and path of the furnace calls
  int64_t unit = 0;    // the error file: the furnace routines' message unit
  int64_t defout = 0;  // the process's default output unit
  std::span<const int64_t> ispecvar;
  std::span<double> specval;
  double inlet_sum = 0.0;  // S, the sum of the inlet composition

  // The variable at pos; role names it when the layout has none.
  double& var(int64_t pos, std::string_view role) {
    if (pos < 1 || pos > in.nvar) throw MissingRole(role);
    return x[pos - 1];
  }
  // The value at pos; 0 where the layout has no such variable.
  double get(int64_t pos) const { return pos >= 1 && pos <= in.nvar ? x[pos - 1] : 0.0; }
  // Sets an unset variable where the layout has it.
  void default_to(int64_t pos, double v) {
    if (pos >= 1 && pos <= in.nvar && unset(x[pos - 1])) x[pos - 1] = v;
  }
  // Sets a variable where the layout has it.
  void put(int64_t pos, double v) {
    if (pos >= 1 && pos <= in.nvar) x[pos - 1] = v;
  }
};

// ------------------------------------------------ values before the calls

// A value already in the vector wins over the configuration file's and
// becomes the stored SPEC value; an unset one takes the SPEC value.
void apply_specs(InitRun& r);
// The specifications of the feed side keep their values whatever the
// estimates gave.
void reapply_feed_specs(InitRun& r);
void leading_defaults(InitRun& r);
// Totals and dry fractions of the inlet stream; false (with the messages)
// when it carries no flow or no composition.
bool inlet_stream(InitRun& r);
void feeds(InitRun& r);
// The venturi's outlet from the stream that enters it (the block inlet, or
// the convection section's outlet).
void venturi(InitRun& r);
void section_defaults(InitRun& r, int sec);
void exchanger_defaults(InitRun& r, std::size_t t);
// Heat-loss completion: loss L, offset O, ratio R on the duty base B.
void heat_loss(InitRun& r, int64_t loss, int64_t offset, int64_t ratio, double base);

// ----------------------------------------- estimates from the furnace results

// The outputs of section sec from its SPYOUT, written in the order of the
// section's residuals so that each of them starts at (or near) zero.
void section_estimates(InitRun& r, int sec);
// Exchanger t (0-based) from its results, in the order of its residuals.
void exchanger_estimates(InitRun& r, std::size_t t);

}  // namespace zub::eval::init
