// The evaluation model shared by initialisation, residuals and the Jacobian:
// the furnace program's position tables by routine kind, the block's settings
// read from its instance record, the unit conversions, the positions of the
// block's variables (from the layout generator), the process-wide furnace
// arrays, and the feed computations (total feed, dry feed weight fractions)
// that every evaluation step does alike; the furnace inputs are filled by
// furnace_inputs.h.
//
// Usage: build a Model once per entry-point call with build_model(iblk), then
// work with its tables and the helpers below. Positions are 1-based, as the
// furnace program counts; a variable position 0 means the layout has no such
// variable.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "furnace/dispatch.h"
#include "furnace_positions.h"
#include "layout/lists.h"

namespace zub::eval {

// ------------------------------------------------------------- kind tables

// Work-space lengths of the exchanger arrays and the two further per-section
// lengths that the Jacobian's work-space check counts, by routine kind.
inline constexpr int64_t kTlxInLenK12 = 15, kTlxOutLenK12 = 15;
inline constexpr int64_t kTlxInLenK34 = 146, kTlxOutLenK34 = 10;
inline constexpr int64_t kTlxInLenK56 = 13, kTlxOutLenK56 = 12;
inline constexpr int64_t kExtraLen1K12 = 62, kExtraLen2K12 = 16;
inline constexpr int64_t kExtraLen1K34 = 471, kExtraLen2K34 = 16;
// Kinds 1-2 scratch arrays USRWK1 and USRWK2.
inline constexpr int64_t kUsrWk1Len = 62, kUsrWk2Len = 16;

// Header entries of kinds 5-6 and the single-precision tolerance they carry.
inline constexpr double kK56Model = 5.0;
inline constexpr double kK56Tolerance = static_cast<double>(1.0e-8f);
inline constexpr int64_t kK5ZeroA = 140, kK5ZeroB = 141, kK6ZeroA = 225, kK6ZeroB = 226;
// The run code of a section: NTUBES(c) x integration steps + kRunCodeBase.
inline constexpr double kRunCodeBase = 10.0;
// Step marked in SPYDEL for the inputs whose derivatives are wanted.
inline constexpr double kSpydelMark = 0.001;

// The position table of the routine kind (furnace_positions.h) and what the
// evaluation adds to it: the lengths with and without the exchanger inputs,
// and the work-space lengths of the Jacobian's copies.
struct KindTables : fp_positions {
  KindTables() : fp_positions{} {}
  bool valid = false;
  bool tles_in_routine = false;  // kinds 5-6 with NTLES >= 1
  int64_t spyin_len = 0, spyout_len = 0;
  int64_t tlx_in_len = 0, tlx_out_len = 0;  // work-space lengths
  int64_t extra_len1 = 0, extra_len2 = 0;
};
KindTables kind_tables(int64_t ispysub, int64_t ntles);

// ------------------------------------------------------------------- units

// Phase codes of IPHASE and of the host's property service.
inline constexpr int64_t kPhaseVapour = 1;
inline constexpr int64_t kPhaseLiquid = -1;
// The factor of the flow relations of the transfer line and the venturi:
//   DP = PARAM x 1e5 x mass x moles x molar volume.
inline constexpr double kFlowDpScale = 1.0e5;

// The conversion record: furnace value = host value x scale + offset.
struct Units {
  double mass = 1, molar = 1, t_scale = 1, t_offset = 0, p_scale = 1, p_offset = 0;
  double htc = 1, area = 1, duty = 1, flux = 1, length = 1, coking = 1;
  double mole_to_mass = 1;  // moles x MW x factor = mass flow
  double enth_flow = 1;     // moles x molar enthalpy x factor = heat flow

