#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "core/BoundaryBuilder.h"
#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"

namespace {

std::unique_ptr<CTile> StandardTile(int digits, int index) {
  auto tile = std::make_unique<CTile>();
  tile->Init();
  tile->CreateFromCatalogue(digits, index);
  return tile;
}

int CatalogueSize(int digits) {
  CCandidateCatalogue catalogue;
  catalogue.Build(digits);
  return catalogue.count;
}

int CountSets(const CTile& tile) {
  int n = 0;
  for (CIfsSet* set = tile.sets; set; set = set->next) ++n;
  return n;
}

CIfsSet* LastSet(const CTile& tile) {
  CIfsSet* set = tile.sets;
  while (set && set->next) set = set->next;
  return set;
}

// Re-derives what an edit of maps must be followed by.
void Reanalyse(CTile& tile) {
  for (CIfsMap* map = tile.maps; map; map = map->next) tile.numberSystem->MapGeometry(*map);
  tile.NumberMaps();
  tile.Analyse();
  tile.LocateSets();
}

// Removes every map but the first, with the edges that use them.
void KeepFirstMapOnly(CTile& tile) {
  CIfsMap* keep = tile.maps;
  for (CIfsSet* set = tile.sets; set; set = set->next) {
    CIfsEdge** link = &set->edges;
    while (*link) {
      if ((*link)->map != keep) {
        CIfsEdge* gone = *link;
        *link = gone->next;
        delete gone;
      } else {
        link = &(*link)->next;
      }
    }
  }
  FreeMapList(keep->next);
  keep->next = nullptr;
  tile.currentMap = keep;
  Reanalyse(tile);
}

double DimensionOf(CTile& tile) {
  CBoundaryBuilder builder;
  if (!builder.Build(&tile, tile.currentSet)) return -10.0;
  return tile.boundary->BoundaryDimension();
}

}  // namespace

// ---- The elementary operations --------------------------------------------------------------

TEST(BoundaryCells, ExactGridHasOneCellPerLatticePoint) {
  auto tile = StandardTile(2, 0);
  CBoundaryBuilder builder;
  ASSERT_TRUE(builder.Setup(tile.get()));
  int g = builder.GridHalfSize();
  double h = g;
  int side = 2 * g + 1;
  EXPECT_DOUBLE_EQ(builder.GridScale(), 1.0);
  EXPECT_EQ(builder.CentreCell(), g * side + g);
  struct Case {
    double x, y;
    int cell;
  } cases[] = {
      {0, 0, g * side + g},
      {1, 0, g * side + g + 1},
      {0, 1, (g + 1) * side + g},
      {-h, -h, 0},
      {h, h, side * side - 1},
      {0.5, 0, g * side + g + 1},  // halves round away from zero
      {-0.5, 0, g * side + g - 1},
      {0.49, -0.49, g * side + g},
      {h + 0.4, 0, g * side + 2 * g},
      {h + 1.0, 0, -1},
      {0, -h - 1.0, -1},
      {-h - 0.4, 0, -1},  // negative before rounding
  };
  for (const Case& c : cases) EXPECT_EQ(builder.CellIndex(c.x, c.y), c.cell) << c.x << "," << c.y;
}

TEST(BoundaryCells, NonFiniteAndHugeTranslationsAreDead) {
  auto tile = StandardTile(3, 0);
  CBoundaryBuilder builder;
  ASSERT_TRUE(builder.Setup(tile.get()));
  const double values[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 3e9, -3e9};
  for (double v : values) {
    EXPECT_EQ(builder.CellIndex(v, 0), -1) << v;
    EXPECT_EQ(builder.CellIndex(0, v), -1) << v;
  }
  SearchFrame frame;
  frame.type.a = frame.type.b = tile->sets;
  frame.type.t = CVector2(NAN, 0);
  EXPECT_EQ(builder.TestState(frame, true), 1);
  frame.type.t = CVector2(1e20, -1e20);
  EXPECT_EQ(builder.TestState(frame, true), 1);
}

