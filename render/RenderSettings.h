#pragma once
// What a picture is drawn with, apart from the tile and the window: one value that the desktop's
// document keeps, the tool and the Python module fill from their options, and every pass reads.
#include "render/RenderLimits.h"

constexpr double kDefaultBrightness = 0.5;
constexpr double kDefaultContrast = 0.15;
constexpr double kFlatBrightness = 1.0;
constexpr double kFlatContrast = 0.0;

struct CRenderSettings {
  int quality = 2;  // index of kQualityThresholds; 2 is Medium
  int colourDepth = 1;
  double brightness = kDefaultBrightness;
  double contrast = kDefaultContrast;
  bool boundaryMode = false;  // draw the tile's boundary tile instead of the tile
  // Threads of the marker pass, the cell passes and the compose: 0 one per core (at most
  // kMaxWorkerThreads), 1 everything on the calling thread. Results do not depend on it.
  int workerThreads = 0;

  bool operator==(const CRenderSettings&) const = default;
};
