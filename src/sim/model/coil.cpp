#include "coil.h"

#include <arkode/arkode_arkstep.h>
#include <arkode/arkode_butcher_dirk.h>
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "coil_jacobian.h"
#include "coil_properties.h"
#include "dual.h"
#include "furnace_program.h"
#include "real_gas.h"
#include "stiff_rates.h"

namespace furnace_sim {
namespace {

constexpr double kSigma = 5.670374419e-8;  // W/(m2 K4)
constexpr double kPi = std::numbers::pi;
constexpr double kR = thermo::kGasConstant;
// Passes over the coil after its base steps, each on a grid refined from the
// estimates of the one before.
constexpr int kMaxPasses = 3;

// A grid point at the choking limit: the flow's choke, unless the grid is
// too coarse to say.
class ChokedOnGrid : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::filesystem::path map_file(VectorOrder order) {
  const auto dir = data_directory() / "kinetics";
  switch (order) {
    case VectorOrder::k130_usrrad:
      return dir / "positions130_usrrad.map";
    case VectorOrder::k130:
      return dir / "positions130.map";
    case VectorOrder::k213:
      return dir / "positions213.map";
  }
  return {};
}

std::size_t vector_length(VectorOrder order) {
  return order == VectorOrder::k213 ? FP_COMP_LEN_213 : FP_COMP_LEN_130;
}

}  // namespace

ComponentSet ComponentSet::build(VectorOrder order, const Scheme& scheme,
                                 const thermo::Database& db) {
  const auto file = map_file(order);
  const std::vector<int> pos_db = read_component_positions(file, db, vector_length(order));
  ComponentSet cs;
  cs.db = scheme.db_index();
  cs.n_react = cs.db.size();
  const auto water = db.find("WATER");
  if (!water) throw DataFileError("", 0, "the component database has no WATER");
  cs.water = cs.db.size();
  cs.db.push_back(*water);
  cs.of_position.assign(pos_db.size(), -1);
  cs.reacting_position.assign(pos_db.size(), false);
  std::vector<bool> placed(cs.n_react, false);
  std::map<int, int> inert;
  for (std::size_t p = 0; p < pos_db.size(); ++p) {
    const int k = pos_db[p];
    if (k < 0) continue;
    if (static_cast<std::size_t>(k) == *water) {
      cs.of_position[p] = static_cast<int>(cs.water);
      continue;
    }
    bool done = false;
    for (std::size_t s = 0; s < cs.n_react && !done; ++s) {
      if (static_cast<int>(cs.db[s]) == k && !placed[s]) {
        placed[s] = true;
        cs.of_position[p] = static_cast<int>(s);
        cs.reacting_position[p] = true;
        done = true;
      }
    }
    if (done) continue;
    auto [it, fresh] = inert.try_emplace(k, static_cast<int>(cs.db.size()));
    if (fresh) cs.db.push_back(static_cast<std::size_t>(k));
    cs.of_position[p] = it->second;
  }
  for (std::size_t s = 0; s < cs.n_react; ++s) {
    // A scheme's intermediates (radicals) have no position: they stay in the model.
    if (!placed[s] && !scheme.intermediate(s)) {
      throw DataFileError(file.string(), 0,
                          "species " + scheme.species()[s] + " of the kinetic scheme " +
                              std::string(scheme.name()) + " has no position");
    }
  }
  return cs;
}

// A failed setter, getter or allocation is a fault of the program, not of the
// inputs: it is reported with the routine's name and its return flag, as the
// SUNDIALS examples do (check_flag), and ends the call as an internal error.
void check_arkode(int flag, const char* routine) {
  if (flag >= 0) return;
  const char* name = ARKStepGetReturnFlagName(flag);
  std::string text = std::string(routine) + " failed with flag " + std::to_string(flag);
  if (name != nullptr) {
    text += std::string(" (") + name + ")";
    std::free(const_cast<char*>(name));
  }
  throw SundialsError(text);
}

void check_sundials(int flag, const char* routine) {
  if (flag == 0) return;
  throw SundialsError(std::string(routine) + " failed with flag " + std::to_string(flag));
}

void check_allocated(const void* p, const char* routine) {
  if (p == nullptr) throw SundialsError(std::string(routine) + " could not allocate its memory");
}

bool clip_round_off(std::span<double> v) {
  double total = 0.0;
  for (double x : v) {
    if (!std::isfinite(x)) return false;
    total += std::abs(x);
  }
  for (double x : v) {
    if (x < 0.0 && -x > kRoundOffFraction * total) return false;
  }
  for (double& x : v) x = std::max(x, 0.0);
  return true;
}

std::vector<double> CoilGrid::steps(std::size_t k, double length, long base) const {
  const double h = length / static_cast<double>(base);
  std::vector<double> out;
  if (k >= levels.size() || levels[k].size() != static_cast<std::size_t>(base)) {
    out.assign(static_cast<std::size_t>(base), h);
    return out;
  }
  for (int level : levels[k]) {
    const long parts = 1L << std::clamp(level, 0, kMaxRefinement);
    out.insert(out.end(), static_cast<std::size_t>(parts), h / static_cast<double>(parts));
  }
  return out;
}

double enthalpy_flow(const thermo::Database& db, const ComponentSet& cs,
                     std::span<const double> mass, double t) {
  double h = 0.0;
  for (std::size_t j = 0; j < cs.size(); ++j) {
    if (mass[j] == 0.0) continue;
    const thermo::Species& s = db[cs.db[j]];
    h += mass[j] / s.mw * thermo::h_ig(s, t);
  }
  return h;
}

// ----------------------------------------------------------------- The model

struct CoilModel::Impl {
  const CoilModel* model = nullptr;
  SUNContext ctx = nullptr;
  N_Vector y = nullptr;
  SUNMatrix jac = nullptr;
  SUNLinearSolver ls = nullptr;
  void* ark = nullptr;
  // A stiff scheme's integrator (configure_bdf), with its own matrix and
  // linear solver.
  void* cv = nullptr;
  SUNMatrix cv_jac = nullptr;
  SUNLinearSolver cv_ls = nullptr;
  std::size_t n = 0;

  // State scales: flows by the inlet molar flow, T by 1000 K, p by 1e5 Pa, the
  // heat integral by fs * 1e8 W, the residence time in s.
  double fs = 1.0, qs = 1.0;
  std::size_t iT = 0, iP = 0, iQ = 0, iTau = 0;

  // Current tube and inputs.
  const CoilInputs* in = nullptr;
  const CoilOptions* opt = nullptr;
  double r_i = 0, r_c = 0, r_o = 0, area = 0, tube_len = 0, z0 = 0, coil_len = 0;
  double bend_term = 0.0;  // n_b zeta / L_tube
  double mass_total = 0.0;
  std::vector<double> fixed_moles;  // kmol/s of water and inert groups (0 for reacting)
  std::vector<double> mw;           // kg/kmol per model component
  std::vector<double> sqrt_mw;      // its square root (Herning-Zipperer weights)
  // Resistances of the current tube per metre that the state does not change:
  // the coke layer ln(r_i / r_c) / (2 pi k_c), the metal ln(r_o / r_i) /
  // (2 pi k_m), the outside fouling R_f / (2 pi r_o); r_wall their sum.
  double r_foul = 0.0, r_wall = 0.0;
  std::vector<const thermo::Species*> sp;
  std::size_t precursor = 0;
  bool have_precursor = false;
  long rhs_count = 0;

  // Scratch: flows, concentrations, rates, their derivatives in the
  // concentrations, species production, heat capacities and enthalpies.
  std::vector<double> f, c, r, drdc, dF, cp, h, gibbs, dFdF;
  std::vector<SpeciesPolynomials> poly;    // per model component
  SpeciesBatch poly_batch;                 // the reacting components' side by side
  std::optional<StiffRates> stiff_rates;   // a scheme of the general form's rates
  std::vector<std::size_t> present_fixed;  // water and inert groups with a flow

  // The linearly implicit stepper: the tableau, the right-hand side at the
  // current grid point, the stage values, the Newton matrix's factors.
  std::size_t m_stages = 0;
  std::vector<double> m_a, m_b, m_c, m_d;  // m_d: the embedded second-order weights
  // Whether the tableau is stiffly accurate (b is A's last row to the bit and
  // the last stage is at the step's end): the step's result is then its last
  // stage's value.
  bool m_stiffly_accurate = false;
  // The value of the step's first implicit stage (the last stage's predictor
  // of such a step), and its tangents.
  std::vector<double> m_z2, s_z2;
  // Whether the last stage's predictor is the step's own (else the previous
  // step's, where that one fails).
  bool m_step_predictor = false;
  // Local error estimates: their sums per state entry over the coil so far,
  // the tolerances of the state entries (the pressure's relative), and the
  // largest ratio of the two of each step of the last attempt.
  std::vector<double> m_err, m_tol, m_step_err;
  // Of the pressure apart: its step's estimate in units of its tolerance, and
  // the factor by which an error grows over the step.
  std::vector<double> m_step_p, m_step_growth;
  std::vector<double> f_cur, m_stage_f, m_yn, m_yprev, m_fprev, m_r, m_zp, m_z, m_t0, m_t1, m_lu;
  std::vector<double> m_sum, m_diff;  // per state entry: sums over a step's stages
  std::vector<double> m_jac;  // the Jacobian the current tube's Newton matrices are formed from
  std::vector<std::size_t> m_pivot;

  // Values of the last evaluate() that the Jacobian reuses.
  struct Last {
    double t = 0, p = 0, ft = 0, ctot = 0, cpf = 0, dT = 0, dft = 0, dp = 0, g2v = 0, dtau = 0;
    double mach2 = 0;  // G^2 v / p (0 without the pressure drop)
  } last;

  // A state of an attempt at the current tube reached the choking limit, last
  // at choke_z (m from the tube inlet).
  bool choked = false;
  double choke_z = 0.0;

  template <class T>
  struct PointT {
    T t = T(0.0), p = T(0.0), q_lin = T(0.0);  // q_lin: W per m of tube
    T t_metal = T(0.0), flux = T(0.0), coking = T(0.0);
  };
  using Point = PointT<double>;

  // What the right-hand side reads besides the state and the position.
  template <class T>
  struct RhsParams {
    T t_wall, heat_transfer, coking, friction, flux_profile;
    T r_c, area, r_wall, r_foul, bend_term, mass_total;
    const T* fixed_moles;                     // per model component
    const std::vector<std::size_t>* present;  // water and inert groups with a flow
  };
  // Its scratch: flows, concentrations, rates, production, cp, h and g; with
  // kf (and kc), the plain steps' rate constants (and equilibrium constants);
  // with mu, the viscosities of the components the mixing sums visit.
  template <class T>
  struct RhsScratch {
    T *f, *c, *r, *dF, *cp, *h, *gibbs;
    T* kf = nullptr;
    T* kc = nullptr;
    T* mu = nullptr;
  };
  template <class T>
  struct Extras {
    T t, p, ft, ctot, cpf, dT, dft, dp, g2v, dtau, mach2;
  };

  ~Impl() {
    if (atol) N_VDestroy(atol);
    if (ark) ARKStepFree(&ark);
    if (cv) CVodeFree(&cv);
    if (cv_ls) SUNLinSolFree(cv_ls);
    if (cv_jac) SUNMatDestroy(cv_jac);
    if (ls) SUNLinSolFree(ls);
    if (jac) SUNMatDestroy(jac);
    if (y) N_VDestroy(y);
    if (ctx) SUNContext_Free(&ctx);
  }

  // Flux-shape factor phi = exp(P d(xi)) at xi, the fraction of coil length.
  // A stage's two evaluations (at its predictor and at its value) are at the
  // same position: the last plain value is kept with its position and input.
  template <class T>
  T flux_factor(double z, const T& profile) const {
    using std::exp;
    const auto& shape = model->m_data.flux_shape;
    if (shape.empty()) return T(1.0);
    if constexpr (std::is_same_v<T, double>) {
      if (z == m_phi.z && z0 == m_phi.z0 && coil_len == m_phi.coil_len &&
          profile == m_phi.profile) {
        return m_phi.phi;
      }
    }
    const double xi = std::clamp((z0 + z) / coil_len, 0.0, 1.0);
    std::size_t k = 1;
    while (k + 1 < shape.size() && shape[k][0] < xi) ++k;
    const double w = (xi - shape[k - 1][0]) / (shape[k][0] - shape[k - 1][0]);
    const double d = shape[k - 1][1] + w * (shape[k][1] - shape[k - 1][1]);
    const T phi = exp(profile * d);
    if constexpr (std::is_same_v<T, double>) m_phi = {z, z0, coil_len, profile, phi};
    return phi;
  }
  // The last plain flux-shape factor and where it was formed (NaN: none).
  struct FluxFactor {
    double z, z0, coil_len, profile, phi;
  };
  mutable FluxFactor m_phi{std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, 0.0, 0.0};

