#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/NumericCast.h"
#include "render/RenderCells.h"
#include "render/TileRenderer.h"

const double kQualityThresholds[kQualityCount] = {4.0, 2.0, 1.0, 0.5, 0.25};
const char* const kQualityNames[kQualityCount] = {"Very Low", "Low", "Medium", "High", "Very High"};

using namespace tile_render;

namespace {

constexpr uint32_t kOriginColour = MakeRasterColour(128, 128, 128);

// Truncation of a pixel offset that may lie far outside any window; the clamp keeps sums with
// half a window size inside the int range and off-screen values off-screen.
int ClampedPixel(double v) {
  if (!(v > -1.0e9)) return -1000000000;
  if (v > 1.0e9) return 1000000000;
  return TruncToInt32(v);
}

// A marker's square: one pixel for a tile that is not valid, three by three otherwise.
struct MarkerSquare {
  int x, y, size;
};
MarkerSquare SquareOf(const DigitMarker& marker) {
  if (marker.neighbours < 0) return {marker.column, marker.row, 1};
  return {ClampedPixel(static_cast<double>(marker.column) - 1.0),
          ClampedPixel(static_cast<double>(marker.row) - 1.0), 3};
}

}  // namespace

void CTileRenderer::BuildPalette() { BuildPalette(palette.data()); }

void CTileRenderer::BuildPalette(uint32_t* out) {
  static constexpr int kFixed[7][3] = {{200, 200, 200}, {0, 0, 255},   {255, 0, 0},  {0, 255, 0},
                                       {255, 255, 0},   {0, 255, 255}, {255, 0, 255}};
  int n = 0;
  for (const auto& c : kFixed) out[n++] = MakeRasterColour(c[0], c[1], c[2]);
  auto append = [&](int r, int g, int b) {
    if (n < kPaletteSize) out[n++] = MakeRasterColour(r, g, b);
  };
  for (int step = 128; step >= 1 && n < kPaletteSize; step /= 2) {
    const int count = 256 / step;
    for (int a = 0; a <= count && n < kPaletteSize; ++a) {
      for (int b = 0; b <= count && n < kPaletteSize; ++b) {
        if (a % 2 == 0 && b % 2 == 0) continue;
        const int u = std::min(a * step, 255);
        const int v = std::min(b * step, 255);
        append(255, u, v);
        if (u != 255) append(u, 255, v);
        if (v != 255) append(u, v, 255);
      }
    }
  }
}

double CTileRenderer::Threshold(int q) {
  if (q < 0) q = 0;
  if (q >= kQualityCount) q = kQualityCount - 1;
  return kQualityThresholds[q];
}

