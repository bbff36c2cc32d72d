// The view's build pass for request code 4 (digit markers, render, compose), run as the steps
// one after another on one thread against the pass on every core, and the traversal of the
// render against a floor that does only its arithmetic. Each benchmark measures both sides in
// the same run and reports their ratio.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "core/Tile.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Cores this process may run on (taskset narrows them), at most the renderer's limit.
int AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::clamp(CPU_COUNT(&set), 1, kMaxWorkerThreads);
}

// A renderer as the view holds it after its first build: tile of catalogue entry 0 for that many
// digits, window of that size.
std::unique_ptr<CTileRenderer> ShownRenderer(int digits, int width, int height, int quality) {
  auto renderer = std::make_unique<CTileRenderer>();
  if (digits != 3) {
    renderer->currentTile->position.s = -1.0;
    renderer->currentTile->CreateFromCatalogue(digits, 0);
  }
  renderer->quality = quality;
  renderer->ResizeBuffers(width, height);
  renderer->UpdateDigitMarkers();
  renderer->Render();
  return renderer;
}

// The pass as the steps run one after another on the build thread.
bool SequentialPass(CTileRenderer& renderer, CRasterImage& raster) {
  renderer.workerThreads = 1;
  renderer.UpdateDigitMarkers();
  CTile* tile = renderer.currentTile;
  if (renderer.boundaryMode) renderer.boundaryBuilder.Build(tile, tile->currentSet);
  renderer.Render();
  return renderer.ComposeImage(raster);
}

bool ParallelPass(CTileRenderer& renderer, CRasterImage& raster, int threads) {
  renderer.workerThreads = threads;
  renderer.RunBuildPass(kBuildRelayout);
  return renderer.ComposeImage(raster);
}

bool SameMarkers(const CTileRenderer& a, const CTileRenderer& b) {
  if (a.markers.Count() != b.markers.Count()) return false;
  for (int i = 0; i < a.markers.Count(); ++i) {
    const DigitMarker& x = a.markers[i];
    const DigitMarker& y = b.markers[i];
    if (std::memcmp(&x.digit, &y.digit, sizeof x.digit) != 0 || x.column != y.column ||
        x.row != y.row || x.neighbours != y.neighbours)
      return false;
  }
  return true;
}