  // Herning-Zipperer mixing of viscosity and of the modified-Eucken
  // conductivity k_j = mu_j / M_j (1.32 cv_j + 1.77 R), with the heat
  // capacity flow: over the reacting components, then the water and inert
  // groups present (in the order of the model components).
  //   cpf = sum F_j cp_j, mu_num = sum w_j mu_j, k_num = sum w_j k_j,
  //   den = sum w_j, w_j = F_j sqrt(M_j).
  // The viscosity exponents' groups: the group of each model component, and
  // the power (T / 1000 K)^exponent of each group at the current mixing sum.
  // mu_exponent the exponent of each group, mu_used the groups of the
  // reacting components and of the water and inert groups present (formed
  // again when the list of those groups present is another or has grown).
  std::vector<std::size_t> mu_group;
  std::vector<double> mu_exponent;
  std::vector<double> mu_1000;  // viscosity at 1000 K of each model component
  mutable std::vector<double> mu_power;
  mutable std::vector<std::size_t> mu_used;
  mutable const std::vector<std::size_t>* mu_used_of = nullptr;
  mutable std::size_t mu_used_size = 0;
  void form_mu_used(const std::vector<std::size_t>& present) const {
    const std::size_t nr = model->m_cs.n_react;
    mu_used.clear();
    for (std::size_t q = 0; q < nr + present.size(); ++q) {
      const std::size_t grp = mu_group[q < nr ? q : present[q - nr]];
      if (std::find(mu_used.begin(), mu_used.end(), grp) == mu_used.end()) mu_used.push_back(grp);
    }
    mu_used_of = &present;
    mu_used_size = present.size();
  }
  void mix(double t, double ln_t1000, const RhsScratch<double>& S,
           const std::vector<std::size_t>& present, double& cpf, double& mu_num, double& k_num,
           double& den) const {
    (void)t;
    const std::size_t nr = model->m_cs.n_react;
    // (T / 1000 K)^exponent once per distinct exponent of the components the
    // sums may visit: the same value for every component of a group, since
    // their exponents are equal to the bit.
    if (mu_used_of != &present || mu_used_size != present.size()) form_mu_used(present);
    for (std::size_t grp : mu_used) mu_power[grp] = std::exp(mu_exponent[grp] * ln_t1000);
    const double* power = mu_power.data();
    const std::size_t* group = mu_group.data();
    const double* mu1000 = mu_1000.data();
    const double* mwj = mw.data();
    const double* root_mw = sqrt_mw.data();
    auto add = [&](std::size_t j) {
      const double fj = S.f[j];
      if (fj == 0.0) return;
      const double cpj = S.cp[j];
      cpf += fj * cpj;
      const double muj = mu1000[j] * power[group[j]];
      if (S.mu != nullptr) S.mu[j] = muj;
      const double kj = muj / mwj[j] * (1.32 * (cpj - kR) + 1.77 * kR);
      const double wgt = fj * root_mw[j];
      mu_num += wgt * muj;
      k_num += wgt * kj;
      den += wgt;
    };
    for (std::size_t j = 0; j < nr; ++j) add(j);
    for (std::size_t j : present) add(j);
  }
  // Right-hand side at position z of the current tube for the parameters P;
  // also the wall values and the intermediate values the Jacobian reuses.
  template <class T>
  void model_rhs(const RhsParams<T>& P, const RhsScratch<T>& S, double z, const T* ys, T* dy,
                 PointT<T>* pt, Extras<T>* ex) const {
    using std::abs;
    using std::exp;
    using std::log;
    using std::pow;
    const CoilData& d = model->m_data;
    const std::vector<std::size_t>& present = *P.present;
    const std::size_t nr = model->m_cs.n_react;
    const std::size_t nrx = model->m_scheme.reactions().size();
    const T t = ys[iT] * 1000.0;
    const T p = ys[iP] * 1.0e5;
    // Flows of the components present: the reacting ones and the water and
    // inert groups of the feed (the others stay at zero and add nothing).
    T ft = T(0.0);
    for (std::size_t j = 0; j < nr; ++j) {
      S.f[j] = ys[j] * fs;
      ft += S.f[j];
    }
    for (std::size_t j : present) {
      S.f[j] = P.fixed_moles[j];
      ft += S.f[j];
    }
    // Species properties at T, one logarithm for all.
    const T log_t = log(t);
    if constexpr (std::is_same_v<T, double>) {
      if (wall_only) {
        for (std::size_t j = 0; j < nr; ++j) poly[j].at(t, log_t, &S.cp[j]);
      } else if (!poly_batch.at(t, log_t, S.cp, S.h, S.gibbs)) {
        for (std::size_t j = 0; j < nr; ++j) poly[j].at(t, log_t, &S.cp[j], &S.h[j], &S.gibbs[j]);
      }
    } else {
      for (std::size_t j = 0; j < nr; ++j) poly[j].at(t, log_t, &S.cp[j], &S.h[j], &S.gibbs[j]);
    }
    for (std::size_t j : present) poly[j].at(t, log_t, &S.cp[j]);
    // Concentrations of an ideal gas: C_j = F_j p / (R T F_t).
    const T ctot = p / (kR * t);
    for (std::size_t j = 0; j < nr; ++j) S.c[j] = S.f[j] / ft * ctot;
    if constexpr (std::is_same_v<T, double>) {
      // A stiff scheme's trace species can dip below zero within the
      // integrator's tolerance; with a negative concentration the quadratic
      // steps run the wrong way (2 R -> P making R more negative) and the
      // dip grows. Their rates take such concentrations as zero.
      if (model->m_scheme.stiff()) {
        for (std::size_t j = 0; j < nr; ++j) S.c[j] = std::max(S.c[j], 0.0);
      }
    }
    // Water's concentration for the collision efficiencies of fall-offs.
    const T c_water =
        model->m_scheme.water_collider() ? P.fixed_moles[model->m_cs.water] / ft * ctot : T(0.0);
    if (wall_only) {
      std::fill(S.r, S.r + nrx, T(0.0));
    } else if (stiff_rates) {
      stiff_rates->rates(t, log_t, std::span<const T>(S.c, nr), std::span<const T>(S.gibbs, nr),
                         std::span<T>(S.r, nrx), ctot, c_water);
    } else {
      std::span<T> kf_out, kc_out;
      if (S.kf != nullptr) {
        kf_out = std::span<T>(S.kf, nrx);
        kc_out = std::span<T>(S.kc, nrx);
      }
      scheme_rates<T>(model->m_scheme, t, std::span<const T>(S.c, nr),
                      std::span<const T>(S.gibbs, nr), std::span<T>(S.r, nrx), ctot, c_water,
                      kf_out, kc_out);
    }
    // dF_j/dz = Omega sum_i s_ij r_i
    std::fill(S.dF, S.dF + nr, T(0.0));
    const auto& rx = model->m_scheme.reactions();
    {
      const T omega = P.area;
      T* df = S.dF;
      for (std::size_t i = 0; i < rx.size(); ++i) {
        const T ri = S.r[i];
        for (auto [k, nu] : rx[i].stoich) df[k] += omega * nu * ri;
      }
    }
    T cpf = T(0.0), hdf = T(0.0), dft = T(0.0), mu_num = T(0.0), k_num = T(0.0), den = T(0.0);
    const T ln_t1000 = log(t / 1000.0);
    for (std::size_t j = 0; j < nr; ++j) {
      hdf += S.h[j] * S.dF[j];
      dft += S.dF[j];
    }
    mix(t, ln_t1000, S, present, cpf, mu_num, k_num, den);
    const T mu = mu_num / den;
    const T kgas = k_num / den;
    const T cp_mass = cpf / P.mass_total;          // J/(kg K)
    const T g = P.mass_total / P.area;             // kg/(m2 s)
    const T v = kR * t * ft / (p * P.mass_total);  // m3/kg
    const T dc = 2.0 * P.r_c;
    const T re = g * dc / mu;
    const T pr = cp_mass * mu / kgas;
    // Inside film: Nu = 0.023 Re^0.8 Pr^0.4, scaled by the heat-transfer input
    // (powers through one logarithm of Re, which the friction factor reuses).
    const T ln_re = log(re);
    const T h_in = P.heat_transfer * 0.023 * exp(0.8 * ln_re + 0.4 * log(pr)) * kgas / dc;
    // Series resistances per metre of tube: film, coke layer, metal, outside fouling.
    const T r_film = 1.0 / (2.0 * kPi * P.r_c * h_in);
    const T r_tot = r_film + P.r_wall;
    const T phi = flux_factor(z, P.flux_profile);
    T q = T(0.0);  // W/m
    if (d.firebox == FireboxMode::coefficient) {
      // q = 2 pi r_o phi U (T_R - T_s), T_s = T + q R_tot
      const T cu = 2.0 * kPi * r_o * phi * d.firebox_coefficient;
      q = cu * (P.t_wall - t) / (1.0 + cu * r_tot);
    } else {
      // q = 2 pi r_o phi eps sigma (T_R^4 - T_s^4), T_s = T + q R_tot.
      const T cr = 2.0 * kPi * r_o * phi * d.emissivity * kSigma;
      const T tw2 = P.t_wall * P.t_wall;
      q = radiant_heat_flow<T>(cr, tw2 * tw2, t, r_tot);
    }
    T dT = T(0.0);
    if (!opt->isothermal) {
      // sum_j F_j cp_j dT/dz = q - sum_j h_j dF_j/dz
      dT = (q - hdf) / cpf;
    }
    T dp = T(0.0), g2v = T(0.0), mach2 = T(0.0);
    if (opt->pressure_drop) {
      // -dp/dz (1 - G^2 v / p) = (2 f / d + n_b zeta / L) G^2 v + G^2 v (T'/T + F_t'/F_t),
      // Fanning f = 0.046 Re^-0.2 scaled by the friction input.
      const T fan = P.friction * 0.046 * exp(-0.2 * ln_re);
      g2v = g * g * v;
      const T fr = (2.0 * fan / dc + P.bend_term) * g2v;
      dp = -(fr + g2v * (dT / t + dft / ft)) / (1.0 - g2v / p);
      mach2 = g2v / p;
    }
    if (ex) {
      ex->g2v = g2v;
      ex->mach2 = mach2;
      ex->t = t;
      ex->p = p;
      ex->ft = ft;
      ex->ctot = ctot;
      ex->cpf = cpf;
      ex->dT = dT;
      ex->dft = dft;
      ex->dp = dp;
      ex->dtau = 1.0 / (g * v);
    }
    if (dy) {
      for (std::size_t j = 0; j < nr; ++j) dy[j] = S.dF[j] / fs;
      dy[iT] = dT / 1000.0;
      dy[iP] = dp / 1.0e5;
      dy[iQ] = q / qs;
      dy[iTau] = 1.0 / (g * v);
    }
    if (pt) {
      pt->t = t;
      pt->p = p;
      pt->q_lin = q;
      pt->t_metal = t + q * (r_tot - P.r_foul);
      pt->flux = q / (2.0 * kPi * r_o);
      pt->coking = T(0.0);
      if (have_precursor && d.coking_a > 0.0) {
        // r_c = A_c exp(-E_c / R T_ci) C_prec^n at the gas/coke interface
        // temperature T_ci = T + q R_film; growth = r_c / rho_coke.
        const T tci = t + q * r_film;
        const T cprec = value(S.c[precursor]) < 0.0 ? T(0.0) : S.c[precursor];  // std::max(c, 0)
        pt->coking = P.coking * d.coking_a * exp(-d.coking_e * 1.0e6 / (kR * tci)) *
                     pow(cprec, d.coke_order) / d.coke_density;
      }
    }
  }

  // The right-hand side of the current tube and inputs (plain values), with
  // the values the Jacobian reuses in `last` and the scratch.
  RhsParams<double> params() const {
    return RhsParams<double>{in->t_wall,
                             in->heat_transfer,
                             in->coking,
                             in->friction,
                             in->flux_profile,
                             r_c,
                             area,
                             r_wall,
                             r_foul,
                             bend_term,
                             mass_total,
                             fixed_moles.data(),
                             &present_fixed};
  }
  void evaluate(double z, const double* ys, double* dy, Point* pt) {
    ++rhs_count;
    // The tangents linearise at the states just evaluated: their
    // linearisation takes the species' values and, of a plain scheme's
    // rates (the form it linearises), the rate and equilibrium constants at
    // this temperature from here.
    const bool hand = lin && !tangents.empty();
    const bool hand_rates = hand && !stiff_rates && model->m_scheme.plain();
    if (hand_rates) {
      hand_kf.resize(model->m_scheme.reactions().size());
      hand_kc.resize(hand_kf.size());
    }
    // The viscosities of the components without a flow are not formed.
    if (hand) hand_mu.assign(mw.size(), std::numeric_limits<double>::quiet_NaN());
    const RhsScratch<double> sc{f.data(),
                                c.data(),
                                r.data(),
                                dF.data(),
                                cp.data(),
                                h.data(),
                                gibbs.data(),
                                hand_rates ? hand_kf.data() : nullptr,
                                hand_rates ? hand_kc.data() : nullptr,
                                hand ? hand_mu.data() : nullptr};
    Extras<double> ex;
    model_rhs(params(), sc, z, ys, dy, pt, &ex);
    if (hand) {
      lin->take_species(ex.t, cp.data(), h.data(), gibbs.data(),
                        hand_rates ? hand_kf.data() : nullptr,
                        hand_rates ? hand_kc.data() : nullptr, hand_mu.data());
    }
    last =
        Last{ex.t, ex.p, ex.ft, ex.ctot, ex.cpf, ex.dT, ex.dft, ex.dp, ex.g2v, ex.dtau, ex.mach2};
    // Only the Jacobian of a scheme of other rate laws takes the right-hand
    // side just evaluated (a plain scheme's is in closed form).
    evaluated = dy != nullptr && !model->m_scheme.plain();
    if (evaluated) {
      evaluated_z = z;
      evaluated_y.assign(ys, ys + n);
      evaluated_f.assign(dy, dy + n);
    }
  }
  // The rate and equilibrium constants evaluate() hands to the linearisation.
  std::vector<double> hand_kf, hand_kc, hand_mu;
  // The state, position and right-hand side of the last evaluate() with a
  // right-hand side, while the scratch and `last` are still its own.
  bool evaluated = false;
  double evaluated_z = 0.0;
  std::vector<double> evaluated_y, evaluated_f;
  bool evaluated_at(double z, const double* ys) const {
    return evaluated && z == evaluated_z && std::equal(ys, ys + n, evaluated_y.begin());
  }

  // The wall values pt at a state, with `last`: the right-hand side without
  // the rates and the heats of reaction (its derivatives are not those of the
  // state), for the grid points of a stiff scheme's tubes, where the rates
  // are the greater part of an evaluation's cost.
  bool wall_only = false;
  void evaluate_wall(double z, const double* ys, Point* pt) {
    wall_only = true;
    const RhsScratch<double> sc{f.data(),  c.data(), r.data(),    dF.data(),
                                cp.data(), h.data(), gibbs.data()};
    Extras<double> ex;
    model_rhs<double>(params(), sc, z, ys, nullptr, pt, &ex);
    wall_only = false;
    evaluated = false;
    last =
        Last{ex.t, ex.p, ex.ft, ex.ctot, ex.cpf, ex.dT, ex.dft, ex.dp, ex.g2v, ex.dtau, ex.mach2};
  }

  static int rhs(sunrealtype z, N_Vector yv, N_Vector ydot, void* user) {
    auto* self = static_cast<Impl*>(user);
    const double* ys = N_VGetArrayPointer(yv);
    if (!(ys[self->iT] > 0.0) || !(ys[self->iP] > 0.0)) return 1;
    self->evaluate(z, ys, N_VGetArrayPointer(ydot), nullptr);
    if (self->last.mach2 >= kChokeMach2) {
      self->choked = true;
      self->choke_z = z;
      return 1;
    }
    for (std::size_t i = 0; i < self->n; ++i) {
      if (!std::isfinite(N_VGetArrayPointer(ydot)[i])) return 1;
    }
    return 0;
  }

  // Jacobian of the right-hand side for the Newton iteration of the implicit
  // stages, in closed form (RhsLinearisation): the species columns from the
  // mass-action rates, temperature and pressure through the rates, the
  // properties, the heat flow's root and the momentum balance; nothing
  // depends on the heat integral or the residence time.
  static int jacobian(sunrealtype z, N_Vector yv, N_Vector, SUNMatrix jm, void* user, N_Vector tmp1,
                      N_Vector tmp2, N_Vector) {
    auto* self = static_cast<Impl*>(user);
    return self->fill_jacobian(z, N_VGetArrayPointer(yv), N_VGetArrayPointer(tmp2),
                               N_VGetArrayPointer(tmp1), SUNDenseMatrix_Data(jm));
  }

