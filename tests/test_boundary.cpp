#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "core/BoundaryBuilder.h"
#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"

namespace {

using tile_lists::CountSets;

int CatalogueSize(int digits) {
  CCandidateCatalogue catalogue;
  catalogue.Build(digits);
  return catalogue.count;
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

std::string StatusText(double dimension) {
  char text[64];
  std::snprintf(text, sizeof text, "dim=%.15f", dimension);
  return text;
}

double DimensionOf(CTile& tile) {
  CBoundaryBuilder builder;
  if (!builder.Build(&tile, tile.currentSet)) return -10.0;
  return tile.boundary->BoundaryDimension();
}

}  // namespace

// ---- The elementary operations --------------------------------------------------------------

// The disc search on its translation grid, which tiles that are not exact get, and which the
// benchmarks measure the search in lattice integers against.
TEST(BoundaryCells, ExactGridHasOneCellPerLatticePoint) {
  // 10/17 has a grid much wider than high: the types whose discs meet lie in a long ellipse.
  for (auto [digits, index] : {std::pair(2, 0), std::pair(10, 17)}) {
    auto tile = StandardTile(digits, index);
    CBoundaryBuilder builder;
    builder.SetLatticeSearch(false);
    ASSERT_TRUE(builder.Setup(tile.get()));
    int g = builder.GridHalfSize();
    int gr = builder.GridHalfRows();
    if (digits == 10) {
      EXPECT_LT(gr, g);
    }
    double h = g;
    double hr = gr;
    int side = 2 * g + 1;
    EXPECT_DOUBLE_EQ(builder.GridScale(), 1.0);
    EXPECT_EQ(builder.CentreCell(), gr * side + g);
    struct Case {
      double x, y;
      int cell;
    } cases[] = {
        {0, 0, gr * side + g},
        {1, 0, gr * side + g + 1},
        {0, 1, (gr + 1) * side + g},
        {-h, -hr, 0},
        {h, hr, (2 * gr + 1) * side - 1},
        {0.5, 0, gr * side + g + 1},  // halves round away from zero
        {-0.5, 0, gr * side + g},     // rounded after the shift to the grid: G - 0.5 gives G
        {-0.51, 0, gr * side + g - 1},
        {0.49, -0.49, gr * side + g},
        {h + 0.4, 0, gr * side + 2 * g},
        {0, hr + 0.4, 2 * gr * side + g},
        {h + 1.0, 0, -1},
        {0, hr + 1.0, -1},
        {0, -hr - 1.0, -1},
        {-h - 0.4, 0, -1},  // negative before rounding
    };
    for (const Case& c : cases)
      EXPECT_EQ(builder.CellIndex(c.x, c.y), c.cell) << digits << ": " << c.x << "," << c.y;
  }
}

TEST(BoundaryCells, EveryTypeWhoseDiscsMeetLiesInTheGrid) {
  // The grid holds only the translations of types whose discs can meet; every other type is
  // dead wherever it lies. Checked over the whole range a grid of 2 R |E^(P-1)| would span.
  std::vector<std::unique_ptr<CTile>> tiles;
  for (auto [digits, index] :
       {std::pair(2, 0), std::pair(3, 0), std::pair(5, 8), std::pair(7, 3), std::pair(10, 17)})
    tiles.push_back(StandardTile(digits, index));
  auto rotated = StandardTile(3, 0);
  // Maps with other elements and powers: a wider group of types.
  rotated->maps->element = 1 % rotated->numberSystem->elementCount;
  rotated->maps->next->power = 2;
  Reanalyse(*rotated);
  tiles.push_back(std::move(rotated));
  for (const auto& tile : tiles) {
    CBoundaryBuilder builder;
    builder.SetLatticeSearch(false);
    ASSERT_TRUE(builder.Setup(tile.get()));
    double reach = 0;
    for (CIfsSet* set = tile->sets; set; set = set->next)
      reach = std::max(reach, set->centre.Length() + set->radius);
    const CNumberSystem& system = *tile->numberSystem;
    const int p = builder.PowerBound();
    const double spread =
        2 * reach * std::sqrt(system.powers[p - 1].latticePower.SpectralNormSquared());
    const int wide = static_cast<int>(spread + 0.5) + 1;
    EXPECT_LE(builder.GridHalfSize(), wide);
    EXPECT_LE(builder.GridHalfRows(), wide);
    long meeting = 0;
    NeighbourType type;
    for (type.K = 0; type.K < p; ++type.K)
      for (type.element = 0; type.element < system.elementCount; ++type.element)
        for (type.a = tile->sets; type.a; type.a = type.a->next)
          for (type.b = tile->sets; type.b; type.b = type.b->next)
            for (int x = -wide - 2; x <= wide + 2; ++x)
              for (int y = -wide - 2; y <= wide + 2; ++y) {
                type.t = CVector2(x, y);
                if (!builder.DiscsMeet(type)) continue;
                ++meeting;
                ASSERT_GE(builder.CellIndex(x, y), 0) << system.expansion.a << " " << x << "," << y;
              }
    EXPECT_GT(meeting, 0);
  }
}

TEST(BoundaryCells, NonFiniteAndHugeTranslationsAreDead) {
  auto tile = StandardTile(3, 0);
  for (bool lattice : {false, true}) {
    CBoundaryBuilder builder;
    builder.SetLatticeSearch(lattice);
    ASSERT_TRUE(builder.Setup(tile.get()));
    EXPECT_EQ(builder.LatticeMode(), lattice);
    if (!lattice) {
      const double values[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 3e9, -3e9};
      for (double v : values) {
        EXPECT_EQ(builder.CellIndex(v, 0), -1) << v;
        EXPECT_EQ(builder.CellIndex(0, v), -1) << v;
      }
    }
    SearchFrame frame;
    frame.type.a = frame.type.b = tile->sets;
    // Not finite, beyond exact integers, or not a lattice vector at all.
    for (CVector2 t :
         {CVector2(NAN, 0), CVector2(1e20, -1e20), CVector2(0, INFINITY), CVector2(3e9, 0)}) {
      frame.type.t = t;
      EXPECT_EQ(builder.TestState(frame, true), 1) << lattice << " " << t.x << "," << t.y;
    }
    if (lattice) {
      frame.type.t = CVector2(0.5, 0);
      EXPECT_EQ(builder.TestState(frame, true), 1);
      EXPECT_EQ(builder.TypeCount(), 0) << "dead types are not stored";
    }
  }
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
  builder.SetLatticeSearch(false);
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
  EXPECT_EQ(builder.FindNeighbours(&empty, empty.sets).SignedCount(), -1);

  auto tile = StandardTile(2, 0);
  // A tiny disc keeps the grid small, so only the power decides.
  tile->sets->centre = CVector2(0, 0);
  tile->sets->radius = 1e-9;
  tile->maps->power = 29;
  builder.SetLatticeSearch(false);
  EXPECT_TRUE(builder.Setup(tile.get()));
  EXPECT_EQ(builder.PowerBound(), 30);
  EXPECT_EQ(builder.GridHalfSize(), 1);
  tile->maps->power = 30;
  EXPECT_FALSE(builder.Setup(tile.get()));
  EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), -1);
  tile->maps->power = 1000000;
  EXPECT_FALSE(builder.Setup(tile.get()));
  builder.SetLatticeSearch(true);
  EXPECT_FALSE(builder.Setup(tile.get()));
  tile->maps->power = 29;
  EXPECT_TRUE(builder.Setup(tile.get()));
  EXPECT_TRUE(builder.LatticeMode());
  EXPECT_EQ(builder.PowerBound(), 30);
}

