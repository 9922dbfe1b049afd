// The block instance record: slot numbers and access to host storage.
//
// Slot k of the record of block IBLK is the word HUV_PLEX[IBLK + k]. Element i
// (1-based) of an integer or double array with handle h is HUV_PLEX[h + i - 2];
// character i of a text with handle h is byte h + i - 2 of HUV_PLEX.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "block/host_binding.h"
#include "host_api.h"

namespace zub::block {

inline constexpr int64_t kRecordSlots = 112;
inline constexpr int64_t kBlockKindCode = 25;

enum Slot : int64_t {
  kSlotKind = 21,
  kSlotNvar = 22,
  kSlotVarLo = 26,
  kSlotVarHi = 28,
  kSlotVarLim3 = 30,
  kSlotIcn = 35,
  kSlotIrn = 36,
  kSlotX = 42,
  kSlotVarName = 44,
  kSlotEqName = 45,
  kSlotVarFlag = 46,
  kSlotVarSpec = 47,
  kSlotVarKind = 48,
  kSlotVarPort = 49,
  kSlotVarClass = 55,
  kSlotIspyro = 62,
  kSlotIopt = 63,
  kSlotNkind = 64,
  kSlotIcoil = 65,
  kSlotFiles = 66,
  kSlotReserved67 = 67,
  kSlotNtubes = 68,
  kSlotNconfig = 69,
  kSlotNtles = 70,
  kSlotReserved71 = 71,
  kSlotNfeeds = 72,
  kSlotMaxcomp = 73,
  kSlotNcompin = 74,
  kSlotIncomp = 75,
  kSlotNcompout = 76,
  kSlotOutcomp = 77,
  kSlotFeedptr = 78,
  kSlotFeedcomp = 79,
  kSlotFeedbasis = 80,
  kSlotMwin = 81,
  kSlotMwout = 82,
  kSlotInmap = 83,
  kSlotOutmap = 84,
  kSlotIphase = 85,
  kSlotThermInt = 86,
  kSlotItherm = 87,
  kSlotThermLogical = 88,
  kSlotReservedLogical = 89,
  kSlotThermText = 90,
  kSlotIwater = 91,
  kSlotUconv = 92,
  kSlotUconvus = 93,
  kSlotIgen = 94,
  kSlotGenCode = 95,
  kSlotReservedFirst = 96,
  kSlotReservedLast = 103,
  kSlotIdebug = 104,
  kSlotNspec = 105,
  kSlotIspecvar = 106,
  kSlotSpecval = 107,
  kSlotIvent = 108,
  kSlotIcotopt = 109,
  kSlotSpypath = 110,
};

// Arrays that destruction releases, by service.
inline constexpr int64_t kIntArraySlots[] = {62, 63, 68, 75, 77, 78,  79,  80, 83,
                                             84, 87, 94, 97, 98, 100, 102, 106};
inline constexpr int64_t kDoubleArraySlots[] = {81, 82, 92, 93, 107};
inline constexpr int64_t kTextSlots[] = {66, 90, 95, 110};

inline int64_t& slot(int64_t iblk, int64_t k) { return host_storage()[iblk + k]; }

// Views of arrays in host storage by handle; an empty view for handle 0.
inline std::span<int64_t> ints(int64_t handle, int64_t n) {
  if (handle <= 0 || n <= 0) return {};
  return {&host_storage()[handle - 1], static_cast<std::size_t>(n)};
}
inline std::span<double> doubles(int64_t handle, int64_t n) {
  if (handle <= 0 || n <= 0) return {};
  return {reinterpret_cast<double*>(&host_storage()[handle - 1]), static_cast<std::size_t>(n)};
}
inline std::span<char> chars(int64_t handle, int64_t n) {
  if (handle <= 0 || n <= 0) return {};
  return {reinterpret_cast<char*>(host_storage()) + (handle - 1), static_cast<std::size_t>(n)};
}

}  // namespace zub::block