  // The Jacobian into jm, column-major with leading dimension n: in closed
  // form for a scheme of plain rate laws; for other rate laws (T^n,
  // fall-offs), the species columns from the rates' derivatives in the
  // concentrations and the temperature and pressure columns by forward
  // differences of the whole right-hand side (the stages of such a scheme
  // are iterated to convergence, so this matrix decides only their speed).
  int fill_jacobian(double z, double* ys, double* f0, double* f1, double* jm) {
    std::fill(jm, jm + n * n, 0.0);
    if (model->m_scheme.plain()) {
      ++rhs_count;
      linearise(z, ys, {}, false, lin_j, RhsColumns{});
      std::copy(lin_j.jx.begin(), lin_j.jx.end(), jm);
      return 0;
    }
    const std::size_t nr = model->m_cs.n_react;
    const std::size_t nrx = model->m_scheme.reactions().size();
    // Base point: refreshes the scratch values of this state, unless they are
    // still those of the integrator's last right-hand side (its Newton
    // iteration asks for the matrix at the state it has just evaluated).
    if (evaluated_at(z, ys)) {
      std::copy(evaluated_f.begin(), evaluated_f.end(), f0);
    } else {
      evaluate(z, ys, f0, nullptr);
    }
    const Last b = last;
    const double c_water =
        model->m_scheme.water_collider() ? fixed_moles[model->m_cs.water] / b.ft * b.ctot : 0.0;
    // A stiff scheme's Jacobian is formed often: its equilibrium constants
    // from the Gibbs energies the evaluation has just computed.
    model->m_scheme.rate_derivatives(b.t, c, r, drdc, b.ctot, c_water,
                                     model->m_scheme.stiff()
                                         ? std::span<const double>(gibbs.data(), nr)
                                         : std::span<const double>());
    // dFdF[j * nr + m] = d(dF_j/dz)/dF_m
    std::fill(dFdF.begin(), dFdF.end(), 0.0);
    const auto& rx = model->m_scheme.reactions();
    for (std::size_t i = 0; i < nrx; ++i) {
      const double* dr = drdc.data() + i * nr;
      double sum_c = 0.0;
      for (std::size_t k = 0; k < nr; ++k) sum_c += dr[k] * c[k];
      for (std::size_t m = 0; m < nr; ++m) {
        const double drdf = (b.ctot * dr[m] - sum_c) / b.ft;
        if (drdf == 0.0) continue;
        for (auto [j, nu] : rx[i].stoich) dFdF[j * nr + m] += area * nu * drdf;
      }
    }
    const bool heat = !opt->isothermal;
    const double denom = 1.0 - b.g2v / b.p;
    for (std::size_t m = 0; m < nr; ++m) {
      double* col = jm + m * n;
      double hsum = 0.0, dft_m = 0.0;
      for (std::size_t j = 0; j < nr; ++j) {
        col[j] = dFdF[j * nr + m];  // (dF_j/fs) / (F_m/fs)
        hsum += h[j] * dFdF[j * nr + m];
        dft_m += dFdF[j * nr + m];
      }
      const double dT_m = heat ? -(hsum + cp[m] * b.dT) / b.cpf : 0.0;
      col[iT] = dT_m * fs / 1000.0;
      if (opt->pressure_drop) {
        const double dp_m =
            b.dp / b.ft - b.g2v * (dT_m / b.t + dft_m / b.ft - b.dft / (b.ft * b.ft)) / denom;
        col[iP] = dp_m * fs / 1.0e5;
      }
      col[iTau] = -b.dtau / b.ft * fs;
    }
    for (std::size_t j : {iT, iP}) {
      const double keep = ys[j];
      const double inc = 1e-5 * std::max(std::abs(keep), 1.0);
      ys[j] = keep + inc;
      evaluate(z, ys, f1, nullptr);
      ys[j] = keep;
      double* col = jm + j * n;
      for (std::size_t i = 0; i < n; ++i) col[i] = (f1[i] - f0[i]) / inc;
    }
    return 0;
  }

  // The right-hand side's linearisation at (z, ys) for the current tube and
  // inputs, with columns for the fixed components `listed`.
  std::unique_ptr<RhsLinearisation> lin;
  RhsModel lin_model;
  RhsLinear lin_j;
  double flux_shape(double z) const {
    const auto& shape = model->m_data.flux_shape;
    if (shape.empty()) return 0.0;
    const double xi = std::clamp((z0 + z) / coil_len, 0.0, 1.0);
    std::size_t k = 1;
    while (k + 1 < shape.size() && shape[k][0] < xi) ++k;
    const double w = (xi - shape[k - 1][0]) / (shape[k][0] - shape[k - 1][0]);
    return shape[k - 1][1] + w * (shape[k][1] - shape[k - 1][1]);
  }
  // The tube and position at z for the linearisation (with the state's
  // scales and the options set in its model).
  RhsPoint rhs_point(double z) {
    lin_model.fs = fs;
    lin_model.qs = qs;
    lin_model.isothermal = opt->isothermal;
    lin_model.pressure_drop = opt->pressure_drop;
    RhsPoint p;
    const RhsParams<double> q = params();
    p.par = {q.t_wall, q.heat_transfer, q.coking, q.friction,  q.flux_profile, q.r_c,
             q.area,   q.r_wall,        q.r_foul, q.bend_term, q.mass_total};
    p.fixed_moles = fixed_moles.data();
    p.present = &present_fixed;
    p.r_o = r_o;
    p.shape = flux_shape(z);
    return p;
  }
  void linearise(double z, const double* ys, std::span<const std::size_t> fixed, bool wall,
                 RhsLinear& out, const RhsColumns& columns = RhsColumns::all()) {
    lin->evaluate(rhs_point(z), ys, fixed, wall, out, columns);
  }

  // The flows of the inputs p (the state's scales fs and qs stay as they are).
  void set_flows(const CoilInputs& p) {
    const std::size_t nr = model->m_cs.n_react, nc = model->m_cs.size();
    in = &p;
    evaluated = false;
    mass_total = 0.0;
    present_fixed.clear();
    for (std::size_t j = 0; j < nc; ++j) {
      mass_total += p.mass[j];
      fixed_moles[j] = j < nr ? 0.0 : p.mass[j] / mw[j];
      if (j >= nr && fixed_moles[j] != 0.0) present_fixed.push_back(j);
    }
    form_mu_used(present_fixed);
  }

  // Tube k's geometry and resistances for the inputs p.
  void set_tube(std::size_t k, const CoilInputs& p) {
    evaluated = false;
    const CoilData& d = model->m_data;
    const Tube& tube = d.tubes[k];
    const double coke = p.coke.empty() ? 0.0 : p.coke[k];
    r_i = 0.5 * tube.inner_diameter;
    if (!(coke >= 0.0) || coke >= 0.45 * tube.inner_diameter) {
      throw std::invalid_argument("coke thickness out of range");
    }
    r_c = r_i - coke;
    r_o = r_i + tube.wall;
    area = kPi * r_c * r_c;
    // Resistances per metre that the state does not change: the coke layer
    // ln(r_i / r_c) / (2 pi k_c), the metal ln(r_o / r_i) / (2 pi k_m), the
    // outside fouling R_f / (2 pi r_o).
    const double r_coke =
        r_c < r_i ? std::log(r_i / r_c) / (2.0 * kPi * d.coke_conductivity * p.coke_conductivity)
                  : 0.0;
    const double r_metal = std::log(r_o / r_i) / (2.0 * kPi * d.metal_conductivity);
    r_foul = d.outside_fouling * p.fouling / (2.0 * kPi * r_o);
    r_wall = r_coke + r_metal + r_foul;
    tube_len = tube.length;
    // Nekrasov bend loss zeta = (0.7 + 0.35 * 180/90)(0.051 + 0.19 d / R_b) per
    // U-bend, spread over the tube.
    bend_term = 0.0;
    if (tube.bends > 0) {
      const double zeta = (0.7 + 0.35 * 2.0) * (0.051 + 0.19 * 2.0 * r_c / tube.bend_radius);
      bend_term = tube.bends * zeta / tube.length;
    }
  }

  // Tangent-linear integration: the derivatives of the state along every
  // direction of the inputs at once, carried through the same steps as the
  // state (the derivative of each stage's formula), as blocks of n rows and
  // one column per direction. At each point the right-hand side's analytic
  // linearisation J and its parameter derivatives F_p give
  //   dF = J dY + F_p dP
  // as a matrix product; the stage systems are solved for all directions with
  // the factors of the state's Newton matrix. The Newton matrix's own
  // derivative enters each stage as dJ0 c for the stage's correction c; by
  // the symmetry of second derivatives it is the derivative of
  // G(x) = J(x) W + F_p(x) dP (W: the tangents at the tube inlet, x0 the
  // state J0 was formed at) along c: sum_k c_k H_k with H_k = dG/dx_k at x0,
  // formed once per tube by differences of the linearisation at x0 + e e_k.
  struct Tangent {
    const CoilInputs* dir = nullptr;  // change of the inputs per unit of the direction
    // The direction's changes of the tube's fixed flows (index in `listed`).
    std::vector<std::pair<std::size_t, double>> dflow;
    CoilResult d;  // derivatives of the results
  };
  std::vector<Tangent> tangents;
  // Columns of the blocks: the directions, padded with columns of zeros to
  // whole vectors of the block kernels (columns do not mix, so the padding
  // stays zero and changes none of the directions' values); fewer directions
  // than a vector are not padded (the kernels' scalar columns form the same
  // sums, and a few directions do not pay for a whole vector of them).
  std::size_t nd = 0;
  std::vector<std::size_t> listed;  // fixed components with a flow or a derivative
  // The directions' changes of the tube's parameters (kRhsParams x nd,
  // row-major) and which parameters any direction changes; whether any
  // changes a fixed flow. The changes of the columns add_params applies
  // (row-major, one row per column: the moved parameters', then the mixing
  // channels'), and its scratch.
  std::vector<double> m_dpar, m_change, m_scaled, m_pick, m_cols;
  std::vector<double> m_dflow;       // the fixed flows' changes (listed x nd, row-major)
  std::vector<std::size_t> m_moved;  // the parameters any direction changes
  bool m_flow_moved = false;
  RhsColumns m_columns;  // the columns of the linearisations add_params reads
  // Blocks (n x nd, row-major): state, previous state, previous step's first
  // stage, stages, right-hand side at the grid point, stage sums, predictor,
  // stage values, tube inlet, scratch; wall values (3 x nd).
  std::vector<double> s_y, s_yprev, s_fprev, s_stage, s_fcur, s_r, s_zp, s_z, s_start, s_tmp;
  std::vector<double> s_wall;
  RhsLinear lin_a, lin_0, lin_c;
  // Whether the next stage's predictor is the Newton matrix's state (at
  // m_lin0_z), whose lin_0 or G(x0) the stage then reuses.
  bool m_lin0_next = false;
  double m_lin0_z = 0.0;
  std::vector<double> m_xc, m_dj, s_hess;  // s_hess: H_k, nx blocks
  std::vector<double> s_g0;                // G(x0) along few directions
  std::vector<double> m_coef;              // terms of a block combination
  std::vector<const double*> m_terms;

  void resize_tangents(std::size_t directions) {
    constexpr std::size_t kLanes = 8;
    nd = directions < kLanes ? directions : (directions + kLanes - 1) / kLanes * kLanes;
    for (auto* v :
         {&s_y, &s_yprev, &s_fprev, &s_fcur, &s_r, &s_zp, &s_z, &s_z2, &s_start, &s_tmp}) {
      v->assign(n * nd, 0.0);
    }
    s_stage.assign(m_stages * n * nd, 0.0);
    s_wall.assign(3 * nd, 0.0);
  }

  // The parameters' changes along each direction at tube k, in closed form
  // from the formulas of set_flows and set_tube (coke at zero: the derivative
  // from above, the side a direction's step takes there).
  void tube_tangents(std::size_t k, const CoilInputs& base) {
    const CoilData& d = model->m_data;
    const Tube& tube = d.tubes[k];
    const std::size_t nr = model->m_cs.n_react, nc = model->m_cs.size();
    listed = present_fixed;
    for (const Tangent& t : tangents) {
      for (std::size_t j = nr; j < nc; ++j) {
        if (t.dir->mass[j] != 0.0 && std::find(listed.begin(), listed.end(), j) == listed.end()) {
          listed.push_back(j);
        }
      }
    }
    std::sort(listed.begin(), listed.end());
    const double kc = d.coke_conductivity * base.coke_conductivity;
    const double r_coke = r_c < r_i ? std::log(r_i / r_c) / (2.0 * kPi * kc) : 0.0;
    m_dpar.assign(kRhsParams * nd, 0.0);
    m_dflow.assign(listed.size() * nd, 0.0);
    std::array<bool, kRhsParams> moved{};
    m_flow_moved = false;
    for (std::size_t col = 0; col < tangents.size(); ++col) {
      Tangent& t = tangents[col];
      const CoilInputs& dir = *t.dir;
      const double dcoke = k < dir.coke.size() ? dir.coke[k] : 0.0;
      const double drc = -dcoke;
      double dmass = 0.0;
      for (double x : dir.mass) dmass += x;
      const double dr_coke =
          -drc / (r_c * 2.0 * kPi * kc) - r_coke * dir.coke_conductivity / base.coke_conductivity;
      const double dr_foul = d.outside_fouling * dir.fouling / (2.0 * kPi * r_o);
      const double dbend =
          tube.bends > 0 ? tube.bends * 1.4 * 0.19 * 2.0 * drc / tube.bend_radius / tube.length
                         : 0.0;
      const std::array<double, kRhsParams> dp{
          dir.t_wall, dir.heat_transfer,     dir.coking,        dir.friction, dir.flux_profile,
          drc,        2.0 * kPi * r_c * drc, dr_coke + dr_foul, dr_foul,      dbend,
          dmass};
      for (std::size_t q = 0; q < kRhsParams; ++q) {
        if (dp[q] == 0.0) continue;
        m_dpar[q * nd + col] = dp[q];
        moved[q] = true;
      }
      t.dflow.clear();
      for (std::size_t q = 0; q < listed.size(); ++q) {
        const std::size_t j = listed[q];
        if (dir.mass[j] == 0.0) continue;
        t.dflow.emplace_back(q, dir.mass[j] / mw[j]);
        m_dflow[q * nd + col] = dir.mass[j] / mw[j];
      }
      m_flow_moved = m_flow_moved || !t.dflow.empty();
    }
    m_moved.clear();
    for (std::size_t q = 0; q < kRhsParams; ++q) {
      if (moved[q]) m_moved.push_back(q);
    }
    m_columns.par = moved;
    m_columns.channels = m_flow_moved;
    m_change.assign((m_moved.size() + kMixChannels) * nd, 0.0);
    for (std::size_t row = 0; row < m_moved.size(); ++row) {
      std::copy_n(m_dpar.data() + m_moved[row] * nd, nd, m_change.data() + row * nd);
    }
  }

