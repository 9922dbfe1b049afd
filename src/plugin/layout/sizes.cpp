#include <algorithm>

#include "layout/layout.h"
#include "layout/lists.h"

namespace zub::layout {

// The lengths of the variable, equation and nonzero lists in closed form, with
// A(x) = 1 when x holds, else 0; NI, NO the inlet and outlet component counts;
// NT_k the tubes of section k and NTR_k those with outlet variables; s3 = 1 for
// routine kinds above 2; M the feeds of two or more components.
Sizes closed_sizes(const Shape& s) {
  const int64_t s3 = s.s3() ? 1 : 0;
  const int64_t R = s.regressed ? 1 : 0;
  const int64_t A = s.standard_coke() ? 1 : 0;
  const int64_t V = s.venturi() && s.nkind >= 1 ? 1 : 0;
  const int64_t NI = s.ncompin;
  const int64_t NO = s.ncompout;
  const int64_t NF = s.nfeeds;
  const int64_t NTL = s.ntl();
  int64_t M = 0;
  int64_t comp_vars = 0;  // sum over those feeds of (n_f + 1)
  for (int64_t n : s.feed_counts) {
    if (n >= 2) {
      ++M;
      comp_vars += n + 1;
    }
  }

  // NVAR = 2 + R + A(IVENT != 0) + NKIND + A(NKIND >= 1)(8 + s3)      Group A
  //      + 2 NF + 3 + 2 NI + 6 + 7 A(venturi)                          B, C, D, V
  //      + sum_k (29 + 2A + c_k + 2 NTR_k + (3 + s3) NT_k + 2 NO)      E
  //      + NTL (25 + s3 + NO) + (NI + 1 or 1) + sum (n_f + 1)          F, G, H
  // with c_k = 0 for the radiant coil when ICOTOPT = 2, else 1.
  int64_t nvar =
      2 + R + V + s.nkind + (s.nkind >= 1 ? 8 + s3 : 0) + 2 * NF + 3 + 2 * NI + 6 + 7 * V;
  // NEQ = sum_k (2 NO + 17 - s3 + A (NT_k - 1) + 2 NTR_k + (2 + s3) NT_k)
  //     + 6 A(venturi) + NTL (17 + NO) + 4 + NI + A(NF >= 1) NI + M
  int64_t neq = 6 * V + NTL * (17 + NO) + 4 + NI + (NF >= 1 ? NI : 0) + M;
  for (int k = 1; k <= s.nkind; ++k) {
    const int64_t nt = s.nt(k);
    const int64_t ntr = s.ntr(k);
    const int64_t ck = (k == 1 && s.icotopt == kCotFromFurnace) ? 0 : 1;
    nvar += 29 + 2 * A + ck + 2 * ntr + (3 + s3) * nt + 2 * NO;
    neq += 2 * NO + 17 - s3 + A * (nt - 1) + 2 * ntr + (2 + s3) * nt;
  }
  nvar += NTL * (25 + s3 + NO) + (NF >= 1 ? NI + 1 : 1) + comp_vars;

  // Nonzeros. F = NF, or NI without feeds; p_k = 8 + s3 + (2 when A, else
  // NT_k - 1) inputs of section k; L_k = |IN_k| = 4 + F + the p of the sections
  // computed up to k, plus 2 for the radiant coil behind a convection section
  // with a venturi; |IN| = L_1.
  const int64_t F = NF >= 1 ? NF : NI;
  auto p = [&](int k) { return 8 + s3 + (A ? 2 : s.nt(k) - 1); };
  int64_t L2 = 0, L1 = 4 + F;
  if (s.nkind == 2) {
    L2 = 4 + F + p(2);
    L1 = L2 + 2 * V;
  }
  if (s.nkind >= 1) L1 += p(1);
  const int64_t in_len = L1;
  int64_t nnz = 0;
  for (int k = 1; k <= s.nkind; ++k) {
    const int64_t L = k == 1 ? L1 : L2;
    const int64_t nt = s.nt(k);
    const int64_t ntr = s.ntr(k);
    const int64_t a = (k == 1 && s.nkind == 2) ? 2 : 1;  // count variables c_k
    // NO (1 + L) + 4 (NO - 1) + 3 + (17 + 3 NO + L) + 3
    // + (s3: 10 + a + NO; else 11 + L + a + NO) + (19 + 2 L) + A 4 (NT - 1)
    // + NTR (1 + L) + (4, or 1 + L for the radiant coil with ICOTOPT = 2)
    // + NTR (1 + L) + NT (2 + L) + NT (1 + L) + s3 NT (1 + L)
    nnz += NO * (1 + L) + 4 * (NO - 1) + 3 + (17 + 3 * NO + L) + 3 +
           (s3 ? 10 + a + NO : 11 + L + a + NO) + (19 + 2 * L) + A * 4 * (nt - 1) + ntr * (1 + L) +
           ((k == 1 && s.icotopt == kCotFromFurnace) ? 1 + L : 4) + ntr * (1 + L) + nt * (2 + L) +
           nt * (1 + L) + s3 * nt * (1 + L);
  }
  // Venturi: 22 + 2 NU, NU the components of the stream before it.
  if (V) nnz += 22 + 2 * (s.nkind == 1 ? NI : NO);
  // Exchanger t: 46 + 4 NO + 4 |IN| + 4 m t, m = 4 + s3 its own inputs.
  const int64_t m = 4 + s3;
  for (int64_t t = 1; t <= NTL; ++t) nnz += 46 + 4 * NO + 4 * in_len + 4 * m * t;
  // Inlet and feeds.
  if (NF >= 1) {
    nnz += (2 + NF) + 6 + (2 + NF) + (NI - 1) * (2 + NF) + (4 + NF) + 5 * (NI - 1) + (NI + 1) + M;
  } else {
    nnz += (2 + NI) + 6 + (NI + 1) + (NI - 1) * (NI + 1) + 4;
  }
  return {nvar, neq, nnz};
}

Sizes zub_spyro_sizes(const config::CfgRecord& rec) { return closed_sizes(shape_of(rec)); }

}  // namespace zub::layout
