// The render on several threads against the render on one: cells, picture, bounding box, hit
// statistics and sample count must be identical bit for bit, whatever the tile, view, quality
// and colour depth.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RendererSupport.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"

namespace {

struct RenderCase {
  const char* label;
  int digits;        // catalogue entry 0 of that many digits, when file is null
  const char* file;  // else the first tile of this data file
  int width, height;
  int quality;
  int depth;
  double zoom;  // view width divided by this, centre moved off the tile's centre
  bool boundary;
  int entry = 0;           // the catalogue entry of that many digits
  bool stretches = false;  // maps that stretch: shared out by pieces of the tree, not bands
};

void Prepare(CTileRenderer& renderer, const RenderCase& c, int threads) {
  if (c.file) {
    ASSERT_TRUE(UseDataTile(renderer, c.file));
  } else {
    UseCatalogueTile(renderer, c.digits, c.entry);
  }
  CTilePosition& view = renderer.currentTile->position;
  if (c.zoom != 1.0) {
    view.x += view.s * 0.13;
    view.y -= view.s * 0.07;
    view.s /= c.zoom;
  }
  renderer.workerThreads = threads;
  renderer.quality = c.quality;
  renderer.colourDepth = c.depth;
  renderer.boundaryMode = c.boundary;
  ASSERT_TRUE(renderer.ResizeBuffers(c.width, c.height));
  if (c.boundary) {
    CTile* tile = renderer.currentTile;
    renderer.boundaryBuilder.Build(tile, tile->currentSet);
  }
}

struct Outcome {
  std::vector<unsigned char> cells;
  std::vector<uint32_t> pixels;
  double box[4];
  double mean, deviation;
  int64_t samples;
  bool ready;
  int bands;
  int pieces;
};

Outcome RenderTwice(const RenderCase& c, int threads) {
  CTileRenderer renderer;
  Prepare(renderer, c, threads);
  Outcome out{};
  // The second render starts from the cells the first one left.
  renderer.Render();
  renderer.Render();
  out.ready = renderer.imageReady;
  const size_t n = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
  const auto* bytes = reinterpret_cast<const unsigned char*>(renderer.Cells());
  out.cells.assign(bytes, bytes + n * sizeof(RenderCell));
  CRasterImage raster;
  if (renderer.ComposeImage(raster)) out.pixels.assign(raster.Pixels(), raster.Pixels() + n);
  const CRenderBox& b = renderer.BoundingBox();
  out.box[0] = b.minX;
  out.box[1] = b.minY;
  out.box[2] = b.maxX;
  out.box[3] = b.maxY;
  out.mean = renderer.MeanHits();
  out.deviation = renderer.HitDeviation();
  out.samples = renderer.SampleCount();
  out.bands = renderer.WalkBands();
  out.pieces = renderer.WalkPieces();
  return out;
}

class ParallelRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(ParallelRender, IdenticalToOneThread) {
  const RenderCase& c = GetParam();
  const Outcome expected = RenderTwice(c, 1);
  ASSERT_TRUE(expected.ready);
  EXPECT_EQ(expected.bands, 1);
  for (int threads : {2, 3, 5, 8}) {
    const Outcome got = RenderTwice(c, threads);
    EXPECT_EQ(got.ready, expected.ready) << threads;
    EXPECT_TRUE(got.cells == expected.cells) << threads << " threads: cells differ";
    EXPECT_TRUE(got.pixels == expected.pixels) << threads << " threads: pixels differ";
    EXPECT_EQ(std::memcmp(got.box, expected.box, sizeof got.box), 0) << threads;
    EXPECT_EQ(got.mean, expected.mean) << threads;
    EXPECT_EQ(got.deviation, expected.deviation) << threads;
    EXPECT_EQ(got.samples, expected.samples) << threads;
    // Shared out, not walked on one thread after all, wherever there are rows for bands.
    if (c.height >= 16) {
      EXPECT_GT(got.bands, 1) << threads;
      if (c.stretches) {
        EXPECT_GT(got.pieces, 1) << threads;
      } else {
        EXPECT_EQ(got.pieces, 0) << threads;
      }
    } else {
      EXPECT_EQ(got.bands, 1) << threads;
    }
  }
}

const RenderCase kCases[] = {
    {"startup_medium", 3, nullptr, 640, 400, 2, 1, 1.0, false},
    {"startup_veryhigh", 3, nullptr, 320, 200, 4, 1, 1.0, false},
    {"startup_verylow", 3, nullptr, 640, 400, 0, 1, 1.0, false},
    {"depth0", 3, nullptr, 400, 300, 3, 0, 1.0, false},
    {"depth2", 5, nullptr, 400, 300, 2, 2, 1.0, false},
    {"depth5", 3, nullptr, 400, 300, 3, 5, 1.0, false},
    {"depth8", 2, nullptr, 400, 300, 3, 8, 1.0, false},
    {"zoomed_in_culling", 7, nullptr, 500, 400, 3, 4, 6.0, false},
    {"zoomed_far_in", 3, nullptr, 300, 300, 2, 1, 40.0, false},
    {"zoomed_out", 9, nullptr, 400, 300, 3, 1, 0.25, false},
    {"nine_digits", 9, nullptr, 640, 400, 2, 3, 1.0, false},
    {"many_digits", 25, nullptr, 400, 300, 2, 2, 1.0, false},
    {"boundary_mode", 3, nullptr, 400, 300, 3, 1, 1.0, true},
    {"boundary_mode_depth3", 5, nullptr, 400, 300, 3, 3, 1.0, true},
    {"file_gosper", 0, "boundary_three_tiles.ifs", 400, 400, 3, 1, 1.0, false},
    {"file_twin", 0, "render_twin.ifs", 300, 200, 3, 2, 1.0, false},
    {"stretching", 7, nullptr, 400, 300, 2, 1, 1.0, false, 11, true},
    {"stretching_depth3_veryhigh", 10, nullptr, 320, 200, 4, 3, 1.0, false, 14, true},
    {"stretching_zoomed_in", 18, nullptr, 400, 300, 3, 2, 5.0, false, 20, true},
    {"stretching_boundary", 7, nullptr, 300, 200, 2, 1, 1.0, true, 11, true},
    {"one_column", 3, nullptr, 1, 300, 2, 1, 1.0, false},
    {"one_row", 3, nullptr, 300, 1, 2, 1, 1.0, false},
};

INSTANTIATE_TEST_SUITE_P(Renderer, ParallelRender, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RenderCase>& info) {
                           return std::string(info.param.label);
                         });

