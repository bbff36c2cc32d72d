// The tile renderer: palette, settings, cell grid, traversal, shading, markers, origin mark.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/Tile.h"
#include "formats/FileReader.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"
#include "render/Walk.h"

namespace {

struct Rgb {
  int r, g, b;
};

// Packs a table colour with the same function that builds raster words, so that tests compare
// whole words and a stray fourth byte shows up as a mismatch.
uint32_t Word(const Rgb& c) { return MakeRasterColour(c.r, c.g, c.b); }

// A one-set tile drawn from plane maps given directly (no number system), with its disc.
std::unique_ptr<CTile> MakePlaneTile(const std::vector<CAffineMap2>& geometry, CVector2 centre,
                                     double radius, CTilePosition position) {
  // Builds by hand the smallest graph the renderer can walk: one set whose edges all lead back to
  // itself, one map per edge. An empty geometry adds no map and no edge, which is how the test of
  // a set without edges gets its tile.
  auto tile = std::make_unique<CTile>();
  tile->Init();
  auto* set = new CIfsSet();
  set->centre = centre;
  set->radius = radius;
  tile->sets = set;
  CIfsMap* lastMap = nullptr;
  CIfsEdge* lastEdge = nullptr;
  int index = 0;
  for (const CAffineMap2& g : geometry) {
    auto* map = new CIfsMap();
    map->geometry = g;
    // The length ratio is the root of the area factor: a scale of 0.5 has determinant 0.25 and so
    // ratio 0.5. The absolute value keeps a reflection, whose determinant is negative, from giving
    // NaN.
    map->ratio = std::sqrt(std::fabs(g.m.Det()));
    // Indices run from 0 in list order. Marker colours are looked up as palette[index], so the
    // first map of such a tile is grey and the second blue.
    map->index = index++;
    (lastMap ? lastMap->next : tile->maps) = map;
    lastMap = map;
    auto* edge = new CIfsEdge();
    edge->map = map;
    // Each edge targets the same set, so every level of the descent meets the same choice of maps.
    edge->target = set;
    (lastEdge ? lastEdge->next : set->edges) = edge;
    lastEdge = edge;
  }
  tile->components = std::make_unique<CSetComponent[]>(1);
  tile->componentCount = 1;
  tile->components[0].firstSet = set;
  tile->components[0].rate = 1.0;
  // Centre and radius come from the caller, so nothing computes discs here and the flag has to be
  // set by hand. With it false, the renderer draws nothing.
  tile->components[0].discsValid = true;
  set->component = &tile->components[0];
  tile->currentSet = set;
  tile->currentMap = tile->maps;
  tile->position = position;
  return tile;
}

CAffineMap2 Similarity(double s, double tx, double ty) {
  CAffineMap2 g;
  g.m = CMatrix2(s, 0, 0, s);
  g.t = CVector2(tx, ty);
  return g;
}

// The three-map Sierpinski gasket in the unit disc around (0.5, 0.43).
std::unique_ptr<CTile> MakeGasket(CTilePosition position) {
  // The disc passed on has centre (0.5, 0.3) and radius 0.7. It holds the corners (0, 0), (1, 0)
  // and (0.5, 0.866), which lie about 0.58, 0.58 and 0.57 from the centre, and each map sends it
  // into itself: the first image has radius 0.35 and a centre 0.29 away, and 0.64 is below 0.7.
  // Change the disc and the pixel sizes and boxes worked out in the tests change too.
  return MakePlaneTile(
      {Similarity(0.5, 0, 0), Similarity(0.5, 0.5, 0), Similarity(0.5, 0.25, 0.433)},
      CVector2(0.5, 0.3), 0.7, position);
}

// Copies the words, so a picture can still be compared after the raster or renderer is used again.
// The width is widened before the multiplication so that the product is not formed in int.
std::vector<uint32_t> PixelsOf(const CRasterImage& raster) {
  const uint32_t* p = raster.Pixels();
  return std::vector<uint32_t>(p, p + static_cast<size_t>(raster.Width()) * raster.Height());
}

// Counts cells hit at least once; how often each was hit plays no part, as the comparison adds 0
// or 1.
int CoveredCells(const CTileRenderer& renderer) {
  int n = 0;
  const int64_t count = static_cast<int64_t>(renderer.Width()) * renderer.Height();
  for (int64_t i = 0; i < count; ++i) n += renderer.Cells()[i].hits > 0;
  return n;
}

// Renders and composes the renderer's current tile into raster.
bool Draw(CTileRenderer& renderer, CRasterImage& raster) {
  // Render reports nothing here. A render that gave no picture shows up as a false result from
  // ComposeImage, so callers need to check just the one value.
  renderer.Render();
  return renderer.ComposeImage(raster);
}

// ---------------------------------------------------------------------------------------------

TEST(RendererPalette, FixedAndGeneratedEntries) {
  CTileRenderer renderer;
  const std::map<int, Rgb> expected = {
      {0, {200, 200, 200}},  {1, {0, 0, 255}},      {2, {255, 0, 0}},      {3, {0, 255, 0}},
      {4, {255, 255, 0}},    {5, {0, 255, 255}},    {6, {255, 0, 255}},    {7, {255, 0, 128}},
      {8, {0, 255, 128}},    {9, {0, 128, 255}},    {10, {255, 128, 0}},   {11, {128, 255, 0}},
      {12, {128, 0, 255}},   {13, {255, 128, 128}}, {14, {128, 255, 128}}, {15, {128, 128, 255}},
      {16, {255, 128, 255}}, {17, {128, 255, 255}}, {18, {255, 255, 128}}, {19, {255, 128, 255}},
      {253, {16, 16, 255}},  {254, {255, 16, 32}},  {255, {16, 255, 32}},
  };
  // Covers entries 0 to 19 and 253 to 255 by value. For the entries between them, this test checks
  // no more than the empty top byte below.
  for (const auto& [index, colour] : expected) {
    EXPECT_EQ(renderer.palette[index], Word(colour)) << "entry " << index;
  }
  // Entries 16 and 19 hold the same colour, so a colour does not always identify its index. The
  // depth tests stay within entries 0 to 9, which are all different.
  EXPECT_EQ(renderer.palette[19], renderer.palette[16]);
  for (uint32_t word : renderer.palette) EXPECT_EQ(word >> 24, 0u);
}

TEST(RendererPalette, StaticBuildFillsAllEntriesLikeTheMember) {
  CTileRenderer renderer;
  // The filler cannot be mistaken for a palette word, because palette words have a zero top byte.
  // An entry that BuildPalette skipped would therefore fail the comparison.
  std::vector<uint32_t> table(kPaletteSize, 0xFFFFFFFFu);
  CTileRenderer::BuildPalette(table.data());
  for (int i = 0; i < kPaletteSize; ++i) EXPECT_EQ(table[i], renderer.palette[i]) << i;
}

TEST(RendererSettings, Defaults) {
  CTileRenderer renderer;
  // Quality 2 is Medium in the name table and has a threshold of 1.0 pixel; the pixel sizes worked
  // out in later tests rest on this default.
  EXPECT_EQ(renderer.quality, 2);
  EXPECT_EQ(renderer.colourDepth, 1);
  EXPECT_DOUBLE_EQ(renderer.brightness, 0.5);
  EXPECT_DOUBLE_EQ(renderer.contrast, 0.15);
  EXPECT_EQ(renderer.saveFormat, kFormatInternal);
  EXPECT_FALSE(renderer.boundaryMode);
  EXPECT_FALSE(renderer.imageReady);
  EXPECT_FALSE(renderer.stopRequested.load());
  EXPECT_TRUE(renderer.markers.enabled);
  EXPECT_EQ(renderer.markers.Count(), 0);
  EXPECT_EQ(renderer.Width(), 0);
  EXPECT_EQ(renderer.Height(), 0);
  EXPECT_EQ(renderer.CellCapacity(), 0);
}

TEST(RendererSettings, StartsWithTheDefaultTileAsItsWholeLibrary) {
  CTileRenderer renderer;
  ASSERT_NE(renderer.tiles, nullptr);
  // Tests that never set currentTile draw this tile, so they depend on it having a current set,
  // valid discs and a placed view (s above 0).
  EXPECT_EQ(renderer.currentTile, renderer.tiles);
  EXPECT_EQ(renderer.tiles->next, nullptr);
  ASSERT_NE(renderer.tiles->Name(), nullptr);
  EXPECT_STREQ(renderer.tiles->Name(), "default");
  ASSERT_NE(renderer.tiles->currentSet, nullptr);
  EXPECT_TRUE(renderer.tiles->currentSet->component->discsValid);
  EXPECT_GT(renderer.tiles->position.s, 0.0);
}

TEST(RendererSettings, ThresholdTableAndNames) {
  // A piece is plotted once its disc radius in pixels falls below the threshold, so each step up
  // halves the size at which the descent ends. These values are powers of two and exact in double,
  // hence the plain equality.
  const double thresholds[] = {4.0, 2.0, 1.0, 0.5, 0.25};
  const char* names[] = {"Very Low", "Low", "Medium", "High", "Very High"};
  for (int q = 0; q < kQualityCount; ++q) {
    EXPECT_EQ(CTileRenderer::Threshold(q), thresholds[q]);
    EXPECT_STREQ(kQualityNames[q], names[q]);
  }
  // Levels outside the table are clamped to its ends: -3 reads entry 0 and 9 reads entry 4.
  EXPECT_EQ(CTileRenderer::Threshold(-3), 4.0);
  EXPECT_EQ(CTileRenderer::Threshold(9), 0.25);
}

TEST(RendererJitter, FortyBitMultiplicativeGenerator) {
  EXPECT_EQ(CTileRenderer::kJitterSeed, 0x243F6A8885ull);
  // The reference multiplies in 128 bits, as two 40-bit factors can give an 80-bit product. That
  // keeps it plain arithmetic, with no reliance on wrapping.
  const unsigned __int128 multiplier = 762939453125ull;  // 5^17
  const unsigned __int128 modulus = static_cast<unsigned __int128>(1) << 40;
  uint64_t state = CTileRenderer::kJitterSeed;
  for (int i = 0; i < 1000; ++i) {
    const uint64_t expected = static_cast<uint64_t>(state * multiplier % modulus);
    const uint64_t next = CTileRenderer::NextJitterState(state);
    // An assertion that ends the test, because the state is carried forward: after one wrong step
    // all later comparisons would mean nothing.
    ASSERT_EQ(next, expected) << "step " << i;
    state = next;
  }
  // Extremes of the 40-bit state: 0 maps to itself, since nothing is added; 1 gives the
  // multiplier; 2^39 also maps to itself, as the multiplier is odd. The last two fill just the
  // lower or just the upper 20 bits. An odd state such as the seed stays odd and so never falls
  // into 0.
  const uint64_t edges[] = {0, 1, (1ull << 40) - 1, 1ull << 39, 0xFFFFF, 0xFFFFF00000ull};
  for (uint64_t s : edges) {
    EXPECT_EQ(CTileRenderer::NextJitterState(s), static_cast<uint64_t>(s * multiplier % modulus));
  }
}

// The walk rounds a sample's column and row together; each must be what RoundHalfAway gives
// alone, for halves, signed zeros, NaN and values beyond the int range in either lane.
TEST(RendererWalk, PixelPairsRoundAsEachLaneAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 0.49999999999999994 is the largest double below 0.5; adding 0.5 to it gives exactly 1, so
  // rounding by adding a half and cutting off would go wrong. 2147483647.4 still rounds to the
  // largest int, while 2147483647.5 and -2147483648.5 are the first halves beyond the range on
  // either side.
  const double values[] = {0.0,          -0.0,         0.5,
                           -0.5,         2.5,          -2.5,
                           1919.5,       -1e-300,      0.49999999999999994,
                           2147483647.4, 2147483647.5, -2147483648.5,
                           4e9,          nan,          -nan,
                           inf,          -inf};
  // All 17 x 17 pairs are tried, so each awkward value sits beside every other one in both lanes
  // and a lane that disturbs its neighbour is caught.
  for (double x : values)
    for (double y : values) {
      int column = 0, row = 0;
      tile_render::CLanes::Of(x, y).Round(column, row);
      EXPECT_EQ(RoundHalfAway(x), column) << x << ", " << y;
      EXPECT_EQ(RoundHalfAway(y), row) << x << ", " << y;
    }
}

TEST(RendererSettings, DefaultAndFlatPairs) {
  EXPECT_EQ(kDefaultBrightness, 0.5);
  EXPECT_EQ(kDefaultContrast, 0.15);
  // With contrast 0 the hit counts drop out of the shading factor and brightness 1 leaves it at 1,
  // so a Flat picture shows the cell averages themselves.
  EXPECT_EQ(kFlatBrightness, 1.0);
  EXPECT_EQ(kFlatContrast, 0.0);
}

// ---------------------------------------------------------------------------------------------

TEST(RendererBuffers, CapacityHasAThirdOfSlackAndNeverShrinks) {
  CTileRenderer renderer;
  EXPECT_TRUE(renderer.ResizeBuffers(800, 600));
  // The slack is the cell count divided by three in integers: 800 x 600 is 480000, plus 160000.
  EXPECT_EQ(renderer.CellCapacity(), 480000 + 160000);
  const RenderCell* cells = renderer.Cells();
  EXPECT_TRUE(renderer.ResizeBuffers(400, 300));
  EXPECT_EQ(renderer.Width(), 400);
  EXPECT_EQ(renderer.Height(), 300);
  EXPECT_EQ(renderer.CellCapacity(), 640000);
  EXPECT_TRUE(renderer.ResizeBuffers(900, 700));  // 630000 fits in the slack
  EXPECT_EQ(renderer.CellCapacity(), 640000);
  // The same address shows that growing within the slack did not reallocate.
  EXPECT_EQ(renderer.Cells(), cells);
  EXPECT_TRUE(renderer.ResizeBuffers(1000, 700));
  // 700000 exceeds the capacity of 640000, so the buffer is made anew with fresh slack; 700000 / 3
  // is cut to 233333.
  EXPECT_EQ(renderer.CellCapacity(), 700000 + 233333);
  // With the third argument true the capacity is fitted to the new size even when that is smaller:
  // 100 + 33. Without it, the 400 x 300 call above kept its 640000.
  EXPECT_TRUE(renderer.ResizeBuffers(10, 10, true));
  EXPECT_EQ(renderer.CellCapacity(), 133);
  // A size of 0 x 0 is a valid request that gives the buffer up and still returns true, unlike the
  // negative and oversized requests in the next test.
  EXPECT_TRUE(renderer.ResizeBuffers(0, 0, true));
  EXPECT_EQ(renderer.CellCapacity(), 0);
  EXPECT_EQ(renderer.Cells(), nullptr);
}

TEST(RendererBuffers, UnusableSizesGiveAnEmptyGrid) {
  // 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits and look like an empty, harmless size.
  // It has to be refused like the others.
  const std::pair<int, int> sizes[] = {{-1, 5}, {5, -1}, {2147483647, 2147483647}, {65536, 65536}};
  for (const auto& [w, h] : sizes) {
    CTileRenderer renderer;
    // A usable grid comes first, so that the zero sizes below show the failed call dropped it and
    // did not leave the old one standing.
    renderer.ResizeBuffers(4, 4);
    EXPECT_FALSE(renderer.ResizeBuffers(w, h)) << w << "x" << h;
    EXPECT_EQ(renderer.Width(), 0);
    EXPECT_EQ(renderer.Height(), 0);
  }
}

TEST(RendererBuffers, ANewSizeInvalidatesTheLastPicture) {
  CTileRenderer renderer;
  renderer.ResizeBuffers(80, 60);
  renderer.Render();
  ASSERT_TRUE(renderer.imageReady);
  renderer.ResizeBuffers(80, 60);
  EXPECT_TRUE(renderer.imageReady);
  // 80 x 60 and 60 x 80 both have 4800 cells, so comparing cell counts alone would miss the
  // change. Width and height have to be compared separately.
  renderer.ResizeBuffers(60, 80);
  EXPECT_FALSE(renderer.imageReady);
}

// ---------------------------------------------------------------------------------------------

TEST(RendererRender, PieceBelowTheThresholdPlotsOneSampleOfColourZero) {
  // Disc radius 1 at p = 800 / 2000 = 0.4 pixels per unit: 0.4 pixels, below Medium's 1.0.
  auto tile = MakeGasket({2000.0, 0.5, 0.3});
  // The gasket's radius of 0.7 is widened to 1, which makes the pixel radius exactly p and the
  // expected box a whole unit to each side of the centre.
  tile->sets->radius = 1.0;
  tile->sets->centre = CVector2(0.5, 0.3);
  CTileRenderer renderer;
  renderer.currentTile = tile.get();
  renderer.ResizeBuffers(800, 600);
  renderer.colourDepth = 1;
  // Flat makes the pixel equal to the cell's colour, so the expected word below is palette entry 0
  // unscaled.
  renderer.brightness = kFlatBrightness;
  renderer.contrast = kFlatContrast;
  CRasterImage raster;
  ASSERT_TRUE(Draw(renderer, raster));
  EXPECT_EQ(renderer.SampleCount(), 1);
  EXPECT_EQ(CoveredCells(renderer), 1);
  EXPECT_DOUBLE_EQ(renderer.MeanHits(), 1.0);
  EXPECT_DOUBLE_EQ(renderer.HitDeviation(), 0.0);
  // The first jitter value is 0x243F6A8885 / 2^40; the same offset goes to both coordinates.
  const double u = static_cast<double>(CTileRenderer::kJitterSeed) / 1099511627776.0;
  ASSERT_EQ(CTileRenderer::kJitterSeed, 0x243F6A8885ull);
  // The jitter spans 1.5 pixel radii, centred on 0. With u about 0.1416 it is (0.1416 - 0.5) x
  // 0.6, about -0.215. The view is centred on the disc, so the sample falls at (399.785, 299.785)
  // and rounds to pixel (400, 300).
  const double j = (u - 0.5) * 0.4 * 1.5;
  const int column = RoundHalfAway(400 + j);
  const int row = RoundHalfAway(300 + j);
  int lit = 0;
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 800; ++x) {
      const uint32_t word = *raster.PixelAt(x, y);
      if (word == 0) continue;
      ++lit;
      EXPECT_EQ(x, column);
      EXPECT_EQ(y, row);
      EXPECT_EQ(word, Word({200, 200, 200}));
    }
  }
  // The origin mark is switched on here, but at 0.4 pixels per unit its unit bars are shorter than
  // a pixel. The count of one holds because they leave no trace.
  EXPECT_EQ(lit, 1);
  const CRenderBox& box = renderer.BoundingBox();
  // The box is kept in plane units and takes in the square around the disc, centre plus and minus
  // radius: 0.5 - 1 to 0.5 + 1 and 0.3 - 1 to 0.3 + 1. Neither jitter nor pixel rounding enters
  // into it.
  EXPECT_DOUBLE_EQ(box.minX, -0.5);
  EXPECT_DOUBLE_EQ(box.maxX, 1.5);
  EXPECT_DOUBLE_EQ(box.minY, -0.7);
  EXPECT_DOUBLE_EQ(box.maxY, 1.3);
}

