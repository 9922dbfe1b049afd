// Block layout of the largest configuration the CFG file allows: 213 outlet
// components, a convection section and a radiant coil of 20 tubes each, a
// venturi between them, three exchangers and several feeds. Reports the time
// per nonzero of the whole definition (names, attributes, units, sparsity
// through the host, checks) and of the generator and the closed sizes alone.
#include "layout/layout.h"

#include <benchmark/benchmark.h>

#include <numeric>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "host_api.h"
#include "layout/lists.h"

namespace {

// Inputs shared by the three benchmarks below. The component and feed arrays are filled completely
// before rec is assigned from them at the end of the constructor, so a change to an array belongs
// above those assignments.
struct Largest {
  std::vector<int64_t> incomp, outcomp, feedptr, feedcomp;
  std::string feeddesc;
  zub::config::CfgRecord rec;

  Largest() {
    // At least 1, since the loop below takes a remainder by it.
    const int64_t maxcomp = std::max<int64_t>(TEQ_MAXCOMP(), 1);
    outcomp.resize(zub::config::kOutMapDim);
    // Host component numbers, repeated when the host has fewer than 213.
    for (std::size_t i = 0; i < outcomp.size(); ++i) {
      // Numbers are one-based and wrap round: with 100 host components, index 99 gives 100 and
      // index 100 gives 1 again.
      outcomp[i] = static_cast<int64_t>(i) % maxcomp + 1;
    }
    incomp.assign(outcomp.begin(), outcomp.begin() + 40);
    const std::vector<int64_t> counts = {1, 3, 5, 8, 2, 1};
    // One-based start of each feed's run in feedcomp, with one extra entry for the end. The counts
    // 1, 3, 5, 8, 2, 1 give 1, 2, 5, 10, 18, 20, 21, so the fourth feed holds entries 10 to 17.
    feedptr.push_back(1);
    for (int64_t n : counts) {
      for (int64_t j = 0; j < n; ++j) feedcomp.push_back(incomp[static_cast<std::size_t>(j)]);
      feedptr.push_back(static_cast<int64_t>(feedcomp.size()) + 1);
    }
    feeddesc.assign(counts.size() * zub::config::kCompNameLen, ' ');
    rec.ispyro = {3, 213, 1};
    rec.iopt = {5, 0, 0, 1};
    rec.nkind = 2;
    rec.ntubes = {20, 20};
    rec.ntles = 3;
    rec.ivent = -1;
    rec.icotopt = 0;
    rec.nfeeds = static_cast<int64_t>(counts.size());
    rec.ncompin = static_cast<int64_t>(incomp.size());
    rec.ncompout = static_cast<int64_t>(outcomp.size());
    rec.incomp = incomp;
    rec.outcomp = outcomp;
    rec.feedptr = feedptr;
    rec.feedcomp = feedcomp;
    rec.feeddesc = feeddesc;
    rec.iwater = outcomp.back();
  }
};

// Allocates the slots once from the closed sizes, then repeats the definition into the same
// arrays, so that allocation stays out of the measured time.
void BM_Define(benchmark::State& state) {
  Largest c;
  const auto sizes = zub::layout::zub_spyro_sizes(c.rec);
  zub::layout::DefineSlots s;
  const int64_t nv = sizes.nvar, ne = sizes.neq, nz = sizes.nnz;
  // Names lie in one character array at 65 characters each, so the lengths are multiples of the
  // variable and equation counts.
  const int64_t names = nv * 65, eqnames = ne * 65;
  s.varlo = ZUB_DMALLOC(&nv);
  s.varhi = ZUB_DMALLOC(&nv);
  s.varlim3 = ZUB_DMALLOC(&nv);
  s.icn = ZUB_IMALLOC(&nz);
  s.irn = ZUB_IMALLOC(&nz);
  s.varname = ZUB_CMALLOC(&names);
  s.eqname = ZUB_CMALLOC(&eqnames);
  s.varflag = ZUB_CMALLOC(&nv);
  s.varspec = ZUB_CMALLOC(&nv);
  s.varkind = ZUB_CMALLOC(&nv);
  s.varport = ZUB_IMALLOC(&nv);
  s.varclass = ZUB_IMALLOC(&nv);
  s.nvar = nv;
  s.neq = ne;
  s.nnz = nz;
  const int64_t err_unit = 71;
  for (auto _ : state) {
    // Reset on each pass, so that a status left by the pass before cannot count against this one.
    int64_t status = 0;
    zub::layout::zub_spyro_define("LARGEST", "BLK", c.rec, s, TEQ_DEFOUT(), err_unit, status);
    if (status != 0) state.SkipWithError("the definition failed");
    benchmark::DoNotOptimize(status);
  }
  state.counters["nvar"] = static_cast<double>(nv);
  state.counters["neq"] = static_cast<double>(ne);
  state.counters["nnz"] = static_cast<double>(nz);
  // The rate is inverted to give seconds per nonzero: 10000 nonzeros at 5 ms a pass come out as
  // 0.5 microseconds.
  state.counters["time_per_nonzero"] =
      benchmark::Counter(static_cast<double>(nz), benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_Define)->Unit(benchmark::kMillisecond);

// Times build_layout alone; the shape and the made-up labels are prepared before the loop.
void BM_Generator(benchmark::State& state) {
  Largest c;
  const auto shape = zub::layout::shape_of(c.rec);
  zub::layout::Labels labels;
  for (int64_t i = 0; i < c.rec.ncompin; ++i) labels.in.push_back("I" + std::to_string(i));
  for (int64_t i = 0; i < c.rec.ncompout; ++i) labels.out.push_back("O" + std::to_string(i));
  labels.water_in = -1;
  // Zero-based position of the last outlet component, 212 here, whose number the record holds as
  // iwater.
  labels.water_out = c.rec.ncompout - 1;
  for (int64_t f = 0; f < c.rec.nfeeds; ++f) {
    labels.feed.push_back(std::to_string(f + 1));
    labels.feed_comps.emplace_back(static_cast<std::size_t>(shape.feed_counts[f]), "C");
  }
  int64_t nnz = 0;
  for (auto _ : state) {
    const auto layout = zub::layout::build_layout(shape, labels);
    // The divisor is the count actually generated, not the one from zub_spyro_sizes.
    nnz = static_cast<int64_t>(layout.columns.size());
    benchmark::DoNotOptimize(layout.columns.data());
  }
  state.counters["time_per_nonzero"] =
      benchmark::Counter(static_cast<double>(nnz), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_Generator)->Unit(benchmark::kMillisecond);

void BM_Sizes(benchmark::State& state) {
  Largest c;
  for (auto _ : state) benchmark::DoNotOptimize(zub::layout::zub_spyro_sizes(c.rec));
}
BENCHMARK(BM_Sizes);

}  // namespace

BENCHMARK_MAIN();
