// Block layout: the sizes of the block, the definition of its variables,
// equations, units and sparsity pattern, and the resolution of the CFG file's
// SPEC and ESTIMATE entries onto variables.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/config_record.h"

namespace zub::layout {

struct Sizes {
  int64_t nvar, neq, nnz;
};

// Host storage the block definition fills: handles of the block instance
// record's per-variable, per-equation and nonzero arrays, and the sizes the
// host created the block with.
struct DefineSlots {
  int64_t varlo = 0;     // slot 26: NVAR doubles
  int64_t varhi = 0;     // slot 28: NVAR doubles
  int64_t varlim3 = 0;   // slot 30: NVAR doubles
  int64_t icn = 0;       // slot 35: NNZ integers, variable of each nonzero
  int64_t irn = 0;       // slot 36: NNZ integers, equation of each nonzero
  int64_t varname = 0;   // slot 44: NVAR x 65 characters
  int64_t eqname = 0;    // slot 45: NEQ x 65 characters
  int64_t varflag = 0;   // slot 46: NVAR characters
  int64_t varspec = 0;   // slot 47: NVAR characters
  int64_t varkind = 0;   // slot 48: NVAR characters
  int64_t varport = 0;   // slot 49: NVAR integers
  int64_t varclass = 0;  // slot 55: NVAR integers
  int64_t nvar = 0;
  int64_t neq = 0;
  int64_t nnz = 0;
  int64_t ispecvar = 0;  // slot 106: NSPEC integers, or 0 when NSPEC is 0
  int64_t specval = 0;   // slot 107: NSPEC doubles, converted in place, or 0
};

// The venturi option the layout works with: IVENT, except that a nonzero IVENT
// whose sign does not fit NKIND (positive with a convection section, negative
// with the radiant coil alone) is taken as 0, no venturi. Creation should store
// this value in the block instance record so that every later step agrees.
int64_t venturi_option(const config::CfgRecord& rec);

// Both routines read the feeds in their packed form: rec.feedptr holds the
// start positions (NFEEDS + 1) and rec.feedcomp the packed component lists.

// NVAR, NEQ and NNZ of the block from the configuration alone. Pure, no messages.
Sizes zub_spyro_sizes(const config::CfgRecord& rec);

// Fills the arrays of slots: every variable's attributes, every equation's name,
// the block units, the sparsity pattern (checked against the sizes), and the
// SPEC entries of rec (ISPECVAR, SPECVAL converted to internal units,
// moved fixed/free codes, boiler-water entries). status is an error counter:
// nonzero on entry means a previous creation step failed (a build-error message
// is written and nothing is defined); nonzero on return means failure.
void zub_spyro_define(std::string_view cfgname, std::string_view blkname,
                      const config::CfgRecord& rec, const DefineSlots& slots, int64_t std_unit,
                      int64_t err_unit, int64_t& status);

}  // namespace zub::layout

// The exchangers' boiler-water table TW(k, q), exchanger k = 1..3 fastest,
// quantity q = 1 temperature, 2 pressure, 3 rate: TW(k, q) is element
// (q - 1) * 3 + (k - 1). Process-wide; the most recently defined block decides it.
#if defined(_WIN32)
#define ZUB_LAYOUT_EXPORT __declspec(dllexport)
#else
#define ZUB_LAYOUT_EXPORT __attribute__((visibility("default")))
#endif
extern "C" ZUB_LAYOUT_EXPORT double ZUB_TLEWATER[9];
