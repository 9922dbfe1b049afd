/* Interface between the furnace block and a furnace program.
 *
 * The block reaches the furnace program in two ways: routines found by name
 * through the host's routine lookup (HUV_FPFNDC) and an automation object of
 * the class below. Reals are 8-byte, IRET and COM counts/status 4-byte.
 * Per-section arrays lie section after section (section 1 the radiant coil
 * file, section 2 the convection-section file).
 *
 * Arguments are passed by reference, except the length of a file name, which
 * follows the name by value as an 8-byte integer. A data file name FGEOM is a
 * 128-character field holding the name followed by a NUL byte.
 */
#ifndef FURNACE_PROGRAM_H
#define FURNACE_PROGRAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ Array lengths */

enum {
  FP_FGEOM_LEN = 128, /* characters of one data file name */
  FP_SPYPATH_LEN = 256,
  FP_SPYIN0_LEN = 3, /* message unit, run code, geometry index */
  FP_TLXIN0_LEN = 3, /* message unit, exchanger number, 0 */
  FP_TLXIN_LEN = 147,
  FP_TLXOUT_LEN = 10,
  FP_ISPYRO_LEN = 3, /* routine kind, component-vector size, option */

  /* SPYIN / SPYOUT lengths by routine kind */
  FP_SPYIN_LEN_K12 = 186,
  FP_SPYOUT_LEN_K12 = 190,
  FP_SPYIN_LEN_K34 = 162,
  FP_SPYOUT_LEN_K34 = 634,
  FP_SPYIN_LEN_K5 = 172,
  FP_SPYOUT_LEN_K5 = 644,
  FP_SPYIN_LEN_K6 = 257,
  FP_SPYOUT_LEN_K6 = 729,
  /* extra entries when a kind 5/6 routine also computes the exchangers */
  FP_SPYIN_TLE_EXTRA = 39,
  FP_SPYOUT_TLE_EXTRA = 36,

  /* SPYIN(1) of kinds 1-2 selects the calculation */
  FP_USRRAD_COIL = 1,
  FP_USRRAD_EXCHANGERS = 2
};

/* SPYIN length of a routine kind (1..6); with_tles adds the exchanger inputs of
 * kinds 5 and 6. 0 for an unknown kind. */
static inline int64_t fp_spyin_len(int64_t kind, int with_tles) {
  switch (kind) {
    case 1:
    case 2:
      return FP_SPYIN_LEN_K12;
    case 3:
    case 4:
      return FP_SPYIN_LEN_K34;
    case 5:
      return FP_SPYIN_LEN_K5 + (with_tles ? FP_SPYIN_TLE_EXTRA : 0);
    case 6:
      return FP_SPYIN_LEN_K6 + (with_tles ? FP_SPYIN_TLE_EXTRA : 0);
    default:
      return 0;
  }
}

/* SPYOUT length of a routine kind (1..6). 0 for an unknown kind. */
static inline int64_t fp_spyout_len(int64_t kind, int with_tles) {
  switch (kind) {
    case 1:
    case 2:
      return FP_SPYOUT_LEN_K12;
    case 3:
    case 4:
      return FP_SPYOUT_LEN_K34;
    case 5:
      return FP_SPYOUT_LEN_K5 + (with_tles ? FP_SPYOUT_TLE_EXTRA : 0);
    case 6:
      return FP_SPYOUT_LEN_K6 + (with_tles ? FP_SPYOUT_TLE_EXTRA : 0);
    default:
      return 0;
  }
}

/* ------------------------------------------------------- Routine signatures */

/* Kinds 1 and 2: "USRRAD@32", "PY_USRRAD@32". SPYIN(1) = 1 coil, 2 exchangers. */
typedef void (*fp_usrrad_fn)(int64_t* igeom, double* spyin, double* usrwk1, double* tlxin,
                             double* spyout, double* usrwk2, double* tlxout, int32_t* iret);

