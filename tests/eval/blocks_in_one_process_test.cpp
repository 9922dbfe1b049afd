// Several blocks in one process: the furnace arrays and the furnace
// program's state are shared by every block of the process, yet each
// evaluation depends on its own block's inputs alone. A block evaluated after
// others gives bit for bit what it gives after different others.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "eval_fixture.h"

namespace eval_test {
namespace {

class BlocksInOneProcess : public EvalTest {
 protected:
  // What a block shows: its initialised variables, residuals and Jacobian.
  struct Seen {
    std::vector<double> x, residuals, jacobian;
  };
  static Seen seen(Block& b) {
    Seen s;
    s.x.assign(b.x().begin(), b.x().end());
    const auto r = b.evaluate(2);
    const auto j = b.evaluate(7);
    EXPECT_EQ(r.ierr + j.ierr, 0);
    s.residuals = r.residuals;
    s.jacobian = j.jacobian;
    return s;
  }
  // A block of the case named name, initialised from its CFG file's values.
  std::unique_ptr<Block> block(const Case& c, const std::string& name) {
    auto b = create(c);
    if (!b) return b;
    b.reset();
    const fs::path cfg = m_dir / (name + ".CFG");
    fs::rename(m_dir / "BLK.CFG", cfg);
    b = Block::create(*s_plugin, cfg.string(), name);
    if (b && b->initialise() != 0) b.reset();
    return b;
  }
  // Evaluations of another block between two looks at the block under test.
  static void disturb(Block& other) {
    auto x = std::vector<double>(other.x().begin(), other.x().end());
    other.evaluate_at(x, 2);
    other.evaluate_at(x, 7);
  }
};

void expect_same(const std::vector<double>& a, const std::vector<double>& b, const char* what,
                 Block& blk, bool rows) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    ADD_FAILURE() << what << " " << i + 1
                  << (rows ? " (" + blk.eq_name(static_cast<int64_t>(i) + 1) + ")" : std::string())
                  << ": " << a[i] << " then " << b[i];
  }
}

// A block whose furnace call fails in initialisation, after a block whose
// call succeeded: the failed call has no results, so the tube count of 0
// shows the failure (a second error) as it does in a process of its own, and
// not the other block's count.
TEST_F(BlocksInOneProcess, FailedInitialisationCallAfterAnotherBlock) {
  auto good = block(Case{"Kind3", "ETHANE.CFG", "", {}}, "A");
  ASSERT_TRUE(good) << listing("furnace.err");
  auto failing = create(Case{"Kind3", "ETHANE.CFG", "", {}});
  ASSERT_TRUE(failing);
  const auto steps = failing->find_variable("INTEGRATION_STEPS");
  ASSERT_TRUE(steps);
  failing->x()[static_cast<std::size_t>(*steps - 1)] = 20000.0;
  EXPECT_EQ(failing->initialise(), 2);
  const std::string err = listing("BLK.ERR");
  EXPECT_NE(err.find("Furnace program input error: integration steps out of range"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("furnace data file ( 0)."), std::string::npos) << err;
}

// Each arrangement after a kind-3 block of the ethane example and after a
// kind-3 block of the propane example (two exchangers): its initialisation,
// residuals and Jacobian are the same both times, and the same again for the
// first block evaluated after the others.
class BlocksInOneProcessCase : public BlocksInOneProcess,
                               public ::testing::WithParamInterface<Case> {};

TEST_P(BlocksInOneProcessCase, EvaluationsDependOnTheirOwnBlockOnly) {
  const Case kind3_ethane{"Kind3", "ETHANE.CFG", "", {}};
  const Case kind3_propane{"Kind3Propane", "PROPANE.CFG", "", {}};
  auto a = block(kind3_ethane, "A");
  ASSERT_TRUE(a) << listing("furnace.err");
  disturb(*a);
  auto b = block(GetParam(), "B");
  ASSERT_TRUE(b) << listing("furnace.err");
  const Seen first = seen(*b);

  auto c = block(kind3_propane, "C");
  ASSERT_TRUE(c) << listing("furnace.err");
  disturb(*c);
  auto b2 = block(GetParam(), "B2");
  ASSERT_TRUE(b2) << listing("furnace.err");
  const Seen second = seen(*b2);
  expect_same(first.x, second.x, "initialised variable", *b, false);
  expect_same(first.residuals, second.residuals, "residual", *b, true);
  expect_same(first.jacobian, second.jacobian, "Jacobian nonzero", *b, false);

  disturb(*c);
  const Seen again = seen(*b);
  expect_same(first.residuals, again.residuals, "residual (first block again)", *b, true);
  expect_same(first.jacobian, again.jacobian, "Jacobian nonzero (first block again)", *b, false);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlocksInOneProcessCase, ::testing::ValuesIn(every_kind()),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Arrangements, BlocksInOneProcessCase, ::testing::ValuesIn(arrangements()),
                         case_name);

}  // namespace
}  // namespace eval_test