TEST(BoundaryStates, TwoBitStatesFollowTheirLifecycle) {
  auto tile = StandardTile(2, 0);
  CBoundaryBuilder builder;
  ASSERT_TRUE(builder.Setup(tile.get()));
  SearchFrame frame;
  frame.type.a = frame.type.b = tile->sets;
  // The type of a piece with itself.
  EXPECT_EQ(builder.TestState(frame, true), -1);
  frame.type.t = CVector2(1, 0);
  EXPECT_EQ(builder.TestState(frame, false), 0);
  EXPECT_EQ(builder.TestState(frame, false), 0) << "without mark nothing is written";
  EXPECT_EQ(builder.TestState(frame, true), 0);
  EXPECT_EQ(builder.TestState(frame, true), 3);
  builder.MarkDead(frame);
  EXPECT_EQ(builder.TestState(frame, true), 1);
  // Neighbouring states of the same word are untouched.
  SearchFrame other = frame;
  other.type.t = CVector2(2, 0);
  EXPECT_EQ(builder.TestState(other, false), 0);
  other.type.K = 1;
  other.type.t = CVector2(1, 0);
  EXPECT_EQ(builder.TestState(other, false), 0);
  // K beyond the largest power counts as dead and is not stored.
  other.type.K = builder.PowerBound();
  EXPECT_EQ(builder.TestState(other, true), 1);
  // Setup clears the table again.
  ASSERT_TRUE(builder.Setup(tile.get()));
  EXPECT_EQ(builder.TestState(frame, false), 0);
}

TEST(BoundaryStates, StateIndexFollowsTheLayout) {
  auto tile = StandardTile(3, 0);
  CBoundaryBuilder builder;
  ASSERT_TRUE(builder.Setup(tile.get()));
  int elements = tile->numberSystem->elementCount;
  SearchFrame frame;
  frame.type.a = frame.type.b = tile->sets;
  frame.type.element = elements - 1;
  frame.type.t = CVector2(1, -1);
  ASSERT_EQ(builder.TestState(frame, false), 0);
  int cell = builder.CellIndex(1, -1);
  long index = (static_cast<long>(elements) * cell + elements - 1) * builder.PowerBound();
  EXPECT_EQ(frame.state.word, index / 16);
  EXPECT_EQ(frame.state.shift, 2 * (index % 16));
}

TEST(BoundaryRelative, PieceWithItselfIsTheIdentityType) {
  auto tile = StandardTile(3, 0);
  CBoundaryBuilder builder;
  ASSERT_TRUE(builder.Setup(tile.get()));
  NeighbourPiece p{3, 2, CVector2(4, -1), tile->sets};
  NeighbourType type;
  EXPECT_FALSE(builder.RelativeType(p, p, type));
  EXPECT_EQ(type.element, 0);
  EXPECT_EQ(type.K, 0);
  EXPECT_DOUBLE_EQ(type.t.x, 0);
  EXPECT_DOUBLE_EQ(type.t.y, 0);
}

TEST(BoundaryRelative, TypeIsTheRightPieceInTheFrameOfTheLeft) {
  auto tile = StandardTile(2, 0);  // group of 8 elements
  const CNumberSystem& ns = *tile->numberSystem;
  CBoundaryBuilder builder;
  ASSERT_TRUE(builder.Setup(tile.get()));
  struct Case {
    NeighbourPiece left, right;
    bool reversed;
  } cases[] = {
      {{0, 1, CVector2(0, 0), tile->sets}, {0, 1, CVector2(0, 1), tile->sets}, false},
      {{1, 1, CVector2(1, 0), tile->sets}, {5, 2, CVector2(-1, 2), tile->sets}, false},
      {{6, 3, CVector2(2, 1), tile->sets}, {3, 1, CVector2(0, -1), tile->sets}, true},
      {{7, 2, CVector2(1, 1), tile->sets}, {2, 4, CVector2(3, 0), tile->sets}, false},
  };
  // Apply a lattice map g E^-k (x + d) by exact matrices.
  auto apply = [&](int g, int k, CVector2 d, CVector2 x) {
    CMatrix2 inverse = ns.powers[k].latticePower;
    inverse.Invert();
    CVector2 v(x.x + d.x, x.y + d.y);
    return ns.elements[g].latticeMatrix * (inverse * v);
  };
  for (const Case& c : cases) {
    NeighbourType type;
    EXPECT_EQ(builder.RelativeType(c.left, c.right, type), c.reversed);
    const NeighbourPiece& l = c.reversed ? c.right : c.left;
    const NeighbourPiece& r = c.reversed ? c.left : c.right;
    EXPECT_EQ(type.K, r.power - l.power);
    // l(h(x)) must equal r(x) for some sample points.
    for (CVector2 x : {CVector2(0, 0), CVector2(1, 0), CVector2(0, 1), CVector2(3, -2)}) {
      CVector2 hx = apply(type.element, type.K, type.t, x);
      CVector2 lhs = apply(l.element, l.power, l.digit, hx);
      CVector2 rhs = apply(r.element, r.power, r.digit, x);
      EXPECT_NEAR(lhs.x, rhs.x, 1e-12);
      EXPECT_NEAR(lhs.y, rhs.y, 1e-12);
    }
  }
}

