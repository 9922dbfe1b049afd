// One evaluation call of a block that only prepares (request code 3): the
// entry point's own cost, with the host's arguments prepared once. Creation and
// destruction are timed in the configuration benchmark.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_common.h"
#include "furnace_host/host.h"

namespace {

void BM_PrepareOnly(benchmark::State& state) {
  auto& p = bench::plugin();
  auto block = furnace_host::Block::create(p, (bench::kExamples / "ETHANE.CFG").string(), "ethane");
  if (!block) {
    state.SkipWithError("the example block could not be created");
    return;
  }
  const int64_t iblk = block->iblk(), nvar = block->nvar(), neq = block->neq(), unused = 0;
  std::vector<double> x(block->x().begin(), block->x().end()), f(neq + 1), jac(block->nnz() + 1);
  std::vector<int64_t> rows(neq + 1, 1), cols(block->nnz() + 1, 1), groups(nvar + 1, 1);
  const int64_t ngroups = 1, lwork = 1;
  double work = 0.0;
  for (auto _ : state) {
    int64_t icode = 3, ierr = 0, arg14 = 0;
    p.evaluate(&iblk, &nvar, &neq, &unused, x.data(), f.data(), jac.data(), rows.data(),
               cols.data(), &ngroups, groups.data(), &work, &lwork, &arg14, &icode, &ierr);
    benchmark::DoNotOptimize(icode);
  }
}
BENCHMARK(BM_PrepareOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
