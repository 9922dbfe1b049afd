// Process-wide state of the block layout: the boiler-water bookkeeping beside
// the exported table ZUB_TLEWATER, and the block's unit label table.
#pragma once

#include <array>
#include <cstdint>

#include "layout/constants.h"

namespace zub::layout {

// Exchanger choice of a boiler-water entry.
inline constexpr int kNoExchanger = 0;  // 1 ... 3 one exchanger
inline constexpr int kAllExchangers = 4;
// Quantities of the table: 1 temperature, 2 pressure, 3 rate; 0 none yet.
inline constexpr int kNoQuantity = 0;
inline constexpr int kQuantities = 3;

struct BoilerWater {
  // given[k - 1][q - 1]: a prefixed entry set TW(k, q) in this block definition.
  std::array<std::array<bool, kQuantities>, kMaxExchangers> given{};
  // The exchanger of the most recent boiler-water entry or prefixed exchanger
  // SPEC of this block definition.
  int exchanger = kNoExchanger;
  // The quantity of the most recent boiler-water entry that named one; kept for
  // the whole process.
  int quantity = kNoQuantity;
};

struct LayoutState {
  BoilerWater water;
  // The unit label table written by the block unit definitions.
  std::array<std::array<char, kUnitLabelLen>, kUnitLabelCount> unit_labels{};
  // The conversion record the unit definitions share.
  int64_t unit_record = 0;
};

LayoutState& layout_state();

// TW(k, q) of ZUB_TLEWATER, k and q from 1.
double& boiler_water(int k, int q);

}  // namespace zub::layout
