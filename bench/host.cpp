// Host services at the size of the largest block: the column groups of its
// sparsity pattern (done once per block at creation) and the recording of its
// nonzeros.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "host_api.h"

namespace {

// A pattern shaped like the largest furnace block: two sections whose 213
// outlet quantities each depend on a shared input set of 70 columns, their
// dry-fraction balances, a long component sum per section and 60 tube rows.
std::vector<std::pair<int64_t, int64_t>> largest_pattern(int64_t* nvar) {
  constexpr int64_t kInputs = 70, kOutlets = 213, kTubeRows = 60, kSection = 1000;
  std::vector<std::pair<int64_t, int64_t>> nz;
  int64_t row = 0, ncols = 0;
  auto add = [&](const std::vector<int64_t>& cols) {
    ++row;
    for (auto c : cols) {
      nz.emplace_back(row, c);
      ncols = std::max(ncols, c);
    }
  };
  for (int64_t s = 0; s < 2; ++s) {
    const int64_t base = kInputs + s * kSection;
    for (int64_t c = 1; c <= kOutlets; ++c) {
      std::vector<int64_t> cols{base + c};
      for (int64_t i = 1; i <= kInputs; ++i) cols.push_back(i);
      add(cols);
    }
    for (int64_t c = 1; c <= kOutlets; ++c)
      add({base + 300 + c, base + 300 + kOutlets + 1, base + c});
    std::vector<int64_t> sum{base + 600, base + 601};
    for (int64_t c = 1; c <= kOutlets; ++c) sum.push_back(base + 300 + c);
    add(sum);
    for (int64_t t = 0; t < kTubeRows; ++t) {
      std::vector<int64_t> cols{base + 700 + t};
      for (int64_t i = 1; i <= kInputs; ++i) cols.push_back(i);
      add(cols);
    }
  }
  *nvar = ncols;
  return nz;
}

struct BlockRecord {
  int64_t iblk = 0, nnz = 0;
  std::vector<std::pair<int64_t, int64_t>> nz;
  BlockRecord() {
    int64_t nvar = 0;
    nz = largest_pattern(&nvar);
    nnz = static_cast<int64_t>(nz.size());
    const int64_t slots = 112, neq = nz.back().first;
    iblk = GNLBLK_BASE_CREATE_F(&slots, "LARGEST", &nvar, &neq, &nnz, 7);
  }
  ~BlockRecord() { GNLBLK_BASE_DESTROY_F(&iblk); }
  int64_t* irn() const { return &HUV_PLEX[HUV_PLEX[iblk + 36] - 1]; }
  int64_t* icn() const { return &HUV_PLEX[HUV_PLEX[iblk + 35] - 1]; }
  void record() const {
    int64_t count = 0;
    const int64_t kind = 0, c0 = 0, c1 = 1, cm1 = -1;
    for (const auto& [eq, var] : nz)
      TEQ_NEXT_NZ(&kind, &c0, &c1, &cm1, &eq, &count, irn(), icn(), &var);
  }
};

void BM_RecordNonzeros(benchmark::State& state) {
  BlockRecord b;
  for (auto _ : state) {
    b.record();
    benchmark::ClobberMemory();
  }
  state.counters["nnz"] = static_cast<double>(b.nnz);
  state.counters["time_per_nonzero"] =
      benchmark::Counter(static_cast<double>(b.nnz), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordNonzeros)->Unit(benchmark::kMicrosecond);

void BM_ColumnGroupsOfTheLargestBlock(benchmark::State& state) {
  BlockRecord b;
  b.record();
  int64_t status = 0;
  for (auto _ : state) {
    ZUB_TEQGROUP(&b.iblk, &status);
    benchmark::DoNotOptimize(status);
  }
  state.counters["nnz"] = static_cast<double>(b.nnz);
  state.counters["groups"] = static_cast<double>(HUV_PLEX[b.iblk + 6]);
  state.counters["errors"] = static_cast<double>(status);
}
BENCHMARK(BM_ColumnGroupsOfTheLargestBlock)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