TEST(BoundarySetup, FailsWhenTheStateTableIsTooSmall) {
  auto tile = StandardTile(2, 0);
  CBoundaryBuilder builder;
  builder.SetLatticeSearch(false);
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

TEST(BoundaryNeighbours, SingleMapIsAPointNotATile) {
  // No seed pair, and one piece of half the area: the attractor is a point.
  auto tile = StandardTile(2, 0);
  KeepFirstMapOnly(*tile);
  CBoundaryBuilder builder;
  EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), -1);
  EXPECT_EQ(builder.Build(tile.get(), tile->currentSet), nullptr);
}

TEST(BoundaryNeighbours, IdenticalPiecesFailWithTheIdentityType) {
  auto tile = StandardTile(2, 0);
  CIfsMap* second = tile->maps->next;
  tile->maps->digit = second->digit;
  Reanalyse(*tile);
  CBoundaryBuilder builder;
  EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), -1);
  EXPECT_EQ(builder.Build(tile.get(), tile->currentSet), nullptr);
  EXPECT_EQ(tile->boundary, nullptr);
}

TEST(BoundaryNeighbours, AnInvalidDigitIsNotATile) {
  // Digits 0, d and E d: the pieces 0 o (E d) and d o 0 of the second level coincide.
  auto tile = StandardTile(3, 0);
  CMatrix2 e = tile->numberSystem->expansion;
  CIfsMap* third = tile->maps;
  CIfsMap* second = third->next;
  ASSERT_TRUE(second->digit.x != 0 || second->digit.y != 0);
  third->digit = e * second->digit;
  Reanalyse(*tile);
  CBoundaryBuilder builder;
  EXPECT_LT(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), 0);
}

