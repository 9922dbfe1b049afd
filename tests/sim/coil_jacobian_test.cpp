// The coil right-hand side's closed-form linearisation against central
// differences of the right-hand side itself, at grid points of real runs.
#include "coil_jacobian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coil.h"
#include "fgeom.h"
#include "thermo/thermo.h"

using namespace furnace_sim;

namespace {

const thermo::Database& db() {
  static const thermo::Database d = thermo::Database::load(thermo::Database::default_path());
  return d;
}

std::size_t component(const CoilModel& m, const char* id) {
  const auto k = *db().find(id);
  for (std::size_t j = 0; j < m.components().size(); ++j) {
    if (m.components().db[j] == k) return j;
  }
  ADD_FAILURE() << id;
  return 0;
}

// A coil run of an example file at a wall temperature (a firebox by a
// transfer coefficient with `coefficient`), its feed with steam, an inert
// group and one component without flow (whose column the linearisation gives
// all the same): the grid points and fixed components the linearisation tests
// evaluate at.
struct LinearisationRun {
  std::unique_ptr<CoilModel> model;
  CoilInputs in;
  CoilRecord rec;
  std::vector<std::size_t> listed;  // water, the inert group and the absent one, in order
};
void run_coil(const char* file, const char* feed, double wall_k, bool coefficient,
              LinearisationRun& r) {
  CoilData data = read_coil_data(std::string(FURNACE_SOURCE_DIR) + "/examples/" + file);
  if (coefficient) {
    data.firebox = FireboxMode::coefficient;
    data.firebox_coefficient = 120.0;
  }
  r.model = std::make_unique<CoilModel>(data, db(), VectorOrder::k130);
  const CoilModel& m = *r.model;
  const ComponentSet& cs = m.components();
  const std::size_t nr = cs.n_react, nc = cs.size();
  CoilInputs& in = r.in;
  in.mass.assign(nc, 0.0);
  in.mass[component(m, feed)] = 0.4;
  in.mass[cs.water] = 0.14;
  ASSERT_GT(nc, nr + 2);
  const std::size_t inert = cs.water + 1 < nc ? cs.water + 1 : nr;
  std::size_t absent = nr;
  while (absent == cs.water || absent == inert) ++absent;
  in.mass[inert] = 0.01;
  in.t_in = 650 + 273.15;
  in.p_in = 3.5e5;
  in.t_wall = wall_k;
  in.steps = 10;
  in.flux_profile = 0.1;
  in.coke.assign(data.tubes.size(), 0.0);
  for (std::size_t k = 0; k < in.coke.size(); ++k) in.coke[k] = 0.001 * static_cast<double>(k);
  CoilOptions opt;
  opt.record = &r.rec;
  r.model->run(in, opt);
  ASSERT_GT(r.rec.points.size(), 10u);
  r.listed = {cs.water, std::min(inert, absent), std::max(inert, absent)};
}

struct Case {
  const char* name;
  const char* file;
  const char* feed;
  double wall_k;     // radiant wall (or flue gas) temperature
  bool coefficient;  // firebox by a transfer coefficient
};

}  // namespace

