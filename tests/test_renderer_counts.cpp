// The counts of leaves and colour steps by which a band of a parallel render skips a subtree (its
// jitter and colour counter jump by them) against a walk that counts every piece: they must agree
// for every tile, view, quality and colour depth, whether subtrees come from the memo or not.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RendererSupport.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "render/TileRenderer.h"

namespace {

// How the maps of the tile are replaced before counting.
enum class Maps {
  kAsRead,
  kSelfAffine,  // diag(0.8, 0.4): contracts in norm, not a similarity
  kStretching,  // diag(1.2, 0.25): norm above one, so no hull bounds the subtrees
  kNearlyOne,   // ratio 0.999: deeper than the stack
};

struct CountCase {
  const char* label;
  int digits;        // catalogue entry 0 of that many digits, when file is null
  const char* file;  // else the first tile of this data file
  int width, height;
  int quality;
  int depth;
  double zoom;  // view width divided by this, centre moved off the tile's centre
  bool boundary;
  Maps maps;
  // Whether the memo must answer some subtrees: not when no hull bounds them, when the stack
  // fills before any subtree ends, or when the window is narrower than every subtree not a leaf.
  bool memoUsed;
};

void Prepare(CTileRenderer& renderer, const CountCase& c) {
  if (c.file) {
    ASSERT_TRUE(UseDataTile(renderer, c.file));
  } else {
    UseCatalogueTile(renderer, c.digits);
  }
  CTilePosition& view = renderer.currentTile->position;
  if (c.zoom != 1.0) {
    view.x += view.s * 0.13;
    view.y -= view.s * 0.07;
    view.s /= c.zoom;
  }
  for (CIfsMap* m = renderer.currentTile->maps; m; m = m->next) {
    switch (c.maps) {
      case Maps::kAsRead:
        break;
      case Maps::kSelfAffine:
        m->geometry.m = CMatrix2(0.8, 0, 0, 0.4);
        m->ratio = std::sqrt(0.32);
        break;
      case Maps::kStretching:
        m->geometry.m = CMatrix2(1.2, 0, 0, 0.25);
        m->ratio = std::sqrt(0.3);
        break;
      case Maps::kNearlyOne:
        m->geometry.m = CMatrix2(0.999, 0, 0, 0.999);
        m->ratio = 0.999;
        break;
    }
  }
  if (c.boundary) {
    CTile* tile = renderer.currentTile;
    ASSERT_NE(renderer.boundaryBuilder.Build(tile, tile->currentSet), nullptr);
  }
}

class WalkCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(WalkCounts, MemoisedCountsAreThoseOfTheWalk) {
  const CountCase& c = GetParam();
  CTileRenderer renderer;
  Prepare(renderer, c);
  CTile* tile = renderer.currentTile;
  CIfsSet* start = c.boundary ? tile->boundary->currentSet : tile->currentSet;
  ASSERT_NE(start, nullptr);
  const CTilePosition& view = tile->position;
  const CWalkCount walked =
      CountRenderWalk(start, view.x, view.y, view.s, c.width, c.height, c.quality, c.depth, false);
  const CWalkCount memoised =
      CountRenderWalk(start, view.x, view.y, view.s, c.width, c.height, c.quality, c.depth, true);
  if (!walked.stackFull) {
    EXPECT_GT(walked.leaves, 0);
  }
  EXPECT_EQ(memoised.leaves, walked.leaves);
  EXPECT_EQ(memoised.levelPushes, walked.levelPushes);
  EXPECT_EQ(memoised.stackFull, walked.stackFull);
  EXPECT_EQ(walked.lookups, 0);
  if (c.memoUsed) {
    EXPECT_GT(memoised.lookups, 0);
  } else {
    EXPECT_EQ(memoised.lookups, 0);
  }
}

const CountCase kCases[] = {
    {"startup_medium", 3, nullptr, 640, 400, 2, 1, 1.0, false, Maps::kAsRead, true},
    {"startup_veryhigh", 3, nullptr, 320, 200, 4, 1, 1.0, false, Maps::kAsRead, true},
    {"startup_verylow", 3, nullptr, 640, 400, 0, 1, 1.0, false, Maps::kAsRead, true},
    {"depth0", 3, nullptr, 400, 300, 3, 0, 1.0, false, Maps::kAsRead, true},
    {"depth2", 5, nullptr, 400, 300, 2, 2, 1.0, false, Maps::kAsRead, true},
    {"depth5", 3, nullptr, 400, 300, 3, 5, 1.0, false, Maps::kAsRead, true},
    {"depth8", 2, nullptr, 400, 300, 3, 8, 1.0, false, Maps::kAsRead, true},
    {"depth_beyond_the_leaves", 3, nullptr, 100, 80, 0, 40, 1.0, false, Maps::kAsRead, true},
    {"zoomed_in_culling", 7, nullptr, 500, 400, 3, 4, 6.0, false, Maps::kAsRead, true},
    {"zoomed_far_in", 3, nullptr, 300, 300, 2, 1, 40.0, false, Maps::kAsRead, true},
    {"zoomed_deep_in", 5, nullptr, 200, 200, 1, 3, 1000.0, false, Maps::kAsRead, true},
    {"zoomed_out", 9, nullptr, 400, 300, 3, 1, 0.25, false, Maps::kAsRead, true},
    {"nine_digits", 9, nullptr, 640, 400, 2, 3, 1.0, false, Maps::kAsRead, true},
    {"many_digits", 25, nullptr, 400, 300, 2, 2, 1.0, false, Maps::kAsRead, true},
    {"boundary_mode", 3, nullptr, 400, 300, 3, 1, 1.0, true, Maps::kAsRead, true},
    {"boundary_mode_depth3", 5, nullptr, 400, 300, 3, 3, 1.0, true, Maps::kAsRead, true},
    {"file_gosper", 0, "boundary_three_tiles.ifs", 400, 400, 3, 1, 1.0, false, Maps::kAsRead, true},
    {"file_twin", 0, "render_twin.ifs", 300, 200, 3, 2, 1.0, false, Maps::kAsRead, true},
    {"file_twin_zoomed", 0, "render_twin.ifs", 300, 200, 3, 2, 8.0, false, Maps::kAsRead, true},
    {"self_affine", 3, nullptr, 400, 300, 3, 2, 1.0, false, Maps::kSelfAffine, true},
    {"self_affine_zoomed", 5, nullptr, 400, 300, 3, 3, 4.0, false, Maps::kSelfAffine, true},
    {"stretching_maps", 3, nullptr, 400, 300, 2, 2, 1.0, false, Maps::kStretching, false},
    {"stretching_maps_zoomed", 5, nullptr, 400, 300, 2, 3, 3.0, false, Maps::kStretching, false},
    {"stack_full", 3, nullptr, 200, 200, 2, 1, 1.0, false, Maps::kNearlyOne, false},
    {"one_column", 3, nullptr, 1, 300, 2, 1, 1.0, false, Maps::kAsRead, false},
};

INSTANTIATE_TEST_SUITE_P(Renderer, WalkCounts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CountCase>& info) {
                           return std::string(info.param.label);
                         });

