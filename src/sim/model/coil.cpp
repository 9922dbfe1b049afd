#include "coil.h"

#include <arkode/arkode_arkstep.h>
#include <arkode/arkode_butcher_dirk.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "coil_properties.h"
#include "dual.h"
#include "furnace_program.h"

namespace furnace_sim {
namespace {

constexpr double kSigma = 5.670374419e-8;  // W/(m2 K4)
constexpr double kPi = std::numbers::pi;
constexpr double kR = thermo::kGasConstant;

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
  std::ifstream in(file);
  if (!in) throw std::runtime_error(file.string() + ": cannot open the component positions");
  std::vector<int> pos_db(vector_length(order), -1);
  int lineno = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineno;
    std::istringstream words(line.substr(0, line.find('#')));
    int p = 0;
    std::string id;
    if (!(words >> p)) continue;
    if (!(words >> id) || p < 1 || p > static_cast<int>(pos_db.size())) {
      throw std::runtime_error(file.string() + ", line " + std::to_string(lineno) +
                               ": expected a position and a component id");
    }
    const auto k = db.find(id);
    if (!k) {
      throw std::runtime_error(file.string() + ", line " + std::to_string(lineno) +
                               ": component \"" + id + "\" is not in the database");
    }
    pos_db[static_cast<std::size_t>(p - 1)] = static_cast<int>(*k);
  }
  ComponentSet cs;
  cs.db = scheme.db_index();
  cs.n_react = cs.db.size();
  const auto water = db.find("WATER");
  if (!water) throw std::runtime_error("the component database has no WATER");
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
    if (!placed[s]) {
      throw std::runtime_error(std::string(scheme.name()) + ": species " + scheme.species()[s] +
                               " has no position in " + file.string());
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
  std::vector<SpeciesPolynomials> poly;   // per model component
  std::vector<std::size_t> present_fixed;  // water and inert groups with a flow

  // The linearly implicit stepper: the tableau, the right-hand side at the
  // current grid point, the stage values, the Newton matrix's factors.
  std::size_t m_stages = 0;
  std::vector<double> m_a, m_b, m_c;
  std::vector<double> f_cur, m_stage_f, m_yn, m_yprev, m_fprev, m_r, m_zp, m_z, m_t0, m_t1, m_lu;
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
    const T* fixed_moles;                      // per model component
    const std::vector<std::size_t>* present;  // water and inert groups with a flow
  };
  // Its scratch: flows, concentrations, rates, production, cp, h and g.
  template <class T>
  struct RhsScratch {
    T *f, *c, *r, *dF, *cp, *h, *gibbs;
  };
  template <class T>
  struct Extras {
    T t, p, ft, ctot, cpf, dT, dft, dp, g2v, dtau, mach2;
  };

  ~Impl() {
    if (ark) ARKStepFree(&ark);
    if (ls) SUNLinSolFree(ls);
    if (jac) SUNMatDestroy(jac);
    if (y) N_VDestroy(y);
    if (ctx) SUNContext_Free(&ctx);
  }

  // Flux-shape factor phi = exp(P d(xi)) at xi, the fraction of coil length.
  template <class T>
  T flux_factor(double z, const T& profile) const {
    using std::exp;
    const auto& shape = model->m_data.flux_shape;
    if (shape.empty()) return T(1.0);
    const double xi = std::clamp((z0 + z) / coil_len, 0.0, 1.0);
    std::size_t k = 1;
    while (k + 1 < shape.size() && shape[k][0] < xi) ++k;
    const double w = (xi - shape[k - 1][0]) / (shape[k][0] - shape[k - 1][0]);
    const double d = shape[k - 1][1] + w * (shape[k][1] - shape[k - 1][1]);
    return exp(profile * d);
  }

