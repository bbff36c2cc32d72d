#include <benchmark/benchmark.h>

#include <memory>

#include "core/Tile.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// A renderer showing the standard tile of catalogue entry 0 for that many digits, with the
// view placed on it as for a new tile.
std::unique_ptr<CTileRenderer> RendererFor(int digits) {
  auto renderer = std::make_unique<CTileRenderer>();
  if (digits != 3) {
    CTile* tile = renderer->currentTile;
    tile->position.s = -1.0;
    tile->CreateFromCatalogue(digits, 0);
  }
  renderer->ResizeBuffers(kWidth, kHeight);
  return renderer;
}

// The traversal into the cells. range(0): digits, range(1): quality, range(2): worker threads
// (0: one per core).
void BM_Render(benchmark::State& state) {
  auto renderer = RendererFor(static_cast<int>(state.range(0)));
  renderer->quality = static_cast<int>(state.range(1));
  renderer->workerThreads = static_cast<int>(state.range(2));
  int64_t samples = 0;
  for (auto _ : state) {
    renderer->Render();
    samples += renderer->SampleCount();
  }
  state.counters["samples/s"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
  state.counters["ready"] = renderer->imageReady ? 1 : 0;
}

// Shading the cells of a finished render into the raster, with markers and origin mark.
void BM_ComposeImage(benchmark::State& state) {
  auto renderer = RendererFor(3);
  renderer->Render();
  renderer->UpdateDigitMarkers();
  CRasterImage raster;
  for (auto _ : state) benchmark::DoNotOptimize(renderer->ComposeImage(raster));
  state.counters["pixels/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kWidth * kHeight, benchmark::Counter::kIsRate);
}

// Marker positions and a neighbour search for each marker, as after every view change.
// range(0): worker threads (0: one per core).
void BM_UpdateDigitMarkers(benchmark::State& state) {
  auto renderer = RendererFor(3);
  renderer->workerThreads = static_cast<int>(state.range(0));
  int64_t markers = 0;
  for (auto _ : state) {
    renderer->markers.Clear();
    renderer->UpdateDigitMarkers();
    markers += renderer->markers.Count();
  }
  state.counters["markers/s"] =
      benchmark::Counter(static_cast<double>(markers), benchmark::Counter::kIsRate);
  state.counters["markers"] = renderer->markers.Count();
}

}  // namespace

BENCHMARK(BM_Render)
    ->ArgNames({"digits", "quality", "threads"})
    ->ArgsProduct({{3, 9}, {0, 1, 2, 3, 4}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateDigitMarkers)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
