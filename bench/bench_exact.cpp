#include <benchmark/benchmark.h>

#include <memory>

#include "core/Tile.h"
#include "exact/ExactAnalysis.h"

namespace {

// What `quiltor-cli info --exact` adds for catalogue entries (digits, index), the first of 2 to 16
// digits among them: the
// search, the boundary, the growth polynomial with its certified root and dimension, the
// neighbours by kind and connectedness. The counters say what was found, so a faster run is
// seen to give the same answer.
void BM_AnalyseExact(benchmark::State& state) {
  auto tile = std::make_unique<CTile>();
  tile->Init();
  tile->CreateFromCatalogue(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  CExactAnalysis result;
  for (auto _ : state) {
    result = AnalyseExact(*tile);
    benchmark::DoNotOptimize(result.certified);
  }
  state.counters["boundarySets"] = result.boundarySets;
  state.counters["partSets"] = result.partSets;
  state.counters["degree"] = static_cast<double>(result.growthCoefficients.size()) - 1;
  state.counters["digits"] = result.correctDigits;
  state.counters["neighbours"] = static_cast<double>(result.neighbours.size());
  state.counters["polynomial"] = result.hasPolynomial;
}
BENCHMARK(BM_AnalyseExact)
    ->ArgsProduct({benchmark::CreateDenseRange(2, 16, 1), {0}})
    ->Unit(benchmark::kMillisecond);
// The last entries, whose boundaries are the largest of their digit counts.
BENCHMARK(BM_AnalyseExact)
    ->Args({9, 16})
    ->Args({12, 19})
    ->Args({16, 29})
    ->Unit(benchmark::kMillisecond);

}  // namespace
