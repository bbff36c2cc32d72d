#pragma once
// The picture shown in the view: 32-bit pixels stored bottom-up, with a ready-filled bitmap
// header so that the window can copy it in one call.
#include <cstdint>
#include <memory>

// The 40-byte header of a device-independent bitmap, laid out as the window system reads it.
struct CBitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // positive: rows are stored bottom-up
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 32;
  uint32_t biCompression = 0;  // uncompressed, no colour table
  uint32_t biSizeImage = 0;    // bytes of pixel data
  int32_t biXPelsPerMeter = 3780;
  int32_t biYPelsPerMeter = 3780;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(CBitmapInfoHeader) == 40, "the bitmap header must be 40 bytes");

// One pixel word: byte 0 blue, byte 1 green, byte 2 red, byte 3 not used for colour.
constexpr uint32_t MakeRasterColour(int red, int green, int blue) {
  return (static_cast<uint32_t>(red & 0xFF) << 16) | (static_cast<uint32_t>(green & 0xFF) << 8) |
         static_cast<uint32_t>(blue & 0xFF);
}
constexpr int RasterRed(uint32_t word) { return static_cast<int>((word >> 16) & 0xFF); }
constexpr int RasterGreen(uint32_t word) { return static_cast<int>((word >> 8) & 0xFF); }
constexpr int RasterBlue(uint32_t word) { return static_cast<int>(word & 0xFF); }

class CRasterImage {
 public:
  CRasterImage() = default;
  CRasterImage(const CRasterImage&) = delete;
  CRasterImage& operator=(const CRasterImage&) = delete;

  // Grows the buffer only beyond its capacity (or when forced); contents are undefined for the
  // caller afterwards. Negative sizes, sizes whose byte count does not fit the header, and a
  // failed allocation leave an empty 0 x 0 raster and return false.
  bool Resize(int newWidth, int newHeight, bool force = false);
  void Release() { Resize(0, 0, true); }

  // Column x from the left, row y from the top. No bounds check.
  uint32_t* PixelAt(int x, int y) {
    return pixels.get() + x + static_cast<int64_t>(height - 1 - y) * width;
  }
  const uint32_t* PixelAt(int x, int y) const {
    return pixels.get() + x + static_cast<int64_t>(height - 1 - y) * width;
  }

  // Clipped to the raster on all four sides.
  void FillRect(int x, int y, int w, int h, uint32_t colour);

  const CBitmapInfoHeader* BitmapInfo() const { return &header; }

  // Buffer order: bottom row first.
  uint32_t* Pixels() { return pixels.get(); }
  const uint32_t* Pixels() const { return pixels.get(); }
  int Width() const { return width; }
  int Height() const { return height; }
  int Capacity() const { return capacity; }
  // Number of buffer allocations made so far.
  int AllocationCount() const { return allocationCount; }

 private:
  std::unique_ptr<uint32_t[]> pixels;
  int capacity = 0;
  int width = 0;
  int height = 0;
  CBitmapInfoHeader header;
  int allocationCount = 0;
};