// Every column of the state Jacobian (flows, temperature, pressure), of the
// tube parameters and of the fixed flows (through the mixing channels), and
// the same for the wall values, agree with central differences of the
// right-hand side; the linearisation's own right-hand side is the model's.
TEST(CoilLinearisation, AgreesWithCentralDifferencesOfTheRightHandSide) {
  const Case cases[] = {
      {"ethane, radiant wall", "ethane.fgeom", "ETHANE", 1153.2 + 273.15, false},
      {"propane, radiant wall", "propane.fgeom", "PROPANE", 1040 + 273.15, false},
      {"ethane, transfer coefficient", "ethane.fgeom", "ETHANE", 1250 + 273.15, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinearisationRun lr;
    run_coil(c.file, c.feed, c.wall_k, c.coefficient, lr);
    if (HasFatalFailure()) return;
    CoilModel& m = *lr.model;
    const CoilInputs& in = lr.in;
    const CoilRecord& rec = lr.rec;
    const std::vector<std::size_t>& listed = lr.listed;
    const ComponentSet& cs = m.components();
    const std::size_t nr = cs.n_react, nc = cs.size(), n = nr + 4, nx = nr + 2;
    // A point early in the first tube (products still small), mid-coil and
    // the last before the outlet.
    for (const std::size_t point : {std::size_t{2}, rec.points.size() / 2, rec.points.size() - 2}) {
      SCOPED_TRACE("grid point " + std::to_string(point));
      const RhsLinear lin = m.linearisation_at(in, rec, point, listed);
      const std::vector<double> zero_y(n, 0.0), zero_p(kRhsParams, 0.0), zero_f(nc, 0.0);
      const std::vector<double> f0 = m.rhs_at(in, rec, point, zero_y, zero_p, zero_f);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(lin.f[i], f0[i], 1e-12 * std::abs(f0[i]) + 1e-300) << "row " << i;
      }
      for (std::size_t w = 0; w < 3; ++w) {
        EXPECT_NEAR(lin.wall[w], f0[n + w], 1e-12 * std::abs(f0[n + w])) << "wall " << w;
      }
      // Columns: the state's, the parameters', the fixed flows'; each the
      // analytic derivative and the central difference of f (rows 0..n-1)
      // and the wall values (rows n..n+2).
      struct Col {
        std::string name;
        std::vector<double> an;
        std::vector<double> dy, dp, df;
        double h = 0.0;
      };
      std::vector<Col> cols;
      for (std::size_t k = 0; k < nx; ++k) {
        Col col;
        col.name = "state " + std::to_string(k);
        col.h = 1e-6;
        col.dy.assign(n, 0.0);
        col.dy[k] = col.h;
        for (std::size_t i = 0; i < n; ++i) col.an.push_back(lin.jx[k * n + i]);
        for (std::size_t w = 0; w < 3; ++w) col.an.push_back(lin.px[k * 3 + w]);
        cols.push_back(col);
      }
      // Typical sizes of the parameters, for the steps: wall temperature,
      // factors, coked radius (m), flow area (m2), resistances (m K/W), bend
      // term (1/m), mass flow (kg/s).
      const double par0[kRhsParams] = {in.t_wall, 1.0,  1.0,  1.0,  1.0, 0.05,
                                       0.008,     0.01, 1e-3, 0.05, 1.0};
      for (std::size_t k = 0; k < kRhsParams; ++k) {
        Col col;
        col.name = "parameter " + std::to_string(k);
        col.h = 1e-6 * par0[k];
        col.dp.assign(kRhsParams, 0.0);
        col.dp[k] = col.h;
        for (std::size_t i = 0; i < n; ++i) col.an.push_back(lin.jp[k * n + i]);
        for (std::size_t w = 0; w < 3; ++w) col.an.push_back(lin.pp[k * 3 + w]);
        cols.push_back(col);
      }
      for (std::size_t q = 0; q < listed.size(); ++q) {
        Col col;
        col.name = "fixed component " + std::to_string(listed[q]);
        col.h = 1e-6 * 0.05;
        col.df.assign(nc, 0.0);
        col.df[listed[q]] = col.h;
        const double* b = lin.bn.data() + q * kMixChannels;
        for (std::size_t i = 0; i < n + 3; ++i) {
          double v = 0.0;
          for (std::size_t ch = 0; ch < kMixChannels; ++ch) {
            v += b[ch] * (i < n ? lin.jg[ch * n + i] : lin.pg[ch * 3 + (i - n)]);
          }
          col.an.push_back(v);
        }
        cols.push_back(col);
      }
      // Largest entry of each row over the columns, for the entries near zero.
      std::vector<double> row_max(n + 3, 0.0);
      std::vector<std::vector<double>> fds;
      for (Col& col : cols) {
        if (col.dy.empty()) col.dy = zero_y;
        if (col.dp.empty()) col.dp = zero_p;
        if (col.df.empty()) col.df = zero_f;
        auto neg = [](std::vector<double> v) {
          for (double& x : v) x = -x;
          return v;
        };
        const std::vector<double> up = m.rhs_at(in, rec, point, col.dy, col.dp, col.df);
        const std::vector<double> down =
            m.rhs_at(in, rec, point, neg(col.dy), neg(col.dp), neg(col.df));
        std::vector<double> fd(n + 3);
        for (std::size_t i = 0; i < n + 3; ++i) {
          fd[i] = (up[i] - down[i]) / (2.0 * col.h);
          row_max[i] = std::max({row_max[i], std::abs(fd[i]), std::abs(col.an[i])});
        }
        fds.push_back(fd);
      }
      for (std::size_t q = 0; q < cols.size(); ++q) {
        for (std::size_t i = 0; i < n + 3; ++i) {
          const double an = cols[q].an[i], fd = fds[q][i];
          EXPECT_NEAR(an, fd, 1e-6 * std::max(std::abs(fd), std::abs(an)) + 1e-7 * row_max[i])
              << cols[q].name << ", row " << i;
        }
      }
    }
  }
}