// How a search ended, beside its count: each case stops for a reason of its own, and the one
// number printed and stored keeps its old meaning (-1 no search or no tile, -1 - items stopped).
TEST(BoundaryNeighbours, TheStatusSaysWhyASearchHasNoCount) {
  struct Case {
    const char* what;
    void (*edit)(CTile&, CBoundaryBuilder&);
    NeighbourStatus status;
    int items;
    int signedCount;
  };
  const Case cases[] = {
      {"one map: a point, half the area", [](CTile& t, CBoundaryBuilder&) { KeepFirstMapOnly(t); },
       NeighbourStatus::kNotATile, 0, -1},
      {"two equal digits: the first pair is the identity",
       [](CTile& t, CBoundaryBuilder&) {
         t.maps->digit = t.maps->next->digit;
         Reanalyse(t);
       },
       NeighbourStatus::kCoincide, 0, -1},
      {"a disc too far for the disc search's table",
       [](CTile& t, CBoundaryBuilder& b) {
         b.SetLatticeSearch(false);
         t.sets->centre = CVector2(1e6, 0);
       },
       NeighbourStatus::kCannotSearch, 0, -1},
      {"an item limit of 2", [](CTile&, CBoundaryBuilder& b) { b.SetItemLimit(2); },
       NeighbourStatus::kLimitReached, 2, -3},
  };
  for (const Case& c : cases) {
    auto tile = StandardTile(2, 0);
    CBoundaryBuilder builder;
    c.edit(*tile, builder);
    const NeighbourCount found = builder.FindNeighbours(tile.get(), tile->sets);
    EXPECT_EQ(found.status, c.status) << c.what;
    EXPECT_EQ(found.items, c.items) << c.what;
    EXPECT_EQ(found.SignedCount(), c.signedCount) << c.what;
    EXPECT_FALSE(found.Counted()) << c.what;
    EXPECT_TRUE(found.Known()) << c.what;
  }
  // Memory that runs out says nothing of the tile; its number stays below -1.
  EXPECT_EQ((NeighbourCount{NeighbourStatus::kOutOfMemory, 0}).SignedCount(), -2);
  EXPECT_EQ((NeighbourCount{NeighbourStatus::kOutOfMemory, 5}).SignedCount(), -6);
  EXPECT_FALSE((NeighbourCount{NeighbourStatus::kOutOfMemory, 5}).Known());
  EXPECT_FALSE((NeighbourCount{NeighbourStatus::kNotLocated, 0}).Known());
}

// One builder serves many searches (the digit markers run thousands on one): whatever it kept
// of an earlier tile or search, in either mode, must not change the next count.
TEST(BoundaryNeighbours, AReusedBuilderCountsAsAFreshOne) {
  struct Case {
    int digits;
    int index;
    double dx;  // moves the first map's digit, so that the tiles share maps and sets
    double dy;
  };
  const Case cases[] = {{3, 0, 0, 0},   {3, 0, 1, 2},  {3, 0, -4, 1}, {7, 11, 0, 0},
                        {7, 11, 3, -2}, {9, 16, 0, 0}, {9, 16, 2, 5}, {2, 0, 0, 0}};
  std::vector<std::unique_ptr<CTile>> tiles;
  for (const Case& c : cases) {
    auto tile = StandardTile(c.digits, c.index);
    tile->maps->digit = CVector2(tile->maps->digit.x + c.dx, tile->maps->digit.y + c.dy);
    Reanalyse(*tile);
    tiles.push_back(std::move(tile));
  }
  for (bool firstLattice : {true, false})
    for (bool secondLattice : {true, false})
      for (size_t a = 0; a < tiles.size(); ++a)
        for (size_t b = 0; b < tiles.size(); ++b) {
          CBoundaryBuilder fresh;
          fresh.SetLatticeSearch(secondLattice);
          const int expected = fresh.FindNeighbours(tiles[b].get(), tiles[b]->sets).SignedCount();
          CBoundaryBuilder reused;
          reused.SetLatticeSearch(firstLattice);
          reused.FindNeighbours(tiles[a].get(), tiles[a]->sets).SignedCount();
          reused.SetLatticeSearch(secondLattice);
          EXPECT_EQ(reused.FindNeighbours(tiles[b].get(), tiles[b]->sets).SignedCount(), expected)
              << a << " then " << b << ", lattice " << firstLattice << secondLattice;
        }
}

