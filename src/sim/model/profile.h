// The coil's states on its integration grid, and those of the exchangers
// after it on theirs, kept while a calculation runs when the caller asks for
// them, and the profile table the furnace program hands out (one row per grid
// point, in the furnace program's units).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace furnace_sim {

class CoilModel;
struct CoilInputs;

// What the coil model records at each grid point of the grid that was kept
// (model units: m, K, Pa, W/m2, m/s, s, m/s of coke growth). Each tube
// starts with its inlet point, so a tube boundary appears twice: as the
// outlet of one tube and the inlet of the next, with its own wall values.
// What the exchanger model records along one exchanger (model units), on its
// fixed grid: each zone from its inlet point to its outlet point, so that a
// zone boundary appears twice (with each zone's own coke and wall values).
struct ExchangerRecord {
  struct Point {
    std::size_t zone = 0;       // 0-based
    double z = 0.0;             // m from the exchanger's inlet
    double t = 0.0;             // gas
    double t_gas_wall = 0.0;    // gas-side surface: of the coke, when there is coke
    double t_water_wall = 0.0;  // outer metal surface, under the boiling water
    double flux = 0.0;          // W/m2 of the outer surface
    double p = 0.0, velocity = 0.0;
    double residence = 0.0;  // s from the exchanger's inlet
    double coke = 0.0;       // m, the zone's
    double coking = 0.0;     // m/s, the zone's rate (at its mean gas-side wall temperature)
  };
  int number = 0;                    // exchanger number, from 1
  const CoilModel* model = nullptr;  // whose components `mass` counts
  std::vector<double> mass;          // kg/s per model component at the inlet (it does not react)
  std::vector<Point> points;
};

struct CoilRecord {
  struct Point {
    std::size_t tube = 0;  // 0-based
    double z = 0.0;        // m along the developed length from the coil inlet
    double t = 0.0, t_inner = 0.0, t_metal = 0.0;  // gas, inner metal surface, outer metal
    double flux = 0.0;                             // outer surface
    double p = 0.0, velocity = 0.0, residence = 0.0;
    double coking = 0.0, coke = 0.0;  // growth rate, thickness
  };
  std::size_t n_react = 0;  // reacting components of the model
  std::vector<Point> points;
  std::vector<double> flows;  // kg/s of the reacting components, n_react per point
  // The exchangers calculated after the coil, in the order of their numbers.
  std::vector<ExchangerRecord> exchangers;

  void clear(std::size_t reacting) {
    n_react = reacting;
    points.clear();
    flows.clear();
    exchangers.clear();
  }
  // Keep an exchanger's record, replacing one of the same number.
  void keep_exchanger(ExchangerRecord x);
  // Drop the points from `n` on (a failed attempt at a tube).
  void truncate(std::size_t n) {
    points.resize(n);
    flows.resize(n * n_react);
  }
};

// Conversion of the feed's cracked components, wt %: their inlet mass that is
// gone at `mass` (kg/s per model component; only the reacting ones are read).
double feed_conversion(std::size_t n_react, std::span<const double> in_mass,
                       std::span<const double> mass);

// Columns of a profile row (0-based), as the furnace program's profile
// routine lays them out. The coil's rows come first, then each exchanger's
// (section t for exchanger t), whose columns read:
//   length      m from the exchanger's own inlet (each exchanger starts at 0)
//   inner wall  the gas-side surface (of the coke, when there is coke): the
//               temperature of the exchanger's wall-temperature result and
//               of its coking rate
//   outer metal the water-side surface of the tube metal
//   flux        on the outer surface, as for the coil
//   residence   s from the exchanger's own inlet
//   conversion, yields: the exchanger's inlet values (it does not react);
//               conversion NaN when the exchanger's data file is not the
//               coil's (no common feed to count it from)
//   coke        the zone's thickness; coking rate the zone's (the model
//               computes one per zone), on every row of the zone
enum ProfileColumn : std::size_t {
  kProfSection = 0,  // 0 the coil, t for exchanger t
  kProfTube,         // tube of the coil (exchanger: zone), from 1
  kProfLength,       // m
  kProfGasTemp,      // C
  kProfInnerWallTemp,
  kProfOuterMetalTemp,
  kProfFlux,        // kcal/(h m2), outer surface
  kProfPressure,    // kg/cm2 absolute
  kProfVelocity,    // m/s
  kProfResidence,   // s
  kProfConversion,  // wt %
  kProfYieldFirst,  // yields of the main products, wt % of the dry effluent
  kProfCokeThickness = kProfYieldFirst + 8,  // mm
  kProfCokingRate,                           // mm per 30 days
  kProfColumns
};

// The main products whose yields the profile carries, in column order.
extern const char* const kProfileProducts[8];

// The table of a recorded coil calculation and the exchangers after it: rows
// of kProfColumns values.
std::vector<double> coil_profile_table(const CoilModel& m, const CoilInputs& in,
                                       const CoilRecord& rec);

}  // namespace furnace_sim