TEST(RendererRender, EqualHitCountsGiveFactorB) {
  auto tile = MakeGasket({2000.0, 0.5, 0.3});
  CTileRenderer renderer;
  renderer.currentTile = tile.get();
  // The disc is 0.7 x 0.4 = 0.28 pixels here, below the threshold of 1.0, so again a single cell
  // is hit. One covered cell means a deviation of 0, by which the contrast cannot be divided; the
  // factor has to fall back to the brightness, 0.5 by default.
  renderer.ResizeBuffers(800, 600);
  renderer.colourDepth = 0;
  CRasterImage raster;
  ASSERT_TRUE(Draw(renderer, raster));
  ASSERT_EQ(CoveredCells(renderer), 1);
  int lit = 0;
  for (uint32_t word : PixelsOf(raster)) {
    if (word == 0) continue;
    ++lit;
    EXPECT_EQ(word, Word({100, 100, 100}));  // 0.5 x 200
  }
  EXPECT_EQ(lit, 1);
}

TEST(RendererRender, PiecesOutsideTheWindowAreNeitherDescendedNorPlotted) {
  // The window is one unit wide around (50, 50), while the gasket lies within 0.7 of (0.5, 0.3),
  // so the root disc already misses it.
  auto tile = MakeGasket({1.0, 50.0, 50.0});
  CTileRenderer renderer;
  renderer.currentTile = tile.get();
  renderer.ResizeBuffers(200, 100);
  renderer.Render();
  // An empty picture still counts as a finished one.
  ASSERT_TRUE(renderer.imageReady);
  EXPECT_EQ(renderer.SampleCount(), 0);
  EXPECT_EQ(CoveredCells(renderer), 0);
  // With no covered cell, mean and deviation are 0 and not the NaN of a division by 0, which would
  // fail this equality.
  EXPECT_EQ(renderer.MeanHits(), 0.0);
  EXPECT_EQ(renderer.HitDeviation(), 0.0);
  // Only the root's square widened the box.
  const CRenderBox& box = renderer.BoundingBox();
  EXPECT_DOUBLE_EQ(box.minX, 0.5 - 0.7);
  EXPECT_DOUBLE_EQ(box.maxX, 0.5 + 0.7);
  EXPECT_DOUBLE_EQ(box.minY, 0.3 - 0.7);
  EXPECT_DOUBLE_EQ(box.maxY, 0.3 + 0.7);
}

