// Steady one-dimensional plug-flow coil: species, energy and momentum balances
// integrated tube after tube on the base steps of the integration-steps input,
// refined where the estimated error exceeds the stated accuracy.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "coil_jacobian.h"
#include "fgeom.h"
#include "kinetics.h"
#include "profile.h"
#include "thermo/thermo.h"

namespace furnace_sim {

// Flows and composition entries below zero by no more than this fraction of
// their stream's total are round-off and count as zero; larger negative values
// are invalid.
inline constexpr double kRoundOffFraction = 1.0e-8;

// The momentum balance -dp/dz (1 - G^2 v / p) = ... of a tube is singular where
// G^2 v / p reaches 1: the flow chokes, and no steady flow leaves the tube at a
// lower pressure. Before the singularity the pressure gradient grows without
// bound, and a fixed grid would step across it to a rising pressure. States
// with G^2 v / p at or above this limit count as choked.
inline constexpr double kChokeMach2 = 0.95;

// The accuracy the coil states for its outputs: the estimated discretisation
// error of the outlet temperature (K), of the outlet pressure (relative) and of
// every yield (wt % of the hydrocarbon feed). The grid is refined until the
// estimate is within these, or the result says it is not.
inline constexpr double kAccuracyT = 0.05;
inline constexpr double kAccuracyP = 1.0e-4;
inline constexpr double kAccuracyYield = 0.01;

// A tube's grid is refined by halving base steps, each at most this many times
// (64 substeps of a base step).
inline constexpr int kMaxRefinement = 6;

// Sets the entries of v that are negative by round-off (relative to the sum of
// the magnitudes of v) to zero. Returns false, leaving them, if an entry is
// negative beyond round-off or not finite.
bool clip_round_off(std::span<double> v);

// A SUNDIALS call of the integrator that failed: a fault of the program (the
// routine's internal-error status), with the routine's name and its flag.
class SundialsError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Throw SundialsError naming the routine for an ARKODE flag below zero, a
// SUNDIALS flag other than zero, or a null result of an allocation.
void check_arkode(int flag, const char* routine);
void check_sundials(int flag, const char* routine);
void check_allocated(const void* p, const char* routine);

// Vector orders of the routine kinds.
enum class VectorOrder { k130_usrrad, k130, k213 };

// The components the model carries: the scheme's species (they react), water,
// and one inert group per database component of the other positions. Each
// position of the furnace program's component vector belongs to one of them.
struct ComponentSet {
  std::vector<std::size_t> db;          // database index of each model component
  std::size_t n_react = 0;              // model components 0 .. n_react-1 react
  std::size_t water = 0;                // model component of water
  std::vector<int> of_position;         // model component of each position (0-based), -1 none
  std::vector<bool> reacting_position;  // position carries the scheme species' production
  std::size_t positions() const { return of_position.size(); }
  std::size_t size() const { return db.size(); }

  static ComponentSet build(VectorOrder order, const Scheme& scheme, const thermo::Database& db);
};

struct CoilInputs {
  std::vector<double> mass;   // kg/s per model component (water = steam)
  double t_in = 0.0;          // K
  double p_in = 0.0;          // Pa
  double t_wall = 0.0;        // K (radiant wall, or flue gas in coefficient mode)
  double steps = 10.0;        // integration-steps input
  double flux_profile = 0.1;  // scales the flux-shape deviation
  double heat_transfer = 1.0, fouling = 1.0, coke_conductivity = 1.0, coking = 1.0;
  double friction = 1.0;
  std::vector<double> coke;  // m, per tube
};

// The grid of a coil: per tube, the refinement level of each base step (the
// step is split into 2^level equal substeps). Empty: every tube on its base
// steps.
struct CoilGrid {
  std::vector<std::vector<int>> levels;
  bool operator==(const CoilGrid&) const = default;
  // Step sizes (m) of tube k of length `length` on `base` base steps.
  std::vector<double> steps(std::size_t k, double length, long base) const;
};

// Estimated discretisation errors of a coil's outputs.
struct CoilAccuracy {
  double t_out = 0.0;  // K
  double p_out = 0.0;  // relative
  double yield = 0.0;  // wt % of the hydrocarbon feed, the largest of any component
  bool within() const {
    return t_out <= kAccuracyT && p_out <= kAccuracyP && yield <= kAccuracyYield;
  }
};

struct CoilOptions {
  bool isothermal = false;  // hold T at t_in (no heat balance)
  bool pressure_drop = true;
  // A grid to use as it is (not chosen from the inputs), e.g. the one of a
  // base point for its neighbours.
  const CoilGrid* grid = nullptr;
  // Where to keep the states of the grid points (none: not kept).
  CoilRecord* record = nullptr;
};

struct TubeResult {
  double t_out = 0.0, p_out = 0.0;  // K, Pa
  double max_tmt = 0.0;             // K, outer metal surface
  double max_flux = 0.0;            // W/m2, outer surface
  double mean_flux = 0.0;           // W/m2, outer surface
  double max_coking = 0.0;          // m/s of coke growth
  double outlet_tmt = 0.0, outlet_flux = 0.0;
};

struct CoilResult {
  std::vector<double> mass;  // kg/s per model component at the outlet
  std::vector<TubeResult> tubes;
  double heat_absorbed = 0.0;  // W: outlet minus inlet enthalpy flow
  double heat_input = 0.0;     // W: integral of the heat flow through the wall
  double residence = 0.0;      // s
  double tl_dp = 0.0;          // Pa, transfer line
  double outer_area = 0.0;     // m2
  long steps = 0, rhs = 0;
  bool subdivided = false;  // a step had to be split to converge
  CoilGrid grid;            // the grid the fixed-step stepper used
  CoilAccuracy accuracy;    // its estimated errors
  double radicals = 0.0;    // kg/s of radicals at the coil outlet, gone to their molecules
};

// Enthalpy flow (W) of a stream of model components at t (K) and p (Pa):
// ideal-gas enthalpies with the formation enthalpies of the database.
double enthalpy_flow(const thermo::Database& db, const ComponentSet& cs,
                     std::span<const double> mass, double t);

class CoilModel {
 public:
  CoilModel(const CoilData& data, const thermo::Database& db, VectorOrder order);
  ~CoilModel();
  CoilModel(const CoilModel&) = delete;
  CoilModel& operator=(const CoilModel&) = delete;