TEST(BoundaryRelative, EqualPowersOrderBySetNumber) {
  auto tile = StandardTile(2, 0);
  // A second set, so that set numbers differ.
  CIfsSet* second = new CIfsSet();
  second->next = tile->sets->next;
  tile->sets->next = second;
  CBoundaryBuilder builder;
  ASSERT_TRUE(builder.Setup(tile.get()));
  ASSERT_EQ(tile->sets->mark, 0);
  ASSERT_EQ(second->mark, 1);
  NeighbourPiece low{0, 1, CVector2(0, 0), tile->sets};
  NeighbourPiece high{0, 1, CVector2(0, 1), second};
  NeighbourType type;
  EXPECT_TRUE(builder.RelativeType(low, high, type));
  EXPECT_EQ(type.a, second);
  EXPECT_FALSE(builder.RelativeType(high, low, type));
  EXPECT_EQ(type.a, second);
}

TEST(BoundaryDiscs, MeetExactlyWhenDiscsOverlap) {
  auto tile = StandardTile(4, 0);
  CBoundaryBuilder builder;
  ASSERT_TRUE(builder.Setup(tile.get()));
  NeighbourType type;
  type.a = type.b = tile->sets;
  EXPECT_TRUE(builder.DiscsMeet(type));
  // Far away along a lattice direction: the discs cannot meet.
  double r = tile->sets->radius;
  int far = TruncToInt32(10 * r + 10);
  type.t = CVector2(far, 0);
  EXPECT_FALSE(builder.DiscsMeet(type));
  type.K = 30;  // beyond the tabulated powers
  type.t = CVector2(0, 0);
  EXPECT_FALSE(builder.DiscsMeet(type));
}

// ---- Setup -----------------------------------------------------------------------------------

TEST(BoundarySetup, FailsWithoutNumberSystemOrForPower30) {
  CBoundaryBuilder builder;
  CTile empty;
  empty.Init();
  EXPECT_FALSE(builder.Setup(&empty));
  EXPECT_EQ(builder.FindNeighbours(&empty, empty.sets), -1);

  auto tile = StandardTile(2, 0);
  tile->maps->power = 29;
  EXPECT_TRUE(builder.Setup(tile.get()));
  EXPECT_EQ(builder.PowerBound(), 30);
  tile->maps->power = 30;
  EXPECT_FALSE(builder.Setup(tile.get()));
  EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets), -1);
  tile->maps->power = 1000000;
  EXPECT_FALSE(builder.Setup(tile.get()));
}

TEST(BoundarySetup, FailsWhenTheStateTableIsTooSmall) {
  auto tile = StandardTile(2, 0);
  CBoundaryBuilder builder;
  ASSERT_TRUE(builder.Setup(tile.get()));
  // Sets far from the origin widen the grid beyond what the table holds.
  tile->sets->centre = CVector2(1e6, 0);
  EXPECT_FALSE(builder.Setup(tile.get()));
  tile->sets->centre = CVector2(NAN, 0);
  EXPECT_FALSE(builder.Setup(tile.get()));
  tile->sets->centre = CVector2(1e300, 1e300);
  EXPECT_FALSE(builder.Setup(tile.get()));
}

