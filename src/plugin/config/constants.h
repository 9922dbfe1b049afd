// Numbers that the configuration subsystem fixes: line and field widths,
// routine kinds, component-model sizes, limits of the keyword values.
#pragma once

#include <cstdint>

#include "config/config_record.h"

namespace zub::config {

// Keyword lines as the host parser returns them.
inline constexpr int64_t kLineLen = 80;        // one CFG line
inline constexpr int64_t kWordLen = 4;         // letters kept of each keyword word
inline constexpr int64_t kWordsWanted = 4;     // keyword words the parser returns
inline constexpr int64_t kValueLen = 80;       // upper-cased value buffer
inline constexpr int64_t kParenLen = 16;       // text read between parentheses
inline constexpr int64_t kUnitWorkLen = 40;    // work text of a unit definition
inline constexpr int32_t kPathWorkLen = 4096;  // absolute path before it goes into its field

// The reader stops reading keyword lines once the error count exceeds this.
inline constexpr int64_t kMaxErrors = 100;

// Routine kinds (ISPYSUB, element 1 of ISPYRO).
inline constexpr int64_t kSubUsrRad = 1;     // USRRAD
inline constexpr int64_t kSubPyUsrRad = 2;   // PY_USRRAD
inline constexpr int64_t kSubUsrSpy = 3;     // USRKTI5, USRKTI6, USRSPY (default)
inline constexpr int64_t kSubUasSpy = 4;     // UASSPY
inline constexpr int64_t kSubSpyro7 = 5;     // SPY7, UASSPY7, SPYRO7
inline constexpr int64_t kSubSpyro7Ks7 = 6;  // SPYRO7 routines with kinetic model 7

// Component models: NSPYRO (element 2 of ISPYRO) and NSPYCOMP.
inline constexpr int64_t kDefaultNspyro = 128;
inline constexpr int64_t kDefaultNspycomp = 127;
inline constexpr int64_t kNspycomp123 = 123;
inline constexpr int64_t kNspycomp8 = 8;
inline constexpr int64_t kNspyro8 = 13;     // the 13-position outlet model
inline constexpr int64_t kNspyroKs7 = 213;  // kinetic model 7
inline constexpr int64_t kNspycompKs7 = 212;
inline constexpr int64_t kKineticModel6 = 6;
inline constexpr int64_t kKineticModel7 = 7;

// Defaults of the record.
inline constexpr int64_t kDefaultIopt0 = 5;
inline constexpr int64_t kCokeProfileIndex = 3;  // IOPT(4), zero-based
inline constexpr int64_t kIThermDefault = -1;
inline constexpr int64_t kIThermSecondDefault = 2;  // ITHERM(2)
inline constexpr int64_t kPhaseVapor = 1;

// Ranges of keyword values.
inline constexpr int64_t kMaxTles = 3;
inline constexpr int64_t kMinTubes = 1;
inline constexpr int64_t kMaxTubes = 20;

// File kinds of a configuration.
inline constexpr int64_t kKindFurnace = 1;
inline constexpr int64_t kKindConvection = 2;
inline constexpr int64_t kMaxKinds = 2;

// COT calculation options.
inline constexpr int64_t kCotInterp = 1;
inline constexpr int64_t kCotSpyout = 2;

// Venturi options.
inline constexpr int64_t kVentSonic = 1;
inline constexpr int64_t kVentSubsonic = 2;

// Map pairs: twice the map dimension of names per map keyword.
inline constexpr int64_t kMaxPairs = kOutMapDim;
inline constexpr int64_t kMaxPairNames = 2 * kOutMapDim;

// The coking rate is given to the furnace in millimetres per 30 days.
inline constexpr double kCokingRateDays = 30.0;

}  // namespace zub::config
