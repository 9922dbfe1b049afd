#include "coil_jacobian.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

namespace furnace_sim {
namespace {

constexpr double kSigma = 5.670374419e-8;  // W/(m2 K4)
constexpr double kPi = std::numbers::pi;
constexpr double kR = thermo::kGasConstant;

// Linear forms over the scalars that the energy and momentum balances, the
// heat flow and the wall values read: temperature, pressure, total molar
// flow, the mixing sums (heat-capacity flow, viscosity and conductivity
// numerators, weights), the production's enthalpy and molar sums, the coke
// precursor's concentration and the tube parameters.
constexpr std::size_t bT = 0, bP = 1, bFt = 2, bCpf = 3, bMu = 4, bK = 5, bDen = 6, bHdf = 7,
                      bDft = 8, bCprec = 9, bPar = 10;
constexpr std::size_t kBasis = bPar + static_cast<std::size_t>(kRhsParams);
using Lin = std::array<double, kBasis>;

constexpr std::size_t pb(std::size_t k) { return bPar + k; }

}  // namespace

// The block kernels in a version for 256-bit vectors beside the baseline one,
// chosen when the library loads (GNU indirect functions, Linux x86-64 only).
// The wider lanes do the same operations in the same order per entry, and the
// AVX2 target brings no fused multiply-add, so the results are the same to
// the bit on either path.
#if defined(__x86_64__) && defined(__linux__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define FURNACE_BLOCK_KERNEL __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef FURNACE_BLOCK_KERNEL
#define FURNACE_BLOCK_KERNEL
#endif

namespace {

Lin scaled(double s, const Lin& a) {
  Lin l;
  for (std::size_t k = 0; k < kBasis; ++k) l[k] = s * a[k];
  return l;
}
void axpy(Lin& y, double s, const Lin& x) {
  for (std::size_t k = 0; k < kBasis; ++k) y[k] += s * x[k];
}

// Scalars of one column: the basis entries a unit change of the column's
// variable makes (parameters aside).
struct Column {
  double t = 0, p = 0, ft = 0, cpf = 0, mu = 0, k = 0, den = 0, hdf = 0, dft = 0, cprec = 0;
};
double column_value(const Lin& l, const Column& c) {
  return l[bT] * c.t + l[bP] * c.p + l[bFt] * c.ft + l[bCpf] * c.cpf + l[bMu] * c.mu + l[bK] * c.k +
         l[bDen] * c.den + l[bHdf] * c.hdf + l[bDft] * c.dft + l[bCprec] * c.cprec;
}

// The arithmetic of the linear forms: over the whole basis (the matrices'
// columns), or their values along one direction (the value of each basis
// entry on the direction's column in `at`).
struct BasisForms {
  static Lin zero() { return Lin{}; }
  static void add(Lin& l, std::size_t k, double s) { l[k] += s; }
  static Lin scaled(double s, const Lin& a) { return furnace_sim::scaled(s, a); }
  static void axpy(Lin& y, double s, const Lin& x) { furnace_sim::axpy(y, s, x); }
};
struct AlongForms {
  const double* at = nullptr;
  static double zero() { return 0.0; }
  void add(double& l, std::size_t k, double s) const { l += s * at[k]; }
  static double scaled(double s, double a) { return s * a; }
  static void axpy(double& y, double s, double x) { y += s * x; }
};

}  // namespace

RhsLinearisation::RhsLinearisation(const RhsModel& model) : m(model) {
  nr = m.n_react;
  nrx = m.scheme->reactions().size();
  nc = m.db->size();
  for (auto* v : {&c, &cp, &h, &g, &dcp, &dF, &ac, &a_t, &dF_col, &dC_dir}) v->assign(nr, 0.0);
  for (auto* v : {&f, &mu, &dmu, &kk, &dkk, &fcp, &fdcp, &m_fixed_t}) v->assign(nc, 0.0);
  a.assign(nr * nr, 0.0);
  m_hand.assign(kHanded * 3 * nr, 0.0);
  m_hand_k.assign(kHanded * 2 * nrx, 0.0);
  m_hand_mu.assign(kHanded * nc, 0.0);
  r.assign(nrx, 0.0);
  for (auto* v : {&m_kf, &m_dkf, &m_kc, &m_dlnkc}) v->assign(nrx, 0.0);
  drdt.assign(nrx, 0.0);
  drdc.assign(nrx * nr, 0.0);
  // The species each rate depends on.
  rate_species.resize(nrx);
  for (std::size_t i = 0; i < nrx; ++i) {
    const Reaction& rc = m.scheme->reactions()[i];
    for (const auto* list : {&rc.orders, &rc.products}) {
      for (auto [k, o] : *list) {
        auto& v = rate_species[i];
        if (std::find(v.begin(), v.end(), k) == v.end()) v.push_back(k);
      }
    }
  }
}

void RhsLinearisation::take_species(double t, const double* cp_t, const double* h_t,
                                    const double* g_t, const double* kf_t, const double* kc_t,
                                    const double* mu_t) {
  // A temperature already held keeps its slot (its values are the same).
  for (std::size_t s = 0; s < kHanded; ++s) {
    if (m_hand_t[s] == t && (m_hand_rates[s] || kf_t == nullptr) &&
        (m_hand_visc[s] || mu_t == nullptr)) {
      return;
    }
  }
  const std::size_t s = m_hand_next;
  m_hand_next = (s + 1) % kHanded;
  double* v = m_hand.data() + s * 3 * nr;
  std::copy_n(cp_t, nr, v);
  std::copy_n(h_t, nr, v + nr);
  std::copy_n(g_t, nr, v + 2 * nr);
  m_hand_rates[s] = kf_t != nullptr && kc_t != nullptr;
  if (m_hand_rates[s]) {
    double* k = m_hand_k.data() + s * 2 * nrx;
    std::copy_n(kf_t, nrx, k);
    // Kc only where a step is reversible (the others' entries are not read).
    for (std::size_t i = 0; i < nrx; ++i) {
      k[nrx + i] = m.scheme->reactions()[i].reversible ? kc_t[i] : 0.0;
    }
  }
  m_hand_visc[s] = mu_t != nullptr;
  if (mu_t != nullptr) std::copy_n(mu_t, nc, m_hand_mu.data() + s * nc);
  m_hand_t[s] = t;
}

void RhsLinearisation::evaluate(const RhsPoint& P, const double* ys,
                                std::span<const std::size_t> listed, bool wall, RhsLinear& out,
                                const RhsColumns& columns) {
  run(P, ys, listed, wall, out, columns, nullptr);
}

void RhsLinearisation::evaluate_along(const RhsPoint& P, const double* ys,
                                      std::span<const std::size_t> listed,
                                      const RhsDirections& dirs, const double* dy, double* out,
                                      double* wall_out, RhsLinear& values) {
  RhsColumns columns;
  columns.channels = dirs.flow != nullptr;
  const Along along{&dirs, dy, out, wall_out};
  run(P, ys, listed, wall_out != nullptr, values, columns, &along);
}

void RhsLinearisation::run(const RhsPoint& P, const double* ys, std::span<const std::size_t> listed,
                           bool wall, RhsLinear& out, const RhsColumns& columns,
                           const Along* along) {
  const std::size_t n = nr + 4, nx = nr + 2, iT = nr, iP = nr + 1, iQ = nr + 2, iTau = nr + 3;
  const std::size_t nl = listed.size();
  out.n = n;
  out.nx = nx;
  out.f.assign(n, 0.0);
  if (along == nullptr) {
    out.jx.assign(n * nx, 0.0);
    out.jp.assign(n * kRhsParams, 0.0);
    out.jg.assign(n * kMixChannels, 0.0);
    out.bn.assign(kMixChannels * nl, 0.0);
  }
  const auto& pr = P.par;
  const double area = pr[kParArea], r_c = pr[kParRc], mass = pr[kParMassTotal];
  const std::vector<std::size_t>& present = *P.present;
  const auto& poly = *m.poly;
  const auto& mw = *m.mw;
  const auto& sq = *m.sqrt_mw;
  const auto& rx = m.scheme->reactions();

  // The values, as the right-hand side forms them.
  const double t = ys[iT] * 1000.0, p = ys[iP] * 1.0e5;
  double ft = 0.0;
  for (std::size_t j = 0; j < nr; ++j) {
    f[j] = ys[j] * m.fs;
    ft += f[j];
  }
  for (std::size_t j : present) ft += P.fixed_moles[j];
  // What depends on the temperature alone is kept from the last evaluation
  // at the same temperature (the Newton matrix's derivative term linearises
  // at states that differ in one flow): the same values, computed once.
  // The logarithms of T are formed where a value not handed over needs them.
  const bool same_t = t == m_t;
  if (!same_t) {
    m_t = t;
    m_log_t = std::numeric_limits<double>::quiet_NaN();
    m_ln_t1000 = std::numeric_limits<double>::quiet_NaN();
    std::fill(m_fixed_t.begin(), m_fixed_t.end(), 0.0);
  }
  auto log_t = [&] {
    if (std::isnan(m_log_t)) m_log_t = std::log(t);
    return m_log_t;
  };
  auto ln_t1000 = [&] {
    if (std::isnan(m_ln_t1000)) m_ln_t1000 = std::log(t / 1000.0);
    return m_ln_t1000;
  };
  const double* hand_k = nullptr;   // kf then kc as handed over at t
  const double* hand_mu = nullptr;  // the viscosities as handed over at t
  if (!same_t) {
    // The polynomials' values as the right-hand side handed them over at
    // this temperature, else evaluated here.
    const double* hand = nullptr;
    for (std::size_t s = 0; s < kHanded; ++s) {
      if (m_hand_t[s] != t) continue;
      hand = m_hand.data() + s * 3 * nr;
      hand_k = m_hand_rates[s] ? m_hand_k.data() + s * 2 * nrx : nullptr;
      hand_mu = m_hand_visc[s] ? m_hand_mu.data() + s * nc : nullptr;
    }
    if (hand != nullptr) {
      std::copy_n(hand, nr, cp.begin());
      std::copy_n(hand + nr, nr, h.begin());
      std::copy_n(hand + 2 * nr, nr, g.begin());
    } else {
      const double lt = log_t();
      for (std::size_t j = 0; j < nr; ++j) poly[j].at(t, lt, &cp[j], &h[j], &g[j]);
    }
    for (std::size_t j = 0; j < nr; ++j) dcp[j] = poly[j].cp_slope(t);
  }
  const double ctot = p / (kR * t);
  for (std::size_t j = 0; j < nr; ++j) c[j] = f[j] / ft * ctot;

  // Rates, their derivatives in the concentrations and in T at fixed
  // concentrations: r = k (F - R / Kc), dk/dT = k E / (R T^2),
  // d ln Kc/dT = -d(dG0)/dT / (R T) + dG0 / (R T^2) - dn / T, dg/dT = (g - h) / T.
  const double rt = kR * t;
  for (std::size_t i = 0; i < nrx; ++i) {
    for (std::size_t k : rate_species[i]) drdc[i * nr + k] = 0.0;
  }
  for (std::size_t i = 0; i < nrx; ++i) {
    const Reaction& rc = rx[i];
    double* row = drdc.data() + i * nr;
    if (!same_t) {
      m_kf[i] = hand_k != nullptr ? hand_k[i] : rc.a * std::exp(-rc.e / rt);
      m_dkf[i] = m_kf[i] * rc.e / (rt * t);
    }
    const double kf = m_kf[i], dkf = m_dkf[i];
    // The product over the factors; its derivatives (times `scale`) into row.
    auto product = [&](const std::vector<std::pair<std::size_t, double>>& factors, double scale) {
      double v = 1.0;
      for (auto [k, o] : factors) v *= rate_power(c[k], o);
      for (std::size_t q = 0; q < factors.size(); ++q) {
        const auto [k, o] = factors[q];
        double coef = rate_power_slope(c[k], o);
        if (coef == 0.0) continue;
        for (std::size_t w = 0; w < factors.size(); ++w) {
          if (w != q) coef *= rate_power(c[factors[w].first], factors[w].second);
        }
        row[k] += scale * coef;
      }
      return v;
    };
    double val = product(rc.orders, kf);
    double dval_t = 0.0;
    if (rc.reversible) {
      if (!same_t) {
        double dgv = 0.0, ddg = 0.0;
        for (auto [k, nu] : rc.stoich) {
          dgv += nu * g[k];
          ddg += nu * (g[k] - h[k]) / t;
        }
        if (hand_k != nullptr) {
          m_kc[i] = hand_k[nrx + i];
        } else {
          const double base = 1.0e5 / rt;
          double factor = 1.0;
          if (rc.delta_n == std::round(rc.delta_n) && std::abs(rc.delta_n) <= 4.0) {
            for (int k = 0; k < static_cast<int>(std::abs(rc.delta_n)); ++k) factor *= base;
            if (rc.delta_n < 0.0) factor = 1.0 / factor;
          } else {
            factor = std::pow(base, rc.delta_n);
          }
          m_kc[i] = std::exp(-dgv / rt) * factor;
        }
        m_dlnkc[i] = -ddg / rt + dgv / (rt * t) - rc.delta_n / t;
      }
      const double kc = m_kc[i], dlnkc = m_dlnkc[i];
      const double rev = product(rc.products, -kf / kc);
      const double q = rev / kc;
      val -= q;
      dval_t = q * dlnkc;
    }
    r[i] = kf * val;
    drdt[i] = dkf * val + kf * dval_t;
  }
  // Production dF_j/dz = A sum_i s_ij r_i and its derivatives
  // a_jk = A sum_i s_ij dr_i/dC_k, and in T at fixed concentrations (the
  // directions apply the rates' derivatives themselves).
  const bool matrices = along == nullptr;
  std::fill(dF.begin(), dF.end(), 0.0);
  if (matrices) {
    std::fill(a.begin(), a.end(), 0.0);
    std::fill(a_t.begin(), a_t.end(), 0.0);
  }
  for (std::size_t i = 0; i < nrx; ++i) {
    const double* row = drdc.data() + i * nr;
    for (auto [j, nu] : rx[i].stoich) {
      dF[j] += area * nu * r[i];
      if (!matrices) continue;
      a_t[j] += area * nu * drdt[i];
      for (std::size_t k : rate_species[i]) a[j * nr + k] += area * nu * row[k];
    }
  }
  double hdf = 0.0, dft = 0.0, cpdf = 0.0;
  for (std::size_t j = 0; j < nr; ++j) {
    hdf += h[j] * dF[j];
    dft += dF[j];
    cpdf += cp[j] * dF[j];
    if (!matrices) continue;
    double s = 0.0;
    for (std::size_t k = 0; k < nr; ++k) s += a[j * nr + k] * c[k];
    ac[j] = s;
  }

  // Mixing sums and their T derivatives; the properties of every reacting
  // species (a column of a species without flow still has its cp) and of the
  // fixed components present or listed.
  double cpf = 0.0, mu_num = 0.0, k_num = 0.0, den = 0.0, scpf = 0.0, smu = 0.0, sk = 0.0;
  // (T / 1000 K)^e, once per exponent of the transport data.
  std::array<double, 16> pw_e{}, pw_v{};
  std::size_t n_pw = 0;
  auto power_t = [&](double ex) {
    for (std::size_t q = 0; q < n_pw; ++q) {
      if (pw_e[q] == ex) return pw_v[q];
    }
    const double v = std::exp(ex * ln_t1000());
    if (n_pw < pw_e.size()) {
      pw_e[n_pw] = ex;
      pw_v[n_pw++] = v;
    }
    return v;
  };
  auto props = [&](std::size_t j, double cpj, double dcpj) {
    const std::size_t k = (*m.db)[j];
    const double ex = m.transport->exponent(k);
    const double handed =
        hand_mu != nullptr ? hand_mu[j] : std::numeric_limits<double>::quiet_NaN();
    const double muj = !std::isnan(handed) ? handed : m.transport->mu1000(k) * power_t(ex);
    const double dmuj = ex * muj / t;
    const double cv = 1.32 * (cpj - kR) + 1.77 * kR, mu_mw = muj / mw[j];
    mu[j] = muj;
    dmu[j] = dmuj;
    kk[j] = mu_mw * cv;
    dkk[j] = dmuj / mw[j] * cv + mu_mw * 1.32 * dcpj;
  };
  auto add = [&](std::size_t j, double fj, double cpj, double dcpj) {
    if (fj == 0.0) return;
    cpf += fj * cpj;
    mu_num += fj * sq[j] * mu[j];
    k_num += fj * sq[j] * kk[j];
    den += fj * sq[j];
    scpf += fj * dcpj;
    smu += fj * sq[j] * dmu[j];
    sk += fj * sq[j] * dkk[j];
  };
  for (std::size_t j = 0; j < nr; ++j) {
    if (!same_t) props(j, cp[j], dcp[j]);
    add(j, ys[j] * m.fs, cp[j], dcp[j]);
  }
  auto fixed_props = [&](std::size_t j) {
    if (m_fixed_t[j] != 0.0) return;
    m_fixed_t[j] = 1.0;
    // (cp alone reads no logarithm.)
    poly[j].at(t, std::numeric_limits<double>::quiet_NaN(), &fcp[j]);
    fdcp[j] = poly[j].cp_slope(t);
    props(j, fcp[j], fdcp[j]);
  };
  for (std::size_t j : present) {
    fixed_props(j);
    add(j, P.fixed_moles[j], fcp[j], fdcp[j]);
  }
  // The properties of the listed components without a flow enter bn alone.
  if (columns.channels) {
    for (std::size_t j : listed) {
      if (std::find(present.begin(), present.end(), j) == present.end()) fixed_props(j);
    }
  }

  // The balance equations on these scalars.
  const double mu_mix = mu_num / den, kgas = k_num / den;
  const double cp_mass = cpf / mass, gflux = mass / area, v = kR * t * ft / (p * mass);
  const double dc = 2.0 * r_c;
  const double re = gflux * dc / mu_mix, prandtl = cp_mass * mu_mix / kgas;
  const double ln_re = std::log(re);
  const double h_in =
      pr[kParHeatTransfer] * 0.023 * std::exp(0.8 * ln_re + 0.4 * std::log(prandtl)) * kgas / dc;
  const double r_film = 1.0 / (2.0 * kPi * r_c * h_in);
  const double r_tot = r_film + pr[kParRWall];
  // phi = exp(flux profile shape), kept for the position and profile of the
  // last evaluation (a stage's two and the Newton term's share them).
  const double phi_arg = pr[kParFluxProfile] * P.shape;
  if (!(phi_arg == m_phi_arg)) {
    m_phi_arg = phi_arg;
    m_phi = std::exp(phi_arg);
  }
  const double phi = m_phi;
  // The values of the balance equations: the heat flow (the root of
  // F(q) = q - c (T_R^4 - T_s^4), T_s = T + q R_tot, for a radiant firebox),
  // the temperature and pressure slopes, 1 / (G v).
  double q = 0.0;
  double cu = 0.0, dn = 0.0;                                  // coefficient firebox
  double cr = 0.0, tw = 0.0, tw2 = 0.0, tr4 = 0.0, ts = 0.0;  // radiant firebox
  if (m.coefficient) {
    cu = 2.0 * kPi * P.r_o * phi * m.firebox_coefficient;
    dn = 1.0 + cu * r_tot;
    q = cu * (pr[kParTWall] - t) / dn;
  } else {
    cr = 2.0 * kPi * P.r_o * phi * m.emissivity * kSigma;
    tw = pr[kParTWall];
    tw2 = tw * tw;
    tr4 = tw2 * tw2;
    q = radiant_heat_flow(cr, tr4, t, r_tot);
    ts = t + q * r_tot;
  }
  const double dtz = m.isothermal ? 0.0 : (q - hdf) / cpf;  // dT/dz = (q - sum h dF) / sum F cp
  double dpz = 0.0, fan_u = 0.0, fan = 0.0, g2v = 0.0, fr_c = 0.0, s_acc = 0.0, den_p = 0.0;
  if (m.pressure_drop) {
    // dp/dz = -(fr + G^2 v s) / (1 - G^2 v / p), s = T'/T + F_t'/F_t,
    // fr = (2 f / d + bends) G^2 v, f = f_r 0.046 Re^-0.2, G^2 v = M R T F_t / (A^2 p).
    fan_u = 0.046 * std::exp(-0.2 * ln_re);
    fan = pr[kParFriction] * fan_u;
    g2v = gflux * gflux * v;
    fr_c = 2.0 * fan / dc + pr[kParBend];
    s_acc = dtz / t + dft / ft;
    den_p = 1.0 - g2v / p;
    dpz = -(fr_c * g2v + g2v * s_acc) / den_p;
  }
  // 1 / (G v) = A p / (R T F_t).
  const double itau = 1.0 / (gflux * v);
  // The coking rate's values at the wall.
  const bool coking_rate = wall && m.coking && m.coking_a > 0.0;
  double tci = 0.0, ea = 0.0, arr = 0.0, base_c = 0.0, slope_c = 0.0;
  if (coking_rate) {
    tci = t + q * r_film;
    const double craw = c[m.precursor];
    const double cprec = craw < 0.0 ? 0.0 : craw;
    ea = m.coking_e * 1.0e6 / kR;
    arr = m.coking_a * std::exp(-ea / tci) / m.coke_density;
    base_c = arr * std::pow(cprec, m.coke_order);
    slope_c = craw < 0.0 ? 0.0 : rate_power_slope(craw, m.coke_order);
  }

  // The linear forms of the rows (dT/dz, dp/dz, q, 1/(G v), then with wall
  // the wall values) in the basis, built by ops: over the whole basis for the
  // matrices (Lin), or their values along one direction (double). Written
  // once for both, term for term; their coefficients are formed here once
  // (build runs once per direction).
  // ln Re = ln M + ln d - ln mu_num + ln den - ln A, and
  // ln h = ln f_h + 0.8 ln Re + 0.4 ln Pr + ln k_num - ln den - ln d.
  const double re_mass = 1.0 / mass, re_rc = 1.0 / r_c, re_den = 1.0 / den, re_area = -1.0 / area,
               re_mu = -1.0 / mu_num;
  const double h_ht = 1.0 / pr[kParHeatTransfer], h_mass = 0.4 / mass, h_rc = -0.2 / r_c,
               h_den = -0.2 / den, h_area = -0.8 / area, h_mu = -0.4 / mu_num, h_cpf = 0.4 / cpf,
               h_k = 0.6 / k_num;
  // r_film = 1 / (2 pi r_c h): d r_film = -r_film (dr_c / r_c + d ln h).
  const double film_rc = -(r_film / r_c);
  // q: for a coefficient firebox q = c (T_R - T) / (1 + c R_tot),
  // c = 2 pi r_o phi U, so dq = (q d ln phi - q c dR_tot + c (dT_R - dT)) /
  // (1 + c R_tot) (d ln phi = shape d(flux profile)); for a radiant one by
  // the implicit-function theorem: dq = -F_x dx / F_q,
  //   F_x dx = -(T_R^4 - T_s^4) c d ln phi - 4 c T_R^3 dT_R + 4 c T_s^3 (dT + q dR_tot).
  double q_rtot = 0.0, q_fluxp = 0.0, q_tw = 0.0, q_t = 0.0;
  if (m.coefficient) {
    q_rtot = -q * cu / dn;
    q_fluxp = q * P.shape / dn;
    q_tw = cu / dn;
    q_t = -(cu / dn);
  } else {
    const double ts3 = ts * ts * ts;
    const double fq = 1.0 + 4.0 * cr * ts3 * r_tot;
    const double w = -1.0 / fq;
    q_rtot = w * 4.0 * cr * ts3 * q;
    q_t = w * 4.0 * cr * ts3;
    q_tw = w * -4.0 * cr * tw2 * tw;
    q_fluxp = w * -(tr4 - ts3 * ts) * cr * P.shape;
  }
  const double dt_q = 1.0 / cpf, dt_hdf = -(1.0 / cpf), dt_cpf = -(dtz / cpf);
  // d(dp/dz) = -(d fr + s dG2v + G2v ds + dp/dz d den_p) / den_p,
  // d den_p = -dG2v / p + G2v dp / p^2.
  double fan_re = 0.0, g2v_mass = 0.0, g2v_t = 0.0, g2v_ft = 0.0, g2v_area = 0.0, g2v_p = 0.0,
         fr_fan = 0.0, fr_rc = 0.0, s_dt = 0.0, s_t = 0.0, s_dft = 0.0, s_ft = 0.0, dp_fr = 0.0,
         dp_g2v = 0.0, dp_s = 0.0, dp_p = 0.0;
  if (m.pressure_drop) {
    fan_re = -0.2 * fan;
    g2v_mass = g2v / mass;
    g2v_t = g2v / t;
    g2v_ft = g2v / ft;
    g2v_area = -2.0 * g2v / area;
    g2v_p = -g2v / p;
    fr_fan = 2.0 * g2v / dc;
    fr_rc = -(g2v * 2.0 * fan / (dc * r_c));
    s_dt = 1.0 / t;
    s_t = -(dtz / (t * t));
    s_dft = 1.0 / ft;
    s_ft = -(dft / (ft * ft));
    const double w = -1.0 / den_p;
    dp_fr = w;
    dp_g2v = w * (s_acc - dpz / p);
    dp_s = w * g2v;
    dp_p = w * dpz * g2v / (p * p);
  }
  const double tau_area = itau / area, tau_p = itau / p, tau_t = -itau / t, tau_ft = -itau / ft;
  const double r_foul = pr[kParRFoul];
  const double w0_q = r_tot - r_foul, w1_q = 1.0 / (2.0 * kPi * P.r_o);
  const double w2_tci = coking_rate ? pr[kParCoking] * base_c * ea / (tci * tci) : 0.0,
               w2_cprec = coking_rate ? pr[kParCoking] * arr * slope_c : 0.0;
  auto build = [&](const auto& o, auto* rows_out) {
    using F = std::remove_cvref_t<decltype(rows_out[0])>;
    F l_lnre = o.zero();
    o.add(l_lnre, pb(kParMassTotal), re_mass);
    o.add(l_lnre, pb(kParRc), re_rc);
    o.add(l_lnre, bDen, re_den);
    o.add(l_lnre, pb(kParArea), re_area);
    o.add(l_lnre, bMu, re_mu);
    F l_lnh = o.zero();
    o.add(l_lnh, pb(kParHeatTransfer), h_ht);
    o.add(l_lnh, pb(kParMassTotal), h_mass);
    o.add(l_lnh, pb(kParRc), h_rc);
    o.add(l_lnh, bDen, h_den);
    o.add(l_lnh, pb(kParArea), h_area);
    o.add(l_lnh, bMu, h_mu);
    o.add(l_lnh, bCpf, h_cpf);
    o.add(l_lnh, bK, h_k);
    F l_rfilm = o.scaled(-r_film, l_lnh);
    o.add(l_rfilm, pb(kParRc), film_rc);
    F l_rtot = l_rfilm;
    o.add(l_rtot, pb(kParRWall), 1.0);
    F l_q = o.scaled(q_rtot, l_rtot);
    if (m.coefficient) {
      o.add(l_q, pb(kParFluxProfile), q_fluxp);
      o.add(l_q, pb(kParTWall), q_tw);
      o.add(l_q, bT, q_t);
    } else {
      o.add(l_q, bT, q_t);
      o.add(l_q, pb(kParTWall), q_tw);
      o.add(l_q, pb(kParFluxProfile), q_fluxp);
    }
    F l_dt = o.zero();
    if (!m.isothermal) {
      l_dt = o.scaled(dt_q, l_q);
      o.add(l_dt, bHdf, dt_hdf);
      o.add(l_dt, bCpf, dt_cpf);
    }
    F l_dp = o.zero();
    if (m.pressure_drop) {
      F l_fan = o.scaled(fan_re, l_lnre);
      o.add(l_fan, pb(kParFriction), fan_u);
      F l_g2v = o.zero();
      o.add(l_g2v, pb(kParMassTotal), g2v_mass);
      o.add(l_g2v, bT, g2v_t);
      o.add(l_g2v, bFt, g2v_ft);
      o.add(l_g2v, pb(kParArea), g2v_area);
      o.add(l_g2v, bP, g2v_p);
      F l_fr = o.scaled(fr_c, l_g2v);
      o.axpy(l_fr, fr_fan, l_fan);
      o.add(l_fr, pb(kParRc), fr_rc);
      o.add(l_fr, pb(kParBend), g2v);
      F l_s = o.scaled(s_dt, l_dt);
      o.add(l_s, bT, s_t);
      o.add(l_s, bDft, s_dft);
      o.add(l_s, bFt, s_ft);
      l_dp = o.scaled(dp_fr, l_fr);
      o.axpy(l_dp, dp_g2v, l_g2v);
      o.axpy(l_dp, dp_s, l_s);
      o.add(l_dp, bP, dp_p);
    }
    F l_tau = o.zero();
    o.add(l_tau, pb(kParArea), tau_area);
    o.add(l_tau, bP, tau_p);
    o.add(l_tau, bT, tau_t);
    o.add(l_tau, bFt, tau_ft);
    rows_out[0] = l_dt;
    rows_out[1] = l_dp;
    rows_out[2] = l_q;
    rows_out[3] = l_tau;
    if (!wall) return;
    F l_w0 = o.scaled(w0_q, l_q);
    o.axpy(l_w0, q, l_rtot);
    o.add(l_w0, bT, 1.0);
    o.add(l_w0, pb(kParRFoul), -q);
    rows_out[4] = l_w0;
    rows_out[5] = o.scaled(w1_q, l_q);
    F l_w2 = o.zero();
    if (coking_rate) {
      F l_tci = o.scaled(r_film, l_q);
      o.axpy(l_tci, q, l_rfilm);
      o.add(l_tci, bT, 1.0);
      l_w2 = o.scaled(w2_tci, l_tci);
      o.add(l_w2, pb(kParCoking), base_c);
      o.add(l_w2, bCprec, w2_cprec);
    }
    rows_out[6] = l_w2;
  };

  for (std::size_t j = 0; j < nr; ++j) out.f[j] = dF[j] / m.fs;
  out.f[iT] = dtz / 1000.0;
  out.f[iP] = dpz / 1.0e5;
  out.f[iQ] = q / m.qs;
  out.f[iTau] = itau;

  const double row_scale[4] = {1.0 / 1000.0, 1.0 / 1.0e5, 1.0 / m.qs, 1.0};
  if (wall) {
    out.wall[0] = t + q * (r_tot - pr[kParRFoul]);
    out.wall[1] = q / (2.0 * kPi * P.r_o);
    out.wall[2] = coking_rate ? pr[kParCoking] * base_c : 0.0;
    if (matrices) {
      out.px.assign(3 * nx, 0.0);
      out.pp.assign(3 * kRhsParams, 0.0);
      out.pg.assign(3 * kMixChannels, 0.0);
    }
  }

  const std::size_t nrows = wall ? 7 : 4;
  const double inv_fs = 1.0 / m.fs;
  if (!matrices) {
    // Along each direction: the flows', T's and p's changes dF, dT, dp (of
    // the scaled state's dY), the concentrations'
    //   dC_k = C_tot dF_k / F_t + C_k (-dF_t / F_t - dT / T + dp / p)
    // (dF_t with the fixed flows'), the production's
    //   A sum_i s_ij (dr_i/dT dT + sum_k dr_i/dC_k dC_k) + dF_j dA / A,
    // and the basis entries of the combined column; each row is its form's
    // value on that column plus the parameters' own entries.
    const RhsDirections& d = *along->dirs;
    const std::size_t sd = d.stride;
    std::vector<double>& dc_k = dC_dir;
    std::vector<double>& dfc = dF_col;
    const double inv_ft = 1.0 / ft;
    for (std::size_t col = 0; col < sd; ++col) {
      double* o = along->out + col;
      double* ow = along->wall_out != nullptr ? along->wall_out + col : nullptr;
      if (col >= d.cols) {
        for (std::size_t i = 0; i < n; ++i) o[i * sd] = 0.0;
        for (std::size_t w = 0; ow != nullptr && w < 3; ++w) ow[w * sd] = 0.0;
        continue;
      }
      const double* y = along->dy + col;
      // The fixed flows' changes of the mixing sums, sum_j B_cj dF_j.
      std::array<double, kMixChannels> ch{};
      for (std::size_t q2 = 0; d.flow != nullptr && q2 < nl; ++q2) {
        const double dfl = d.flow[q2 * sd + col];
        if (dfl == 0.0) continue;
        const std::size_t j = listed[q2];
        ch[0] += dfl;
        ch[1] += dfl * fcp[j];
        ch[2] += dfl * sq[j] * mu[j];
        ch[3] += dfl * sq[j] * kk[j];
        ch[4] += dfl * sq[j];
      }
      const double dt = 1000.0 * y[iT * sd], dp = 1.0e5 * y[iP * sd];
      Column cl;
      double dfr = 0.0;
      for (std::size_t j = 0; j < nr; ++j) {
        const double dfj = m.fs * y[j * sd];
        dc_k[j] = dfj;
        dfr += dfj;
        cl.cpf += dfj * cp[j];
        cl.mu += dfj * sq[j] * mu[j];
        cl.k += dfj * sq[j] * kk[j];
        cl.den += dfj * sq[j];
      }
      const double dft_all = dfr + ch[0];
      cl.t = dt;
      cl.p = dp;
      cl.ft = dft_all;
      cl.cpf += dt * scpf + ch[1];
      cl.mu += dt * smu + ch[2];
      cl.k += dt * sk + ch[3];
      cl.den += ch[4];
      const double rel = -dft_all * inv_ft - dt / t + dp / p;
      for (std::size_t j = 0; j < nr; ++j) dc_k[j] = ctot * dc_k[j] * inv_ft + c[j] * rel;
      cl.cprec = dc_k[m.precursor];
      const double da = d.par[kParArea * sd + col];
      for (std::size_t j = 0; j < nr; ++j) dfc[j] = da == 0.0 ? 0.0 : dF[j] * da / area;
      for (std::size_t i = 0; i < nrx; ++i) {
        const double* row = drdc.data() + i * nr;
        double dr = drdt[i] * dt;
        for (std::size_t k : rate_species[i]) dr += row[k] * dc_k[k];
        for (auto [j, nu] : rx[i].stoich) dfc[j] += area * nu * dr;
      }
      double hs = 0.0, ds = 0.0;
      for (std::size_t j = 0; j < nr; ++j) {
        o[j * sd] = dfc[j] * inv_fs;
        hs += h[j] * dfc[j];
        ds += dfc[j];
      }
      cl.hdf = dt * cpdf + hs;
      cl.dft = ds;
      // The rows' forms evaluated along the direction's column.
      Lin at{};
      at[bT] = cl.t;
      at[bP] = cl.p;
      at[bFt] = cl.ft;
      at[bCpf] = cl.cpf;
      at[bMu] = cl.mu;
      at[bK] = cl.k;
      at[bDen] = cl.den;
      at[bHdf] = cl.hdf;
      at[bDft] = cl.dft;
      at[bCprec] = cl.cprec;
      for (std::size_t k = 0; k < kRhsParams; ++k) at[bPar + k] = d.par[k * sd + col];
      std::array<double, 7> val{};
      build(AlongForms{at.data()}, val.data());
      for (std::size_t q2 = 0; q2 < nrows; ++q2) {
        if (q2 < 4) {
          o[(nr + q2) * sd] = val[q2] * row_scale[q2];
        } else {
          ow[(q2 - 4) * sd] = val[q2];
        }
      }
    }
    return;
  }
  // The rows' forms over the basis.
  std::array<Lin, 7> forms{};
  build(BasisForms{}, forms.data());
  const Lin* rows[7] = {&forms[0], &forms[1], &forms[2], &forms[3],
                        &forms[4], &forms[5], &forms[6]};
  // One column: the species rows from the production's derivative dFc, the
  // scalar rows through the column's basis entries.
  auto put = [&](std::size_t col, const double* dfc, Column cl, double col_scale,
                 std::vector<double>& jm, std::vector<double>& pm) {
    double hs = 0.0, ds = 0.0;
    const double sc = col_scale * inv_fs;
    for (std::size_t j = 0; j < nr; ++j) {
      jm[col * n + j] = dfc[j] * sc;
      hs += h[j] * dfc[j];
      ds += dfc[j];
    }
    cl.hdf += hs;
    cl.dft += ds;
    for (std::size_t q2 = 0; q2 < 4; ++q2) {
      jm[col * n + nr + q2] = column_value(*rows[q2], cl) * col_scale * row_scale[q2];
    }
    for (std::size_t q2 = 4; q2 < nrows; ++q2) {
      pm[col * 3 + (q2 - 4)] = column_value(*rows[q2], cl) * col_scale;
    }
  };
  std::vector<double>& dfc = dF_col;
  const double inv_ft = 1.0 / ft;
  // Flows of the reacting species: dC_k/dF_m = (delta_km C_tot - C_k) / F_t.
  for (std::size_t mm = 0; mm < nr; ++mm) {
    for (std::size_t j = 0; j < nr; ++j) dfc[j] = (ctot * a[j * nr + mm] - ac[j]) * inv_ft;
    Column cl;
    cl.ft = 1.0;
    cl.cpf = cp[mm];
    cl.mu = sq[mm] * mu[mm];
    cl.k = sq[mm] * kk[mm];
    cl.den = sq[mm];
    cl.cprec = ((mm == m.precursor ? ctot : 0.0) - c[m.precursor]) / ft;
    put(mm, dfc.data(), cl, m.fs, out.jx, out.px);
  }
  {
    // T: dC_k/dT = -C_k / T, the rates' own T dependence, the properties'.
    for (std::size_t j = 0; j < nr; ++j) dfc[j] = a_t[j] - ac[j] / t;
    Column cl;
    cl.t = 1.0;
    cl.cpf = scpf;
    cl.mu = smu;
    cl.k = sk;
    cl.hdf = cpdf;
    cl.cprec = -c[m.precursor] / t;
    put(nr, dfc.data(), cl, 1000.0, out.jx, out.px);
  }
  {
    for (std::size_t j = 0; j < nr; ++j) dfc[j] = ac[j] / p;
    Column cl;
    cl.p = 1.0;
    cl.cprec = c[m.precursor] / p;
    put(nr + 1, dfc.data(), cl, 1.0e5, out.jx, out.px);
  }
  // The mixing channels of the fixed components: the total flow (with
  // dC_k/dF_t = -C_k / F_t), then the four sums; and each listed component's B_j.
  for (std::size_t ch = 0; columns.channels && ch < kMixChannels; ++ch) {
    for (std::size_t i = 0; i < nr; ++i) dfc[i] = ch == 0 ? -ac[i] / ft : 0.0;
    Column cl;
    cl.ft = ch == 0 ? 1.0 : 0.0;
    cl.cprec = ch == 0 ? -c[m.precursor] / ft : 0.0;
    cl.cpf = ch == 1 ? 1.0 : 0.0;
    cl.mu = ch == 2 ? 1.0 : 0.0;
    cl.k = ch == 3 ? 1.0 : 0.0;
    cl.den = ch == 4 ? 1.0 : 0.0;
    put(ch, dfc.data(), cl, 1.0, out.jg, out.pg);
  }
  for (std::size_t q2 = 0; columns.channels && q2 < nl; ++q2) {
    const std::size_t j = listed[q2];
    double* b = out.bn.data() + q2 * kMixChannels;
    b[0] = 1.0;
    b[1] = fcp[j];
    b[2] = sq[j] * mu[j];
    b[3] = sq[j] * kk[j];
    b[4] = sq[j];
  }
  // Parameters: their own entries of the forms; the flow area also scales the
  // production.
  for (std::size_t k = 0; k < kRhsParams; ++k) {
    if (!columns.par[k]) continue;
    double hs = 0.0, ds = 0.0;
    if (k == kParArea) {
      for (std::size_t j = 0; j < nr; ++j) out.jp[k * n + j] = out.f[j] / area;
      hs = hdf / area;
      ds = dft / area;
    }
    for (std::size_t q2 = 0; q2 < nrows; ++q2) {
      const Lin& l = *rows[q2];
      const double v2 = l[bPar + k] + l[bHdf] * hs + l[bDft] * ds;
      if (q2 < 4) {
        out.jp[k * n + nr + q2] = v2 * row_scale[q2];
      } else {
        out.pp[k * 3 + (q2 - 4)] = v2;
      }
    }
  }
}

namespace {

// y += s x, inlined into each version of the kernels that use it.
inline void add_scaled(double s, const double* __restrict x, double* __restrict y,
                       std::size_t len) {
  constexpr std::size_t kW = 8;
  const std::size_t lw = len - len % kW;
  for (std::size_t e = 0; e < lw; e += kW) {
    for (std::size_t w = 0; w < kW; ++w) y[e + w] += s * x[e + w];
  }
  for (std::size_t e = lw; e < len; ++e) y[e] += s * x[e];
}

}  // namespace

FURNACE_BLOCK_KERNEL
void block_product(const double* a, std::size_t n, std::size_t nx, const double* x,
                   std::size_t cols, double* out, bool add) {
  // Four rows and eight columns at a time in registers (eight independent
  // sums of 256-bit vectors); each entry's sum runs over k in order.
  constexpr std::size_t kW = 8;
  const std::size_t cw = cols - cols % kW;
  std::size_t i = 0;
  for (; i + 3 < n; i += 4) {
    double* o0 = out + i * cols;
    double* o1 = o0 + cols;
    double* o2 = o1 + cols;
    double* o3 = o2 + cols;
    for (std::size_t q = 0; q < cw; q += kW) {
      double s0[kW], s1[kW], s2[kW], s3[kW];
      for (std::size_t w = 0; w < kW; ++w) {
        s0[w] = add ? o0[q + w] : 0.0;
        s1[w] = add ? o1[q + w] : 0.0;
        s2[w] = add ? o2[q + w] : 0.0;
        s3[w] = add ? o3[q + w] : 0.0;
      }
      for (std::size_t k = 0; k < nx; ++k) {
        const double* ak = a + k * n + i;
        const double a0 = ak[0], a1 = ak[1], a2 = ak[2], a3 = ak[3];
        const double* xk = x + k * cols + q;
        for (std::size_t w = 0; w < kW; ++w) {
          s0[w] += a0 * xk[w];
          s1[w] += a1 * xk[w];
          s2[w] += a2 * xk[w];
          s3[w] += a3 * xk[w];
        }
      }
      for (std::size_t w = 0; w < kW; ++w) {
        o0[q + w] = s0[w];
        o1[q + w] = s1[w];
        o2[q + w] = s2[w];
        o3[q + w] = s3[w];
      }
    }
    for (std::size_t q = cw; q < cols; ++q) {
      double s0 = add ? o0[q] : 0.0, s1 = add ? o1[q] : 0.0;
      double s2 = add ? o2[q] : 0.0, s3 = add ? o3[q] : 0.0;
      for (std::size_t k = 0; k < nx; ++k) {
        const double* ak = a + k * n + i;
        const double xq = x[k * cols + q];
        s0 += ak[0] * xq;
        s1 += ak[1] * xq;
        s2 += ak[2] * xq;
        s3 += ak[3] * xq;
      }
      o0[q] = s0;
      o1[q] = s1;
      o2[q] = s2;
      o3[q] = s3;
    }
  }
  // The rows left, one at a time.
  for (; i < n; ++i) {
    double* o = out + i * cols;
    if (!add) std::fill(o, o + cols, 0.0);
    for (std::size_t k = 0; k < nx; ++k) add_scaled(a[k * n + i], x + k * cols, o, cols);
  }
}

FURNACE_BLOCK_KERNEL
void block_axpy(double s, const double* __restrict x, double* __restrict y, std::size_t len) {
  add_scaled(s, x, y, len);
}

namespace {

// block_lu_solve() for M right-hand sides, a number known here: each row's
// M entries in registers, without add_scaled's setup per row, which
// dominates at so few columns. Every entry sees the same operations in the
// same order.
template <std::size_t M>
inline void lu_solve_few(const double* lu, const std::size_t* pivot, std::size_t n, double* x) {
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t piv = pivot[k];
    double* xk = x + k * M;
    if (piv != k) std::swap_ranges(xk, xk + M, x + piv * M);
    double v[M];
    for (std::size_t q = 0; q < M; ++q) v[q] = xk[q];
    for (std::size_t i = k + 1; i < n; ++i) {
      const double lik = lu[k * n + i];
      if (lik == 0.0) continue;
      const double s = -lik;
      double* xi = x + i * M;
      for (std::size_t q = 0; q < M; ++q) xi[q] += s * v[q];
    }
  }
  for (std::size_t k = n; k-- > 0;) {
    double* xk = x + k * M;
    const double dk = lu[k * n + k];
    double v[M];
    for (std::size_t q = 0; q < M; ++q) v[q] = xk[q] /= dk;
    for (std::size_t i = 0; i < k; ++i) {
      const double uik = lu[k * n + i];
      if (uik == 0.0) continue;
      const double s = -uik;
      double* xi = x + i * M;
      for (std::size_t q = 0; q < M; ++q) xi[q] += s * v[q];
    }
  }
}

}  // namespace