/* Kind 4: "~UASSPY" (fgeom, its length by value, ISPYRO, SPYIN0, SPYIN, scratch). */
typedef void (*fp_uasspy_fn)(char* fgeom, int64_t fgeom_len, int64_t* ispyro, double* spyin0,
                             double* spyin, int32_t* scratch);

/* Kinds 5 and 6: "~UASSPY7", "~UASSPYTES7" (the latter also computes the
 * exchangers of section 1). SPYDEL marks the inputs whose derivatives SPYJAC
 * (SPYIN length x SPYOUT length) should hold. */
typedef void (*fp_uasspy7_fn)(char* fgeom, int64_t fgeom_len, double* spyin, double* spydel,
                              double* spyout, double* spyjac, int32_t* iret);

/* Routine names and the lengths the block passes to the lookup. */
#define FP_NAME_USRRAD "USRRAD@32"
#define FP_NAME_PY_USRRAD "PY_USRRAD@32"
#define FP_NAME_UASSPY "~UASSPY"
#define FP_NAME_UASSPY7 "~UASSPY7"
#define FP_NAME_UASSPYTES7 "~UASSPYTES7"

/* --------------------------------------------------------------- COM server */

/* Class {E29D4538-AF2C-41FD-8886-8D7476A8D10C}. */
#define FP_CLSID_FURNACE_SERVER_INIT                                               \
  {                                                                                \
    0xE29D4538, 0xAF2C, 0x41FD, { 0x88, 0x86, 0x8D, 0x74, 0x76, 0xA8, 0xD1, 0x0C } \
  }
/* Interface {0F6D5140-D0A6-4350-A849-9C9B9DE752E3}. */
#define FP_IID_FURNACE_SERVER_INIT                                                 \
  {                                                                                \
    0x0F6D5140, 0xD0A6, 0x4350, { 0xA8, 0x49, 0x9C, 0x9B, 0x9D, 0xE7, 0x52, 0xE3 } \
  }

/* Method slots of the server interface (0-2 are the unknown interface's). */
enum {
  FP_SLOT_QUERY = 0,
  FP_SLOT_ADDREF = 1,
  FP_SLOT_RELEASE = 2,
  FP_SLOT_SETPATH = 7, /* (string): SPYPATH, once; nonzero result is failure */
  FP_SLOT_SETDIR = 8,  /* (string): the process's current directory */
  FP_SLOT_COIL =
      9, /* (string*, int32 name length, variant in, variant in, variant out, int32* status) */
  FP_SLOT_EXCHANGER = 11 /* as FP_SLOT_COIL */
};

/* Call selectors of the block's COM bridge. */
enum { FP_SELECT_COIL = 6, FP_SELECT_EXCHANGER = 8 };

/* ======================================================================
 * Position tables of the furnace program (one-based, as the block counts).
 *
 * Furnace units: temperatures C, pressures kg/cm2 absolute, mass flows kg/h
 * per coil, heat duty kcal/h per coil, heat flux kcal/(h m2) on the outer
 * tube surface, lengths m, coking rates mm per 30 days.
 *
 * Composition vector: weight percent of the dry hydrocarbon feed (water is
 * given by the steam ratio), in the component order of the routine kind:
 * the 130-entry order (kinds 1-5; kinds 1-2 with 126 CO, 127 CO2, 128 water,
 * kinds 3-5 with 126 water, 127 CO, 128 CO2), the 213-entry order (kind 6).
 * The program normalises the vector to 100 itself. Effluent yields come back
 * in the same order, weight percent of the dry effluent (water left out).
 * ====================================================================== */

enum {
  FP_MAX_TUBES = 20,    /* tubes (passes) of one coil that the tables hold */
  FP_MAX_TLES = 3,      /* exchangers in series */
  FP_MAX_TLE_ZONES = 5, /* coke zones of one exchanger */
  FP_COMP_LEN_130 = 130,
  FP_COMP_LEN_213 = 215 /* 213 components and two zero entries */
};

