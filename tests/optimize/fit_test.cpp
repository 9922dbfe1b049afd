// Fitting the ethane example's friction and heat-transfer parameters to
// measurements generated from the model itself with known parameters and
// noise: the fit must recover the parameters within two standard errors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "ethane_fixture.h"

namespace optimize_test {
namespace {

using furnace_host::FitCase;
using furnace_host::FitProblem;
using furnace_host::FitResult;

class Fit : public EthaneTest {
 protected:
  struct Measured {
    const char* name;
    double sigma;
  };
  // Three operating days at COT 820, 835 and 850 C; the outlet pressure
  // (sigma 1 kPa) and the maximum TMT of each tube (sigma 3 K) measured.
  const std::vector<double> m_cots = {1093.15, 1108.15, 1123.15};
  const std::vector<Measured> m_measured = {{"COIL_OUTLET_PRES", 1000.0},
                                            {"TUBE_1_MAX_TMT", 3.0},
                                            {"TUBE_2_MAX_TMT", 3.0},
                                            {"TUBE_3_MAX_TMT", 3.0},
                                            {"TUBE_4_MAX_TMT", 3.0}};
  const std::vector<double> m_true = {1.15, 0.9};  // friction, heat transfer

  FitProblem problem() {
    FitProblem p;
    p.parameters = {{var("FRICTION_COEFF_PARAM"), 0.5, 2.0},
                    {var("HEAT_XFER_COEFF_PARAM"), 0.5, 2.0}};
    for (double cot : m_cots) {
      FitCase c;
      c.settings = {{var("COIL_OUTLET_TEMP"), cot}};
      p.cases.push_back(c);
    }
    return p;
  }

  // The model's values at the true parameters, solved case by case from the
  // block's (converged) state; kept in m_exact[case][measurement].
  void generate_exact() {
    auto& b = *m_block;
    const std::vector<double> base(b.x().begin(), b.x().end());
    m_exact.clear();
    for (double cot : m_cots) {
      std::copy(base.begin(), base.end(), b.x().begin());
      b.x()[var("COIL_OUTLET_TEMP") - 1] = cot;
      b.x()[var("FRICTION_COEFF_PARAM") - 1] = m_true[0];
      b.x()[var("HEAT_XFER_COEFF_PARAM") - 1] = m_true[1];
      const auto r = furnace_host::solve_block(b, {});
      ASSERT_TRUE(r.converged) << r.message;
      std::vector<double> row;
      for (const auto& m : m_measured) row.push_back(value(m.name));
      m_exact.push_back(row);
    }
    std::copy(base.begin(), base.end(), b.x().begin());
  }

  // The problem with measurements of the exact values plus normal noise.
  FitProblem noisy(unsigned seed) {
    FitProblem p = problem();
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (std::size_t c = 0; c < p.cases.size(); ++c) {
      for (std::size_t k = 0; k < m_measured.size(); ++k) {
        p.cases[c].measurements.push_back({var(m_measured[k].name),
                                           m_exact[c][k] + m_measured[k].sigma * noise(gen),
                                           m_measured[k].sigma});
      }
    }
    return p;
  }

  std::vector<std::vector<double>> m_exact;
};

TEST_F(Fit, RecoversKnownParametersWithinTwoStandardErrors) {
  auto& b = solved_ethane();
  generate_exact();
  const std::vector<double> start(b.x().begin(), b.x().end());
  const FitResult r = furnace_host::fit_block(b, noisy(17));
  ASSERT_TRUE(r.success) << r.status;
  ASSERT_EQ(r.parameters.size(), 2u);
  ASSERT_EQ(r.standard_errors.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "friction" : "heat transfer");
    EXPECT_GT(r.standard_errors[k], 0.0);
    EXPECT_LT(r.standard_errors[k], 0.05) << "the data determine the parameter";
    EXPECT_LE(std::fabs(r.parameters[k] - m_true[k]), 2.0 * r.standard_errors[k])
        << "fitted " << r.parameters[k] << " +- " << r.standard_errors[k];
  }
  // Chi-square near its expectation (15 measurements, 2 parameters), the
  // residuals those of the cases' own variable vectors, every case solved.
  EXPECT_EQ(r.degrees_of_freedom, 13);
  EXPECT_LT(r.chi_square, 40.0);
  ASSERT_EQ(r.residuals.size(), 3u);
  double chi2 = 0.0;
  for (const auto& c : r.residuals) {
    for (double w : c) chi2 += w * w;
  }
  EXPECT_NEAR(chi2, r.chi_square, 1e-6 * r.chi_square);
  ASSERT_EQ(r.case_x.size(), 3u);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_DOUBLE_EQ(r.case_x[c][var("COIL_OUTLET_TEMP") - 1], m_cots[c]);
    EXPECT_DOUBLE_EQ(r.case_x[c][var("FRICTION_COEFF_PARAM") - 1], r.parameters[0]);
  }
  EXPECT_GT(r.furnace_calls, 0);
  EXPECT_EQ(std::vector<double>(b.x().begin(), b.x().end()), start) << "the block is untouched";
}

