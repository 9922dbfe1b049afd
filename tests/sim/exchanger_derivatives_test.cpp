// The exchanger's derivatives by its tangent-linear march: every result's
// derivatives in the inlet flows (present, absent and round-off negative),
// the inlet temperature and pressure and the exchanger's own inputs, against
// central differences of the plain exchanger.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "exchanger.h"
#include "program.h"
#include "sim_fixture.h"

using namespace sim_test;

namespace {

using furnace_sim::ExchangerDerivatives;
using furnace_sim::ExchangerGradient;
using furnace_sim::ExchangerInputs;
using furnace_sim::ExchangerResult;

// One input: a component's inlet flow (mass >= 0), a zone's coke (zone >= 0)
// or a scalar input with its derivative's field.
struct Direction {
  std::string name;
  int mass = -1, zone = -1;
  double ExchangerInputs::*input = nullptr;
  double ExchangerGradient::*gradient = nullptr;
  double step = 0.0;
};

double along(const ExchangerGradient& g, const Direction& d) {
  if (d.mass >= 0) return g.mass.at(static_cast<std::size_t>(d.mass));
  if (d.zone >= 0) return g.coke.at(static_cast<std::size_t>(d.zone));
  return g.*d.gradient;
}

void move(ExchangerInputs& in, const Direction& d, double h) {
  if (d.mass >= 0) {
    in.mass[static_cast<std::size_t>(d.mass)] += h;
  } else if (d.zone >= 0) {
    in.coke[static_cast<std::size_t>(d.zone)] += h;
  } else {
    in.*d.input += h;
  }
}

// The results compared: each with its derivatives.
struct Output {
  std::string name;
  double (*value)(const ExchangerResult&);
  const ExchangerGradient& (*gradient)(const ExchangerDerivatives&);
};
std::vector<Output> outputs() {
  std::vector<Output> o = {
      {"t_out", [](const ExchangerResult& r) { return r.t_out; },
       [](const ExchangerDerivatives& d) -> const ExchangerGradient& { return d.t_out; }},
      {"p_out", [](const ExchangerResult& r) { return r.p_out; },
       [](const ExchangerDerivatives& d) -> const ExchangerGradient& { return d.p_out; }},
      {"dp", [](const ExchangerResult& r) { return r.dp; },
       [](const ExchangerDerivatives& d) -> const ExchangerGradient& { return d.dp; }},
      {"duty", [](const ExchangerResult& r) { return r.duty; },
       [](const ExchangerDerivatives& d) -> const ExchangerGradient& { return d.duty; }},
      {"steam", [](const ExchangerResult& r) { return r.steam; },
       [](const ExchangerDerivatives& d) -> const ExchangerGradient& { return d.steam; }},
      {"max_wall", [](const ExchangerResult& r) { return r.max_wall; },
       [](const ExchangerDerivatives& d) -> const ExchangerGradient& { return d.max_wall; }},
  };
  return o;
}

struct Fixture {
  furnace_sim::Program program;
  furnace_sim::CoilModel* model = nullptr;
  ExchangerInputs in;
  std::vector<Direction> dirs;
  std::vector<char> columns;
  int absent = -1, clipped = -1;
};

// A cracked-gas-like feed of the propane data file's exchanger: six
// components and water, one component absent but differentiated, one negative
// by round-off; coke in every zone, the feed water below the shell.
void set_up(Fixture& f) {
  f.model = &f.program.model(example("propane.fgeom"), furnace_sim::VectorOrder::k130);
  const furnace_sim::ComponentSet& cs = f.model->components();
  ExchangerInputs& in = f.in;
  in.mass.assign(cs.size(), 0.0);
  f.columns.assign(cs.size(), 0);
  int put = 0;
  for (std::size_t j = 0; j < cs.size(); ++j) {
    if (j == cs.water) continue;
    if (put < 6) in.mass[j] = 0.05 * (put + 1);
    if (put == 6) f.absent = static_cast<int>(j);
    if (put == 7) {
      f.clipped = static_cast<int>(j);
      in.mass[j] = -1e-19;
    }
    if (put <= 7) f.columns[j] = 1;
    ++put;
  }
  in.mass[cs.water] = 0.4;
  f.columns[cs.water] = 1;
  in.t_in = 1100;
  in.p_in = 2.0e5;
  in.t_shell = 588;
  in.t_water = 500;
  in.u_inside = 1.1;
  in.u_outside = 0.9;
  in.friction = 1.2;
  in.coking = 0.8;
  const furnace_sim::Exchanger& x = f.model->data().exchangers[0];
  for (int z = 0; z < x.zones; ++z) in.coke.push_back(1e-4 * (z + 1));
  for (std::size_t j = 0; j < cs.size(); ++j) {
    if (!f.columns[j]) continue;
    const double step = in.mass[j] > 0.0 ? 1e-4 * in.mass[j] : 1e-5;
    f.dirs.push_back(
        {"mass " + std::to_string(j), static_cast<int>(j), -1, nullptr, nullptr, step});
  }
  auto scalar = [&](const char* name, double ExchangerInputs::*i, double ExchangerGradient::*g,
                    double step) {
    f.dirs.push_back({name, -1, -1, i, g, step});
  };
  scalar("t_in", &ExchangerInputs::t_in, &ExchangerGradient::t_in, 0.01);
  scalar("p_in", &ExchangerInputs::p_in, &ExchangerGradient::p_in, 20.0);
  scalar("t_shell", &ExchangerInputs::t_shell, &ExchangerGradient::t_shell, 0.01);
  scalar("u_inside", &ExchangerInputs::u_inside, &ExchangerGradient::u_inside, 1e-5);
  scalar("u_outside", &ExchangerInputs::u_outside, &ExchangerGradient::u_outside, 1e-5);
  scalar("friction", &ExchangerInputs::friction, &ExchangerGradient::friction, 1e-5);
  scalar("coking", &ExchangerInputs::coking, &ExchangerGradient::coking, 1e-5);
  for (int z = 0; z < x.zones; ++z) {
    f.dirs.push_back({"coke " + std::to_string(z), -1, z, nullptr, nullptr, 1e-8});
  }
}

// Every result along every input against central differences of the plain
// exchanger; the results themselves are the plain call's.
TEST(ExchangerDerivatives, AgreeWithCentralDifferencesOfThePlainExchanger) {
  Fixture f;
  set_up(f);
  const furnace_sim::Exchanger& x = f.model->data().exchangers[0];
  const ExchangerResult plain = furnace_sim::run_exchanger(*f.model, x, f.in);
  const ExchangerDerivatives d = furnace_sim::differentiate_exchanger(*f.model, x, f.in, f.columns);
  ASSERT_EQ(d.coking.size(), static_cast<std::size_t>(x.zones));
  std::vector<Output> outs = outputs();
  for (const Output& o : outs) EXPECT_EQ(o.value(d.value), o.value(plain)) << o.name;
  EXPECT_EQ(d.value.coking, plain.coking);
  for (const Direction& dir : f.dirs) {
    SCOPED_TRACE(dir.name);
    ExchangerInputs up = f.in, down = f.in;
    move(up, dir, dir.step);
    move(down, dir, -dir.step);
    if (dir.mass == f.clipped) {
      // A round-off flow is taken as zero: no derivative.
      for (const Output& o : outs) EXPECT_EQ(along(o.gradient(d), dir), 0.0) << o.name;
      continue;
    }
    // At zero flow one-sided, of second order: (4 f(h) - f(2h) - 3 f(0)) / 2h.
    const bool one_sided = dir.mass == f.absent;
    ExchangerInputs twice = f.in;
    move(twice, dir, 2.0 * dir.step);
    const ExchangerResult ru = furnace_sim::run_exchanger(*f.model, x, up);
    const ExchangerResult rd = one_sided ? furnace_sim::run_exchanger(*f.model, x, twice)
                                         : furnace_sim::run_exchanger(*f.model, x, down);
    auto difference = [&](double u, double dn, double mid) {
      return one_sided ? (4.0 * u - dn - 3.0 * mid) / (2.0 * dir.step)
                       : (u - dn) / (2.0 * dir.step);
    };
    for (const Output& o : outs) {
      const double fd = difference(o.value(ru), o.value(rd), o.value(plain));
      const double scale = std::fabs(o.value(plain)) / std::fabs(f.in.t_in);
      EXPECT_NEAR(along(o.gradient(d), dir), fd, 1e-6 * std::fabs(fd) + 1e-9 * scale) << o.name;
    }
    for (std::size_t z = 0; z < d.coking.size(); ++z) {
      const double fd = difference(ru.coking[z], rd.coking[z], plain.coking[z]);
      EXPECT_NEAR(along(d.coking[z], dir), fd, 1e-6 * std::fabs(fd) + 1e-12 * plain.coking[z])
          << "coking " << z;
    }
  }
}

}  // namespace