namespace {

CoilData ethane_data() {
  return read_coil_data(std::string(FURNACE_SOURCE_DIR) + "/examples/ethane.fgeom");
}

CoilInputs ethane_inputs(const CoilModel& m, const CoilData& data) {
  CoilInputs in;
  in.mass.assign(m.components().size(), 0.0);
  in.mass[component(m, "ETHANE")] = 0.4;
  in.mass[m.components().water] = 0.14;
  in.t_in = 650 + 273.15;
  in.p_in = 3.5e5;
  in.t_wall = 1153.2 + 273.15;
  in.steps = 10;
  in.flux_profile = 0.1;
  in.coke.assign(data.tubes.size(), 0.001);
  return in;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t e = 0; e < a.size(); ++e) {
    if (std::bit_cast<std::uint64_t>(a[e]) != std::bit_cast<std::uint64_t>(b[e])) return false;
  }
  return true;
}

}  // namespace

// A linearisation right after one at another state of the same temperature
// (a flow changed, as the Newton matrix's derivative term asks) equals the
// same linearisation of a model that has formed none before, to the bit: also
// when the first formed fewer columns (no mixing columns, so none of the
// properties of a listed component without a flow).
TEST(CoilLinearisation, AtTheSameTemperatureAsTheLastItEqualsAFreshOne) {
  const CoilData data = ethane_data();
  CoilModel warm(data, db(), VectorOrder::k130), cold(data, db(), VectorOrder::k130);
  const ComponentSet& cs = warm.components();
  const std::size_t nr = cs.n_react, nc = cs.size();
  const CoilInputs in = ethane_inputs(warm, data);
  CoilRecord rec;
  CoilOptions opt;
  opt.record = &rec;
  warm.run(in, opt);
  ASSERT_GT(rec.points.size(), 10u);
  const std::vector<std::size_t> listed = {cs.water, cs.water + 1 < nc ? cs.water + 1 : nr};
  for (const std::size_t point : {std::size_t{3}, rec.points.size() / 2}) {
    SCOPED_TRACE("grid point " + std::to_string(point));
    CoilRecord moved = rec;
    moved.flows.at(point * nr + 1) *= 1.01;
    warm.linearisation_at(in, rec, point, listed, RhsColumns{});
    const RhsLinear a = warm.linearisation_at(in, moved, point, listed);
    const RhsLinear b = cold.linearisation_at(in, moved, point, listed);
    // A temperature between the two calls of the cold model, so that it forms all anew.
    cold.linearisation_at(in, rec, point + 1, listed);
    EXPECT_TRUE(same_bits(a.f, b.f));
    EXPECT_TRUE(same_bits(a.jx, b.jx));
    EXPECT_TRUE(same_bits(a.jp, b.jp));
    EXPECT_TRUE(same_bits(a.jg, b.jg));
    EXPECT_TRUE(same_bits(a.bn, b.bn));
    EXPECT_TRUE(same_bits(a.px, b.px));
    EXPECT_TRUE(same_bits(a.pp, b.pp));
    EXPECT_TRUE(same_bits(a.pg, b.pg));
    EXPECT_EQ(a.wall, b.wall);
  }
}