TEST(RendererRender, AFullStackEndsTheRenderAsFinished) {
  // One map that barely contracts: the chain needs thousands of frames to get below a pixel.
  auto tile = MakePlaneTile({Similarity(0.999, 0, 0)}, CVector2(0, 0), 1.0, {4.0, 0, 0});
  // At 200 pixels per unit the disc starts at 200 pixels, and 200 x 0.999^n drops below 1 at n of
  // about 5296. The stack fills before that, so nothing is plotted, yet the render has to end with
  // a picture ready and not hang or report failure.
  CTileRenderer renderer;
  renderer.currentTile = tile.get();
  // The view is centred on the origin, so the origin mark would otherwise light pixels in a
  // picture expected to be black.
  renderer.markers.enabled = false;
  renderer.ResizeBuffers(800, 600);
  CRasterImage raster;
  ASSERT_TRUE(Draw(renderer, raster));
  EXPECT_EQ(renderer.SampleCount(), 0);
  for (uint32_t word : PixelsOf(raster)) ASSERT_EQ(word & 0xFFFFFFu, 0u);
}

TEST(RendererRender, ASetWithoutEdgesEndsLikeALeaf) {
  auto tile = MakePlaneTile({}, CVector2(0, 0), 1.0, {4.0, 0, 0});
  CTileRenderer renderer;
  renderer.currentTile = tile.get();
  // At 80 / 4 = 20 pixels per unit the root disc is far above the threshold, so the walk wants to
  // descend and finds no edge. It plots nothing, but the root has already widened the box.
  renderer.ResizeBuffers(80, 60);
  renderer.Render();
  EXPECT_TRUE(renderer.imageReady);
  EXPECT_EQ(renderer.SampleCount(), 0);
  EXPECT_DOUBLE_EQ(renderer.BoundingBox().minX, -1.0);
  EXPECT_DOUBLE_EQ(renderer.BoundingBox().maxY, 1.0);
}

TEST(RendererRender, NothingToDrawLeavesTheRasterUntouched) {
  struct Case {
    const char* what;
    // A plain function pointer suffices because the lambdas below capture nothing; each gets the
    // renderer and the tile and breaks just one condition.
    void (*spoil)(CTileRenderer&, CTile&);
  };
  const Case cases[] = {
      {"no tile", [](CTileRenderer& r, CTile&) { r.currentTile = nullptr; }},
      {"no current set", [](CTileRenderer&, CTile& t) { t.currentSet = nullptr; }},
      {"discs not valid", [](CTileRenderer&, CTile& t) { t.components[0].discsValid = false; }},
      {"stop requested", [](CTileRenderer& r, CTile&) { r.stopRequested = true; }},
      {"view not placed", [](CTileRenderer&, CTile& t) { t.position.s = -1.0; }},
      {"view of no width", [](CTileRenderer&, CTile& t) { t.position.s = 0.0; }},
      {"view not finite", [](CTileRenderer&, CTile& t) { t.position.x = NAN; }},
  };
  for (const Case& c : cases) {
    // Tile and renderer are made anew for each case, so damage done by one spoil cannot make a
    // later case pass.
    auto tile = MakeGasket({2.0, 0.5, 0.3});
    CTileRenderer renderer;
    renderer.currentTile = tile.get();
    renderer.ResizeBuffers(40, 30);
    CRasterImage raster;
    ASSERT_TRUE(Draw(renderer, raster)) << c.what;  // a picture was ready before
    // A size other than the 40 x 30 grid and a pattern in all 21 words make both a resize and a
    // write visible.
    raster.Resize(7, 3);
    for (int i = 0; i < 21; ++i) raster.Pixels()[i] = 0x5A5A5A5Au;
    c.spoil(renderer, *tile);
    // The flag was true from the first draw, so this render has to withdraw it even though it
    // gives up early. Otherwise ComposeImage would go on to show the old picture.
    renderer.Render();
    EXPECT_FALSE(renderer.imageReady) << c.what;
    EXPECT_FALSE(renderer.ComposeImage(raster)) << c.what;
    EXPECT_EQ(raster.Width(), 7) << c.what;
    EXPECT_EQ(raster.Height(), 3) << c.what;
    for (int i = 0; i < 21; ++i) EXPECT_EQ(raster.Pixels()[i], 0x5A5A5A5Au) << c.what;
  }
}

TEST(RendererRender, ComposeBeforeAnyRenderFails) {
  CTileRenderer renderer;
  renderer.ResizeBuffers(40, 30);
  CRasterImage raster;
  EXPECT_FALSE(renderer.ComposeImage(raster));
  // The failed compose returns before it sizes the raster, so an empty one stays without pixels.
  EXPECT_EQ(raster.Pixels(), nullptr);
}

TEST(RendererRender, AStopRequestedBeforehandLeavesNoPicture) {
  CTileRenderer renderer;
  renderer.ResizeBuffers(800, 600);
  renderer.quality = 4;
  // The flag is set before the render and cleared by the test itself, after which the same
  // renderer can draw again.
  renderer.stopRequested.store(true);
  renderer.Render();
  EXPECT_FALSE(renderer.imageReady);
  renderer.stopRequested.store(false);
  renderer.Render();
  EXPECT_TRUE(renderer.imageReady);
}

TEST(RendererRender, IdenticalInputsGiveByteIdenticalPictures) {
  CTileRenderer first;
  CTileRenderer second;
  for (CTileRenderer* r : {&first, &second}) {
    r->ResizeBuffers(320, 200);
    r->colourDepth = 3;
  }
  CRasterImage a;
  CRasterImage b;
  ASSERT_TRUE(Draw(first, a));
  ASSERT_TRUE(Draw(second, b));
  EXPECT_EQ(PixelsOf(a), PixelsOf(b));
  // Two fresh renderers agreeing is not enough: drawing twice with one renderer also has to match,
  // so the jitter sequence must start from the seed and the cells from zero in each render.
  CRasterImage again;
  ASSERT_TRUE(Draw(first, again));
  EXPECT_EQ(PixelsOf(a), PixelsOf(again));
}

