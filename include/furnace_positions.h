/* Where each quantity stands in SPYIN and SPYOUT, by routine kind: the one
 * table that the block and the furnace program both read, built from the
 * positions of furnace_program.h. One-based; 0 where a kind has no such entry.
 */
#ifndef FURNACE_POSITIONS_H
#define FURNACE_POSITIONS_H

#include <stdint.h>
#include <string.h>

#include "furnace_program.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fp_positions {
  int64_t kind; /* 1..6; 0 for an unknown kind (every position 0) */
  /* inputs */
  int64_t in_comp, in_hc, in_ratio, in_pres, in_temp, in_wall, in_steps, in_fluxp, in_htc;
  int64_t in_fouling, in_coke_k, in_coking, in_friction;
  int64_t in_coke_base; /* coke thickness of tube k at base + k */
  int64_t in_tle_base;  /* kinds 5-6: exchanger inputs inside SPYIN */
  /* outputs */
  int64_t out_cot, out_heat, out_ntubes;
  int64_t out_ttemp, out_pres, out_coking, out_tmt, out_flux; /* per-tube blocks: base + k */
  int64_t out_tl_dp, out_coil_dp;                             /* kinds 1-2 */
  int64_t out_summary;
  int64_t out_tle_base; /* kinds 5-6: exchanger results after the coil outputs */
  int last_tube_only;   /* kinds 1-2: the per-tube blocks hold the last tube at base + 1 */
} fp_positions;

static inline fp_positions fp_positions_of(int64_t kind) {
  fp_positions p;
  memset(&p, 0, sizeof p);
  if (kind == 1 || kind == 2) {
    p.kind = kind;
    p.in_comp = FP_K12_IN_COMP;
    p.in_hc = FP_K12_IN_HC_FLOW;
    p.in_ratio = FP_K12_IN_STEAM_RATIO;
    p.in_pres = FP_K12_IN_PRES;
    p.in_temp = FP_K12_IN_TEMP;
    p.in_wall = FP_K12_IN_WALL_TEMP;
    p.in_steps = FP_K12_IN_STEPS;
    p.in_fluxp = FP_K12_IN_FLUXP;
    p.in_htc = FP_K12_IN_HTC;
    p.in_fouling = FP_K12_IN_FOULING;
    p.in_coke_k = FP_K12_IN_COKE_K;
    p.in_coking = FP_K12_IN_COKING;
    p.in_friction = FP_K12_IN_FRICTION;
    p.in_coke_base = FP_K12_IN_COKE_BASE;
    p.out_cot = FP_K12_OUT_COT;
    p.out_heat = FP_K12_OUT_HEAT;
    p.out_ttemp = FP_K12_OUT_TUBE_TEMP_BASE;
    p.out_tmt = FP_K12_OUT_TMT_BASE;
    p.out_coking = FP_K12_OUT_COKING_BASE;
    p.out_tl_dp = FP_K12_OUT_TL_DP;
    p.out_coil_dp = FP_K12_OUT_COIL_DP;
    p.out_summary = FP_K12_OUT_SUMMARY;
    p.last_tube_only = 1;
    return p;
  }
  if (kind == 3 || kind == 4) {
    p.in_comp = FP_K34_IN_COMP;
    p.in_hc = FP_K34_IN_HC_FLOW;
    p.in_ratio = FP_K34_IN_STEAM_RATIO;
    p.in_pres = FP_K34_IN_PRES;
    p.in_temp = FP_K34_IN_TEMP;
    p.in_wall = FP_K34_IN_WALL_TEMP;
    p.in_steps = FP_K34_IN_STEPS;
    p.in_fluxp = FP_K34_IN_FLUXP;
    p.in_htc = FP_K34_IN_HTC;
    p.in_fouling = FP_K34_IN_FOULING;
    p.in_coke_k = FP_K34_IN_COKE_K;
    p.in_coking = FP_K34_IN_COKING;
    p.in_friction = FP_K34_IN_FRICTION;
    p.in_coke_base = FP_K34_IN_COKE_BASE;
  } else if (kind == 5 || kind == 6) {
    const int six = kind == 6;
    p.in_comp = FP_K56_IN_COMP;
    p.in_pres = FP_K56_IN_PRES;
    p.in_wall = FP_K56_IN_WALL_TEMP;
    p.in_hc = six ? FP_K6_IN_HC_FLOW : FP_K5_IN_HC_FLOW;
    p.in_ratio = six ? FP_K6_IN_STEAM_RATIO : FP_K5_IN_STEAM_RATIO;
    p.in_temp = six ? FP_K6_IN_TEMP : FP_K5_IN_TEMP;
    p.in_steps = six ? FP_K6_IN_STEPS : FP_K5_IN_STEPS;
    p.in_fluxp = six ? FP_K6_IN_FLUXP : FP_K5_IN_FLUXP;
    p.in_htc = six ? FP_K6_IN_HTC : FP_K5_IN_HTC;
    p.in_fouling = six ? FP_K6_IN_FOULING : FP_K5_IN_FOULING;
    p.in_coke_k = six ? FP_K6_IN_COKE_K : FP_K5_IN_COKE_K;
    p.in_coking = six ? FP_K6_IN_COKING : FP_K5_IN_COKING;
    p.in_friction = six ? FP_K6_IN_FRICTION : FP_K5_IN_FRICTION;
    p.in_coke_base = six ? FP_K6_IN_COKE_BASE : FP_K5_IN_COKE_BASE;
    p.in_tle_base = six ? FP_K6_IN_TLE_BASE : FP_K5_IN_TLE_BASE;
    p.out_tle_base = six ? FP_K6_OUT_TLE_BASE : FP_K5_OUT_TLE_BASE;
  } else {
    return p;
  }
  p.kind = kind;
  {
    const int64_t off = fp_out_offset(kind);
    p.out_cot = FP_K34_OUT_COT + off;
    p.out_heat = FP_K34_OUT_HEAT + off;
    p.out_ntubes = FP_K34_OUT_NTUBES + off;
    p.out_ttemp = FP_K34_OUT_TUBE_TEMP_BASE + off;
    p.out_pres = FP_K34_OUT_PRES_BASE + off;
    p.out_coking = FP_K34_OUT_COKING_BASE + off;
    p.out_tmt = FP_K34_OUT_TMT_BASE + off;
    p.out_flux = FP_K34_OUT_FLUX_BASE + off;
    p.out_summary = FP_K34_OUT_SUMMARY + off;
  }
  return p;
}

#ifdef __cplusplus
}
#endif

#endif /* FURNACE_POSITIONS_H */
