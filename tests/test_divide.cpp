/*
 * Checks CTile::Divide, which replaces the current map by one map for each digit of the expansion,
 * each a power higher. The tests capture the map list before the call, run Divide, then walk both
 * the tile's map list and the edge list of its first set. The two lists run in opposite orders:
 * new maps stand last digit first in the map list, while edges run in digit order. Other tests
 * check that area, rate and a buildable boundary survive, and that Divide leaves the maps alone
 * when its preconditions fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "TestSupport.h"
#include "core/BoundaryBuilder.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"

namespace {

using tile_lists::Maps;

// Follows edge order and keeps repeats, so a map used by two edges appears twice.
std::vector<CIfsMap*> EdgeMaps(const CIfsSet& set) {
  std::vector<CIfsMap*> out;
  for (CIfsEdge* edge = set.edges; edge; edge = edge->next) out.push_back(edge->map);
  return out;
}

struct Snapshot {
  int element, power;
  double x, y;
};

// Copies values rather than pointers, so the result still describes the old state after Divide has
// changed the list.
std::vector<Snapshot> Describe(const CTile& tile) {
  std::vector<Snapshot> out;
  for (CIfsMap* map = tile.maps; map; map = map->next)
    out.push_back({map->element, map->power, map->digit.x, map->digit.y});
  return out;
}

// The size assertion returns from this helper on a mismatch, which keeps b[i] in range. Doubles
// are compared exactly because an untouched map must not differ by even a rounding step.
void ExpectSameMaps(const std::vector<Snapshot>& a, const std::vector<Snapshot>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].element, b[i].element);
    EXPECT_EQ(a[i].power, b[i].power);
    EXPECT_EQ(a[i].x, b[i].x);
    EXPECT_EQ(a[i].y, b[i].y);
  }
}

// The digits the new maps must get: d + E e_j over the digit set of E in the identity metric.
std::vector<CVector2> ExpectedDigits(const CTile& tile, const CIfsMap& old) {
  const CMatrix2& e = tile.numberSystem->expansion;
  std::vector<CVector2> digits(100);
  // DigitSet writes into the caller's buffer and returns the count, so the 100 slots must suffice
  // for the tile tested; the resize then drops the unused ones.
  int c = CNumberSystem::DigitSet(e, CMatrix2::Identity(), digits.data());
  digits.resize(static_cast<size_t>(c));
  for (CVector2& v : digits) {
    CVector2 s = e * v;
    v = CVector2(old.digit.x + s.x, old.digit.y + s.y);
  }
  return digits;
}

TEST(Divide, ThreeDigitTileFirstMap) {
  auto tile = StandardTile(3, 0);
  std::vector<CIfsMap*> before = Maps(*tile);
  ASSERT_EQ(before.size(), 3u);
  // A copy, since Divide takes this map out of the list and its old values are still needed below.
  CIfsMap old = *before[0];
  ASSERT_EQ(tile->currentMap, before[0]);
  std::vector<CVector2> digits = ExpectedDigits(*tile, old);
  ASSERT_EQ(digits.size(), 3u);
  // Cleared first, so that finding it set afterwards proves Divide raised it.
  tile->boundaryDirty = false;

  tile->Divide();

  std::vector<CIfsMap*> after = Maps(*tile);
  // One map goes and three come: 3 - 1 + 3 = 5.
  ASSERT_EQ(after.size(), 5u);
  // N2, N1, N0 at the head, then the maps that followed.
  for (int j = 0; j < 3; ++j) {
    const CIfsMap& map = *after[static_cast<size_t>(2 - j)];
    EXPECT_EQ(map.element, old.element);
    EXPECT_EQ(map.power, old.power + 1);
    EXPECT_EQ(map.digit.x, digits[static_cast<size_t>(j)].x) << j;
    EXPECT_EQ(map.digit.y, digits[static_cast<size_t>(j)].y) << j;
  }
  // Pointer equality: the maps that were not divided remain the same objects.
  EXPECT_EQ(after[3], before[1]);
  EXPECT_EQ(after[4], before[2]);
  // The zero digit's map keeps the old digit.
  EXPECT_EQ(after[2]->digit.x, old.digit.x);
  EXPECT_EQ(after[2]->digit.y, old.digit.y);
  EXPECT_EQ(tile->currentMap, after[0]);
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i]->index, static_cast<int>(i));
  // The set lists them in digit order, where the old edge was (it was the first).
  std::vector<CIfsMap*> edges = EdgeMaps(*tile->sets);
  ASSERT_EQ(edges.size(), 5u);
  EXPECT_EQ(edges[0], after[2]);
  EXPECT_EQ(edges[1], after[1]);
  EXPECT_EQ(edges[2], after[0]);
  EXPECT_EQ(edges[3], before[1]);
  EXPECT_EQ(edges[4], before[2]);
  EXPECT_EQ(tile->sets->edgeCount, 5);
  EXPECT_TRUE(tile->boundaryDirty);
  // Geometry of every new map is computed.
  for (CIfsMap* map : after) {
    CAffineMap2 g;
    double ratio = 0;
    // Recomputes the geometry from the map's own fields; the stored matrix and ratio must match it
    // exactly.
    ASSERT_TRUE(tile->numberSystem->MapGeometry(*map, &g, &ratio));
    EXPECT_EQ(map->geometry.m, g.m);
    EXPECT_EQ(map->ratio, ratio);
  }
}

TEST(Divide, LastMapEndsTheList) {
  auto tile = StandardTile(4, 0);
  std::vector<CIfsMap*> before = Maps(*tile);
  tile->currentMap = before.back();
  tile->Divide();
  std::vector<CIfsMap*> after = Maps(*tile);
  // For four digits this is 4 - 1 + 4 = 7 maps, with the new run at positions 3 to 6.
  ASSERT_EQ(after.size(), before.size() - 1 + 4);
  for (size_t i = 0; i + 1 < before.size(); ++i) EXPECT_EQ(after[i], before[i]);
  // The current map becomes the head of the new run, which belongs to the last digit.
  EXPECT_EQ(tile->currentMap, after[before.size() - 1]);
  EXPECT_EQ(after.back()->power, 2);
  std::vector<CIfsMap*> edges = EdgeMaps(*tile->sets);
  // The old last edge becomes N0 ... N3 at the end.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(edges[before.size() - 1 + j], after[after.size() - 1 - j]);
}

// The new pieces cover the area of the old one, and the standard tiles stay tiles.
TEST(Divide, KeepsTheAreaAndATile) {
  for (auto [digits, index] : {std::pair{2, 0}, std::pair{3, 0}, std::pair{5, 0}}) {
    auto tile = StandardTile(digits, index);
    // Sums over edges, not maps, and rereads the list at each call, so the same lambda serves
    // before and after.
    auto area = [&] {
      double sum = 0;
      for (CIfsEdge* edge = tile->sets->edges; edge; edge = edge->next)
        sum += std::fabs(edge->map->geometry.m.Det());
      return sum;
    };
    double before = area();
    tile->Divide();
    // With c = 3, two maps of area 1/3 and three of 1/9 give 2/3 + 3/9 = 1, the sum before.
    EXPECT_NEAR(area(), before, 1e-12) << digits;
    // Rate x of (c - 1) x + c x^2 = 1 is 1/c again.
    EXPECT_NEAR(tile->sets->component->rate, 1.0 / digits, 1e-12) << digits;
    CBoundaryBuilder builder;
    EXPECT_GT(builder.FindNeighbours(tile.get(), tile->sets), 0) << digits;
    // Must come before the dimension is read, as tile->boundary is used only once Build has
    // succeeded.
    ASSERT_NE(builder.Build(tile.get(), tile->currentSet), nullptr) << digits;
    double dim = tile->boundary->BoundaryDimension();
    EXPECT_GE(dim, 1.0) << digits;
    EXPECT_LT(dim, 2.0) << digits;
  }
}

TEST(Divide, NothingWithoutAnExactSystemOrCurrentMap) {
  auto inexact = StandardTile(3, 0);
  // A nonzero tolerance alone is enough to make Divide do nothing.
  inexact->numberSystem->tolerance = 0.001;
  auto maps = Describe(*inexact);
  inexact->boundaryDirty = false;
  inexact->Divide();
  ExpectSameMaps(Describe(*inexact), maps);
  EXPECT_FALSE(inexact->boundaryDirty);

  auto bare = StandardTile(3, 0);
  maps = Describe(*bare);
  bare->DetachNumberSystem();
  bare->Divide();
  ExpectSameMaps(Describe(*bare), maps);

  auto noCurrent = StandardTile(3, 0);
  noCurrent->currentMap = nullptr;
  noCurrent->Divide();
  // Compares with the snapshot of the previous tile, which works because both start as the same
  // standard tile.
  ExpectSameMaps(Describe(*noCurrent), maps);
}

TEST(Divide, EveryEdgeOfTheMapIsSplit) {
  // A map used twice by one set: both uses become runs.
  auto tile = StandardTile(2, 0);
  CIfsMap* first = tile->maps;
  CIfsEdge* extra = new CIfsEdge();
  extra->map = first;
  extra->target = tile->sets;
  CIfsEdge* tail = tile->sets->edges;
  while (tail->next) tail = tail->next;
  // The set's edges now use first, second, first.
  tail->next = extra;
  tile->currentMap = first;
  tile->Divide();
  std::vector<CIfsMap*> after = Maps(*tile);
  ASSERT_EQ(after.size(), 3u);
  std::vector<CIfsMap*> edges = EdgeMaps(*tile->sets);
  // Both uses share the two new maps: the map list grows only to 2 - 1 + 2 = 3, while the edges
  // become 3 - 2 + 2 * 2 = 5.
  ASSERT_EQ(edges.size(), 5u);
  EXPECT_EQ(edges[0], after[1]);
  EXPECT_EQ(edges[1], after[0]);
  EXPECT_EQ(edges[2], after[2]);
  EXPECT_EQ(edges[3], after[1]);
  EXPECT_EQ(edges[4], after[0]);
}

}  // namespace
