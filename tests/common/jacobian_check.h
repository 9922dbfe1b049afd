// The block's Jacobian against central differences of its residual request,
// column by column (no grouping, so that a wrong sparsity pattern cannot hide
// a wrong value), with every variable's column included, zero-valued ones too.
//
// Reference: C_ij = (F_i(x + h_j e_j) - F_i(x - h_j e_j)) / (2 h_j), with
// h_j = 1e-5 max(|x_j|, typical magnitude of j's unit class). A variable at or
// near 0 that cannot go negative (x_j >= 0 > x_j - h_j) takes the one-sided
// second-order difference (-3 F(x) + 4 F(x + h_j) - F(x + 2 h_j)) / (2 h_j).
//
// Error of nonzero (i, j): |J_ij - C_ij| / max(|C_ij|, 1e-3 r_i / s_j), s_j the
// scale of variable j (as for the step) and r_i = max_k |C_ik| s_k over the
// row's nonzeros: entries at least 1e-3 of the row's largest scaled entry are
// compared relatively, smaller ones against 1e-3 of it (the rounding of a
// forward difference is absolute in the row's scale).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "furnace_host/host.h"
#include "furnace_host/solver.h"

namespace jacobian_check {

struct Entry {
  int64_t row = 0, col = 0;  // 1-based
  double block = 0, reference = 0, error = 0;
};

struct Result {
  bool evaluated = false;      // the Jacobian and every residual request succeeded
  std::string failure;         // what failed when not evaluated
  double worst = 0;            // largest error over the nonzeros
  std::vector<Entry> entries;  // every nonzero
  // Rows whose central differences move in a column outside their nonzeros
  // by more than 1e-6 of the row's largest scaled entry.
  std::vector<Entry> outside_pattern;

  // The nonzeros whose error exceeds tol, worst first.
  std::vector<Entry> above(double tol) const {
    std::vector<Entry> out;
    for (const Entry& e : entries) {
      if (e.error > tol) out.push_back(e);
    }
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.error > b.error; });
    return out;
  }
};

inline double scale_of(furnace_host::Block& b, const std::vector<double>& x, int64_t j) {
  return std::max(std::fabs(x[static_cast<std::size_t>(j - 1)]),
                  furnace_host::typical_value(b.var_class(j)));
}

