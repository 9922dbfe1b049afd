// Packing of a feed or an upstream section's yields into the furnace
// program's component vector.
#include "furnace/packing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace bridge_test {
namespace {

using zub::furnace::FeedComposition;
using zub::furnace::pack_composition;

constexpr double kSentinel = -99.0;
constexpr int64_t kWater = 19;

// A destination array with room before and after the vector, filled with a
// sentinel so that every write shows.
struct Dest {
  std::vector<double> v;
  int64_t pos;
  explicit Dest(int64_t pos_ = 3, std::size_t size = 230) : v(size, kSentinel), pos(pos_) {}
  double entry(int64_t e) const { return v[static_cast<std::size_t>(pos - 1 + e - 1)]; }
  // Entries of the vector that differ from 0, as (entry, value).
  std::vector<std::pair<int64_t, double>> nonzero(int64_t length) const {
    std::vector<std::pair<int64_t, double>> out;
    for (int64_t e = 1; e <= length; ++e) {
      if (entry(e) != 0.0) out.emplace_back(e, entry(e));
    }
    return out;
  }
};

// Inlet components (numbers), their furnace positions and their fractions
// (for the non-water ones, in order).
struct Feed {
  std::vector<int64_t> incomp, inmap;
  std::vector<double> fdwf;
  FeedComposition view() const { return {fdwf, incomp, inmap, kWater}; }
};

TEST(Packing, FeedCases) {
  using Entries = std::vector<std::pair<int64_t, double>>;
  struct Case {
    const char* what;
    Feed feed;
    Entries expected;
  };
  const Case cases[] = {
      {"one component of fraction 1", {{4}, {5}, {1.0}}, {{5, 100.0}}},
      {"water skipped, fractions paired with the others in order",
       {{4, kWater, 7}, {5, 126, 8}, {0.25, 0.75, 0.3}},
       {{5, 25.0}, {8, 75.0}}},
      {"fractions of 0 or below add nothing and are not in S",
       {{4, 7, 8}, {5, 8, 9}, {0.5, 0.0, -0.2}},
       {{5, 100.0}}},
      {"two components on one entry add up",
       {{4, 7, 8}, {5, 5, 9}, {0.2, 0.2, 0.6}},
       {{5, 40.0}, {9, 60.0}}},
      {"no water among the inlet components",
       {{4, 7}, {2, 3}, {0.4, 0.1, 0.5}},
       {{2, 80.0}, {3, 20.0}}},
      {"map entry 0: left out, the rest normalised", {{4, 7}, {0, 3}, {0.5, 0.5}}, {{3, 100.0}}},
      {"map entry beyond the vector: left out", {{4, 7}, {129, 3}, {0.5, 0.5}}, {{3, 100.0}}},
      {"no positive fraction: S is 0, the vector stays 0", {{4, 7}, {2, 3}, {0.0, -1.0}}, {}},
  };
  for (const Case& k : cases) {
    Dest d;
    ASSERT_TRUE(pack_composition(124, d.v, d.pos, {}, -1, k.feed.view())) << k.what;
    const auto got = d.nonzero(128);
    ASSERT_EQ(got.size(), k.expected.size()) << k.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, k.expected[i].first) << k.what;
      EXPECT_NEAR(got[i].second, k.expected[i].second, 1e-12) << k.what;
    }
    for (double x : d.v) EXPECT_FALSE(std::isnan(x)) << k.what;
  }
}

// The entries used: L + T from the destination position, nothing around them;
// the tail entries are 0.
TEST(Packing, LengthAndTail) {
  struct Case {
    int64_t nspyro, length, tail;
  };
  const Case cases[] = {{13, 128, 2}, {124, 128, 2}, {128, 128, 2}, {213, 213, 0}, {50, 128, 2}};
  const Feed feed{{4}, {1}, {1.0}};
  for (const Case& k : cases) {
    Dest d(4);
    ASSERT_TRUE(pack_composition(k.nspyro, d.v, d.pos, {}, -1, feed.view()));
    const auto used = static_cast<std::size_t>(k.length + k.tail);
    for (std::size_t i = 0; i < d.v.size(); ++i) {
      const bool inside = i >= 3 && i < 3 + used;
      if (!inside) {
        EXPECT_EQ(d.v[i], kSentinel) << k.nspyro << " at " << i;
      }
    }
    EXPECT_EQ(d.entry(1), 100.0);
    for (int64_t e = 2; e <= k.length + k.tail; ++e) EXPECT_EQ(d.entry(e), 0.0);
  }
}

// An upstream section's yields: the L entries after the offset, normalised;
// with 13 components the two entries after them go to entries 9 and 15.
TEST(Packing, FromUpstreamYields) {
  std::vector<double> source(300, 0.0);
  const int64_t offset = 10;
  source[offset + 0] = 30.0;    // entry 1
  source[offset + 8] = 10.0;    // entry 9
  source[offset + 127] = 40.0;  // entry 128
  source[offset + 128] = 15.0;  // after the vector
  source[offset + 129] = 5.0;

  Dest wide;
  ASSERT_TRUE(pack_composition(124, wide.v, wide.pos, source, offset, {}));
  EXPECT_DOUBLE_EQ(wide.entry(1), 30.0 / 0.8);
  EXPECT_DOUBLE_EQ(wide.entry(9), 10.0 / 0.8);
  EXPECT_DOUBLE_EQ(wide.entry(128), 40.0 / 0.8);
  EXPECT_EQ(wide.entry(129), 0.0);

  Dest small;
  ASSERT_TRUE(pack_composition(13, small.v, small.pos, source, offset, {}));
  EXPECT_DOUBLE_EQ(small.entry(9), 25.0);  // (10 + 15) / 1.0
  EXPECT_DOUBLE_EQ(small.entry(15), 5.0);
  double sum = 0.0;
  for (int64_t e = 1; e <= 128; ++e) sum += small.entry(e);
  EXPECT_DOUBLE_EQ(sum, 100.0);

  std::vector<double> zeros(300, 0.0);
  Dest none;
  ASSERT_TRUE(pack_composition(213, none.v, none.pos, zeros, 0, {}));
  for (int64_t e = 1; e <= 213; ++e) ASSERT_EQ(none.entry(e), 0.0);
}

// A destination or source too short for the vector: nothing is written.
TEST(Packing, RefusesArraysTooShort) {
  const Feed feed{{4}, {1}, {1.0}};
  Dest d(3, 131);  // 128 + 2 entries need positions 3 .. 132
  EXPECT_FALSE(pack_composition(124, d.v, d.pos, {}, -1, feed.view()));
  Dest at0(0);
  EXPECT_FALSE(pack_composition(124, at0.v, at0.pos, {}, -1, feed.view()));
  Dest ok(3, 132);
  EXPECT_TRUE(pack_composition(124, ok.v, ok.pos, {}, -1, feed.view()));
  std::vector<double> source(129, 1.0);  // 13 components need L + 2 after the offset
  Dest s;
  EXPECT_FALSE(pack_composition(13, s.v, s.pos, source, 0, {}));
  for (double x : d.v) EXPECT_EQ(x, kSentinel);
  for (double x : s.v) EXPECT_EQ(x, kSentinel);
}

}  // namespace
}  // namespace bridge_test
