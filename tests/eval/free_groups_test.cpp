// The host's Newton solve differences only the free columns: the block's
// Jacobian requests receive column groups over the free variables, every fixed
// variable in none, and the solution is the one the block's own groups give.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "eval_fixture.h"
#include "furnace_host/solver.h"

namespace eval_test {
namespace {

using furnace_host::SolverOptions;

class FreeColumnGroups : public EvalTest, public ::testing::WithParamInterface<Case> {
 protected:
  // The example as it stands (its own specifications and estimates), with the
  // case's routine.
  std::unique_ptr<Block> example(const Case& c) {
    std::string text = slurp(m_dir / c.example);
    if (c.routine[0] != '\0') {
      text = std::regex_replace(text, std::regex("SPYRO SUBROUTINE NAME = \\S+"),
                                std::string("SPYRO SUBROUTINE NAME = ") + c.routine);
    }
    const fs::path cfg = m_dir / "BLK.CFG";
    std::ofstream(cfg) << text;
    return Block::create(*s_plugin, cfg.string(), "BLK");
  }
};

// What the block's Jacobian requests saw during one solve.
struct Seen {
  int requests = 0;
  bool fixed_in_a_group = false, free_without_group = false, shared_row = false;
  int64_t ngroups = 0;
};

// The groups as the block receives them, checked against the specifications
// and the pattern: no fixed column in a group, every free column of the
// pattern in one, no two columns of a group in one row.
void check_groups(const Block& b, Seen& seen) {
  ++seen.requests;
  const auto jg = b.column_groups();
  seen.ngroups = b.ngroups();
  std::vector<bool> in_pattern(static_cast<std::size_t>(b.nvar() + 1), false);
  std::map<std::pair<int64_t, int64_t>, int64_t> row_group;  // (row, group) -> column
  for (const auto& [row, col] : b.nonzeros()) {
    in_pattern[col] = true;
    const int64_t g = jg[col - 1];
    if (g == 0) continue;
    auto [it, fresh] = row_group.try_emplace({row, g}, col);
    if (!fresh && it->second != col) seen.shared_row = true;
  }
  for (int64_t i = 1; i <= b.nvar(); ++i) {
    const bool free = b.var_spec(i) == 'B';
    if (!free && jg[i - 1] != 0) seen.fixed_in_a_group = true;
    if (free && in_pattern[i] && jg[i - 1] == 0) seen.free_without_group = true;
  }
}

TEST_P(FreeColumnGroups, SolutionIsBitIdenticalAndNoFixedColumnIsDifferenced) {
  std::vector<double> solutions[2];
  Seen seen[2];
  int64_t own_groups = 0;
  for (int every = 0; every < 2; ++every) {
    auto b = example(GetParam());
    ASSERT_TRUE(b);
    ASSERT_EQ(b->initialise(), 0);
    own_groups = b->ngroups();
    const std::vector<int64_t> before(b->column_groups().begin(), b->column_groups().end());
    SolverOptions o;
    o.difference_every_column = every == 1;
    Block& blk = *b;
    Seen& s = seen[every];
    o.progress = [&](int, double) { check_groups(blk, s); };
    const auto r = furnace_host::solve_block(*b, o);
    ASSERT_TRUE(r.converged) << r.message;
    solutions[every].assign(b->x().begin(), b->x().end());
    // The block's own groups are back after the solve.
    EXPECT_EQ(std::vector<int64_t>(b->column_groups().begin(), b->column_groups().end()), before);
    EXPECT_EQ(b->ngroups(), own_groups);
  }
  ASSERT_GT(seen[0].requests, 0);
  EXPECT_FALSE(seen[0].fixed_in_a_group);
  EXPECT_FALSE(seen[0].free_without_group);
  EXPECT_FALSE(seen[0].shared_row);
  EXPECT_LE(seen[0].ngroups, own_groups);
  EXPECT_EQ(seen[1].ngroups, own_groups);
  ASSERT_EQ(solutions[0].size(), solutions[1].size());
  EXPECT_EQ(
      std::memcmp(solutions[0].data(), solutions[1].data(), solutions[0].size() * sizeof(double)),
      0);
}

// A Jacobian request over the free columns gives those columns the values
// that a request over every column gives them, to the bit. With the routines
// that return derivatives (kinds 5 and 6) the base call of the former is
// asked for fewer of them (only the inputs that its groups move), so a
// derivative left out that a group needs shows here, as do values that depend
// on which others were asked for.
TEST_P(FreeColumnGroups, FreeColumnsGetTheValuesOfEveryColumnToTheBit) {
  auto b = example(GetParam());
  ASSERT_TRUE(b);
  ASSERT_EQ(b->initialise(), 0);
  const auto every = b->evaluate(7);
  ASSERT_EQ(every.ierr, 0);
  const std::vector<int64_t> groups = furnace_host::free_column_groups(*b);
  std::vector<double> free_values;
  {
    furnace_host::ColumnGroupsInUse in_use(*b, groups);
    const auto e = b->evaluate(7);
    ASSERT_EQ(e.ierr, 0);
    free_values = e.jacobian;
  }
  const auto nz = b->nonzeros();
  ASSERT_EQ(free_values.size(), nz.size());
  ASSERT_EQ(every.jacobian.size(), nz.size());
  int compared = 0;
  for (std::size_t p = 0; p < nz.size(); ++p) {
    if (groups[static_cast<std::size_t>(nz[p].second - 1)] == 0) continue;
    ++compared;
    EXPECT_EQ(std::memcmp(&free_values[p], &every.jacobian[p], sizeof(double)), 0)
        << "nonzero " << p + 1 << " (row " << nz[p].first << ", column " << nz[p].second
        << "): " << free_values[p] << " against " << every.jacobian[p];
  }
  EXPECT_GT(compared, 0);
}

// The groups follow the specifications: a variable freed (and another fixed)
// after creation is grouped, the one fixed is not.
TEST_F(FreeColumnGroups, GroupsFollowSpecificationsThatMove) {
  auto b = example(Case{"Kind3", "ETHANE.CFG", "", {}});
  ASSERT_TRUE(b);
  const auto wall = b->find_variable("RADIANT_WALL_TEMP");
  const auto cot = b->find_variable("COIL_OUTLET_TEMP");
  ASSERT_TRUE(wall && cot);
  ASSERT_EQ(b->var_spec(*wall), 'B');
  ASSERT_EQ(b->var_spec(*cot), 'N');
  auto groups = furnace_host::free_column_groups(*b);
  EXPECT_NE(groups[*wall - 1], 0);
  EXPECT_EQ(groups[*cot - 1], 0);
  b->set_var_spec(*wall, 'N');
  b->set_var_spec(*cot, 'B');
  groups = furnace_host::free_column_groups(*b);
  EXPECT_EQ(groups[*wall - 1], 0);
  EXPECT_NE(groups[*cot - 1], 0);
}

INSTANTIATE_TEST_SUITE_P(Examples, FreeColumnGroups,
                         ::testing::Values(Case{"Kind3", "ETHANE.CFG", "", {}},
                                           Case{"Kind5", "ETHANE.CFG", "UASSPY7", {}},
                                           Case{"Kind6", "SPYRO7.CFG", "", {}}),
                         case_name);

}  // namespace
}  // namespace eval_test
