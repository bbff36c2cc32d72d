#include "render/TileRenderer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/NumericCast.h"

const double kQualityThresholds[kQualityCount] = {4.0, 2.0, 1.0, 0.5, 0.25};
const char* const kQualityNames[kQualityCount] = {"Very Low", "Low", "Medium", "High", "Very High"};

namespace {

constexpr uint64_t kJitterMultiplier = 762939453125ull;  // 5^17
constexpr uint64_t kJitterMask = (1ull << 40) - 1;
constexpr double kJitterScale = 1.0 / 1099511627776.0;  // 2^-40
constexpr uint32_t kOriginColour = MakeRasterColour(128, 128, 128);
constexpr double kMarkerSpacingSquared = 0.0025;
constexpr int kExpansionRounds = 5;
// Rings of the marker spiral; far beyond any window a finite view can show in lattice units.
constexpr int kMaxSpiralRing = 1 << 14;

double LengthSquared(const CVector2& v) { return v.x * v.x + v.y * v.y; }

// Truncation of a pixel offset that may lie far outside any window; the clamp keeps sums with
// half a window size inside the int range and off-screen values off-screen.
int ClampedPixel(double v) {
  if (!(v > -1.0e9)) return -1000000000;
  if (v > 1.0e9) return 1000000000;
  return TruncToInt32(v);
}

bool PixelInGrid(int column, int row, int gridWidth, int gridHeight) {
  return column >= 0 && column < gridWidth && row >= 0 && row < gridHeight;
}

// RoundHalfAway, here where the traversal can inline it.
inline int RoundPixel(double x) { return x >= 0.0 ? TruncToInt32(x + 0.5) : TruncToInt32(x - 0.5); }

// x * y with the terms in the order of CMatrix2::MultiplyBy, so that products are bit for bit
// those of the out-of-line form.
inline CMatrix2 Product(const CMatrix2& x, const CMatrix2& y) {
  return CMatrix2(x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c,
                  x.c * y.b + x.d * y.d);
}

// Grids smaller than this are not worth a thread per part.
constexpr int64_t kCellsPerPart = 1 << 16;
// Integer hit sums convert to the double sums of one pass in cell order only while every partial
// sum of squares is exact in a double: below 2^26 samples the total square is below 2^52.
constexpr int64_t kExactSampleBound = int64_t{1} << 26;
// Steps of the traversal between two looks at the stop flag.
constexpr int kStopCheckInterval = 1024;

// Runs body(k) for k = 0 ... parts - 1, part 0 on the calling thread. A thread that cannot be
// started leaves its part to the calling thread.
template <class Body>
void RunParts(int parts, const Body& body) {
  std::vector<std::thread> threads;
  std::vector<int> left;
  if (parts > 1) threads.reserve(static_cast<size_t>(parts - 1));
  for (int k = 1; k < parts; ++k) {
    try {
      threads.emplace_back([&body, k] { body(k); });
    } catch (const std::system_error&) {
      left.push_back(k);
    }
  }
  body(0);
  for (int k : left) body(k);
  for (std::thread& t : threads) t.join();
}

// Part k of [0, n) cut into parts runs of nearly equal length.
int64_t PartBegin(int64_t n, int parts, int k) { return n * k / parts; }

int PartsFor(int64_t n, int workers) {
  const int64_t wanted = n / kCellsPerPart;
  return static_cast<int>(std::clamp<int64_t>(wanted, 1, workers));
}

// A private copy of a tile for the neighbour searches of the marker pass: the same maps, sets,
// edges and components in the same order, with the same current map and set; only the number
// system is shared (read only). Links are followed by position, so nothing depends on indexes.
std::unique_ptr<CTile> CopyForSearch(const CTile& from) {
  auto copy = std::make_unique<CTile>();
  copy->Init();
  if (from.numberSystem) copy->AttachNumberSystem(from.numberSystem);
  copy->position = from.position;
  copy->boundaryDirty = from.boundaryDirty;
  std::vector<const CIfsMap*> mapsFrom;
  std::vector<CIfsMap*> mapsTo;
  CIfsMap** mapTail = &copy->maps;
  for (const CIfsMap* m = from.maps; m; m = m->next) {
    auto* c = new CIfsMap(*m);
    c->next = nullptr;
    *mapTail = c;
    mapTail = &c->next;
    mapsFrom.push_back(m);
    mapsTo.push_back(c);
    if (m == from.currentMap) copy->currentMap = c;
  }
  std::vector<const CIfsSet*> setsFrom;
  std::vector<CIfsSet*> setsTo;
  CIfsSet** setTail = &copy->sets;
  for (const CIfsSet* s = from.sets; s; s = s->next) {
    auto* c = new CIfsSet(*s);
    c->next = nullptr;
    c->edges = nullptr;
    c->component = nullptr;
    c->pathLink = nullptr;
    c->builderScratch = nullptr;
    *setTail = c;
    setTail = &c->next;
    setsFrom.push_back(s);
    setsTo.push_back(c);
    if (s == from.currentSet) copy->currentSet = c;
  }
  auto mapOf = [&](const CIfsMap* m) -> CIfsMap* {
    for (size_t i = 0; i < mapsFrom.size(); ++i)
      if (mapsFrom[i] == m) return mapsTo[i];
    return nullptr;
  };
  auto setOf = [&](const CIfsSet* s) -> CIfsSet* {
    for (size_t i = 0; i < setsFrom.size(); ++i)
      if (setsFrom[i] == s) return setsTo[i];
    return nullptr;
  };
  const int components = from.components ? from.componentCount : 0;
  if (components > 0) {
    copy->components = std::make_unique<CSetComponent[]>(static_cast<size_t>(components));
    copy->componentCount = components;
    for (int i = 0; i < components; ++i) {
      copy->components[static_cast<size_t>(i)] = from.components[static_cast<size_t>(i)];
      copy->components[static_cast<size_t>(i)].firstSet =
          setOf(from.components[static_cast<size_t>(i)].firstSet);
    }
  }
  for (size_t i = 0; i < setsFrom.size(); ++i) {
    const CIfsSet* s = setsFrom[i];
    CIfsSet* c = setsTo[i];
    const CSetComponent* base = from.components.get();
    if (s->component && base && s->component >= base && s->component < base + components)
      c->component = &copy->components[static_cast<size_t>(s->component - base)];
    CIfsEdge** edgeTail = &c->edges;
    for (const CIfsEdge* e = s->edges; e; e = e->next) {
      auto* edge = new CIfsEdge(*e);
      edge->next = nullptr;
      edge->map = mapOf(e->map);
      edge->target = setOf(e->target);
      *edgeTail = edge;
      edgeTail = &edge->next;
    }
  }
  return copy;
}

}  // namespace

