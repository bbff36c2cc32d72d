#pragma once
// Bounds every front end puts on what it asks of the renderer.
constexpr int kQualityCount = 5;
constexpr int kMaxColourDepth = 8;
// Threads a pass uses at most, the calling one included.
constexpr int kMaxWorkerThreads = 8;

// A picture's window: far beyond any screen, and within memory for the cells and the raster.
constexpr int kMaxWindowSide = 32767;
constexpr long long kMaxWindowPixels = 1LL << 26;

constexpr bool WindowFits(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxWindowSide && height <= kMaxWindowSide &&
         static_cast<long long>(width) * height <= kMaxWindowPixels;
}