TEST(RendererRender, HigherQualityTakesMoreSamples) {
  CTileRenderer renderer;
  renderer.ResizeBuffers(400, 300);
  // Starting from 0 makes the strict comparison demand at least one sample at the lowest level
  // too.
  int64_t previous = 0;
  for (int q = 0; q < kQualityCount; ++q) {
    renderer.quality = q;
    renderer.Render();
    ASSERT_TRUE(renderer.imageReady);
    EXPECT_GT(renderer.SampleCount(), previous) << "quality " << q;
    previous = renderer.SampleCount();
  }
}

TEST(RendererRender, StartupTileFillsTheMiddleOfTheWindow) {
  CTileRenderer renderer;
  renderer.ResizeBuffers(800, 600);
  renderer.Render();
  ASSERT_TRUE(renderer.imageReady);
  const CTile& tile = *renderer.currentTile;
  const CIfsSet& set = *tile.currentSet;
  // The view was placed on the set's disc: 4 radii across.
  EXPECT_DOUBLE_EQ(tile.position.s, 4.0 * set.radius);
  const CRenderBox& box = renderer.BoundingBox();
  EXPECT_LT(box.minX, box.maxX);
  EXPECT_LT(box.minY, box.maxY);
  // The small tolerance allows for rounding in the disc sums; the box itself may not reach beyond
  // the root disc.
  EXPECT_GE(box.minX, set.centre.x - set.radius - 1e-9);
  EXPECT_LE(box.maxX, set.centre.x + set.radius + 1e-9);
  EXPECT_GE(box.minY, set.centre.y - set.radius - 1e-9);
  EXPECT_LE(box.maxY, set.centre.y + set.radius + 1e-9);
  const int covered = CoveredCells(renderer);
  EXPECT_GT(covered, 5000);
  // Every covered cell lies in the middle half of the window (the disc is a quarter of it).
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 800; ++x) {
      // The index turns y round, so y 0 reads the last stored row. The checks below concern x
      // alone and hold for either direction.
      if (renderer.Cells()[x + (599 - y) * 800].hits == 0) continue;
      // The disc is half the window across, columns 200 to 600. The 2 spare columns cover the
      // jitter, at most 0.75 pixels for pieces under the 1.0 threshold, and the rounding to a
      // whole column.
      EXPECT_GE(x, 200 - 2);
      EXPECT_LE(x, 600 + 2);
    }
  }
  EXPECT_GT(renderer.MeanHits(), 0.0);
}

TEST(RendererRender, MeanAndDeviationAreThoseOfTheCoveredCells) {
  CTileRenderer renderer;
  renderer.ResizeBuffers(300, 200);
  renderer.quality = 4;
  renderer.Render();
  ASSERT_TRUE(renderer.imageReady);
  double n = 0;
  double s = 0;
  double q = 0;
  for (int i = 0; i < 300 * 200; ++i) {
    const double h = renderer.Cells()[i].hits;
    // Uncovered cells stay out of all three sums. Counting them would pull the mean towards 0 and
    // make the shading depend on how much empty window surrounds the tile.
    if (h == 0) continue;
    n += 1;
    s += h;
    q += h * h;
  }
  ASSERT_GT(n, 0);
  const double mean = s / n;
  EXPECT_DOUBLE_EQ(renderer.MeanHits(), mean);
  // The deviation divides by n, not n - 1. It is a difference of two close numbers that loses
  // digits, so it is compared within a tolerance, whereas the mean above is compared almost
  // exactly.
  EXPECT_NEAR(renderer.HitDeviation(), std::sqrt(q / n - mean * mean), 1e-9);
  EXPECT_GT(renderer.HitDeviation(), 0.0);
}

TEST(RendererRender, BoundaryModeDrawsTheBoundaryTileInTheTilesView) {
  CTileRenderer renderer;
  CTile& tile = *renderer.currentTile;
  renderer.ResizeBuffers(400, 300);
  // Without the overlay the comparisons below concern the drawn tile alone.
  renderer.markers.enabled = false;
  CRasterImage plain;
  ASSERT_TRUE(Draw(renderer, plain));
  const int tileCells = CoveredCells(renderer);

  // Without a boundary tile, boundary mode shows the tile itself.
  renderer.boundaryMode = true;
  CRasterImage unbuilt;
  ASSERT_TRUE(Draw(renderer, unbuilt));
  EXPECT_EQ(PixelsOf(unbuilt), PixelsOf(plain));

  // Building comes after the unbuilt picture was taken, as it hangs the boundary tile on
  // tile.boundary, where the renderer then finds it.
  ASSERT_NE(renderer.boundaryBuilder.Build(&tile, tile.currentSet), nullptr);
  ASSERT_NE(tile.boundary, nullptr);
  CRasterImage boundary;
  ASSERT_TRUE(Draw(renderer, boundary));
  const int boundaryCells = CoveredCells(renderer);
  EXPECT_GT(boundaryCells, 100);
  // The boundary has to cover fewer cells than the whole tile; equal counts would suggest that the
  // tile itself was still being drawn.
  EXPECT_LT(boundaryCells, tileCells);
  EXPECT_NE(PixelsOf(boundary), PixelsOf(plain));

  // The view is always the current tile's, never the boundary tile's own.
  tile.boundary->position = CTilePosition{1000.0, 50.0, 50.0};
  CRasterImage moved;
  ASSERT_TRUE(Draw(renderer, moved));
  EXPECT_EQ(PixelsOf(moved), PixelsOf(boundary));

  // A boundary tile without current set leaves the tile on show.
  CIfsSet* root = tile.boundary->currentSet;
  tile.boundary->currentSet = nullptr;
  CRasterImage rootless;
  ASSERT_TRUE(Draw(renderer, rootless));
  EXPECT_EQ(PixelsOf(rootless), PixelsOf(plain));
  // The root is put back so that the tile is whole again before the last draw.
  tile.boundary->currentSet = root;

  renderer.boundaryMode = false;
  CRasterImage back;
  ASSERT_TRUE(Draw(renderer, back));
  EXPECT_EQ(PixelsOf(back), PixelsOf(plain));
}

// ---------------------------------------------------------------------------------------------

// Colours of covered pixels at Flat, counted.
std::map<uint32_t, int> FlatColours(CTileRenderer& renderer) {
  // Sets the renderer to Flat and leaves it so; a test that wants default shading has to draw
  // before calling this.
  renderer.brightness = kFlatBrightness;
  renderer.contrast = kFlatContrast;
  CRasterImage raster;
  // An expectation and not an assertion, since gtest's fatal assertions cannot be used in a
  // function that returns a value.
  EXPECT_TRUE(Draw(renderer, raster));
  std::map<uint32_t, int> out;
  for (uint32_t word : PixelsOf(raster)) {
    // A zero word is an uncovered pixel. Masking the fourth byte keeps equal colours from being
    // counted as different keys.
    if (word != 0) ++out[word & 0xFFFFFFu];
  }
  return out;
}

TEST(RendererColour, DepthZeroShadesOnlyPaletteZero) {
  CTileRenderer renderer;
  renderer.ResizeBuffers(400, 300);
  renderer.markers.enabled = false;
  renderer.colourDepth = 0;
  CRasterImage raster;
  ASSERT_TRUE(Draw(renderer, raster));
  int covered = 0;
  for (uint32_t word : PixelsOf(raster)) {
    if (word == 0) continue;
    ++covered;
    // Shading multiplies the three channels by one factor, and palette entry 0 has equal channels,
    // so each covered pixel stays grey however many hits it has.
    EXPECT_EQ(RasterRed(word), RasterGreen(word));
    EXPECT_EQ(RasterGreen(word), RasterBlue(word));
  }
  EXPECT_GT(covered, 1000);
  const std::map<uint32_t, int> flat = FlatColours(renderer);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat.begin()->first, Word({200, 200, 200}));
}

TEST(RendererColour, DepthOneColoursByFirstLevelMap) {
  CTileRenderer renderer;
  renderer.ResizeBuffers(800, 600);
  renderer.markers.enabled = false;
  renderer.colourDepth = 1;
  const std::map<uint32_t, int> flat = FlatColours(renderer);
  int total = 0;
  for (const auto& [word, count] : flat) total += count;
  // At depth 1 the colour is the index of the first map taken, counted from 0: grey, blue and red
  // for the three maps.
  const uint32_t pure[] = {renderer.palette[0], renderer.palette[1], renderer.palette[2]};
  int pureCount = 0;
  for (uint32_t word : pure) {
    ASSERT_TRUE(flat.count(word)) << std::hex << word;
    EXPECT_GT(flat.at(word), total / 10);
    pureCount += flat.at(word);
  }
  // Only pixels on the seams between pieces of different maps mix colours.
  EXPECT_GT(pureCount, total * 9 / 10);
  // Mixed pixels are averages of the three colours: no channel outside them.
  for (const auto& [word, count] : flat) {
    // The greens of the three colours are 200, 0 and 0, so no average of them can exceed 200.
    EXPECT_LE(RasterGreen(word), 200) << std::hex << word;
  }
}

