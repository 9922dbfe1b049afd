// Columns and field widths of the furnace report (columns counted from 1).
#pragma once

#include <cstdint>

namespace zub::report {

inline constexpr int kHeadingColumn = 4;
inline constexpr int kLabelColumn = 8;
inline constexpr int kValueColumn = 32;
inline constexpr int kUnitColumn = 47;
inline constexpr int kValueWidth = 14;  // fixed-point field of a value line
inline constexpr int kValueDecimals = 5;
inline constexpr int kFileNameShown = 14;  // characters of a file name on a name line
// Severity calculation index whose figure is the ethane conversion in percent.
inline constexpr int64_t kEthaneConversionIndex = 1;
// NKIND from which the block has a convection section.
inline constexpr int64_t kWithConvection = 2;

}  // namespace zub::report