TEST(BoundaryNeighbours, ItemsAndLinksAreConsistent) {
  auto tile = StandardTile(2, 0);
  CBoundaryBuilder builder;
  int found = builder.FindNeighbours(tile.get(), tile->sets).SignedCount();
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
  int first = builder.FindNeighbours(tile.get(), tile->sets).SignedCount();
  int links = builder.LinkCount();
  ASSERT_GT(first, 0);
  EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), first);
  EXPECT_EQ(builder.LinkCount(), links);
}

TEST(BoundaryNeighbours, ItemLimitFailsWithTheItemsFound) {
  auto tile = StandardTile(2, 0);
  CBoundaryBuilder builder;
  int found = builder.FindNeighbours(tile.get(), tile->sets).SignedCount();
  ASSERT_GT(found, 2);
  builder.SetItemLimit(2);
  EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), -1 - 2);
}

TEST(BoundaryNeighbours, LinkPoolFailsWhenItReachesItsSize) {
  auto tile = StandardTile(2, 0);
  CBoundaryBuilder builder;
  ASSERT_GT(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), 2);
  // Each item reserves edgeCount link slots: the second of 150000 reaches 300000.
  tile->sets->edgeCount = 150000;
  EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), -1 - 2);
  tile->sets->edgeCount = 149999;
  EXPECT_LT(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), -1 - 2);
  tile->sets->edgeCount = 2147483647;
  EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), -1 - 1);
  // Fewer slots than refinement steps (an edge count out of date) fails instead of overrunning.
  tile->sets->edgeCount = 1;
  EXPECT_LT(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), 0);
  tile->sets->edgeCount = 2;
  EXPECT_GT(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), 0);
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