  // out += scale F_p dP (the state's rows, or with wall the wall values'):
  // the parameters' columns, and the fixed flows' through the mixing
  // channels, sum_c (sum_j B_cj dF_j) df/dS_c, for all directions at once as
  // a product of the columns that any direction moves with their changes
  // (parameters, then channels: the order of the sums per entry). The
  // production (the species rows) depends on the flow area and the total
  // flow (channel 0) alone, the only columns with species rows. A direction
  // that leaves a column unchanged adds zero times it, which leaves its
  // entries as they are.
  void add_params(const RhsLinear& l, bool wall, double scale, double* out) {
    const std::size_t rows = wall ? 3 : n, nr = model->m_cs.n_react;
    const double* jp = wall ? l.pp.data() : l.jp.data();
    const double* jg = wall ? l.pg.data() : l.jg.data();
    std::array<const double*, kRhsParams + kMixChannels> col{};
    std::size_t m = 0, at_area = 0, at_total = 0;  // columns; area's and channel 0's place + 1
    for (std::size_t k : m_moved) {
      if (k == kParArea) at_area = m + 1;
      col[m++] = jp + k * rows;
    }
    if (m_flow_moved) {
      double* ch = m_change.data() + m * nd;
      std::fill(ch, ch + kMixChannels * nd, 0.0);
      for (std::size_t q = 0; q < tangents.size(); ++q) {
        for (auto [k, v] : tangents[q].dflow) {
          const double* b = l.bn.data() + k * kMixChannels;
          for (std::size_t w = 0; w < kMixChannels; ++w) ch[w * nd + q] += v * b[w];
        }
      }
      at_total = m + 1;
      for (std::size_t w = 0; w < kMixChannels; ++w) col[m++] = jg + w * rows;
    }
    if (m == 0) return;
    const double* change = m_change.data();
    if (scale != 1.0) {
      m_scaled.resize(m * nd);
      for (std::size_t e = 0; e < m * nd; ++e) m_scaled[e] = scale * change[e];
      change = m_scaled.data();
    }
    // Rows first..end of out += (those rows of the columns `which`) times
    // their changes.
    auto apply = [&](std::size_t first, std::size_t end, std::span<const std::size_t> which) {
      const std::size_t nrow = end - first, w = which.size();
      m_cols.resize(nrow * w);
      const double* x = change;
      if (w < m) {
        m_pick.resize(w * nd);
        for (std::size_t ci = 0; ci < w; ++ci) {
          std::copy_n(change + which[ci] * nd, nd, m_pick.data() + ci * nd);
        }
        x = m_pick.data();
      }
      for (std::size_t ci = 0; ci < w; ++ci) {
        std::copy_n(col[which[ci]] + first, nrow, m_cols.data() + ci * nrow);
      }
      block_product(m_cols.data(), nrow, w, x, nd, out + first * nd, true);
    };
    std::array<std::size_t, kRhsParams + kMixChannels> every{};
    for (std::size_t ci = 0; ci < m; ++ci) every[ci] = ci;
    const std::span<const std::size_t> all(every.data(), m);
    if (wall) {
      apply(0, rows, all);
      return;
    }
    std::array<std::size_t, 2> species{};
    std::size_t ns = 0;
    if (at_area > 0) species[ns++] = at_area - 1;
    if (at_total > 0) species[ns++] = at_total - 1;
    if (ns > 0) apply(0, nr, std::span<const std::size_t>(species.data(), ns));
    apply(nr, rows, all);
  }

  // out = J dY + F_p dP at a linearisation.
  void tangent_rhs(const RhsLinear& l, const double* dy, double* out) {
    block_product(l.jx.data(), n, l.nx, dy, nd, out, false);
    add_params(l, false, 1.0, out);
  }

  // out = J dY + F_p dP at (z, x) along the directions (with wall_out, the
  // wall values' too): for a few directions one combined column each,
  // without forming J; for many, J and F_p and their products with all
  // directions at once, whose vector kernels then cost less than a column
  // per direction (from their costs at 2 and at 43 directions, about even
  // near 10).
  static constexpr std::size_t kAlongDirections = 8;
  void rhs_tangents(double z, const double* x, const double* dy, double* out,
                    double* wall_out = nullptr) {
    if (tangents.size() > kAlongDirections) {
      const bool wall = wall_out != nullptr;
      linearise(z, x, listed, wall, lin_a, m_columns);
      tangent_rhs(lin_a, dy, out);
      if (!wall) return;
      block_product(lin_a.px.data(), 3, lin_a.nx, dy, nd, wall_out, false);
      add_params(lin_a, true, 1.0, wall_out);
      return;
    }
    RhsDirections d;
    d.cols = tangents.size();
    d.stride = nd;
    d.par = m_dpar.data();
    d.flow = m_flow_moved ? m_dflow.data() : nullptr;
    lin->evaluate_along(rhs_point(z), x, listed, d, dy, out, wall_out, lin_a);
  }

  // The right-hand side's tangents at a grid point (ys, its tangents s_y)
  // into s_fcur; with wall the wall values' into s_wall (else it is kept).
  void point_tangents(double z, const double* ys, bool wall = true) {
    rhs_tangents(z, ys, s_y.data(), s_fcur.data(), wall ? s_wall.data() : nullptr);
  }

  // H_k = (G(x0 + e e_k) - G(x0)) / e for the state x0 and position z of the
  // Newton matrix, e = 1e-7 of the scaled state (1 or more): the term is small
  // (1e-5 of the derivatives), its truncation error and round-off far smaller.
  // G is the right-hand side's tangents along W = s_start, formed as
  // rhs_tangents forms them: for a few directions without the matrices (G(x0)
  // is kept in s_g0 for the first stage), for many from full linearisations
  // (lin_0 at x0 is kept for it).
  void newton_tangents(double z, const double* x0) {
    const std::size_t nx = model->m_cs.n_react + 2, len = n * nd;
    s_hess.assign(nx * len, 0.0);
    const bool along = tangents.size() <= kAlongDirections;
    if (along) {
      s_g0.resize(len);
      rhs_tangents(z, x0, s_start.data(), s_g0.data());
    } else {
      linearise(z, x0, listed, false, lin_0, m_columns);
    }
    m_lin0_next = true;
    m_lin0_z = z;
    std::copy(x0, x0 + n, m_xc.begin());
    // The flows, the pressure, then the temperature: all but the last at the
    // temperature of x0, whose temperature-dependent values stay cached.
    for (std::size_t at = 0; at < nx; ++at) {
      const std::size_t k = at < iT ? at : (at == iT ? iP : iT);
      const double e = 1.0e-7 * std::max(std::abs(x0[k]), 1.0);
      double* hk = s_hess.data() + k * len;
      m_xc[k] = x0[k] + e;
      if (along) {
        rhs_tangents(z, m_xc.data(), s_start.data(), hk);
        m_xc[k] = x0[k];
        for (std::size_t q = 0; q < len; ++q) hk[q] = (hk[q] - s_g0[q]) / e;
        continue;
      }
      linearise(z, m_xc.data(), listed, false, lin_c, m_columns);
      m_xc[k] = x0[k];
      for (std::size_t q = 0; q < n * nx; ++q) m_dj[q] = (lin_c.jx[q] - lin_0.jx[q]) / e;
      block_product(m_dj.data(), n, nx, s_start.data(), nd, hk, false);
      add_params(lin_c, false, 1.0 / e, hk);
      add_params(lin_0, false, -1.0 / e, hk);
    }
  }

  static bool finite(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
  }

  // Derivatives that cannot be formed (one that is not finite) end the
  // tangents, not the state's integration: the caller then differences the
  // whole run.
  bool tangents_failed = false;
  void drop_tangents() {
    tangents.clear();
    nd = 0;
    tangents_failed = true;
  }

  // Grid maxima of the wall values and their derivatives (the derivative of a
  // maximum over the grid is that of the grid point that holds it).
  void record_with_tangents(const Point& pt, TubeResult& tr, std::size_t k) {
    for (std::size_t q = 0; q < tangents.size(); ++q) {
      TubeResult& dt = tangents[q].d.tubes[k];
      if (pt.t_metal > tr.max_tmt) dt.max_tmt = s_wall[q];
      if (pt.flux > tr.max_flux) dt.max_flux = s_wall[nd + q];
      if (pt.coking > tr.max_coking) dt.max_coking = s_wall[2 * nd + q];
    }
    record(pt, tr);
  }

  // The right-hand side where the model holds the state: false for a
  // temperature or pressure at or below zero, a choked flow (noted with its
  // position) or a value that is not finite.
  bool checked_rhs(double z, const double* ys, double* dy) {
    if (!(ys[iT] > 0.0) || !(ys[iP] > 0.0)) return false;
    evaluate(z, ys, dy, nullptr);
    if (last.mach2 >= kChokeMach2) {
      choked = true;
      choke_z = z;
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::isfinite(dy[i])) return false;
    }
    return true;
  }

  // The local error estimates of the last attempt at tube k, per step of its
  // grid.
  std::vector<std::vector<double>> m_tube_err, m_tube_p, m_tube_growth;
  void keep_estimates(std::size_t k) {
    m_tube_err[k] = m_step_err;
    m_tube_p[k] = m_step_p;
    m_tube_growth[k] = m_step_growth;
  }

  // The coil's estimated error so far in units of the tolerances (the
  // pressure's relative to the current pressure).
  double coil_estimate() const {
    const double* ys = N_VGetArrayPointer(y);
    double worst = 0.0;
    for (std::size_t q = 0; q < n; ++q) {
      const double tol = q == iP ? m_tol[q] * ys[q] : m_tol[q];
      worst = std::max(worst, m_err[q] / tol);
    }
    return worst;
  }

  // New refinement levels of the coil's base steps from the local error
  // estimates of the pass on `grid`: a base step whose estimates sum to
  // c > budget (in units of the tolerances) is refined by ceil(log4(2 c /
  // budget)) levels, since the error of a base step split into 2^l substeps
  // falls as 4^-l (a local error of the embedded solution of order h^3, 2^l
  // times). The pressure's estimates count with their growth from their step
  // to the end of the coil. Returns whether a level changed.
  bool refine(CoilGrid& grid, double budget) {
    double after = 1.0;
    for (std::size_t k = m_tube_err.size(); k-- > 0;) {
      for (std::size_t q = m_tube_err[k].size(); q-- > 0;) {
        m_tube_err[k][q] = std::max(m_tube_err[k][q], m_tube_p[k][q] * after);
        after *= m_tube_growth[k][q];
      }
    }
    bool changed = false;
    for (std::size_t k = 0; k < grid.levels.size() && k < m_tube_err.size(); ++k) {
      const std::vector<double>& err = m_tube_err[k];
      std::size_t q = 0;
      for (int& level : grid.levels[k]) {
        double sum = 0.0;
        for (long s = 0; s < (1L << level) && q < err.size(); ++s) sum += err[q++];
        if (!(sum > budget) || level >= kMaxRefinement) continue;
        const int more = static_cast<int>(std::ceil(0.5 * std::log2(2.0 * sum / budget)));
        const int next = std::min(kMaxRefinement, level + std::max(1, more));
        changed = changed || next != level;
        level = next;
      }
    }
    return changed;
  }

  // Outcome of one attempt at a tube.
  enum class Attempt { done, failed, choked_on_grid };

  // Grid maxima of the wall values.
  static void record(const Point& pt, TubeResult& tr) {
    tr.max_tmt = std::max(tr.max_tmt, pt.t_metal);
    tr.max_flux = std::max(tr.max_flux, pt.flux);
    tr.max_coking = std::max(tr.max_coking, pt.coking);
  }

  // Keep the grid point at z (m from the tube inlet) when the caller asks for
  // the profile; evaluate() has just run there (pt and `last` are its).
  void keep_point(std::size_t k, double z, const double* ys, const Point& pt) {
    CoilRecord* rec = opt->record;
    if (rec == nullptr) return;
    const double r_metal = std::log(r_o / r_i) / (2.0 * kPi * model->m_data.metal_conductivity);
    CoilRecord::Point p;
    p.tube = k;
    p.z = z0 + z;
    p.t = pt.t;
    p.t_metal = pt.t_metal;
    p.t_inner = pt.t_metal - pt.q_lin * r_metal;
    p.flux = pt.flux;
    p.p = pt.p;
    p.velocity = last.dtau > 0.0 ? 1.0 / last.dtau : 0.0;
    p.residence = ys[iTau];
    p.coking = pt.coking;
    p.coke = in == nullptr || in->coke.empty() ? 0.0 : in->coke[k];
    rec->points.push_back(p);
    for (std::size_t j = 0; j < rec->n_react; ++j) rec->flows.push_back(ys[j] * fs * mw[j]);
  }

  // The cubic Hermite basis at theta of an interval [0, 1]: p(theta) = h00 y0
  // + h10 l f0 + h01 y1 + h11 l f1 for values y and slopes f at its ends, l
  // its length.
  struct Hermite {
    double h00, h10, h01, h11;
  };
  static Hermite hermite(double th) {
    const double th2 = th * th, th3 = th2 * th;
    return {2.0 * th3 - 3.0 * th2 + 1.0, th3 - 2.0 * th2 + th, -2.0 * th3 + 3.0 * th2, th3 - th2};
  }

