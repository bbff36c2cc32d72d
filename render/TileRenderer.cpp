#include "render/TileRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "render/BandedWalk.h"
#include "render/MarkerSearch.h"
#include "render/PartedWalk.h"
#include "render/RandomIteration.h"
#include "render/RenderCells.h"
#include "render/SubtreeCounter.h"
#include "render/Walk.h"

using namespace tile_render;

std::unique_ptr<CTile> MakeStartupTile() {
  auto tile = std::make_unique<CTile>();
  tile->Init();
  tile->CreateFromCatalogue(3, 0);
  return tile;
}

CTileRenderer::CTileRenderer() {
  tiles = MakeStartupTile().release();
  currentTile = tiles;
  BuildPalette();
}

CTileRenderer::~CTileRenderer() { FreeTiles(); }

void CTileRenderer::FreeTiles() {
  CTile* tile = tiles;
  while (tile) {
    CTile* next = tile->next;
    delete tile;
    tile = next;
  }
  tiles = nullptr;
  currentTile = nullptr;
}

// The product wraps modulo 2^64, a multiple of 2^40, so its low 40 bits are exact.
uint64_t CTileRenderer::NextJitterState(uint64_t state) {
  return (state * kJitterMultiplier) & kJitterMask;
}

int CTileRenderer::WorkerCount() const {
  if (workerThreads > 0) return std::min(workerThreads, kMaxWorkerThreads);
  unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
  // Only the cores this process may run on count (taskset, container limits).
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int n = CPU_COUNT(&allowed);
    if (n > 0) cores = static_cast<unsigned>(n);
  }
#endif
  if (cores == 0) return 1;
  return static_cast<int>(std::min<unsigned>(cores, kMaxWorkerThreads));
}

void CTileRenderer::Render() {
  imageReady = false;
  renderFailure = "";
  try {
    RenderWalk();
  } catch (const std::bad_alloc&) {
    // The cells are half written and the rows' spans no longer say where: all are cleared next.
    imageReady = false;
    cellsDirty = true;
    renderFailure = kNoMemoryToDraw;
  }
}