/* Inputs after the composition vector, as offsets from its first entry
 * FP_IN_x_BASE (input k at SPYIN(FP_IN_x_BASE + FP_IN_k)). Kinds 5 and 6
 * carry the wall temperature and the inlet pressure in their header. */
enum {
  /* kinds 1-2: SPYIN(1) coil/exchangers, (2) message unit, (3) run code,
   * (4) geometry index, composition from SPYIN(5) */
  FP_K12_IN_SELECT = 1,
  FP_K12_IN_UNIT = 2,
  FP_K12_IN_RUNCODE = 3,
  FP_K12_IN_GEOMETRY = 4,
  FP_K12_IN_COMP = 5,
  FP_K12_IN_HC_FLOW = 135,     /* dry hydrocarbon feed per coil, kg/h */
  FP_K12_IN_STEAM_RATIO = 136, /* kg steam / kg hydrocarbon */
  FP_K12_IN_PRES = 137,
  FP_K12_IN_TEMP = 138,
  FP_K12_IN_WALL_TEMP = 139,
  FP_K12_IN_STEPS = 140,     /* integration steps per tube */
  FP_K12_IN_FLUXP = 141,     /* flux-profile parameter */
  FP_K12_IN_HTC = 142,       /* inside heat-transfer multiplier */
  FP_K12_IN_FOULING = 143,   /* outside fouling-resistance multiplier */
  FP_K12_IN_COKE_K = 144,    /* coke conductivity multiplier */
  FP_K12_IN_COKING = 145,    /* coking-rate multiplier */
  FP_K12_IN_FRICTION = 146,  /* friction multiplier */
  FP_K12_IN_COKE_BASE = 146, /* coke thickness of tube k (m) at base + k */

  /* kinds 3-4: SPYIN0 = (message unit, run code, geometry index) */
  FP_K34_IN_COMP = 1,
  FP_K34_IN_HC_FLOW = 131,
  FP_K34_IN_STEAM_RATIO = 132,
  FP_K34_IN_PRES = 133,
  FP_K34_IN_TEMP = 134,
  FP_K34_IN_WALL_TEMP = 135,
  FP_K34_IN_STEPS = 136,
  FP_K34_IN_FLUXP = 137,
  FP_K34_IN_HTC = 138,
  FP_K34_IN_FOULING = 139,
  FP_K34_IN_COKE_K = 140,
  FP_K34_IN_COKING = 141,
  FP_K34_IN_FRICTION = 142,
  FP_K34_IN_COKE_BASE = 142,

  /* kinds 5 and 6 share the header SPYIN(1..10): (1) message unit (0: none),
   * (5) 5, (6) 0, (7) wall temperature, (8) 0, (9) inlet pressure, (10) 1e-8 */
  FP_K56_IN_UNIT = 1,
  FP_K56_IN_KIND = 2,   /* 6: the 213-entry order of kind 6; otherwise kind 5 */
  FP_K56_IN_NO_JAC = 3, /* 1: skip SPYJAC even where SPYDEL marks inputs */
  FP_K56_IN_MODEL = 5,
  FP_K56_IN_WALL_TEMP = 7,
  FP_K56_IN_PRES = 9,
  FP_K56_IN_TOL = 10,
  FP_K56_IN_COMP = 11,
  /* kind 5 (SPYIN(140) and (141) are 0) */
  FP_K5_IN_HC_FLOW = 142,
  FP_K5_IN_STEAM_RATIO = 143,
  FP_K5_IN_TEMP = 144,
  FP_K5_IN_STEPS = 145,
  FP_K5_IN_FLUXP = 146,
  FP_K5_IN_HTC = 147,
  FP_K5_IN_FOULING = 148,
  FP_K5_IN_COKE_K = 149,
  FP_K5_IN_COKING = 150,
  FP_K5_IN_FRICTION = 151,
  FP_K5_IN_COKE_BASE = 151,
  FP_K5_IN_TLE_BASE = 172, /* exchanger t input j at base + 13 (t - 1) + j */
  /* kind 6 (SPYIN(225) and (226) are 0) */
  FP_K6_IN_HC_FLOW = 227,
  FP_K6_IN_STEAM_RATIO = 228,
  FP_K6_IN_TEMP = 229,
  FP_K6_IN_STEPS = 230,
  FP_K6_IN_FLUXP = 231,
  FP_K6_IN_HTC = 232,
  FP_K6_IN_FOULING = 233,
  FP_K6_IN_COKE_K = 234,
  FP_K6_IN_COKING = 235,
  FP_K6_IN_FRICTION = 236,
  FP_K6_IN_COKE_BASE = 236,
  FP_K6_IN_TLE_BASE = 257,