TEST(ParallelRenderStop, AStopBeforeTheRenderLeavesNoPicture) {
  CTileRenderer renderer;
  renderer.workerThreads = 4;
  ASSERT_TRUE(renderer.ResizeBuffers(640, 400));
  renderer.stopRequested = true;
  renderer.Render();
  EXPECT_FALSE(renderer.imageReady);
  CRasterImage raster;
  EXPECT_FALSE(renderer.ComposeImage(raster));
  // And the next render, not stopped, is the render of one thread.
  renderer.stopRequested = false;
  renderer.Render();
  CTileRenderer single;
  single.workerThreads = 1;
  ASSERT_TRUE(single.ResizeBuffers(640, 400));
  single.Render();
  ASSERT_TRUE(renderer.imageReady);
  EXPECT_EQ(std::memcmp(renderer.Cells(), single.Cells(), sizeof(RenderCell) * 640 * 400), 0);
}

TEST(ParallelRenderStop, AStopDuringTheRenderEndsIt) {
  CTileRenderer renderer;
  renderer.workerThreads = 4;
  renderer.quality = 4;
  ASSERT_TRUE(renderer.ResizeBuffers(1280, 800));
  std::thread stopper([&renderer] { renderer.stopRequested = true; });
  renderer.Render();
  stopper.join();
  // Whether the stop came in time or not, a finished picture is the full one.
  if (renderer.imageReady) {
    CTileRenderer single;
    single.workerThreads = 1;
    single.quality = 4;
    ASSERT_TRUE(single.ResizeBuffers(1280, 800));
    single.Render();
    EXPECT_EQ(renderer.SampleCount(), single.SampleCount());
  }
  renderer.stopRequested = false;
  renderer.Render();
  EXPECT_TRUE(renderer.imageReady);
}

