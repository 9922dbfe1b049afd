// The furnace configuration record: everything the configuration reader fills
// from a CFG file. It lives in process-wide storage while a block is being
// created; creation copies it into the block instance record.
//
// Array members are views: in the first pass they look at small dummy arrays
// (the pass only counts), in the second at arrays in host storage that creation
// allocated from the first pass's sizes. The reader never writes past a view.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zub::config {

inline constexpr int64_t kOutMapDim = 213;     // SPYRO component positions of OUTMAP
inline constexpr int64_t kFileNameLen = 128;   // one configuration file name
inline constexpr int64_t kSpyPathLen = 256;    // SPYRO subroutine path
inline constexpr int64_t kCompNameLen = 12;    // component and feed description names
inline constexpr int64_t kSpecNameLen = 65;    // SPEC variable names
inline constexpr int64_t kSpecUnitLen = 16;    // SPEC unit texts
inline constexpr int64_t kGeneralLen = 80;     // host general-configuration text
inline constexpr int64_t kGeneralCodeLen = 8;  // host general-configuration code
inline constexpr int64_t kThermTextLen = 64;   // thermodynamic text
inline constexpr int64_t kIThermLen = 75;
inline constexpr int64_t kIGenLen = 100;
inline constexpr int64_t kUConvLen = 16;
inline constexpr int64_t kUConvUsLen = 2;
inline constexpr int64_t kMaxFeedsPass1 = 1;   // KINT_MAX_FEEDS: feed dimension of pass 1
inline constexpr double kSpecUnset = -9999.0;  // SPECVAL of an entry without value

struct CfgRecord {
  // 1, 2: inputs
  std::string_view location;
  std::string_view cfgname;
  // 3, 4
  std::array<char, kGeneralLen> general{};
  std::array<char, kGeneralCodeLen> general_code{};
  int64_t idebug = 0;                        // 5
  int64_t pass = 1;                          // 6
  int64_t feed_dim = 1;                      // 7
  int64_t maxcomp = 0;                       // 8
  int64_t map_dim = kOutMapDim;              // 9
  std::array<int64_t, 3> ispyro{3, 128, 0};  // 10: ISPYSUB, NSPYRO, option
  std::array<int64_t, 4> iopt{5, 0, 0, 0};   // 11
  int64_t nkind = 0;                         // 12
  int64_t icoil = 0;                         // 13
  std::span<char> files;                     // 14: NKIND x NCONFIG names of 128 characters
  int64_t nconfig = 1;                       // 15
  std::array<int64_t, 2> ntubes{0, 0};       // 16
  int64_t ntles = 0;                         // 17
  int64_t ivent = 0;                         // 18
  int64_t icotopt = 0;                       // 19
  int64_t iusrfbx = 0;                       // 20
  int64_t nfeeds = 0;                        // 21
  int64_t ncompin = 0;                       // 22
  std::span<int64_t> incomp;                 // 23
  std::span<int64_t> inmap;                  // 24
  int64_t ncompout = 0;                      // 25
  std::span<int64_t> outcomp;                // 26
  std::span<int64_t> outmap;                 // 27: 213 entries
  std::span<int64_t> feedptr;                // 28: NFEEDS + 1
  std::span<int64_t> feedcomp;               // 29: MAXCOMP x NFEEDS (column i: feed i)
  std::span<int64_t> feedbasis;              // 30
  int64_t reserved31 = 0, reserved34 = 0, reserved36 = 0, reserved38 = 0;
  int64_t iwater = 0;                            // 39
  int64_t iphase = 1;                            // 40
  int64_t therm_int = 0;                         // 41
  std::array<int64_t, kIThermLen> itherm{};      // 42
  bool therm_logical = false;                    // 43
  bool reserved_logical = false;                 // 44
  std::array<char, kThermTextLen> therm_text{};  // 45
  std::array<char, 2 * 60> two_texts{};          // 46
  std::array<double, kUConvLen> uconv{};         // 47
  std::array<double, kUConvUsLen> uconvus{};     // 48
  std::span<char> feeddesc;                      // 49: NFEEDS x 12
  int64_t nspec = 0;                             // 50
  std::span<char> specname;                      // 51: NSPEC x 65
  std::span<int64_t> specflag;                   // 52
  std::span<double> specval;                     // 53
  std::span<char> specunit;                      // 54: NSPEC x 16
  int64_t lenunit = 0;                           // 55
  int64_t crlenunit = 0;                         // 56
  int64_t crtimeunit = 0;                        // 57
  std::array<int64_t, kIGenLen> igen{};          // 58
  int64_t std_unit = 0;                          // 59
  int64_t err_unit = 0;                          // 60
  int64_t nerr = 0;                              // 61: the error count, the reader's result
  int64_t path_flag = 0;                         // 62
  std::span<char> spypath;                       // 63: 256 characters
};

// One pass of the configuration reader over the CFG file the record names.
// The outcome is rec.nerr: 0 when the pass succeeded.
void read_cfg(CfgRecord& rec);

}  // namespace zub::config