  // One attempt at the current tube on the steps `grid` (m each) of the ESDIRK
  // method ARK324L2SA (third order, four stages, the first explicit), with
  // linearly implicit stages: for stage i with r_i = y_n + h sum_{j<i} a_ij F_j,
  // one Newton iteration for z = r_i + h gamma f(z) from the predictor zp,
  //   (I - h gamma J) (z_i - zp) = -(zp - r_i - h gamma f(zp)),  F_i = f(z_i).
  // The tableau is stiffly accurate (b is A's last row, c_s = 1), so the step's
  // result is its last stage, y_{n+1} = z_s, evaluated at the grid point's
  // position: F_s and its wall values are the grid point's, and F_s is the
  // next step's first stage (6 right-hand sides a step). For a tableau that is
  // not, y_{n+1} = y_n + h sum_i b_i F_i with a right-hand side of its own at
  // the grid point. J is the Jacobian at the first implicit stage of the
  // tube, held for the tube; the Newton matrix is factored again where the
  // step size changes. The predictors are cubic Hermite extrapolations (y and
  // f at both ends of an interval): the inner stages' of the previous step
  // (length h_p) to t_n + c_i h, at theta = 1 + c_i h / h_p, the tube's first
  // step's from y_n; the last stage's, whose iteration error the result
  // carries, of the step's own start and first implicit stage (y_n, F_1; z_2,
  // F_2 at c_2) to its end, at theta = 1 / c_2. With no convergence test
  // deciding an iteration count, the outputs are smooth in the inputs. On
  // entry ys holds the inlet state and f_cur its right-hand side, pt its wall
  // values; z returns where the attempt ended.
  // Each step's local error is estimated by the embedded second-order
  // solution of the same stages, e = h sum_i (b_i - d_i) F_i: its magnitude
  // per state entry is added to m_err, and the largest ratio to m_tol of the
  // step is kept in m_step_err.
  Attempt linear_tube(std::span<const double> grid, double length, double* ys, TubeResult& tr,
                      Point& pt, double& z, std::size_t tube_k) {
    const std::size_t ns = m_stages;
    const double gamma = m_a[1 * ns + 1];
    const auto steps = static_cast<long>(grid.size());
    const bool from_stage = m_stiffly_accurate;
    bool have_prev = false;
    double hp = 0.0, h_factored = 0.0;
    z = 0.0;
    m_step_err.assign(grid.size(), 0.0);
    m_step_p.assign(grid.size(), 0.0);
    m_step_growth.assign(grid.size(), 1.0);
    for (long step = 0; step < steps; ++step) {
      const double hs = grid[static_cast<std::size_t>(step)];
      const double hg = hs * gamma;
      const double zn = z;
      const bool outlet = step + 1 == steps;
      // The grid point: the tube's length exactly at its last step.
      const double z_end = outlet ? length : zn + hs;
      // Whether the grid point is at the choking limit, and whether its wall
      // values' tangents are kept (where a grid maximum moves and at the
      // outlet, the only points whose wall derivatives are used).
      bool at_limit = false, wall = false;
      std::copy(ys, ys + n, m_yn.begin());
      std::copy(f_cur.begin(), f_cur.end(), m_stage_f.begin());
      if (!tangents.empty()) std::copy(s_fcur.begin(), s_fcur.end(), s_stage.begin());
      for (std::size_t i = 1; i < ns; ++i) {
        double* fi = m_stage_f.data() + i * n;
        const bool at_point = from_stage && i + 1 == ns;
        const double zi = at_point ? z_end : zn + m_c[i] * hs;
        // r_i and the predictor (each entry's sum over the stages in their
        // order, the stages' loop outside).
        {
          double* sum = m_sum.data();
          const double* a = m_a.data() + i * ns;
          const double* stage = m_stage_f.data();
          // (0.0 + the first term: the sum's value from 0, signed zeros included.)
          for (std::size_t k = 0; k < n; ++k) sum[k] = 0.0 + a[0] * stage[k];
          for (std::size_t j = 1; j < i; ++j) {
            const double aij = a[j];
            const double* fj = stage + j * n;
            for (std::size_t k = 0; k < n; ++k) sum[k] += aij * fj[k];
          }
          const double* yn = m_yn.data();
          double* rv = m_r.data();
          for (std::size_t k = 0; k < n; ++k) rv[k] = yn[k] + hs * sum[k];
        }
        // The previous step's extrapolation (the tube's first step: y_n).
        auto previous_predictor = [&] {
          if (!have_prev) {
            std::copy(m_yn.begin(), m_yn.end(), m_zp.begin());
            return;
          }
          // p(theta) on the previous step [0, 1], at theta = 1 + c_i h / h_p.
          const Hermite w = hermite(1.0 + m_c[i] * (hs / hp));
          for (std::size_t k = 0; k < n; ++k) {
            m_zp[k] = w.h00 * m_yprev[k] + w.h10 * hp * m_fprev[k] + w.h01 * m_yn[k] +
                      w.h11 * hp * m_stage_f[k];
          }
        };
        m_step_predictor = at_point;
        if (at_point) {
          // From the step's start and its first implicit stage: the previous
          // step's extrapolation to the step's end leaves the result 50 to 450
          // times farther from a fine grid's (outlet temperature).
          const double hl = m_c[1] * hs;
          const Hermite w = hermite(1.0 / m_c[1]);
          const double* z2 = m_z2.data();
          for (std::size_t k = 0; k < n; ++k) {
            m_zp[k] = w.h00 * m_yn[k] + w.h10 * hl * m_stage_f[k] + w.h01 * z2[k] +
                      w.h11 * hl * m_stage_f[n + k];
          }
        } else {
          previous_predictor();
        }
        if (step == 0 && i == 1) {
          fill_jacobian(zi, m_zp.data(), m_t0.data(), m_t1.data(), m_jac.data());
          if (!tangents.empty()) newton_tangents(zi, m_zp.data());
        }
        if (i == 1 && !(hs == h_factored)) {
          // Newton matrix M = I - h gamma J, factored with partial pivoting.
          for (std::size_t k = 0; k < n * n; ++k) m_lu[k] = m_jac[k] * -hg;
          for (std::size_t k = 0; k < n; ++k) m_lu[k * n + k] += 1.0;
          if (!lu_factor()) return Attempt::failed;
          h_factored = hs;
          ++m_factored;
        }
        if (at_point) {
          // Where the flow nears choking the steep slope at the first
          // implicit stage can carry the extrapolation past the limit: the
          // previous step's extrapolation is taken then, and the trial's
          // choke is not the state's.
          const bool was_choked = choked;
          const double was_z = choke_z;
          if (!checked_rhs(zi, m_zp.data(), m_t0.data())) {
            choked = was_choked;
            choke_z = was_z;
            m_step_predictor = false;
            previous_predictor();
          }
        }
        if (!(at_point && m_step_predictor) && !checked_rhs(zi, m_zp.data(), m_t0.data())) {
          return Attempt::failed;
        }
        for (std::size_t k = 0; k < n; ++k) m_t1[k] = -(m_zp[k] - m_r[k] - hg * m_t0[k]);
        lu_solve(m_t1.data());
        for (std::size_t k = 0; k < n; ++k) m_z[k] = m_zp[k] + m_t1[k];
        if (i == 1) std::copy(m_z.begin(), m_z.end(), m_z2.begin());
        if (at_point) {
          // The step's result: a grid point with a negative flow or a
          // temperature out of range is an inaccurate step (the attempt fails
          // and a finer grid follows); its right-hand side with its wall
          // values. One at the choking limit is decided after the step's
          // error estimate, as any grid point's.
          if (!admissible(m_z.data())) return Attempt::failed;
          evaluate(zi, m_z.data(), fi, &pt);
          if (!std::all_of(fi, fi + n, [](double v) { return std::isfinite(v); })) {
            return Attempt::failed;
          }
          at_limit = last.mach2 >= kChokeMach2;
          wall = outlet || pt.t_metal > tr.max_tmt || pt.flux > tr.max_flux ||
                 pt.coking > tr.max_coking;
          if (at_limit) continue;
        } else if (!checked_rhs(zi, m_z.data(), fi)) {
          return Attempt::failed;
        }
        if (!tangents.empty() &&
            !stage_tangents(i, zi, hs, hg, have_prev, hp, at_point, at_point && wall)) {
          drop_tangents();
        }
      }
      // An error of the pressure grows along the step as exp(h lambda), with
      // lambda = d(dp/dz)/dp at the step's end: dp/dz = -N / (1 - M^2) with N
      // and M^2 = G^2 v / p proportional to 1/p and 1/p^2 (v = R T F_t / (p m)),
      // so lambda = -(dp/dz) / p (1 + M^2) / (1 - M^2), which is large near
      // choking. The pressure's error sum is carried with it.
      const double lambda =
          last.mach2 < 1.0 ? -last.dp / last.p * (1.0 + last.mach2) / (1.0 - last.mach2) : 0.0;
      const double growth = std::exp(hs * std::max(lambda, 0.0));
      m_err[iP] *= growth;
      double worst = 0.0;
      {
        // Each entry's sums over the stages in their order, the stages' loop
        // outside (the weights' sum only where the result is formed from it).
        double* sum = m_sum.data();
        double* diff = m_diff.data();
        const double* stage = m_stage_f.data();
        for (std::size_t j = 0; j < ns; ++j) {
          const double bj = m_b[j], ej = m_b[j] - m_d[j];
          const double* fj = stage + j * n;
          if (j == 0) {
            if (!from_stage) {
              for (std::size_t k = 0; k < n; ++k) sum[k] = 0.0 + bj * fj[k];
            }
            for (std::size_t k = 0; k < n; ++k) diff[k] = 0.0 + ej * fj[k];
            continue;
          }
          if (!from_stage) {
            for (std::size_t k = 0; k < n; ++k) sum[k] += bj * fj[k];
          }
          for (std::size_t k = 0; k < n; ++k) diff[k] += ej * fj[k];
        }
      }
      for (std::size_t k = 0; k < n; ++k) {
        ys[k] = from_stage ? m_z[k] : m_yn[k] + hs * m_sum[k];
        const double e = std::abs(hs * m_diff[k]);
        m_err[k] += e;
        if (k == iP) {
          // Relative to the pressure of the step.
          m_step_p[static_cast<std::size_t>(step)] = e / (m_tol[k] * m_yn[k]);
        } else {
          worst = std::max(worst, e / m_tol[k]);
        }
      }
      m_step_err[static_cast<std::size_t>(step)] = worst;
      m_step_growth[static_cast<std::size_t>(step)] = growth;
      const std::size_t len = n * nd;
      if (!tangents.empty() && !at_limit) {
        std::copy(s_y.begin(), s_y.end(), s_yprev.begin());
        std::copy(s_stage.begin(), s_stage.begin() + static_cast<std::ptrdiff_t>(len),
                  s_fprev.begin());
        if (from_stage) {
          // dy_{n+1} = dz_s, and the next step's first stage dF_s.
          std::copy(s_z.begin(), s_z.end(), s_y.begin());
          const auto last_stage = s_stage.begin() + static_cast<std::ptrdiff_t>((ns - 1) * len);
          std::copy(last_stage, last_stage + static_cast<std::ptrdiff_t>(len), s_fcur.begin());
        } else {
          m_coef.clear();
          m_terms.clear();
          for (std::size_t j = 0; j < ns; ++j) {
            m_coef.push_back(hs * m_b[j]);
            m_terms.push_back(s_stage.data() + j * len);
          }
          block_combine(m_coef, m_terms, s_y.data(), len, true);
        }
      }
      std::copy(m_yn.begin(), m_yn.end(), m_yprev.begin());
      std::copy(m_stage_f.begin(), m_stage_f.begin() + static_cast<std::ptrdiff_t>(n),
                m_fprev.begin());
      have_prev = true;
      hp = hs;
      z = z_end;
      if (from_stage) {
        const auto last_f = m_stage_f.begin() + static_cast<std::ptrdiff_t>((ns - 1) * n);
        std::copy(last_f, last_f + static_cast<std::ptrdiff_t>(n), f_cur.begin());
      } else {
        // A grid point with a negative flow or a temperature out of range is
        // an inaccurate step: the attempt fails and a finer grid follows.
        if (!admissible(ys)) return Attempt::failed;
        // The grid point's wall values, and its right-hand side for the next step.
        evaluate(z, ys, f_cur.data(), &pt);
        at_limit = last.mach2 >= kChokeMach2;
      }
      // A grid point at the limit: the flow chokes there, unless the grid is
      // too coarse to say (the caller decides from the error estimates).
      if (at_limit) {
        for (auto* v : {&m_step_err, &m_step_p, &m_step_growth}) {
          v->resize(static_cast<std::size_t>(step) + 1);
        }
        return Attempt::choked_on_grid;
      }
      if (!from_stage) {
        for (double v : f_cur) {
          if (!std::isfinite(v)) return Attempt::failed;
        }
        if (!tangents.empty()) {
          wall = outlet || pt.t_metal > tr.max_tmt || pt.flux > tr.max_flux ||
                 pt.coking > tr.max_coking;
          point_tangents(z, ys, wall);
          if (!finite(s_fcur)) drop_tangents();
        }
      }
      if (!tangents.empty() && wall && !finite(s_wall)) drop_tangents();
      record_with_tangents(pt, tr, tube_k);
      keep_point(tube_k, z, ys, pt);
    }
    return Attempt::done;
  }

  // The tangents of stage i of a step, after the state's: with the state's
  // predictor zp, its correction c = z_i - zp and M = I - h gamma J0,
  //   dr = dy_n + h sum_{j<i} a_ij dF_j,  dzp from the predictor's formula,
  //   M dc = dr - dzp + h gamma (J(zp) dzp + F_p(zp) dP + dJ0 c),
  //   dz_i = dzp + dc,  dF_i = J(z_i) dz_i + F_p(z_i) dP.
  // hp is the previous step's length (the predictor's); at_point: the last
  // stage of a stiffly accurate step (the grid point), whose predictor is
  // that of the step's start and first implicit stage where m_step_predictor
  // says so; with wall the wall values' tangents there too, into s_wall.
  bool stage_tangents(std::size_t i, double zi, double hs, double hg, bool have_prev, double hp,
                      bool at_point, bool wall) {
    const std::size_t ns = m_stages, len = n * nd, nx = model->m_cs.n_react + 2;
    m_coef.assign(1, 1.0);
    m_terms.assign(1, s_y.data());
    for (std::size_t j = 0; j < i; ++j) {
      m_coef.push_back(hs * m_a[i * ns + j]);
      m_terms.push_back(s_stage.data() + j * len);
    }
    block_combine(m_coef, m_terms, s_r.data(), len, false);
    if (at_point && m_step_predictor) {
      const double hl = m_c[1] * hs;
      const Hermite w = hermite(1.0 / m_c[1]);
      const double coef[] = {w.h00, w.h10 * hl, w.h01, w.h11 * hl};
      const double* terms[] = {s_y.data(), s_stage.data(), s_z2.data(), s_stage.data() + len};
      block_combine(coef, terms, s_zp.data(), len, false);
    } else if (have_prev) {
      const Hermite w = hermite(1.0 + m_c[i] * (hs / hp));
      const double coef[] = {w.h00, w.h10 * hp, w.h01, w.h11 * hp};
      const double* terms[] = {s_yprev.data(), s_fprev.data(), s_y.data(), s_stage.data()};
      block_combine(coef, terms, s_zp.data(), len, false);
    } else {
      std::copy(s_y.begin(), s_y.end(), s_zp.begin());
    }
    // The first stage's predictor is the Newton matrix's state: its tangents
    // are G(x0) where they are W (the tube's first step), else J0 dzp + F_p dP.
    const bool at_x0 =
        m_lin0_next && zi == m_lin0_z && std::equal(m_zp.begin(), m_zp.end(), m_xc.begin());
    m_lin0_next = false;
    if (at_x0 && tangents.size() > kAlongDirections) {
      tangent_rhs(lin_0, s_zp.data(), s_tmp.data());
    } else if (at_x0 && s_zp == s_start) {
      std::copy(s_g0.begin(), s_g0.end(), s_tmp.begin());
    } else {
      rhs_tangents(zi, m_zp.data(), s_zp.data(), s_tmp.data());
    }
    // dJ0 c = sum_k c_k H_k.
    m_coef.clear();
    m_terms.clear();
    for (std::size_t k = 0; k < nx; ++k) {
      if (m_t1[k] == 0.0) continue;
      m_coef.push_back(m_t1[k]);
      m_terms.push_back(s_hess.data() + k * len);
    }
    block_combine(m_coef, m_terms, s_tmp.data(), len, true);
    {
      const double coef[] = {1.0, -1.0, hg};
      const double* terms[] = {s_r.data(), s_zp.data(), s_tmp.data()};
      block_combine(coef, terms, s_z.data(), len, false);
    }
    lu_solve_block(s_z.data(), nd);
    block_axpy(1.0, s_zp.data(), s_z.data(), len);
    double* fi = s_stage.data() + i * len;
    rhs_tangents(zi, m_z.data(), s_z.data(), fi, wall ? s_wall.data() : nullptr);
    if (i == 1) std::copy(s_z.begin(), s_z.end(), s_z2.begin());
    return std::all_of(fi, fi + len, [](double x) { return std::isfinite(x); });
  }