namespace {

// Without the own inputs' columns the results and the derivatives in the
// inlet are those of the full call to the bit, and the own inputs' are zero.
TEST(ExchangerDerivatives, WithoutOwnColumnsTheInletColumnsAreUnchanged) {
  Fixture f;
  set_up(f);
  const furnace_sim::Exchanger& x = f.model->data().exchangers[0];
  const ExchangerDerivatives full =
      furnace_sim::differentiate_exchanger(*f.model, x, f.in, f.columns);
  const ExchangerDerivatives inlet =
      furnace_sim::differentiate_exchanger(*f.model, x, f.in, f.columns, false);
  std::vector<Output> outs = outputs();
  for (const Output& o : outs) EXPECT_EQ(o.value(inlet.value), o.value(full.value)) << o.name;
  EXPECT_EQ(inlet.value.coking, full.value.coking);
  auto check = [&](const std::string& name, const ExchangerGradient& a,
                   const ExchangerGradient& b) {
    SCOPED_TRACE(name);
    EXPECT_EQ(a.mass, b.mass);
    EXPECT_EQ(a.t_in, b.t_in);
    EXPECT_EQ(a.p_in, b.p_in);
    for (double g : {a.t_shell, a.u_inside, a.u_outside, a.friction, a.coking}) EXPECT_EQ(g, 0.0);
    for (double g : a.coke) EXPECT_EQ(g, 0.0);
  };
  for (const Output& o : outs) check(o.name, o.gradient(inlet), o.gradient(full));
  ASSERT_EQ(inlet.coking.size(), full.coking.size());
  for (std::size_t z = 0; z < full.coking.size(); ++z) {
    check("coking " + std::to_string(z), inlet.coking[z], full.coking[z]);
  }
  // The full call does have own columns (else the check above shows nothing).
  EXPECT_NE(full.steam.t_shell, 0.0);
  EXPECT_NE(full.t_out.u_inside, 0.0);
}

}  // namespace

