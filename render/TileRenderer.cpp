#include "render/TileRenderer.h"

const double kQualityThresholds[kQualityCount] = {4.0, 2.0, 1.0, 0.5, 0.25};
const char* const kQualityNames[kQualityCount] = {"Very Low", "Low", "Medium", "High", "Very High"};

CTileRenderer::CTileRenderer() { BuildPalette(); }

CTileRenderer::~CTileRenderer() { FreeTiles(); }

void CTileRenderer::FreeTiles() {
  CTile* tile = tiles;
  while (tile) {
    CTile* next = tile->next;
    delete tile;
    tile = next;
  }
  tiles = nullptr;
  currentTile = nullptr;
}

void CTileRenderer::BuildPalette() { BuildPalette(palette.data()); }

void CTileRenderer::BuildPalette(uint32_t* out) {
  for (int i = 0; i < kPaletteSize; ++i) out[i] = 0;
}

double CTileRenderer::Threshold(int q) {
  if (q < 0) q = 0;
  if (q >= kQualityCount) q = kQualityCount - 1;
  return kQualityThresholds[q];
}

bool CTileRenderer::ResizeBuffers(int, int, bool) { return false; }

void CTileRenderer::Render() { imageReady = false; }

bool CTileRenderer::ComposeImage(CRasterImage&) { return false; }

void CTileRenderer::UpdateDigitMarkers() {}

void CTileRenderer::ComputeMarkerPositions(CTile*, int, int) { markers.Clear(); }

DigitMarker* CTileRenderer::NearestMarker(int, int) { return nullptr; }
