// The raster: bitmap header, bottom-up addressing, growth without shrinking, clipped fills.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "render/RasterImage.h"

namespace {

// Pixels (x, y) of a raster that hold the colour.
std::set<std::pair<int, int>> PixelsOfColour(const CRasterImage& raster, uint32_t colour) {
  std::set<std::pair<int, int>> out;
  for (int y = 0; y < raster.Height(); ++y) {
    for (int x = 0; x < raster.Width(); ++x) {
      // PixelAt takes y from the top, so the set holds picture coordinates whatever the row order
      // in memory, and set equality ignores the scan order.
      if (*raster.PixelAt(x, y) == colour) out.insert({x, y});
    }
  }
  return out;
}

// Sets each pixel through PixelAt instead of FillRect, so the fill tests don't prepare their
// background with the function they check.
void Clear(CRasterImage& raster) {
  for (int y = 0; y < raster.Height(); ++y) {
    for (int x = 0; x < raster.Width(); ++x) *raster.PixelAt(x, y) = 0;
  }
}

TEST(RasterHeader, ConstructionFillsTheFixedFields) {
  CRasterImage raster;
  const CBitmapInfoHeader* h = raster.BitmapInfo();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(sizeof(*h), 40u);
  EXPECT_EQ(h->biSize, 40u);
  EXPECT_EQ(h->biWidth, 0);
  EXPECT_EQ(h->biHeight, 0);
  EXPECT_EQ(h->biPlanes, 1);
  EXPECT_EQ(h->biBitCount, 32);
  EXPECT_EQ(h->biCompression, 0u);
  EXPECT_EQ(h->biSizeImage, 0u);
  // 3780 pixels per metre is about 96 per inch (3780 * 0.0254 = 96.01).
  EXPECT_EQ(h->biXPelsPerMeter, 3780);
  EXPECT_EQ(h->biYPelsPerMeter, 3780);
  EXPECT_EQ(h->biClrUsed, 0u);
  EXPECT_EQ(h->biClrImportant, 0u);
  EXPECT_EQ(raster.Pixels(), nullptr);
  EXPECT_EQ(raster.Capacity(), 0);
}

TEST(RasterHeader, LayoutIsThatOfTheWindowSystemHeader) {
  CRasterImage raster;
  // Width and height differ so that swapped fields would show up at offsets 4 and 8.
  raster.Resize(7, 5);
  unsigned char bytes[40];
  std::memcpy(bytes, raster.BitmapInfo(), 40);
  // Joins four bytes, lowest first, so the check doesn't depend on the host's byte order. The
  // casts come before the shifts because a byte of 128 or more shifted by 24 as an int would reach
  // the sign bit.
  auto u32 = [&](int at) {
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
  };
  auto u16 = [&](int at) { return bytes[at] | (bytes[at + 1] << 8); };
  EXPECT_EQ(u32(0), 40u);
  EXPECT_EQ(u32(4), 7u);
  EXPECT_EQ(u32(8), 5u);
  EXPECT_EQ(u16(12), 1);
  EXPECT_EQ(u16(14), 32);
  EXPECT_EQ(u32(16), 0u);
  EXPECT_EQ(u32(20), 7u * 5u * 4u);
  EXPECT_EQ(u32(24), 3780u);
  EXPECT_EQ(u32(28), 3780u);
  EXPECT_EQ(u32(32), 0u);
  EXPECT_EQ(u32(36), 0u);
}

TEST(RasterResize, ZeroSizeAllocatesNothingAndKeepsAValidHeader) {
  CRasterImage raster;
  EXPECT_TRUE(raster.Resize(0, 0));
  EXPECT_EQ(raster.Pixels(), nullptr);
  EXPECT_EQ(raster.AllocationCount(), 0);
  EXPECT_EQ(raster.BitmapInfo()->biSize, 40u);
  EXPECT_EQ(raster.BitmapInfo()->biWidth, 0);
  EXPECT_EQ(raster.BitmapInfo()->biHeight, 0);
  // One zero side is enough for an empty raster, and it counts as success, unlike a negative side.
  EXPECT_TRUE(raster.Resize(0, 600));
  EXPECT_EQ(raster.AllocationCount(), 0);
}

TEST(RasterResize, ShrinkAndRegrowWithinCapacityAllocateOnce) {
  CRasterImage raster;
  raster.Resize(800, 600);
  // Kept to show after the regrowth that the same buffer is still in use, not merely one of equal
  // size.
  const uint32_t* first = raster.Pixels();
  EXPECT_EQ(raster.AllocationCount(), 1);
  // Capacity counts pixels, not bytes: 800 * 600 = 480000.
  EXPECT_EQ(raster.Capacity(), 480000);
  raster.Resize(400, 300);
  EXPECT_EQ(raster.Width(), 400);
  EXPECT_EQ(raster.Height(), 300);
  EXPECT_EQ(raster.BitmapInfo()->biWidth, 400);
  EXPECT_EQ(raster.BitmapInfo()->biHeight, 300);
  EXPECT_EQ(raster.BitmapInfo()->biSizeImage, 400u * 300u * 4u);
  raster.Resize(800, 600);
  EXPECT_EQ(raster.AllocationCount(), 1);
  EXPECT_EQ(raster.Pixels(), first);
  EXPECT_EQ(raster.Capacity(), 480000);
  EXPECT_EQ(raster.BitmapInfo()->biSizeImage, 800u * 600u * 4u);
}

TEST(RasterResize, GrowingBeyondCapacityOrForcingReallocates) {
  CRasterImage raster;
  raster.Resize(10, 10);
  // 110 pixels don't fit in the 100 held, so a second buffer is allocated, of exactly the new
  // size.
  raster.Resize(11, 10);
  EXPECT_EQ(raster.AllocationCount(), 2);
  EXPECT_EQ(raster.Capacity(), 110);
  // 25 pixels would fit in 110; the third argument forces a new buffer all the same, and this is
  // how capacity comes down.
  raster.Resize(5, 5, true);
  EXPECT_EQ(raster.AllocationCount(), 3);
  EXPECT_EQ(raster.Capacity(), 25);
}

TEST(RasterResize, ReleaseFreesTheBuffer) {
  CRasterImage raster;
  raster.Resize(20, 10);
  raster.Release();
  EXPECT_EQ(raster.Pixels(), nullptr);
  EXPECT_EQ(raster.Capacity(), 0);
  EXPECT_EQ(raster.Width(), 0);
  EXPECT_EQ(raster.Height(), 0);
  EXPECT_EQ(raster.BitmapInfo()->biSizeImage, 0u);
}

TEST(RasterResize, UnusableSizesLeaveAnEmptyRaster) {
  struct Case {
    int w, h;
  };
  // The last two have positive sides but too large a product: 65536 * 65536 is 2^32, which wraps
  // to 0 in 32 bits, and 2147483647 * 2 exceeds an int.
  const Case cases[] = {{-1, 10}, {10, -1}, {-5, -5}, {65536, 65536}, {2147483647, 2}};
  for (const Case& c : cases) {
    CRasterImage raster;
    // Starts from a usable size, so a refused Resize has to reset the old 4x4 dimensions and not
    // just leave them.
    raster.Resize(4, 4);
    EXPECT_FALSE(raster.Resize(c.w, c.h)) << c.w << "x" << c.h;
    EXPECT_EQ(raster.Width(), 0);
    EXPECT_EQ(raster.Height(), 0);
    EXPECT_EQ(raster.BitmapInfo()->biSizeImage, 0u);
    raster.FillRect(0, 0, 100, 100, 1);  // nothing to write into
  }
}

TEST(RasterAddressing, RowsAreStoredBottomUp) {
  CRasterImage raster;
  raster.Resize(4, 3);
  // The word index is (height - 1 - y) * width + x; for (2, 1) that is (3 - 1 - 1) * 4 + 2 = 6.
  uint32_t* base = raster.Pixels();
  EXPECT_EQ(raster.PixelAt(0, 0), base + 2 * 4);  // top-left: first pixel of the last row
  EXPECT_EQ(raster.PixelAt(3, 0), base + 2 * 4 + 3);
  EXPECT_EQ(raster.PixelAt(0, 2), base);  // bottom-left: the first word
  EXPECT_EQ(raster.PixelAt(2, 1), base + 1 * 4 + 2);
}

TEST(RasterAddressing, ColourWordHasBlueInTheLowByte) {
  EXPECT_EQ(MakeRasterColour(1, 2, 3), 0x00010203u);
  EXPECT_EQ(RasterRed(0x00AABBCCu), 0xAA);
  EXPECT_EQ(RasterGreen(0x00AABBCCu), 0xBB);
  EXPECT_EQ(RasterBlue(0x00AABBCCu), 0xCC);
}

TEST(RasterFill, RectanglesAreClippedOnAllSides) {
  struct Case {
    int x, y, w, h;
    std::set<std::pair<int, int>> expected;
  };
  // A rectangle covers x up to but not including x + w: {-1, -1, 3, 3} spans -1 to 1 and keeps 0
  // and 1. With x = 5 and w = 2147483647 the right edge doesn't fit in an int, yet columns 5 to 9
  // must be filled. Zero or negative sides fill nothing.
  const Case cases[] = {
      {-1, -1, 3, 3, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {8, 8, 3, 3, {{8, 8}, {9, 8}, {8, 9}, {9, 9}}},
      {2, 3, 2, 1, {{2, 3}, {3, 3}}},
      {9, -5, 10, 6, {{9, 0}}},
      {-2147483647, 0, 2147483647, 1, {}},  // ends just left of the raster
      {-2147483647 + 1, 0, 2147483647, 1, {{0, 0}}},
      {5, 5, 2147483647, 1, {{5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}}},
      {10, 0, 1, 1, {}},
      {0, 10, 1, 1, {}},
      {-3, 0, 3, 10, {}},
      {3, 3, 0, 4, {}},
      {3, 3, 4, 0, {}},
      {3, 3, -2, 4, {}},
      // Wholly left of, right of, above or below the raster: nothing, and nothing outside it.
      {-10, 0, 3, 1, {}},
      {12, 0, 3, 1, {}},
      {0, -10, 3, 3, {}},
      {0, 15, 3, 3, {}},
      {-100, -100, 5, 5, {}},
  };
  for (const Case& c : cases) {
    CRasterImage raster;
    raster.Resize(10, 10);
    Clear(raster);
    raster.FillRect(c.x, c.y, c.w, c.h, 0x00123456u);
    EXPECT_EQ(PixelsOfColour(raster, 0x00123456u), c.expected)
        << c.x << "," << c.y << " " << c.w << "x" << c.h;
    // Pixels outside the expected set must still be 0; the first case leaves 100 - 4 = 96.
    EXPECT_EQ(PixelsOfColour(raster, 0).size(), 100u - c.expected.size());
  }
}

TEST(RasterFill, WritesTheWholeWord) {
  CRasterImage raster;
  raster.Resize(3, 3);
  Clear(raster);
  // The top byte is non-zero here, so a fill that kept only the three colour bytes would fail.
  raster.FillRect(0, 0, 3, 3, 0xFF00FF00u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(raster.Pixels()[i], 0xFF00FF00u);
}

}  // namespace