// ---- FindNeighbours -------------------------------------------------------------------------

TEST(BoundaryNeighbours, SingleMapHasNoSeedPair) {
  auto tile = StandardTile(2, 0);
  KeepFirstMapOnly(*tile);
  CBoundaryBuilder builder;
  EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets), 0);
  EXPECT_EQ(builder.Build(tile.get(), tile->currentSet), nullptr);
}

TEST(BoundaryNeighbours, IdenticalPiecesFailWithTheIdentityType) {
  auto tile = StandardTile(2, 0);
  CIfsMap* second = tile->maps->next;
  tile->maps->digit = second->digit;
  Reanalyse(*tile);
  CBoundaryBuilder builder;
  EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets), -1);
  EXPECT_EQ(builder.Build(tile.get(), tile->currentSet), nullptr);
  EXPECT_EQ(tile->boundary, nullptr);
}

TEST(BoundaryNeighbours, AnInvalidDigitIsNotATile) {
  // Two digits of the same residue class overlap on a positive area.
  auto tile = StandardTile(2, 0);
  CMatrix2 e = tile->numberSystem->expansion;
  CIfsMap* map = tile->maps;
  CVector2 shift = e * CVector2(1, 0);
  map->digit = CVector2(map->next->digit.x + shift.x, map->next->digit.y + shift.y);
  Reanalyse(*tile);
  CBoundaryBuilder builder;
  EXPECT_LT(builder.FindNeighbours(tile.get(), tile->sets), 0);
}

TEST(BoundaryNeighbours, ItemsAndLinksAreConsistent) {
  auto tile = StandardTile(2, 0);
  CBoundaryBuilder builder;
  int found = builder.FindNeighbours(tile.get(), tile->sets);
  ASSERT_GT(found, 0);
  EXPECT_EQ(found, builder.ItemCount());
  std::set<long> states;
  int slots = 0;
  for (int i = 0; i < found; ++i) {
    const NeighbourItem& item = builder.Items()[i];
    EXPECT_TRUE(states.insert(item.frame.state.Index()).second) << "each type is recorded once";
    EXPECT_EQ(item.firstLink, slots);
    EXPECT_EQ(item.linkSlots, item.frame.type.a->edgeCount);
    EXPECT_GE(item.linkCount, 1) << "every recorded type refines into another";
    EXPECT_LE(item.linkCount, item.linkSlots);
    slots += item.linkSlots;
    // A recorded type is alive.
    SearchFrame probe = item.frame;
    EXPECT_EQ(builder.TestState(probe, false), 3);
    EXPECT_TRUE(builder.DiscsMeet(item.frame.type));
  }
  EXPECT_EQ(builder.LinkCount(), slots);
  for (int i = 0; i < found; ++i) {
    const NeighbourItem& item = builder.Items()[i];
    for (int l = 0; l < item.linkCount; ++l)
      EXPECT_EQ(states.count(builder.Links()[item.firstLink + l].state.Index()), 1u)
          << "links lead to recorded types";
  }
}

TEST(BoundaryNeighbours, SearchIsRepeatable) {
  auto tile = StandardTile(5, 1);
  CBoundaryBuilder builder;
  int first = builder.FindNeighbours(tile.get(), tile->sets);
  int links = builder.LinkCount();
  ASSERT_GT(first, 0);
  EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets), first);
  EXPECT_EQ(builder.LinkCount(), links);
}

TEST(BoundaryNeighbours, ItemLimitFailsWithTheItemsFound) {
  auto tile = StandardTile(2, 0);
  CBoundaryBuilder builder;
  int found = builder.FindNeighbours(tile.get(), tile->sets);
  ASSERT_GT(found, 2);
  builder.SetItemLimit(2);
  EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets), -1 - 2);
}

// ---- Build -----------------------------------------------------------------------------------

