#pragma once
// Pictures of systems whose walk to pixel size has no end worth waiting for (maps that overlap
// heavily): whether the walk stays within a budget of leaves, and the picture drawn by random
// iteration instead.
#include <cstdint>
#include <vector>

#include "render/RenderCells.h"
#include "render/Walk.h"
#include "render/WorkerPool.h"

namespace tile_render {

// Leaves the walk may have on a grid at a threshold: 256 per pixel at the Medium threshold, in
// proportion to the walk's own density (the inverse square of the threshold) at the others. A
// tile's walk stays far below it; a system of maps that overlap passes it within a few levels.
int64_t WalkLeafBudget(int gridWidth, int gridHeight, double threshold);

// Whether the walk of v from start has at most budget leaves: at once where a bound on the
// leaves proves it, otherwise counted (memoised) until the count ends or passes the budget.
// stopped when stopRequested ended the count.
bool WalkWithinBudget(const WalkView& v, CIfsSet* start, int64_t budget, bool& stopped);

// Samples that random iteration draws per pixel of the grid, by quality.
int64_t RandomSamplesPerPixel(int quality);

// Draws the attractor of start into the cells by random iteration: each sample descends from the
// start set along edges chosen at random, weighted as the Fractint export weights the maps
// (rate^power, times the weight of the set it leads to; by the area a map keeps where no rate
// is known), until its piece is smaller than half a pixel, and its centre is the sample. Pieces
// take the colours of the walk: palette 0, the first map's, or the place of their piece at the
// colour depth among all pieces of that level. The samples come from a seeded generator in
// fixed chunks and are added as integers, so the picture does not depend on the threads. The
// cells are cleared first and hold sums and hits after; total gets the samples as leaves and
// the box. False with stopped when stopRequested ended it.
bool DrawByRandomIteration(const WalkView& v, CIfsSet* start, int64_t samples, int threads,
                           CWorkerPool& pool, const CCellRows& rows, int gridHeight,
                           std::vector<uint64_t>& scratch, WalkState& total, bool& stopped);

}  // namespace tile_render
