// Packing of a composition into the furnace program's component vector, in
// weight percent and the program's own component order.
#pragma once

#include <cstdint>
#include <span>

namespace zub::furnace {

// Vector length L and zero tail T by the component-vector size NSPYRO:
// 13, 124, 128 (and any other size) give L = 128, T = 2; 213 gives L = 213, T = 0.
inline constexpr int64_t kNspyroSmall = 13;
inline constexpr int64_t kNspyroWide = 213;
inline constexpr int64_t kVectorLen = 128;
inline constexpr int64_t kVectorTail = 2;
inline constexpr int64_t kWideVectorLen = 213;
inline constexpr int64_t kWideVectorTail = 0;
// With the 13-component vector, the two source entries after the vector are
// added to these entries.
inline constexpr int64_t kSmallExtraEntry1 = 9;
inline constexpr int64_t kSmallExtraEntry2 = 15;

struct VectorShape {
  int64_t length;
  int64_t tail;
};
VectorShape vector_shape(int64_t nspyro);

// The block's feed: dry weight fractions FDWF (non-water inlet components in
// inlet order), the inlet component numbers, the inlet map (furnace position
// of each inlet component, water included) and the water component number.
struct FeedComposition {
  std::span<const double> fdwf;
  std::span<const int64_t> incomp;
  std::span<const int64_t> inmap;
  int64_t water = 0;
};

// Writes the L + T entries of the vector that starts at destination position
// dest_pos (1-based) of dest: from the feed when source_offset is negative,
// else from the L entries of source after source_offset (an upstream
// section's yields). The L entries are normalised to sum to 100.
//
// A feed component with a positive fraction whose map entry is 0 (or lies
// outside the vector) has no place in the vector: it is left out, and the
// other components are normalised to 100 without it. When the sum S is 0
// there is nothing to normalise: the vector keeps the values it received
// (all 0 for a feed without a positive fraction).
//
// Returns false, writing nothing, when dest cannot hold the vector at dest_pos
// or source does not hold the entries to copy.
bool pack_composition(int64_t nspyro, std::span<double> dest, int64_t dest_pos,
                      std::span<const double> source, int64_t source_offset,
                      const FeedComposition& feed);

}  // namespace zub::furnace
