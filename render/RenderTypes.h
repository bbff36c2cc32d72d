#pragma once
// The types the renderer's parts share (the walk, the cell passes, random iteration, the
// markers): private to render/, so that its parts need not include the renderer's own header.
#include <cstdint>

#include "core/Matrix2.h"
#include "render/RenderLimits.h"

struct CIfsEdge;
struct CIfsSet;

// Average colour of the samples that fell into one pixel (sums until a render finishes).
struct RenderCell {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  uint32_t hits = 0;  // 32 bits so that no pixel wraps around
};

// One level of the traversal: the composed map down to a set.
struct RenderFrame {
  CMatrix2 linear;
  CVector2 translation;
  double scale = 1.0;
  CIfsEdge* edge = nullptr;  // the edge of `set` being followed, where a traversal keeps it here
  CIfsSet* set = nullptr;
};

struct CRenderBox {
  double minX = 1000000.0;
  double minY = 1000000.0;
  double maxX = -1000000.0;
  double maxY = -1000000.0;
};

constexpr int kRenderStackSize = 1000;
constexpr int kPaletteSize = 256;
// Pixel threshold of each quality and the name the panel shows for it.
extern const double kQualityThresholds[kQualityCount];
extern const char* const kQualityNames[kQualityCount];

// The jitter generator's state at the start of every render; see CTileRenderer::NextJitterState.
constexpr uint64_t kRenderJitterSeed = 0x243F6A8885ull;
