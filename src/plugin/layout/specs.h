// SPEC and ESTIMATE entries of the CFG file resolved onto variables,
// and the exchangers' boiler-water table.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/config_record.h"
#include "layout/layout.h"
#include "layout/lists.h"

namespace zub::layout {

// Defaults of ZUB_TLEWATER, no entry given, no exchanger remembered.
void reset_boiler_water();

// For every entry of rec: ISPECVAR, SPECVAL in the host's internal unit, the
// moved fixed/free codes in VARSPEC and the boiler-water entries. Writes
// warnings only; never counts an error.
void resolve_specs(std::string_view cfgname, const config::CfgRecord& rec, const Layout& layout,
                   const DefineSlots& slots, int64_t err_unit);

}  // namespace zub::layout