TEST(BoundaryBuild, RootIsLastWithGeometryAndName) {
  auto tile = StandardTile(3, 0);
  tile->SetName("triple");
  CBoundaryBuilder builder;
  CIfsSet* root = builder.Build(tile.get(), tile->currentSet);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(tile->boundary, nullptr);
  const CTile& b = *tile->boundary;
  EXPECT_FALSE(tile->boundaryDirty);
  EXPECT_EQ(LastSet(b), root);
  EXPECT_EQ(b.currentSet, root);
  EXPECT_EQ(b.currentMap, b.maps);
  EXPECT_EQ(b.numberSystem, tile->numberSystem);
  ASSERT_NE(b.Name(), nullptr);
  EXPECT_STREQ(b.Name(), "triple");
  EXPECT_NE(root->edges, nullptr);
  for (CIfsMap* map = b.maps; map; map = map->next) {
    CAffineMap2 geometry;
    double ratio = 0;
    ASSERT_TRUE(b.numberSystem->MapGeometry(*map, &geometry, &ratio));
    EXPECT_EQ(map->geometry.m, geometry.m);
    EXPECT_EQ(map->geometry.t.x, geometry.t.x);
    EXPECT_EQ(map->geometry.t.y, geometry.t.y);
    EXPECT_EQ(map->ratio, ratio);
  }
  // Nothing leads to the root; every edge stays inside the boundary tile.
  std::set<const CIfsSet*> sets;
  std::set<const CIfsMap*> maps;
  for (CIfsSet* s = b.sets; s; s = s->next) sets.insert(s);
  for (CIfsMap* m = b.maps; m; m = m->next) maps.insert(m);
  for (CIfsSet* s = b.sets; s; s = s->next) {
    EXPECT_EQ(s->builderScratch, nullptr);
    for (CIfsEdge* e = s->edges; e; e = e->next) {
      EXPECT_NE(e->target, root);
      EXPECT_EQ(sets.count(e->target), 1u);
      EXPECT_EQ(maps.count(e->map), 1u);
    }
  }
  // Indices are the positions.
  int i = 0;
  for (CIfsSet* s = b.sets; s; s = s->next) EXPECT_EQ(s->index, i++);
  i = 0;
  for (CIfsMap* m = b.maps; m; m = m->next) EXPECT_EQ(m->index, i++);
}

TEST(BoundaryBuild, ReusesTheBoundaryWhileNotDirty) {
  auto tile = StandardTile(2, 0);
  CBoundaryBuilder builder;
  CIfsSet* root = builder.Build(tile.get(), tile->currentSet);
  ASSERT_NE(root, nullptr);
  const CTile* boundary = tile->boundary.get();
  // Break the tile: a search would now fail, so an unchanged answer proves no search ran.
  tile->maps->digit = tile->maps->next->digit;
  Reanalyse(*tile);
  EXPECT_EQ(builder.Build(tile.get(), tile->currentSet), root);
  EXPECT_EQ(tile->boundary.get(), boundary);
  // Once dirty, the failing search leaves the old boundary tile as it was and clears the flag.
  int sets = CountSets(*boundary);
  tile->boundaryDirty = true;
  EXPECT_EQ(builder.Build(tile.get(), tile->currentSet), nullptr);
  EXPECT_FALSE(tile->boundaryDirty);
  ASSERT_EQ(tile->boundary.get(), boundary);
  EXPECT_EQ(CountSets(*boundary), sets);
  EXPECT_EQ(boundary->currentSet, root);
  EXPECT_EQ(builder.Build(tile.get(), tile->currentSet), root);
}

TEST(BoundaryBuild, WithoutNumberSystemGivesNull) {
  CTile tile;
  tile.Init();
  CBoundaryBuilder builder;
  EXPECT_EQ(builder.Build(&tile, nullptr), nullptr);
  EXPECT_FALSE(tile.boundaryDirty);
  EXPECT_EQ(tile.boundary, nullptr);
}