  // Right-hand side at position z of the current tube for the parameters P;
  // also the wall values and the intermediate values the Jacobian reuses.
  // Written once for plain values and for values with derivatives.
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
    for (std::size_t j = 0; j < nr; ++j) poly[j].at(t, log_t, &S.cp[j], &S.h[j], &S.gibbs[j]);
    for (std::size_t j : present) poly[j].at(t, log_t, &S.cp[j]);
    // Concentrations of an ideal gas: C_j = F_j p / (R T F_t).
    const T ctot = p / (kR * t);
    for (std::size_t j = 0; j < nr; ++j) S.c[j] = S.f[j] / ft * ctot;
    scheme_rates<T>(model->m_scheme, t, std::span<const T>(S.c, nr), std::span<const T>(S.gibbs, nr),
                    std::span<T>(S.r, nrx));
    // dF_j/dz = Omega sum_i s_ij r_i
    std::fill(S.dF, S.dF + nr, T(0.0));
    const auto& rx = model->m_scheme.reactions();
    for (std::size_t i = 0; i < rx.size(); ++i) {
      for (auto [k, nu] : rx[i].stoich) S.dF[k] += P.area * nu * S.r[i];
    }
    T cpf = T(0.0), hdf = T(0.0), dft = T(0.0), mu_num = T(0.0), k_num = T(0.0), den = T(0.0);
    const T ln_t1000 = log(t / 1000.0);
    for (std::size_t j = 0; j < nr; ++j) {
      hdf += S.h[j] * S.dF[j];
      dft += S.dF[j];
    }
    // Over the reacting components, then the water and inert groups present
    // (in the order of the model components).
    for (std::size_t q = 0; q < nr + present.size(); ++q) {
      const std::size_t j = q < nr ? q : present[q - nr];
      if (is_zero(S.f[j])) continue;
      const T cpj = S.cp[j];
      cpf += S.f[j] * cpj;
      // Herning-Zipperer mixing of viscosity and of the modified-Eucken
      // conductivity k_j = mu_j / M_j (1.32 cv_j + 1.77 R).
      const std::size_t k = model->m_cs.db[j];
      const T muj = model->m_transport.mu1000(k) * exp(model->m_transport.exponent(k) * ln_t1000);
      const T kj = muj / mw[j] * (1.32 * (cpj - kR) + 1.77 * kR);
      const T wgt = S.f[j] * sqrt_mw[j];
      mu_num += wgt * muj;
      k_num += wgt * kj;
      den += wgt;
    }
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
      // q = 2 pi r_o phi eps sigma (T_R^4 - T_s^4), T_s = T + q R_tot: the root
      // of the convex f(q) = q - c (T_R^4 - T_s^4) by Halley's iteration
      //   q <- q - 2 f f' / (2 f'^2 - f f''),  f' = 1 + 4 c R T_s^3, f'' = 12 c R^2 T_s^2,
      // from q0 = c (T_R^4 - T^4), which lies on the convex side of the root
      // (three iterations where Newton's took five).
      // With derivatives, the iteration carries them to the root's: at the
      // root the iteration map's slope vanishes.
      const T cr = 2.0 * kPi * r_o * phi * d.emissivity * kSigma;
      const T tw2 = P.t_wall * P.t_wall, t2 = t * t;
      const T tr4 = tw2 * tw2;
      q = cr * (tr4 - t2 * t2);
      for (int it = 0; it < 60; ++it) {
        const T ts = t + q * r_tot;
        const T ts2 = ts * ts;
        const T fq = q - cr * (tr4 - ts2 * ts2);
        const T d1 = 1.0 + 4.0 * cr * ts2 * ts * r_tot;
        const T d2 = 12.0 * cr * ts2 * r_tot * r_tot;
        const T step = 2.0 * fq * d1 / (2.0 * d1 * d1 - fq * d2);
        q -= step;
        if (std::abs(value(step)) <= 1e-15 * std::abs(value(q)) + 1e-300) break;
      }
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
    return RhsParams<double>{in->t_wall, in->heat_transfer, in->coking, in->friction,
                             in->flux_profile, r_c, area, r_wall, r_foul, bend_term, mass_total,
                             fixed_moles.data(), &present_fixed};
  }
  void evaluate(double z, const double* ys, double* dy, Point* pt) {
    ++rhs_count;
    const RhsScratch<double> sc{f.data(), c.data(), r.data(), dF.data(), cp.data(), h.data(),
                                gibbs.data()};
    Extras<double> ex;
    model_rhs(params(), sc, z, ys, dy, pt, &ex);
    last = Last{ex.t, ex.p, ex.ft, ex.ctot, ex.cpf, ex.dT, ex.dft, ex.dp, ex.g2v, ex.dtau, ex.mach2};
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
  // stages. Species columns in closed form from the mass-action rates:
  //   C_k = F_k C_tot / F_t, dC_k/dF_m = (delta_km C_tot - C_k) / F_t,
  //   d(dF_j/dz)/dF_m = Omega sum_i s_ij sum_k (dr_i/dC_k) dC_k/dF_m;
  // the energy, pressure and residence-time rows through the same production
  // (the heat flow's weak dependence on composition left out):
  //   d(dT/dz)/dF_m = -(sum_j h_j d(dF_j/dz)/dF_m + cp_m dT/dz) / sum F cp,
  //   d(dp/dz)/dF_m = dp/dz / F_t - G^2 v (T_m'/T + F_t,m'/F_t - F_t'/F_t^2) / (1 - G^2 v/p),
  //   d(dtau/dz)/dF_m = -(dtau/dz) / F_t   (v proportional to F_t).
  // Temperature and pressure columns are forward differences of the whole
  // right-hand side; nothing depends on the heat integral or the residence time.
  // The stages take one Newton iteration with this matrix, so it enters the
  // result at the level of the iteration's error (below the grid's error), and
  // its differences use a step of 1e-5 of the scaled state: small steps would
  // carry their round-off into the outputs (1e-7 gave 1e-12 relative noise).
  static int jacobian(sunrealtype z, N_Vector yv, N_Vector, SUNMatrix jm, void* user, N_Vector tmp1,
                      N_Vector tmp2, N_Vector) {
    auto* self = static_cast<Impl*>(user);
    return self->fill_jacobian(z, N_VGetArrayPointer(yv), N_VGetArrayPointer(tmp2),
                               N_VGetArrayPointer(tmp1), SUNDenseMatrix_Data(jm));
  }

  // The Jacobian into jm, column-major with leading dimension n.
  int fill_jacobian(double z, double* ys, double* f0, double* f1, double* jm) {
    const std::size_t nr = model->m_cs.n_react;
    const std::size_t nrx = model->m_scheme.reactions().size();
    std::fill(jm, jm + n * n, 0.0);
    // Base point: refreshes the scratch values of this state.
    evaluate(z, ys, f0, nullptr);
    const Last b = last;
    model->m_scheme.rate_derivatives(b.t, c, r, drdc);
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

  // Outcome of one attempt at a tube.
  enum class Attempt { done, failed, choked_on_grid };

  // Grid maxima of the wall values.
  static void record(const Point& pt, TubeResult& tr) {
    tr.max_tmt = std::max(tr.max_tmt, pt.t_metal);
    tr.max_flux = std::max(tr.max_flux, pt.flux);
    tr.max_coking = std::max(tr.max_coking, pt.coking);
  }

  // One attempt at the current tube on `steps` fixed steps of the ESDIRK
  // method ARK324L2SA (third order, four stages, the first explicit), with
  // linearly implicit stages: for stage i with r_i = y_n + h sum_{j<i} a_ij F_j,
  // one Newton iteration for z = r_i + h gamma f(z) from the predictor zp,
  //   (I - h gamma J) (z_i - zp) = -(zp - r_i - h gamma f(zp)),  F_i = f(z_i),
  // then y_{n+1} = y_n + h sum_i b_i F_i. J is the Jacobian at the first
  // implicit stage of the tube, factored once for the tube. The predictor is
  // the cubic Hermite extrapolation of the previous step (y and f at both of
  // its ends) to t_n + c_i h; the tube's first step starts from y_n. With no
  // convergence test deciding an iteration count, the outputs are smooth in
  // the inputs. On entry ys holds the inlet state and f_cur its right-hand
  // side, pt its wall values; z returns where the attempt ended.
  Attempt linear_tube(double length, long steps, double* ys, TubeResult& tr, Point& pt,
                      double& z) {
    const double hs = length / static_cast<double>(steps);
    const std::size_t ns = m_stages;
    const double hg = hs * m_a[1 * ns + 1];
    bool have_prev = false;
    z = 0.0;
    for (long step = 0; step < steps; ++step) {
      const double zn = static_cast<double>(step) * hs;
      std::copy(ys, ys + n, m_yn.begin());
      std::copy(f_cur.begin(), f_cur.end(), m_stage_f.begin());
      for (std::size_t i = 1; i < ns; ++i) {
        double* fi = m_stage_f.data() + i * n;
        const double zi = zn + m_c[i] * hs;
        // r_i and the predictor.
        for (std::size_t k = 0; k < n; ++k) {
          double sum = 0.0;
          for (std::size_t j = 0; j < i; ++j) sum += m_a[i * ns + j] * m_stage_f[j * n + k];
          m_r[k] = m_yn[k] + hs * sum;
        }
        if (have_prev) {
          // p(theta) on the previous step [0, 1], at theta = 1 + c_i.
          const double th = 1.0 + m_c[i], th2 = th * th, th3 = th2 * th;
          const double h00 = 2.0 * th3 - 3.0 * th2 + 1.0, h10 = th3 - 2.0 * th2 + th;
          const double h01 = -2.0 * th3 + 3.0 * th2, h11 = th3 - th2;
          for (std::size_t k = 0; k < n; ++k) {
            m_zp[k] = h00 * m_yprev[k] + h10 * hs * m_fprev[k] + h01 * m_yn[k] +
                      h11 * hs * m_stage_f[k];
          }
        } else {
          std::copy(m_yn.begin(), m_yn.end(), m_zp.begin());
        }
        if (step == 0 && i == 1) {
          // Newton matrix M = I - h gamma J, factored with partial pivoting.
          fill_jacobian(zi, m_zp.data(), m_t0.data(), m_t1.data(), m_lu.data());
          for (std::size_t k = 0; k < n * n; ++k) m_lu[k] *= -hg;
          for (std::size_t k = 0; k < n; ++k) m_lu[k * n + k] += 1.0;
          if (!lu_factor()) return Attempt::failed;
        }
        if (!checked_rhs(zi, m_zp.data(), m_t0.data())) return Attempt::failed;
        for (std::size_t k = 0; k < n; ++k) m_t1[k] = -(m_zp[k] - m_r[k] - hg * m_t0[k]);
        lu_solve(m_t1.data());
        for (std::size_t k = 0; k < n; ++k) m_z[k] = m_zp[k] + m_t1[k];
        if (!checked_rhs(zi, m_z.data(), fi)) return Attempt::failed;
      }
      for (std::size_t k = 0; k < n; ++k) {
        double sum = 0.0;
        for (std::size_t j = 0; j < ns; ++j) sum += m_b[j] * m_stage_f[j * n + k];
        ys[k] = m_yn[k] + hs * sum;
      }
      std::copy(m_yn.begin(), m_yn.end(), m_yprev.begin());
      std::copy(m_stage_f.begin(), m_stage_f.begin() + static_cast<std::ptrdiff_t>(n),
                m_fprev.begin());
      have_prev = true;
      z = step + 1 == steps ? length : static_cast<double>(step + 1) * hs;
      // A grid point with a negative flow or a temperature out of range is an
      // inaccurate step: the attempt fails and a finer grid follows.
      if (!admissible(ys)) return Attempt::failed;
      // The grid point's wall values, and its right-hand side for the next step.
      evaluate(z, ys, f_cur.data(), &pt);
      // A grid point at the limit lies on the solution: no finer grid helps.
      if (last.mach2 >= kChokeMach2) return Attempt::choked_on_grid;
      for (double v : f_cur) {
        if (!std::isfinite(v)) return Attempt::failed;
      }
      record(pt, tr);
    }
    return Attempt::done;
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
      if (piv != k) {
        for (std::size_t j = 0; j < n; ++j) std::swap(m_lu[j * n + k], m_lu[j * n + piv]);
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
    for (std::size_t i = 0; i < m_stages; ++i) {
      for (std::size_t j = 0; j < m_stages; ++j) m_a[i * m_stages + j] = table->A[i][j];
      m_b[i] = table->b[i];
      m_c[i] = table->c[i];
    }
    ARKodeButcherTable_Free(table);
    f_cur.resize(n);
    m_stage_f.resize(m_stages * n);
    for (auto* v : {&m_yn, &m_yprev, &m_fprev, &m_r, &m_zp, &m_z, &m_t0, &m_t1}) v->resize(n);
    m_lu.resize(n * n);
    m_pivot.resize(n);
  }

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

CoilModel::CoilModel(const CoilData& data, const thermo::Database& db, VectorOrder order)
    : m_db(db),
      m_data(data),
      m_scheme(Scheme::load(data.kinetics, db)),
      m_transport(Transport::load(data_directory() / "kinetics" / "transport.dat", db)),
      m_cs(ComponentSet::build(order, m_scheme, db)),
      m_impl(std::make_unique<Impl>()) {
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
  im.dF.resize(nr);
  im.drdc.resize(m_scheme.reactions().size() * nr);
  im.dFdF.resize(nr * nr);
  im.cp.resize(nc);
  im.h.resize(nr);
  im.gibbs.resize(nr);
  im.fixed_moles.resize(nc);
  for (std::size_t j = 0; j < nc; ++j) {
    im.sp.push_back(&db[m_cs.db[j]]);
    im.poly.emplace_back(db[m_cs.db[j]]);
    im.mw.push_back(db[m_cs.db[j]].mw);
    im.sqrt_mw.push_back(std::sqrt(db[m_cs.db[j]].mw));
  }
  for (std::size_t j = 0; j < nr; ++j) {
    if (m_scheme.species()[j] == m_data.coke_precursor) {
      im.precursor = j;
      im.have_precursor = true;
    }
  }
  if (!im.have_precursor && m_data.coking_a > 0.0) {
    throw DataFileError(m_data.file.string() + ": coke precursor " + m_data.coke_precursor +
                        " is not a species of the kinetic scheme");
  }
  im.create(nr + 4);
}

CoilModel::~CoilModel() = default;

CoilResult CoilModel::run(const CoilInputs& in, const CoilOptions& opt) {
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
  im.in = &in;
  im.opt = &opt;
  im.mass_total = mass;
  im.fs = moles;
  im.qs = moles * 1.0e8;
  im.coil_len = m_data.coil_length();
  im.present_fixed.clear();
  for (std::size_t j = 0; j < nc; ++j) {
    im.fixed_moles[j] = j < nr ? 0.0 : in.mass[j] / im.mw[j];
    im.f[j] = 0.0;
    if (j >= nr && im.fixed_moles[j] != 0.0) im.present_fixed.push_back(j);
  }
  im.rhs_count = 0;

  double* ys = N_VGetArrayPointer(im.y);
  for (std::size_t j = 0; j < nr; ++j) ys[j] = in.mass[j] / im.mw[j] / im.fs;
  ys[im.iT] = in.t_in / 1000.0;
  ys[im.iP] = in.p_in / 1.0e5;
  ys[im.iQ] = 0.0;
  ys[im.iTau] = 0.0;

  CoilResult res;
  res.tubes.resize(ntubes);
  const int per_unit = m_data.steps_per_unit;
  const long base_steps = std::max(1L, std::lround(in.steps)) * per_unit;
  std::vector<double> start(im.n);
  double z0 = 0.0;
  for (std::size_t k = 0; k < ntubes; ++k) {
    const Tube& tube = m_data.tubes[k];
    const double coke = in.coke.empty() ? 0.0 : in.coke[k];
    im.r_i = 0.5 * tube.inner_diameter;
    if (!(coke >= 0.0) || coke >= 0.45 * tube.inner_diameter) {
      throw std::invalid_argument("coke thickness out of range");
    }
    im.r_c = im.r_i - coke;
    im.r_o = im.r_i + tube.wall;
    im.area = kPi * im.r_c * im.r_c;
    {
      const CoilData& d = m_data;
      const double r_coke = im.r_c < im.r_i ? std::log(im.r_i / im.r_c) /
                                                  (2.0 * kPi * d.coke_conductivity *
                                                   in.coke_conductivity)
                                            : 0.0;
      const double r_metal = std::log(im.r_o / im.r_i) / (2.0 * kPi * d.metal_conductivity);
      im.r_foul = d.outside_fouling * in.fouling / (2.0 * kPi * im.r_o);
      im.r_wall = r_coke + r_metal + im.r_foul;
    }
    im.tube_len = tube.length;
    im.z0 = z0;
    // Nekrasov bend loss zeta = (0.7 + 0.35 * 180/90)(0.051 + 0.19 d / R_b) per
    // U-bend, spread over the tube.
    im.bend_term = 0.0;
    if (tube.bends > 0) {
      const double zeta = (0.7 + 0.35 * 2.0) * (0.051 + 0.19 * 2.0 * im.r_c / tube.bend_radius);
      im.bend_term = tube.bends * zeta / tube.length;
    }
    res.outer_area += 2.0 * kPi * im.r_o * tube.length;
    std::copy(ys, ys + im.n, start.begin());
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
      std::copy(start.begin(), start.end(), ys);
      const bool robust = steps > base_steps;
      if (robust) im.configure(tube.length / static_cast<double>(steps), tube.length, true);
      Impl::Point pt;
      im.evaluate(0.0, ys, im.f_cur.data(), &pt);
      if (im.last.mach2 >= kChokeMach2) throw choke_error(0.0);
      tr = TubeResult{};
      tr.max_tmt = pt.t_metal;
      tr.max_flux = pt.flux;
      tr.max_coking = pt.coking;
      double z = 0.0;
      bool ok = true;
      if (!robust) {
        const Impl::Attempt a = im.linear_tube(tube.length, steps, ys, tr, pt, z);
        if (a == Impl::Attempt::choked_on_grid) throw choke_error(z);
        ok = a == Impl::Attempt::done;
        res.steps += steps;
      } else {
        while (z < tube.length * (1.0 - 1e-12)) {
          const int flag = ARKStepEvolve(im.ark, tube.length, im.y, &z, ARK_ONE_STEP);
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
          im.evaluate(z, ys, nullptr, &pt);
          // A grid point at the limit lies on the solution: no finer grid helps.
          if (im.last.mach2 >= kChokeMach2) throw choke_error(z);
          Impl::record(pt, tr);
        }
        long nst = 0;
        check_arkode(ARKStepGetNumSteps(im.ark, &nst), "ARKStepGetNumSteps");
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
      tr.mean_flux = (ys[im.iQ] - start[im.iQ]) * im.qs / (2.0 * kPi * im.r_o * tube.length);
      done = true;
    }
    z0 += tube.length;
  }
  res.mass.assign(in.mass.begin(), in.mass.end());
  for (std::size_t j = 0; j < nr; ++j) res.mass[j] = ys[j] * im.fs * im.mw[j];
  const double t_out = ys[im.iT] * 1000.0;
  res.heat_absorbed =
      enthalpy_flow(m_db, m_cs, res.mass, t_out) - enthalpy_flow(m_db, m_cs, in.mass, in.t_in);
  res.heat_input = ys[im.iQ] * im.qs;
  res.residence = ys[im.iTau];
  res.rhs = im.rhs_count;
  if (m_data.tl_length > 0.0 && opt.pressure_drop) {
    // Transfer line: Darcy-Fanning drop 2 f (L / D) G^2 v at the coil outlet.
    double ft = 0.0, mu_num = 0.0, den = 0.0;
    for (std::size_t j = 0; j < nc; ++j) {
      const double fj = res.mass[j] / im.mw[j];
      ft += fj;
      const double wgt = fj * std::sqrt(im.mw[j]);
      mu_num += wgt * m_transport.viscosity(m_cs.db[j], t_out);
      den += wgt;
    }
    const double p_out = ys[im.iP] * 1.0e5;
    const double area = kPi * 0.25 * m_data.tl_diameter * m_data.tl_diameter;
    const double g = mass / area;
    const double v = kR * t_out * ft / (p_out * mass);
    const double re = g * m_data.tl_diameter / (mu_num / den);
    const double fan = in.friction * 0.046 * std::pow(re, -0.2);
    res.tl_dp = 2.0 * fan * m_data.tl_length / m_data.tl_diameter * g * g * v;
  }
  return res;
}

}  // namespace furnace_sim
