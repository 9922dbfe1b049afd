// The nonlinear programme of one or several copies of a block's equations
// (cases) sharing some fixed variables (parameters), as IPOPT's TNLP.
#pragma once

#include <IpTNLP.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "furnace_host/optimize.h"

namespace furnace_host::nlp {

struct Definition {
  Block* block = nullptr;
  std::vector<std::vector<double>> case_x;  // every case's variable vector at the start
  std::vector<int64_t> shared;              // variables shared by the cases (1-based)
  std::vector<int64_t> unknowns;            // variables of every case (1-based)
  // Limits of the shared variables and then of every case's unknowns, in the
  // order of the programme's variables; infinite when absent.
  std::vector<double> lower, upper;
  // Further constraints, evaluated on case 0.
  const std::vector<ExpressionConstraint>* constraints = nullptr;
  // The minimised objective of the case vectors and its gradient
  // (grad[c][i - 1] the derivative by variable i of case c, zeroed by the caller).
  std::function<double(const std::vector<std::vector<double>>& x,
                       std::vector<std::vector<double>>* grad)>
      objective;
  bool report_maximised = false;  // history values are -f
};

struct Outcome {
  bool success = false;
  std::string status;
  int iterations = 0;
  double f = 0.0;
  std::vector<double> x, z_lower, z_upper, lambda;  // the programme's vectors
  std::vector<std::vector<double>> case_x;          // case vectors at the end
  std::vector<NlpIteration> history;
  double dual_infeasibility = 0.0;
  int64_t residual_requests = 0, jacobian_requests = 0;
};

// Runs IPOPT on the programme; the block's variable vector is left untouched.
Outcome solve(const Definition& d, const OptimizeOptions& options);

// Typical magnitude of a block variable for scaling: its value or its unit
// class's typical value, whichever is larger.
double typical_of(const Block& block, int64_t variable, double value);

}  // namespace furnace_host::nlp
