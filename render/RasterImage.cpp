#include "render/RasterImage.h"

#include <algorithm>
#include <climits>
#include <new>

bool CRasterImage::Resize(int newWidth, int newHeight, bool force) {
  bool ok = newWidth >= 0 && newHeight >= 0;
  int64_t n = ok ? static_cast<int64_t>(newWidth) * newHeight : 0;
  // The header states the byte count in 32 bits.
  if (n > UINT32_MAX / 4 || n > INT_MAX) ok = false;
  if (!ok) {
    newWidth = 0;
    newHeight = 0;
    n = 0;
  }
  if (n > capacity || force) {
    pixels.reset();
    capacity = 0;
    if (n > 0) {
      // Zero-filled so that the unused fourth byte of every word is defined.
      pixels.reset(new (std::nothrow) uint32_t[static_cast<size_t>(n)]());
      if (pixels) {
        capacity = static_cast<int>(n);
        ++allocationCount;
      } else {
        ok = false;
        newWidth = 0;
        newHeight = 0;
        n = 0;
      }
    }
  }
  width = newWidth;
  height = newHeight;
  header.biWidth = width;
  header.biHeight = height;
  header.biSizeImage = static_cast<uint32_t>(n) * 4u;
  return ok;
}

void CRasterImage::FillRect(int x, int y, int w, int h, uint32_t colour) {
  if (w <= 0 || h <= 0 || !pixels) return;
  const int64_t left = std::max<int64_t>(x, 0);
  const int64_t top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + w, width);
  const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + h, height);
  // A rectangle wholly beside or above or below the raster leaves it untouched.
  if (left >= right || top >= bottom) return;
  for (int64_t row = top; row < bottom; ++row) {
    uint32_t* line = PixelAt(0, static_cast<int>(row));
    std::fill(line + left, line + right, colour);
  }
}
