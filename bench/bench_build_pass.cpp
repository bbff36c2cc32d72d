// The view's build pass for request code 4 (digit markers, render, compose): the reference pass,
// the straightforward implementation kept as the yardstick, the renderer's own steps on one thread,
// and its pass on every core; and the traversal of the render against a floor that does only its
// arithmetic. Each benchmark measures every side in the same run and reports the ratios.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Matrix2.h"
#include "core/NumericCast.h"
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

// The reference pass, each step done in the plainest way: the markers one after another
// on the tile itself, then every cell cleared, a frame pushed for every piece, each sample added
// to its cell at once, every cell averaged and every pixel composed. It keeps its own cells and
// must give the raster of the renderer's passes; it is what the new pass is measured against as
// well as the renderer's own pass on one thread.
struct LiteralPass {
  std::vector<RenderCell> cells;
  int64_t samples = 0;

  bool Run(CTileRenderer& renderer, CRasterImage& raster) {
    renderer.workerThreads = 1;
    renderer.UpdateDigitMarkers();
    CTile* tile = renderer.currentTile;
    if (renderer.boundaryMode) renderer.boundaryBuilder.Build(tile, tile->currentSet);
    return Render(renderer) && Compose(renderer, raster);
  }

  // The reference traversal of the render. With kPlot each leaf takes the next jitter value and
  // adds its sample to its cell; without, the walk does only the frames and the disc tests, and
  // the leaves' centres go to sink. Returns the leaves reached.
  template <bool kPlot>
  int64_t Walk(const CTileRenderer& renderer, double& sink) {
    const CTile* tile = renderer.currentTile;
    const int w = renderer.Width();
    const int h = renderer.Height();
    const CIfsSet* start = tile->currentSet;
    if (renderer.boundaryMode && tile->boundary && tile->boundary->currentSet)
      start = tile->boundary->currentSet;
    const double s = tile->position.s;
    const double cx = tile->position.x;
    const double cy = tile->position.y;
    const double p = w / s;
    const double viewHeight = h * s / w;
    const double left = cx - s / 2;
    const double right = cx + s / 2;
    const double bottom = cy - viewHeight / 2;
    const double top = cy + viewHeight / 2;
    const double t = CTileRenderer::Threshold(renderer.quality);
    uint32_t counter = 0;
    uint32_t colour = renderer.palette[0];
    uint64_t state = CTileRenderer::kJitterSeed;
    std::vector<RenderFrame> frames(kRenderStackSize);
    frames[0].linear = CMatrix2::Identity();
    frames[0].translation = CVector2(0, 0);
    frames[0].scale = 1.0;
    frames[0].set = const_cast<CIfsSet*>(start);
    int64_t leaves = 0;
    double acc = 0.0;
    int f = 0;
    for (;;) {
      RenderFrame& frame = frames[static_cast<size_t>(f)];
      const CIfsSet* set = frame.set;
      const CMatrix2& l = frame.linear;
      const double centreX = (l.a * set->centre.x + l.b * set->centre.y) + frame.translation.x;
      const double centreY = (l.c * set->centre.x + l.d * set->centre.y) + frame.translation.y;
      const double r = set->radius * frame.scale;
      const double rPixels = r * p;
      bool descend = false;
      if (rPixels < t) {
        ++leaves;
        if constexpr (kPlot) {
          const double u = static_cast<double>(state) / 1099511627776.0;
          state = CTileRenderer::NextJitterState(state);
          const double j = (u - 0.5) * rPixels * 1.5;
          const int column = RoundHalfAway(w / 2 + (centreX - cx) * p + j);
          const int row = RoundHalfAway(h / 2 - (centreY - cy) * p + j);
          if (column >= 0 && column < w && row >= 0 && row < h) {
            RenderCell& cell = cells[static_cast<size_t>(column) +
                                     static_cast<size_t>(h - 1 - row) * static_cast<size_t>(w)];
            ++cell.hits;
            cell.red += static_cast<float>(RasterRed(colour));
            cell.green += static_cast<float>(RasterGreen(colour));
            cell.blue += static_cast<float>(RasterBlue(colour));
          }
        } else {
          acc += centreX + centreY;
        }
      } else if (centreX - r <= right && centreY - r <= top && centreX + r >= left &&
                 centreY + r >= bottom && set->edges) {
        frame.edge = set->edges;
        descend = true;
      }
      if (!descend) {
        if (f == 0) break;
        do {
          --f;
        } while (f > 0 && !frames[static_cast<size_t>(f)].edge->next);
        frames[static_cast<size_t>(f)].edge = frames[static_cast<size_t>(f)].edge->next;
        if (!frames[static_cast<size_t>(f)].edge) break;
      }
      const RenderFrame& parent = frames[static_cast<size_t>(f)];
      const CIfsMap* map = parent.edge->map;
      RenderFrame& child = frames[static_cast<size_t>(f) + 1];
      const CMatrix2& pl = parent.linear;
      const CMatrix2& m = map->geometry.m;
      child.linear = CMatrix2(pl.a * m.a + pl.b * m.c, pl.a * m.b + pl.b * m.d,
                              pl.c * m.a + pl.d * m.c, pl.c * m.b + pl.d * m.d);
      const CVector2& mt = map->geometry.t;
      child.translation = CVector2((pl.a * mt.x + pl.b * mt.y) + parent.translation.x,
                                   (pl.c * mt.x + pl.d * mt.y) + parent.translation.y);
      child.scale = parent.scale * map->ratio;
      child.set = parent.edge->target;
      if constexpr (kPlot) {
        if (renderer.colourDepth == 1 && f == 0) {
          counter = static_cast<uint32_t>(map->index);
        } else if (renderer.colourDepth >= 2 && f + 1 == renderer.colourDepth) {
          ++counter;
        }
        colour = renderer.palette[counter % kPaletteSize];
      }
      if (f + 1 == kRenderStackSize - 1) break;
      ++f;
    }
    sink += acc;
    return leaves;
  }