// A linearisation that forms only some parameter and mixing columns gives
// those and the state's to the bit of the full one, and zeros in the columns
// it leaves out (the tangents add those times zero changes).
TEST(CoilLinearisation, ColumnsLeftOutAreZeroAndTheOthersUnchanged) {
  const CoilData data = ethane_data();
  CoilModel m(data, db(), VectorOrder::k130);
  const ComponentSet& cs = m.components();
  const std::size_t nr = cs.n_react, nc = cs.size(), n = nr + 4, nx = nr + 2;
  const CoilInputs in = ethane_inputs(m, data);
  CoilRecord rec;
  CoilOptions opt;
  opt.record = &rec;
  m.run(in, opt);
  ASSERT_GT(rec.points.size(), 10u);
  // The water (with a flow) and a component without one.
  const std::vector<std::size_t> listed = {cs.water, cs.water + 1 < nc ? cs.water + 1 : nr};
  const std::size_t point = rec.points.size() / 2;
  const RhsLinear full = m.linearisation_at(in, rec, point, listed);
  struct Pick {
    const char* name;
    std::vector<std::size_t> par;
    bool channels;
  };
  const Pick picks[] = {
      {"none", {}, false},
      {"wall temperature", {kParTWall}, false},
      {"area and total flow, with the channels", {kParArea, kParMassTotal}, true},
      {"channels alone", {}, true},
  };
  auto same = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  for (const Pick& pk : picks) {
    SCOPED_TRACE(pk.name);
    RhsColumns cols;
    for (std::size_t k : pk.par) cols.par[k] = true;
    cols.channels = pk.channels;
    const RhsLinear part = m.linearisation_at(in, rec, point, listed, cols);
    for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(same(part.f[i], full.f[i])) << "f " << i;
    for (std::size_t w = 0; w < 3; ++w)
      EXPECT_TRUE(same(part.wall[w], full.wall[w])) << "wall " << w;
    for (std::size_t e = 0; e < n * nx; ++e)
      EXPECT_TRUE(same(part.jx[e], full.jx[e])) << "jx " << e;
    for (std::size_t e = 0; e < 3 * nx; ++e)
      EXPECT_TRUE(same(part.px[e], full.px[e])) << "px " << e;
    for (std::size_t k = 0; k < kRhsParams; ++k) {
      for (std::size_t i = 0; i < n; ++i) {
        const double want = cols.par[k] ? full.jp[k * n + i] : 0.0;
        EXPECT_TRUE(same(part.jp[k * n + i], want)) << "jp column " << k << " row " << i;
      }
      for (std::size_t w = 0; w < 3; ++w) {
        const double want = cols.par[k] ? full.pp[k * 3 + w] : 0.0;
        EXPECT_TRUE(same(part.pp[k * 3 + w], want)) << "pp column " << k << " row " << w;
      }
    }
    for (std::size_t e = 0; e < n * kMixChannels; ++e) {
      EXPECT_TRUE(same(part.jg[e], pk.channels ? full.jg[e] : 0.0)) << "jg " << e;
    }
    for (std::size_t e = 0; e < 3 * kMixChannels; ++e) {
      EXPECT_TRUE(same(part.pg[e], pk.channels ? full.pg[e] : 0.0)) << "pg " << e;
    }
    for (std::size_t e = 0; e < full.bn.size(); ++e) {
      EXPECT_TRUE(same(part.bn[e], pk.channels ? full.bn[e] : 0.0)) << "bn " << e;
    }
  }
}

