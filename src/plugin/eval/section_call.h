// The furnace-program calls of one evaluation, as initialisation and the
// residual evaluation both make them: the coil of one section, and the
// exchangers that the coil routine does not compute. The callers fill the
// inputs first (fill_section_inputs, fill_exchanger_inputs) and report the
// return codes in their own words.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "eval/eval.h"
#include "eval/model.h"
#include "furnace/dispatch.h"

namespace zub::eval {

// FGEOM(c) as the furnace program receives it: the trimmed name of section
// sec's data file followed by a NUL, in a 128-character field.
std::array<char, kFileNameLen> data_file_field(const Context& ctx, int sec);

// The coil calculation of section sec through dispatch d. forget_after drops
// the routine's cached handle after the call (initialisation does so for the
// routine that computes the exchangers).
furnace::Outcome call_coil(const Model& m, FurnaceArrays& a, furnace::Dispatch& d,
                           const Context& ctx, int sec, bool forget_after, int32_t& iret);

// True when the block has exchangers that are computed after the sections
// (every routine kind except 5-6 whose routine computes them itself).
bool exchangers_after_sections(const Model& m);

// The routine that computes the exchangers after the sections, by routine
// kind: kinds 1-2 their coil routine again (SPYIN(1) = 2), kinds 3-4 the
// furnace server's exchanger method, one call per exchanger (exchanger t > 1
// fed by the results of t - 1). Each call's return code goes to report.
using IretReport = std::function<void(int32_t)>;
void call_exchangers(const Model& m, FurnaceArrays& a, furnace::Dispatch& d, const Context& ctx,
                     const double* x, double msg_unit, const IretReport& report);

// What the exchanger calculation returned for exchanger t (0-based), in
// furnace units: outlet temperature, pressure drop, duty and the coking rate
// of each of the IOPT(1) coke zones.
struct ExchangerResults {
  double temp = 0, dp = 0, duty = 0;
  std::vector<double> coking;
};
ExchangerResults exchanger_results(const Model& m, const FurnaceArrays& a, std::size_t t);

}  // namespace zub::eval