  bool Render(const CTileRenderer& renderer) {
    const CTile* tile = renderer.currentTile;
    if (!tile || !tile->currentSet || !tile->currentSet->component ||
        !tile->currentSet->component->discsValid)
      return false;
    cells.assign(static_cast<size_t>(renderer.Width()) * static_cast<size_t>(renderer.Height()),
                 RenderCell{});
    double sink = 0.0;
    samples = Walk<true>(renderer, sink);
    int64_t covered = 0;
    double sum = 0.0;
    double squares = 0.0;
    for (RenderCell& cell : cells) {
      if (cell.hits == 0) continue;
      const float hits = static_cast<float>(cell.hits);
      cell.red /= hits;
      cell.green /= hits;
      cell.blue /= hits;
      ++covered;
      sum += cell.hits;
      squares += static_cast<double>(cell.hits) * cell.hits;
    }
    mean = covered > 0 ? sum / static_cast<double>(covered) : 0.0;
    const double variance =
        covered > 0 ? squares / static_cast<double>(covered) - mean * mean : 0.0;
    deviation = variance > 0.0 ? std::sqrt(variance) : 0.0;
    return true;
  }

  bool Compose(const CTileRenderer& renderer, CRasterImage& raster) const {
    const int w = renderer.Width();
    const int h = renderer.Height();
    if (!raster.Resize(w, h)) return false;
    uint32_t* pixels = raster.Pixels();
    auto channel = [](double value) { return std::clamp(TruncToInt32(value), 0, 255); };
    for (size_t i = 0; i < cells.size(); ++i) {
      const RenderCell& cell = cells[i];
      if (cell.hits == 0) {
        pixels[i] = 0;
        continue;
      }
      const double factor = deviation > 0.0
                                ? renderer.brightness + renderer.contrast / deviation *
                                                            (static_cast<double>(cell.hits) - mean)
                                : renderer.brightness;
      pixels[i] = (pixels[i] & 0xFF000000u) |
                  MakeRasterColour(channel(factor * cell.red), channel(factor * cell.green),
                                   channel(factor * cell.blue));
    }
    if (!renderer.markers.enabled) return true;
    for (int i = 0; i < renderer.markers.Count(); ++i) {
      const DigitMarker& marker = renderer.markers[i];
      const uint32_t colour =
          marker.map ? renderer.palette[static_cast<uint32_t>(marker.map->index) % kPaletteSize]
                     : 0u;
      if (marker.neighbours < 0)
        raster.FillRect(marker.column, marker.row, 1, 1, colour);
      else
        raster.FillRect(marker.column - 1, marker.row - 1, 3, 3, colour);
    }
    const CTile* tile = renderer.currentTile;
    const double p = w / tile->position.s;
    const int length = std::max(TruncToInt32(p), 0);
    const int ox = w / 2 + TruncToInt32(-tile->position.x * p);
    const int oy = h / 2 + TruncToInt32(tile->position.y * p);
    raster.FillRect(ox, oy - length, 1, length, MakeRasterColour(128, 128, 128));
    raster.FillRect(ox, oy, length, 1, MakeRasterColour(128, 128, 128));
    return true;
  }