  /* one exchanger's inputs inside SPYIN of kinds 5-6 (13 entries) */
  FP_K56_TLE_IN_LEN = 13,
  FP_K56_TLE_IN_PRESENT = 1,    /* 1 present, 0 absent */
  FP_K56_TLE_IN_WATER_TEMP = 2, /* boiling-water (shell) temperature, C */
  FP_K56_TLE_IN_WATER_PRES = 3, /* boiler-water pressure, kg/cm2 */
  FP_K56_TLE_IN_WATER_FLOW = 4, /* boiler-water flow, kg/h */
  FP_K56_TLE_IN_COKE_BASE = 4,  /* coke thickness of zone z (m) at base + z */
  FP_K56_TLE_IN_U_INSIDE = 10,
  FP_K56_TLE_IN_U_OUTSIDE = 11,
  FP_K56_TLE_IN_COKING = 12, /* coking-rate multiplier */
  FP_K56_TLE_IN_FRICTION = 13
};

/* Coil outputs (SPYOUT). Per-tube blocks: tube k at base + k. Kinds 1-2 hold
 * one tube, the last, at base + 1. */
enum {
  FP_OUT_YIELDS = 1, /* effluent yields from SPYOUT(1) */

  /* kinds 1-2 */
  FP_K12_OUT_COT = 130,
  FP_K12_OUT_HEAT = 132,           /* heat absorbed, kcal/h per coil */
  FP_K12_OUT_TUBE_TEMP_BASE = 132, /* last tube outlet temperature at 133 */
  FP_K12_OUT_TL_DP = 135,          /* transfer-line pressure drop */
  FP_K12_OUT_COIL_DP = 136,        /* pressure drop coil inlet to coil outlet */
  FP_K12_OUT_TMT_BASE = 150,       /* maximum tube-metal temperature at 151 */
  FP_K12_OUT_COKING_BASE = 170,    /* coking rate at 171 */
  FP_K12_OUT_SUMMARY = 175,

  /* kinds 3-4 (kind 5: +10, kind 6: +95, see fp_out_offset) */
  FP_K34_OUT_COT = 130,
  FP_K34_OUT_HEAT = 131,
  FP_K34_OUT_NTUBES = 132, /* tube count of the data file */
  FP_K34_OUT_TUBE_TEMP_BASE = 132,
  FP_K34_OUT_PRES_BASE = 153,   /* tube outlet pressure */
  FP_K34_OUT_COKING_BASE = 174, /* maximum coking rate along the tube */
  FP_K34_OUT_TMT_BASE = 194,    /* maximum outer tube-metal temperature */
  FP_K34_OUT_FLUX_BASE = 214,   /* maximum heat flux on the outer surface */
  FP_K34_OUT_SUMMARY = 235,

