/*
 * Splits the rates of a reaction scheme into work done once and work done for each state. The
 * constructor takes logarithms of the constants, pools equal Troe and collider sets, and lays the
 * concentration factors of the reactions out in one flat array. A call of rates() first fills the
 * tables per species, per Troe set and per collider set, then walks the reactions in scheme order
 * and combines the tables by index. The tables are mutable members overwritten by each call, so
 * two threads must not share an object, and the scheme is held by pointer and must outlive it.
 */
#include "stiff_rates.h"

#include <numbers>

#include "coil_properties.h"

namespace furnace_sim {

StiffRates::StiffRates(const Scheme& scheme) : m_scheme(&scheme) {
  for (const Reaction& r : scheme.reactions()) {
    Step s;
    s.n = r.n;
    s.e = r.e;
    const Falloff& f = r.falloff;
    // A constant that is not positive has no logarithm, so such a step keeps out of the
    // logarithmic form and is evaluated by rate_coefficient.
    s.direct = !(r.a > 0.0) || (f.on && !(f.a0 > 0.0));
    s.ln_a = s.direct ? 0.0 : std::log(r.a);
    // Whole coefficients up to 4 let Kc be built by repeated multiplication; a single 0.5 sends
    // the step to the exponential of the summed Gibbs energies.
    for (auto [k, nu] : r.stoich) {
      if (nu != std::round(nu) || std::abs(nu) > 4.0) s.kc_integer = false;
    }
    if (f.on && !s.direct) {
      Fall fa;
      fa.ln_ratio = std::log(f.a0) - s.ln_a;
      fa.dn = f.n0 - r.n;
      fa.de = f.e0 - r.e;
      if (f.troe > 0) {
        const Troe tr{f.alpha, f.t3, f.t1, f.t2, f.troe == 4};
        std::size_t i = 0;
        for (; i < m_troe.size(); ++i) {
          const Troe& o = m_troe[i];
          if (o.alpha == tr.alpha && o.t3 == tr.t3 && o.t1 == tr.t1 && o.four == tr.four &&
              (!tr.four || o.t2 == tr.t2)) {
            break;
          }
        }
        if (i == m_troe.size()) m_troe.push_back(tr);
        fa.troe = static_cast<int>(i);
      }
      std::size_t i = 0;
      for (; i < m_collider.size(); ++i) {
        if (m_collider[i].efficiency == f.efficiency && m_collider[i].water == f.water) break;
      }
      if (i == m_collider.size()) m_collider.push_back(Collider{f.efficiency, f.water});
      fa.collider = static_cast<int>(i);
      s.falloff = static_cast<int>(m_fall.size());
      m_fall.push_back(fa);
    }
    m_steps.push_back(s);
    Ranges g;
    auto add = [&](const std::vector<std::pair<std::size_t, double>>& list, int sign) {
      for (auto [k, o] : list) {
        if (sign != 0 && !(o * sign > 0.0)) continue;
        const double a = sign == 0 ? o : std::abs(o);
        // Orders 1 and 2 are multiplied out and other orders get -1, which selects rate_power. For
        // Kc the power is |nu| itself: nu = -2 is stored as 2 in the kc_down range.
        const int p = a == 1.0 ? 1 : a == 2.0 ? 2 : -1;
        m_factors.push_back(Factor{k, sign == 0 ? p : static_cast<int>(a), a});
      }
    };
    // Each range ends where the next begins, so these blocks must stay in this order. Without
    // whole coefficients the two Kc ranges are empty.
    g.fwd = m_factors.size();
    add(r.orders, 0);
    g.rev = m_factors.size();
    add(r.products, 0);
    g.kc_up = m_factors.size();
    if (s.kc_integer) add(r.stoich, 1);
    g.kc_down = m_factors.size();
    if (s.kc_integer) add(r.stoich, -1);
    g.end = m_factors.size();
    g.dn_integer = r.delta_n == std::round(r.delta_n) && std::abs(r.delta_n) <= 4.0;
    g.dn = g.dn_integer ? static_cast<int>(r.delta_n) : 0;
    m_ranges.push_back(g);
  }
  m_boltz.resize(scheme.species().size());
  m_lfc.resize(m_troe.size());
  m_lnm.resize(m_collider.size());
  m_m.resize(m_collider.size());
}

void StiffRates::rates(double t, double log_t, std::span<const double> c, std::span<const double> g,
                       std::span<double> out, double ctot, double c_water) const {
  const double rt = thermo::kGasConstant * t;
  const double inv_rt = 1.0 / rt;
  for (std::size_t j = 0; j < m_boltz.size(); ++j) m_boltz[j] = std::exp(-g[j] * inv_rt);
  for (std::size_t i = 0; i < m_troe.size(); ++i) {
    const Troe& tr = m_troe[i];
    double fc = 0.0;
    if (tr.alpha != 1.0) fc += (1.0 - tr.alpha) * std::exp(-t / tr.t3);
    if (tr.alpha != 0.0) fc += tr.alpha * std::exp(-t / tr.t1);
    if (tr.four) fc += std::exp(-tr.t2 / t);
    m_lfc[i] = std::log10(fc);
  }
  for (std::size_t i = 0; i < m_collider.size(); ++i) {
    // Efficiencies are added on top of the total: an entry of 1.5 makes a species already in ctot
    // count 2.5 times.
    double m = ctot + m_collider[i].water * c_water;
    for (auto [k, e] : m_collider[i].efficiency) m += e * c[k];
    m_m[i] = m;
    m_lnm[i] = m > 0.0 ? std::log(m) : 0.0;
  }
  const double base = 1.0e5 * inv_rt;
  const auto& rx = m_scheme->reactions();
  for (std::size_t i = 0; i < rx.size(); ++i) {
    const Reaction& r = rx[i];
    const Step& s = m_steps[i];
    const Ranges& gr = m_ranges[i];
    const Factor* fa = m_factors.data();
    double fwd = 1.0;
    for (std::size_t q = gr.fwd; q < gr.rev; ++q) fwd *= power(c[fa[q].k], fa[q]);
    if (r.reversible) {
      double rev = 1.0;
      for (std::size_t q = gr.rev; q < gr.kc_up; ++q) rev *= power(c[fa[q].k], fa[q]);
      double kc = 0.0;
      if (s.kc_integer) {
        double up = 1.0, down = 1.0;
        for (std::size_t q = gr.kc_up; q < gr.kc_down; ++q) {
          up *= power_of(m_boltz[fa[q].k], fa[q].power);
        }
        for (std::size_t q = gr.kc_down; q < gr.end; ++q) {
          down *= power_of(m_boltz[fa[q].k], fa[q].power);
        }
        kc = up / down;
      }
      // Large Gibbs energies can drive the products to zero, infinity or NaN. Summing the
      // exponents first avoids those intermediate values.
      if (!s.kc_integer || !(kc > 0.0) || !std::isfinite(kc)) {
        double dg = 0.0;
        for (auto [k, nu] : r.stoich) dg += nu * g[k];
        kc = std::exp(-dg * inv_rt);
      }
      if (gr.dn_integer) {
        // power_of returns its base for a power of 0, so dn = 0 needs its own case. With dn = -2,
        // kc is divided by base squared.
        const double factor = gr.dn == 0 ? 1.0 : power_of(base, std::abs(gr.dn));
        kc = gr.dn < 0 ? kc / factor : kc * factor;
      } else {
        kc *= std::pow(base, r.delta_n);
      }
      fwd -= rev / kc;
    }
    double k = 0.0;
    if (s.direct) {
      const double m = r.falloff.on ? third_body<double>(r, ctot, c, c_water) : 0.0;
      k = rate_coefficient<double>(r, t, rt, log_t, m);
    } else if (s.falloff < 0) {
      k = std::exp(s.ln_a + s.n * log_t - s.e * inv_rt);
    } else {
      const Fall& f = m_fall[static_cast<std::size_t>(s.falloff)];
      const auto col = static_cast<std::size_t>(f.collider);
      const double ln_k = s.ln_a + s.n * log_t - s.e * inv_rt;
      if (!(m_m[col] > 0.0)) {
        k = 0.0;
      } else {
        const double ln_pr = f.ln_ratio + f.dn * log_t - f.de * inv_rt + m_lnm[col];
        const double pr = std::exp(ln_pr);
        double ln_f = 0.0;
        if (f.troe >= 0) {
          const double lfc = m_lfc[static_cast<std::size_t>(f.troe)];
          // The Troe formula works in log10. For Fc = 0.5 and Pr = 1, lfc = -0.301, cc = -0.198,
          // nn = 1.132 and x = -0.171, giving F of about 0.51.
          const double lpr = ln_pr / std::numbers::ln10;
          const double cc = -0.4 - 0.67 * lfc;
          const double nn = 0.75 - 1.27 * lfc;
          const double x = (lpr + cc) / (nn - 0.14 * (lpr + cc));
          ln_f = std::numbers::ln10 * lfc / (1.0 + x * x);
        }
        k = std::exp(ln_k + ln_f) * (pr / (1.0 + pr));
      }
    }
    out[i] = k * fwd;
  }
}

}  // namespace furnace_sim
