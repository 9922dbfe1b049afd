// The work space of the derivative evaluations: how long the host's work
// array must be, where the Jacobian keeps the base point in it, and the
// message when it is too short.
#include <algorithm>
#include <string>
#include <vector>

#include "eval/residual_eval.h"
#include "text/records.h"

namespace zub::eval {

// Required work space: NKIND + NFEEDS + NCOMPIN + 2 NVAR + 2 NEQ + 3
//   + NKIND (SPYIN + SPYOUT) + exchangers + NKIND (two further lengths).
int64_t residual_work_required(const Model& m) {
  const int64_t nk = m.b.nkind;
  const int64_t exch = m.k.tles_in_routine
                           ? 0
                           : std::max<int64_t>(m.b.ntles, 1) * (m.k.tlx_in_len + m.k.tlx_out_len);
  return nk + m.b.nfeeds + m.b.ncompin + 2 * m.nvar + 2 * m.neq + 3 +
         nk * (m.k.spyin_len + m.k.spyout_len) + exch + nk * (m.k.extra_len1 + m.k.extra_len2);
}

// 2 (NVAR + NEQ) + NKIND + NFEEDS + NTLES + 3 + NKIND (SPYIN + SPYOUT)
//   + exchangers + NKIND (two further lengths).
int64_t jacobian_work_required(const Model& m) {
  const int64_t nk = m.b.nkind;
  const int64_t exch = m.k.tles_in_routine
                           ? 0
                           : std::max<int64_t>(m.b.ntles, 1) * (m.k.tlx_in_len + m.k.tlx_out_len);
  return 2 * (m.nvar + m.neq) + nk + m.b.nfeeds + m.b.ntles + 3 +
         nk * (m.k.spyin_len + m.k.spyout_len) + exch + nk * (m.k.extra_len1 + m.k.extra_len2);
}

WorkLayout work_layout(const Model& m, const FurnaceArrays& a) {
  WorkLayout w;
  w.xp = 0;
  w.h = w.xp + m.nvar;
  w.fp = w.h + m.nvar;
  w.fdwf = w.fp + m.neq;
  w.sums = w.fdwf + static_cast<int64_t>(a.fdwf.size());
  w.spyin = w.sums + static_cast<int64_t>(a.feed_sums.size());
  w.spyout = w.spyin + static_cast<int64_t>(a.spyin.size());
  w.tlx_in_n = m.k.tles_in_routine ? 0 : static_cast<int64_t>(a.tlxin.size());
  w.tlx_out_n = m.k.tles_in_routine ? 0 : static_cast<int64_t>(a.tlxout.size());
  w.tlxin = w.spyout + static_cast<int64_t>(a.spyout.size());
  w.tlxout = w.tlxin + w.tlx_in_n;
  w.spydel = w.tlxout + w.tlx_out_n;
  w.end = w.spydel + static_cast<int64_t>(a.spydel.size());
  return w;
}

void insufficient_work_space(int64_t std_unit, int64_t err_unit) {
  const std::vector<std::string> lines{"",
                                       "+------------------------ ERROR ------------------------+",
                                       " Insufficient Jacobian work space for ZUB_SPYRO models.",
                                       "+-------------------------------------------------------+"};
  text::write_lines(std_unit, lines);
  text::write_lines(err_unit, lines);
}

}  // namespace zub::eval
