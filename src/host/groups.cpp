// Sparsity services of the host: recording nonzeros (TEQ_NEXT_NZ) and the
// column groups of a block's finite-difference Jacobian (ZUB_TEQGROUP).
#include "groups.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>

#include "block_record.h"
#include "blocks.h"
#include "furnace_host/host.h"
#include "host_api.h"
#include "state.h"
#include "storage.h"

namespace furnace_host::groups {
namespace {

// Iterated greedy passes tried after each ordering before giving up on it.
constexpr int kMaxStalledPasses = 4;
constexpr int kMaxPasses = 32;

using Graph = std::vector<std::vector<int32_t>>;

// Rows as lists of distinct zero-based columns.
std::vector<std::vector<int32_t>> row_lists(std::span<const int64_t> rows,
                                            std::span<const int64_t> cols) {
  int64_t nrows = 0;
  for (auto r : rows) nrows = std::max(nrows, r);
  std::vector<std::vector<int32_t>> out(static_cast<std::size_t>(nrows));
  for (std::size_t k = 0; k < rows.size(); ++k) {
    out[static_cast<std::size_t>(rows[k] - 1)].push_back(static_cast<int32_t>(cols[k] - 1));
  }
  for (auto& r : out) {
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
  }
  return out;
}

// Column intersection graph: the neighbours of every column.
Graph intersection_graph(int64_t ncols, const std::vector<std::vector<int32_t>>& rowl) {
  std::vector<std::vector<int32_t>> rows_of(static_cast<std::size_t>(ncols));
  for (std::size_t r = 0; r < rowl.size(); ++r) {
    for (auto c : rowl[r]) rows_of[c].push_back(static_cast<int32_t>(r));
  }
  Graph g(static_cast<std::size_t>(ncols));
  std::vector<int32_t> seen(static_cast<std::size_t>(ncols), -1);
  for (int32_t j = 0; j < ncols; ++j) {
    seen[j] = j;
    for (auto r : rows_of[j]) {
      for (auto c : rowl[r]) {
        if (seen[c] != j) {
          seen[c] = j;
          g[j].push_back(c);
        }
      }
    }
  }
  return g;
}

// Greedy colouring in the given order: each column takes the smallest group
// none of its neighbours holds. Returns the number of groups.
int64_t greedy(const Graph& g, const std::vector<int32_t>& order, std::vector<int64_t>* colour) {
  const auto n = g.size();
  colour->assign(n, 0);
  std::vector<int32_t> forbidden(n + 2, -1);
  int64_t used = 0;
  for (auto j : order) {
    for (auto c : g[j]) {
      const auto k = (*colour)[c];
      if (k > 0) forbidden[static_cast<std::size_t>(k)] = j;
    }
    int64_t k = 1;
    while (forbidden[static_cast<std::size_t>(k)] == j) ++k;
    (*colour)[j] = k;
    used = std::max(used, k);
  }
  return used;
}

std::vector<int32_t> natural_order(std::size_t n) {
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  return order;
}

std::vector<int32_t> largest_first(const Graph& g) {
  auto order = natural_order(g.size());
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return g[a].size() > g[b].size(); });
  return order;
}

// Smallest-last: repeatedly take out a column of least remaining degree; colour
// in the reverse order of removal.
std::vector<int32_t> smallest_last(const Graph& g) {
  const auto n = g.size();
  std::vector<int64_t> degree(n);
  std::size_t maxdeg = 0;
  for (std::size_t j = 0; j < n; ++j) {
    degree[j] = static_cast<int64_t>(g[j].size());
    maxdeg = std::max(maxdeg, g[j].size());
  }
  // Buckets of columns by degree, with lazy deletion.
  std::vector<std::vector<int32_t>> bucket(maxdeg + 1);
  for (std::size_t j = 0; j < n; ++j)
    bucket[static_cast<std::size_t>(degree[j])].push_back(static_cast<int32_t>(j));
  std::vector<char> removed(n, 0);
  std::vector<int32_t> removal;
  removal.reserve(n);
  std::size_t low = 0;
  while (removal.size() < n) {
    if (low > 0) --low;  // a neighbour's degree may have fallen by one
    while (low <= maxdeg && bucket[low].empty()) ++low;
    const int32_t j = bucket[low].back();
    bucket[low].pop_back();
    if (removed[j] || degree[j] != static_cast<int64_t>(low)) continue;
    removed[j] = 1;
    removal.push_back(j);
    for (auto c : g[j]) {
      if (removed[c]) continue;
      --degree[c];
      bucket[static_cast<std::size_t>(degree[c])].push_back(c);
    }
  }
  std::reverse(removal.begin(), removal.end());
  return removal;
}