  /* summary entries at FP_x_OUT_SUMMARY + entry */
  FP_SUM_RESIDENCE = 1,  /* residence time, s */
  FP_SUM_COIL_DP = 2,    /* coil pressure drop */
  FP_SUM_STEPS = 3,      /* integration steps taken */
  FP_SUM_RHS = 4,        /* right-hand-side evaluations */
  FP_SUM_MEAN_FLUX = 5,  /* mean heat flux */
  FP_SUM_MAX_TMT = 6,    /* highest tube-metal temperature of the coil */
  FP_SUM_MAX_COKING = 7, /* highest coking rate of the coil */
  FP_SUM_OUT_PRES = 8,   /* coil outlet pressure */
  FP_SUM_CONVERSION = 9, /* conversion of the cracked feed components, wt % */
  FP_SUM_OUT_MOLES = 10, /* effluent moles per coil, kmol/h (steam included) */
  FP_SUM_LEN = 10,

  /* exchanger results of kinds 5-6 after the coil outputs: exchanger t
   * result j at base + 12 (t - 1) + j */
  FP_K5_OUT_TLE_BASE = 644,
  FP_K6_OUT_TLE_BASE = 729,
  FP_K56_TLE_OUT_LEN = 12
};

/* Offset of a kind's coil outputs from the kind 3-4 positions. */
static inline int64_t fp_out_offset(int64_t kind) { return kind == 5 ? 10 : (kind == 6 ? 95 : 0); }

/* Exchanger results (TLXOUT of kinds 3-4; the 12 entries per exchanger of
 * kinds 5-6 use the same numbering). */
enum {
  FP_TLE_OUT_TEMP = 1,        /* outlet temperature */
  FP_TLE_OUT_DP = 2,          /* pressure drop */
  FP_TLE_OUT_DUTY = 3,        /* duty, kcal/h per coil */
  FP_TLE_OUT_STEAM = 4,       /* steam raised, kg/h per coil */
  FP_TLE_OUT_WALL_TEMP = 5,   /* highest gas-side wall temperature */
  FP_TLE_OUT_COKING_BASE = 5, /* coking rate of zone z at base + z */
  FP_TLE_OUT_IN_TEMP = 11,    /* inlet temperature (kinds 5-6) */
  FP_TLE_OUT_PRES = 12        /* outlet pressure (kinds 5-6) */
};

/* Exchanger inputs of kinds 3-4 (TLXIN, 147 entries; TLXIN0 = message unit,
 * exchanger number 1-3 of the data file, 0). */
enum {
  FP_TLX_IN_COMP = 1, /* composition vector, 130 entries (kinds 3-4 order) */
  FP_TLX_IN_HC_FLOW = 131,
  FP_TLX_IN_STEAM_RATIO = 132,
  FP_TLX_IN_TEMP = 133,
  FP_TLX_IN_PRES = 134,
  FP_TLX_IN_SHELL_TEMP = 135,
  FP_TLX_IN_U_INSIDE = 136,
  FP_TLX_IN_U_OUTSIDE = 137,
  FP_TLX_IN_FRICTION = 138,
  FP_TLX_IN_COKING = 139,
  FP_TLX_IN_WATER_TEMP = 140, /* boiler feed water temperature (0: shell temperature) */
  FP_TLX_IN_WATER_PRES = 141,
  FP_TLX_IN_WATER_FLOW = 142,
  FP_TLX_IN_COKE_BASE = 142 /* coke thickness of zone z (m) at base + z */
};

/* Exchangers of kinds 1-2: the call with SPYIN(1) = 2 takes the coil's
 * effluent from the SPYOUT of the coil call (yields, coil outlet temperature,
 * pressures) and the flows of SPYIN, and computes up to three exchangers in
 * series. TLXIN and TLXOUT hold 5 entries per exchanger t at 5 (t - 1) + j. */