// A stop while the pieces are counted or walked ends the render without a picture or with the
// full one, and the next render gives the picture of one thread.
TEST(ParallelRenderStop, AStopWhileThePiecesAreWalkedEndsIt) {
  auto make = [](CTileRenderer& renderer, int threads) {
    UseCatalogueTile(renderer, 10, 14);
    renderer.workerThreads = threads;
    renderer.quality = 4;
    ASSERT_TRUE(renderer.ResizeBuffers(640, 400));
  };
  CTileRenderer single;
  make(single, 1);
  single.Render();
  ASSERT_TRUE(single.imageReady);
  const size_t bytes = sizeof(RenderCell) * 640 * 400;
  for (int delay : {0, 200, 2000}) {
    CTileRenderer renderer;
    make(renderer, 4);
    std::thread stopper([&renderer, delay] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      renderer.stopRequested = true;
    });
    renderer.Render();
    stopper.join();
    if (renderer.imageReady) {
      EXPECT_EQ(renderer.SampleCount(), single.SampleCount()) << delay;
      EXPECT_EQ(std::memcmp(renderer.Cells(), single.Cells(), bytes), 0) << delay;
    }
    renderer.stopRequested = false;
    renderer.Render();
    ASSERT_TRUE(renderer.imageReady) << delay;
    EXPECT_GT(renderer.WalkPieces(), 1) << delay;
    EXPECT_EQ(std::memcmp(renderer.Cells(), single.Cells(), bytes), 0) << delay;
  }
}

// A one-set tile of two maps of ratio 0.999: its tree is deeper than the stack, so the walk ends
// when the stack is full, on one thread and on several alike.
TEST(ParallelRenderStack, AFullStackEndsTheWalkAsOnOneThread) {
  auto make = [](CTileRenderer& renderer, int threads) {
    CTile* tile = renderer.currentTile;
    for (CIfsMap* m = tile->maps; m; m = m->next) {
      m->geometry.m = CMatrix2(0.999, 0, 0, 0.999);
      m->ratio = 0.999;
    }
    renderer.workerThreads = threads;
    ASSERT_TRUE(renderer.ResizeBuffers(200, 200));
  };
  CTileRenderer single;
  make(single, 1);
  single.Render();
  ASSERT_TRUE(single.imageReady);
  CTileRenderer several;
  make(several, 6);
  several.Render();
  ASSERT_TRUE(several.imageReady);
  EXPECT_EQ(several.SampleCount(), single.SampleCount());
  EXPECT_EQ(std::memcmp(several.Cells(), single.Cells(), sizeof(RenderCell) * 200 * 200), 0);
}

}  // namespace