// The derivatives along directions, formed without the matrices, equal the
// full linearisation's products J dY + F_p dP (and the wall values' rows) to
// rounding: over states of two feeds, for directions of the state alone, of
// the temperature and pressure, of the tube's parameters, and with the fixed
// flows moving; the block's columns after the directions stay zero.
TEST(CoilLinearisation, AlongDirectionsEqualsTheMatricesTimesTheChanges) {
  struct AlongCase {
    const char* name;
    const char* file;
    const char* feed;
    double wall_k;
    bool coefficient;
    bool flows_move;  // directions that change the fixed flows
    bool wall;        // the wall values' rows too
  };
  const AlongCase cases[] = {
      {"ethane, fixed flows moving, wall rows", "ethane.fgeom", "ETHANE", 1153.2 + 273.15, false,
       true, true},
      {"ethane, fixed flows kept", "ethane.fgeom", "ETHANE", 1153.2 + 273.15, false, false, false},
      {"propane, fixed flows moving", "propane.fgeom", "PROPANE", 1040 + 273.15, false, true,
       false},
      {"propane, fixed flows kept, wall rows", "propane.fgeom", "PROPANE", 1040 + 273.15, false,
       false, true},
      {"ethane, transfer coefficient, wall rows", "ethane.fgeom", "ETHANE", 1250 + 273.15, true,
       true, true},
  };
  for (const AlongCase& c : cases) {
    SCOPED_TRACE(c.name);
    LinearisationRun lr;
    run_coil(c.file, c.feed, c.wall_k, c.coefficient, lr);
    if (HasFatalFailure()) return;
    CoilModel& m = *lr.model;
    const CoilInputs& in = lr.in;
    const CoilRecord& rec = lr.rec;
    const std::vector<std::size_t>& listed = lr.listed;
    const ComponentSet& cs = m.components();
    const std::size_t nr = cs.n_react, n = nr + 4, nx = nr + 2;
    const std::size_t nl = listed.size();

    // Directions (columns): the state's flows, T and p together; T and p
    // alone; parameters (area and total flow among them); everything at
    // once; then two columns of zeros.
    constexpr std::size_t cols = 4, stride = 6;
    std::vector<double> dy(n * stride, 0.0), dpar(kRhsParams * stride, 0.0),
        dflow(nl * stride, 0.0);
    auto wave = [](std::size_t i, std::size_t q) {
      return std::sin(1.0 + 0.7 * static_cast<double>(i) + 1.3 * static_cast<double>(q));
    };
    for (std::size_t i = 0; i < n; ++i) {
      // The scaled flows are fractions of the total, T and p near 1.
      dy[i * stride + 0] = (i < nr ? 0.05 : 1.0) * wave(i, 0);
      dy[i * stride + 3] = (i < nr ? 0.05 : 1.0) * wave(i, 3);
    }
    dy[nr * stride + 1] = 0.3;
    dy[(nr + 1) * stride + 1] = -0.7;
    const double par0[kRhsParams] = {in.t_wall, 1.0,  1.0,  1.0,  1.0, 0.05,
                                     0.008,     0.01, 1e-3, 0.05, 1.0};
    for (std::size_t k = 0; k < kRhsParams; ++k) {
      dpar[k * stride + 2] = par0[k] * wave(k, 2);
      dpar[k * stride + 3] = par0[k] * wave(k, 5);
    }
    if (c.flows_move) {
      for (std::size_t q = 0; q < nl; ++q) {
        dflow[q * stride + 0] = 0.01 * wave(q, 7);
        dflow[q * stride + 3] = 0.01 * wave(q, 8);
      }
    }
    RhsDirections dirs;
    dirs.cols = cols;
    dirs.stride = stride;
    dirs.par = dpar.data();
    dirs.flow = c.flows_move ? dflow.data() : nullptr;
    // Rubbish in the blocks before: every entry is written.
    std::vector<double> got(n * stride, 7.0), got_wall(3 * stride, 7.0);
    for (const std::size_t point : {std::size_t{2}, rec.points.size() / 2, rec.points.size() - 2}) {
      SCOPED_TRACE("grid point " + std::to_string(point));
      const RhsLinear lin = m.linearisation_at(in, rec, point, listed);
      m.tangents_along_at(in, rec, point, listed, dirs, dy.data(), got.data(),
                          c.wall ? got_wall.data() : nullptr);
      // The products term by term, with the sum of the terms' sizes as the
      // scale of their rounding.
      for (std::size_t i = 0; i < n + (c.wall ? 3 : 0); ++i) {
        const bool wall_row = i >= n;
        const std::size_t rows = wall_row ? 3 : n, r = wall_row ? i - n : i;
        const double* jx = wall_row ? lin.px.data() : lin.jx.data();
        const double* jp = wall_row ? lin.pp.data() : lin.jp.data();
        const double* jg = wall_row ? lin.pg.data() : lin.jg.data();
        for (std::size_t q = 0; q < stride; ++q) {
          double want = 0.0, size = 0.0;
          auto term = [&](double v) {
            want += v;
            size += std::abs(v);
          };
          for (std::size_t k = 0; k < nx; ++k) term(jx[k * rows + r] * dy[k * stride + q]);
          for (std::size_t k = 0; k < kRhsParams; ++k)
            term(jp[k * rows + r] * dpar[k * stride + q]);
          for (std::size_t l = 0; c.flows_move && l < nl; ++l) {
            for (std::size_t ch = 0; ch < kMixChannels; ++ch) {
              term(jg[ch * rows + r] * lin.bn[l * kMixChannels + ch] * dflow[l * stride + q]);
            }
          }
          const double v = wall_row ? got_wall[r * stride + q] : got[r * stride + q];
          if (q >= cols) {
            EXPECT_EQ(v, 0.0) << "row " << i << ", padding column " << q;
          } else {
            EXPECT_NEAR(v, want, 1e-12 * size + 1e-300) << "row " << i << ", direction " << q;
          }
        }
      }
    }
  }
}