TEST(BoundaryBuild, InexactTileUsesTheScaledGridAndSmallItemLimit) {
  auto exact = StandardTile(2, 0);
  CBoundaryBuilder builder;
  ASSERT_NE(builder.Build(exact.get(), exact->currentSet), nullptr);
  EXPECT_EQ(builder.ItemLimit(), CBoundaryBuilder::kExactItemLimit);
  double expected = exact->boundary->BoundaryDimension();

  auto inexact = StandardTile(2, 0);
  inexact->numberSystem->tolerance = 1e-9;
  ASSERT_TRUE(builder.Setup(inexact.get()));
  EXPECT_EQ(builder.GridHalfSize(), 100);
  EXPECT_EQ(builder.CentreCell(), 100 * 201 + 100);
  EXPECT_LT(builder.GridScale(), 100.0);
  ASSERT_NE(builder.Build(inexact.get(), inexact->currentSet), nullptr);
  EXPECT_EQ(builder.ItemLimit(), CBoundaryBuilder::kInexactItemLimit);
  EXPECT_NEAR(inexact->boundary->BoundaryDimension(), expected, 1e-12);
  // An inexact grid needs a range to span; with plane discs only, none is left here.
  inexact->sets->centre = CVector2(0, 0);
  inexact->sets->radius = 0;
  builder.SetLatticeSearch(false);
  EXPECT_FALSE(builder.Setup(inexact.get()));
  // The range of the lattice bound does not come from the plane discs.
  builder.SetLatticeSearch(true);
  EXPECT_TRUE(builder.Setup(inexact.get()));
  EXPECT_FALSE(builder.LatticeMode());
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

// Build searches every type of equal powers in both orientations: for X_a next to h(X_b) also
// X_b next to h^-1(X_a).
TEST(BoundaryBuild, EqualPowerTypesAreKnownInBothOrientations) {
  // One piece turned (by 90 degrees on the square lattice, by 120 on the hexagonal one), so
  // that types carry rotations that are not their own inverse.
  for (auto [digits, element] : {std::pair{2, 1}, std::pair{3, 2}}) {
    auto tile = StandardTile(digits, 0);
    tile->maps->element = element;
    Reanalyse(*tile);
    const CNumberSystem& ns = *tile->numberSystem;
    CBoundaryBuilder builder;
    ASSERT_NE(builder.Build(tile.get(), tile->currentSet), nullptr);
    int count = builder.ItemCount();
    const NeighbourItem* items = builder.Items();
    int rotated = 0;
    for (int i = 0; i < count; ++i) {
      const NeighbourType& h = items[i].frame.type;
      if (h.K != 0) continue;
      if (h.element != 0) ++rotated;
      bool found = false;
      for (int j = 0; j < count && !found; ++j) {
        const NeighbourType& g = items[j].frame.type;
        if (g.K != 0 || g.a != h.b || g.b != h.a || g.element != ns.elements[h.element].inverse)
          continue;
        // h(g(x)) = x: G_h (G_g (x + t_g) + t_h) = x for all x, i.e. G_g t_g = -t_h.
        CVector2 v = ns.elements[g.element].latticeMatrix * g.t;
        found = v.x == -h.t.x && v.y == -h.t.y;
      }
      EXPECT_TRUE(found) << digits << " digits, item " << i;
    }
    EXPECT_GT(rotated, 0) << "the reversal must be tested with a rotation";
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

TEST(BoundaryCatalogue, TheWidestEntriesExceedTheDiscSearchsStateTable) {
  // A limit of the disc search, not of its discs: the translations whose discs meet span more
  // states than its table has, with discs that hold the tile within 0.1%. The search in lattice
  // integers has no such table.
  for (auto [digits, index] : {std::pair(12, 18), std::pair(12, 19)}) {
    auto tile = StandardTile(digits, index);
    std::string entry = std::to_string(digits) + "/" + std::to_string(index);
    ASSERT_TRUE(tile->sets->component->discsValid) << entry;
    CBoundaryBuilder builder;
    builder.SetLatticeSearch(false);
    EXPECT_FALSE(builder.Setup(tile.get())) << entry;
    long states = static_cast<long>(tile->numberSystem->elementCount) * builder.PowerBound() *
                  (2L * builder.GridHalfSize() + 1) * (2L * builder.GridHalfRows() + 1);
    EXPECT_GT(states / 4, CBoundaryBuilder::kStateBytes) << entry;
    EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), -1) << entry;
    builder.SetLatticeSearch(true);
    EXPECT_GT(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), 0) << entry;
    EXPECT_NE(builder.Build(tile.get(), tile->currentSet), nullptr) << entry;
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
      {2, CMatrix2(1, -1, 2, 0), 2 * std::log(1.5213797068045676) / std::log(2.0),
       "tame twindragon"},
      {2, CMatrix2(0, -1, 2, 0), 1.0, "rectangle of side ratio sqrt 2"},
      {7, CMatrix2(3, 1, -1, 2), 2 * std::log(3.0) / std::log(7.0), "Gosper island"},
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

TEST(BoundaryCatalogue, SquareOfFourDigitsHasDimensionOne) {
  // E = 2I with the digits of the unit square instead of the catalogue's shortest ones.
  CCandidateCatalogue catalogue;
  catalogue.Build(4);
  int entry = -1;
  for (int i = 0; i < catalogue.count && entry < 0; ++i)
    if (catalogue.entries[i].expansion == CMatrix2(2, 0, 0, 2) && catalogue.entries[i].order == -4)
      entry = i;
  ASSERT_GE(entry, 0);
  auto tile = StandardTile(4, entry);
  const CVector2 square[] = {CVector2(0, 0), CVector2(1, 0), CVector2(0, 1), CVector2(1, 1)};
  int k = 0;
  for (CIfsMap* map = tile->maps; map; map = map->next) map->digit = square[k++];
  ASSERT_EQ(k, 4);
  Reanalyse(*tile);
  EXPECT_EQ(StatusText(DimensionOf(*tile)), "dim=1.000000000000000");
}

TEST(BoundaryCatalogue, TerdragonHasDimensionLog4Log3) {
  // The hexagonal 3-digit tile with one piece turned by 120 degrees: the terdragon's tile.
  auto tile = StandardTile(3, 0);
  tile->maps->element = 2;
  Reanalyse(*tile);
  EXPECT_NEAR(DimensionOf(*tile), std::log(4.0) / std::log(3.0), 1e-12);
}

TEST(BoundaryCatalogue, TwinDragonEntryZero) {
  auto tile = StandardTile(2, 0);
  EXPECT_NEAR(DimensionOf(*tile), 1.523627086202492, 1e-13);
}