  double t_to_furnace(double t) const { return t * t_scale + t_offset; }
  double t_to_host(double t) const { return (t - t_offset) / t_scale; }
  double p_to_furnace(double p) const { return p * p_scale + p_offset; }
  double p_to_host(double p) const { return (p - p_offset) / p_scale; }
  double dp_to_host(double dp) const { return dp / p_scale; }
};

// ------------------------------------------------------------ block data

// The block's settings and arrays as its instance record holds them.
struct BlockData {
  int64_t iblk = 0;
  std::array<int64_t, 3> ispyro{0, 0, 0};
  std::array<int64_t, 4> iopt{0, 0, 0, 0};
  int64_t nkind = 0, nconfig = 1, ntles = 0, ivent = 0, icotopt = 0, nfeeds = 0;
  std::array<int64_t, 2> ntubes{0, 0};
  int64_t ncompin = 0, ncompout = 0, iwater = 0, iphase = 0, idebug = 0, maxcomp = 0;
  std::vector<int64_t> incomp, inmap, outcomp, outmap, feedptr, feedcomp, feedbasis;
  std::vector<double> mwin, mwout;
  Units units;

  int64_t ispysub() const { return ispyro[0]; }
  int64_t nspyro() const { return ispyro[1]; }
  // Components of feed f (0-based): positions (1-based) in the inlet list.
  std::span<const int64_t> feed_components(int64_t f) const;
};

// --------------------------------------------------------------- the model

struct Model {
  BlockData b;
  KindTables k;
  layout::Roles v;  // variable positions by role
  int64_t nvar = 0, neq = 0, nnz = 0;
  int64_t water_in = -1;   // 0-based position of water in the inlet list
  int64_t water_out = -1;  // and in the outlet list

  // Section c's number of parallel coils, each computed by one furnace call
  // of 1 / coils of the flow: NUMBER_OF_PASSES for the convection section;
  // for the radiant section NUMBER_OF_COILS, the coils of each convection
  // pass when there is a convection section (the report's "Coils/Pass"), so
  // that it has NUMBER_OF_PASSES x NUMBER_OF_COILS coils.
  double coils(const double* x, int c) const;
  // The furnace arrays' part of section c (1-based).
  int64_t spyin_offset(int c) const { return (c - 1) * k.spyin_len; }
  int64_t spyout_offset(int c) const { return (c - 1) * k.spyout_len; }
};

// The model of block iblk; nothing when the record's settings make no layout
// (no valid routine kind with sections, sizes that do not match the layout).
std::optional<Model> build_model(int64_t iblk);

// -------------------------------------------------------- furnace arrays

// The furnace arrays of one caller, sized for the model on every call.
// Initialisation and residual evaluation each own one (see work_arrays()).
struct FurnaceArrays {
  std::array<double, 3> spyin0{};
  std::array<double, 3> tlxin0{};
  std::vector<double> spyin, spyout, spydel, spyjac;  // per section
  std::vector<double> tlxin, tlxout;                  // per exchanger
  std::vector<double> usrwk1, usrwk2;
  std::vector<double> fdwf;       // NCOMPIN + 1
  std::vector<double> feed_sums;  // per feed: the sum of its composition values
  std::array<int64_t, 3> ispyro{};
  // SPYIN0 as each section's last call used it, and at the Jacobian's base point.
  std::array<std::array<double, 3>, 2> spyin0_sec{}, spyin0_base{};
  // Sizes the arrays for the model; keeps contents when the sizes agree.
  void fit(const Model& m);
  int64_t tlx_in_len(const Model& m) const;   // per exchanger
  int64_t tlx_out_len(const Model& m) const;  // per exchanger
};

struct WorkArrays {
  FurnaceArrays initialisation;
  FurnaceArrays residuals;
  furnace::Dispatch* residual_dispatch = nullptr;
};
WorkArrays& work_arrays();

// ------------------------------------------------------- feed computations

// Feed sums: for each feed with several components, the sum of its
// composition variables; 1 for a one-component feed.
void compute_feed_sums(const Model& m, const double* x, std::vector<double>& sums);

// Total hydrocarbon feed: with feeds, the sum of rate x (1 - water fraction)
// (fractions divided by the feed's sum); without feeds, the inlet's non-water
// components' mole fraction x MW x INLET_MOLES x molar-to-mass factor.
double total_feed(const Model& m, const double* x, const std::vector<double>& sums);

// FDWF: the dry weight fractions of the non-water inlet components in inlet
// order (NCOMPIN - 1), then the water carried in with the feeds, then the dry
// molecular weight (dry mass / dry moles).
void compute_fdwf(const Model& m, const double* x, const std::vector<double>& sums,
                  std::vector<double>& fdwf);

}  // namespace zub::eval