// The tangents' block kernels form every entry as the plain sum of its terms
// in their order (whatever vector width the machine's version uses), so that
// the derivatives do not depend on the machine: bit for bit against the
// scalar sums (and substitutions), for shapes with and without whole vectors
// of rows and columns.
TEST(BlockKernels, SumTheirTermsInOrderToTheBit) {
  struct Shape {
    std::size_t n, nx, cols;
  };
  const Shape shapes[] = {{1, 1, 1},  {2, 3, 7},    {3, 5, 8},  {4, 2, 9},  {5, 7, 16},
                          {7, 4, 43}, {24, 22, 48}, {9, 11, 3}, {14, 6, 2}, {14, 3, 1}};
  // Terms of widely different magnitudes and signs: any other order or a
  // fused multiply-add rounds differently.
  std::uint64_t seed = 12345;
  auto value = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const double u = static_cast<double>(seed >> 11) / 9007199254740992.0;
    return (u - 0.5) * std::exp2(static_cast<int>(seed % 41) - 20);
  };
  auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  for (const Shape& s : shapes) {
    for (bool add : {false, true}) {
      std::vector<double> a(s.n * s.nx), x(s.nx * s.cols), out(s.n * s.cols);
      for (double& v : a) v = value();
      for (double& v : x) v = value();
      for (double& v : out) v = value();
      std::vector<double> want = out;
      for (std::size_t i = 0; i < s.n; ++i) {
        for (std::size_t q = 0; q < s.cols; ++q) {
          double sum = add ? out[i * s.cols + q] : 0.0;
          for (std::size_t k = 0; k < s.nx; ++k) sum += a[k * s.n + i] * x[k * s.cols + q];
          want[i * s.cols + q] = sum;
        }
      }
      block_product(a.data(), s.n, s.nx, x.data(), s.cols, out.data(), add);
      for (std::size_t e = 0; e < out.size(); ++e) {
        ASSERT_EQ(bits(out[e]), bits(want[e])) << "product " << s.n << "x" << s.nx << "x" << s.cols
                                               << " add " << add << ", entry " << e;
      }

      // A combination of nx blocks of n x cols entries, and y += s x.
      const std::size_t len = s.n * s.cols;
      std::vector<std::vector<double>> blocks(s.nx, std::vector<double>(len));
      std::vector<const double*> terms;
      std::vector<double> coef;
      for (auto& b : blocks) {
        for (double& v : b) v = value();
        terms.push_back(b.data());
        coef.push_back(value());
      }
      std::vector<double> comb(len);
      for (double& v : comb) v = value();
      std::vector<double> expect = comb, axpy = comb, expect_axpy = comb;
      for (std::size_t e = 0; e < len; ++e) {
        double sum = add ? comb[e] : 0.0;
        for (std::size_t j = 0; j < s.nx; ++j) sum += coef[j] * blocks[j][e];
        expect[e] = sum;
        expect_axpy[e] += coef[0] * blocks[0][e];
      }
      block_combine(coef, terms, comb.data(), len, add);
      block_axpy(coef[0], blocks[0].data(), axpy.data(), len);
      for (std::size_t e = 0; e < len; ++e) {
        ASSERT_EQ(bits(comb[e]), bits(expect[e])) << "combination, entry " << e;
        ASSERT_EQ(bits(axpy[e]), bits(expect_axpy[e])) << "axpy, entry " << e;
      }

      // M^-1 X with the factors of an n x n matrix (rows interchanged with
      // the last at every other step), for cols right-hand sides, against the
      // same substitutions one column at a time.
      std::vector<double> lu(s.n * s.n);
      for (double& v : lu) v = value();
      for (std::size_t k = 0; k < s.n; ++k) lu[k * s.n + k] = 1.0 + std::abs(value());
      std::vector<std::size_t> pivot(s.n);
      for (std::size_t k = 0; k < s.n; ++k) pivot[k] = k % 2 == 1 ? s.n - 1 : k;
      std::vector<double> rhs(s.n * s.cols);
      for (double& v : rhs) v = value();
      std::vector<double> solved = rhs;
      for (std::size_t q = 0; q < s.cols; ++q) {
        std::vector<double> v(s.n);
        for (std::size_t i = 0; i < s.n; ++i) v[i] = rhs[i * s.cols + q];
        for (std::size_t k = 0; k < s.n; ++k) {
          std::swap(v[k], v[pivot[k]]);
          for (std::size_t i = k + 1; i < s.n; ++i) v[i] += -lu[k * s.n + i] * v[k];
        }
        for (std::size_t k = s.n; k-- > 0;) {
          v[k] /= lu[k * s.n + k];
          for (std::size_t i = 0; i < k; ++i) v[i] += -lu[k * s.n + i] * v[k];
        }
        for (std::size_t i = 0; i < s.n; ++i) solved[i * s.cols + q] = v[i];
      }
      block_lu_solve(lu.data(), pivot.data(), s.n, rhs.data(), s.cols);
      for (std::size_t e = 0; e < rhs.size(); ++e) {
        ASSERT_EQ(bits(rhs[e]), bits(solved[e]))
            << "solve " << s.n << "x" << s.cols << ", entry " << e;
      }
    }
  }
}
