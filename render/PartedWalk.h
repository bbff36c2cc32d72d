#pragma once
// The walk of a render shared out over threads by pieces of the tree, with the result of the walk
// on one thread.
#include "render/BandedWalk.h"

namespace tile_render {

// The tree is cut into pieces, counted and walked side by side, their samples kept and written
// band by band in walk order (see the definition). False when the tree does not allow it or the
// pieces disagree with their counts (the cells are then as the last render left them, or clear
// when cleared), or with stopped when stopRequested ended it.
bool WalkInParts(const WalkView& v, CIfsSet* start, const SetHullMap& hulls, int threads,
                 CWorkerPool& pool, CRenderScratch& scratch, const CCellRows& rows, int gridHeight,
                 WalkState& total, bool& stopped, bool& cleared, CHitSums& hits, int& bandCount,
                 int& pieceCount);

}  // namespace tile_render