// One thread's share of the neighbour searches: its own tile copy and builder.
struct CTileRenderer::MarkerWorker {
  std::unique_ptr<CTile> tile;
  CIfsMap* map = nullptr;
  CBoundaryBuilder builder;
};

// The neighbour searches of one marker pass. Worker 0 is the calling thread's.
struct CTileRenderer::MarkerPass {
  int count = 0;
  std::atomic<int> next{0};
  std::vector<std::unique_ptr<MarkerWorker>> workers;
  std::vector<std::thread> threads;
};

CTileRenderer::CTileRenderer() {
  CTile* tile = new CTile;
  tile->Init();
  tile->CreateFromCatalogue(3, 0);
  tiles = tile;
  currentTile = tile;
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

void CTileRenderer::BuildPalette() { BuildPalette(palette.data()); }

void CTileRenderer::BuildPalette(uint32_t* out) {
  static constexpr int kFixed[7][3] = {{200, 200, 200}, {0, 0, 255},   {255, 0, 0},  {0, 255, 0},
                                       {255, 255, 0},   {0, 255, 255}, {255, 0, 255}};
  int n = 0;
  for (const auto& c : kFixed) out[n++] = MakeRasterColour(c[0], c[1], c[2]);
  auto append = [&](int r, int g, int b) {
    if (n < kPaletteSize) out[n++] = MakeRasterColour(r, g, b);
  };
  for (int step = 128; step >= 1 && n < kPaletteSize; step /= 2) {
    const int count = 256 / step;
    for (int a = 0; a <= count && n < kPaletteSize; ++a) {
      for (int b = 0; b <= count && n < kPaletteSize; ++b) {
        if (a % 2 == 0 && b % 2 == 0) continue;
        const int u = std::min(a * step, 255);
        const int v = std::min(b * step, 255);
        append(255, u, v);
        if (u != 255) append(u, 255, v);
        if (v != 255) append(u, v, 255);
      }
    }
  }
}

// The product wraps modulo 2^64, a multiple of 2^40, so its low 40 bits are exact.
uint64_t CTileRenderer::NextJitterState(uint64_t state) {
  return (state * kJitterMultiplier) & kJitterMask;
}

int CTileRenderer::WorkerCount() const {
  if (workerThreads > 0) return std::min(workerThreads, kMaxWorkerThreads);
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores == 0) return 1;
  return static_cast<int>(std::min<unsigned>(cores, kMaxWorkerThreads));
}