bool SameRaster(const CRasterImage& a, const CRasterImage& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  const size_t n = static_cast<size_t>(a.Width()) * static_cast<size_t>(a.Height());
  return n == 0 || std::memcmp(a.Pixels(), b.Pixels(), n * sizeof(uint32_t)) == 0;
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// range(0): digits. Both passes in every iteration, on renderers of their own.
void BM_BuildPassRelayout(benchmark::State& state) {
  const int digits = static_cast<int>(state.range(0));
  const int threads = AvailableCores();
  auto sequential = ShownRenderer(digits, 1280, 800, 2);
  auto parallel = ShownRenderer(digits, 1280, 800, 2);
  CRasterImage sequentialRaster;
  CRasterImage parallelRaster;
  if (!SequentialPass(*sequential, sequentialRaster) ||
      !ParallelPass(*parallel, parallelRaster, threads) || !SameMarkers(*sequential, *parallel) ||
      !SameRaster(sequentialRaster, parallelRaster)) {
    state.SkipWithError("the passes differ");
    return;
  }
  Clock::duration sequentialTime{};
  Clock::duration parallelTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(SequentialPass(*sequential, sequentialRaster));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(ParallelPass(*parallel, parallelRaster, threads));
    const auto t2 = Clock::now();
    sequentialTime += t1 - t0;
    parallelTime += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  state.counters["markers"] = parallel->markers.Count();
  state.counters["sequential_ms"] = Milliseconds(sequentialTime) / n;
  state.counters["parallel_ms"] = Milliseconds(parallelTime) / n;
  state.counters["ratio"] = Milliseconds(parallelTime) / Milliseconds(sequentialTime);
}

// Before any timing: the passes on one thread and on every core give the same markers and the
// same raster for a range of tiles, windows, qualities and boundary mode.
void BM_BuildPassIdentity(benchmark::State& state) {
  struct Case {
    int digits;
    int width;
    int height;
    int quality;
    bool boundary;
  };
  const Case cases[] = {{3, 1280, 800, 2, false}, {9, 1280, 800, 2, false}, {3, 800, 600, 4, false},
                        {5, 640, 480, 3, true},   {7, 1024, 768, 1, false}, {9, 800, 600, 2, true}};
  const int threads = AvailableCores();
  for (const Case& c : cases) {
    auto sequential = ShownRenderer(c.digits, c.width, c.height, c.quality);
    auto parallel = ShownRenderer(c.digits, c.width, c.height, c.quality);
    sequential->boundaryMode = c.boundary;
    parallel->boundaryMode = c.boundary;
    CRasterImage a;
    CRasterImage b;
    const bool composedA = SequentialPass(*sequential, a);
    const bool composedB = ParallelPass(*parallel, b, std::max(threads, 2));
    if (composedA != composedB || !SameMarkers(*sequential, *parallel) || !SameRaster(a, b)) {
      state.SkipWithError(
          ("the passes differ for " + std::to_string(c.digits) + " digits").c_str());
      return;
    }
  }
  auto renderer = ShownRenderer(3, 1280, 800, 2);
  CRasterImage raster;
  for (auto _ : state) benchmark::DoNotOptimize(ParallelPass(*renderer, raster, threads));
  state.counters["threads"] = threads;
}

// The traversal's arithmetic alone: frame composition and the disc test, as Render does them,
// with no jitter and no cell writes. Returns the leaves reached.
int64_t FloorTraversal(const CTileRenderer& renderer, double& sink) {
  const CTile* tile = renderer.currentTile;
  const int gridWidth = renderer.Width();
  const int gridHeight = renderer.Height();
  const double viewWidth = tile->position.s;
  const double cx = tile->position.x;
  const double cy = tile->position.y;
  const double p = gridWidth / viewWidth;
  const double viewHeight = gridHeight * viewWidth / gridWidth;
  const double left = cx - viewWidth / 2;
  const double right = cx + viewWidth / 2;
  const double bottom = cy - viewHeight / 2;
  const double top = cy + viewHeight / 2;
  const double threshold = CTileRenderer::Threshold(renderer.quality);
  RenderFrame frames[kRenderStackSize];
  frames[0].linear = CMatrix2::Identity();
  frames[0].translation = CVector2(0, 0);
  frames[0].scale = 1.0;
  frames[0].set = tile->currentSet;
  int f = 0;
  int64_t leaves = 0;
  double acc = 0.0;
  for (;;) {
    RenderFrame& frame = frames[f];
    const CIfsSet* set = frame.set;
    const CMatrix2& l = frame.linear;
    const double centreX = (l.a * set->centre.x + l.b * set->centre.y) + frame.translation.x;
    const double centreY = (l.c * set->centre.x + l.d * set->centre.y) + frame.translation.y;
    const double r = set->radius * frame.scale;
    bool descend = false;
    if (r * p < threshold) {
      ++leaves;
      acc += centreX + centreY;
    } else if (centreX - r <= right && centreY - r <= top && centreX + r >= left &&
               centreY + r >= bottom && set->edges) {
      frame.edge = set->edges;
      descend = true;
    }
    if (!descend) {
      if (f == 0) break;
      do {
        --f;
      } while (f > 0 && !frames[f].edge->next);
      frames[f].edge = frames[f].edge->next;
      if (!frames[f].edge) break;
    }
    const RenderFrame& parent = frames[f];
    const CIfsMap* map = parent.edge->map;
    RenderFrame& child = frames[f + 1];
    const CMatrix2& pl = parent.linear;
    const CMatrix2& m = map->geometry.m;
    child.linear = CMatrix2(pl.a * m.a + pl.b * m.c, pl.a * m.b + pl.b * m.d,
                            pl.c * m.a + pl.d * m.c, pl.c * m.b + pl.d * m.d);
    const CVector2& t = map->geometry.t;
    child.translation = CVector2((pl.a * t.x + pl.b * t.y) + parent.translation.x,
                                 (pl.c * t.x + pl.d * t.y) + parent.translation.y);
    child.scale = parent.scale * map->ratio;
    child.set = parent.edge->target;
    if (f + 1 == kRenderStackSize - 1) break;
    ++f;
  }
  sink += acc;
  return leaves;
}

// Very High, 1920x1080, start-up tile: samples per second of Render on one thread and on every
// core against leaves per second of the floor.
void BM_RenderAgainstFloor(benchmark::State& state) {
  auto renderer = ShownRenderer(3, 1920, 1080, 4);
  const int threads = AvailableCores();
  double sink = 0.0;
  Clock::duration floorTime{};
  Clock::duration renderTime{};
  Clock::duration coresTime{};
  int64_t leaves = 0;
  int64_t samples = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    leaves += FloorTraversal(*renderer, sink);
    const auto t1 = Clock::now();
    renderer->workerThreads = 1;
    renderer->Render();
    const auto t2 = Clock::now();
    renderer->workerThreads = threads;
    renderer->Render();
    const auto t3 = Clock::now();
    samples += renderer->SampleCount();
    floorTime += t1 - t0;
    renderTime += t2 - t1;
    coresTime += t3 - t2;
  }
  benchmark::DoNotOptimize(sink);
  const double floorRate = static_cast<double>(leaves) / (Milliseconds(floorTime) / 1000.0);
  const double renderRate = static_cast<double>(samples) / (Milliseconds(renderTime) / 1000.0);
  const double coresRate = static_cast<double>(samples) / (Milliseconds(coresTime) / 1000.0);
  state.counters["threads"] = threads;
  state.counters["floor_leaves/s"] = floorRate;
  state.counters["render_samples/s"] = renderRate;
  state.counters["render_all_cores_samples/s"] = coresRate;
  state.counters["ratio"] = renderRate / floorRate;
  state.counters["ratio_all_cores"] = coresRate / floorRate;
}

}  // namespace

BENCHMARK(BM_BuildPassRelayout)->ArgName("digits")->Arg(3)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPassIdentity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderAgainstFloor)->Unit(benchmark::kMillisecond);
