// Pictures pinned byte for byte: the rasters of fixed tiles and settings, recorded as hashes
// before the traversal and the marker pass were made faster. Any change of a pixel, a marker or
// a neighbour count shows here. Each is pinned twice: with every candidate searched, as first
// recorded, and as the markers count them, where an exact argument settles some invalid
// candidates with the count -1 (the same pixels, markers and verdicts).
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <memory>
#include <string>

#include "RendererSupport.h"
#include "core/Tile.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"

namespace {

uint64_t Fnv1a(const void* data, size_t size, uint64_t hash = 1469598103934665603ull) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

struct PictureCase {
  const char* label;
  int digits;  // catalogue entry 0 of that many digits; 3 is the start-up tile
  int width;
  int height;
  int quality;
  int depth;
  bool boundary;
  bool withMarkers;
  double zoom;           // the view's width divided by this, its centre moved by a tenth of it
  uint64_t rasterHash;   // every candidate searched
  uint64_t verdictHash;  // as the markers count
  int64_t samples;
  int markerCount;
};

// The renderer as the view holds it after the first build of that window size.
uint64_t DrawAndHash(const PictureCase& c, bool exactVerdicts, int64_t& samples, int& markerCount,
                     uint64_t& pixelHash) {
  CTileRenderer renderer;
  renderer.markerCounter.SetExactVerdicts(exactVerdicts);
  UseCatalogueTile(renderer, c.digits);
  CTilePosition& view = renderer.currentTile->position;
  if (c.zoom != 1.0) {
    view.x += view.s / 10;
    view.y -= view.s / 10;
    view.s /= c.zoom;
  }
  renderer.quality = c.quality;
  renderer.colourDepth = c.depth;
  renderer.boundaryMode = c.boundary;
  renderer.markers.enabled = c.withMarkers;
  EXPECT_TRUE(renderer.ResizeBuffers(c.width, c.height));
  renderer.UpdateDigitMarkers();
  CTile* tile = renderer.currentTile;
  if (c.boundary) renderer.boundaryBuilder.Build(tile, tile->currentSet);
  renderer.Render();
  // Tiles stay far within the walk's budget: these pictures are the walk's.
  EXPECT_FALSE(renderer.DrawnByRandomIteration()) << c.label;
  CRasterImage raster;
  EXPECT_TRUE(renderer.ComposeImage(raster));
  samples = renderer.SampleCount();
  markerCount = renderer.markers.Count();
  uint64_t hash = Fnv1a(raster.Pixels(), sizeof(uint32_t) * static_cast<size_t>(c.width) *
                                             static_cast<size_t>(c.height));
  pixelHash = hash;
  for (int i = 0; i < renderer.markers.Count(); ++i) {
    const DigitMarker& m = renderer.markers[i];
    const int fields[3] = {m.column, m.row, m.neighbours};
    hash = Fnv1a(fields, sizeof fields, hash);
  }
  return hash;
}

class PinnedPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PinnedPicture, RasterAndMarkersAsRecorded) {
  const PictureCase& c = GetParam();
  uint64_t pixels[2] = {0, 0};
  for (bool exact : {false, true}) {
    int64_t samples = 0;
    int markerCount = 0;
    const uint64_t hash = DrawAndHash(c, exact, samples, markerCount, pixels[exact]);
    EXPECT_EQ(hash, exact ? c.verdictHash : c.rasterHash)
        << (exact ? "verdicts " : "searched ") << std::hex << "0x" << hash;
    EXPECT_EQ(samples, c.samples);
    EXPECT_EQ(markerCount, c.markerCount);
  }
  // The markers are drawn by their verdicts alone.
  EXPECT_EQ(pixels[0], pixels[1]);
}

const PictureCase kCases[] = {
    {"startup_640x400_verylow", 3, 640, 400, 0, 1, false, true, 1.0, 0xb93ad5da41c319b0ull,
     0x92e8a891cf51156aull, 2187, 50},
    {"startup_640x400_medium", 3, 640, 400, 2, 1, false, true, 1.0, 0x518ff935815e664eull,
     0x650ccc8b19cbbf84ull, 59049, 50},
    {"startup_640x400_veryhigh", 3, 640, 400, 4, 1, false, true, 1.0, 0x1aeaa09d8a50b4c4ull,
     0x0b1789a1ddf21e56ull, 531441, 50},
    {"startup_640x400_high_depth0", 3, 640, 400, 3, 0, false, false, 1.0, 0x99f77a5b15e533b8ull,
     0x99f77a5b15e533b8ull, 177147, 0},
    {"startup_640x400_medium_depth3", 3, 640, 400, 2, 3, false, false, 1.0, 0x3acb5a21221c894dull,
     0x3acb5a21221c894dull, 59049, 0},
    {"startup_1280x800_medium", 3, 1280, 800, 2, 1, false, true, 1.0, 0x891b4f1b21696718ull,
     0xf23f74e65a1c8c0aull, 177147, 50},
    {"startup_320x200_medium_boundary", 3, 320, 200, 2, 1, true, true, 1.0, 0x0718e164a9634302ull,
     0xd429c687b4166888ull, 8822, 50},
    {"nine_640x400_medium", 9, 640, 400, 2, 1, false, true, 1.0, 0xf4b6e930c1d3e9baull,
     0x73dc7d69bc4f2c4bull, 59049, 54},
    {"nine_400x300_low_depth2", 9, 400, 300, 1, 2, false, true, 1.0, 0x91fe9d35ba6f30f0ull,
     0xac4b69a9a22cf0f9ull, 6561, 63},
    {"five_500x500_medium", 5, 500, 500, 2, 1, false, true, 1.0, 0xfe7e82802a7cee6eull,
     0x081e3e714e0a86a4ull, 78125, 57},
    {"startup_1920x1080_veryhigh", 3, 1920, 1080, 4, 1, false, true, 1.0, 0x90561620bc0d4d14ull,
     0x69efdf0da2eea6f6ull, 4782969, 50},
    {"nine_1280x800_medium", 9, 1280, 800, 2, 1, false, true, 1.0, 0x47d5e57a5e2b72e7ull,
     0x19c91d022ae92416ull, 531441, 54},
    {"nine_800x600_medium_boundary", 9, 800, 600, 2, 1, true, true, 1.0, 0xa380450dfbe33431ull,
     0x10bb49997fe7dfbcull, 972, 63},
    {"seven_zoomed_600x400_high", 7, 600, 400, 3, 4, false, true, 5.0, 0x1d0129f15b2538d4ull,
     0x1d0129f15b2538d4ull, 935025, 1},
};

INSTANTIATE_TEST_SUITE_P(Renderer, PinnedPicture, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
