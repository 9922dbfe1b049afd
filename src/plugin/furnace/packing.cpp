#include "furnace/packing.h"

#include <algorithm>
#include <cstddef>

namespace zub::furnace {

VectorShape vector_shape(int64_t nspyro) {
  if (nspyro == kNspyroWide) return {kWideVectorLen, kWideVectorTail};
  return {kVectorLen, kVectorTail};
}

bool pack_composition(int64_t nspyro, std::span<double> dest, int64_t dest_pos,
                      std::span<const double> source, int64_t source_offset,
                      const FeedComposition& feed) {
  const VectorShape shape = vector_shape(nspyro);
  const int64_t used = shape.length + shape.tail;
  if (dest_pos < 1 || dest_pos - 1 + used > static_cast<int64_t>(dest.size())) return false;
  const bool from_feed = source_offset < 0;
  if (!from_feed) {
    const int64_t needed = source_offset + shape.length + (nspyro == kNspyroSmall ? 2 : 0);
    if (needed > static_cast<int64_t>(source.size())) return false;
  }

  // v(e), e = 1 .. L + T, is dest(dest_pos + e - 1).
  std::span<double> v =
      dest.subspan(static_cast<std::size_t>(dest_pos - 1), static_cast<std::size_t>(used));
  std::fill(v.begin(), v.end(), 0.0);
  double sum = 0.0;

  if (from_feed) {
    // Water's place among the inlet components: the first match, else after
    // the last. The FDWF values belong to the other components, in order.
    const auto ncompin = static_cast<int64_t>(std::min(feed.incomp.size(), feed.inmap.size()));
    int64_t water_at = ncompin;
    for (int64_t k = 0; k < ncompin; ++k) {
      if (feed.incomp[static_cast<std::size_t>(k)] == feed.water) {
        water_at = k;
        break;
      }
    }
    std::size_t next = 0;
    for (int64_t k = 0; k < ncompin; ++k) {
      if (k == water_at) continue;
      if (next >= feed.fdwf.size()) break;
      const double w = feed.fdwf[next++];
      const int64_t entry = feed.inmap[static_cast<std::size_t>(k)];
      // v(map(k)) += 100 w; S += w, for w > 0 with a place in the vector
      if (w > 0.0 && entry >= 1 && entry <= shape.length) {
        v[static_cast<std::size_t>(entry - 1)] += 100.0 * w;
        sum += w;
      }
    }
  } else {
    // v(e) = source(offset + e), e = 1 .. L; S = sum / 100
    const auto from = source.subspan(static_cast<std::size_t>(source_offset));
    for (int64_t e = 0; e < shape.length; ++e) {
      v[static_cast<std::size_t>(e)] = from[static_cast<std::size_t>(e)];
      sum += from[static_cast<std::size_t>(e)];
    }
    sum /= 100.0;
    if (nspyro == kNspyroSmall) {
      // v(9) += source(offset + L + 1); v(15) += source(offset + L + 2)
      const double extra1 = from[static_cast<std::size_t>(shape.length)];
      const double extra2 = from[static_cast<std::size_t>(shape.length + 1)];
      v[static_cast<std::size_t>(kSmallExtraEntry1 - 1)] += extra1;
      v[static_cast<std::size_t>(kSmallExtraEntry2 - 1)] += extra2;
      sum += (extra1 + extra2) / 100.0;
    }
  }

  // v(e) = v(e) / S, e = 1 .. L: the vector sums to 100 weight percent.
  if (sum != 0.0) {
    for (int64_t e = 0; e < shape.length; ++e) v[static_cast<std::size_t>(e)] /= sum;
  }
  return true;
}

}  // namespace zub::furnace
