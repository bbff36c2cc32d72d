#pragma once
// The digit markers' neighbour searches: what one thread keeps for them.
#include <memory>

#include "core/BoundaryBuilder.h"
#include "core/Tile.h"
#include "render/TileRenderer.h"

// One thread's share of the neighbour searches: its own tile copy and builder. The builder is
// kept from pass to pass, so that its pools are grown once.
struct CTileRenderer::MarkerWorker {
  std::unique_ptr<CTile> tile;
  CIfsMap* map = nullptr;
  CBoundaryBuilder builder;
};