  const CoilData& data() const { return m_data; }
  const Scheme& scheme() const { return m_scheme; }
  const ComponentSet& components() const { return m_cs; }
  // The database of the model components: the host's, followed by the
  // scheme's intermediates (radicals) where it has any.
  const thermo::Database& database() const { return m_db; }
  const Transport& transport() const { return m_transport; }

  // Throws std::invalid_argument for inputs outside the model's domain and
  // std::runtime_error when the integration fails.
  CoilResult run(const CoilInputs& in, const CoilOptions& opt = {});

  // The results of run() and their derivatives along directions of the
  // inputs (each the change of every input per unit of the direction; its
  // integration steps unused), by tangent-linear integration of the same
  // steps: the derivatives of the discrete results (the right-hand side's in
  // closed form; the Newton matrix's own derivative, a term near 1e-5 of the
  // derivatives, by differences of them). The results are those of run().
  // The grid is the one run() chooses for `in`, or opt.grid when given; its
  // refined steps are differentiated as they are. Returns false, with no
  // tangents, when a tube's stepper failed on the grid (the robust stepper's
  // grids are not differentiated) or a derivative could not be formed.
  bool run_with_tangents(const CoilInputs& in, std::span<const CoilInputs> dirs, CoilResult& res,
                         std::vector<CoilResult>& tangents, const CoilOptions& opt = {});

  // For tests of the closed-form linearisation, at grid point `point` of the
  // profile `rec` of a run with the inputs `in` (its flows, temperature,
  // pressure and residence time as the scaled state): the linearisation with
  // columns for the fixed components `listed`; and the right-hand side there
  // followed by the three wall values, with the scaled state changed by dy
  // (n_react + 4 entries), the tube parameters by dpar (kRhsParams) and the
  // fixed flows by dfixed (kmol/s per model component). `columns` picks the
  // parameter and mixing columns formed.
  RhsLinear linearisation_at(const CoilInputs& in, const CoilRecord& rec, std::size_t point,
                             std::span<const std::size_t> listed,
                             const RhsColumns& columns = RhsColumns::all());
  std::vector<double> rhs_at(const CoilInputs& in, const CoilRecord& rec, std::size_t point,
                             std::span<const double> dy, std::span<const double> dpar,
                             std::span<const double> dfixed);
  // The linearisation's products along directions at the same point
  // (RhsLinearisation::evaluate_along): out = J dY + F_p dP (n_react + 4 rows
  // of dirs.stride columns) and with wall_out the wall values' (3 rows).
  void tangents_along_at(const CoilInputs& in, const CoilRecord& rec, std::size_t point,
                         std::span<const std::size_t> listed, const RhsDirections& dirs,
                         const double* dy, double* out, double* wall_out);

  // The transfer line's pressure drop (Pa) for the coil outlet's flows (kg/s
  // per model component) and their total, temperature (K) and pressure (Pa).
  double transfer_line_drop(std::span<const double> mass_out, double mass, double t_out,
                            double p_out, double friction) const;

  struct Impl;

 private:
  bool run_impl(const CoilInputs& in, const CoilOptions& opt, std::span<const CoilInputs> dirs,
                CoilResult& res, std::vector<CoilResult>* tangents);
  // One pass over the coil on `grid`.
  bool run_pass(const CoilInputs& in, const CoilOptions& opt, const CoilGrid& grid,
                std::span<const CoilInputs> dirs, CoilResult& res,
                std::vector<CoilResult>* tangents);

  CoilData m_data;
  Scheme m_scheme;
  // The host database followed by the scheme's intermediates (none: the host's).
  std::unique_ptr<const thermo::Database> m_own_db;
  const thermo::Database& m_db;
  Transport m_transport;
  ComponentSet m_cs;
  // The molecules each radical of the scheme goes to at the coil outlet:
  // (model component, share of the radical's mass).
  std::vector<std::pair<std::size_t, std::vector<std::pair<std::size_t, double>>>> m_quench;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace furnace_sim
