// The coil's right-hand side with its derivatives in closed form: the
// Jacobian in the state (flows, temperature, pressure), the derivatives in the
// tube's parameters (wall temperature, heat-transfer, coking, friction and
// flux-profile factors, coked radius, flow area, wall and fouling
// resistances, bend term, total mass flow) and in the fixed components' flows,
// and the same for the wall values of the point (metal temperature, flux,
// coking rate). The tangent-linear integration applies them to all its
// directions at once as matrix products.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "coil_properties.h"
#include "kinetics.h"

namespace furnace_sim {

// The tube parameters the right-hand side reads, as indices of RhsLinear::jp.
enum RhsParam : std::size_t {
  kParTWall,
  kParHeatTransfer,
  kParCoking,
  kParFriction,
  kParFluxProfile,
  kParRc,
  kParArea,
  kParRWall,
  kParRFoul,
  kParBend,
  kParMassTotal,
  kRhsParams
};

// What the right-hand side reads that a coil call does not change.
struct RhsModel {
  const Scheme* scheme = nullptr;
  const Transport* transport = nullptr;
  const std::vector<std::size_t>* db = nullptr;  // database index per model component
  const std::vector<SpeciesPolynomials>* poly = nullptr;
  const std::vector<double>* mw = nullptr;
  const std::vector<double>* sqrt_mw = nullptr;
  std::size_t n_react = 0;
  double fs = 1.0, qs = 1.0;  // state scales of the flows and the heat integral
  bool isothermal = false, pressure_drop = true;
  bool coefficient = false;  // firebox by a transfer coefficient (else radiation)
  double firebox_coefficient = 0.0, emissivity = 0.0;
  bool coking = false;  // a coke precursor and a coking rate
  std::size_t precursor = 0;
  double coking_a = 0.0, coking_e = 0.0, coke_order = 1.0, coke_density = 1.0;
};

// The tube and position: parameters, fixed flows (kmol/s per model component),
// the fixed components with a flow, the outer radius and the flux-shape
// deviation at the position (phi = exp(flux_profile shape)).
struct RhsPoint {
  std::array<double, kRhsParams> par{};
  const double* fixed_moles = nullptr;
  const std::vector<std::size_t>* present = nullptr;
  double r_o = 0.0;
  double shape = 0.0;
};

// A fixed component's flow enters the right-hand side only through the total
// molar flow and the mixing sums (heat-capacity flow, viscosity and
// conductivity numerators, weights): the derivative in its flow F_j is
//   sum_c B_cj df/dS_c,  B_j = (1, cp_j, sqrt(M_j) mu_j, sqrt(M_j) k_j, sqrt(M_j)).
inline constexpr std::size_t kMixChannels = 5;

// The right-hand side and its derivatives at a state, all in the scaled state
// (flows / fs, T / 1000 K, p / 1e5 Pa, heat integral / qs, residence time).
// Rows: the n = n_react + 4 state equations; columns of jx: the n_react flows,
// T and p (nothing depends on the heat integral or the residence time).
struct RhsLinear {
  std::size_t n = 0, nx = 0;
  std::vector<double> f;   // n
  std::vector<double> jx;  // n x nx, column-major
  std::vector<double> jp;  // n x kRhsParams, column-major
  std::vector<double> jg;  // n x kMixChannels, column-major: df/dS_c
  std::vector<double> bn;  // kMixChannels x (fixed components listed): B_j
  // The wall values (outer metal temperature K, outer flux W/m2, coking m/s)
  // and their derivatives, 3 rows of the same columns.
  std::array<double, 3> wall{};
  std::vector<double> px, pp, pg;
};

// The columns a caller reads besides jx (and px): the parameters' of jp (pp)
// that it marks, and jg, bn (pg) when channels is set. Those it does not read
// are left at zero; the others have the same values either way.
struct RhsColumns {
  std::array<bool, kRhsParams> par{};
  bool channels = false;
  static RhsColumns all() {
    RhsColumns c;
    c.par.fill(true);
    c.channels = true;
    return c;
  }
};

// The changes along a set of directions of what the right-hand side reads
// besides the state: the tube's parameters and the fixed components' flows.
// Blocks are row-major with `stride` columns, the directions first; the
// columns after them are left at zero.
struct RhsDirections {
  std::size_t cols = 0, stride = 0;
  const double* par = nullptr;   // kRhsParams x stride
  const double* flow = nullptr;  // (fixed components listed) x stride, kmol/s; or none
};

// Evaluates the right-hand side at the scaled state ys and its derivatives,
// with columns of jn for the fixed components `listed` (whether or not they
// have a flow). With wall false the wall values are left out.
class RhsLinearisation {
 public:
  explicit RhsLinearisation(const RhsModel& model);
  void evaluate(const RhsPoint& p, const double* ys, std::span<const std::size_t> listed, bool wall,
                RhsLinear& out, const RhsColumns& columns = RhsColumns::all());
  // The derivatives along directions alone, without the matrices:
  //   out = J dY + F_p dP  (n x stride; dY the first nx rows of an n x stride
  // block, dP the directions' changes dirs), and with wall_out the wall
  // values' the same way (3 x stride). Each direction's state, parameter and
  // fixed-flow changes form one combined column that every row is evaluated
  // on once. values gets f (and with wall_out the wall values) as evaluate
  // gives them; its matrices are left as they are.
  void evaluate_along(const RhsPoint& p, const double* ys, std::span<const std::size_t> listed,
                      const RhsDirections& dirs, const double* dy, double* out, double* wall_out,
                      RhsLinear& values);
  // The reacting species' cp, h and g at temperature t as the right-hand side
  // has just formed them (the same polynomials, from the same ln t), and
  // when given the steps' rate constants kf_t and the reversible ones'
  // equilibrium constants kc_t (the same formulas from the same g), and the
  // model components' viscosities mu_t (NaN where not formed; the same
  // formula from the same ln(T / 1000 K)): an evaluation at that temperature
  // takes them instead of computing them again. The last kHanded
  // temperatures are kept.
  void take_species(double t, const double* cp_t, const double* h_t, const double* g_t,
                    const double* kf_t = nullptr, const double* kc_t = nullptr,
                    const double* mu_t = nullptr);

