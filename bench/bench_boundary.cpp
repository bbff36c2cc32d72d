#include <benchmark/benchmark.h>

#include <memory>

#include "core/BoundaryBuilder.h"
#include "core/Tile.h"

namespace {

// Seconds per run, beside the items and links of the last run.
benchmark::Counter TimePerRun() {
  return benchmark::Counter(
      1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::unique_ptr<CTile> StandardTile(int digits) {
  auto tile = std::make_unique<CTile>();
  tile->Init();
  tile->CreateFromCatalogue(digits, 0);
  return tile;
}

// The digit markers run this once per candidate digit: the neighbour graph in lattice integers
// (range 1 = 1) against the disc search on its translation grid (range 1 = 0). The counters give
// the answer of each, so that the two are compared for the same result; "types" counts the
// distinct types the lattice search met.
void BM_FindNeighbours(benchmark::State& state) {
  auto tile = StandardTile(static_cast<int>(state.range(0)));
  auto builder = std::make_unique<CBoundaryBuilder>();
  const bool lattice = state.range(1) != 0;
  builder->SetLatticeSearch(lattice);
  int found = 0;
  for (auto _ : state) {
    found = builder->FindNeighbours(tile.get(), tile->sets).SignedCount();
    benchmark::DoNotOptimize(found);
  }
  state.counters["items"] = builder->ItemCount();
  state.counters["links"] = builder->LinkCount();
  state.counters["result"] = found;
  if (lattice) state.counters["types"] = builder->TypeCount();
  state.counters["time"] = TimePerRun();
}

// What boundary mode runs once per build.
void BM_Build(benchmark::State& state) {
  auto tile = StandardTile(static_cast<int>(state.range(0)));
  auto builder = std::make_unique<CBoundaryBuilder>();
  bool built = false;
  for (auto _ : state) {
    tile->boundaryDirty = true;
    built = builder->Build(tile.get(), tile->currentSet) != nullptr;
    benchmark::DoNotOptimize(built);
  }
  state.counters["items"] = builder->ItemCount();
  state.counters["links"] = builder->LinkCount();
  state.counters["built"] = built ? 1 : 0;
  state.counters["time"] = TimePerRun();
}

}  // namespace

BENCHMARK(BM_FindNeighbours)
    ->ArgsProduct({benchmark::CreateDenseRange(2, 25, 1), {1, 0}})
    ->ArgNames({"digits", "lattice"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Build)->DenseRange(2, 25)->Unit(benchmark::kMicrosecond);