void CTileRenderer::RenderWalk() {
  CTile* tile = currentTile;
  if (!tile || !tile->currentSet || !tile->currentSet->component ||
      !tile->currentSet->component->discsValid) {
    return;
  }
  CIfsSet* start = tile->currentSet;
  if (boundaryMode && tile->boundary && tile->boundary->currentSet) {
    // Its sets carry the discs of the tile's sets they were made from.
    start = tile->boundary->currentSet;
  }
  const double viewWidth = tile->position.s;
  const double cx = tile->position.x;
  const double cy = tile->position.y;
  if (!(viewWidth > 0.0) || !std::isfinite(viewWidth) || !std::isfinite(cx) || !std::isfinite(cy)) {
    return;
  }
  const int gridWidth = width;
  const int gridHeight = height;
  const int64_t cellCount = static_cast<int64_t>(gridWidth) * gridHeight;
  if (cellCount > cellCapacity) return;
  RenderCell* const grid = cells.get();
  const int workers = WorkerCount();
  const int parts = PartsFor(cellCount, workers);
  int* const spans = rowSpans.data();
  // Only what the last render wrote needs clearing; after a resize, everything.
  const CCellRows rows{grid, spans, gridWidth, cellsDirty};
  const int lastRow = gridHeight - 1;
  WalkView view = MakeWalkView(cx, cy, viewWidth, gridWidth, gridHeight, Threshold(quality),
                               colourDepth, palette.data(), &stopRequested);
  if (!scratch) scratch = std::make_unique<CRenderScratch>();
  WalkState walk;
  bool stopped = false;
  CHitSums bandHits;
  drawnByRandomIteration = false;
  walkPieces = 0;
  const bool withinBudget =
      WalkWithinBudget(view, start, WalkLeafBudget(gridWidth, gridHeight, view.threshold), stopped);
  if (stopped) return;
  if (!withinBudget) {
    // A walk without an end worth waiting for: the picture comes from random iteration.
    drawnByRandomIteration = true;
    walkBands = 1;
    const bool drawn =
        DrawByRandomIteration(view, start, RandomSamplesPerPixel(quality) * cellCount, workers,
                              pool, rows, gridHeight, scratch->sums, walk, stopped);
    cellsDirty = false;
    if (!drawn) return;
  }
  bool cleared = false;
  // The steps of every walk below, made once; random iteration and the budget need none.
  CWalkGraph graph;
  if (withinBudget) {
    graph.Build(start);
    view.graph = &graph;
  }
  // Both ways of sharing the walk out bound pieces by the sets' hulls.
  const SetHullMap hulls =
      withinBudget && workers >= kMinWalkThreads ? SetHulls(start) : SetHullMap{};
  // Bands where the pieces that cannot reach a band are few to walk; pieces of the tree where
  // they are many (maps that stretch, whose long thin pieces cross many bands).
  const bool walked =
      !withinBudget ||
      WalkInBands(view, start, hulls, workers, pool, *scratch, rows, gridHeight, walk, stopped,
                  cleared, bandHits, walkBands) ||
      (!stopped && WalkInParts(view, start, hulls, workers, pool, *scratch, rows, gridHeight, walk,
                               stopped, cleared, bandHits, walkBands, walkPieces));
  if (cleared) cellsDirty = false;
  if (!walked) {
    if (stopped) return;
    if (!cleared) {
      pool.Run(parts, workers, [&](int k) {
        rows.Clear(static_cast<int>(PartBegin(gridHeight, parts, k)),
                   static_cast<int>(PartBegin(gridHeight, parts, k + 1)));
      });
      cellsDirty = false;
    }
    walk = WalkState{};
    CCellWriter writer(grid, spans, gridWidth);
    auto plot = [&](int column, int row, uint32_t, float red, float green, float blue) {
      writer.Add(column, lastRow - row, red, green, blue);
    };
    const WalkEnd end = Walk<true>(view, RootFrame(start), 0, walk, plot, NoSkip{});
    writer.Flush();
    if (end == WalkEnd::kStopped) return;
  }
  boundingBox = walk.box;
  const int64_t samples = walk.leaves;

  // Averages and hit statistics: cells are independent, and the integer sums of a part add up
  // to what one pass in cell order gives while they stay exact.
  std::vector<int64_t>& rowHits = scratch->rowHits;
  rowHits.resize(static_cast<size_t>(gridHeight));
  int64_t covered = 0;
  double sum = 0.0;
  double sumSquares = 0.0;
  const int statParts = samples < kExactSampleBound ? parts : 1;
  if (bandHits.done) {
    covered = bandHits.covered;
    sum = static_cast<double>(bandHits.sum);
    sumSquares = static_cast<double>(bandHits.squares);
  } else if (statParts > 1) {
    CHitSums partHits[kMaxParts];
    pool.Run(statParts, workers, [&](int k) {
      CHitSums& h = partHits[k];
      rows.Average(static_cast<int>(PartBegin(gridHeight, statParts, k)),
                   static_cast<int>(PartBegin(gridHeight, statParts, k + 1)), rowHits.data(),
                   h.covered, h.sum, h.squares);
    });
    uint64_t s = 0;
    uint64_t q = 0;
    for (int k = 0; k < statParts; ++k) {
      covered += partHits[k].covered;
      s += partHits[k].sum;
      q += partHits[k].squares;
    }
    sum = static_cast<double>(s);
    sumSquares = static_cast<double>(q);
  } else {
    // In cell order, as the sums of doubles depend on it once they are no longer exact.
    for (int y = 0; y < gridHeight; ++y) {
      RenderCell* line = grid + static_cast<int64_t>(y) * gridWidth;
      int64_t hits = 0;
      for (int x = spans[2 * y]; x <= spans[2 * y + 1]; ++x) {
        RenderCell& cell = line[x];
        if (cell.hits == 0) continue;
        AverageColour(cell);
        ++covered;
        hits += cell.hits;
        const double h = static_cast<double>(cell.hits);
        sum += h;
        sumSquares += h * h;
      }
      rowHits[static_cast<size_t>(y)] = hits;
    }
  }
  meanHits = 0.0;
  hitDeviation = 0.0;
  if (covered > 0) {
    meanHits = sum / static_cast<double>(covered);
    const double variance = sumSquares / static_cast<double>(covered) - meanHits * meanHits;
    hitDeviation = variance > 0.0 ? std::sqrt(variance) : 0.0;
  }
  sampleCount = samples;
  imageReady = true;
}

