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
  FP_FGEOM_LEN = 128,  /* characters of one data file name */
  FP_SPYPATH_LEN = 256,
  FP_SPYIN0_LEN = 3,   /* message unit, run code, geometry index */
  FP_TLXIN0_LEN = 3,   /* message unit, exchanger number, 0 */
  FP_TLXIN_LEN = 147,
  FP_TLXOUT_LEN = 10,
  FP_ISPYRO_LEN = 3,   /* routine kind, component-vector size, option */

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
    case 1: case 2: return FP_SPYIN_LEN_K12;
    case 3: case 4: return FP_SPYIN_LEN_K34;
    case 5: return FP_SPYIN_LEN_K5 + (with_tles ? FP_SPYIN_TLE_EXTRA : 0);
    case 6: return FP_SPYIN_LEN_K6 + (with_tles ? FP_SPYIN_TLE_EXTRA : 0);
    default: return 0;
  }
}

/* SPYOUT length of a routine kind (1..6). 0 for an unknown kind. */
static inline int64_t fp_spyout_len(int64_t kind, int with_tles) {
  switch (kind) {
    case 1: case 2: return FP_SPYOUT_LEN_K12;
    case 3: case 4: return FP_SPYOUT_LEN_K34;
    case 5: return FP_SPYOUT_LEN_K5 + (with_tles ? FP_SPYOUT_TLE_EXTRA : 0);
    case 6: return FP_SPYOUT_LEN_K6 + (with_tles ? FP_SPYOUT_TLE_EXTRA : 0);
    default: return 0;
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
#define FP_CLSID_FURNACE_SERVER_INIT \
  { 0xE29D4538, 0xAF2C, 0x41FD, { 0x88, 0x86, 0x8D, 0x74, 0x76, 0xA8, 0xD1, 0x0C } }
/* Interface {0F6D5140-D0A6-4350-A849-9C9B9DE752E3}. */
#define FP_IID_FURNACE_SERVER_INIT \
  { 0x0F6D5140, 0xD0A6, 0x4350, { 0xA8, 0x49, 0x9C, 0x9B, 0x9D, 0xE7, 0x52, 0xE3 } }

/* Method slots of the server interface (0-2 are the unknown interface's). */
enum {
  FP_SLOT_QUERY = 0,
  FP_SLOT_ADDREF = 1,
  FP_SLOT_RELEASE = 2,
  FP_SLOT_SETPATH = 7,  /* (string): SPYPATH, once; nonzero result is failure */
  FP_SLOT_SETDIR = 8,   /* (string): the process's current directory */
  FP_SLOT_COIL = 9,     /* (string*, int32 name length, variant in, variant in, variant out, int32* status) */
  FP_SLOT_EXCHANGER = 11 /* as FP_SLOT_COIL */
};

/* Call selectors of the block's COM bridge. */
enum { FP_SELECT_COIL = 6, FP_SELECT_EXCHANGER = 8 };

#ifdef __cplusplus
}
#endif

#endif /* FURNACE_PROGRAM_H */
