// Numbers of the furnace program bridge: lookup lengths, COM call selectors and
// array counts, status values of the bridge.
#pragma once

#include <cstdint>
#include <string_view>

#include "furnace_program.h"

namespace zub::furnace {

// Routine kinds (ISPYSUB).
inline constexpr int64_t kKindUsrrad = 1;
inline constexpr int64_t kKindPyUsrrad = 2;
inline constexpr int64_t kKindCom = 3;
inline constexpr int64_t kKindUasspy = 4;
inline constexpr int64_t kKindUasspy7 = 5;
inline constexpr int64_t kKindUasspy7Wide = 6;

// Routine names as the lookup receives them (the length is the view's size).
inline constexpr std::string_view kNameUsrrad = FP_NAME_USRRAD;          // 9
inline constexpr std::string_view kNamePyUsrrad = FP_NAME_PY_USRRAD;     // 12
inline constexpr std::string_view kNameUasspy = FP_NAME_UASSPY;          // 7
inline constexpr std::string_view kNameUasspy7 = FP_NAME_UASSPY7;        // 8
inline constexpr std::string_view kNameUasspyTes7 = FP_NAME_UASSPYTES7;  // 11
inline constexpr std::string_view kNameUasspyOut = FP_NAME_UASSPYOUT;

// Handle values: 0 "not found"; the dispatch marks the COM path with -1.
inline constexpr int64_t kNoHandle = 0;
inline constexpr int64_t kComHandle = -1;

// Status values of the COM bridge (the server's own codes pass through).
inline constexpr int32_t kStatusOk = 0;
inline constexpr int32_t kStatusUnreachable = -1;  // no server, or no call made
inline constexpr int32_t kStatusPathRefused = -2;  // the server refused SPYPATH
// IRET of a call that could not be made or whose results cannot be read.
inline constexpr int32_t kIretFailed = -1;

// Widths of the text fields the bridge reads up to their NUL.
inline constexpr int64_t kFileNameLen = FP_FGEOM_LEN;
inline constexpr int64_t kSpyPathLen = FP_SPYPATH_LEN;
// The current directory is first read into a buffer of this size.
inline constexpr int64_t kDirBufferLen = 256;

// Array counts of the COM calls: coil (selector 6) and exchanger (selector 8).
inline constexpr int32_t kComCoilCountA = FP_SPYIN0_LEN;
inline constexpr int32_t kComCoilCountB = FP_SPYIN_LEN_K34;
inline constexpr int32_t kComCoilCountC = FP_SPYOUT_LEN_K34;
inline constexpr int32_t kComTleCountA = FP_TLXIN0_LEN;
inline constexpr int32_t kComTleCountB = FP_TLXIN_LEN;
inline constexpr int32_t kComTleCountC = FP_TLXOUT_LEN;

// Lower bound of the COM bridge's safe arrays.
inline constexpr int32_t kSafeArrayLowerBound = 1;

// Extra dummy arguments of the host's call services after the 8 arguments.
inline constexpr int kDoCallDummies = 4;
inline constexpr int kDoCall10Dummies = 2;

}  // namespace zub::furnace