double CTileRenderer::Threshold(int q) {
  if (q < 0) q = 0;
  if (q >= kQualityCount) q = kQualityCount - 1;
  return kQualityThresholds[q];
}

bool CTileRenderer::ResizeBuffers(int newWidth, int newHeight, bool force) {
  bool ok = newWidth >= 0 && newHeight >= 0;
  int64_t n = ok ? static_cast<int64_t>(newWidth) * newHeight : 0;
  // The slack must fit an int as well.
  if (n > static_cast<int64_t>(INT_MAX) / 4 * 3) ok = false;
  if (!ok) {
    newWidth = 0;
    newHeight = 0;
    n = 0;
  }
  if (newWidth != width || newHeight != height || n > cellCapacity || force) imageReady = false;
  if (n > cellCapacity || force) {
    cells.reset();
    cellCapacity = 0;
    if (n > 0) {
      const int64_t room = n + n / 3;
      cells.reset(new (std::nothrow) RenderCell[static_cast<size_t>(room)]);
      if (cells) {
        cellCapacity = static_cast<int>(room);
      } else {
        ok = false;
        newWidth = 0;
        newHeight = 0;
      }
    }
  }
  width = newWidth;
  height = newHeight;
  return ok;
}

void CTileRenderer::Render() {
  imageReady = false;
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
  RunParts(parts, [&](int k) {
    std::fill(grid + PartBegin(cellCount, parts, k), grid + PartBegin(cellCount, parts, k + 1),
              RenderCell{});
  });

  const double p = gridWidth / viewWidth;
  const double viewHeight = gridHeight * viewWidth / gridWidth;
  const double left = cx - viewWidth / 2;
  const double right = cx + viewWidth / 2;
  const double bottom = cy - viewHeight / 2;
  const double top = cy + viewHeight / 2;
  const double halfWidth = gridWidth / 2;
  const double halfHeight = gridHeight / 2;
  const int lastRow = gridHeight - 1;

  CRenderBox box;
  uint32_t counter = 0;
  uint32_t colour = palette[0];
  float red = static_cast<float>(RasterRed(colour));
  float green = static_cast<float>(RasterGreen(colour));
  float blue = static_cast<float>(RasterBlue(colour));
  uint64_t state = kJitterSeed;
  const double threshold = Threshold(quality);
  const int depth = colourDepth;
  const uint32_t* const colours = palette.data();
  int64_t samples = 0;
  int untilStopCheck = 0;

  RenderFrame frames[kRenderStackSize];
  frames[0].linear = CMatrix2::Identity();
  frames[0].translation = CVector2(0, 0);
  frames[0].scale = 1.0;
  frames[0].edge = nullptr;
  frames[0].set = start;
  int f = 0;

  for (;;) {
    if (--untilStopCheck < 0) {
      if (stopRequested.load(std::memory_order_relaxed)) return;
      untilStopCheck = kStopCheckInterval;
    }
    RenderFrame& frame = frames[f];
    const CIfsSet* set = frame.set;
    const CMatrix2& l = frame.linear;
    const double centreX = (l.a * set->centre.x + l.b * set->centre.y) + frame.translation.x;
    const double centreY = (l.c * set->centre.x + l.d * set->centre.y) + frame.translation.y;
    const double r = set->radius * frame.scale;
    const double rPixels = r * p;
    bool descend = false;
    if (rPixels < threshold) {
      const double u = static_cast<double>(state) * kJitterScale;
      state = (state * kJitterMultiplier) & kJitterMask;
      const double jitter = (u - 0.5) * rPixels * 1.5;
      const int column = RoundPixel(halfWidth + (centreX - cx) * p + jitter);
      const int row = RoundPixel(halfHeight - (centreY - cy) * p + jitter);
      ++samples;
      if (static_cast<unsigned>(column) < static_cast<unsigned>(gridWidth) &&
          static_cast<unsigned>(row) < static_cast<unsigned>(gridHeight)) {
        RenderCell& cell = grid[column + static_cast<int64_t>(lastRow - row) * gridWidth];
        ++cell.hits;
        cell.red += red;
        cell.green += green;
        cell.blue += blue;
      }
    } else if (centreX - r <= right && centreY - r <= top && centreX + r >= left &&
               centreY + r >= bottom && set->edges) {
      // A set without edges has no pieces to descend into: it ends here like a leaf.
      frame.edge = set->edges;
      descend = true;
    }
    if (!descend) {
      box.minX = std::min(box.minX, centreX - r);
      box.minY = std::min(box.minY, centreY - r);
      box.maxX = std::max(box.maxX, centreX + r);
      box.maxY = std::max(box.maxY, centreY + r);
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
    child.linear = Product(pl, map->geometry.m);
    const CVector2& mt = map->geometry.t;
    child.translation = CVector2((pl.a * mt.x + pl.b * mt.y) + parent.translation.x,
                                 (pl.c * mt.x + pl.d * mt.y) + parent.translation.y);
    child.scale = parent.scale * map->ratio;
    child.edge = nullptr;
    child.set = parent.edge->target;
    const uint32_t before = counter;
    if (depth == 1 && f == 0) {
      counter = static_cast<uint32_t>(map->index);
    } else if (depth >= 2 && f + 1 == depth) {
      ++counter;
    }
    if (counter != before) {
      colour = colours[counter % kPaletteSize];
      red = static_cast<float>(RasterRed(colour));
      green = static_cast<float>(RasterGreen(colour));
      blue = static_cast<float>(RasterBlue(colour));
    }
    if (f + 1 == kRenderStackSize - 1) break;
    ++f;
  }
  boundingBox = box;

  // Averages and hit statistics: cells are independent, and the integer sums of a part add up
  // to what one pass in cell order gives while they stay exact.
  int64_t covered = 0;
  double sum = 0.0;
  double sumSquares = 0.0;
  const int statParts = samples < kExactSampleBound ? parts : 1;
  if (statParts > 1) {
    int64_t partCovered[kMaxWorkerThreads] = {};
    uint64_t partSum[kMaxWorkerThreads] = {};
    uint64_t partSquares[kMaxWorkerThreads] = {};
    RunParts(statParts, [&](int k) {
      int64_t n = 0;
      uint64_t s = 0;
      uint64_t q = 0;
      const int64_t end = PartBegin(cellCount, statParts, k + 1);
      for (int64_t i = PartBegin(cellCount, statParts, k); i < end; ++i) {
        RenderCell& cell = grid[i];
        if (cell.hits == 0) continue;
        const float hits = static_cast<float>(cell.hits);
        cell.red /= hits;
        cell.green /= hits;
        cell.blue /= hits;
        ++n;
        s += cell.hits;
        q += static_cast<uint64_t>(cell.hits) * cell.hits;
      }
      partCovered[k] = n;
      partSum[k] = s;
      partSquares[k] = q;
    });
    uint64_t s = 0;
    uint64_t q = 0;
    for (int k = 0; k < statParts; ++k) {
      covered += partCovered[k];
      s += partSum[k];
      q += partSquares[k];
    }
    sum = static_cast<double>(s);
    sumSquares = static_cast<double>(q);
  } else {
    for (int64_t i = 0; i < cellCount; ++i) {
      RenderCell& cell = grid[i];
      if (cell.hits == 0) continue;
      const float hits = static_cast<float>(cell.hits);
      cell.red /= hits;
      cell.green /= hits;
      cell.blue /= hits;
      ++covered;
      const double h = static_cast<double>(cell.hits);
      sum += h;
      sumSquares += h * h;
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

bool CTileRenderer::ComposeImage(CRasterImage& raster) {
  if (!imageReady) return false;
  if (!raster.Resize(width, height)) return false;
  const int64_t cellCount = static_cast<int64_t>(width) * height;
  const RenderCell* grid = cells.get();
  uint32_t* pixels = raster.Pixels();
  const double b = brightness;
  const double weight = hitDeviation > 0.0 ? contrast / hitDeviation : 0.0;
  auto channel = [](double value) {
    const int v = TruncToInt32(value);
    return v < 0 ? 0 : (v > 255 ? 255 : v);
  };
  const bool shaded = hitDeviation > 0.0;
  const double mean = meanHits;
  // Every pixel depends on its own cell only.
  const int parts = PartsFor(cellCount, WorkerCount());
  RunParts(parts, [&](int k) {
    const int64_t end = PartBegin(cellCount, parts, k + 1);
    for (int64_t i = PartBegin(cellCount, parts, k); i < end; ++i) {
      const RenderCell& cell = grid[i];
      if (cell.hits == 0) {
        pixels[i] = 0;
        continue;
      }
      const double factor = shaded ? b + weight * (static_cast<double>(cell.hits) - mean) : b;
      const uint32_t rgb = MakeRasterColour(
          channel(factor * cell.red), channel(factor * cell.green), channel(factor * cell.blue));
      pixels[i] = (pixels[i] & 0xFF000000u) | rgb;
    }
  });
  if (!markers.enabled) return true;

  for (int i = 0; i < markers.Count(); ++i) {
    const DigitMarker& marker = markers[i];
    const uint32_t colour =
        marker.map ? palette[static_cast<uint32_t>(marker.map->index) % kPaletteSize] : 0u;
    if (marker.neighbours < 0) {
      raster.FillRect(marker.column, marker.row, 1, 1, colour);
    } else {
      raster.FillRect(ClampedPixel(static_cast<double>(marker.column) - 1.0),
                      ClampedPixel(static_cast<double>(marker.row) - 1.0), 3, 3, colour);
    }
  }

  const CTile* tile = currentTile;
  if (tile && tile->position.s > 0.0) {
    const double p = width / tile->position.s;
    const int length = std::max(ClampedPixel(p), 0);
    const int ox = width / 2 + ClampedPixel(-tile->position.x * p);
    const int oy = height / 2 + ClampedPixel(tile->position.y * p);
    raster.FillRect(ox, oy - length, 1, length, kOriginColour);
    raster.FillRect(ox, oy, length, 1, kOriginColour);
  }
  return true;
}

void CTileRenderer::UpdateDigitMarkers() {
  MarkerPass pass;
  StartMarkerPass(pass);
  FinishMarkerPass(pass);
}

// The pass one candidate after another on the tile itself, restoring its map at the end.
void CTileRenderer::UpdateDigitMarkersSequential() {
  CTile* tile = currentTile;
  CIfsMap* map = tile->currentMap;
  const CIfsMap saved = *map;
  for (int i = 0; i < markers.Count(); ++i) {
    DigitMarker& marker = markers[i];
    map->digit = marker.digit;
    tile->numberSystem->MapGeometry(*map);
    if (stopRequested.load(std::memory_order_relaxed)) break;
    if (tile->LocateSets()) marker.neighbours = boundaryBuilder.FindNeighbours(tile, tile->sets);
  }
  *map = saved;
  tile->LocateSets();
}

void CTileRenderer::StartMarkerPass(MarkerPass& pass) {
  CTile* tile = currentTile;
  if (!tile || !tile->numberSystem) return;
  ComputeMarkerPositions(tile, width, height);
  if (!tile->currentMap || markers.Count() == 0) return;
  const int threads = std::min(WorkerCount(), markers.Count());
  if (threads <= 1) {
    UpdateDigitMarkersSequential();
    return;
  }
  // Each search works on its own copy and builder; the builder's item limit is the one the
  // embedded builder would have searched with.
  const int itemLimit = boundaryBuilder.ItemLimit();
  for (int k = 0; k < threads; ++k) {
    auto worker = std::make_unique<MarkerWorker>();
    worker->tile = CopyForSearch(*tile);
    worker->map = worker->tile->currentMap;
    worker->builder.SetItemLimit(itemLimit);
    if (!worker->map) break;
    pass.workers.push_back(std::move(worker));
  }
  if (static_cast<int>(pass.workers.size()) < threads) {
    pass.workers.clear();
    UpdateDigitMarkersSequential();
    return;
  }
  pass.count = markers.Count();
  for (int k = 1; k < threads; ++k) {
    MarkerWorker* worker = pass.workers[static_cast<size_t>(k)].get();
    try {
      pass.threads.emplace_back([this, &pass, worker] { RunMarkerSearches(pass, *worker); });
    } catch (const std::system_error&) {
      break;  // the calling thread takes the rest
    }
  }
  // What the one-by-one pass leaves: the tile's own map, untouched here, located again.
  tile->LocateSets();
}

void CTileRenderer::RunMarkerSearches(MarkerPass& pass, MarkerWorker& worker) {
  CTile* tile = worker.tile.get();
  for (;;) {
    if (stopRequested.load(std::memory_order_relaxed)) return;
    const int i = pass.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= pass.count) return;
    DigitMarker& marker = markers[i];
    worker.map->digit = marker.digit;
    tile->numberSystem->MapGeometry(*worker.map);
    if (stopRequested.load(std::memory_order_relaxed)) return;
    if (tile->LocateSets()) marker.neighbours = worker.builder.FindNeighbours(tile, tile->sets);
  }
}

void CTileRenderer::FinishMarkerPass(MarkerPass& pass) {
  if (pass.workers.empty()) return;
  RunMarkerSearches(pass, *pass.workers[0]);
  for (std::thread& t : pass.threads) t.join();
  pass.threads.clear();
  // The copies release their hold on the shared number system here, on this thread.
  pass.workers.clear();
}

CBuildPassOutcome CTileRenderer::RunBuildPass(int code) {
  CBuildPassOutcome outcome;
  CTile* tile = currentTile;
  if (code == kBuildMapsMoved && tile) tile->LocateSets();
  MarkerPass pass;
  if (code == kBuildRelayout || (markers.enabled && markers.Count() == 0)) StartMarkerPass(pass);
  if (code == kBuildRebuild || code == kBuildMapsMoved || code == kBuildRelayout) {
    if (boundaryMode && tile) {
      outcome.boundaryBuilt = boundaryBuilder.Build(tile, tile->currentSet) != nullptr;
      if (tile->boundary) {
        outcome.hasDimension = true;
        outcome.dimension = tile->boundary->BoundaryDimension();
      }
    }
    Render();
  }
  FinishMarkerPass(pass);
  return outcome;
}

void CTileRenderer::ComputeMarkerPositions(CTile* tile, int gridWidth, int gridHeight) {
  if (!markers.enabled || gridWidth < 1 || gridHeight < 1) {
    markers.Clear();
    return;
  }
  if (!tile || !tile->numberSystem) return;
  markers.Clear();
  CIfsMap* map = tile->currentMap;
  const double viewWidth = tile->position.s;
  const double cx = tile->position.x;
  const double cy = tile->position.y;
  // Without a current map or a placed view there is nothing to place markers by.
  if (!map || !(viewWidth > 0.0) || !std::isfinite(viewWidth)) return;
  const double p = gridWidth / viewWidth;
  const double viewHeight = gridHeight * viewWidth / gridWidth;
  const int halfWidth = gridWidth / 2;
  const int halfHeight = gridHeight / 2;
  const CMatrix2 m = map->geometry.m;
  auto columnOf = [&](const CVector2& pos) { return TruncToInt32(halfWidth + (pos.x - cx) * p); };
  auto rowOf = [&](const CVector2& pos) { return TruncToInt32(halfHeight - (pos.y - cy) * p); };

  if (tile->IsExact()) {
    const CMatrix2& u = tile->numberSystem->basis;
    CMatrix2 q = m * u;
    q.Invert();  // a singular product keeps its adjugate
    const CVector2 centre = q * CVector2(cx, cy);
    const double centreX = RoundHalfAway(centre.x);
    const double centreY = RoundHalfAway(centre.y);
    const double r = 4.0 * std::max(LengthSquared(q * CVector2(viewWidth / 2, viewHeight / 2)),
                                    LengthSquared(q * CVector2(viewWidth / 2, -viewHeight / 2)));
    // An infinite bound (a view of astronomic width) leaves the other ends of the walk.
    if (!(r > 0.0)) return;
    // Beyond this ring no candidate can land in the grid (the window widened by a pixel, plus
    // the rounding of the centre), so leaving there changes nothing.
    const double margin = 1.0 / p;
    const double reach =
        std::sqrt(std::max(
            LengthSquared(q * CVector2(viewWidth / 2 + margin, viewHeight / 2 + margin)),
            LengthSquared(q * CVector2(viewWidth / 2 + margin, -viewHeight / 2 - margin)))) +
        2.0;
    const int ringLimit = reach < kMaxSpiralRing ? TruncToInt32(reach) + 1 : kMaxSpiralRing;
    static_assert(2 * kMaxSpiralRing + 1 < INT_MAX / 2, "spiral runs stay within int");
    auto visit = [&](int x, int y) {
      const CVector2 d(centreX + x, centreY + y);
      const CVector2 pos = m * (u * d);
      const int column = columnOf(pos);
      const int row = rowOf(pos);
      if (PixelInGrid(column, row, gridWidth, gridHeight)) {
        DigitMarker marker;
        marker.digit = d;
        marker.column = column;
        marker.row = row;
        marker.neighbours = -1;
        marker.map = map;
        markers.Append(marker);
      }
    };
    visit(0, 0);
    // Anticlockwise square spiral: runs of 1, 1, 2, 2, 3, 3 ... steps turning left each time.
    int x = 0;
    int y = 0;
    int dx = 1;
    int dy = 0;
    for (int run = 1; run <= 2 * ringLimit + 1; ++run) {
      if (markers.IsFull() || stopRequested.load(std::memory_order_relaxed)) return;
      for (int leg = 0; leg < 2; ++leg) {
        for (int s = 0; s < run; ++s) {
          x += dx;
          y += dy;
          if (static_cast<double>(x) * x + static_cast<double>(y) * y >= r) return;
          visit(x, y);
        }
        const int turn = dx;
        dx = -dy;
        dy = turn;
      }
    }
    return;
  }

  const CMatrix2& e = tile->numberSystem->expansion;
  for (CIfsMap* each = tile->maps; each && !markers.IsFull(); each = each->next) {
    DigitMarker marker;
    marker.digit = each->digit;
    markers.Append(marker);
  }
  int cursor = 0;
  for (int round = 0; round < kExpansionRounds; ++round) {
    for (CIfsMap* each = tile->maps; each; each = each->next) {
      const int end = markers.Count();
      for (int j = cursor; j < end && !markers.IsFull(); ++j) {
        const CVector2 ed = e * markers[j].digit;
        const CVector2 candidate(ed.x + each->digit.x, ed.y + each->digit.y);
        if (!std::isfinite(candidate.x) || !std::isfinite(candidate.y)) continue;
        // Only whether some marker lies closer than the spacing matters, not which one.
        bool crowded = false;
        for (int k = 0; k < markers.Count() && !crowded; ++k) {
          const CVector2& other = markers[k].digit;
          const double ddx = other.x - candidate.x;
          const double ddy = other.y - candidate.y;
          crowded = ddx * ddx + ddy * ddy < kMarkerSpacingSquared;
        }
        if (crowded) continue;
        DigitMarker marker;
        marker.digit = candidate;
        markers.Append(marker);
      }
      cursor = end;
    }
  }
  int kept = 0;
  for (int i = 0; i < markers.Count(); ++i) {
    DigitMarker marker = markers[i];
    const CVector2 pos = m * marker.digit;
    marker.column = columnOf(pos);
    marker.row = rowOf(pos);
    marker.neighbours = -1;
    marker.map = map;
    if (PixelInGrid(marker.column, marker.row, gridWidth, gridHeight)) markers[kept++] = marker;
  }
  markers.Truncate(kept);
}

DigitMarker* CTileRenderer::NearestMarker(int x, int y) {
  constexpr int64_t kMaxDelta = INT32_MAX;
  DigitMarker* best = nullptr;
  int64_t bestDistance = 0;
  for (int i = 0; i < markers.Count(); ++i) {
    // Clamped so that the sum of squares cannot overflow; no window is that wide.
    const int64_t dx =
        std::clamp<int64_t>(static_cast<int64_t>(markers[i].column) - x, -kMaxDelta, kMaxDelta);
    const int64_t dy =
        std::clamp<int64_t>(static_cast<int64_t>(markers[i].row) - y, -kMaxDelta, kMaxDelta);
    const int64_t d = dx * dx + dy * dy;
    if (!best || d < bestDistance) {
      best = &markers[i];
      bestDistance = d;
    }
  }
  return best;
}
