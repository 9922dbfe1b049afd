// Numbers of the initialisation: the unset test, the defaults it gives, the
// IDEBUG values of its listings.
#pragma once

#include <cstdint>

namespace zub::eval::init {

// A value counts as unset when its magnitude is below this.
inline constexpr double kUnset = 1.0e-12;

// Leading variables.
inline constexpr double kDefaultFeedType = 1.0;
inline constexpr double kDefaultRegressedYields = 1.0;
inline constexpr double kDefaultCoils = 1.0;
inline constexpr double kDefaultSeverityIndex = 4.0;
inline constexpr double kDefaultFeedStatus = 1.0;

// Section defaults (host units for the wall temperature).
inline constexpr double kDefaultWallTemp = 1350.0;
inline constexpr double kDefaultSteps = 10.0;
inline constexpr double kDefaultFluxProfile = 0.1;
inline constexpr double kDefaultMultiplier = 1.0;
inline constexpr double kDefaultCokeProfileParam = 1.0;
inline constexpr double kDefaultBridgewallTemp = 1300.0;

// The venturi's starting pressure ratio (outlet / inlet) when neither the
// ratio, the drop nor the outlet pressure is given. The block's outlet
// pressure is held fixed with a venturi, at its estimate unless the CFG file
// gives it, and the venturi takes what the coil leaves of the difference: a
// start without a drop makes every later rise of the coil's drop a pressure
// gain of the venturi. A critical-flow venturi recovers at most about 0.9 of
// its inlet pressure behind its diffuser (below that ratio its throat stays
// choked), so 0.9 is where a sonic venturi can start; the subsonic one starts
// alike.
inline constexpr double kDefaultVenturiRatio = 0.9;
// A coil that cannot pass the flow from the outlet pressure of that ratio
// (the gas chokes in the coil: a low inlet pressure and a coil with a large
// drop of its own) moves the start toward no drop, halving the distance to a
// ratio of 1 at each of this many tries, and then starts with no drop.
inline constexpr int kVenturiBackOffs = 5;
// The largest temperature change through the venturi that its first estimate
// takes from the enthalpy balance (K).
inline constexpr double kMaxThrottleStep = 50.0;

// Exchanger defaults.
inline constexpr double kDefaultShellTemp = 600.0;
inline constexpr double kDefaultTleCoke = 1.0e-4;
inline constexpr double kDefaultTleU = 100.0;

// Feeds: the dry inlet share below which a feed's composition is spread evenly.
inline constexpr double kMinFeedShare = 1.0e-10;

// IDEBUG values of the listings.
inline constexpr int64_t kDebugFull = 22;
inline constexpr int64_t kDebugX = 13;
inline constexpr int64_t kDebugCallListing = 9;
inline constexpr int64_t kDebugSection = 2;

// Element of IOPT: the coke-profile option.
inline constexpr int kIoptCokeProfile = 4;

}  // namespace zub::eval::init
