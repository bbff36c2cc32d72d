#pragma once
// The one picture of a tile that Export Picture, quiltor-cli render and the Python module's
// Tile.render write: the view's first build for a window of that size (digit markers, the
// boundary in boundary mode, the walk, the markers' counts), then the compose.
#include <string>

#include "render/RasterImage.h"
#include "render/RenderSettings.h"
#include "render/TileRenderer.h"

class CTile;

enum class PictureStop {
  kNone,         // the raster holds the picture
  kNoWindow,     // the cells of the window could not be had
  kNotComposed,  // the pass left nothing to compose (drawnAtAll says whether it drew)
};

struct CTilePicture {
  // The pass's facts; its texts, which live in the renderer, are copied below and cleared here.
  CBuildPassOutcome outcome;
  std::string failure;
  std::string markerNote;
  std::string dimensionReason;
  PictureStop stop = PictureStop::kNone;
  // The pass drew: a compose that failed then failed for want of memory.
  bool drawnAtAll = false;
  // The markers whose counts the pass searched after the picture, and the seconds that took
  // (-1 where none were searched): quiltor-cli says so.
  int markersCounted = 0;
  double countSeconds = -1;
};

// Draws the tile (lent for the call; its sets are located, its boundary built in boundary mode)
// with those settings into raster (width x height, bottom-up), with the digit markers and the
// origin mark where markers is true; the raster is untouched unless stop is kNone. The front ends
// check the window against WindowFits first where they limit it, and turn the outcome into their
// own messages.
CTilePicture DrawTilePicture(CTile& tile, const CRenderSettings& settings, int width, int height,
                             bool markers, CRasterImage& raster);