// An order that lists the columns group by group, the groups in the order given
// by `rank` (groups with a larger rank first). Greedy colouring in such an
// order never needs more groups than the colouring it came from.
std::vector<int32_t> by_groups(const std::vector<int64_t>& colour, int64_t ngroups,
                               const std::vector<int64_t>& rank) {
  std::vector<std::vector<int32_t>> members(static_cast<std::size_t>(ngroups + 1));
  for (std::size_t j = 0; j < colour.size(); ++j)
    members[colour[j]].push_back(static_cast<int32_t>(j));
  std::vector<int64_t> ids(static_cast<std::size_t>(ngroups));
  std::iota(ids.begin(), ids.end(), 1);
  std::stable_sort(ids.begin(), ids.end(), [&](int64_t a, int64_t b) { return rank[a] > rank[b]; });
  std::vector<int32_t> order;
  order.reserve(colour.size());
  for (auto k : ids) order.insert(order.end(), members[k].begin(), members[k].end());
  return order;
}

// Iterated greedy: recolour group by group (reverse group order, then largest
// group first, alternating) while the count falls, up to a few passes without
// progress.
int64_t improve(const Graph& g, int64_t ngroups, int64_t bound, std::vector<int64_t>* colour) {
  int stalled = 0;
  for (int pass = 0; pass < kMaxPasses && ngroups > bound && stalled < kMaxStalledPasses; ++pass) {
    std::vector<int64_t> rank(static_cast<std::size_t>(ngroups + 1), 0);
    if (pass % 2 == 0) {
      for (int64_t k = 1; k <= ngroups; ++k) rank[k] = k;
    } else {
      for (auto k : *colour) ++rank[k];
    }
    std::vector<int64_t> next;
    const int64_t n = greedy(g, by_groups(*colour, ngroups, rank), &next);
    stalled = n < ngroups ? 0 : stalled + 1;
    ngroups = n;
    *colour = std::move(next);
  }
  return ngroups;
}

}  // namespace

int64_t longest_row(int64_t ncols, std::span<const int64_t> rows, std::span<const int64_t> cols) {
  (void)ncols;
  int64_t longest = 0;
  for (const auto& r : row_lists(rows, cols))
    longest = std::max<int64_t>(longest, static_cast<int64_t>(r.size()));
  return longest;
}

Colouring colour_columns(int64_t ncols, std::span<const int64_t> rows,
                         std::span<const int64_t> cols) {
  Colouring best;
  if (ncols <= 0) return best;
  const auto rowl = row_lists(rows, cols);
  int64_t bound = 1;
  for (const auto& r : rowl) bound = std::max<int64_t>(bound, static_cast<int64_t>(r.size()));
  const Graph g = intersection_graph(ncols, rowl);
  for (const auto& order : {natural_order(g.size()), largest_first(g), smallest_last(g)}) {
    std::vector<int64_t> colour;
    int64_t n = greedy(g, order, &colour);
    n = improve(g, n, bound, &colour);
    if (best.ngroups == 0 || n < best.ngroups) {
      best.ngroups = n;
      best.group = std::move(colour);
    }
    if (best.ngroups <= bound) break;
  }
  return best;
}

bool is_valid(const Colouring& c, std::span<const int64_t> rows, std::span<const int64_t> cols) {
  for (const auto& r : row_lists(rows, cols)) {
    std::vector<int64_t> seen;
    for (auto j : r) {
      if (j < 0 || j >= static_cast<int32_t>(c.group.size())) return false;
      seen.push_back(c.group[j]);
    }
    std::sort(seen.begin(), seen.end());
    if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) return false;
  }
  for (auto k : c.group) {
    if (k < 1 || k > c.ngroups) return false;
  }
  return true;
}

// Kinds of the nonzeros as the block recorded them, per nonzero array (by the
// word handle of its first element): 0 ordinary, -1 a row the block computes.
namespace {
std::map<int64_t, std::vector<int8_t>>& kinds_by_array() {
  static std::map<int64_t, std::vector<int8_t>> m;
  return m;
}
}  // namespace

void record_kind(const int64_t* irn, int64_t k, int64_t kind) {
  if (irn < HUV_PLEX || irn >= HUV_PLEX + HUV_PLEX_WORDS || k < 1) return;
  auto& v = kinds_by_array()[irn - HUV_PLEX + 1];
  if (k == 1) v.clear();
  if (static_cast<int64_t>(v.size()) < k) v.resize(static_cast<std::size_t>(k), 0);
  v[static_cast<std::size_t>(k - 1)] = static_cast<int8_t>(kind);
}

