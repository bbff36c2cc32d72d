#pragma once
// The walk of a render shared out over threads in bands of rows, with the result of the walk on
// one thread.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "render/RenderCells.h"
#include "render/Walk.h"
#include "render/WorkerPool.h"

// What a render keeps for the next one: where its samples fell, to place the bands, and buffers
// that would cost page faults to make again.
struct CRenderScratch {
  std::vector<int64_t> rowHits;             // by stored row
  std::vector<double> reach;                // by level, see BandReach
  std::vector<uint64_t> sums;               // of random iteration, two lanes per cell
  std::vector<std::vector<uint64_t>> kept;  // of WalkInParts, per thread and band
};

namespace tile_render {

// Below two threads a render is walked once; below two bands of this many rows, too.
constexpr int kMinWalkThreads = 2;
constexpr int kMinBandRows = 8;

// The set hulls of a render, see SetHulls.
using SetHullMap = std::unordered_map<const CIfsSet*, double>;

// The rows are cut into bands; each band walks the whole tree in walk order but plots only its
// own rows (see the definition). False when the tree does not allow bands or they disagree (the
// cells are then clear), or with stopped when stopRequested ended it.
bool WalkInBands(const WalkView& v, CIfsSet* start, const SetHullMap& hulls, int threads,
                 CWorkerPool& pool, CRenderScratch& scratch, const CCellRows& rows, int gridHeight,
                 WalkState& total, bool& stopped, bool& cleared, CHitSums& hits, int& bandCount);

}  // namespace tile_render
