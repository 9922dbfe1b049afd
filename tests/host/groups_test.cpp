// Column groups of the finite-difference Jacobian and the recording of
// nonzeros: the colouring itself, and the services on a block record.
#include "groups.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "block_record.h"
#include "furnace_host/host.h"
#include "host_api.h"

namespace {

namespace fs = std::filesystem;
namespace g = furnace_host::groups;
namespace rec = furnace_host::record;

// A pattern as (row, column) pairs, one-based, in row order.
struct Pattern {
  int64_t ncols = 0;
  std::vector<int64_t> rows, cols;
  void row(int64_t r, const std::vector<int64_t>& cs) {
    for (auto c : cs) {
      rows.push_back(r);
      cols.push_back(c);
      ncols = std::max(ncols, c);
    }
  }
};

std::vector<int64_t> range(int64_t from, int64_t to) {
  std::vector<int64_t> v;
  for (int64_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// Shaped like a furnace block: every output row depends on a shared input set
// of `inputs` columns plus its own output column; some rows mix a few private
// columns (mass and enthalpy balances); with `sum_row` one row also sums all
// outputs, which makes inputs and outputs one clique.
Pattern block_like(int64_t inputs, int64_t outputs, int64_t balance_rows, bool sum_row) {
  Pattern p;
  int64_t r = 0;
  const int64_t first_out = inputs + 1;
  for (int64_t o = 0; o < outputs; ++o) {
    std::vector<int64_t> row = {first_out + o};
    for (auto c : range(1, inputs)) row.push_back(c);
    p.row(++r, row);
  }
  int64_t next = first_out + outputs;
  for (int64_t b = 0; b < balance_rows; ++b) {
    p.row(++r, {first_out + b % outputs, next, next + 1});
    next += 2;
  }
  if (sum_row) p.row(++r, range(first_out, first_out + outputs - 1));
  p.ncols = std::max(p.ncols, next);
  return p;
}

// Crown pattern: columns a_i = i and b_i = n + i share a row for every i != j.
// In the given order a_1, b_1, a_2, ... a plain greedy colouring needs n groups
// where two are enough.
Pattern crown(int64_t n) {
  Pattern p;
  int64_t r = 0;
  for (int64_t i = 1; i <= n; ++i) {
    for (int64_t j = 1; j <= n; ++j) {
      if (i != j) p.row(++r, {2 * i - 1, 2 * j});
    }
  }
  return p;
}

TEST(ColumnGroups, ReachTheLongestRowOnStructuredPatterns) {
  struct Case {
    const char* what;
    Pattern p;
    int64_t groups;
    int64_t longest = 0;  // 0: the same as groups
  };
  std::vector<Case> cases;
  {
    Pattern p;
    for (int64_t i = 1; i <= 10; ++i) p.row(i, {i});
    cases.push_back({"diagonal", p, 1});
  }
  {
    Pattern p;
    p.row(1, range(1, 8));
    for (int64_t i = 1; i <= 8; ++i) p.row(i + 1, {i});
    cases.push_back({"dense first row", p, 8});
  }
  {
    Pattern p;
    for (int64_t i = 1; i <= 30; ++i) {
      std::vector<int64_t> row;
      for (int64_t c = std::max<int64_t>(1, i - 1); c <= std::min<int64_t>(30, i + 1); ++c) {
        row.push_back(c);
      }
      p.row(i, row);
    }
    cases.push_back({"tridiagonal", p, 3});
  }
  cases.push_back({"block-shaped", block_like(17, 40, 25, false), 18});
  cases.push_back({"block-shaped, few outputs", block_like(30, 5, 12, false), 31});
  // Here the 57 columns form a clique: no grouping needs fewer.
  cases.push_back({"block-shaped, summed outputs", block_like(17, 40, 25, true), 57, 40});
  cases.push_back({"crown", crown(12), 2});
  {
    Pattern p;  // columns 4 and 5 are in no row
    p.row(1, {1, 2});
    p.row(2, {2, 3});
    p.ncols = 5;
    cases.push_back({"unused columns", p, 2});
  }
  for (const auto& c : cases) {
    const auto col = g::colour_columns(c.p.ncols, c.p.rows, c.p.cols);
    EXPECT_TRUE(g::is_valid(col, c.p.rows, c.p.cols)) << c.what;
    EXPECT_EQ(col.ngroups, c.groups) << c.what;
    EXPECT_EQ(g::longest_row(c.p.ncols, c.p.rows, c.p.cols), c.longest ? c.longest : c.groups)
        << c.what;
    EXPECT_EQ(static_cast<int64_t>(col.group.size()), c.p.ncols) << c.what;
  }
}

TEST(ColumnGroups, RandomPatternsAreValidAndNeverBelowTheLongestRow) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 60; ++trial) {
    const int64_t ncols = 5 + trial * 3, nrows = 3 + trial * 2;
    std::uniform_int_distribution<int64_t> col(1, ncols), len(1, 1 + trial % 9);
    Pattern p;
    for (int64_t r = 1; r <= nrows; ++r) {
      std::vector<int64_t> row;
      for (int64_t k = len(random); k > 0; --k) row.push_back(col(random));  // repeats allowed
      p.row(r, row);
    }
    p.ncols = ncols;
    const auto c = g::colour_columns(ncols, p.rows, p.cols);
    const std::string what = "trial " + std::to_string(trial);
    EXPECT_TRUE(g::is_valid(c, p.rows, p.cols)) << what;
    EXPECT_GE(c.ngroups, g::longest_row(ncols, p.rows, p.cols)) << what;
    const auto again = g::colour_columns(ncols, p.rows, p.cols);
    EXPECT_EQ(again.group, c.group) << what << ": the grouping is deterministic";
  }
}

// ------------------------------------------------------- on a block record

class BlockGroups : public ::testing::Test {
 protected:
  void make(int64_t nvar, const std::vector<std::pair<int64_t, int64_t>>& nonzeros) {
    const int64_t slots = 112, neq = nonzeros.empty() ? 0 : nonzeros.back().first;
    const auto nnz = static_cast<int64_t>(nonzeros.size());
    m_iblk = GNLBLK_BASE_CREATE_F(&slots, "GROUPS", &nvar, &neq, &nnz, 6);
    ASSERT_NE(m_iblk, 0);
    int64_t* irn = &HUV_PLEX[HUV_PLEX[m_iblk + rec::kIrn] - 1];
    int64_t* icn = &HUV_PLEX[HUV_PLEX[m_iblk + rec::kIcn] - 1];
    int64_t count = 0;
    const int64_t kind = 0, c0 = 0, c1 = 1, cm1 = -1;
    for (const auto& [eq, var] : nonzeros) {
      TEQ_NEXT_NZ(&kind, &c0, &c1, &cm1, &eq, &count, irn, icn, &var);
    }
    ASSERT_EQ(count, nnz);
  }
  void TearDown() override {
    if (m_iblk != 0) GNLBLK_BASE_DESTROY_F(&m_iblk);
  }
  int64_t slot(int64_t k) const { return HUV_PLEX[m_iblk + k]; }
  std::vector<int64_t> ints(int64_t handle, int64_t n) const {
    return {&HUV_PLEX[handle - 1], &HUV_PLEX[handle - 1] + n};
  }
  int64_t m_iblk = 0;
};

TEST_F(BlockGroups, GroupsAndRowStartsAreStoredInTheRecord) {
  // Equation 1: x1 x2; equation 2: x2 x3; equation 3: x4; x5 in no equation.
  make(5, {{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 4}});
  int64_t status = 0;
  ZUB_TEQGROUP(&m_iblk, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(slot(rec::kNgroups), 2);
  const auto jg = ints(slot(rec::kJgroup), 5);
  EXPECT_NE(jg[0], jg[1]);
  EXPECT_NE(jg[1], jg[2]);
  EXPECT_EQ(jg[4], 1) << "a variable in no equation joins group 1";
  for (auto k : jg) EXPECT_TRUE(k >= 1 && k <= 2);
  EXPECT_EQ(ints(slot(rec::kRowStart), 4), (std::vector<int64_t>{1, 3, 5, 6}));
  // A second call replaces the arrays and takes no more storage.
  const int64_t in_use = furnace_host::storage_words_in_use();
  ZUB_TEQGROUP(&m_iblk, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(furnace_host::storage_words_in_use(), in_use);
}

TEST_F(BlockGroups, PatternsOutOfRangeOrOrderAreRefused) {
  const struct {
    const char* what;
    int64_t nvar;
    std::vector<std::pair<int64_t, int64_t>> nonzeros;
  } cases[] = {
      {"variable 0", 3, {{1, 1}, {1, 0}, {2, 3}}},
      {"variable beyond NVAR", 3, {{1, 1}, {2, 4}}},
      {"equations out of order", 3, {{1, 1}, {2, 2}, {1, 3}, {2, 3}}},
  };
  for (const auto& c : cases) {
    make(c.nvar, c.nonzeros);
    int64_t status = 0;
    ZUB_TEQGROUP(&m_iblk, &status);
    EXPECT_EQ(status, 1) << c.what;
    EXPECT_EQ(slot(rec::kJgroup), 0) << c.what << ": no groups defined";
    GNLBLK_BASE_DESTROY_F(&m_iblk);
    m_iblk = 0;
  }
  int64_t status = 0;
  const int64_t no_block = 12345;
  ZUB_TEQGROUP(&no_block, &status);
  EXPECT_EQ(status, 1);
}

TEST(NextNonzero, CountsAndFillsTheArrays) {
  std::vector<int64_t> irn(3, 0), icn(3, 0);
  int64_t count = 0;
  const int64_t kind = -1, c0 = 0, c1 = 1, cm1 = -1;
  const std::pair<int64_t, int64_t> nz[] = {{1, 7}, {1, 2}, {2, 7}};
  for (const auto& [eq, var] : nz)
    TEQ_NEXT_NZ(&kind, &c0, &c1, &cm1, &eq, &count, irn.data(), icn.data(), &var);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(irn, (std::vector<int64_t>{1, 1, 2}));
  EXPECT_EQ(icn, (std::vector<int64_t>{7, 2, 7}));
}

TEST(NextNonzero, NeverWritesPastAnArrayInHostStorage) {
  // A generator that makes more nonzeros than its arrays hold: the counter
  // still counts them (so that its own check sees the mismatch), the storage
  // after the arrays stays as it was.
  const int64_t three = 3, guard_words = 4;
  const int64_t hi = ZUB_IMALLOC(&three);
  const int64_t hj = ZUB_IMALLOC(&three);
  const int64_t guard = ZUB_IMALLOC(&guard_words);
  for (int64_t k = 0; k < guard_words; ++k) HUV_PLEX[guard - 1 + k] = -77;
  int64_t count = 0;
  const int64_t kind = 0, c0 = 0, c1 = 1, cm1 = -1, eq = 1, var = 9;
  for (int n = 0; n < 8; ++n) {
    TEQ_NEXT_NZ(&kind, &c0, &c1, &cm1, &eq, &count, &HUV_PLEX[hi - 1], &HUV_PLEX[hj - 1], &var);
  }
  EXPECT_EQ(count, 8);
  for (int64_t k = 0; k < 3; ++k) {
    EXPECT_EQ(HUV_PLEX[hi - 1 + k], 1);
    EXPECT_EQ(HUV_PLEX[hj - 1 + k], 9);
  }
  for (int64_t k = 0; k < guard_words; ++k) EXPECT_EQ(HUV_PLEX[guard - 1 + k], -77);
  ZUB_IFREE(&guard);
  ZUB_IFREE(&hj);
  ZUB_IFREE(&hi);
}

// ----------------------------------------------- the blocks of the examples

// Size of the largest set of pairwise adjacent columns (Bron-Kerbosch with
// pivoting), searched only until `enough` is found. No grouping can have fewer
// groups than such a set has columns.
int64_t clique_at_least(const std::vector<std::set<int64_t>>& adj, int64_t enough) {
  int64_t best = 0;
  auto search = [&](auto&& self, int64_t size, std::set<int64_t> p, std::set<int64_t> x) -> void {
    if (best >= enough) return;
    if (p.empty()) {
      best = std::max(best, size);
      return;
    }
    if (size + static_cast<int64_t>(p.size()) <= best) return;
    int64_t pivot = *p.begin();
    std::size_t most = 0;
    for (const auto* side : {&p, &x}) {
      for (auto u : *side) {
        std::size_t n = 0;
        for (auto v : p) n += adj[u].count(v);
        if (n >= most) most = n, pivot = u;
      }
    }
    const std::vector<int64_t> candidates(p.begin(), p.end());
    for (auto v : candidates) {
      if (adj[pivot].count(v)) continue;
      std::set<int64_t> np, nx;
      for (auto w : p)
        if (adj[v].count(w)) np.insert(w);
      for (auto w : x)
        if (adj[v].count(w)) nx.insert(w);
      self(self, size + 1, std::move(np), std::move(nx));
      p.erase(v);
      x.insert(v);
    }
  };
  std::set<int64_t> all;
  for (int64_t v = 1; v < static_cast<int64_t>(adj.size()); ++v) all.insert(v);
  search(search, 0, all, {});
  return best;
}

TEST(ColumnGroups, EveryExampleGetsTheFewestGroupsItsPatternAllows) {
  std::string error;
  auto plugin = furnace_host::Plugin::load(FURNACE_PLUGIN_PATH, &error);
  ASSERT_NE(plugin, nullptr) << error;
  const fs::path examples = fs::path(FURNACE_SOURCE_DIR) / "examples";
  const fs::path out =
      fs::temp_directory_path() / ("furnace_groups_examples_" + std::to_string(getpid()));
  fs::create_directories(out);
  furnace_host::reset_for_tests();
  furnace_host::set_output_dir(out);
  const auto cwd = fs::current_path();
  fs::current_path(examples);  // file names inside a CFG file are relative to it
  int64_t checked = 0;
  for (const auto& entry : fs::directory_iterator(examples)) {
    if (entry.path().extension() != ".CFG") continue;
    const std::string name = entry.path().stem().string();
    auto block = furnace_host::Block::create(*plugin, entry.path().string(), name);
    ASSERT_NE(block, nullptr) << name;
    ++checked;
    Pattern p;
    for (const auto& [eq, var] : block->nonzeros()) {
      p.rows.push_back(eq);
      p.cols.push_back(var);
    }
    p.ncols = block->nvar();
    g::Colouring c;
    c.group.assign(block->column_groups().begin(), block->column_groups().end());
    c.ngroups = block->ngroups();
    EXPECT_TRUE(g::is_valid(c, p.rows, p.cols)) << name;
    const int64_t longest = g::longest_row(p.ncols, p.rows, p.cols);
    EXPECT_GE(c.ngroups, longest) << name;
    // Optimal: some ngroups columns are pairwise adjacent. (With the outlet
    // stream's components, moles, mass, molar volume and pressures tied together
    // by the transfer-line rows, that set is larger than the longest row.)
    std::vector<std::set<int64_t>> adj(static_cast<std::size_t>(p.ncols + 1));
    std::vector<std::vector<int64_t>> rows(static_cast<std::size_t>(block->neq() + 1));
    for (std::size_t k = 0; k < p.rows.size(); ++k) rows[p.rows[k]].push_back(p.cols[k]);
    for (const auto& r : rows) {
      for (auto a : r) {
        for (auto b : r) {
          if (a != b) adj[a].insert(b);
        }
      }
    }
    EXPECT_EQ(clique_at_least(adj, c.ngroups), c.ngroups) << name << ": longest row " << longest;
  }
  fs::current_path(cwd);
  furnace_host::reset_for_tests();
  fs::remove_all(out);
  EXPECT_GT(checked, 0);
}

}  // namespace
