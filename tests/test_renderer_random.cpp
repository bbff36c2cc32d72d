// Systems whose walk to pixel size has no end worth waiting for are drawn by random iteration;
// everything within the walk's leaf budget is still walked.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RendererSupport.h"
#include "core/Tile.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"

namespace {

struct Source {
  const char* file;  // a file of tests/data, or null for a catalogue tile
  int digits;
  int index;
};

void Use(CTileRenderer& renderer, const Source& source) {
  if (source.file)
    ASSERT_TRUE(UseDataTile(renderer, source.file, source.index));
  else
    UseCatalogueTile(renderer, source.digits, source.index);
}

struct BudgetCase {
  const char* label;
  Source source;
  int width, height, quality;
  double zoom;  // the view's width is divided by this
};

// The walk's leaves, counted by walking every piece, against 256 leaves per pixel at a threshold
// of one pixel, in proportion to 1 / threshold^2: the renderer must walk exactly where they
// stay within it.
TEST(RandomIteration, DrawsExactlyTheSystemsWhoseWalkPassesTheBudget) {
  const BudgetCase cases[] = {
      {"startup_veryhigh", {nullptr, 3, 0}, 64, 48, 4, 1.0},
      {"nine_veryhigh", {nullptr, 9, 0}, 64, 48, 4, 1.0},
      {"twentyfive_zoomed", {nullptr, 25, 45}, 48, 36, 4, 4.0},
      {"twin_file", {"render_twin.ifs", 0, 0}, 64, 48, 3, 1.0},
      {"eleven_verylow", {"overlap_eleven.ifs", 0, 0}, 40, 30, 0, 1.0},
      {"eleven_zoomed", {"overlap_eleven.ifs", 0, 0}, 40, 30, 0, 3.0},
      {"twelve_low", {"overlap_twelve.ifs", 0, 0}, 32, 24, 1, 1.0},
      {"random600_tiny", {"overlap_random600.ifs", 0, 0}, 12, 9, 0, 1.0},
      {"random600_small", {"overlap_random600.ifs", 0, 0}, 40, 30, 0, 1.0},
  };
  for (const BudgetCase& c : cases) {
    CTileRenderer renderer;
    Use(renderer, c.source);
    CTile* tile = renderer.currentTile;
    tile->position.s /= c.zoom;
    renderer.quality = c.quality;
    ASSERT_TRUE(renderer.ResizeBuffers(c.width, c.height));
    const double t = CTileRenderer::Threshold(c.quality);
    const CWalkCount walk =
        CountRenderWalk(tile->currentSet, tile->position.x, tile->position.y, tile->position.s,
                        c.width, c.height, c.quality, renderer.colourDepth, false);
    const double budget = 256.0 * c.width * c.height / (t * t);
    renderer.Render();
    ASSERT_TRUE(renderer.imageReady) << c.label;
    EXPECT_EQ(renderer.DrawnByRandomIteration(), static_cast<double>(walk.leaves) > budget)
        << c.label << ": " << walk.leaves << " leaves, budget " << budget;
  }
}

std::vector<uint32_t> Picture(CTileRenderer& renderer) {
  CRasterImage raster;
  EXPECT_TRUE(renderer.ComposeImage(raster));
  return std::vector<uint32_t>(raster.Pixels(),
                               raster.Pixels() + static_cast<size_t>(renderer.Width()) *
                                                     static_cast<size_t>(renderer.Height()));
}

struct OverlapCase {
  const char* file;
  int depth;
};

class OverlappingSystem : public ::testing::TestWithParam<OverlapCase> {};

// A fixed number of samples per pixel, the same picture on any number of threads, and a picture
// that covers the attractor's middle.
TEST_P(OverlappingSystem, IsDrawnByRandomIterationTheSameOnAnyThreads) {
  const OverlapCase& c = GetParam();
  std::vector<uint32_t> first;
  for (int threads : {1, 3, 8}) {
    CTileRenderer renderer;
    Use(renderer, {c.file, 0, 0});
    renderer.workerThreads = threads;
    renderer.colourDepth = c.depth;
    renderer.markers.enabled = false;
    ASSERT_TRUE(renderer.ResizeBuffers(160, 120));
    const CBuildPassOutcome outcome = renderer.RunBuildPass(kBuildRelayout);
    ASSERT_TRUE(renderer.imageReady) << threads;
    EXPECT_TRUE(outcome.randomIteration) << threads;
    EXPECT_EQ(renderer.SampleCount(), 16 * 160 * 120) << threads;
    const std::vector<uint32_t> pixels = Picture(renderer);
    if (first.empty()) {
      first = pixels;
      const uint32_t middle = pixels[static_cast<size_t>(60 * 160 + 80)] & 0xFFFFFFu;
      EXPECT_NE(middle, 0u);
      if (c.depth == 0) {
        // One colour: every covered pixel a shade of (200, 200, 200).
        for (uint32_t p : pixels)
          EXPECT_TRUE(RasterRed(p) == RasterGreen(p) && RasterGreen(p) == RasterBlue(p));
      }
    } else {
      EXPECT_TRUE(pixels == first) << threads << " threads";
    }
  }
}

const OverlapCase kOverlaps[] = {
    {"overlap_eleven.ifs", 1},
    {"overlap_twelve.ifs", 0},
    {"overlap_eleven.ifs", 3},
    {"overlap_random600.ifs", 1},
};

INSTANTIATE_TEST_SUITE_P(Files, OverlappingSystem, ::testing::ValuesIn(kOverlaps),
                         [](const ::testing::TestParamInfo<OverlapCase>& info) {
                           std::string name = info.param.file;
                           name = name.substr(0, name.find('.'));
                           return name + "_depth" + std::to_string(info.param.depth);
                         });

TEST(RandomIteration, TheNoteAndTheOutcomeOfATile) {
  EXPECT_STREQ(kRandomIterationNote, "drawn by random iteration");
  CTileRenderer renderer;
  ASSERT_TRUE(renderer.ResizeBuffers(320, 200));
  renderer.quality = 4;
  EXPECT_FALSE(renderer.RunBuildPass(kBuildRelayout).randomIteration);
  EXPECT_TRUE(renderer.imageReady);
}

TEST(RandomIteration, AStopLeavesNoPictureAndTheNextRenderIsWhole) {
  CTileRenderer stopped;
  Use(stopped, {"overlap_eleven.ifs", 0, 0});
  ASSERT_TRUE(stopped.ResizeBuffers(160, 120));
  stopped.Render();
  const std::vector<uint32_t> expected = Picture(stopped);
  stopped.stopRequested = true;
  stopped.Render();
  EXPECT_FALSE(stopped.imageReady);
  CRasterImage raster;
  EXPECT_FALSE(stopped.ComposeImage(raster));
  stopped.stopRequested = false;
  stopped.Render();
  ASSERT_TRUE(stopped.imageReady);
  EXPECT_TRUE(Picture(stopped) == expected);
  // Back to a tile: the cells random iteration wrote are all cleared for the walk.
  CTileRenderer fresh;
  ASSERT_TRUE(fresh.ResizeBuffers(160, 120));
  fresh.Render();
  stopped.FreeTiles();
  stopped.tiles = new CTile;
  stopped.tiles->Init();
  stopped.tiles->CreateFromCatalogue(3, 0);
  stopped.currentTile = stopped.tiles;
  stopped.Render();
  ASSERT_TRUE(stopped.imageReady);
  EXPECT_FALSE(stopped.DrawnByRandomIteration());
  EXPECT_TRUE(Picture(stopped) == Picture(fresh));
}

}  // namespace
