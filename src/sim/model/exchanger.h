// Transfer-line exchanger: cracked gas in tubes against boiling water.
#pragma once

#include <span>
#include <vector>

#include "coil.h"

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
  double duty = 0.0;                // W per coil: inlet minus outlet enthalpy flow
  double steam = 0.0;               // kg/s of steam raised per coil
  double max_wall = 0.0;            // K, gas-side surface
  std::vector<double> coking;       // m/s per zone
};

// The gas properties come from the coil model of the same data file.
ExchangerResult run_exchanger(const CoilModel& coil, const Exchanger& x, const ExchangerInputs& in);

}  // namespace furnace_sim
