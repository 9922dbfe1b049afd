// Variable names of the two section kinds (radiant coil, convection section),
// shared by the layout that defines the variables and the evaluation that fills
// them, so that both use one table.
#pragma once

namespace zub::layout {

// Variable names of one section kind; per-tube names start with `tube`, the
// section's outlet stream block with `stream`.
struct SectionNames {
  // Both tables below fill this struct by position, so field order is part of the contract. As
  // each field is a const char*, swapping two entries still compiles and only attaches names to
  // the wrong variables. A new field needs an entry at the same place in both tables, because a
  // table left one short compiles too, with a null pointer in the last field.
  const char* steps;
  const char* fluxp;
  const char* htc;
  const char* fouling;
  const char* cokek;
  const char* cokingp;
  const char* profp;
  const char* profi;
  const char* cotloc;
  const char* fric;
  const char* coil_dp;
  // The line behind the section: the transfer line for the radiant coil, the crossover for the
  // convection section. The tl_ fields after it follow the same split.
  const char* tl_dp;
  const char* tl_dp_param;
  const char* tl_mvol;
  const char* rwt;
  const char* bwt;
  // Stored in full, not built from bwt: SHIELD_FLUEGAS_TEMP and SHIELD_FLUEGAS_TEMP_OFFSET are
  // separate literals, so renaming the base means editing the offset and multiplier entries as
  // well.
  const char* bwt_off;
  const char* bwt_mult;
  const char* heat_total;
  const char* heat_abs;
  const char* map_loss;
  const char* heat_loss;
  const char* heat_loss_off;
  const char* heat_loss_ratio;
  const char* tube;
  // The section's own outlet temperature, so the convection table has CROSSOVER_TEMP here, not a
  // second coil outlet name.
  const char* cot;
  const char* severity;
  const char* stream;
  // The count name differs in kind as well as in prefix: coils for the radiant section, passes for
  // the convection section. Roles keeps the two numbers outside SectionVars.
  const char* coils;
};
// Being inline constexpr, the table is one object shared by every source file that includes the
// header, and its string literals live for the whole program, so the pointers can be kept without
// copying.
inline constexpr SectionNames kRadiantNames{"INTEGRATION_STEPS",
                                            "FLUX_PROFILE_PARAM",
                                            "HEAT_XFER_COEFF_PARAM",
                                            "FOULING_COEFF_PARAM",
                                            "COKE_THERMAL_COND_PARAM",
                                            "COKING_RATE_PARAM",
                                            "COKE_PROFILE_PARAMETER",
                                            "COKE_PROFILE_INTERCEPT",
                                            "COT_LOCATION_PARAM",
                                            "FRICTION_COEFF_PARAM",
                                            "COIL_DP",
                                            "TRANSFER_LINE_DP",
                                            "TRANSFER_LINE_DP_PARAM",
                                            "TRANSFER_LINE_MVOL",
                                            "RADIANT_WALL_TEMP",
                                            "BRIDGEWALL_TEMP",
                                            "BRIDGEWALL_TEMP_OFFSET",
                                            "BRIDGEWALL_TEMP_MULT",
                                            "COIL_HEAT_TOTAL",
                                            "COIL_HEAT_ABSORBED",
                                            "COIL_MAPPING_LOSS",
                                            "COIL_HEAT_LOSS",
                                            "COIL_HEAT_LOSS_OFFSET",
                                            "COIL_HEAT_LOSS_RATIO",
                                            "TUBE",
                                            "COIL_OUTLET_TEMP",
                                            "SEVERITY_CONVERSION",
                                            "EFFL",
                                            "NUMBER_OF_COILS"};
// These names can't be derived by putting CONV_ before the radiant ones: FLUX_PROFILE_PARAM pairs
// with CONV_FLUXP_PARAM, and COIL_DP with CONV_DP. The tube entry CONV is also the start of many
// section-wide names here, so a bare prefix test for it would match CONV_DP too.
inline constexpr SectionNames kConvectionNames{"CONV_INTEGRATION_STEPS",
                                               "CONV_FLUXP_PARAM",
                                               "CONV_HEAT_XFER_PARAM",
                                               "CONV_FOULING_PARAM",
                                               "CONV_COKE_K_PARAM",
                                               "CONV_COKING_PARAM",
                                               "CONV_COKE_PROFILE_PARAM",
                                               "CONV_COKE_PROFILE_INT",
                                               "XOT_LOCATION_PARAM",
                                               "CONV_FRIC_PARAM",
                                               "CONV_DP",
                                               "CROSSOVER_DP",
                                               "CROSSOVER_DP_PARAM",
                                               "CROSSOVER_MVOL",
                                               "CONV_RADIANT_TEMP",
                                               "SHIELD_FLUEGAS_TEMP",
                                               "SHIELD_FLUEGAS_TEMP_OFFSET",
                                               "SHIELD_FLUEGAS_TEMP_MULT",
                                               "CONV_HEAT_TOTAL",
                                               "CONV_HEAT_ABSORBED",
                                               "CONV_MAPPING_LOSS",
                                               "CONV_HEAT_LOSS",
                                               "CONV_HEAT_LOSS_OFFSET",
                                               "CONV_HEAT_LOSS_RATIO",
                                               "CONV",
                                               "CROSSOVER_TEMP",
                                               "CONV_SEVERITY",
                                               "COIL_INLET",
                                               "NUMBER_OF_PASSES"};

}  // namespace zub::layout
