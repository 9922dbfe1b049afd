// Transfer-line exchanger: cracked gas in tubes against boiling water.
#pragma once

#include <span>
#include <vector>

#include "coil.h"
#include "profile.h"

namespace furnace_sim {

struct ExchangerInputs {
  std::vector<double> mass;  // kg/s per model component, per coil
  double t_in = 0.0;         // K
  double p_in = 0.0;         // Pa
  double t_shell = 0.0;      // K, boiling water
  double t_water = 0.0;      // K, boiler feed water (0: at the shell temperature)
  double u_inside = 1.0, u_outside = 1.0, friction = 1.0, coking = 1.0;
  std::vector<double> coke;  // m, per zone
};

struct ExchangerResult {
  double t_out = 0.0, p_out = 0.0;  // K, Pa
  double dp = 0.0;                  // Pa: pressure drop, marched from 0 (p_out = p_in - dp)
  double duty = 0.0;                // W per coil: inlet minus outlet enthalpy flow
  double steam = 0.0;               // kg/s of steam raised per coil
  double max_wall = 0.0;            // K, gas-side surface
  std::vector<double> coking;       // m/s per zone
};

// The gas properties come from the coil model of the same data file. With a
// record, the states along the exchanger are kept in it too (its number left
// to the caller).
ExchangerResult run_exchanger(const CoilModel& coil, const Exchanger& x, const ExchangerInputs& in,
                              ExchangerRecord* record = nullptr);

// The derivatives of one result of the exchanger in its inputs.
struct ExchangerGradient {
  std::vector<double> mass;  // per kg/s of each model component's inlet flow
  double t_in = 0.0, p_in = 0.0;
  std::vector<double> seed;  // along each seed column (differentiate_exchanger_along)
  double t_shell = 0.0, u_inside = 0.0, u_outside = 0.0, friction = 0.0, coking = 0.0;
  std::vector<double> coke;  // per zone (as many as in.coke)
};
struct ExchangerDerivatives {
  ExchangerResult value;  // run_exchanger's results
  ExchangerGradient t_out, p_out, dp, duty, steam, max_wall;
  std::vector<ExchangerGradient> coking;  // per zone
};

// The results and their exact derivatives, those of the march run_exchanger
// computes on its fixed grid: a tangent-linear march of the gas temperature
// and pressure, whose right-hand side depends on the composition only
// through its mixing sums. The derivatives in the inlet flows are formed for
// the components `mass_columns` marks (its size that of in.mass, or empty for
// none), but for flows that are negative by round-off (taken as zero); those
// in the exchanger's own inputs (shell temperature, heat-transfer and friction
// factors, coking factor, coke) only with own_columns (else zero).
ExchangerDerivatives differentiate_exchanger(const CoilModel& coil, const Exchanger& x,
                                             const ExchangerInputs& in,
                                             std::span<const char> mass_columns,
                                             bool own_columns = true);

// A change of the exchanger's inlet: of the flows (kg/s per model component;
// empty for none), of the temperature and of the pressure.
struct ExchangerSeed {
  std::vector<double> mass;
  double t_in = 0.0, p_in = 0.0;
};

// As differentiate_exchanger(), the derivatives along the inlet changes
// `seeds` instead of the unit columns of the inlet: each gradient's `seed`
// holds one entry per seed (its mass, t_in and p_in stay empty and zero), so
// that a chain of exchangers carries just the directions it is asked for.
// A seed's change of a flow that is negative by round-off counts as none.
ExchangerDerivatives differentiate_exchanger_along(const CoilModel& coil, const Exchanger& x,
                                                   const ExchangerInputs& in,
                                                   std::span<const ExchangerSeed> seeds,
                                                   bool own_columns = true);

}  // namespace furnace_sim