namespace {

// Everything LocateSets reads and writes, bit for bit, with the links that shape the graph.
std::vector<uint64_t> LocatedState(const CTile& tile) {
  std::vector<uint64_t> s;
  auto bits = [&s](double v) {
    uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    s.push_back(b);
  };
  auto pointer = [&s](const void* p) { s.push_back(reinterpret_cast<uintptr_t>(p)); };
  for (const CIfsMap* m = tile.maps; m; m = m->next) {
    pointer(m);
    const CAffineMap2& g = m->geometry;
    for (double v : {g.m.a, g.m.b, g.m.c, g.m.d, g.t.x, g.t.y, m->ratio}) bits(v);
  }
  s.push_back(static_cast<uint64_t>(tile.componentCount));
  for (int i = 0; i < tile.componentCount && tile.components; ++i) {
    const CSetComponent& c = tile.components[static_cast<size_t>(i)];
    pointer(c.firstSet);
    bits(c.rate);
    s.push_back(c.discsValid ? 1 : 0);
  }
  for (const CIfsSet* set = tile.sets; set; set = set->next) {
    pointer(set);
    pointer(set->component);
    s.push_back(static_cast<uint64_t>(set->level));
    for (double v : {set->weight, set->image, set->centre.x, set->centre.y, set->radius}) bits(v);
    for (const CIfsEdge* e = set->edges; e; e = e->next) {
      pointer(e->map);
      pointer(e->target);
    }
    pointer(nullptr);
  }
  pointer(tile.currentSet);
  return s;
}

}  // namespace

void CTileRenderer::LocateCurrentSets(CTile* tile) {
  // A view not placed yet is placed by LocateSets; a reader's budget may run out.
  if (tile == locatedTile && tile->position.s > 0.0 && !tile->radiusBudget &&
      LocatedState(*tile) == locatedState)
    return;
  tile->LocateSets();
  locatedTile = tile;
  locatedState = LocatedState(*tile);
}

void CTileRenderer::SetsLocated(const CTile* tile) {
  locatedTile = tile;
  locatedState = tile ? LocatedState(*tile) : std::vector<uint64_t>{};
}

CRenderSettings CTileRenderer::Settings() const {
  CRenderSettings settings;
  settings.quality = quality;
  settings.colourDepth = colourDepth;
  settings.brightness = brightness;
  settings.contrast = contrast;
  settings.boundaryMode = boundaryMode;
  settings.workerThreads = workerThreads;
  return settings;
}

void CTileRenderer::UseSettings(const CRenderSettings& settings) {
  quality = settings.quality;
  colourDepth = settings.colourDepth;
  brightness = settings.brightness;
  contrast = settings.contrast;
  boundaryMode = settings.boundaryMode;
  workerThreads = settings.workerThreads;
}

CBuildPassOutcome CTileRenderer::RunBuildPass(BuildRequest code, CTile* tile,
                                              const CRenderSettings& settings,
                                              const CBuildPassHooks* hooks) {
  if (currentTile != tile) currentTile = tile;
  if (!(Settings() == settings)) UseSettings(settings);
  return RunBuildPass(code, hooks);
}