bool CTileRenderer::ComposeImage(CRasterImage& raster) {
  if (!imageReady) return false;
  if (!raster.Resize(width, height)) return false;
  const int64_t cellCount = static_cast<int64_t>(width) * height;
  const RenderCell* grid = cells.get();
  uint32_t* pixels = raster.Pixels();
  const double b = brightness;
  const double weight = hitDeviation > 0.0 ? contrast / hitDeviation : 0.0;
#if !defined(__SSE2__)
  auto channel = [](double value) {
    const int v = TruncToInt32(value);
    return v < 0 ? 0 : (v > 255 ? 255 : v);
  };
#endif
  const bool shaded = hitDeviation > 0.0;
  const double mean = meanHits;
  // Every pixel depends on its own cell only. While the pool counts markers, a compose (from a
  // hook of the pass) keeps to the calling thread.
  const int workers = countingInPool ? 1 : WorkerCount();
  const int parts = PartsFor(cellCount, workers);
  const int* const spans = rowSpans.data();
  const int gridWidth = width;
  const bool drawMarkers = markers.enabled;
  const int markerCount = drawMarkers ? markers.Count() : 0;
  pool.Run(parts, workers, [&](int k) {
    const int begin = static_cast<int>(PartBegin(height, parts, k));
    const int end = static_cast<int>(PartBegin(height, parts, k + 1));
    for (int y = begin; y < end; ++y) {
      const RenderCell* cellLine = grid + static_cast<int64_t>(y) * gridWidth;
      uint32_t* line = pixels + static_cast<int64_t>(y) * gridWidth;
      // No sample reached the cells outside the row's span.
      const int first = std::min(spans[2 * y], gridWidth);
      const int last = spans[2 * y + 1];
      std::fill(line, line + first, 0u);
      for (int x = first; x <= last; ++x) {
        const RenderCell& cell = cellLine[x];
        const double factor = shaded ? b + weight * (static_cast<double>(cell.hits) - mean) : b;
#if defined(__SSE2__)
        // The same products and truncations two lanes at a time, and the clamp to 0 ... 255 by
        // saturating packs (a truncation's INT32_MIN goes to 0 as the scalar clamp sends it);
        // an empty cell is masked to black without a branch, as the tile's edge is ragged.
        static_assert(sizeof(RenderCell) == 16 && offsetof(RenderCell, hits) == 12);
        const __m128 sums = _mm_loadu_ps(&cell.red);
        const __m128 bgr = _mm_shuffle_ps(sums, sums, _MM_SHUFFLE(0, 0, 1, 2));
        const __m128d f = _mm_set1_pd(factor);
        const __m128i blueGreen = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(bgr), f));
        const __m128i red = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(bgr, bgr)), f));
        const __m128i words = _mm_unpacklo_epi64(blueGreen, red);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), words);
        const uint32_t rgb = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)) & 0x00FFFFFFu;
        const uint32_t keep = cell.hits == 0 ? 0u : 0xFFFFFFFFu;
        line[x] = ((line[x] & 0xFF000000u) | rgb) & keep;
#else
        if (cell.hits == 0) {
          line[x] = 0;
          continue;
        }
        const uint32_t rgb = MakeRasterColour(
            channel(factor * cell.red), channel(factor * cell.green), channel(factor * cell.blue));
        line[x] = (line[x] & 0xFF000000u) | rgb;
#endif
      }
      std::fill(line + std::max(last + 1, first), line + gridWidth, 0u);
    }
    // Each part draws, in list order, what of every marker falls in its rows: later markers
    // still cover earlier ones, and a new tile's thousands of markers cost the first picture
    // little more than the pixels under them. Every part scans the whole list, which the
    // render has pushed out of the caches: a serial pass to sort it by part cost more. The
    // raster's rows run bottom up.
    if (!drawMarkers) return;
    const int rowsFrom = height - end, rowsTo = height - begin;
    for (int i = 0; i < markerCount; ++i) {
      const DigitMarker& marker = markers[i];
      // A square spans the rows [row - 1, row + 2) at most.
      const int64_t row = marker.row;
      if (row + 1 < rowsFrom || row - 1 >= rowsTo) continue;
      const MarkerSquare square = SquareOf(marker);
      const int64_t top = std::max<int64_t>(square.y, rowsFrom);
      const int64_t bottom =
          std::min<int64_t>(static_cast<int64_t>(square.y) + square.size, rowsTo);
      if (top >= bottom) continue;
      const uint32_t colour =
          marker.map ? palette[static_cast<uint32_t>(marker.map->index) % kPaletteSize] : 0u;
      raster.FillRect(square.x, static_cast<int>(top), square.size, static_cast<int>(bottom - top),
                      colour);
    }
  });
  if (!drawMarkers) return true;

  const CTile* tile = currentTile;
  if (tile && tile->position.s > 0.0) {
    const double p = width / tile->position.s;
    const int length = std::max(ClampedPixel(p), 0);
    const int ox = width / 2 + ClampedPixel(-tile->position.x * p);
    const int oy = height / 2 + ClampedPixel(tile->position.y * p);
    raster.FillRect(ox, oy - length, 1, length, kOriginColour);
    raster.FillRect(ox, oy, length, 1, kOriginColour);
  }
  return true;
}