TEST(BoundaryBuild, RootHasNoDuplicateNeighbour) {
  for (auto [digits, index] : {std::pair{2, 0}, std::pair{3, 0}, std::pair{4, 0}, std::pair{5, 0},
                               std::pair{7, 0}, std::pair{9, 1}}) {
    if (index >= CatalogueSize(digits)) continue;
    auto tile = StandardTile(digits, index);
    CBoundaryBuilder builder;
    CIfsSet* root = builder.Build(tile.get(), tile->currentSet);
    ASSERT_NE(root, nullptr) << digits << "/" << index;
    std::set<std::tuple<int, int, double, double, const CIfsSet*>> seen;
    for (CIfsEdge* e = root->edges; e; e = e->next) {
      auto key = std::make_tuple(e->map->element, e->map->power, e->map->digit.x, e->map->digit.y,
                                 static_cast<const CIfsSet*>(e->target));
      EXPECT_TRUE(seen.insert(key).second) << digits << "/" << index;
    }
  }
}

TEST(BoundaryBuild, RebuildReplacesTheBoundaryTile) {
  auto tile = StandardTile(3, 0);
  CBoundaryBuilder builder;
  ASSERT_NE(builder.Build(tile.get(), tile->currentSet), nullptr);
  double first = tile->boundary->BoundaryDimension();
  tile->boundaryDirty = true;
  CIfsSet* root = builder.Build(tile.get(), tile->currentSet);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(LastSet(*tile->boundary), root);
  EXPECT_DOUBLE_EQ(tile->boundary->BoundaryDimension(), first);
}

// ---- The standard tiles ----------------------------------------------------------------------

TEST(BoundaryCatalogue, EveryStandardTileOf2To12DigitsHasABoundary) {
  for (int digits = 2; digits <= 12; ++digits) {
    int count = CatalogueSize(digits);
    ASSERT_GT(count, 0) << digits;
    CBoundaryBuilder builder;  // one builder for all, as the renderer has
    for (int index = 0; index < count; ++index) {
      auto tile = StandardTile(digits, index);
      int neighbours = builder.FindNeighbours(tile.get(), tile->sets);
      EXPECT_GT(neighbours, 0) << digits << "/" << index;
      CIfsSet* root = builder.Build(tile.get(), tile->currentSet);
      ASSERT_NE(root, nullptr) << digits << "/" << index;
      double dim = tile->boundary->BoundaryDimension();
      EXPECT_GE(dim, 1.0 - 1e-9) << digits << "/" << index;
      EXPECT_LT(dim, 2.0) << digits << "/" << index;
      EXPECT_EQ(LastSet(*tile->boundary), root);
    }
  }
}

TEST(BoundaryCatalogue, NeighbourCountOfLargerTilesIsPositive) {
  CBoundaryBuilder builder;
  for (int digits = 13; digits <= 25; ++digits) {
    auto tile = StandardTile(digits, 0);
    EXPECT_GT(builder.FindNeighbours(tile.get(), tile->sets), 0) << digits;
  }
}

// Published boundary dimensions, found by expansion in the catalogue.
TEST(BoundaryCatalogue, KnownTilesHaveTheirPublishedDimension) {
  const double twinDragon = 2 * std::log(1.6956207695598619) / std::log(2.0);
  struct Case {
    int digits;
    CMatrix2 expansion;
    double dimension;
    const char* what;
  } cases[] = {
      {2, CMatrix2(1, -1, 1, 1), twinDragon, "twin dragon"},
      {4, CMatrix2(2, 0, 0, 2), 1.0, "2x2 square"},
  };
  for (const Case& c : cases) {
    CCandidateCatalogue catalogue;
    catalogue.Build(c.digits);
    int found = 0;
    for (int i = 0; i < catalogue.count; ++i) {
      if (!(catalogue.entries[i].expansion == c.expansion)) continue;
      ++found;
      auto tile = StandardTile(c.digits, i);
      EXPECT_NEAR(DimensionOf(*tile), c.dimension, 1e-12) << c.what << " entry " << i;
    }
    EXPECT_GT(found, 0) << c.what;
  }
}

TEST(BoundaryCatalogue, TwinDragonEntryZero) {
  auto tile = StandardTile(2, 0);
  EXPECT_NEAR(DimensionOf(*tile), 1.523627086202492, 1e-13);
}
