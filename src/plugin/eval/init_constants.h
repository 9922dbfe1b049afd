// Numbers of the initialisation: the unset test, the defaults it gives, the
// IDEBUG values of its listings and the positions of the unit-conversion data.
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
inline constexpr double kTransferLineScale = 100000.0;
inline constexpr double kVenturiScale = 100000.0;

// Exchanger defaults.
inline constexpr double kDefaultShellTemp = 600.0;
inline constexpr double kDefaultTleCoke = 1.0e-4;
inline constexpr double kDefaultTleU = 100.0;

// Feeds: the dry inlet share below which a feed's composition is spread evenly.
inline constexpr double kMinFeedShare = 1.0e-10;

// Run code of the section header: NTUBES x integration steps + this.
inline constexpr double kRunCodeOffset = 10.0;
// Tolerance entry of the kinds 5-6 header, a single-precision constant.
inline constexpr double kSpyro7Tolerance = static_cast<double>(1.0e-8f);
inline constexpr double kSpyro7Model = 5.0;

// IDEBUG values of the listings.
inline constexpr int64_t kDebugFull = 22;
inline constexpr int64_t kDebugX = 13;
inline constexpr int64_t kDebugCalls = 9;
inline constexpr int64_t kDebugSection = 2;

// Elements (1-based) of the unit-conversion data UCONV and of the host factors.
inline constexpr int kUcMass = 1;
inline constexpr int kUcTempScale = 3;
inline constexpr int kUcTempOffset = 4;
inline constexpr int kUcPresScale = 5;
inline constexpr int kUcPresOffset = 6;
inline constexpr int kUcDuty = 9;
inline constexpr int kUcFlux = 10;
inline constexpr int kUcLength = 11;
inline constexpr int kUcCokingRate = 12;
inline constexpr int kUconvLen = 16;
inline constexpr int kUsMolarToMass = 1;
inline constexpr int kUsEnthalpyFlow = 2;
inline constexpr int kUconvusLen = 2;

// Phase codes of IPHASE and of the host's property service.
inline constexpr int64_t kPhaseVapour = 1;
inline constexpr int64_t kPhaseLiquid = -1;

// Elements of IOPT: number of exchanger coke entries, coke-profile option.
inline constexpr int kIoptTleCoke = 1;
inline constexpr int kIoptCokeProfile = 4;
inline constexpr int kIoptLen = 4;

}  // namespace zub::eval::init
