#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/NumericCast.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"
#include "render/WorkerPool.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// A renderer showing the standard tile of a catalogue entry (entry 0 of 3 digits is the start-up
// tile), with the view placed on it as for a new tile.
std::unique_ptr<CTileRenderer> RendererFor(int digits, int entry = 0) {
  auto renderer = std::make_unique<CTileRenderer>();
  if (digits != 3 || entry != 0) {
    CTile* tile = renderer->currentTile;
    tile->position.s = -1.0;
    tile->CreateFromCatalogue(digits, entry);
  }
  renderer->ResizeBuffers(kWidth, kHeight);
  return renderer;
}

// Renders for as long as the benchmark runs, with the samples per second.
void TimeRenders(benchmark::State& state, CTileRenderer& renderer) {
  int64_t samples = 0;
  for (auto _ : state) {
    renderer.Render();
    samples += renderer.SampleCount();
  }
  state.counters["samples/s"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

// The traversal into the cells. range(0): digits, range(1): quality, range(2): worker threads
// (0: one per core).
void BM_Render(benchmark::State& state) {
  auto renderer = RendererFor(static_cast<int>(state.range(0)));
  renderer->quality = static_cast<int>(state.range(1));
  renderer->workerThreads = static_cast<int>(state.range(2));
  TimeRenders(state, *renderer);
  state.counters["ready"] = renderer->imageReady ? 1 : 0;
}

// Tiles whose maps stretch, at Medium 1280x800, where the walk on several threads is shared out by
// pieces of the tree: range(0) 0 is 10 digits entry 14, 1 is 7 digits entry 11, 2 is 18 digits
// entry 20; range(1) threads. Wall time per render, with the CPU of all threads beside it.
void BM_RenderStretching(benchmark::State& state) {
  const int entries[][2] = {{10, 14}, {7, 11}, {18, 20}};
  const int* entry = entries[state.range(0)];
  auto renderer = RendererFor(entry[0], entry[1]);
  renderer->quality = 2;
  renderer->markers.enabled = false;
  renderer->workerThreads = static_cast<int>(state.range(1));
  renderer->Render();
  TimeRenders(state, *renderer);
  state.counters["pieces"] = renderer->WalkPieces();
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

// One sample of the walk: its cell and colour.
struct RecordedSample {
  uint32_t cell;
  uint32_t colour;
};

// The literal traversal: a frame pushed for every piece, the jitter and each sample added to its
// cell at once. With a record, the samples go there too, in walk order.
int64_t LiteralWalk(const CTileRenderer& renderer, std::vector<RenderCell>& cells,
                    std::vector<RecordedSample>* record) {
  const CTile* tile = renderer.currentTile;
  const int w = renderer.Width();
  const int h = renderer.Height();
  const double s = tile->position.s;
  const double cx = tile->position.x;
  const double cy = tile->position.y;
  const double p = w / s;
  const double viewHeight = h * s / w;
  const double left = cx - s / 2, right = cx + s / 2;
  const double bottom = cy - viewHeight / 2, top = cy + viewHeight / 2;
  const double t = CTileRenderer::Threshold(renderer.quality);
  uint32_t counter = 0;
  uint32_t colour = renderer.palette[0];
  uint64_t state = CTileRenderer::kJitterSeed;
  std::vector<RenderFrame> frames(kRenderStackSize);
  frames[0].linear = CMatrix2::Identity();
  frames[0].translation = CVector2(0, 0);
  frames[0].scale = 1.0;
  frames[0].set = tile->currentSet;
  int64_t leaves = 0;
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
      const double u = static_cast<double>(state) / 1099511627776.0;
      state = CTileRenderer::NextJitterState(state);
      const double j = (u - 0.5) * rPixels * 1.5;
      const int column = RoundHalfAway(w / 2 + (centreX - cx) * p + j);
      const int row = RoundHalfAway(h / 2 - (centreY - cy) * p + j);
      if (column >= 0 && column < w && row >= 0 && row < h) {
        const uint32_t index = static_cast<uint32_t>(column) +
                               static_cast<uint32_t>(h - 1 - row) * static_cast<uint32_t>(w);
        RenderCell& cell = cells[index];
        ++cell.hits;
        cell.red += static_cast<float>(RasterRed(colour));
        cell.green += static_cast<float>(RasterGreen(colour));
        cell.blue += static_cast<float>(RasterBlue(colour));
        if (record) record->push_back({index, colour});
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
    if (renderer.colourDepth == 1 && f == 0) counter = static_cast<uint32_t>(map->index);
    colour = renderer.palette[counter % kPaletteSize];
    if (f + 1 == kRenderStackSize - 1) break;
    ++f;
  }
  return leaves;
}

// The memory floor: the walk's samples, recorded, added in the same order into the same cells
// with no walk; on several threads each adds those of its own band of rows, on threads kept in a
// pool as the walk's are.
void AddRecorded(const std::vector<std::vector<RecordedSample>>& bands, RenderCell* cells,
                 CWorkerPool& pool) {
  auto add = [cells](const std::vector<RecordedSample>& samples) {
    for (const RecordedSample& s : samples) {
      RenderCell& cell = cells[s.cell];
      ++cell.hits;
      cell.red += static_cast<float>(RasterRed(s.colour));
      cell.green += static_cast<float>(RasterGreen(s.colour));
      cell.blue += static_cast<float>(RasterBlue(s.colour));
    }
  };
  const int n = static_cast<int>(bands.size());
  pool.Run(n, n, [&](int k) { add(bands[static_cast<size_t>(k)]); });
}

// The twin dragon (2 digits, entry 0) at Very High, 1920x1080: samples per second of the walk
// (Render) next to the memory floor and the literal traversal, all measured in the same run,
// each on cells it has just touched.
// range(0): threads of the walk and the floor (the literal traversal has one).
void BM_WalkAgainstFloors(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int threads = static_cast<int>(state.range(0));
  auto renderer = std::make_unique<CTileRenderer>();
  renderer->currentTile->position.s = -1.0;
  renderer->currentTile->CreateFromCatalogue(2, 0);
  renderer->quality = 4;
  renderer->workerThreads = threads;
  renderer->ResizeBuffers(1920, 1080);
  const size_t cellCount = size_t{1920} * 1080;
  std::vector<RenderCell> literalCells(cellCount);
  std::vector<RecordedSample> recorded;
  LiteralWalk(*renderer, literalCells, &recorded);
  std::vector<std::vector<RecordedSample>> bands(static_cast<size_t>(threads));
  for (const RecordedSample& s : recorded)
    bands[std::min<size_t>(s.cell / 1920 * static_cast<size_t>(threads) / 1080,
                           static_cast<size_t>(threads) - 1)]
        .push_back(s);
  std::vector<RenderCell> floorCells(cellCount);
  CWorkerPool floorPool;
  AddRecorded(bands, floorCells.data(), floorPool);  // starts the pool's threads
  Clock::duration walkTime{}, floorTime{}, literalTime{};
  int64_t walkSamples = 0, literalSamples = 0;
  for (auto _ : state) {
    // Each is timed with its own cells just touched: the floor's and the traversal's by their
    // clearing, the walk's by a render of its own before.
    renderer->Render();
    const auto t0 = Clock::now();
    renderer->Render();
    const auto t1 = Clock::now();
    std::fill(floorCells.begin(), floorCells.end(), RenderCell{});
    const auto t2 = Clock::now();
    AddRecorded(bands, floorCells.data(), floorPool);
    const auto t3 = Clock::now();
    std::fill(literalCells.begin(), literalCells.end(), RenderCell{});
    const auto t4 = Clock::now();
    literalSamples += LiteralWalk(*renderer, literalCells, nullptr);
    const auto t5 = Clock::now();
    walkSamples += renderer->SampleCount();
    walkTime += t1 - t0;
    floorTime += t3 - t2;
    literalTime += t5 - t4;
  }
  const double n = static_cast<double>(state.iterations());
  auto rate = [](double samples, Clock::duration d) {
    return samples / std::chrono::duration<double>(d).count();
  };
  const double walk = rate(static_cast<double>(walkSamples), walkTime);
  const double floor = rate(n * static_cast<double>(recorded.size()), floorTime);
  const double literal = rate(static_cast<double>(literalSamples), literalTime);
  state.counters["walk_samples/s"] = walk;
  state.counters["floor_samples/s"] = floor;
  state.counters["literal_samples/s"] = literal;
  state.counters["walk/floor"] = walk / floor;
  state.counters["walk/literal"] = walk / literal;
  state.counters["samples"] = static_cast<double>(renderer->SampleCount());
}

// Systems whose walk has no end worth waiting for, drawn by random iteration at 800x600,
// Medium: the whole Render, the budget's count included. range(0): 0 the 11-map and 1 the
// 12-map variant of the start-up tile, 2 a 600-map random Fractint IFS; range(1): threads.
void BM_RenderOverlapping(benchmark::State& state) {
  const char* const files[] = {"overlap_eleven.ifs", "overlap_twelve.ifs", "overlap_random600.ifs"};
  std::ifstream in(std::string(QUILTOR_TEST_DATA) + "/" + files[state.range(0)], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::unique_ptr<CTile>> read = ReadTiles(text.str());
  if (read.empty()) {
    state.SkipWithError("no tile in the file");
    return;
  }
  auto renderer = std::make_unique<CTileRenderer>();
  renderer->FreeTiles();
  renderer->tiles = read[0].release();
  renderer->tiles->next = nullptr;
  renderer->currentTile = renderer->tiles;
  renderer->workerThreads = static_cast<int>(state.range(1));
  renderer->ResizeBuffers(800, 600);
  for (auto _ : state) renderer->Render();
  state.counters["random_iteration"] = renderer->DrawnByRandomIteration() ? 1 : 0;
  state.counters["samples"] = static_cast<double>(renderer->SampleCount());
}

}  // namespace

BENCHMARK(BM_RenderOverlapping)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WalkAgainstFloors)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Render)
    ->ArgNames({"digits", "quality", "threads"})
    ->ArgsProduct({{3, 9}, {0, 1, 2, 3, 4}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderStretching)
    ->ArgNames({"entry", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ComposeImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateDigitMarkers)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