enum {
  FP_K12_TLX_LEN = 5,
  FP_K12_TLX_IN_PRESENT = 1,
  FP_K12_TLX_IN_SHELL_TEMP = 2,
  FP_K12_TLX_IN_U_INSIDE = 3,
  FP_K12_TLX_IN_U_OUTSIDE = 4,
  FP_K12_TLX_IN_COKE = 5, /* coke thickness (m), one zone */
  FP_K12_TLX_OUT_TEMP = 1,
  FP_K12_TLX_OUT_DP = 2,
  FP_K12_TLX_OUT_DUTY = 3,
  FP_K12_TLX_OUT_COKING = 4,
  FP_K12_TLX_OUT_STEAM = 5
};

/* Return codes (IRET, COM status). */
enum {
  FP_OK = 0,
  FP_WARN_STEPS = 1,      /* a step had to be subdivided to converge */
  FP_WARN_ACCURACY = 2,   /* the estimated grid error exceeds the coil's stated accuracy */
  FP_FAIL_DATA_FILE = -1, /* furnace data file missing, unreadable or inconsistent */
  FP_FAIL_INPUT = -2,     /* invalid input: flow, composition, pressure, temperature */
  FP_FAIL_INTEGRATION = -3,
  FP_FAIL_EXCHANGER = -4, /* exchanger not described in the data file */
  FP_FAIL_INTERNAL = -5
};

/* Kinds 1-2 receive a geometry index IGEOM, not a file name. The data file of
 * index n is the one registered with "~USRRADFILE" (IGEOM, name, its length by
 * value), else the file named by the environment variable FURNACE_FGEOM_<n>,
 * else "geom<n>.fgeom" in the current directory. */
#define FP_NAME_USRRADFILE "~USRRADFILE"
typedef void (*fp_usrradfile_fn)(int64_t* igeom, char* fgeom, int64_t fgeom_len);

/* Kind 4 keeps the results of its last call; the block reads them with this
 * routine, found by name like the others: SPYOUT (634 entries) and IRET. */
#define FP_NAME_UASSPYOUT "~UASSPYOUT"
typedef void (*fp_uasspyout_fn)(double* spyout, int32_t* iret);

/* A furnace data file as the furnace program reads it, without a calculation:
 * so that a configuration can be checked before it is solved. FGEOM is the
 * file's name (a relative name resolves against the current directory); INFO
 * receives FP_INFO_LEN values; MESSAGE (blank-padded) what is wrong with the
 * file when IRET is FP_FAIL_DATA_FILE; IRET 0 when the file and its kinetic
 * scheme read. Texts are followed by their lengths, by value, in order. */
#define FP_NAME_DATA_FILE_INFO "~FGEOMINFO"
typedef void (*fp_data_file_info_fn)(const char* fgeom, double* info, char* message, int32_t* iret,
                                     int64_t fgeom_len, int64_t message_len);
enum {
  FP_INFO_TUBES = 1,        /* tubes (passes) in series */
  FP_INFO_LENGTH = 2,       /* coil length, m */
  FP_INFO_DIAMETER_MIN = 3, /* smallest tube inner diameter, m */
  FP_INFO_DIAMETER_MAX = 4, /* largest tube inner diameter, m */
  FP_INFO_EXCHANGERS = 5,   /* exchangers the file describes */
  FP_INFO_LEN = 5
};

/* The summary entries (FP_SUM_LEN, numbered as FP_SUM_x: residence time,
 * conversion, ...) of the last successful coil calculation of a furnace data
 * file, by any routine kind; IRET FP_FAIL_DATA_FILE when the file has not been
 * calculated. The name is compared as a full path with "." and ".." resolved. */
#define FP_NAME_SUMMARY "~FPSUMMARY"
typedef void (*fp_summary_fn)(const char* fgeom, double* summary, int32_t* iret, int64_t fgeom_len);