  // LU factorisation with partial pivoting of m_lu (column-major, n x n) in place.
  bool lu_factor() {
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t piv = k;
      double big = std::abs(m_lu[k * n + k]);
      for (std::size_t i = k + 1; i < n; ++i) {
        const double v = std::abs(m_lu[k * n + i]);
        if (v > big) {
          big = v;
          piv = i;
        }
      }
      if (!(big > 0.0) || !std::isfinite(big)) return false;
      m_pivot[k] = piv;
      // Rows k and piv are exchanged from column k on: the multipliers of
      // the columns before stay where the solves, which apply each exchange
      // at its own elimination step, expect them.
      if (piv != k) {
        for (std::size_t j = k; j < n; ++j) std::swap(m_lu[j * n + k], m_lu[j * n + piv]);
      }
      const double inv = 1.0 / m_lu[k * n + k];
      for (std::size_t i = k + 1; i < n; ++i) m_lu[k * n + i] *= inv;
      for (std::size_t j = k + 1; j < n; ++j) {
        const double lkj = m_lu[j * n + k];
        if (lkj == 0.0) continue;
        for (std::size_t i = k + 1; i < n; ++i) m_lu[j * n + i] -= lkj * m_lu[k * n + i];
      }
    }
    return true;
  }

  // x = M^-1 x with the factors of lu_factor().
  void lu_solve(double* x) const {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t piv = m_pivot[k];
      if (piv != k) std::swap(x[k], x[piv]);
      const double xk = x[k];
      for (std::size_t i = k + 1; i < n; ++i) x[i] -= m_lu[k * n + i] * xk;
    }
    for (std::size_t k = n; k-- > 0;) {
      x[k] /= m_lu[k * n + k];
      const double xk = x[k];
      for (std::size_t i = 0; i < k; ++i) x[i] -= m_lu[k * n + i] * xk;
    }
  }

  // X = M^-1 X for m right-hand sides at once, X row-major (n x m): the
  // tangents' stage systems as a product with the inverse of the Newton
  // matrix, formed from its factors once per factorisation (m_factored
  // counts them). The product's sums are independent of one another, where
  // the triangular solves' are a chain through every row; a tube's stages
  // share few factorisations (one per step size).
  std::size_t m_factored = 0, m_inverted = 0;
  std::vector<double> m_inv, m_solve;  // M^-1 column-major (n x n); scratch
  void lu_solve_block(double* x, std::size_t m) {
    if (m_inverted != m_factored || m_inv.size() != n * n) {
      m_solve.assign(n * n, 0.0);
      for (std::size_t i = 0; i < n; ++i) m_solve[i * n + i] = 1.0;
      block_lu_solve(m_lu.data(), m_pivot.data(), n, m_solve.data(), n);
      m_inv.resize(n * n);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) m_inv[j * n + i] = m_solve[i * n + j];
      }
      m_inverted = m_factored;
    }
    m_solve.assign(x, x + n * m);
    block_product(m_inv.data(), n, n, m_solve.data(), m, x, false);
  }

  // A state the model can hold: finite positive temperature and pressure, no
  // reacting flow below zero by more than round-off of the inlet molar flow.
  bool admissible(const double* ys) const {
    if (!(ys[iT] > 0.0) || !(ys[iP] > 0.0) || !std::isfinite(ys[iT]) || !std::isfinite(ys[iP])) {
      return false;
    }
    for (std::size_t j = 0; j < model->m_cs.n_react; ++j) {
      if (!(ys[j] >= -kRoundOffFraction)) return false;
    }
    return true;
  }

  static void quiet(int, const char*, const char*, char*, void*) {}

  void create(std::size_t size) {
    n = size;
    check_sundials(SUNContext_Create(nullptr, &ctx), "SUNContext_Create");
    y = N_VNew_Serial(static_cast<sunindextype>(n), ctx);
    check_allocated(y, "N_VNew_Serial");
    N_VConst(1.0, y);
    ark = ARKStepCreate(nullptr, rhs, 0.0, y, ctx);
    check_allocated(ark, "ARKStepCreate");
    jac = SUNDenseMatrix(static_cast<sunindextype>(n), static_cast<sunindextype>(n), ctx);
    check_allocated(jac, "SUNDenseMatrix");
    ls = SUNLinSol_Dense(y, jac, ctx);
    check_allocated(ls, "SUNLinSol_Dense");
    check_arkode(ARKStepSetLinearSolver(ark, ls, jac), "ARKStepSetLinearSolver");
    check_arkode(ARKStepSetJacFn(ark, jacobian), "ARKStepSetJacFn");
    check_arkode(ARKStepSetUserData(ark, this), "ARKStepSetUserData");
    check_arkode(ARKStepSetErrHandlerFn(ark, quiet, nullptr), "ARKStepSetErrHandlerFn");
    ARKodeButcherTable table = ARKodeButcherTable_LoadDIRK(ARKODE_ARK324L2SA_DIRK_4_2_3);
    check_allocated(table, "ARKodeButcherTable_LoadDIRK");
    m_stages = static_cast<std::size_t>(table->stages);
    m_a.resize(m_stages * m_stages);
    m_b.resize(m_stages);
    m_c.resize(m_stages);
    m_d.resize(m_stages);
    for (std::size_t i = 0; i < m_stages; ++i) {
      for (std::size_t j = 0; j < m_stages; ++j) m_a[i * m_stages + j] = table->A[i][j];
      m_b[i] = table->b[i];
      m_c[i] = table->c[i];
      m_d[i] = table->d[i];
    }
    ARKodeButcherTable_Free(table);
    m_stiffly_accurate = m_stages > 2 && m_c[1] > 0.0 && m_c[m_stages - 1] == 1.0;
    for (std::size_t j = 0; j < m_stages && m_stiffly_accurate; ++j) {
      m_stiffly_accurate = std::bit_cast<std::uint64_t>(m_b[j]) ==
                           std::bit_cast<std::uint64_t>(m_a[(m_stages - 1) * m_stages + j]);
    }
    f_cur.resize(n);
    m_stage_f.resize(m_stages * n);
    for (auto* v : {&m_yn, &m_yprev, &m_fprev, &m_r, &m_zp, &m_z, &m_z2, &m_t0, &m_t1, &m_xc,
                    &m_err, &m_tol, &m_sum, &m_diff}) {
      v->resize(n);
    }
    m_lu.resize(n * n);
    m_jac.resize(n * n);
    m_dj.resize(n * (model->m_cs.n_react + 2));
    m_pivot.resize(n);
  }

  // A stiff scheme's tubes (free radicals, with time constants of
  // nanoseconds against a residence time of 0.3 s): CVODE's variable-order
  // BDF method (orders 1 to 4; L-stable at orders 1 and 2, stiffly stable
  // above) with its Newton iteration and the Jacobian of jacobian(). The
  // linearly implicit stages of linear_tube() do not suit such a scheme: the
  // radicals' rates change by orders of magnitude within a step, and one
  // iteration with a matrix held over the tube leaves them far from the
  // stage's solution; nor does a fixed grid, since the radicals build up from
  // zero at the coil inlet over microseconds. Error control: relative 1e-6
  // and absolute 1e-12 (of the inlet molar flow, 1000 K, 1e5 Pa) on the
  // molecules and the state; the radicals' flows (absolute 1e-6, far above
  // their levels) are left out of it: they follow the molecules on their
  // pseudo-steady manifold, and an error estimate of a mode with h / tau >> 1
  // would only stall the steps.
  // BDF in place of the six-stage ESDIRK method ARK436L2SA (ARKODE) that
  // integrated these tubes before: a BDF step costs one Newton solve where an
  // ESDIRK step costs five (one per implicit stage), and the matrix can be
  // held over a few steps. Measured on both examples at walls -60 to +50 K
  // about their base points: 860 right-hand sides a call against 1810 (the
  // grid points' evaluations counted in both), the temperature and yields
  // closer to a relative-1e-10 integration, the pressure less close (below).
  // The matrix and its factors are refreshed every fifth step (or sooner
  // when the step size changes much or the iteration fails): every step cost
  // 1.3 times the right-hand sides, every tenth 2.1 times (a held matrix
  // fails the iteration more often as the radicals' rates drift). Order 5
  // took a fifth more right-hand sides, order 3 about a quarter more.
  // Relative 1e-6 keeps the outputs far inside the accuracy the coil states
  // (kAccuracyT, kAccuracyP, kAccuracyYield): against relative 1e-10 on both
  // examples at walls -60 to +50 K about their base points, the outlet
  // temperature within 3.3e-4 K, the pressure within 3.3e-6 relative and
  // every yield within 5.3e-5 wt % (the ESDIRK method at relative 1e-6:
  // 4.8e-4 K, 3.1e-7 and 2.1e-4 wt %).
  // Each tube after the first starts with the step the previous one would
  // have taken next (the state runs on through the bend) instead of CVODE's
  // estimate from the derivatives, which restarts far too small.
  // The adaptive steps change with the inputs, so the outputs are smooth
  // only to about the tolerance: second differences of the main flows at
  // relative input steps of 1e-9 to 1e-6 measured 2e-10.
  static constexpr double kStiffRelTol = 1.0e-6;
  void configure_bdf(double tube_length, double first_step) {
    const std::size_t nr = model->m_cs.n_react;
    if (cv == nullptr) {
      cv = CVodeCreate(CV_BDF, ctx);
      check_allocated(cv, "CVodeCreate");
      check_sundials(CVodeInit(cv, rhs, 0.0, y), "CVodeInit");
      cv_jac = SUNDenseMatrix(static_cast<sunindextype>(n), static_cast<sunindextype>(n), ctx);
      check_allocated(cv_jac, "SUNDenseMatrix");
      cv_ls = SUNLinSol_Dense(y, cv_jac, ctx);
      check_allocated(cv_ls, "SUNLinSol_Dense");
      check_sundials(CVodeSetLinearSolver(cv, cv_ls, cv_jac), "CVodeSetLinearSolver");
      check_sundials(CVodeSetJacFn(cv, jacobian), "CVodeSetJacFn");
      check_sundials(CVodeSetUserData(cv, this), "CVodeSetUserData");
      check_sundials(CVodeSetErrHandlerFn(cv, quiet, nullptr), "CVodeSetErrHandlerFn");
      check_sundials(CVodeSetMaxNumSteps(cv, 1000000), "CVodeSetMaxNumSteps");
      check_sundials(CVodeSetMaxOrd(cv, 4), "CVodeSetMaxOrd");
      check_sundials(CVodeSetLSetupFrequency(cv, 5), "CVodeSetLSetupFrequency");
      check_sundials(CVodeSetJacEvalFrequency(cv, 5), "CVodeSetJacEvalFrequency");
      atol = N_VClone(y);
      check_allocated(atol, "N_VClone");
      double* a = N_VGetArrayPointer(atol);
      for (std::size_t k = 0; k < n; ++k) {
        a[k] = k < nr && model->m_scheme.intermediate(k) ? 1.0e-6 : 1.0e-12;
      }
      check_sundials(CVodeSVtolerances(cv, kStiffRelTol, atol), "CVodeSVtolerances");
    } else {
      check_sundials(CVodeReInit(cv, 0.0, y), "CVodeReInit");
    }
    check_sundials(CVodeSetInitStep(cv, first_step), "CVodeSetInitStep");
    check_sundials(CVodeSetStopTime(cv, tube_length), "CVodeSetStopTime");
  }
  N_Vector atol = nullptr;

  void configure(double step, double tube_length, bool robust) {
    check_arkode(ARKStepReInit(ark, nullptr, rhs, 0.0, y), "ARKStepReInit");
    check_arkode(ARKStepSetTableNum(ark, ARKODE_ARK324L2SA_DIRK_4_2_3, ARKODE_ERK_NONE),
                 "ARKStepSetTableNum");
    check_arkode(ARKStepSetFixedStep(ark, step), "ARKStepSetFixedStep");
    check_arkode(ARKStepSetStopTime(ark, tube_length), "ARKStepSetStopTime");
    check_arkode(ARKStepSetMaxNumSteps(ark, 1000000), "ARKStepSetMaxNumSteps");
    check_arkode(ARKStepSStolerances(ark, 1.0e-11, 1.0e-13), "ARKStepSStolerances");
    // Linearly implicit stages: one Newton iteration per stage from the
    // maximum-order predictor, with the Jacobian of the tube's first implicit
    // stage (a matrix held over the tube, since the problem is declared linear
    // and time-independent; every tube starts afresh). Without an iteration
    // count that depends on a convergence test, the outputs are smooth
    // functions of the inputs down to round-off. Against fully converged
    // stages on a 16 times finer grid the outlet temperature differs by
    // 5e-4 K at 835 C and 1e-2 K at 937 C (propane, wall 1120 C).
    // A finer grid, after the first failed, iterates the stages to convergence
    // with the Jacobian of every step: steep profiles (a gas heated to the wall
    // temperature, cracking to completion) then stay on the solution, at the
    // price of outputs that are smooth only to the iteration's tolerance.
    if (robust) {
      check_arkode(ARKStepSetNonlinear(ark), "ARKStepSetNonlinear");
      check_arkode(ARKStepSetMaxNonlinIters(ark, 10), "ARKStepSetMaxNonlinIters");
      check_arkode(ARKStepSetLSetupFrequency(ark, 1), "ARKStepSetLSetupFrequency");
      check_arkode(ARKStepSetJacEvalFrequency(ark, 1), "ARKStepSetJacEvalFrequency");
    } else {
      check_arkode(ARKStepSetLinear(ark, 0), "ARKStepSetLinear");
      check_arkode(ARKStepSetLSetupFrequency(ark, 0), "ARKStepSetLSetupFrequency");
      check_arkode(ARKStepSetJacEvalFrequency(ark, 0), "ARKStepSetJacEvalFrequency");
    }
    check_arkode(ARKStepSetPredictorMethod(ark, 1), "ARKStepSetPredictorMethod");
  }
};

// The host database, followed by the scheme's intermediates where it has any.
std::unique_ptr<const thermo::Database> model_database(const Scheme& scheme,
                                                       const thermo::Database& db) {
  if (scheme.intermediates() == nullptr) return nullptr;
  return std::make_unique<const thermo::Database>(db.with(*scheme.intermediates()));
}

CoilModel::CoilModel(const CoilData& data, const thermo::Database& host, VectorOrder order)
    : m_data(data),
      m_scheme(Scheme::load(data.kinetics, host)),
      m_own_db(model_database(m_scheme, host)),
      m_db(m_own_db ? *m_own_db : host),
      m_transport(Transport::load(data_directory() / "kinetics" / "transport.dat", m_db)),
      m_cs(ComponentSet::build(order, m_scheme, m_db)),
      m_impl(std::make_unique<Impl>()) {
  const thermo::Database& db = m_db;
  Impl& im = *m_impl;
  im.model = this;
  const std::size_t nr = m_cs.n_react, nc = m_cs.size();
  im.iT = nr;
  im.iP = nr + 1;
  im.iQ = nr + 2;
  im.iTau = nr + 3;
  im.f.resize(nc);
  im.c.resize(nr);
  im.r.resize(m_scheme.reactions().size());
  im.drdc.resize(m_scheme.reactions().size() * nr);
  im.dFdF.resize(nr * nr);
  im.dF.resize(nr);
  im.cp.resize(nc);
  im.h.resize(nr);
  im.gibbs.resize(nr);
  im.fixed_moles.resize(nc);
  if (!m_scheme.plain()) im.stiff_rates.emplace(m_scheme);
  for (std::size_t j = 0; j < nc; ++j) {
    im.sp.push_back(&db[m_cs.db[j]]);
    im.poly.emplace_back(db[m_cs.db[j]]);
    im.mw.push_back(db[m_cs.db[j]].mw);
    im.sqrt_mw.push_back(std::sqrt(db[m_cs.db[j]].mw));
  }
  im.poly_batch = SpeciesBatch(std::span<const SpeciesPolynomials>(im.poly.data(), nr));
  std::vector<double> exponents;
  for (std::size_t j = 0; j < nc; ++j) {
    const double e = m_transport.exponent(m_cs.db[j]);
    const auto at = std::find(exponents.begin(), exponents.end(), e);
    im.mu_group.push_back(static_cast<std::size_t>(at - exponents.begin()));
    im.mu_1000.push_back(m_transport.mu1000(m_cs.db[j]));
    if (at == exponents.end()) exponents.push_back(e);
  }
  im.mu_exponent = exponents;
  im.mu_power.resize(exponents.size());
  for (std::size_t j = 0; j < nr; ++j) {
    if (m_scheme.species()[j] == m_data.coke_precursor) {
      im.precursor = j;
      im.have_precursor = true;
    }
  }
  if (!im.have_precursor && m_data.coking_a > 0.0) {
    throw DataFileError(
        m_data.file.string(), m_data.coke_precursor_line,
        "coke precursor " + m_data.coke_precursor + " is not a species of the kinetic scheme");
  }
  // The radicals' quench at the coil outlet: a radical CnHm goes to the
  // scheme's molecule CnH(m-1) and half a hydrogen (disproportionation, as in
  // C2H5 -> C2H4 + 1/2 H2), the hydrogen atom to half a hydrogen, and a
  // radical without such a molecule to half of its dimer C2nH2m (CH3 -> 1/2
  // C2H6). Shares by mass, so the stream's mass is kept exactly and its
  // elements to the rounding of the molecular weights.
  auto molecule = [&](int c, int h) -> std::optional<std::size_t> {
    for (std::size_t j = 0; j < nr; ++j) {
      const thermo::Species& sp = db[m_cs.db[j]];
      if (!m_scheme.intermediate(j) && sp.carbon == c && sp.hydrogen == h && sp.oxygen == 0)
        return j;
    }
    return std::nullopt;
  };
  const std::optional<std::size_t> hydrogen = molecule(0, 2);
  for (std::size_t j = 0; j < nr; ++j) {
    if (!m_scheme.intermediate(j)) continue;
    const thermo::Species& sp = db[m_cs.db[j]];
    std::vector<std::pair<std::size_t, double>> to;
    if (const auto olefin = sp.carbon > 0 ? molecule(sp.carbon, sp.hydrogen - 1) : std::nullopt;
        olefin && hydrogen) {
      to = {{*olefin, 1.0}, {*hydrogen, 0.5}};
    } else if (sp.carbon == 0 && sp.hydrogen == 1 && hydrogen) {
      to = {{*hydrogen, 0.5}};
    } else if (const auto dimer = molecule(2 * sp.carbon, 2 * sp.hydrogen)) {
      to = {{*dimer, 0.5}};
    } else {
      throw DataFileError(m_data.kinetics.string(), 0,
                          "radical " + sp.id + " of the kinetic scheme has no molecule to go to");
    }
    double total = 0.0;
    for (auto& [k, coef] : to) total += coef * db[m_cs.db[k]].mw;
    for (auto& [k, coef] : to) coef = coef * db[m_cs.db[k]].mw / total;
    m_quench.emplace_back(j, std::move(to));
  }
  im.lin_model = RhsModel{&m_scheme,
                          &m_transport,
                          &m_cs.db,
                          &im.poly,
                          &im.mw,
                          &im.sqrt_mw,
                          nr,
                          1.0,
                          1.0,
                          false,
                          true,
                          m_data.firebox == FireboxMode::coefficient,
                          m_data.firebox_coefficient,
                          m_data.emissivity,
                          im.have_precursor,
                          im.precursor,
                          m_data.coking_a,
                          m_data.coking_e,
                          m_data.coke_order,
                          m_data.coke_density};
  im.lin = std::make_unique<RhsLinearisation>(im.lin_model);
  im.create(nr + 4);
}

