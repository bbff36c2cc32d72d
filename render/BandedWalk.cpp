#include "render/BandedWalk.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>

#include "render/SubtreeCounter.h"

namespace tile_render {
namespace {

// Bands of rows per thread, taken by whichever thread is free: a thread held up by a dense band
// is made up for by the others.
constexpr int kBandsPerThread = 4;
// Each band walks the top of the tree and the edges of its neighbours again: beyond this many,
// that costs more than the finer shares save.
constexpr int kMaxBands = 16;

// The skip of a walk that plots only a band of rows: a piece none of whose leaves can land in the
// band is counted instead of walked. Leaf centres lie within the piece's hull, at most
// reach[level] times its radius (see BandReach), and a sample within 0.75 of its leaf's radius of
// that; the limits carry a threshold and a pixel of margin.
class CBandSkip {
 public:
  CBandSkip(const double* reach, CSubtreeCounter& counter, double yBottom, double yTop)
      : reach(reach), counter(&counter), yBottom(yBottom), yTop(yTop) {}

  SkipOutcome operator()(const WalkPiece& piece, int level, double centreY, double r,
                         SubtreeCount& skipped) const {
    const double extent = r * reach[level];
    const double slack = 1e-9 * (std::fabs(centreY) + extent);
    if (!(centreY - extent - slack > yTop || centreY + extent + slack < yBottom))
      return SkipOutcome::kWalk;
    if (!counter->Count(piece.Frame(), level, skipped))
      return SkipOutcome::kSkipped;  // stopping anyway
    if (skipped.stackFull) return SkipOutcome::kStackFull;
    return SkipOutcome::kSkipped;
  }