// A window that misses the tile culls every piece below the root: nothing to count either way.
TEST(WalkCountsWindow, AWindowBesideTheTileCountsNothing) {
  CTileRenderer renderer;
  CTile* tile = renderer.currentTile;
  const CTilePosition& view = tile->position;
  for (bool memoised : {false, true}) {
    const CWalkCount count = CountRenderWalk(tile->currentSet, view.x + 100 * view.s, view.y,
                                             view.s, 400, 300, 2, 1, memoised);
    EXPECT_EQ(count.leaves, 0) << memoised;
    EXPECT_EQ(count.lookups, 0) << memoised;
  }
}

TEST(WalkCountsWindow, NoSetOrGridCountsNothing) {
  CTileRenderer renderer;
  const CTilePosition& view = renderer.currentTile->position;
  EXPECT_EQ(CountRenderWalk(nullptr, view.x, view.y, view.s, 400, 300, 2, 1, true).leaves, 0);
  EXPECT_EQ(
      CountRenderWalk(renderer.currentTile->currentSet, view.x, view.y, view.s, 0, 300, 2, 1, true)
          .leaves,
      0);
  EXPECT_EQ(
      CountRenderWalk(renderer.currentTile->currentSet, view.x, view.y, 0.0, 400, 300, 2, 1, true)
          .leaves,
      0);
}

}  // namespace
