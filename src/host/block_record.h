// The host's part of a block record (slots below 62) and the per-variable and
// per-equation arrays the host sets up at base creation.
//
// Slot k of block IBLK is HUV_PLEX[IBLK + k]. Slots 62 and above belong to the
// block library.
#pragma once

#include <cstdint>

namespace furnace_host::record {

enum Slot : int64_t {
  kNslots = 1,        // number of slots the block asked for
  kName = 2,          // text handle: block name, 32 characters
  kNeq = 3,           // number of equations
  kNnz = 4,           // number of nonzeros
  kJgroup = 5,        // handle: column group of each variable (NVAR integers)
  kNgroups = 6,       // number of column groups
  kRowStart = 7,      // handle: row starts of the pattern (NEQ + 1 integers)
  kDirectory = 8,     // text handle: the block's directory, 256 characters
  kGeneral = 9,       // text handle: general text of the block's common data, 80 characters
  kIgen = 10,         // handle: copy of IGEN (100 integers)
  kInletCount = 11,   // members of the inlet port
  kOutletCount = 12,  // members of the outlet port
  kInletPort = 13,    // handle: variable numbers of the inlet port
  kOutletPort = 14,   // handle: variable numbers of the outlet port
  kMethods = 15,      // 1 once the block's methods are registered
  kQualified = 16,    // text handle: qualified block name, 48 characters
  kNvar = 22,
  kVarLo = 26,     // doubles, NVAR
  kVarHi = 28,     // doubles, NVAR
  kVarLim3 = 30,   // doubles, NVAR
  kIcn = 35,       // integers, NNZ: variable of each nonzero
  kIrn = 36,       // integers, NNZ: equation of each nonzero
  kX = 42,         // doubles, NVAR: the variable values
  kVarName = 44,   // text, NVAR x 65
  kEqName = 45,    // text, NEQ x 65
  kVarFlag = 46,   // text, NVAR x 1
  kVarSpec = 47,   // text, NVAR x 1
  kVarKind = 48,   // text, NVAR x 1
  kVarPort = 49,   // integers, NVAR
  kVarClass = 55,  // integers, NVAR
};

inline constexpr int64_t kNameLen = 32;
inline constexpr int64_t kQualifiedLen = 48;
inline constexpr int64_t kDirectoryLen = 256;
inline constexpr int64_t kGeneralLen = 80;
inline constexpr int64_t kIgenLen = 100;
inline constexpr int64_t kVarNameLen = 65;

// Port codes of VARPORT.
inline constexpr int64_t kInletPortCode = 101;
inline constexpr int64_t kOutletPortCode = -102;

}  // namespace furnace_host::record