 private:
  const double* reach;
  CSubtreeCounter* counter;
  double yBottom;
  double yTop;
};

// For each level, a factor that bounds a piece's hull by its radius: the hull is H(s) |L| and
// |L| <= scale Q^level, where Q is the largest |m| / sqrt|det m| of the maps, so the factor is
// max H(s) / radius(s) times Q^level (enlarged for rounding). False when no factor is finite at
// the root (a set of radius 0, a singular map).
bool BandReach(const std::unordered_map<const CIfsSet*, double>& hulls, double* reach) {
  double k = 0.0;
  double q = 1.0;
  for (const auto& [set, hull] : hulls) {
    if (!(set->radius > 0.0)) return false;
    k = std::max(k, hull / set->radius);
    for (const CIfsEdge* e = set->edges; e; e = e->next) {
      if (!(e->map->ratio > 0.0)) return false;
      q = std::max(q, NormBound(e->map->geometry.m) / e->map->ratio);
    }
  }
  double factor = k * (1.0 + 1e-9);
  if (!std::isfinite(factor) || !std::isfinite(q)) return false;
  for (int level = 0; level < kRenderStackSize; ++level) {
    reach[level] = factor;
    factor = std::isfinite(factor) ? factor * q * (1.0 + 1e-15) : HUGE_VAL;
  }
  return true;
}

// Whether a band skips most of what it does not plot: a piece is skipped only when its reach, at
// the level of the walk's leaves, stays below a quarter of a band's rows. Maps that stretch make
// the reach grow with the level (Q > 1), and every band would walk most of the tree.
bool BandsSkipWell(const WalkView& v, const std::unordered_map<const CIfsSet*, double>& hulls,
                   const double* reach, int bandRows) {
  double radius = 0.0, ratio = 0.0;
  for (const auto& [set, hull] : hulls) {
    radius = std::max(radius, set->radius);
    for (const CIfsEdge* e = set->edges; e; e = e->next) ratio = std::max(ratio, e->map->ratio);
  }
  // The deepest leaves: the largest radius shrinking by the largest ratio.
  int level = 0;
  for (double pixels = radius * v.p; pixels >= v.threshold && level < kRenderStackSize - 1;
       pixels *= ratio)
    ++level;
  return v.threshold * reach[level] < 0.25 * bandRows;
}

// First row of each band and the end, bands + 1 values: equal shares of the hits of the last
// render when it had this height, else of the rows.
std::vector<int> BandRows(const std::vector<int64_t>& rowHits, int gridHeight, int bands) {
  std::vector<int> first(static_cast<size_t>(bands) + 1, gridHeight);
  first[0] = 0;
  int64_t total = 0;
  const bool weighted = static_cast<int>(rowHits.size()) == gridHeight;
  if (weighted)
    for (int64_t h : rowHits) total += h + 1;
  if (!weighted || total <= gridHeight) {
    for (int k = 1; k < bands; ++k)
      first[static_cast<size_t>(k)] = static_cast<int>(PartBegin(gridHeight, bands, k));
    return first;
  }
  // Rows top-down, as the walk numbers them; rowHits is by stored row.
  int k = 1;
  int64_t sum = 0;
  for (int row = 0; row < gridHeight && k < bands; ++row) {
    sum += rowHits[static_cast<size_t>(gridHeight - 1 - row)] + 1;
    while (k < bands && sum * bands >= total * k) first[static_cast<size_t>(k++)] = row + 1;
  }
  return first;
}

}  // namespace

// The walk of a render on several threads with the result of the walk on one. The rows are cut
// into bands; each band walks the whole tree in walk order but plots only its own rows and counts
// (mostly looks up, see CSubtreeCounter) the subtrees that cannot reach them, so every leaf it
// plots has the jitter and colour of the walk on one thread, and every cell, written by one band
// only, sums its colours in the same order. A band clears its rows before it walks (cleared) and,
// below the exact bound, averages them after (hits). The bands must all end on the same leaf
// count, jitter and colour counter; if not, or if the stack fills, the cells are cleared again and
// false is returned, as when the tree does not allow bands (no hull bounds it, a grid too low).
// False with stopped when stopRequested ended it, the cells then holding part of the walk (their
// row spans tell the next render what to clear).
bool WalkInBands(const WalkView& v, CIfsSet* start, const SetHullMap& hulls, int threads,
                 CWorkerPool& pool, CRenderScratch& scratch, const CCellRows& rows, int gridHeight,
                 WalkState& total, bool& stopped, bool& cleared, CHitSums& hits, int& bandCount) {
  stopped = false;
  bandCount = 1;
  cleared = false;
  hits = CHitSums{};
  const int gridWidth = rows.gridWidth;
  if (threads < kMinWalkThreads || gridWidth < 1) return false;
  const int bands = std::min({gridHeight / kMinBandRows, kBandsPerThread * threads, kMaxBands});
  if (bands < 2) return false;
  if (hulls.empty()) return false;
  std::vector<double>& reach = scratch.reach;
  reach.resize(kRenderStackSize);
  if (!BandReach(hulls, reach.data())) return false;
  if (!BandsSkipWell(v, hulls, reach.data(), gridHeight / bands)) return false;
  const std::vector<int> firstRow = BandRows(scratch.rowHits, gridHeight, bands);
  scratch.rowHits.resize(static_cast<size_t>(gridHeight));
  int64_t* const rowHits = scratch.rowHits.data();

  struct BandWalk {
    WalkState state;
    WalkEnd end = WalkEnd::kDone;
    CHitSums hits;
  };
  std::vector<BandWalk> walks(static_cast<size_t>(bands));
  auto walkBand = [&](int k) {
    const int lo = firstRow[static_cast<size_t>(k)];
    const int hi = firstRow[static_cast<size_t>(k) + 1];
    // Stored rows are bottom-up.
    const int storedFrom = gridHeight - hi;
    const int storedTo = gridHeight - lo;
    rows.Clear(storedFrom, storedTo);
    const double margin = 1.0 + v.threshold;
    const double yTop = k == 0 ? HUGE_VAL : v.cy + (v.halfHeight - lo + margin) / v.p;
    const double yBottom = k == bands - 1 ? -HUGE_VAL : v.cy + (v.halfHeight - hi - margin) / v.p;
    CSubtreeCounter counter(v, hulls);
    const CBandSkip skip(reach.data(), counter, yBottom, yTop);
    CCellWriter writer(rows.grid, rows.spans, gridWidth);
    auto plot = [&](int column, int row, uint32_t, float red, float green, float blue) {
      if (row >= lo && row < hi) writer.Add(column, gridHeight - 1 - row, red, green, blue);
    };
    // A state of its own, away from the other bands' cache lines.
    WalkState state;
    const WalkEnd end = Walk<true>(v, RootFrame(start), 0, state, plot, skip);
    writer.Flush();
    BandWalk& walk = walks[static_cast<size_t>(k)];
    walk.state = state;
    walk.end = end;
    // Every band counts all the leaves; below the exact bound the statistics of its rows can be
    // added up later in any order.
    if (end == WalkEnd::kDone && state.leaves < kExactSampleBound) {
      CHitSums sums;
      rows.Average(storedFrom, storedTo, rowHits, sums.covered, sums.sum, sums.squares);
      sums.done = true;
      walk.hits = sums;
    }
  };
  // Every thread walks bands while there are any.
  std::atomic<int> nextBand{0};
  pool.Run(threads, threads, [&](int) {
    for (int k = nextBand.fetch_add(1, std::memory_order_relaxed); k < bands;
         k = nextBand.fetch_add(1, std::memory_order_relaxed))
      walkBand(k);
  });
  // Every band has cleared its rows, whatever happened after.
  cleared = true;
  if (v.stop->load(std::memory_order_relaxed)) {
    stopped = true;
    return false;
  }
  const WalkState& first = walks[0].state;
  bool agree = true;
  bool averaged = true;
  total = WalkState{};
  for (const BandWalk& walk : walks) {
    const WalkState& s = walk.state;
    // At colour depth 1 the counter is set, not counted, so a band that counts the root instead
    // of walking it ends on another value with the same walk.
    agree = agree && walk.end == WalkEnd::kDone && s.leaves == first.leaves &&
            s.jitter == first.jitter && s.levelPushes == first.levelPushes &&
            (v.depth == 1 || s.counter == first.counter);
    averaged = averaged && walk.hits.done;
    total.box.minX = std::min(total.box.minX, s.box.minX);
    total.box.minY = std::min(total.box.minY, s.box.minY);
    total.box.maxX = std::max(total.box.maxX, s.box.maxX);
    total.box.maxY = std::max(total.box.maxY, s.box.maxY);
  }
  if (!agree || (!averaged && first.leaves < kExactSampleBound)) {
    // Cells averaged by some bands but not others cannot be told apart: cleared, not kept.
    const CCellRows written{rows.grid, rows.spans, gridWidth, false};
    written.Clear(0, gridHeight);
    return false;
  }
  if (averaged) {
    hits.done = true;
    for (const BandWalk& walk : walks) {
      hits.covered += walk.hits.covered;
      hits.sum += walk.hits.sum;
      hits.squares += walk.hits.squares;
    }
  }
  total.leaves = first.leaves;
  total.levelPushes = first.levelPushes;
  total.jitter = first.jitter;
  total.counter = first.counter;
  bandCount = bands;
  return true;
}

}  // namespace tile_render