CBuildPassOutcome CTileRenderer::RunBuildPass(BuildRequest code, const CBuildPassHooks* hooks) {
  CBuildPassOutcome outcome;
  // What the pass is doing, for the reason it gives where memory runs out.
  const char* step = kNoMemoryToLocate;
  bool counting = false;
  try {
    RunPassSteps(code, hooks, outcome, step, counting);
  } catch (const std::bad_alloc&) {
    // The tile is as the interrupted step left it; its sets are located again by the next pass
    // (what LocateCurrentSets keeps was not updated), and the markers not counted stay so.
    countingInPool = false;
    ReleaseMarkerCopies();
    outcome.outOfMemory = true;
    if (counting) {
      // The picture is whole; only counts are missing.
      markersOutOfMemory = true;
      outcome.markerNote = kNoMemoryForMarkers;
    } else {
      imageReady = false;
      outcome.failure = step;
    }
  }
  return outcome;
}

void CTileRenderer::RunPassSteps(BuildRequest code, const CBuildPassHooks* hooks,
                                 CBuildPassOutcome& outcome, const char*& step, bool& counting) {
  CTile* tile = currentTile;
  if (code == kBuildMapsMoved && tile) LocateCurrentSets(tile);
  bool searching = false;
  bool resuming = false;
  step = kNoMemoryForMarkers;
  if (code == kBuildRelayout || (markers.enabled && markers.Count() == 0)) {
    searching = StartMarkerSearches();
  } else if (markers.enabled && !uncountedMarkers.empty() && uncountedTile == tile &&
             uncountedListSize == markers.Count()) {
    // A stopped count's list, kept: what it left is counted now.
    resuming = true;
  }
  if (code == kBuildRebuild || code == kBuildMapsMoved || code == kBuildRelayout) {
    if (boundaryMode && tile) {
      step = CBoundaryBuilder::kNoMemoryReason;
      outcome.boundaryTried = true;
      const bool rebuilding = tile->boundaryDirty || !tile->boundary;
      outcome.boundaryBuilt = boundaryBuilder.Build(tile, tile->currentSet) != nullptr;
      // A boundary the builder did not return belongs to the maps before the last edit: neither
      // it nor its dimension is this tile's.
      if (!outcome.boundaryBuilt && rebuilding) tile->boundary.reset();
      if (boundaryBuilder.OutOfMemory()) {
        outcome.outOfMemory = true;
        outcome.failure = CBoundaryBuilder::kNoMemoryReason;
      }
      step = kNoMemoryForDimension;
      if (tile->boundary) {
        outcome.hasDimension = true;
        const CDimensionOutcome dimension = tile->boundary->BoundaryDimensionOutcome();
        outcome.dimension = dimension.known ? dimension.value : -1.0;
        outcome.dimensionPrecise = dimension.known ? dimension.precise : -1.0L;
        outcome.dimensionReason = dimension.known ? "" : dimension.reason;
      } else if (!boundaryBuilder.OverlapReason().empty()) {
        outcome.hasDimension = true;
        outcome.dimension = -1.0;
        outcome.dimensionReason = boundaryBuilder.OverlapReason().c_str();
      }
    }
    step = kNoMemoryToDraw;
    Render();
    if (*renderFailure) {
      outcome.outOfMemory = true;
      if (!*outcome.failure) outcome.failure = renderFailure;
    }
  }
  outcome.randomIteration = imageReady && drawnByRandomIteration;
  // The picture first: the counts come after it.
  if (imageReady && hooks && hooks->pictureReady) hooks->pictureReady(outcome);
  if (searching || resuming) {
    counting = true;
    CountMarkers(hooks, resuming);
    outcome.markerNote = markerNote.data();
    if (markersOutOfMemory) outcome.outOfMemory = true;
  }
}