namespace {

// The bands are placed by where the last render's samples fell: after a zoom, a move or a new
// window size they are placed badly, and the picture must still be that of one thread.
TEST(ParallelRenderBands, ViewsAndSizesChangingBetweenRendersGiveTheOneThreadPicture) {
  struct Step {
    int width, height;
    double zoom;   // of the view width
    double shift;  // of the centre, in view widths, both axes
  };
  const Step steps[] = {{640, 400, 1.0, 0.0},  {640, 400, 3.0, 0.2},  {640, 400, 0.5, -0.4},
                        {500, 700, 1.0, 0.0},  {500, 700, 12.0, 0.1}, {641, 17, 1.0, 0.0},
                        {640, 400, 1.0, 0.45}, {640, 400, 1.0, 0.0}};
  CTileRenderer shared;
  shared.workerThreads = 4;
  shared.quality = 3;
  const CTilePosition start = shared.currentTile->position;
  for (const Step& step : steps) {
    CTilePosition view = start;
    view.s /= step.zoom;
    view.x += view.s * step.shift;
    view.y += view.s * step.shift;
    shared.currentTile->position = view;
    ASSERT_TRUE(shared.ResizeBuffers(step.width, step.height));
    shared.Render();
    CTileRenderer single;
    single.workerThreads = 1;
    single.quality = 3;
    single.currentTile->position = view;
    ASSERT_TRUE(single.ResizeBuffers(step.width, step.height));
    single.Render();
    ASSERT_EQ(shared.imageReady, single.imageReady) << step.width << "x" << step.height;
    const size_t n = static_cast<size_t>(step.width) * static_cast<size_t>(step.height);
    EXPECT_EQ(std::memcmp(shared.Cells(), single.Cells(), n * sizeof(RenderCell)), 0)
        << step.width << "x" << step.height << " zoom " << step.zoom << " shift " << step.shift;
    EXPECT_EQ(shared.SampleCount(), single.SampleCount());
    EXPECT_EQ(shared.MeanHits(), single.MeanHits());
    EXPECT_EQ(shared.HitDeviation(), single.HitDeviation());
  }
}

// Maps whose norm exceeds one leave no hull to tell which pieces miss a band: the tree is then
// shared out by pieces, with the same picture.
TEST(ParallelRenderBands, MapsWithoutAHullAreSharedOutByPiecesAlike) {
  auto render = [](CTileRenderer& renderer, int threads) {
    for (CIfsMap* m = renderer.currentTile->maps; m; m = m->next) {
      m->geometry.m = CMatrix2(1.2, 0, 0, 0.25);
      m->ratio = std::sqrt(0.3);
    }
    renderer.workerThreads = threads;
    renderer.quality = 2;
    ASSERT_TRUE(renderer.ResizeBuffers(400, 300));
    renderer.Render();
  };
  CTileRenderer single;
  render(single, 1);
  CTileRenderer several;
  render(several, 4);
  ASSERT_TRUE(single.imageReady);
  ASSERT_TRUE(several.imageReady);
  EXPECT_GT(several.WalkPieces(), 1);
  EXPECT_EQ(several.SampleCount(), single.SampleCount());
  EXPECT_EQ(std::memcmp(several.Cells(), single.Cells(), sizeof(RenderCell) * 400 * 300), 0);
}

// The leaves of a piece are done in its own step of the walk; when they lie on the last level the
// stack holds, the walk ends there as it does when it would push them one by one, on any number
// of threads, and the counts that place the bands agree.
TEST(ParallelRenderStack, LeavesOnTheLastLevelOfTheStackEndTheWalk) {
  auto make = [](CTileRenderer& renderer, int threads) {
    CTile* tile = renderer.currentTile;
    const double p = 200.0 / tile->position.s;
    const double rootPixels = tile->currentSet->radius * p;
    const double threshold = CTileRenderer::Threshold(2);
    // Pieces reach the threshold between levels 998 and 999.
    const double q = std::pow(threshold / rootPixels, 1.0 / (kRenderStackSize - 1.5));
    for (CIfsMap* m = tile->maps; m; m = m->next) {
      m->geometry.m = CMatrix2(q, 0, 0, q);
      m->ratio = q;
    }
    renderer.workerThreads = threads;
    renderer.quality = 2;
    ASSERT_TRUE(renderer.ResizeBuffers(200, 200));
  };
  CTileRenderer single;
  make(single, 1);
  const CTile* tile = single.currentTile;
  const CTilePosition& view = tile->position;
  for (bool memoised : {false, true}) {
    const CWalkCount count =
        CountRenderWalk(tile->currentSet, view.x, view.y, view.s, 200, 200, 2, 1, memoised);
    EXPECT_TRUE(count.stackFull) << memoised;
    EXPECT_EQ(count.leaves, 0) << memoised;
  }
  single.Render();
  ASSERT_TRUE(single.imageReady);
  EXPECT_EQ(single.SampleCount(), 0);
  CTileRenderer several;
  make(several, 6);
  several.Render();
  ASSERT_TRUE(several.imageReady);
  EXPECT_EQ(several.SampleCount(), 0);
  EXPECT_EQ(std::memcmp(several.Cells(), single.Cells(), sizeof(RenderCell) * 200 * 200), 0);
}

}  // namespace
