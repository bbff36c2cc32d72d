/*
 * Draws one tile with a renderer that lives only for this call: the cell grid is sized first, one
 * build pass then runs on the lent tile, and the compose reads the cells that pass left.
 */
#include "render/TilePicture.h"

#include <chrono>

#include "core/Tile.h"

CTilePicture DrawTilePicture(CTile& tile, const CRenderSettings& settings, int width, int height,
                             bool markers, CRasterImage& raster) {
  CTilePicture picture;
  CTileRenderer renderer;
  renderer.UseSettings(settings);
  renderer.markers.enabled = markers;
  // The tile is not lent yet, so this exit has nothing to return.
  if (!renderer.ResizeBuffers(width, height)) {
    picture.stop = PictureStop::kNoWindow;
    return picture;
  }
  renderer.markers.Clear();
  using Clock = std::chrono::steady_clock;
  Clock::time_point pictured{};
  CBuildPassHooks hooks;
  // Runs only when the cells hold a complete picture; a time point still at its default means none
  // was drawn.
  hooks.pictureReady = [&pictured](const CBuildPassOutcome&) { pictured = Clock::now(); };
  picture.outcome = renderer.RunBuildPass(kBuildRelayout, &tile, settings, &hooks);
  if (markers && renderer.markers.Count() > 0 && pictured != Clock::time_point{}) {
    picture.markersCounted = renderer.markers.Count();
    picture.countSeconds = std::chrono::duration<double>(Clock::now() - pictured).count();
  }
  CBuildPassOutcome& outcome = picture.outcome;
  picture.failure = outcome.failure;
  picture.markerNote = outcome.markerNote;
  picture.dimensionReason = outcome.dimensionReason;
  // The outcome outlives the renderer, whose buffers these pointers may lead into; literals stay
  // valid.
  outcome.failure = "";
  outcome.markerNote = "";
  outcome.dimensionReason = "";
  picture.drawnAtAll = renderer.imageReady;
  if (!renderer.ComposeImage(raster)) picture.stop = PictureStop::kNotComposed;
  // The renderer goes before the tile: it holds nothing of it past the call.
  renderer.ReturnTile();
  return picture;
}
