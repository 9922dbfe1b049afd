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