TEST(RendererColour, DepthTwoGivesConsecutiveColoursToSecondLevelPieces) {
  CTileRenderer renderer;
  renderer.ResizeBuffers(800, 600);
  renderer.markers.enabled = false;
  renderer.colourDepth = 2;
  const std::map<uint32_t, int> flat = FlatColours(renderer);
  std::set<uint32_t> pure;
  for (const auto& [word, count] : flat) {
    for (int i = 1; i <= 9; ++i) {
      // Blended seam colours match no entry and drop out here, which leaves the set of pure
      // colours to compare.
      if (word == renderer.palette[i]) pure.insert(word);
    }
  }
  std::set<uint32_t> expected;
  for (int i = 1; i <= 9; ++i) expected.insert(renderer.palette[i]);
  EXPECT_EQ(pure, expected);  // 3 x 3 pieces at level 2 take colours 1 ... 9
  // Numbering begins at 1 for depth 2 but at 0 for depth 1, so grey must be absent.
  EXPECT_FALSE(flat.count(renderer.palette[0]));
}

TEST(RendererColour, FlatShowsTheAverageColourOfEachCell) {
  CTileRenderer renderer;
  renderer.ResizeBuffers(200, 150);
  renderer.markers.enabled = false;
  renderer.colourDepth = 3;
  renderer.brightness = kFlatBrightness;
  renderer.contrast = kFlatContrast;
  CRasterImage raster;
  ASSERT_TRUE(Draw(renderer, raster));
  for (int i = 0; i < 200 * 150; ++i) {
    const RenderCell& cell = renderer.Cells()[i];
    // Cells and raster words share one index order, so no row has to be turned round here.
    const uint32_t word = raster.Pixels()[i];
    if (cell.hits == 0) {
      EXPECT_EQ(word, 0u);
      continue;
    }
    // The cell holds a running average with a fraction, not a sum; the fraction is cut off, not
    // rounded.
    EXPECT_EQ(RasterRed(word), static_cast<int>(cell.red)) << i;
    EXPECT_EQ(RasterGreen(word), static_cast<int>(cell.green)) << i;
    EXPECT_EQ(RasterBlue(word), static_cast<int>(cell.blue)) << i;
  }
}

TEST(RendererColour, ShadingFollowsTheHitDeviation) {
  struct Case {
    double b, c;
  };
  // The pairs reach both ends of the clamp. Brightness 3 takes a channel of 200 to about 600, and
  // contrast -0.3 makes the factor negative for cells more than two thirds of a deviation above
  // the mean, so dense cells turn darkest.
  const Case cases[] = {{0.5, 0.15}, {0.8, 0.4}, {0.2, -0.3}, {3.0, 0.15}};
  for (const Case& k : cases) {
    CTileRenderer renderer;
    renderer.ResizeBuffers(200, 150);
    renderer.markers.enabled = false;
    renderer.quality = 4;
    renderer.brightness = k.b;
    renderer.contrast = k.c;
    CRasterImage raster;
    ASSERT_TRUE(Draw(renderer, raster));
    ASSERT_GT(renderer.HitDeviation(), 0.0);
    // Cuts to an integer first and clamps afterwards. The order matters for products beyond the
    // int range, as the next test shows.
    auto clamp = [](double v) {
      const int t = TruncToInt32(v);
      return t < 0 ? 0 : (t > 255 ? 255 : t);
    };
    for (int i = 0; i < 200 * 150; ++i) {
      const RenderCell& cell = renderer.Cells()[i];
      if (cell.hits == 0) continue;
      // A cell one deviation above the mean gets B + C, with the defaults 0.5 + 0.15 = 0.65, and
      // one deviation below it 0.35. The order of the operations is part of the check: the result
      // is truncated, so a difference in the last bit could move a channel by a whole step.
      const double f = k.b + (k.c / renderer.HitDeviation()) * (cell.hits - renderer.MeanHits());
      const uint32_t word = raster.Pixels()[i];
      ASSERT_EQ(RasterRed(word), clamp(f * cell.red)) << i;
      ASSERT_EQ(RasterGreen(word), clamp(f * cell.green)) << i;
      ASSERT_EQ(RasterBlue(word), clamp(f * cell.blue)) << i;
    }
  }
}

TEST(RendererColour, ChannelsClampAtBothEnds) {
  struct Case {
    double b;
    uint32_t expected;
  };
  // A product beyond the int range truncates to INT32_MIN, which clamps to black, not white.
  const Case cases[] = {{2.0, MakeRasterColour(255, 255, 255)}, {-1.0, 0u}, {0.0, 0u}, {1e12, 0u}};
  for (const Case& k : cases) {
    CTileRenderer renderer;
    renderer.ResizeBuffers(200, 150);
    renderer.markers.enabled = false;
    renderer.colourDepth = 0;
    renderer.brightness = k.b;
    // With contrast 0 each cell has the brightness as its factor, and depth 0 makes its colour
    // 200. So 2.0 gives 400, clamped to 255, and -1.0 gives -200, clamped to 0.
    renderer.contrast = 0.0;
    CRasterImage raster;
    ASSERT_TRUE(Draw(renderer, raster));
    for (int i = 0; i < 200 * 150; ++i) {
      if (renderer.Cells()[i].hits == 0) continue;
      ASSERT_EQ(raster.Pixels()[i], k.expected) << "B " << k.b;
    }
  }
}

TEST(RendererColour, FourthByteOfCoveredPixelsIsKept) {
  CTileRenderer renderer;
  renderer.ResizeBuffers(100, 80);
  renderer.markers.enabled = false;
  CRasterImage raster;
  // The raster already has the grid's size, so the compose keeps its storage and the marked top
  // bytes are still there to be preserved or cleared.
  raster.Resize(100, 80);
  for (int i = 0; i < 8000; ++i) raster.Pixels()[i] = 0xAB000000u;
  ASSERT_TRUE(Draw(renderer, raster));
  int covered = 0;
  for (int i = 0; i < 8000; ++i) {
    const uint32_t word = raster.Pixels()[i];
    if (renderer.Cells()[i].hits == 0) {
      // An uncovered pixel is cleared as a whole word, top byte included; a covered one has just
      // its three colour channels replaced.
      EXPECT_EQ(word, 0u);
    } else {
      ++covered;
      EXPECT_EQ(word >> 24, 0xABu);
    }
  }
  EXPECT_GT(covered, 0);
}

TEST(RendererColour, ComposeSizesTheRasterToTheGrid) {
  CTileRenderer renderer;
  renderer.ResizeBuffers(123, 45);
  CRasterImage raster;
  // Larger than the grid in both directions, so the compose has to shrink the raster too.
  raster.Resize(500, 500);
  ASSERT_TRUE(Draw(renderer, raster));
  EXPECT_EQ(raster.Width(), 123);
  EXPECT_EQ(raster.Height(), 45);
}

// ---------------------------------------------------------------------------------------------

TEST(RendererOverlay, OriginMarkIsTwoGreyUnitBars) {
  auto tile = MakeGasket({4.0, 0.5, 0.5});
  CTileRenderer renderer;
  renderer.currentTile = tile.get();
  renderer.ResizeBuffers(400, 300);
  CRasterImage plain;
  renderer.markers.enabled = false;
  ASSERT_TRUE(Draw(renderer, plain));
  renderer.markers.enabled = true;
  renderer.markers.Clear();
  CRasterImage marked;
  // Composed again without a new render: markers and origin mark belong to the compose step, so
  // the cells are the same in both pictures and the difference is the mark alone. The enabled flag
  // governs the mark as well, while the list is empty.
  ASSERT_TRUE(renderer.ComposeImage(marked));
  // p = 100: L = 100, origin at (200 - 50, 150 + 50).
  std::set<std::pair<int, int>> expected;
  // The upright bar covers rows 100 to 199 and the level one columns 150 to 249. The corner pixel
  // (150, 200) belongs to the level bar, so there are 200 pixels and no overlap.
  for (int i = 0; i < 100; ++i) {
    expected.insert({150, 200 - 100 + i});
    expected.insert({150 + i, 200});
  }
  std::set<std::pair<int, int>> changed;
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) {
      const uint32_t word = *marked.PixelAt(x, y);
      // Expected pixels are checked even where both pictures agree, because the tile beneath could
      // happen to have the mark's grey already.
      if (word != *plain.PixelAt(x, y) || expected.count({x, y})) {
        changed.insert({x, y});
        EXPECT_EQ(word, MakeRasterColour(128, 128, 128)) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(changed, expected);
}

TEST(RendererOverlay, OriginFarOutsideTheWindowDrawsNothing) {
  // At 40 / 1e-12 = 4e13 pixels per unit the origin lies about 4e19 pixels from the window, beyond
  // what an int or even a 64-bit integer holds. The mark has to be dropped without a wrapped
  // coordinate landing in view.
  auto tile = MakeGasket({1e-12, 1e6, -1e6});
  CTileRenderer renderer;
  renderer.currentTile = tile.get();
  renderer.ResizeBuffers(40, 30);
  CRasterImage raster;
  ASSERT_TRUE(Draw(renderer, raster));
  for (uint32_t word : PixelsOf(raster)) EXPECT_EQ(word, 0u);
}

TEST(RendererOverlay, MarkersAreDrawnInListOrderWithTheirMapsColour) {
  auto tile = MakeGasket({4.0, 50.0, 50.0});  // the tile itself is off-screen
  CTileRenderer renderer;
  renderer.currentTile = tile.get();
  renderer.ResizeBuffers(40, 30);
  renderer.Render();
  CIfsMap* second = tile->maps->next;
  // A negative neighbour count is drawn as a single pixel and a count of 0 or more as a 3 x 3
  // square; a marker without a map is black.
  auto marker = [](int column, int row, int neighbours, CIfsMap* map) {
    DigitMarker m;
    m.column = column;
    m.row = row;
    m.neighbours = neighbours;
    m.map = map;
    return m;
  };
  renderer.markers.Append(marker(5, 5, -1, second));      // one pixel
  renderer.markers.Append(marker(10, 10, 7, second));     // 3 x 3
  renderer.markers.Append(marker(11, 11, 0, nullptr));    // black, over the last one
  renderer.markers.Append(marker(0, 29, 3, tile->maps));  // clipped at the corner
  CRasterImage raster;
  ASSERT_TRUE(renderer.ComposeImage(raster));
  const uint32_t blue = renderer.palette[1];
  const uint32_t grey = renderer.palette[0];
  std::map<std::pair<int, int>, uint32_t> expected = {{{5, 5}, blue}};
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) expected[{10 + dx, 10 + dy}] = blue;
  }
  // Black equals the empty background, so the covered pixels leave the expected map. The two
  // squares share the 2 x 2 block from (10, 10) to (11, 11), which leaves five blue pixels of the
  // second marker.
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) expected.erase({11 + dx, 11 + dy});
  }
  expected[{0, 28}] = grey;
  expected[{1, 28}] = grey;
  expected[{0, 29}] = grey;
  expected[{1, 29}] = grey;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      const auto it = expected.find({x, y});
      EXPECT_EQ(*raster.PixelAt(x, y), it == expected.end() ? 0u : it->second) << x << "," << y;
    }
  }
}

