// The furnace program's inputs from the variable vector, as initialisation and
// the residual evaluation both fill them: each section's SPYIN (and SPYIN0),
// the exchangers' TLXIN, the coke profile, and the readers of SPYOUT that the
// inputs downstream take their inlet from.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "eval/model.h"

namespace zub::eval {

// Coke thickness of tube i (1-based) of n on the standard profile:
//   t_i = (|P|^(k/(n-1) - 1) (1 - I) k/(n-1) + I) T,  k = i - 1;
// the last tube takes T.
double profile_thickness(int64_t i, int64_t n, double p, double intercept, double t);

// The inlet of section c in host units: temperature and pressure.
struct SectionInlet {
  double temp = 0, pres = 0;
};

// The section that cracks the block's feed: the first along the flow, which
// is numbered last. Each section before it in number receives the yields of
// the section that follows it in number.
inline int feed_section(const BlockData& b) { return static_cast<int>(b.nkind); }

// Fills SPYIN (and SPYIN0 for kinds 3-4) of section c from X: the composition
// vector from FDWF, the header, the inlet conditions in furnace units, the
// tuning parameters, the coke thicknesses and, for the routine that computes
// the exchangers, the exchanger inputs (section 1). msg_unit is the furnace
// routine's message unit. Returns the section's inlet in host units.
SectionInlet fill_section_inputs(const Model& m, FurnaceArrays& a, const double* x, int c,
                                 int64_t igeom, double msg_unit);

// Fills the exchanger inputs (TLXIN, 1-2 and 3-4) of the exchangers computed
// after the sections, from the effluent and exchanger variables.
// Inlet temperature and pressure are the computed ones upstream (see
// chain_exchanger_inlet), from the coil's SPYOUT and, for exchanger t > 1, from
// the current TLXIN and TLXOUT of exchanger t - 1.
void fill_exchanger_inputs(const Model& m, FurnaceArrays& a, const double* x);
// Sets the inlet temperature and pressure of exchanger t (0-based, kinds 3-4
// after the coil) from the outlet computed upstream.
void chain_exchanger_inlet(const Model& m, FurnaceArrays& a, const double* x, std::size_t t);

// The block's feed (FDWF) packed into a composition vector of the routine
// kind's order from its first entry: the inlet vector of the severity, whatever
// composition a later section receives.
std::vector<double> feed_vector(const Model& m, const FurnaceArrays& a);

// Host-unit readers of a section's SPYOUT.
double last_tube_temp(const Model& m, const FurnaceArrays& a, int c);  // furnace units
double last_tube_pres(const Model& m, const FurnaceArrays& a, int c,
                      double inlet_pres_furnace);  // furnace units

// The host's molar enthalpy h and molar volume v of stream s at t and p, its
// composition read from the vector x (numbers: the host component numbers of
// the stream's list); vapour unless the phase option is liquid. h and v keep
// their values when the host's property service fails (false).
bool stream_thermo(const Model& m, const double* x, const layout::StreamVars& s,
                   const std::vector<int64_t>& numbers, double t, double p, double& h, double& v);
// The same for the mole fractions z of the stream's list.
bool stream_thermo(const Model& m, std::span<const double> z, const std::vector<int64_t>& numbers,
                   double t, double p, double& h, double& v);

// Mole fractions of the variables at positions vars (0 entries read as 0).
std::vector<double> values_at(const double* x, const std::vector<int64_t>& vars);

}  // namespace zub::eval