CoilModel::~CoilModel() = default;

CoilResult CoilModel::run(const CoilInputs& in, const CoilOptions& opt) {
  CoilResult res;
  run_impl(in, opt, {}, res, nullptr);
  return res;
}

bool CoilModel::run_with_tangents(const CoilInputs& in, std::span<const CoilInputs> dirs,
                                  CoilResult& res, std::vector<CoilResult>& tangents,
                                  const CoilOptions& opt) {
  return run_impl(in, opt, dirs, res, &tangents);
}

namespace {

// The scaled state of a profile's grid point.
std::vector<double> recorded_state(const CoilRecord& rec, std::size_t point, std::size_t n,
                                   const std::vector<double>& mw, double fs) {
  const std::size_t nr = rec.n_react;
  const CoilRecord::Point& p = rec.points.at(point);
  std::vector<double> ys(n, 0.0);
  for (std::size_t j = 0; j < nr; ++j) ys[j] = rec.flows.at(point * nr + j) / mw[j] / fs;
  ys[nr] = p.t / 1000.0;
  ys[nr + 1] = p.p / 1.0e5;
  ys[nr + 3] = p.residence;
  return ys;
}

}  // namespace

// The run's scales, flows and the point's tube as run_impl sets them.
static void setup_point(CoilModel::Impl& im, const CoilData& data, const CoilInputs& in,
                        const CoilRecord& rec, std::size_t point, const CoilOptions& opt) {
  double moles = 0.0;
  for (std::size_t j = 0; j < in.mass.size(); ++j) moles += in.mass[j] / im.mw[j];
  im.opt = &opt;
  im.fs = moles;
  im.qs = moles * 1.0e8;
  im.coil_len = data.coil_length();
  im.set_flows(in);
  const std::size_t k = rec.points.at(point).tube;
  im.set_tube(k, in);
  im.z0 = 0.0;
  for (std::size_t q = 0; q < k; ++q) im.z0 += data.tubes[q].length;
}

RhsLinear CoilModel::linearisation_at(const CoilInputs& in, const CoilRecord& rec,
                                      std::size_t point, std::span<const std::size_t> listed,
                                      const RhsColumns& columns) {
  Impl& im = *m_impl;
  const CoilOptions opt;
  setup_point(im, m_data, in, rec, point, opt);
  const std::vector<double> ys = recorded_state(rec, point, im.n, im.mw, im.fs);
  RhsLinear out;
  im.linearise(rec.points[point].z - im.z0, ys.data(), listed, true, out, columns);
  return out;
}

void CoilModel::tangents_along_at(const CoilInputs& in, const CoilRecord& rec, std::size_t point,
                                  std::span<const std::size_t> listed, const RhsDirections& dirs,
                                  const double* dy, double* out, double* wall_out) {
  Impl& im = *m_impl;
  const CoilOptions opt;
  setup_point(im, m_data, in, rec, point, opt);
  const std::vector<double> ys = recorded_state(rec, point, im.n, im.mw, im.fs);
  RhsLinear values;
  im.lin->evaluate_along(im.rhs_point(rec.points[point].z - im.z0), ys.data(), listed, dirs, dy,
                         out, wall_out, values);
}

std::vector<double> CoilModel::rhs_at(const CoilInputs& in, const CoilRecord& rec,
                                      std::size_t point, std::span<const double> dy,
                                      std::span<const double> dpar,
                                      std::span<const double> dfixed) {
  Impl& im = *m_impl;
  const CoilOptions opt;
  CoilInputs moved = in;
  moved.t_wall += dpar[kParTWall];
  moved.heat_transfer += dpar[kParHeatTransfer];
  moved.coking += dpar[kParCoking];
  moved.friction += dpar[kParFriction];
  moved.flux_profile += dpar[kParFluxProfile];
  setup_point(im, m_data, moved, rec, point, opt);
  im.r_c += dpar[kParRc];
  im.area += dpar[kParArea];
  im.r_wall += dpar[kParRWall];
  im.r_foul += dpar[kParRFoul];
  im.bend_term += dpar[kParBend];
  im.mass_total += dpar[kParMassTotal];
  const std::size_t nr = m_cs.n_react;
  for (std::size_t j = nr; j < m_cs.size(); ++j) {
    if (dfixed[j] == 0.0) continue;
    im.fixed_moles[j] += dfixed[j];
    if (std::find(im.present_fixed.begin(), im.present_fixed.end(), j) == im.present_fixed.end()) {
      im.present_fixed.push_back(j);
    }
  }
  std::vector<double> ys = recorded_state(rec, point, im.n, im.mw, im.fs);
  for (std::size_t k = 0; k < im.n; ++k) ys[k] += dy[k];
  std::vector<double> out(im.n + 3);
  Impl::Point pt;
  im.evaluate(rec.points[point].z - im.z0, ys.data(), out.data(), &pt);
  out[im.n] = pt.t_metal;
  out[im.n + 1] = pt.flux;
  out[im.n + 2] = pt.coking;
  im.set_flows(in);
  return out;
}

// Transfer line: Darcy-Fanning drop 2 f (L / D) G^2 v at the coil outlet.
double CoilModel::transfer_line_drop(std::span<const double> mass_out, double mass, double t_out,
                                     double p_out, double friction) const {
  const Impl& im = *m_impl;
  double ft = 0.0, mu_num = 0.0, den = 0.0;
  for (std::size_t j = 0; j < m_cs.size(); ++j) {
    const double fj = mass_out[j] / im.mw[j];
    ft += fj;
    const double wgt = fj * std::sqrt(im.mw[j]);
    mu_num += wgt * m_transport.viscosity(m_cs.db[j], t_out);
    den += wgt;
  }
  const double area = kPi * 0.25 * m_data.tl_diameter * m_data.tl_diameter;
  const double g = mass / area;
  const double v = kR * t_out * ft / (p_out * mass);
  const double re = g * m_data.tl_diameter / (mu_num / den);
  const double fan = friction * 0.046 * std::pow(re, -0.2);
  return 2.0 * fan * m_data.tl_length / m_data.tl_diameter * g * g * v;
}

// The grid: the caller's, or chosen from the local error estimates of a pass
// over the coil on its base steps (and of each refined pass after it): when
// the coil's estimate exceeds the stated accuracy, or a grid point reaches the
// choking limit on a grid whose estimate is not within it, every base step
// whose estimate exceeds its share of the accuracy is split further. The grid
// is thus a deterministic function of the inputs, whose levels change only
// where an estimate crosses a threshold.
bool CoilModel::run_impl(const CoilInputs& in, const CoilOptions& opt,
                         std::span<const CoilInputs> dirs, CoilResult& res,
                         std::vector<CoilResult>* tangents) {
  const std::size_t ntubes = m_data.tubes.size();
  const auto base_steps =
      static_cast<std::size_t>(std::max(1L, std::lround(in.steps)) * m_data.steps_per_unit);
  CoilGrid grid;
  grid.levels.assign(ntubes, std::vector<int>(base_steps, 0));
  bool given = opt.grid != nullptr && opt.grid->levels.size() == ntubes;
  for (std::size_t k = 0; given && k < ntubes; ++k) {
    given = opt.grid->levels[k].size() == base_steps;
  }
  if (given) grid = *opt.grid;
  const double budget = 1.0 / static_cast<double>(base_steps * ntubes);
  // A pass whose stepper failed on a tube (a step that left the states the
  // model holds) means the requested grid was too coarse to converge: the
  // result says so, whichever grid gives it.
  bool subdivided = false;
  long steps = 0, rhs = 0;  // of every pass
  for (int pass = 0;; ++pass) {
    bool result = false, choked = false;
    std::string choke_text;
    try {
      result = run_pass(in, opt, grid, dirs, res, tangents);
    } catch (const ChokedOnGrid& e) {
      choked = true;
      choke_text = e.what();
    }
    subdivided = subdivided || res.subdivided;
    steps += res.steps;
    rhs += m_impl->rhs_count;
    const bool spent = choked ? m_impl->coil_estimate() > 1.0 : !res.accuracy.within();
    if (given || pass >= kMaxPasses || !spent || !m_impl->refine(grid, budget)) {
      if (choked) throw std::runtime_error(choke_text);
      res.subdivided = subdivided;
      res.steps = steps;
      res.rhs = rhs;
      return result;
    }
  }
}