FURNACE_BLOCK_KERNEL
void block_lu_solve(const double* lu, const std::size_t* pivot, std::size_t n, double* x,
                    std::size_t m) {
  switch (m) {
    case 1:
      lu_solve_few<1>(lu, pivot, n, x);
      return;
    case 2:
      lu_solve_few<2>(lu, pivot, n, x);
      return;
    case 3:
      lu_solve_few<3>(lu, pivot, n, x);
      return;
    default:
      break;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t piv = pivot[k];
    double* xk = x + k * m;
    if (piv != k) std::swap_ranges(xk, xk + m, x + piv * m);
    for (std::size_t i = k + 1; i < n; ++i) {
      const double lik = lu[k * n + i];
      if (lik != 0.0) add_scaled(-lik, xk, x + i * m, m);
    }
  }
  for (std::size_t k = n; k-- > 0;) {
    double* xk = x + k * m;
    const double dk = lu[k * n + k];
    for (std::size_t q = 0; q < m; ++q) xk[q] /= dk;
    for (std::size_t i = 0; i < k; ++i) {
      const double uik = lu[k * n + i];
      if (uik != 0.0) add_scaled(-uik, xk, x + i * m, m);
    }
  }
}

FURNACE_BLOCK_KERNEL
void block_combine(std::span<const double> s, std::span<const double* const> x, double* out,
                   std::size_t len, bool add) {
  // Four entries at a time in named accumulators, which the compiler keeps
  // in registers (an array of them it would keep in memory).
  constexpr std::size_t kW = 4;
  const std::size_t lw = len - len % kW, terms = s.size();
  for (std::size_t e = 0; e < lw; e += kW) {
    double a0 = add ? out[e] : 0.0, a1 = add ? out[e + 1] : 0.0;
    double a2 = add ? out[e + 2] : 0.0, a3 = add ? out[e + 3] : 0.0;
    for (std::size_t j = 0; j < terms; ++j) {
      const double sj = s[j];
      const double* xj = x[j] + e;
      a0 += sj * xj[0];
      a1 += sj * xj[1];
      a2 += sj * xj[2];
      a3 += sj * xj[3];
    }
    out[e] = a0;
    out[e + 1] = a1;
    out[e + 2] = a2;
    out[e + 3] = a3;
  }
  for (std::size_t e = lw; e < len; ++e) {
    double acc = add ? out[e] : 0.0;
    for (std::size_t j = 0; j < terms; ++j) acc += s[j] * x[j][e];
    out[e] = acc;
  }
}

}  // namespace furnace_sim