TEST(RendererOverlay, MarkersAcrossThePartsOfAComposeAreDrawnInListOrder) {
  // The parts of a compose draw what of each marker falls in their rows: markers on every row,
  // hence on every border between parts, overlapping their neighbours, must come out as drawn
  // one after another on the whole raster.
  auto tile = MakeGasket({4.0, 50.0, 50.0});  // the tile itself is off-screen
  const int width = 1280, height = 800;
  // One thread gives an undivided reference case, while 3 does not divide the 800 rows evenly and
  // 8 does.
  for (int threads : {1, 3, 8}) {
    CTileRenderer renderer;
    renderer.workerThreads = threads;
    renderer.currentTile = tile.get();
    ASSERT_TRUE(renderer.ResizeBuffers(width, height));
    renderer.Render();
    std::vector<uint32_t> expected(static_cast<size_t>(width) * height, 0u);
    CIfsMap* maps[] = {tile->maps, tile->maps->next, nullptr};
    // Rows -1 and 800 lie just outside. The first marker of row 800 is a 3 x 3 square whose upper
    // line still has to appear in row 799.
    for (int row = -1; row <= height; ++row) {
      for (int k = 0; k < 2; ++k) {
        DigitMarker m;
        // The two markers of a row sit in adjacent columns, so their squares overlap and the later
        // one has to win; 37 columns per row spreads them over the width.
        m.column = (row * 37 + k) % width;
        m.row = row;
        m.neighbours = (row + k) % 3 == 0 ? -1 : row;
        // Adding 3 keeps the index from going negative: for row -1 and k 0 the remainder is -1,
        // which becomes 2, the entry without a map.
        m.map = maps[static_cast<size_t>((row + k) % 3 + 3) % 3];
        if (!renderer.markers.Append(m)) break;
        const uint32_t colour =
            m.map ? renderer.palette[static_cast<size_t>(m.map->index) % kPaletteSize] : 0u;
        const int reach = m.neighbours < 0 ? 0 : 1;
        // The reference paints one marker after another over the whole raster, clipping pixel by
        // pixel, so a later marker overwrites an earlier one by plain order.
        for (int y = m.row - reach; y <= m.row + reach; ++y)
          for (int x = m.column - reach; x <= m.column + reach; ++x)
            if (x >= 0 && x < width && y >= 0 && y < height)
              expected[static_cast<size_t>(y) * width + static_cast<size_t>(x)] = colour;
      }
    }
    CRasterImage raster;
    ASSERT_TRUE(renderer.ComposeImage(raster));
    // Mismatches are counted and reported once, as a fault in the order could otherwise print a
    // line for each of about a million pixels.
    int wrong = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        wrong += *raster.PixelAt(x, y) != expected[static_cast<size_t>(y) * width + x];
    EXPECT_EQ(wrong, 0) << threads << " threads";
  }
}

// ---------------------------------------------------------------------------------------------