 private:
  // What evaluate_along fills instead of the matrices.
  struct Along {
    const RhsDirections* dirs = nullptr;
    const double* dy = nullptr;
    double* out = nullptr;
    double* wall_out = nullptr;
  };
  void run(const RhsPoint& p, const double* ys, std::span<const std::size_t> listed, bool wall,
           RhsLinear& out, const RhsColumns& columns, const Along* along);

  const RhsModel& m;
  std::size_t nr = 0, nrx = 0, nc = 0;
  // Scratch per species: flows, concentrations, cp, h, g, cp', rates and
  // their derivatives (drdc row-major nrx x nr, drdt), production, the
  // production's derivative in the concentrations (nr x nr), properties
  // (mu, mu', k, k') per model component.
  std::vector<double> f, c, cp, h, g, dcp, r, drdc, drdt, dF, a, ac, mu, dmu, kk, dkk;
  std::vector<double> a_t;        // production's derivative in T at fixed concentrations
  std::vector<double> dF_col;     // production's derivative along one column
  std::vector<double> fcp, fdcp;  // cp and cp' of the fixed components
  std::vector<double> dC_dir;     // the concentrations' change along one direction
  std::vector<std::vector<std::size_t>> rate_species;
  // The temperature of the values above that depend on it alone (cp, h, g,
  // cp', the properties, the rate and equilibrium constants) and its
  // logarithms; per fixed component, whether its values are of m_t.
  double m_t = std::numeric_limits<double>::quiet_NaN(), m_log_t = 0.0, m_ln_t1000 = 0.0;
  // The flux-shape factor's exponent and value of the last evaluation.
  double m_phi_arg = std::numeric_limits<double>::quiet_NaN(), m_phi = 1.0;
  std::vector<double> m_kf, m_dkf, m_kc, m_dlnkc, m_fixed_t;
  // The values handed over by take_species(): per slot its temperature, cp,
  // h, g (3 nr entries), kf, kc (2 nrx entries, where m_hand_rates says
  // they were given) and mu (where m_hand_visc says so), the slot the next
  // one fills.
  static constexpr std::size_t kHanded = 2;
  std::array<double, kHanded> m_hand_t{std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::quiet_NaN()};
  std::array<bool, kHanded> m_hand_rates{}, m_hand_visc{};
  std::vector<double> m_hand, m_hand_k, m_hand_mu;  // m_hand_mu: nc per slot
  std::size_t m_hand_next = 0;
};

// Block operations on matrices of tangents (row-major, one row per state
// component, one column per direction, `cols` columns).
// out = A X (+ out when add), A n x nx column-major with leading dimension n,
// X the first nx rows of a row-major block.
void block_product(const double* a, std::size_t n, std::size_t nx, const double* x,
                   std::size_t cols, double* out, bool add);
// y += s x over len entries.
void block_axpy(double s, const double* __restrict x, double* __restrict y, std::size_t len);
// X = M^-1 X for m right-hand sides at once, X row-major (n x m), with the
// factors of M by partial pivoting: lu column-major (n x n; the unit lower
// triangle's multipliers below the diagonal, U on and above it), pivot the
// row interchanged with each row k in turn.
void block_lu_solve(const double* lu, const std::size_t* pivot, std::size_t n, double* x,
                    std::size_t m);
// out = sum_j s_j x_j (plus out when add) over len entries, in one pass.
void block_combine(std::span<const double> s, std::span<const double* const> x, double* out,
                   std::size_t len, bool add);

}  // namespace furnace_sim