/* The profile along the coil of the furnace program's last coil calculation
 * (any routine kind; the derivatives of a call with SPYJAC are not part of
 * it): one row per point of its integration grid, each tube from its inlet
 * point to its outlet, so that a tube boundary appears twice (the outlet of
 * one tube, then the inlet of the next with its own wall values). TABLE
 * receives the first CAPACITY rows at most, FP_PROF_COLS values per row, row
 * after row; ROWS the profile's row count (call with CAPACITY 0 to size
 * TABLE); IRET that calculation's IRET, FP_FAIL_INTERNAL when there was none,
 * and no rows when it failed.
 *
 * The coil's rows are followed by those of the exchangers calculated after
 * it, in the order of their numbers, FP_PROF_SECTION telling which: those a
 * kind 5-6 call computed with the coil, or the last successful calculation of
 * each exchanger by the exchanger calls of kinds 1-4 since (a failed one
 * leaves none). Each exchanger's rows run on its fixed grid, zone after zone
 * (FP_PROF_TUBE the zone, from 1), each zone from its inlet point to its
 * outlet, its last row the outlet the exchanger returned. Their columns:
 * FP_PROF_LENGTH and FP_PROF_RESIDENCE from the exchanger's own inlet (each
 * exchanger starts at 0); FP_PROF_INNER_WALL_TEMP the gas-side surface (of the
 * coke when there is coke), whose highest value is the exchanger's wall
 * temperature result; FP_PROF_OUTER_METAL_TEMP the water-side metal surface;
 * conversion and yields the exchanger's inlet values (the exchangers do not
 * react; the conversion NaN when the exchanger's data file is not the coil's);
 * FP_PROF_COKE the zone's coke and FP_PROF_COKING the zone's coking rate (one
 * per zone, at its mean gas-side wall temperature) on each of its rows. */
#define FP_NAME_PROFILE "~FPPROFILE"
typedef void (*fp_profile_fn)(int64_t* capacity, double* table, int64_t* rows, int32_t* iret);
enum {
  FP_PROF_SECTION = 1,          /* 0: the radiant coil; t: exchanger t */
  FP_PROF_TUBE = 2,             /* tube (pass) number, from 1 (exchanger: zone) */
  FP_PROF_LENGTH = 3,           /* m along the developed length from the coil inlet */
  FP_PROF_GAS_TEMP = 4,         /* C */
  FP_PROF_INNER_WALL_TEMP = 5,  /* inner metal surface (under the coke), C */
  FP_PROF_OUTER_METAL_TEMP = 6, /* outer tube-metal surface, C */
  FP_PROF_FLUX = 7,             /* heat flux on the outer surface, kcal/(h m2) */
  FP_PROF_PRES = 8,             /* kg/cm2 absolute */
  FP_PROF_VELOCITY = 9,         /* gas velocity, m/s */
  FP_PROF_RESIDENCE = 10,       /* residence time from the coil inlet, s */
  FP_PROF_CONVERSION = 11,      /* conversion of the cracked feed components, wt % */
  /* yields, wt % of the dry effluent (0 when the kinetic scheme lacks the species) */
  FP_PROF_YIELD_HYDROGEN = 12,
  FP_PROF_YIELD_METHANE = 13,
  FP_PROF_YIELD_ACETYLENE = 14,
  FP_PROF_YIELD_ETHYLENE = 15,
  FP_PROF_YIELD_ETHANE = 16,
  FP_PROF_YIELD_PROPYLENE = 17,
  FP_PROF_YIELD_BUTADIENE = 18,
  FP_PROF_YIELD_BENZENE = 19,
  FP_PROF_COKE = 20,   /* coke thickness, mm */
  FP_PROF_COKING = 21, /* coking rate, mm per 30 days */
  FP_PROF_COLS = 21
};

/* Calculations (coil and exchanger calls through any routine kind or the
 * automation object) made by the furnace program in this process so far. */
#define FP_NAME_CALL_COUNT "~FURNACECALLS"
typedef void (*fp_call_count_fn)(int64_t* calls);

#ifdef __cplusplus
}
#endif

#endif /* FURNACE_PROGRAM_H */