TEST(RendererMarkers, ListHoldsAtMost9999) {
  CDigitMarkerList list;
  for (int i = 0; i < 9999; ++i) ASSERT_TRUE(list.Append(DigitMarker()));
  EXPECT_TRUE(list.IsFull());
  EXPECT_FALSE(list.Append(DigitMarker()));
  EXPECT_EQ(list.Count(), 9999);
  list.Truncate(10);
  EXPECT_EQ(list.Count(), 10);
  // Truncating to more than the list holds changes nothing; the list never grows this way.
  list.Truncate(20);
  EXPECT_EQ(list.Count(), 10);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(RendererMarkers, NoWindowOrADisabledListGivesNoMarkers) {
  struct Case {
    int w, h;
    bool enabled;
  };
  const Case cases[] = {{0, 600, true}, {800, 0, true}, {-4, 600, true}, {800, 600, false}};
  for (const Case& c : cases) {
    CTileRenderer renderer;
    // A marker is placed first so that a count of 0 proves the list was cleared and not merely
    // left empty.
    renderer.markers.Append(DigitMarker());
    renderer.markers.enabled = c.enabled;
    renderer.ComputeMarkerPositions(renderer.currentTile, c.w, c.h);
    EXPECT_EQ(renderer.markers.Count(), 0) << c.w << "x" << c.h;
  }
}

TEST(RendererMarkers, ATileWithoutNumberSystemKeepsTheList) {
  auto tile = MakeGasket({4.0, 0.5, 0.5});
  CTileRenderer renderer;
  renderer.currentTile = tile.get();
  renderer.ResizeBuffers(400, 300);
  renderer.markers.Append(DigitMarker());
  // Here the list survives, in contrast to the cases above: without a number system there is
  // nothing to compute positions from, and the call leaves the markers as they are.
  renderer.ComputeMarkerPositions(tile.get(), 400, 300);
  EXPECT_EQ(renderer.markers.Count(), 1);
  renderer.UpdateDigitMarkers();
  EXPECT_EQ(renderer.markers.Count(), 1);
}

// Pixel of a plane position as the markers compute it.
std::pair<int, int> MarkerPixel(const CTile& tile, int w, int h, const CVector2& pos) {
  // The window centre is a whole pixel, w / 2 in integers, so a width of 97 gives 48. Rows count
  // downwards while plane y goes up, hence the minus. Truncation goes towards 0, so a column of
  // -0.4 becomes 0 and still counts as inside the grid.
  const double p = w / tile.position.s;
  return {TruncToInt32(w / 2 + (pos.x - tile.position.x) * p),
          TruncToInt32(h / 2 - (pos.y - tile.position.y) * p)};
}

// Offsets of the anticlockwise square spiral, from (0, 0).
std::vector<std::pair<int, int>> Spiral(int count) {
  std::vector<std::pair<int, int>> out = {{0, 0}};
  int x = 0, y = 0, dx = 1, dy = 0;
  // Runs come in pairs of equal length: 1, 1, 2, 2, 3, 3 and so on, with a quarter turn (dx, dy)
  // to (-dy, dx) after each. The last pair can overshoot, and the resize below cuts the list to
  // size.
  for (int run = 1; static_cast<int>(out.size()) < count; ++run) {
    for (int leg = 0; leg < 2; ++leg) {
      for (int s = 0; s < run; ++s) out.push_back({x += dx, y += dy});
      const int t = dx;
      dx = -dy;
      dy = t;
    }
  }
  out.resize(static_cast<size_t>(count));
  return out;
}

TEST(RendererMarkers, SpiralBeginsAsListed) {
  const std::vector<std::pair<int, int>> expected = {{0, 0},  {1, 0},  {1, 1},   {0, 1},
                                                     {-1, 1}, {-1, 0}, {-1, -1}, {0, -1},
                                                     {1, -1}, {2, -1}, {2, 0}};
  const std::vector<std::pair<int, int>> spiral = Spiral(11);
  EXPECT_EQ(spiral, expected);
}

// Every in-grid point of the spiral around the view centre, in spiral order, up to the radius
// bound or the list's size, found by visiting every point of the spiral.
void ExpectTheSpiralsMarkers(CTileRenderer& renderer, CTile& tile, int w, int h) {
  ASSERT_TRUE(tile.IsExact());
  renderer.ComputeMarkerPositions(&tile, w, h);
  const int count = renderer.markers.Count();
  const CMatrix2 m = tile.currentMap->geometry.m;
  const CMatrix2 u = tile.numberSystem->basis;
  // The inverse of map times basis takes a plane position back to lattice coordinates, in which
  // the spiral walks in whole steps.
  CMatrix2 q = m * u;
  ASSERT_TRUE(q.Invert());
  const CVector2 c0 = q * CVector2(tile.position.x, tile.position.y);
  // The spiral starts at the lattice point nearest to the view centre, so the first markers are
  // those in the middle of the window.
  const CVector2 c(RoundHalfAway(c0.x), RoundHalfAway(c0.y));
  const double viewHeight = h * tile.position.s / w;
  const CVector2 a = q * CVector2(tile.position.s / 2, viewHeight / 2);
  const CVector2 b = q * CVector2(tile.position.s / 2, -viewHeight / 2);
  // The bound is on squared distance: four times the square of the longer half diagonal, so a
  // reach of twice that length. Both diagonals are measured because a skewed lattice can stretch
  // one much more than the other.
  const double r = 4 * std::max(a.x * a.x + a.y * a.y, b.x * b.x + b.y * b.y);
  std::vector<std::pair<CVector2, std::pair<int, int>>> expected;
  auto visit = [&](int x, int y) {
    const CVector2 d(c.x + x, c.y + y);
    // The marker's digit stays in lattice coordinates; the basis is applied here, just to find the
    // pixel.
    const auto pixel = MarkerPixel(tile, w, h, m * (u * d));
    if (pixel.first >= 0 && pixel.first < w && pixel.second >= 0 && pixel.second < h)
      expected.push_back({d, pixel});
  };
  visit(0, 0);
  int x = 0, y = 0, dx = 1, dy = 0;
  for (bool inside = true; inside && expected.size() < CDigitMarkerList::kMaxMarkers;) {
    for (int run = 1; inside; ++run) {
      for (int leg = 0; leg < 2 && inside; ++leg) {
        for (int s = 0; s < run; ++s) {
          x += dx;
          y += dy;
          // The first point at or beyond the bound ends the whole walk, although nearer ones may
          // follow: with r = 2 it would stop at (1, 1), whose squared length is 2, before (0, 1),
          // whose is 1. The generous reach keeps such points clear of the window.
          if (static_cast<double>(x) * x + static_cast<double>(y) * y >= r) {
            inside = false;
            break;
          }
          visit(x, y);
        }
        const int t = dx;
        dx = -dy;
        dy = t;
      }
      // The size is looked at after each pair of legs, so the list can overshoot the limit and is
      // trimmed below. Spiral order makes the trimmed part the last visited.
      if (expected.size() >= CDigitMarkerList::kMaxMarkers) break;
    }
  }
  if (expected.size() > CDigitMarkerList::kMaxMarkers)
    expected.resize(CDigitMarkerList::kMaxMarkers);
  ASSERT_EQ(count, static_cast<int>(expected.size()));
  for (int i = 0; i < count; ++i) {
    const DigitMarker& marker = renderer.markers[i];
    ASSERT_EQ(marker.digit.x, expected[i].first.x) << i;
    ASSERT_EQ(marker.digit.y, expected[i].first.y) << i;
    ASSERT_EQ(marker.column, expected[i].second.first) << i;
    ASSERT_EQ(marker.row, expected[i].second.second) << i;
    // -1 stands for a count not made yet; computing positions does not count neighbours.
    ASSERT_EQ(marker.neighbours, -1);
    ASSERT_EQ(marker.map, tile.currentMap);
  }
}

TEST(RendererMarkers, ExactTileVisitsTheSpiralAroundTheViewCentre) {
  CTileRenderer renderer;
  renderer.ResizeBuffers(800, 600);
  ExpectTheSpiralsMarkers(renderer, *renderer.currentTile, 800, 600);
  EXPECT_GT(renderer.markers.Count(), 3);
}

// Skewed lattices, far-off and zoomed views and narrow windows: the spiral skips only what
// cannot land in the grid.
TEST(RendererMarkers, SkewedLatticesAndFarViewsGiveEverySpiralPointInTheGrid) {
  struct Case {
    int digits, entry;
    int w, h;
    double zoom, shift;  // view width divided by zoom; centre moved by shift view widths
  };
  const Case cases[] = {{19, 27, 800, 600, 1.0, 0.0},  {18, 24, 1280, 800, 1.0, 0.0},
                        {7, 11, 333, 97, 1.0, 0.3},    {10, 14, 640, 400, 8.0, 0.45},
                        {19, 27, 97, 700, 30.0, -0.4}, {3, 0, 800, 600, 0.05, 2.0},
                        {18, 24, 1, 600, 1.0, 0.0},    {7, 11, 500, 1, 2.0, 0.1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.digits << "/" << k.entry << " " << k.w << "x" << k.h
                                    << " zoom " << k.zoom << " shift " << k.shift);
    CTileRenderer renderer;
    CTile& tile = *renderer.currentTile;
    // An s of -1 marks the view as not placed. The shift and zoom below work from the s that
    // stands after CreateFromCatalogue.
    tile.position.s = -1.0;
    tile.CreateFromCatalogue(k.digits, k.entry);
    // The shift comes before the zoom because it is meant in widths of the unzoomed view. With
    // zoom 8 and shift 0.45 the centre moves by 3.6 of the final widths; the other order would
    // move it by 0.45.
    tile.position.x += tile.position.s * k.shift;
    tile.position.y -= tile.position.s * k.shift * 0.7;
    tile.position.s /= k.zoom;
    ExpectTheSpiralsMarkers(renderer, tile, k.w, k.h);
    EXPECT_GT(renderer.markers.Count(), 0);
  }
}

TEST(RendererMarkers, ZoomedOutExactTileStopsAt9999) {
  // At these widths the window holds far more lattice points than the list. With 1e300 the squared
  // distances overflow to infinity, so the radius bound never ends the walk and the list size has
  // to.
  for (const double width : {2000.0, 1e12, 1e300}) {
    CTileRenderer renderer;
    CTile& tile = *renderer.currentTile;
    tile.position.s = width;
    renderer.ComputeMarkerPositions(&tile, 800, 600);
    EXPECT_EQ(renderer.markers.Count(), 9999) << width;
  }
}

TEST(RendererMarkers, UnusableViewsGiveNoMarkers) {
  struct Case {
    CTilePosition position;
  };
  const Case cases[] = {
      {{-1.0, 0, 0}}, {{0.0, 0, 0}}, {{NAN, 0, 0}}, {{4.0, NAN, 0}}, {{INFINITY, 0, 0}}};
  for (const Case& c : cases) {
    CTileRenderer renderer;
    CTile& tile = *renderer.currentTile;
    tile.position = c.position;
    // As above, a marker placed beforehand shows that an unusable view clears the list.
    renderer.markers.Append(DigitMarker());
    renderer.ComputeMarkerPositions(&tile, 800, 600);
    EXPECT_EQ(renderer.markers.Count(), 0) << c.position.s << " " << c.position.x;
  }
}

TEST(RendererMarkers, InexactTileGrowsCandidatesFromTheMapDigits) {
  CTileRenderer renderer;
  CTile& tile = *renderer.currentTile;
  tile.numberSystem->tolerance = 1e-9;  // the same tile, taken as an imported one
  ASSERT_FALSE(tile.IsExact());
  renderer.ComputeMarkerPositions(&tile, 800, 600);
  const int count = renderer.markers.Count();
  ASSERT_GT(count, 3);
  EXPECT_LE(count, 9999);
  const CMatrix2 m = tile.currentMap->geometry.m;
  std::vector<CVector2> digits;
  for (CIfsMap* map = tile.maps; map; map = map->next) digits.push_back(map->digit);
  for (int i = 0; i < count; ++i) {
    const DigitMarker& marker = renderer.markers[i];
    EXPECT_EQ(marker.map, tile.currentMap);
    EXPECT_EQ(marker.neighbours, -1);
    // Without an exact number system the digits are plane coordinates already, so the map is
    // applied directly, with no basis in between.
    const auto pixel = MarkerPixel(tile, 800, 600, m * marker.digit);
    EXPECT_EQ(marker.column, pixel.first) << i;
    EXPECT_EQ(marker.row, pixel.second) << i;
    EXPECT_TRUE(marker.column >= 0 && marker.column < 800 && marker.row >= 0 && marker.row < 600);
    for (int j = 0; j < i; ++j) {
      const double dx = marker.digit.x - renderer.markers[j].digit.x;
      const double dy = marker.digit.y - renderer.markers[j].digit.y;
      // 0.0025 is 0.05 squared: a candidate nearer than 0.05 to an earlier one is dropped as the
      // same point.
      EXPECT_GE(dx * dx + dy * dy, 0.0025) << i << " " << j;
    }
    // Integer digits and an integer expansion give integer candidates.
    EXPECT_EQ(marker.digit.x, std::round(marker.digit.x)) << i;
    EXPECT_EQ(marker.digit.y, std::round(marker.digit.y)) << i;
  }
  // The map digits come first, in map order, where they lie in the grid.
  int next = 0;
  for (const CVector2& d : digits) {
    const auto pixel = MarkerPixel(tile, 800, 600, m * d);
    // Digits outside the window take no place in the list, so next advances just for those that
    // are shown.
    if (pixel.first < 0 || pixel.first >= 800 || pixel.second < 0 || pixel.second >= 600) continue;
    EXPECT_EQ(renderer.markers[next].digit.x, d.x);
    EXPECT_EQ(renderer.markers[next].digit.y, d.y);
    ++next;
  }
}

TEST(RendererMarkers, ManyMapsGiveTheMarkersOfThePlainScan) {
  // The candidates of a tile that is not exact, grown as their description has it with every
  // candidate compared with every marker, against the renderer's look at nearby cells only.
  const std::string text = [] {
    std::string t = "many {\n";
    // The fixed seed gives the same maps on each run. Unsigned arithmetic wraps by definition, and
    // bits 8 to 23 of the state are scaled to the range 0 to 1.
    unsigned seed = 12345;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return static_cast<double>((seed >> 8) & 0xFFFF) / 65535.0;
    };
    for (int i = 0; i < 600; ++i) {
      char row[160];
      // Each of the 600 maps scales by 0.3 and shifts by up to 3 in both directions, so the digits
      // are irregular and some candidates come close enough to be dropped.
      std::snprintf(row, sizeof row, "0.3 0 0 0.3 %.6f %.6f 0.001\n", 6 * next() - 3,
                    6 * next() - 3);
      t += row;
    }
    return t + "}\n";
  }();
  auto tiles = ReadTiles(text);
  ASSERT_EQ(tiles.size(), 1u);
  CTile& tile = *tiles[0];
  ASSERT_NE(tile.numberSystem, nullptr);
  ASSERT_FALSE(tile.IsExact());
  CTileRenderer renderer;
  renderer.ComputeMarkerPositions(&tile, 400, 300);
  // The plain scan.
  const CMatrix2& e = tile.numberSystem->expansion;
  std::vector<CVector2> grown;
  // The digits themselves go in without a distance check; crowding is tested for grown candidates
  // alone.
  for (CIfsMap* map = tile.maps; map && grown.size() < 9999; map = map->next)
    grown.push_back(map->digit);
  size_t cursor = 0;
  for (int round = 0; round < 5; ++round) {
    for (CIfsMap* map = tile.maps; map; map = map->next) {
      // The end is fixed before the pass, so candidates added by this map wait for the next one.
      // As the cursor then moves to that end, each entry is expanded by at most one map: the first
      // map takes the 600 digits, the second what the first added, and so on round the list.
      const size_t end = grown.size();
      for (size_t j = cursor; j < end && grown.size() < 9999; ++j) {
        const CVector2 ed = e * grown[j];
        const CVector2 candidate(ed.x + map->digit.x, ed.y + map->digit.y);
        // A NaN distance compares false with the limit, so a candidate that is not finite would
        // never count as crowded and has to be skipped first.
        if (!std::isfinite(candidate.x) || !std::isfinite(candidate.y)) continue;
        bool crowded = false;
        for (const CVector2& other : grown) {
          const double dx = other.x - candidate.x, dy = other.y - candidate.y;
          if (dx * dx + dy * dy < 0.0025) crowded = true;
        }
        if (!crowded) grown.push_back(candidate);
      }
      cursor = end;
    }
  }
  const CMatrix2 m = tile.currentMap->geometry.m;
  std::vector<CVector2> expected;
  // The window is applied after the growth. Candidates off screen are still expanded and still
  // crowd out others, so filtering earlier would give different markers.
  for (const CVector2& d : grown) {
    const auto pixel = MarkerPixel(tile, 400, 300, m * d);
    if (pixel.first >= 0 && pixel.first < 400 && pixel.second >= 0 && pixel.second < 300)
      expected.push_back(d);
  }
  ASSERT_GT(expected.size(), 100u);
  ASSERT_EQ(renderer.markers.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < renderer.markers.Count(); ++i) {
    EXPECT_EQ(renderer.markers[i].digit.x, expected[static_cast<size_t>(i)].x) << i;
    EXPECT_EQ(renderer.markers[i].digit.y, expected[static_cast<size_t>(i)].y) << i;
  }
}

