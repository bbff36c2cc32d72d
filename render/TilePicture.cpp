#include "render/TilePicture.h"

#include "core/Tile.h"

CTilePicture DrawTilePicture(CTile& tile, const CRenderSettings& settings, int width, int height,
                             bool markers, CRasterImage& raster) {
  CTilePicture picture;
  CTileRenderer renderer;
  renderer.UseSettings(settings);
  renderer.markers.enabled = markers;
  if (!renderer.ResizeBuffers(width, height)) {
    picture.stop = PictureStop::kNoWindow;
    return picture;
  }
  renderer.markers.Clear();
  picture.outcome = renderer.RunBuildPass(kBuildRelayout, &tile, settings);
  CBuildPassOutcome& outcome = picture.outcome;
  picture.failure = outcome.failure;
  picture.markerNote = outcome.markerNote;
  picture.dimensionReason = outcome.dimensionReason;
  outcome.failure = "";
  outcome.markerNote = "";
  outcome.dimensionReason = "";
  picture.drawnAtAll = renderer.imageReady;
  if (!renderer.ComposeImage(raster)) picture.stop = PictureStop::kNotComposed;
  // The renderer goes before the tile: it holds nothing of it past the call.
  renderer.ReturnTile();
  return picture;
}
