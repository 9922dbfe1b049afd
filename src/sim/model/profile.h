// The coil's states on its integration grid, kept while a calculation runs
// when the caller asks for them, and the profile table the furnace program
// hands out (one row per grid point, in the furnace program's units).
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

  void clear(std::size_t reacting) {
    n_react = reacting;
    points.clear();
    flows.clear();
  }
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
// routine lays them out.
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

// The table of a recorded coil calculation: rows of kProfColumns values.
std::vector<double> coil_profile_table(const CoilModel& m, const CoilInputs& in,
                                       const CoilRecord& rec);

}  // namespace furnace_sim
