// Every tile Open yields, through what the program does with it: analysis, the boundary and its
// dimension, every save format and a small render.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/BoundaryBuilder.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"
#include "fuzz/FuzzLimits.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"

namespace {

// Small inputs keep the runs fast; the reader alone is fuzzed on inputs of every size.
constexpr size_t kMaxPipelineBytes = 65536;
constexpr size_t kMaxPipelineTiles = 8;

void RunTile(CTileRenderer& renderer, std::unique_ptr<CTile> owned) {
  CTile* tile = owned.release();
  renderer.FreeTiles();
  renderer.tiles = tile;
  renderer.currentTile = tile;

  tile->Analyse();
  tile->LocateSets();
  if (renderer.boundaryBuilder.Build(tile, tile->currentSet) && tile->boundary) {
    const double dimension = tile->boundary->BoundaryDimension();
    (void)dimension;
    for (SaveFormat format : kSaveFormats) GetIfsText(*tile->boundary, format);
  }
  for (SaveFormat format : kSaveFormats) GetIfsText(*tile, format);

  renderer.quality = 0;
  // A deep zoom into an overlapping system costs exponentially many pieces (a stoppable render
  // in the program); the tile's own full view keeps every run short.
  tile->position.s = -1.0;
  tile->LocateSets();
  for (int boundary = 0; boundary < 2; ++boundary) {
    renderer.boundaryMode = boundary != 0;
    if (renderer.boundaryMode && !tile->boundary) break;
    renderer.Render();
    CRasterImage raster;
    renderer.ComposeImage(raster);
  }
  renderer.boundaryMode = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxPipelineBytes) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(text);
  CTileRenderer renderer;
  if (!renderer.ResizeBuffers(64, 48)) std::abort();
  size_t count = 0;
  for (auto& tile : tiles) {
    if (++count > kMaxPipelineTiles) break;
    RunTile(renderer, std::move(tile));
  }
  renderer.FreeTiles();
  return 0;
}