bool CoilModel::run_pass(const CoilInputs& in, const CoilOptions& opt, const CoilGrid& pass_grid,
                         std::span<const CoilInputs> dirs, CoilResult& res,
                         std::vector<CoilResult>* tangents) {
  Impl& im = *m_impl;
  const std::size_t nr = m_cs.n_react, nc = m_cs.size();
  const std::size_t ntubes = m_data.tubes.size();
  if (in.mass.size() != nc) throw std::invalid_argument("feed vector of the wrong size");
  double mass = 0.0, moles = 0.0;
  for (std::size_t j = 0; j < nc; ++j) {
    if (!(in.mass[j] >= 0.0) || !std::isfinite(in.mass[j])) {
      throw std::invalid_argument("negative or invalid component flow");
    }
    mass += in.mass[j];
    moles += in.mass[j] / im.mw[j];
  }
  if (!(mass > 0.0)) throw std::invalid_argument("no flow");
  if (!(in.t_in > 0.0) || !(in.p_in > 0.0) || !std::isfinite(in.t_in) || !std::isfinite(in.p_in)) {
    throw std::invalid_argument("inlet temperature and pressure must be positive");
  }
  if (!opt.isothermal && !(in.t_wall > 0.0)) {
    throw std::invalid_argument("radiant wall temperature must be positive");
  }
  if (!(in.heat_transfer > 0.0) || !(in.coke_conductivity > 0.0) || in.fouling < 0.0 ||
      in.friction < 0.0 || in.coking < 0.0 || !std::isfinite(in.flux_profile)) {
    throw std::invalid_argument("tuning parameters out of range");
  }
  if (!in.coke.empty() && in.coke.size() != ntubes) {
    throw std::invalid_argument("coke thicknesses do not match the tubes");
  }
  im.opt = &opt;
  im.fs = moles;
  im.qs = moles * 1.0e8;
  im.coil_len = m_data.coil_length();
  for (std::size_t j = 0; j < nc; ++j) im.f[j] = 0.0;
  im.set_flows(in);
  im.rhs_count = 0;

  double* ys = N_VGetArrayPointer(im.y);
  for (std::size_t j = 0; j < nr; ++j) ys[j] = in.mass[j] / im.mw[j] / im.fs;
  ys[im.iT] = in.t_in / 1000.0;
  ys[im.iP] = in.p_in / 1.0e5;
  ys[im.iQ] = 0.0;
  ys[im.iTau] = 0.0;

  // Directions: the state's derivative at the inlet (column d of the blocks).
  im.tangents.clear();
  im.tangents_failed = false;
  // The tangents follow the linearly implicit stages of plain rate laws; for
  // a stiff scheme (Newton-iterated stages) or other rate laws the caller
  // differences the whole run instead.
  bool tangents_valid = tangents != nullptr && m_scheme.plain() && !m_scheme.stiff();
  if (tangents) tangents->clear();
  if (tangents_valid) {
    im.tangents.resize(dirs.size());
    im.resize_tangents(dirs.size());
    const std::size_t nd = im.nd;
    for (std::size_t d = 0; d < dirs.size(); ++d) {
      const CoilInputs& dir = dirs[d];
      Impl::Tangent& t = im.tangents[d];
      t.dir = &dir;
      for (std::size_t j = 0; j < nr; ++j) im.s_y[j * nd + d] = dir.mass[j] / im.mw[j] / im.fs;
      im.s_y[im.iT * nd + d] = dir.t_in / 1000.0;
      im.s_y[im.iP * nd + d] = dir.p_in / 1.0e5;
      t.d = CoilResult{};
      t.d.tubes.resize(ntubes);
    }
  }

  res = CoilResult{};
  res.tubes.resize(ntubes);
  const bool stiff = m_scheme.stiff();
  const int per_unit = m_data.steps_per_unit;
  const long base_steps = std::max(1L, std::lround(in.steps)) * per_unit;
  res.grid = pass_grid;
  // The tolerances of the local error estimates: the stated accuracy of the
  // outlet temperature, of the pressure (relative) and of a yield.
  double hc_mass = 0.0;
  for (std::size_t j = 0; j < nr; ++j) hc_mass += in.mass[j];
  hc_mass = std::max(hc_mass, 1.0e-9 * mass);
  for (std::size_t j = 0; j < nr; ++j) {
    im.m_tol[j] = 0.01 * kAccuracyYield * hc_mass / (im.fs * im.mw[j]);
  }
  im.m_tol[im.iT] = kAccuracyT / 1000.0;
  im.m_tol[im.iP] = kAccuracyP;
  im.m_tol[im.iQ] = im.m_tol[im.iTau] = std::numeric_limits<double>::infinity();
  std::fill(im.m_err.begin(), im.m_err.end(), 0.0);
  im.m_tube_err.assign(ntubes, {});
  im.m_tube_p.assign(ntubes, {});
  im.m_tube_growth.assign(ntubes, {});
  std::vector<double> start(im.n);
  double z0 = 0.0;
  double next_step = 0.0;  // the adaptive step the last tube would have taken next
  if (opt.record) opt.record->clear(nr);
  for (std::size_t k = 0; k < ntubes; ++k) {
    const Tube& tube = m_data.tubes[k];
    im.set_flows(in);
    im.set_tube(k, in);
    im.z0 = z0;
    res.outer_area += 2.0 * kPi * im.r_o * tube.length;
    std::copy(ys, ys + im.n, start.begin());
    const std::size_t kept = opt.record ? opt.record->points.size() : 0;
    if (tangents_valid) {
      im.tube_tangents(k, in);
      std::copy(im.s_y.begin(), im.s_y.end(), im.s_start.begin());
    }
    TubeResult& tr = res.tubes[k];
    bool done = false;
    auto choke_error = [&](double z) {
      char where[64];
      std::snprintf(where, sizeof where, "flow chokes in pass %zu at %.2f m", k + 1, z);
      return std::runtime_error(std::string(where) + ": inlet pressure too low for this flow");
    };
    im.choked = false;
    double reached = 0.0, t_reached = 0.0;  // where the finest attempt stopped
    for (long steps = base_steps; !done; steps *= 2) {
      if (steps > 64 * base_steps) {
        if (im.choked) throw choke_error(im.choke_z);
        char where[96];
        std::snprintf(where, sizeof where, " in pass %zu at %.2f m (gas at %.0f C)", k + 1, reached,
                      t_reached - 273.15);
        throw std::runtime_error("the integration does not converge" + std::string(where));
      }
      const bool robust = steps > base_steps;
      if (robust && tangents_valid) {
        // The refined grids are not differentiated: the caller differences
        // the whole run instead.
        tangents_valid = false;
        im.tangents.clear();
      }
      Impl::Point pt;
      // The tube's inlet state and the first grid point of an attempt.
      auto begin_attempt = [&] {
        std::copy(start.begin(), start.end(), ys);
        im.evaluate(0.0, ys, im.f_cur.data(), &pt);
        if (im.last.mach2 >= kChokeMach2) throw ChokedOnGrid(choke_error(0.0).what());
        tr = TubeResult{};
        tr.max_tmt = pt.t_metal;
        tr.max_flux = pt.flux;
        tr.max_coking = pt.coking;
        if (opt.record) {
          opt.record->truncate(kept);
          im.keep_point(k, 0.0, ys, pt);
        }
      };
      double z = 0.0;
      bool ok = true;
      if (!robust && !stiff) {
        // One attempt on the pass's grid; its local error estimates are kept
        // for the choice of the next grid.
        begin_attempt();
        if (!im.tangents.empty()) {
          std::copy(im.s_start.begin(), im.s_start.end(), im.s_y.begin());
          im.point_tangents(0.0, ys);
          if (!Impl::finite(im.s_fcur) || !Impl::finite(im.s_wall)) im.drop_tangents();
          for (std::size_t q = 0; q < im.tangents.size(); ++q) {
            TubeResult& dt = im.tangents[q].d.tubes[k];
            dt = TubeResult{};
            dt.max_tmt = im.s_wall[q];
            dt.max_flux = im.s_wall[im.nd + q];
            dt.max_coking = im.s_wall[2 * im.nd + q];
          }
        }
        const std::vector<double> grid = pass_grid.steps(k, tube.length, base_steps);
        const Impl::Attempt a = im.linear_tube(grid, tube.length, ys, tr, pt, z, k);
        res.steps += static_cast<long>(im.m_step_err.size());
        im.keep_estimates(k);
        if (a == Impl::Attempt::choked_on_grid) throw ChokedOnGrid(choke_error(z).what());
        ok = a == Impl::Attempt::done;
      } else {
        begin_attempt();
        if (robust) {
          im.configure(tube.length / static_cast<double>(steps), tube.length, true);
        } else {
          im.configure_bdf(tube.length, k > 0 ? next_step : 0.0);
        }
        while (z < tube.length * (1.0 - 1e-12)) {
          const int flag = robust ? ARKStepEvolve(im.ark, tube.length, im.y, &z, ARK_ONE_STEP)
                                  : CVode(im.cv, tube.length, im.y, &z, CV_ONE_STEP);
          if (flag < 0) {
            ok = false;
            break;
          }
          // A grid point with a negative flow or a temperature out of range is an
          // inaccurate step: the attempt fails and a finer grid follows.
          if (!im.admissible(ys)) {
            ok = false;
            break;
          }
          if (robust) {
            im.evaluate(z, ys, nullptr, &pt);
          } else {
            im.evaluate_wall(z, ys, &pt);
          }
          // A grid point at the limit lies on the solution: no finer grid helps.
          if (im.last.mach2 >= kChokeMach2) throw choke_error(z);
          Impl::record(pt, tr);
          im.keep_point(k, z, ys, pt);
        }
        long nst = 0;
        if (robust) {
          check_arkode(ARKStepGetNumSteps(im.ark, &nst), "ARKStepGetNumSteps");
        } else {
          check_sundials(CVodeGetNumSteps(im.cv, &nst), "CVodeGetNumSteps");
          if (ok) check_sundials(CVodeGetCurrentStep(im.cv, &next_step), "CVodeGetCurrentStep");
        }
        res.steps += nst;
      }
      if (!ok) {
        reached = z;
        t_reached = pt.t;
        res.subdivided = true;
        continue;
      }
      tr.outlet_tmt = pt.t_metal;
      tr.outlet_flux = pt.flux;
      tr.t_out = ys[im.iT] * 1000.0;
      tr.p_out = ys[im.iP] * 1.0e5;
      const double flux_scale = im.qs / (2.0 * kPi * im.r_o * tube.length);
      tr.mean_flux = (ys[im.iQ] - start[im.iQ]) * flux_scale;
      for (std::size_t q = 0; q < im.tangents.size(); ++q) {
        TubeResult& dt = im.tangents[q].d.tubes[k];
        const std::size_t nd = im.nd;
        dt.outlet_tmt = im.s_wall[q];
        dt.outlet_flux = im.s_wall[nd + q];
        dt.t_out = im.s_y[im.iT * nd + q] * 1000.0;
        dt.p_out = im.s_y[im.iP * nd + q] * 1.0e5;
        dt.mean_flux = (im.s_y[im.iQ * nd + q] - im.s_start[im.iQ * nd + q]) * flux_scale;
      }
      done = true;
    }
    z0 += tube.length;
  }
  im.set_flows(in);
  res.mass.assign(in.mass.begin(), in.mass.end());
  for (std::size_t j = 0; j < nr; ++j) res.mass[j] = ys[j] * im.fs * im.mw[j];
  // Radicals never leave the furnace program: at the coil outlet (a few 1e-5
  // of the hydrocarbons) they go to their molecules, and the stream that
  // leaves, its heat and its temperature are those of the molecules.
  for (const auto& [j, to] : m_quench) {
    res.radicals += res.mass[j];
    for (auto [k, share] : to) res.mass[k] += share * res.mass[j];
    res.mass[j] = 0.0;
  }
  const double t_out = ys[im.iT] * 1000.0;
  res.heat_absorbed =
      enthalpy_flow(m_db, m_cs, res.mass, t_out) - enthalpy_flow(m_db, m_cs, in.mass, in.t_in);
  res.heat_input = ys[im.iQ] * im.qs;
  res.residence = ys[im.iTau];
  res.rhs = im.rhs_count;
  const double p_out = ys[im.iP] * 1.0e5;
  // The estimated errors of the outputs: the sums of the local error
  // estimates over the coil (an error that the steps carry on unchanged).
  res.accuracy.t_out = im.m_err[im.iT] * 1000.0;
  res.accuracy.p_out = im.m_err[im.iP] * 1.0e5 / p_out;
  for (std::size_t j = 0; j < nr; ++j) {
    res.accuracy.yield =
        std::max(res.accuracy.yield, 100.0 * im.m_err[j] * im.fs * im.mw[j] / hc_mass);
  }
  // The march balances the heat with ideal-gas enthalpies; the stream's
  // enthalpy is the ideal-gas one plus the Peng-Robinson departure D. The
  // outlet temperature is the one at which the real-gas enthalpy flow has
  // risen by the heat absorbed:
  //   G(T) = H_ig(T, n_out) + D(T, p_out, n_out) - H_ig(T_march, n_out) - D(T_in, p_in, n_in) = 0,
  // so that heat_absorbed is the real-gas enthalpy change of the stream.
  std::vector<double> n_in(nc), n_out(nc);
  for (std::size_t j = 0; j < nc; ++j) {
    const double mw_j = m_db[m_cs.db[j]].mw;
    n_in[j] = in.mass[j] / mw_j;
    n_out[j] = res.mass[j] / mw_j;
  }
  const Departure departure(m_db, m_cs.db);
  const double goal =
      enthalpy_flow(m_db, m_cs, res.mass, t_out) + departure.flow<double>(in.t_in, in.p_in, n_in);
  // G and G' = sum n_j cp_j + dD/dT at T.
  auto g_of = [&](double temp, double& slope) {
    Dual<1> td(temp);
    td.d[0] = 1.0;
    std::vector<Dual<1>> n1(n_out.begin(), n_out.end());
    const Dual<1> dep = departure.flow<Dual<1>>(td, Dual<1>(p_out), n1);
    double cpf = 0.0;
    for (std::size_t j = 0; j < nc; ++j) {
      if (n_out[j] != 0.0) cpf += n_out[j] * thermo::cp_ig(m_db[m_cs.db[j]], temp);
    }
    slope = cpf + dep.d[0];
    return enthalpy_flow(m_db, m_cs, res.mass, temp) + dep.v - goal;
  };
  double t_real = t_out, g_slope = 0.0;
  for (int it = 0; it < 20; ++it) {
    const double step = g_of(t_real, g_slope) / g_slope;
    if (!std::isfinite(step) || !(t_real - step > 0.0)) {
      throw std::runtime_error("coil outlet temperature of the real gas not found");
    }
    t_real -= step;
    if (std::abs(step) < 1e-12 * t_real) break;
  }
  g_of(t_real, g_slope);
  res.tubes.back().t_out = t_real;
  // The profile's points carry the march's (ideal-gas) temperatures; its last
  // point is the coil outlet, which is the real-gas state.
  if (opt.record && !opt.record->points.empty()) opt.record->points.back().t = t_real;
  const bool line = m_data.tl_length > 0.0 && opt.pressure_drop;
  if (line) res.tl_dp = transfer_line_drop(res.mass, mass, t_real, p_out, in.friction);
  if (!tangents) return true;
  if (!tangents_valid || im.tangents_failed) {
    im.tangents.clear();
    return false;
  }
  for (std::size_t q = 0; q < im.tangents.size(); ++q) {
    Impl::Tangent& t = im.tangents[q];
    CoilResult& d = t.d;
    const CoilInputs& dir = *t.dir;
    const std::size_t nd = im.nd;
    auto dy = [&](std::size_t k) { return im.s_y[k * nd + q]; };
    d.mass.assign(dir.mass.begin(), dir.mass.end());
    for (std::size_t j = 0; j < nr; ++j) d.mass[j] = dy(j) * im.fs * im.mw[j];
    const double dt_out = dy(im.iT) * 1000.0;
    // d(H_out - H_in) = sum_j (dm_j h_j(T) + m_j cp_j(T) dT) / M_j at the
    // outlet, minus the same at the inlet.
    double dh = 0.0;
    for (std::size_t j = 0; j < nc; ++j) {
      const thermo::Species& sp = m_db[m_cs.db[j]];
      if (res.mass[j] != 0.0 || d.mass[j] != 0.0) {
        dh += (d.mass[j] * thermo::h_ig(sp, t_out) +
               res.mass[j] * thermo::cp_ig(sp, t_out) * dt_out) /
              sp.mw;
      }
      if (in.mass[j] != 0.0 || dir.mass[j] != 0.0) {
        dh -= (dir.mass[j] * thermo::h_ig(sp, in.t_in) +
               in.mass[j] * thermo::cp_ig(sp, in.t_in) * dir.t_in) /
              sp.mw;
      }
    }
    d.heat_absorbed = dh;
    d.heat_input = dy(im.iQ) * im.qs;
    d.residence = dy(im.iTau);
    // The real-gas outlet temperature's derivative, dT = -dG / G'(T): dG from
    // the outlet flows, the marched temperature and the departures' states.
    const double dp_out = dy(im.iP) * 1.0e5;
    {
      using D1 = Dual<1>;
      std::vector<D1> dn_in(nc), dn_out(nc);
      for (std::size_t j = 0; j < nc; ++j) {
        const double mw_j = m_db[m_cs.db[j]].mw;
        dn_in[j] = D1(n_in[j]);
        dn_in[j].d[0] = dir.mass[j] / mw_j;
        dn_out[j] = D1(n_out[j]);
        dn_out[j].d[0] = d.mass[j] / mw_j;
      }
      D1 tin(in.t_in), pin(in.p_in), pout(p_out);
      tin.d[0] = dir.t_in;
      pin.d[0] = dir.p_in;
      pout.d[0] = dp_out;
      double dg = departure.flow<D1>(D1(t_real), pout, dn_out).d[0] -
                  departure.flow<D1>(tin, pin, dn_in).d[0];
      for (std::size_t j = 0; j < nc; ++j) {
        const thermo::Species& sp = m_db[m_cs.db[j]];
        if (res.mass[j] == 0.0 && d.mass[j] == 0.0) continue;
        dg += (d.mass[j] * (thermo::h_ig(sp, t_real) - thermo::h_ig(sp, t_out)) -
               res.mass[j] * thermo::cp_ig(sp, t_out) * dt_out) /
              sp.mw;
      }
      d.tubes.back().t_out = -dg / g_slope;
    }
    const double dt_real = d.tubes.back().t_out;
    if (line) {
      // The line's formula differenced centrally along the outlet's derivative.
      double scale = 0.0;
      for (std::size_t j = 0; j < nc; ++j) scale += std::abs(d.mass[j]) / mass;
      scale = std::max({scale, std::abs(dt_real) / t_real, std::abs(dp_out) / p_out,
                        std::abs(dir.friction) / std::max(in.friction, 1.0)});
      if (scale > 0.0) {
        const double h = 1.0e-6 / scale;
        std::vector<double> mp(res.mass), mm(res.mass);
        for (std::size_t j = 0; j < nc; ++j) {
          mp[j] += h * d.mass[j];
          mm[j] -= h * d.mass[j];
        }
        double dmass = 0.0;
        for (double x : dir.mass) dmass += x;
        const double up = transfer_line_drop(mp, mass + h * dmass, t_real + h * dt_real,
                                             p_out + h * dp_out, in.friction + h * dir.friction);
        const double down = transfer_line_drop(mm, mass - h * dmass, t_real - h * dt_real,
                                               p_out - h * dp_out, in.friction - h * dir.friction);
        d.tl_dp = (up - down) / (2.0 * h);
      }
    }
    tangents->push_back(std::move(d));
  }
  im.tangents.clear();
  return true;
}

}  // namespace furnace_sim
