// Furnace data files: one coil (tubes in series) with its firebox side, its
// coke model and up to three transfer-line exchangers.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "datafile/datafile.h"

namespace furnace_sim {

// A fault of a data file of the furnace program: "FILE, line N: what".
using DataFileError = datafile::InputError;

// Largest STEPS_PER_UNIT. The cost of a coil call grows in proportion to it,
// and a solve calls the coil many times (the derivatives of kinds 5 and 6 once
// per difference): the ethane example solves in about 4 s at 100.
inline constexpr int kMaxStepsPerUnit = 100;

// Firebox side of the coil: radiation from the wall at the radiant wall
// temperature, or an overall coefficient against it (a convection section).
enum class FireboxMode { radiation, coefficient };

struct Tube {
  double length = 0.0;          // m
  double inner_diameter = 0.0;  // m
  double wall = 0.0;            // m
  int bends = 0;                // U-bends charged to this tube
  double bend_radius = 0.0;     // m (centre line)
};

struct Exchanger {
  bool present = false;
  int tubes = 0;                     // parallel tubes per coil
  double length = 0.0;               // m
  double inner_diameter = 0.0;       // m
  double wall = 0.0;                 // m
  double metal_conductivity = 40.0;  // W/(m K)
  double h_outside = 0.0;            // boiling-water coefficient, W/(m2 K)
  int zones = 1;                     // coke zones along the tubes
  double coking_a = 0.0;             // kg/(m2 s) per (kmol/m3)^order
  double coking_e = 0.0;             // kJ/mol
};

struct CoilData {
  std::filesystem::path file;
  std::string name;
  std::filesystem::path kinetics;  // resolved path of the kinetic scheme
  std::vector<Tube> tubes;
  double metal_conductivity = 28.0;  // W/(m K)
  FireboxMode firebox = FireboxMode::radiation;
  double emissivity = 0.85;          // radiation mode
  double firebox_coefficient = 0.0;  // W/(m2 K), coefficient mode
  double outside_fouling = 0.0;      // m2 K/W on the outer surface
  // Flux shape: pairs (fraction of coil length, deviation per unit of the
  // flux-profile parameter), increasing in the fraction, first 0, last 1.
  std::vector<std::array<double, 2>> flux_shape;
  double coke_density = 1400.0;    // kg/m3
  double coke_conductivity = 6.0;  // W/(m K)
  std::string coke_precursor = "ETHYLENE";
  int coke_precursor_line = 0;  // line of COKE_PRECURSOR in the file (0: not given)
  double coke_order = 1.0;
  double coking_a = 0.0;    // kg/(m2 s) per (kmol/m3)^order
  double coking_e = 118.0;  // kJ/mol
  int steps_per_unit = 2;   // grid steps per unit of the integration-steps input
  double tl_length = 0.0;   // transfer line, m (0: none)
  double tl_diameter = 0.0;
  std::array<Exchanger, 3> exchangers{};

  double coil_length() const;
};

// Reads a furnace data file. Kinetic-scheme names resolve against the file's
// directory, then data/kinetics. Throws DataFileError with a message naming
// the file and line: also for a file that is not a regular file, is too large
// or has too long a line.
CoilData read_coil_data(const std::filesystem::path& file);

// Directory of the shipped data (kinetic schemes, component tables).
std::filesystem::path data_directory();

}  // namespace furnace_sim