TEST(RendererMarkers, AViewFarFromTheTileHasNoMarkers) {
  // The spiral's centre is out of reach of every ring: it is left at once instead of after
  // 16384 rings of candidates that cannot land in the window.
  for (double far : {1e20, 1e300, -1e12}) {
    CTileRenderer renderer;
    CTile& tile = *renderer.currentTile;
    // s grows with the distance, so the view stays finite and positive and is not refused as
    // unusable. The centres themselves are far past the int range, 1e12 against about 2.1e9.
    tile.position.x = far;
    tile.position.y = far;
    tile.position.s = std::fabs(far);
    renderer.ComputeMarkerPositions(&tile, 800, 600);
    EXPECT_EQ(renderer.markers.Count(), 0) << far;
  }
  // A view beside the tile keeps what the spiral finds there.
  CTileRenderer renderer;
  CTile& tile = *renderer.currentTile;
  tile.position.x += 2 * tile.position.s;
  renderer.ComputeMarkerPositions(&tile, 800, 600);
  // Markers stand for possible digits on the lattice, not for drawn pieces, so a window that shows
  // nothing of the tile can still hold some.
  EXPECT_GT(renderer.markers.Count(), 0);
}

TEST(RendererMarkers, UpdateCountsNeighboursAndRestoresTheMap) {
  CTileRenderer renderer;
  CTile& tile = *renderer.currentTile;
  renderer.ResizeBuffers(800, 600);
  // A copy by value, since the update works on the tile's own current map and has to hand it back
  // unchanged, together with the set's centre and radius.
  const CIfsMap before = *tile.currentMap;
  const CVector2 centre = tile.currentSet->centre;
  const double radius = tile.currentSet->radius;
  renderer.UpdateDigitMarkers();
  ASSERT_GT(renderer.markers.Count(), 3);
  EXPECT_TRUE(SameMap(*tile.currentMap, before));
  EXPECT_EQ(tile.currentMap->geometry.t.x, before.geometry.t.x);
  EXPECT_EQ(tile.currentMap->geometry.t.y, before.geometry.t.y);
  // Compared exactly: the old values have to be put back, as recomputing them could differ in the
  // last bits.
  EXPECT_EQ(tile.currentSet->centre.x, centre.x);
  EXPECT_EQ(tile.currentSet->centre.y, centre.y);
  EXPECT_EQ(tile.currentSet->radius, radius);
  // The map's own digit keeps the tile valid; a digit equal to another map's does not.
  int own = -1;
  int valid = 0;
  for (int i = 0; i < renderer.markers.Count(); ++i) {
    const DigitMarker& marker = renderer.markers[i];
    if (marker.digit.x == before.digit.x && marker.digit.y == before.digit.y) own = i;
    if (marker.neighbours >= 0) ++valid;
    for (CIfsMap* other = tile.maps; other; other = other->next) {
      if (other != tile.currentMap && other->digit.x == marker.digit.x &&
          other->digit.y == marker.digit.y) {
        // A digit already used by another map would make two maps coincide, so its count stays
        // negative.
        EXPECT_LT(marker.neighbours, 0) << "digit of another map at marker " << i;
      }
    }
  }
  ASSERT_GE(own, 0);
  EXPECT_GE(renderer.markers[own].neighbours, 0);
  EXPECT_LT(valid, renderer.markers.Count());
}

TEST(RendererMarkers, StopLeavesTheRemainingCountsUncomputed) {
  CTileRenderer renderer;
  renderer.ResizeBuffers(800, 600);
  renderer.stopRequested = true;
  const CIfsMap before = *renderer.currentTile->currentMap;
  renderer.UpdateDigitMarkers();
  // The flag was set beforehand, so no count is made and the markers keep their -1.
  for (int i = 0; i < renderer.markers.Count(); ++i) EXPECT_EQ(renderer.markers[i].neighbours, -1);
  EXPECT_TRUE(SameMap(*renderer.currentTile->currentMap, before));
}

TEST(RendererMarkers, NearestMarkerTakesTheEarlierOnTies) {
  CTileRenderer renderer;
  EXPECT_EQ(renderer.NearestMarker(0, 0), nullptr);
  auto at = [](int column, int row) {
    DigitMarker m;
    m.column = column;
    m.row = row;
    return m;
  };
  renderer.markers.Append(at(10, 10));
  renderer.markers.Append(at(14, 10));
  renderer.markers.Append(at(12, 13));
  // A marker at the far corner of the int range, so that the coordinate differences no longer fit
  // in an int.
  renderer.markers.Append(at(2147483647, -2147483647));
  struct Case {
    int x, y, expected;
  };
  // (12, 10) is 2 from both of the first two markers, and the earlier wins. In the last case
  // marker 2 is nearest by a narrow margin: the squared distances are about 9.2e18 and differ by
  // some 4.3e9, and the square to marker 3 exceeds 64 bits, so 32-bit or float arithmetic would
  // choose wrongly.
  const Case cases[] = {{12, 10, 0},
                        {13, 10, 1},
                        {12, 12, 2},
                        {12, 11, 2},
                        {-5, -5, 0},
                        {2147483647, -2147483647, 3},
                        {-2147483647, 2147483647, 2}};
  for (const Case& c : cases) {
    // Compares addresses: the result points at the element inside the renderer's own list, not at
    // a copy.
    EXPECT_EQ(renderer.NearestMarker(c.x, c.y), &renderer.markers[c.expected]) << c.x << "," << c.y;
  }
}

}  // namespace