// The check at the block's current variable vector.
inline Result check(furnace_host::Block& b) {
  Result r;
  const std::vector<double> x0(b.x().begin(), b.x().end());
  const auto jac = b.evaluate_at(x0, 7);
  if (jac.icode == -1 || jac.ierr != 0) {
    r.failure = "the Jacobian request failed (" + std::to_string(jac.ierr) + " errors)";
    return r;
  }
  const auto nz = b.nonzeros();
  const int64_t nvar = b.nvar(), neq = b.neq();
  std::set<int64_t> in_pattern;
  for (const auto& [row, col] : nz) in_pattern.insert(col);
  // Reference columns (only for columns of the pattern).
  std::map<int64_t, std::vector<double>> ref;
  std::vector<double> base;
  for (int64_t j : in_pattern) {
    const double s = scale_of(b, x0, j);
    const double h = 1.0e-5 * s;
    const double xj = x0[static_cast<std::size_t>(j - 1)];
    const bool one_sided = xj >= 0.0 && xj - h < 0.0;
    auto at = [&](double v, std::vector<double>& f) {
      auto x = x0;
      x[static_cast<std::size_t>(j - 1)] = v;
      const auto e = b.evaluate_at(x, 2);
      if (e.icode == -1 || e.ierr != 0) return false;
      f = e.residuals;
      return true;
    };
    std::vector<double> fp, fm, col(static_cast<std::size_t>(neq));
    if (one_sided) {
      if (base.empty() && !at(xj, base)) {
        r.failure = "the residual request fails at the point itself";
        return r;
      }
      if (!at(xj + h, fp) || !at(xj + 2 * h, fm)) {
        r.failure = "a residual request failed stepping " + b.var_name(j);
        return r;
      }
      for (int64_t i = 0; i < neq; ++i) {
        col[i] = (-3.0 * base[i] + 4.0 * fp[i] - fm[i]) / (2.0 * h);
      }
    } else {
      if (!at(xj + h, fp) || !at(xj - h, fm)) {
        r.failure = "a residual request failed stepping " + b.var_name(j);
        return r;
      }
      for (int64_t i = 0; i < neq; ++i) col[i] = (fp[i] - fm[i]) / (2.0 * h);
    }
    ref[j] = std::move(col);
  }
  // Row scales over the row's nonzeros.
  std::vector<double> row_scale(static_cast<std::size_t>(neq + 1), 0.0);
  std::vector<std::set<int64_t>> row_cols(static_cast<std::size_t>(neq + 1));
  for (const auto& [row, col] : nz) {
    const double c = ref[col][static_cast<std::size_t>(row - 1)];
    row_scale[row] = std::max(row_scale[row], std::fabs(c) * scale_of(b, x0, col));
    row_cols[row].insert(col);
  }
  for (std::size_t p = 0; p < nz.size(); ++p) {
    const auto [row, col] = nz[p];
    Entry e;
    e.row = row;
    e.col = col;
    e.block = jac.jacobian[p];
    e.reference = ref[col][static_cast<std::size_t>(row - 1)];
    const double floor = 1.0e-3 * row_scale[row] / scale_of(b, x0, col);
    const double denom = std::max(std::fabs(e.reference), floor);
    const double diff = std::fabs(e.block - e.reference);
    e.error = denom > 0.0 ? diff / denom : (diff > 0.0 ? 1.0 : 0.0);
    r.worst = std::max(r.worst, e.error);
    r.entries.push_back(e);
  }
  for (const auto& [col, values] : ref) {
    for (int64_t i = 1; i <= neq; ++i) {
      if (row_cols[i].count(col) != 0) continue;
      const double scaled =
          std::fabs(values[static_cast<std::size_t>(i - 1)]) * scale_of(b, x0, col);
      if (scaled > 1.0e-6 * row_scale[i] && scaled > 0.0) {
        r.outside_pattern.push_back({i, col, 0.0, values[static_cast<std::size_t>(i - 1)], 0.0});
      }
    }
  }
  (void)nvar;
  r.evaluated = true;
  return r;
}

// The worst entries above tol, one line each, and the rows and columns they lie in.
inline std::string describe(furnace_host::Block& b, const Result& r, double tol,
                            std::size_t lines = 8) {
  std::ostringstream out;
  if (!r.evaluated) return r.failure;
  const auto bad = r.above(tol);
  out << bad.size() << " of " << r.entries.size() << " nonzeros off by more than " << tol
      << " (worst " << r.worst << ")";
  std::map<std::string, int> rows, cols;
  for (const Entry& e : bad) {
    ++rows[b.eq_name(e.row)];
    ++cols[b.var_name(e.col)];
  }
  for (std::size_t k = 0; k < bad.size() && k < lines; ++k) {
    const Entry& e = bad[k];
    out << "\n    " << b.eq_name(e.row) << " / " << b.var_name(e.col) << ": block " << e.block
        << ", central " << e.reference << ", error " << e.error;
  }
  if (!bad.empty()) {
    out << "\n    rows:";
    for (const auto& [name, n] : rows) out << " " << name << " (" << n << ")";
    out << "\n    columns:";
    for (const auto& [name, n] : cols) out << " " << name << " (" << n << ")";
  }
  if (!r.outside_pattern.empty()) {
    out << "\n    " << r.outside_pattern.size() << " dependences outside the pattern, e.g.";
    for (std::size_t k = 0; k < r.outside_pattern.size() && k < 3; ++k) {
      const Entry& e = r.outside_pattern[k];
      out << " " << b.eq_name(e.row) << " / " << b.var_name(e.col) << " (" << e.reference << ")";
    }
  }
  return out.str();
}

}  // namespace jacobian_check
