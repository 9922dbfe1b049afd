// Objective and constraint expressions: precedence, hyphenated names, the
// gradient, and the messages for text that is not an expression.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "furnace_host/optimize.h"

namespace {

using furnace_host::Expression;

// Variables 1..4: A, B, EFFL_N-BUTANE, EFFL_N.
const std::map<std::string, int64_t> kNames = {
    {"A", 1}, {"B", 2}, {"EFFL_N-BUTANE", 3}, {"EFFL_N", 4}};
// Returning nullopt for an unknown name is what lets the parser tell a hyphenated variable from a
// subtraction. The cast to unsigned char is needed because toupper is undefined for negative
// values.
const Expression::Resolver kResolve = [](std::string_view name) -> std::optional<int64_t> {
  std::string up(name);
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto it = kNames.find(up);
  if (it == kNames.end()) return std::nullopt;
  return it->second;
};
// Variable i has its value at position i - 1, so A is 2, B is 5, EFFL_N-BUTANE is 0.25 and EFFL_N
// is 8.
const std::vector<double> kX = {2.0, 5.0, 0.25, 8.0};

// The operands are chosen so that a wrong grouping shows: B / A / 2 is 1.25 from the left but 5
// from the right. EFFL_N-A is 8 - 2 = 6, as the resolver knows no such name.
TEST(Expression, ValuesFollowPrecedenceAndNames) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"A + B * 2", 12.0},     {"(A + B) * 2", 14.0}, {"A - B - 1", -4.0},  // left to right
      {"B / A / 2", 1.25},                                                  // left to right
      {"-A * -B", 10.0},       {"--A", 2.0},          {"+A", 2.0},
      {"1.5e1 - a", 13.0},      // names without regard to case
      {"EFFL_N-BUTANE", 0.25},  // a hyphenated variable
      {"EFFL_N-A", 6.0},        // no variable EFFL_N-A: a subtraction
      {"0.6*B-0.15*A", 2.7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto e = Expression::parse(c.text, kResolve, &error);
    ASSERT_TRUE(e.has_value()) << error;
    EXPECT_NEAR(e->value(kX), c.value, 1e-12);
  }
}

TEST(Expression, GradientMatchesDifferenceQuotients) {
  for (const char* text :
       {"A * B / (A + EFFL_N) - 3 * B", "28.054 * A * B", "-(A - B) / B", "A * A * A"}) {
    SCOPED_TRACE(text);
    const auto e = Expression::parse(text, kResolve, nullptr);
    ASSERT_TRUE(e.has_value());
    std::vector<std::pair<int64_t, double>> g;
    const double v = e->gradient(kX, g);
    EXPECT_DOUBLE_EQ(v, e->value(kX));
    // One gradient entry is expected for each distinct variable, however often it occurs in the
    // text.
    ASSERT_EQ(g.size(), e->variables().size());
    for (auto [i, d] : g) {
      auto up = kX, dn = kX;
      // The step grows with the variable but never falls below 1e-6: B at 5 moves by 5e-6.
      const double h = 1e-6 * std::max(1.0, std::fabs(kX[i - 1]));
      up[i - 1] += h;
      dn[i - 1] -= h;
      // A central difference, whose error shrinks with the square of the step. The tolerance is
      // relative for derivatives above 1 in size and absolute below.
      EXPECT_NEAR(d, (e->value(up) - e->value(dn)) / (2 * h), 1e-6 * std::max(1.0, std::fabs(d)))
          << "variable " << i;
    }
  }
  // A variable named twice appears once, with both contributions.
  const auto e = Expression::parse("A * B + A", kResolve, nullptr);
  std::vector<std::pair<int64_t, double>> g;
  // The derivative by A is B + 1 = 6, the sum of both terms, and by B it is A = 2.
  e->gradient(kX, g);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0], (std::pair<int64_t, double>{1, 6.0}));
  EXPECT_EQ(g[1], (std::pair<int64_t, double>{2, 2.0}));
}

// Columns count from 1, and text that ends too early is reported one past its last character: "A
// +" has three characters, so the column is 4.
TEST(Expression, MalformedTextIsDescribedWithItsColumn) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "expression ends where a number, a name or '(' was expected at column 1"},
      {"A +", "expression ends where a number, a name or '(' was expected at column 4"},
      {"A + C", "unknown variable 'C' at column 5"},
      {"(A + B", "')' expected at column 7"},
      {"A B", "unexpected 'B' at column 3"},
      {"A ^ 2", "unexpected '^' at column 3"},
      {"A + )", "unexpected ')' at column 5"},
      {"1e999 * A", "malformed number at column 1"},
      {"EFFL_N-", "was expected at column 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(Expression::parse(c.text, kResolve, &error).has_value());
    // A substring search, so a row may give only the end of a message, as the last one does.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // Deep nesting is refused, not a stack overflow.
  std::string deep(100000, '(');
  // The parentheses are never closed either, yet the nesting message is expected, so the depth
  // limit must stop the parser before it looks for the first ')'.
  deep += "A";
  std::string error;
  EXPECT_FALSE(Expression::parse(deep, kResolve, &error).has_value());
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

}  // namespace