  double mean = 0.0;
  double deviation = 0.0;
};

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

// range(0): digits. The literal pass, the renderer's pass on one thread and the new pass in every
// iteration, each on a renderer of its own.
void BM_BuildPassRelayout(benchmark::State& state) {
  const int digits = static_cast<int>(state.range(0));
  const int threads = AvailableCores();
  auto literal = ShownRenderer(digits, 1280, 800, 2);
  auto sequential = ShownRenderer(digits, 1280, 800, 2);
  auto parallel = ShownRenderer(digits, 1280, 800, 2);
  LiteralPass reference;
  CRasterImage literalRaster;
  CRasterImage sequentialRaster;
  CRasterImage parallelRaster;
  if (!reference.Run(*literal, literalRaster) || !SequentialPass(*sequential, sequentialRaster) ||
      !ParallelPass(*parallel, parallelRaster, threads) || !SameMarkers(*sequential, *parallel) ||
      !SameMarkers(*literal, *parallel) || !SameRaster(sequentialRaster, parallelRaster) ||
      !SameRaster(literalRaster, parallelRaster)) {
    state.SkipWithError("the passes differ");
    return;
  }
  Clock::duration literalTime{};
  Clock::duration sequentialTime{};
  Clock::duration parallelTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(reference.Run(*literal, literalRaster));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(SequentialPass(*sequential, sequentialRaster));
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(ParallelPass(*parallel, parallelRaster, threads));
    const auto t3 = Clock::now();
    literalTime += t1 - t0;
    sequentialTime += t2 - t1;
    parallelTime += t3 - t2;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  state.counters["markers"] = parallel->markers.Count();
  state.counters["literal_ms"] = Milliseconds(literalTime) / n;
  state.counters["sequential_ms"] = Milliseconds(sequentialTime) / n;
  state.counters["parallel_ms"] = Milliseconds(parallelTime) / n;
  // The new pass against the reference pass, and against the same code on one thread.
  state.counters["ratio"] = Milliseconds(parallelTime) / Milliseconds(literalTime);
  state.counters["ratio_one_thread"] = Milliseconds(parallelTime) / Milliseconds(sequentialTime);
}

// Before any timing: the literal pass, the pass on one thread and the pass on every core give
// the same markers and the same raster for a range of tiles, windows, qualities and boundary mode.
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
    auto literal = ShownRenderer(c.digits, c.width, c.height, c.quality);
    auto sequential = ShownRenderer(c.digits, c.width, c.height, c.quality);
    auto parallel = ShownRenderer(c.digits, c.width, c.height, c.quality);
    literal->boundaryMode = c.boundary;
    sequential->boundaryMode = c.boundary;
    parallel->boundaryMode = c.boundary;
    LiteralPass reference;
    CRasterImage l;
    CRasterImage a;
    CRasterImage b;
    const bool composedL = reference.Run(*literal, l);
    const bool composedA = SequentialPass(*sequential, a);
    const bool composedB = ParallelPass(*parallel, b, std::max(threads, 2));
    if (composedA != composedB || composedL != composedA || !SameMarkers(*sequential, *parallel) ||
        !SameMarkers(*literal, *parallel) || !SameRaster(a, b) || !SameRaster(l, b)) {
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

// The traversal's arithmetic alone: the reference traversal's frames and disc test, with no
// jitter and no cell writes. Returns the leaves reached.
int64_t FloorTraversal(const CTileRenderer& renderer, double& sink) {
  LiteralPass traversal;
  return traversal.Walk<false>(renderer, sink);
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