// The standard errors describe the scatter of the fitted parameters over
// noise realisations: over 20 data sets the sample standard deviation and
// the mean reported standard error agree within a factor 1.5.
TEST_F(Fit, StandardErrorsMatchTheScatterOverNoiseRealisations) {
  solved_ethane();
  generate_exact();
  constexpr int kRealisations = 20;
  double sum[2] = {0, 0}, sum2[2] = {0, 0}, se[2] = {0, 0};
  for (int k = 0; k < kRealisations; ++k) {
    const FitResult r = furnace_host::fit_block(*m_block, noisy(1000 + static_cast<unsigned>(k)));
    ASSERT_TRUE(r.success) << "realisation " << k << ": " << r.status;
    for (int j = 0; j < 2; ++j) {
      sum[j] += r.parameters[j];
      sum2[j] += r.parameters[j] * r.parameters[j];
      se[j] += r.standard_errors[j] / kRealisations;
    }
  }
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j == 0 ? "friction" : "heat transfer");
    const double mean = sum[j] / kRealisations;
    const double sd = std::sqrt((sum2[j] - kRealisations * mean * mean) / (kRealisations - 1));
    EXPECT_LT(se[j] / sd, 1.5) << "standard error " << se[j] << ", scatter " << sd;
    EXPECT_GT(se[j] / sd, 1.0 / 1.5) << "standard error " << se[j] << ", scatter " << sd;
    // No bias beyond what 20 realisations resolve.
    EXPECT_NEAR(mean, m_true[j], 3.0 * se[j] / std::sqrt(double{kRealisations}));
  }
}

// Without noise the fit lands on the true parameters.
TEST_F(Fit, ExactDataGiveTheTrueParameters) {
  solved_ethane();
  generate_exact();
  FitProblem p = noisy(1);
  for (std::size_t c = 0; c < p.cases.size(); ++c) {
    for (std::size_t k = 0; k < m_measured.size(); ++k)
      p.cases[c].measurements[k].value = m_exact[c][k];
  }
  const FitResult r = furnace_host::fit_block(*m_block, p);
  ASSERT_TRUE(r.success) << r.status;
  EXPECT_NEAR(r.parameters[0], m_true[0], 1e-4);
  EXPECT_NEAR(r.parameters[1], m_true[1], 1e-4);
  EXPECT_LT(r.chi_square, 1e-4);
}

// Problems the fit refuses, with the reason in words.
TEST_F(Fit, MalformedProblemsAreRefusedWithAReason) {
  solved_ethane();
  generate_exact();
  struct Case {
    const char* what;
    std::function<void(FitProblem&)> edit;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no parameter", [](FitProblem& p) { p.parameters.clear(); }, "no parameter to adjust"},
      {"no case", [](FitProblem& p) { p.cases.clear(); }, "no case to fit"},
      {"a free variable adjusted",
       [this](FitProblem& p) {
         p.parameters.push_back({var("RADIANT_WALL_TEMP"), 0, 2000});
       },
       "RADIANT_WALL_TEMP is not fixed"},
      {"adjusted twice", [](FitProblem& p) { p.parameters.push_back(p.parameters[0]); },
       "adjusted twice"},
      {"zero sigma", [](FitProblem& p) { p.cases[1].measurements[0].sigma = 0.0; },
       "case 2: the measurement of COIL_OUTLET_PRES needs a finite value and a positive"},
      {"a setting of a free variable",
       [this](FitProblem& p) {
         p.cases[0].settings.push_back({var("RADIANT_WALL_TEMP"), 1400});
       },
       "case 1: only fixed variables"},
      {"too few measurements",
       [](FitProblem& p) {
         p.cases.resize(1);
         p.cases[0].measurements.resize(1);
       },
       "fewer measurements than parameters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FitProblem p = noisy(3);
    c.edit(p);
    const auto r = furnace_host::fit_block(*m_block, p);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.status.find(c.message), std::string::npos) << r.status;
  }
}

}  // namespace
}  // namespace optimize_test