std::vector<int8_t> kinds_of(int64_t irn_handle) {
  auto& m = kinds_by_array();
  auto it = m.find(irn_handle);
  return it == m.end() ? std::vector<int8_t>{} : it->second;
}

void forget_kinds(int64_t irn_handle) { kinds_by_array().erase(irn_handle); }

}  // namespace furnace_host::groups

using namespace furnace_host;

namespace {

void report(const std::string& message) { host_diagnostic(true, message); }

// Replace the integer array of a record slot by a new one of n words.
int64_t renew_ints(int64_t iblk, int64_t slot, int64_t n) {
  int64_t& h = HUV_PLEX[iblk + slot];
  if (h != 0) ZUB_IFREE(&h);
  h = ZUB_IMALLOC(&n);
  return h;
}

}  // namespace

extern "C" {

HOST_API void ZUB_TEQGROUP(const int64_t* iblk, int64_t* status) {
  guarded(
      [&] {
        if (take_injected_failure("ZUB_TEQGROUP")) {
          ++*status;
          return;
        }
        if (!blocks::exists(*iblk)) {
          ++*status;
          report("column groups: no block " + std::to_string(*iblk));
          return;
        }
        const int64_t b = *iblk;
        const int64_t nvar = HUV_PLEX[b + record::kNvar];
        const int64_t neq = HUV_PLEX[b + record::kNeq];
        const int64_t nnz = HUV_PLEX[b + record::kNnz];
        auto icn = storage::ints(HUV_PLEX[b + record::kIcn], nnz);
        auto irn = storage::ints(HUV_PLEX[b + record::kIrn], nnz);
        if (nnz > 0 && (icn.empty() || irn.empty())) {
          ++*status;
          report("column groups: the block has no sparsity arrays");
          return;
        }
        // The pattern must name existing equations and variables, row by row.
        for (int64_t k = 0; k < nnz; ++k) {
          const bool row_ok = irn[k] >= 1 && irn[k] <= neq && (k == 0 || irn[k] >= irn[k - 1]);
          if (!row_ok || icn[k] < 1 || icn[k] > nvar) {
            ++*status;
            report("column groups: nonzero " + std::to_string(k + 1) + " (equation " +
                   std::to_string(irn[k]) + ", variable " + std::to_string(icn[k]) +
                   ") is out of range or out of equation order");
            return;
          }
        }
        const auto c = groups::colour_columns(nvar, irn, icn);
        const int64_t jg = renew_ints(b, record::kJgroup, nvar);
        const int64_t rs = renew_ints(b, record::kRowStart, neq + 1);
        if ((nvar > 0 && jg == 0) || rs == 0) {
          ++*status;
          report("column groups: host storage is full");
          return;
        }
        auto group = storage::ints(jg, nvar);
        std::copy(c.group.begin(), c.group.end(), group.begin());
        HUV_PLEX[b + record::kNgroups] = c.ngroups;
        // Row starts: the nonzeros of equation i are start(i) ... start(i + 1) - 1.
        auto start = storage::ints(rs, neq + 1);
        std::fill(start.begin(), start.end(), 0);
        for (int64_t k = 0; k < nnz; ++k) ++start[irn[k]];
        start[0] = 1;
        for (int64_t i = 1; i <= neq; ++i) start[i] += start[i - 1];
      },
      status);
}

HOST_API void TEQ_NEXT_NZ(const int64_t* kind, const int64_t* c0, const int64_t* c1,
                          const int64_t* cm1, const int64_t* equation, int64_t* count, int64_t* irn,
                          int64_t* icn, const int64_t* variable) {
  guarded([&] {
    (void)c0;
    (void)c1;
    (void)cm1;
    const int64_t k = ++*count;
    if (k < 1) return;
    groups::record_kind(irn, k, *kind);
    // Arrays in host storage are written only inside their allocation: a
    // generator that runs past its arrays is caught by its own count check.
    const int64_t room_irn = storage::words_to_end(irn);
    const int64_t room_icn = storage::words_to_end(icn);
    const bool fits = (room_irn < 0 || k <= room_irn) && (room_icn < 0 || k <= room_icn);
    if (!fits) {
      if (k == std::min(room_irn < 0 ? k : room_irn, room_icn < 0 ? k : room_icn) + 1) {
        report("nonzero " + std::to_string(k) + " lies beyond the sparsity arrays; not stored");
      }
      return;
    }
    irn[k - 1] = *equation;
    icn[k - 1] = *variable;
  });
}

}  // extern "C"