namespace {

// Two exchangers in series along one inlet change that moves several flows
// (up and down, one of a component the feed lacks), the temperature and the
// pressure at once: the first exchanger's outlet changes seed the second's
// inlet. Against one-sided differences of the two plain exchangers in series
// (the absent flow allows no other), and against the unit columns of the
// inlet composed with the change, to rounding; with the own inputs' columns
// and without (a single seed then takes a lane of its own).
TEST(ExchangerDerivatives, SeededAlongADirectionThroughTwoExchangersInSeries) {
  Fixture f;
  set_up(f);
  const furnace_sim::Exchanger& x1 = f.model->data().exchangers[0];
  const furnace_sim::Exchanger& x2 = f.model->data().exchangers[1];
  ASSERT_TRUE(x1.present && x2.present);
  const std::size_t nc = f.in.mass.size();
  furnace_sim::ExchangerSeed dir;
  dir.mass.assign(nc, 0.0);
  int sign = 1;
  for (std::size_t j = 0; j < nc; ++j) {
    if (f.in.mass[j] > 0.0) {
      dir.mass[j] = sign * 0.5 * f.in.mass[j];
      sign = -sign;
    }
  }
  dir.mass[static_cast<std::size_t>(f.absent)] = 0.02;
  dir.t_in = 40.0;
  dir.p_in = -1.5e4;
  auto second_inputs = [&](const ExchangerInputs& first, const ExchangerResult& r) {
    ExchangerInputs in = first;
    in.t_in = r.t_out;
    in.p_in = r.p_out;
    in.coke.assign(static_cast<std::size_t>(x2.zones), 2e-4);
    return in;
  };
  // The routine: both exchangers at in + h dir.
  auto series = [&](double h) {
    ExchangerInputs in = f.in;
    for (std::size_t j = 0; j < nc; ++j) in.mass[j] += h * dir.mass[j];
    in.t_in += h * dir.t_in;
    in.p_in += h * dir.p_in;
    const ExchangerResult a = furnace_sim::run_exchanger(*f.model, x1, in);
    return std::pair{a, furnace_sim::run_exchanger(*f.model, x2, second_inputs(in, a))};
  };
  const ExchangerResult first = furnace_sim::run_exchanger(*f.model, x1, f.in);
  const ExchangerInputs in2 = second_inputs(f.in, first);
  // The unit columns of both, composed along the direction.
  const ExchangerDerivatives u1 =
      furnace_sim::differentiate_exchanger(*f.model, x1, f.in, f.columns);
  const ExchangerDerivatives u2 =
      furnace_sim::differentiate_exchanger(*f.model, x2, in2, f.columns);
  auto compose = [&](const ExchangerGradient& g, const furnace_sim::ExchangerSeed& s) {
    double v = g.t_in * s.t_in + g.p_in * s.p_in;
    for (std::size_t j = 0; j < nc; ++j) v += g.mass[j] * s.mass[j];
    return v;
  };
  const double h = 1e-4;
  const auto [p1, p2] = series(0.0);
  const auto [a1, a2] = series(h);
  const auto [b1, b2] = series(2 * h);
  auto difference = [&](double mid, double a, double b) { return (4 * a - b - 3 * mid) / (2 * h); };
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "with own columns" : "without own columns");
    const std::vector<furnace_sim::ExchangerSeed> seeds1 = {dir};
    const ExchangerDerivatives d1 =
        furnace_sim::differentiate_exchanger_along(*f.model, x1, f.in, seeds1, own);
    furnace_sim::ExchangerSeed next{dir.mass, d1.t_out.seed.at(0), d1.p_out.seed.at(0)};
    const std::vector<furnace_sim::ExchangerSeed> seeds2 = {next};
    const ExchangerDerivatives d2 =
        furnace_sim::differentiate_exchanger_along(*f.model, x2, in2, seeds2, own);
    struct Stage {
      const char* name;
      const ExchangerDerivatives& d;
      const ExchangerDerivatives& unit;
      const furnace_sim::ExchangerSeed& seed;
      const ExchangerResult &mid, &a, &b;
    };
    const Stage stages[] = {{"first", d1, u1, dir, p1, a1, b1},
                            {"second", d2, u2, next, p2, a2, b2}};
    for (const Stage& st : stages) {
      SCOPED_TRACE(st.name);
      ASSERT_EQ(st.d.coking.size(), st.mid.coking.size());
      auto check = [&](const std::string& name, const ExchangerGradient& g,
                       const ExchangerGradient& unit, double mid, double a, double b) {
        ASSERT_EQ(g.seed.size(), 1U) << name;
        EXPECT_TRUE(g.mass.empty()) << name;
        const double fd = difference(mid, a, b);
        EXPECT_NEAR(g.seed[0], fd, 1e-6 * std::fabs(fd) + 1e-9 * std::fabs(mid) / 1000.0) << name;
        const double composed = compose(unit, st.seed);
        EXPECT_NEAR(g.seed[0], composed, 1e-10 * std::fabs(composed) + 1e-14 * std::fabs(mid))
            << name;
      };
      for (const Output& o : outputs()) {
        EXPECT_EQ(o.value(st.d.value), o.value(st.mid)) << o.name;
        check(o.name, o.gradient(st.d), o.gradient(st.unit), o.value(st.mid), o.value(st.a),
              o.value(st.b));
      }
      for (std::size_t z = 0; z < st.mid.coking.size(); ++z) {
        check("coking " + std::to_string(z), st.d.coking[z], st.unit.coking[z], st.mid.coking[z],
              st.a.coking[z], st.b.coking[z]);
      }
    }
  }
}

}  // namespace
