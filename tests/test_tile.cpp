/*
 * Checks how a tile owns and links its maps, sets and edges, and how it shares a number system
 * with other tiles. Helpers hang hand-made nodes on a tile, which then owns them, so many cases
 * need no catalogue entry. Edges begin as pairs of indices and become pointers in ResolveIndexes;
 * Copy then rebuilds those pointers inside a second tile, by index or by position. The number
 * system is counted by reference, so tests watch referenceCount, and leaks or reads of freed nodes
 * are left for a sanitizer build to show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Catalogue.h"
#include "core/Tile.h"

namespace {

using tile_lists::Edges;
using tile_lists::Maps;

// Adds a map at the end of the list and hands its ownership to the tile. The index is stored as
// given, without a check for duplicates, and some tests rely on that. Geometry and ratio keep
// their defaults.
CIfsMap* AppendMap(CTile& tile, int element, int power, CVector2 digit, int index) {
  auto* map = new CIfsMap();
  map->element = element;
  map->power = power;
  map->digit = digit;
  map->index = index;
  // Walking the links themselves instead of the nodes makes the empty list an ordinary case: the
  // first link found null is the one to fill, be it the head or some next field.
  CIfsMap** tail = &tile.maps;
  while (*tail) tail = &(*tail)->next;
  *tail = map;
  return map;
}

// The tile owns the set once it is linked. The current set is left alone, so a test that needs one
// must assign it.
CIfsSet* AppendSet(CTile& tile, int index) {
  auto* set = new CIfsSet();
  set->index = index;
  CIfsSet** tail = &tile.sets;
  while (*tail) tail = &(*tail)->next;
  *tail = set;
  return set;
}

// An unbound edge, as the readers leave it before ResolveIndexes.
CIfsEdge* AppendIndexEdge(CIfsSet* from, int mapIndex, int targetIndex) {
  auto* edge = new CIfsEdge();
  edge->mapIndex = mapIndex;
  edge->targetIndex = targetIndex;
  // Adding at the tail keeps edges in the order of the calls, which the tests compare against. The
  // set's edgeCount is not updated here.
  CIfsEdge** tail = &from->edges;
  while (*tail) tail = &(*tail)->next;
  *tail = edge;
  return edge;
}

// Binds the edge by hand, so no ResolveIndexes call is needed; the two zero indices are only
// placeholders.
CIfsEdge* AppendEdge(CIfsSet* from, CIfsMap* map, CIfsSet* target) {
  CIfsEdge* edge = AppendIndexEdge(from, 0, 0);
  edge->map = map;
  edge->target = target;
  return edge;
}

// A std::string cannot be built from a null pointer, so a missing name becomes a visible word that
// also reads well in a failure message.
std::string Name(const CTile& tile) { return tile.Name() ? tile.Name() : "<null>"; }

// --- Init, names, exactness ---

TEST(Tile, InitGivesTheDefaults) {
  CTile tile;
  tile.Init();
  EXPECT_EQ(nullptr, tile.Name());
  EXPECT_EQ(nullptr, tile.maps);
  EXPECT_EQ(nullptr, tile.sets);
  EXPECT_EQ(nullptr, tile.components.get());
  EXPECT_EQ(0, tile.componentCount);
  EXPECT_EQ(nullptr, tile.next);
  EXPECT_TRUE(tile.boundaryDirty);
  EXPECT_EQ(nullptr, tile.boundary.get());
  // A scale of -1 marks a view that has not been placed yet. CreateFromCatalogue then chooses a
  // view, but keeps one whose scale is already positive.
  EXPECT_EQ(-1.0, tile.position.s);
  EXPECT_EQ(nullptr, tile.numberSystem);
  EXPECT_FALSE(tile.IsExact());
}

TEST(Tile, InitOnAFilledTileReleasesItsContents) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(3, 0);
  // The view and the flag are moved off their defaults so that Init has to restore them. Clear, by
  // contrast, leaves both as they are.
  tile.position.s = 3;
  tile.boundaryDirty = false;
  tile.Init();  // the sanitizer build reports a leak if the maps, sets or system stay behind
  EXPECT_EQ(nullptr, tile.maps);
  EXPECT_EQ(nullptr, tile.sets);
  EXPECT_EQ(nullptr, tile.numberSystem);
  EXPECT_EQ(-1.0, tile.position.s);
  EXPECT_TRUE(tile.boundaryDirty);
}

struct NameCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores,
  // and must differ from case to case.
  std::string label;
  const char* text;
  int textLength;  // bytes of text to use (may hold a NUL), -1 for a C string
  // Passed on to SetName as the limit; -1 asks for the whole text.
  int length;
  const char* expected;  // null: no name
};

class SetNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(SetNameTable, CopiesABoundedText) {
  const NameCase& c = GetParam();
  CTile tile;
  tile.Init();
  // With an earlier name in place, a null text has to remove it; a SetName that simply returned on
  // null would leave "old" behind and fail.
  tile.SetName("old");
  std::string storage;
  const char* text = c.text;
  if (c.text && c.textLength >= 0) {
    // Assigning with a count carries bytes across an embedded NUL, where a plain C string copy
    // would stop. The pointer taken next leads into storage, which therefore has to live until
    // SetName has made its copy.
    storage.assign(c.text, static_cast<size_t>(c.textLength));
    text = storage.c_str();
  }
  tile.SetName(text, c.length);
  if (!c.expected) {
    EXPECT_EQ(nullptr, tile.Name());
  } else {
    ASSERT_NE(nullptr, tile.Name());
    EXPECT_STREQ(c.expected, tile.Name());
  }
}

// The limit and the terminator both end the copy, whichever comes first: 4 cuts "twin dragon" to
// "twin", 1000 on "abc" stops after three characters, and five bytes of "ab\0cd" give "ab". A
// limit of 0 gives an empty name, which is not the same as no name.
INSTANTIATE_TEST_SUITE_P(Names, SetNameTable,
                         ::testing::Values(NameCase{"WholeText", "twin dragon", -1, -1,
                                                    "twin dragon"},
                                           NameCase{"Shorter", "twin dragon", -1, 4, "twin"},
                                           NameCase{"ZeroLength", "twin", -1, 0, ""},
                                           NameCase{"LongerThanTheText", "abc", -1, 1000, "abc"},
                                           NameCase{"StopsAtANul", "ab\0cd", 5, 5, "ab"},
                                           NameCase{"EmptyText", "", -1, -1, ""},
                                           NameCase{"NullText", nullptr, -1, -1, nullptr},
                                           NameCase{"NullTextWithLength", nullptr, -1, 5, nullptr}),
                         [](const auto& info) { return info.param.label; });

TEST(Tile, SetNameHasNoLengthLimit) {
  CTile tile;
  // A hundred thousand characters would not survive a fixed-size name field.
  const std::string longName(100000, 'x');
  tile.SetName(longName.c_str());
  EXPECT_EQ(longName, Name(tile));
}

TEST(Tile, SetNameFromItsOwnName) {
  CTile tile;
  tile.SetName("default");
  // The source lies inside the name being replaced, so the new text must be copied before the old
  // one is freed.
  tile.SetName(tile.Name(), 3);
  EXPECT_EQ("def", Name(tile));
  tile.SetName(tile.Name());
  EXPECT_EQ("def", Name(tile));
}

TEST(Tile, IsExactNeedsAnAttachedSystemWithToleranceZero) {
  CTile tile;
  EXPECT_FALSE(tile.IsExact());
  CNumberSystem* system = CatalogueSystem(2, 0);
  // Attaching hands the tile a reference, and the last reference deletes the system, so the test
  // never frees it. The raw pointer stays usable as long as the tile holds on.
  tile.AttachNumberSystem(system);
  EXPECT_TRUE(tile.IsExact());
  system->tolerance = 1e-9;
  EXPECT_FALSE(tile.IsExact());
}

// --- number system references ---

TEST(Tile, AttachAndDetachCountReferences) {
  CNumberSystem* system = CatalogueSystem(2, 0);
  CTile a;
  CTile b;
  a.AttachNumberSystem(system);
  // A new system starts with a count of 0, so the first attach makes it 1 and not 2.
  EXPECT_EQ(1, system->referenceCount);
  b.AttachNumberSystem(system);
  EXPECT_EQ(2, system->referenceCount);
  a.DetachNumberSystem();
  EXPECT_EQ(nullptr, a.numberSystem);
  EXPECT_EQ(1, system->referenceCount);
  a.DetachNumberSystem();  // nothing attached: nothing happens
  EXPECT_EQ(1, system->referenceCount);
  // Here b holds the only reference. Releasing the old system before taking the new one would
  // bring the count to 0 and delete the very system being attached.
  b.AttachNumberSystem(system);  // the same system again keeps one reference, and the system
  EXPECT_EQ(1, system->referenceCount);
  EXPECT_EQ(system, b.numberSystem);
  CNumberSystem* other = CatalogueSystem(3, 0);
  b.AttachNumberSystem(other);  // the old one goes (ASan would see it leak otherwise)
  EXPECT_EQ(other, b.numberSystem);
  EXPECT_EQ(1, other->referenceCount);
}

TEST(Tile, ClearReleasesTheReferencesOfTheTileAndItsBoundary) {
  CNumberSystem* system = CatalogueSystem(2, 0);
  // The keeper's reference lets the test still read the count after the tile has dropped its own;
  // without it the system would be gone.
  CTile keeper;
  keeper.AttachNumberSystem(system);
  CTile tile;
  tile.Init();
  tile.AttachNumberSystem(system);
  // The boundary is a whole tile owned by this one, with its own reference to the system. Clearing
  // the outer tile therefore gives back two references, taking the count from 3 to 1.
  tile.boundary = std::make_unique<CTile>();
  tile.boundary->Init();
  tile.boundary->AttachNumberSystem(system);
  tile.boundary->SetName("boundary");
  EXPECT_EQ(3, system->referenceCount);
  tile.position = CTilePosition{2, 3, 4};
  tile.boundaryDirty = false;
  // A tile on the stack can stand here because next is a mere link and not ownership; Clear must
  // neither delete nor follow it.
  CTile neighbour;
  tile.next = &neighbour;
  tile.Clear();
  EXPECT_EQ(1, system->referenceCount);  // still alive: the keeper holds it
  EXPECT_EQ(nullptr, tile.boundary.get());
  EXPECT_EQ(nullptr, tile.numberSystem);
  // Clear leaves the view, the library link and the boundary flag.
  EXPECT_EQ(2, tile.position.s);
  EXPECT_EQ(3, tile.position.x);
  EXPECT_EQ(4, tile.position.y);
  EXPECT_EQ(&neighbour, tile.next);
  EXPECT_FALSE(tile.boundaryDirty);
  keeper.Clear();  // the last reference deletes the system; the sanitizer build checks it
  EXPECT_EQ(nullptr, keeper.numberSystem);
}

TEST(Tile, ClearEmptiesEverything) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(3, 0);
  // Guards the checks below, which would also pass on a tile that was never filled.
  ASSERT_NE(nullptr, tile.maps);
  tile.Clear();
  EXPECT_EQ(nullptr, tile.maps);
  EXPECT_EQ(nullptr, tile.sets);
  EXPECT_EQ(nullptr, tile.components.get());
  EXPECT_EQ(0, tile.componentCount);
  EXPECT_EQ(nullptr, tile.Name());
  EXPECT_EQ(nullptr, tile.currentMap);
  EXPECT_EQ(nullptr, tile.currentSet);
  tile.Clear();  // twice is harmless
}

// --- the standard digit tile ---

TEST(CreateFromCatalogue, TwoDigitsEntryZero) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(2, 0);
  ASSERT_NE(nullptr, tile.numberSystem);
  // The determinant, 1*1 - (-1)*1 = 2, equals the number of digits. Each map shrinks lengths by
  // one over its square root, hence the ratio sqrt(0.5) below.
  EXPECT_EQ(CMatrix2(1, -1, 1, 1), tile.numberSystem->expansion);
  EXPECT_EQ(1, tile.numberSystem->referenceCount);
  EXPECT_TRUE(tile.IsExact());
  EXPECT_EQ("default", Name(tile));
  const std::vector<CIfsMap*> maps = Maps(tile);
  ASSERT_EQ(2u, maps.size());
  for (size_t i = 0; i < maps.size(); ++i) {
    EXPECT_EQ(0, maps[i]->element);
    EXPECT_EQ(1, maps[i]->power);
    EXPECT_EQ(static_cast<int>(i), maps[i]->index);
    EXPECT_NEAR(std::sqrt(0.5), maps[i]->ratio, 1e-15);
  }
  // The zero digit's map comes last, the other digit (0, 1) first.
  EXPECT_EQ(0.0, maps[1]->digit.x);
  EXPECT_EQ(0.0, maps[1]->digit.y);
  EXPECT_EQ(0.0, maps[0]->digit.x);
  EXPECT_EQ(1.0, maps[0]->digit.y);
  ASSERT_NE(nullptr, tile.sets);
  EXPECT_EQ(nullptr, tile.sets->next);
  EXPECT_EQ(0, tile.sets->index);
  const std::vector<CIfsEdge*> edges = Edges(tile.sets);
  ASSERT_EQ(2u, edges.size());
  // One set holds one edge per map, in the order of the maps, and each edge leads back to that
  // same set: the tile is made of copies of itself.
  EXPECT_EQ(maps[0], edges[0]->map);
  EXPECT_EQ(maps[1], edges[1]->map);
  EXPECT_EQ(tile.sets, edges[0]->target);
  EXPECT_EQ(tile.sets, edges[1]->target);
  EXPECT_EQ(2, tile.sets->edgeCount);
  EXPECT_EQ(tile.sets, tile.currentSet);
  EXPECT_EQ(maps[0], tile.currentMap);
  ASSERT_EQ(1, tile.componentCount);
  // The rate is one over the digit count, which is also the square of the maps' ratio.
  EXPECT_NEAR(0.5, tile.components[0].rate, 1e-12);
  EXPECT_TRUE(tile.components[0].discsValid);
  EXPECT_GT(tile.position.s, 0.0);
  // The geometry is the map's plane form: m = E^-1, t = m d.
  EXPECT_NEAR(0.5, maps[0]->geometry.m.a, 1e-15);
  EXPECT_NEAR(0.5, maps[0]->geometry.m.b, 1e-15);
  EXPECT_NEAR(-0.5, maps[0]->geometry.m.c, 1e-15);
  EXPECT_NEAR(0.5, maps[0]->geometry.m.d, 1e-15);
  EXPECT_NEAR(0.5, maps[0]->geometry.t.x, 1e-15);
  EXPECT_NEAR(0.5, maps[0]->geometry.t.y, 1e-15);
}

TEST(CreateFromCatalogue, StartUpTileListsItsDigitsInReverse) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(3, 0);
  // Determinant 2*1 - 1*(-1) = 3, again the number of digits.
  EXPECT_EQ(CMatrix2(2, 1, -1, 1), tile.numberSystem->expansion);
  EXPECT_STREQ("1,1/2,0,sqrt(3)/2", tile.numberSystem->basisText);
  const std::vector<CIfsMap*> maps = Maps(tile);
  ASSERT_EQ(3u, maps.size());
  // The zero digit closes the list here too, and the indices follow the list as it stands, so
  // index 0 belongs to (0, 1).
  const double expected[3][2] = {{0, 1}, {0, -1}, {0, 0}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(expected[i][0], maps[i]->digit.x) << i;
    EXPECT_EQ(expected[i][1], maps[i]->digit.y) << i;
    EXPECT_EQ(static_cast<int>(i), maps[i]->index);
  }
  const std::vector<CIfsEdge*> edges = Edges(tile.sets);
  ASSERT_EQ(3u, edges.size());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(maps[i], edges[i]->map);
  EXPECT_NEAR(1.0 / 3, tile.components[0].rate, 1e-12);
  EXPECT_EQ("default", Name(tile));
}

TEST(CreateFromCatalogue, EveryEntryOfSmallDigitCountsMakesAValidTile) {
  for (int digits = 2; digits <= 9; ++digits) {
    CCandidateCatalogue catalogue;
    catalogue.Build(digits);
    for (int i = 0; i < catalogue.count; ++i) {
      CTile tile;
      tile.Init();
      tile.CreateFromCatalogue(digits, i);
      int count = 0;
      for (CIfsMap* m = tile.maps; m; m = m->next) ++count;
      EXPECT_EQ(digits, count) << digits << " " << i;
      ASSERT_EQ(1, tile.componentCount);
      EXPECT_NEAR(1.0 / digits, tile.components[0].rate, 1e-12) << digits << " " << i;
      EXPECT_TRUE(tile.components[0].discsValid) << digits << " " << i;
      // The disc holds the attractor: points of it by the chaos game.
      std::vector<CIfsMap*> maps = Maps(tile);
      const CIfsSet* s = tile.currentSet;
      // The centre of the disc need not lie on the attractor. That does no harm, since each map
      // brings the point closer to it.
      CVector2 p = s->centre;
      // A fixed seed for each entry makes a failure repeatable.
      unsigned seed = 3;
      double farthest = 0;
      for (int k = 0; k < 3000; ++k) {
        // The unsigned product wraps around by design. The map is then picked from the upper bits,
        // because the low bits of such a generator repeat after very few steps.
        seed = seed * 1103515245u + 12345u;
        p = maps[(seed >> 16) % maps.size()]->geometry.Apply(p);
        // The first 101 points are dropped so that the start has faded; the remaining 2899 are
        // measured.
        if (k > 100)
          farthest = std::max(farthest, std::hypot(p.x - s->centre.x, p.y - s->centre.y));
      }
      // The two bounds work as a pair. The upper one, with a little room for rounding, shows that
      // the disc covers the attractor; the lower one rejects a disc that covers it only by being
      // far too large.
      EXPECT_LE(farthest, s->radius * (1 + 1e-9)) << digits << " " << i;
      EXPECT_GT(farthest, s->radius / 8) << digits << " " << i;
    }
  }
}

TEST(CreateFromCatalogue, IndexOutsideTheCatalogueLeavesTheTileAsItWas) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(3, 0);
  tile.SetName("kept");
  // Comparing pointers, not contents, shows that the tile was not emptied and rebuilt: the index
  // has to be checked before anything is released.
  CIfsMap* maps = tile.maps;
  CIfsSet* sets = tile.sets;
  CNumberSystem* system = tile.numberSystem;
  CCandidateCatalogue catalogue;
  catalogue.Build(3);
  // The count itself is the first index past the end.
  for (int index : {-1, catalogue.count, 1000}) {
    tile.CreateFromCatalogue(3, index);
    EXPECT_EQ(maps, tile.maps);
    EXPECT_EQ(sets, tile.sets);
    EXPECT_EQ(system, tile.numberSystem);
    EXPECT_EQ("kept", Name(tile));
  }
  tile.CreateFromCatalogue(1, 0);  // no catalogue for one digit
  EXPECT_EQ(maps, tile.maps);
}

TEST(CreateFromCatalogue, KeepsAPlacedView) {
  CTile tile;
  tile.Init();
  // Any positive scale counts as a placed view, so this one must survive, unlike the -1 that Init
  // leaves.
  tile.position = CTilePosition{5, 1, 2};
  tile.CreateFromCatalogue(2, 0);
  EXPECT_EQ(5, tile.position.s);
  EXPECT_EQ(1, tile.position.x);
}

// --- identity of maps ---

struct SameMapCase {
  std::string label;
  int element;
  int power;
  CVector2 digit;
  bool same;
};

class SameMapTable : public ::testing::TestWithParam<SameMapCase> {};

TEST_P(SameMapTable, ElementPowerAndExactDigit) {
  const SameMapCase& c = GetParam();
  CIfsMap a;
  a.element = 2;
  a.power = 1;
  a.digit = CVector2(0.1, -3);
  // Only a gets a matrix and a ratio, and only b an index of 7. A comparison that looked at any of
  // these would fail the case that expects a match.
  a.geometry.m = CMatrix2(1, 2, 3, 4);
  a.ratio = 0.5;
  CIfsMap b;
  b.element = c.element;
  b.power = c.power;
  b.digit = c.digit;
  b.index = 7;
  EXPECT_EQ(c.same, SameMap(a, b));
  // The answer must not depend on which map comes first.
  EXPECT_EQ(c.same, SameMap(b, a));
}

// The digits must be equal to the last bit: nextafter moves one coordinate to the neighbouring
// double, and that already makes a different map. No tolerance applies.
INSTANTIATE_TEST_SUITE_P(
    Maps, SameMapTable,
    ::testing::Values(
        SameMapCase{"SameButGeometry", 2, 1, CVector2(0.1, -3), true},
        SameMapCase{"OtherElement", 3, 1, CVector2(0.1, -3), false},
        SameMapCase{"OtherPower", 2, 2, CVector2(0.1, -3), false},
        SameMapCase{"DigitXLastBit", 2, 1, CVector2(std::nextafter(0.1, 1.0), -3), false},
        SameMapCase{"DigitYLastBit", 2, 1, CVector2(0.1, std::nextafter(-3.0, 0.0)), false}),
    [](const auto& info) { return info.param.label; });

// --- list helpers ---

TEST(ListHelpers, ReverseFindAndNumber) {
  CTile tile;
  // Index 5 is given twice on purpose, so that the search has to show which of the two it returns.
  CIfsMap* m0 = AppendMap(tile, 0, 1, CVector2(0, 0), 5);
  CIfsMap* m1 = AppendMap(tile, 0, 1, CVector2(1, 0), 7);
  CIfsMap* m2 = AppendMap(tile, 0, 1, CVector2(2, 0), 5);
  EXPECT_EQ(m0, FindMap(tile.maps, 5));  // the first with that index
  EXPECT_EQ(m1, FindMap(tile.maps, 7));
  EXPECT_EQ(nullptr, FindMap(tile.maps, 6));
  EXPECT_EQ(nullptr, FindMap(nullptr, 0));
  // Reversal relinks the same nodes and returns the new head. The result must be stored, because
  // the old head is now the last node and would hide the rest of the list.
  tile.maps = ReverseMapList(tile.maps);
  EXPECT_EQ((std::vector<CIfsMap*>{m2, m1, m0}), Maps(tile));
  EXPECT_EQ(m2, FindMap(tile.maps, 5));
  // Numbering overwrites the old indices with list positions from 0, which also removes the
  // duplicate.
  tile.NumberMaps();
  EXPECT_EQ(0, m2->index);
  EXPECT_EQ(1, m1->index);
  EXPECT_EQ(2, m0->index);
  EXPECT_EQ(nullptr, ReverseMapList(nullptr));

  CIfsSet* s0 = AppendSet(tile, 3);
  CIfsSet* s1 = AppendSet(tile, 3);
  EXPECT_EQ(s0, FindSet(tile.sets, 3));
  EXPECT_EQ(nullptr, FindSet(tile.sets, 0));
  tile.sets = ReverseSetList(tile.sets);
  EXPECT_EQ(s1, tile.sets);
  tile.NumberSets();
  EXPECT_EQ(0, s1->index);
  EXPECT_EQ(1, s0->index);

  CIfsEdge* e0 = AppendEdge(s0, m0, s0);
  CIfsEdge* e1 = AppendEdge(s0, m1, s1);
  // Edges have no numbering step; their order is the only thing that reversal changes.
  s0->edges = ReverseEdgeList(s0->edges);
  EXPECT_EQ((std::vector<CIfsEdge*>{e1, e0}), Edges(s0));
}

// --- binding indices ---

TEST(ResolveIndexes, MapsWithoutSetsMakeOneSetOverAllMapsInOrder) {
  CTile tile;
  tile.Init();
  // The indices 4, 2 and 9 are neither sorted nor consecutive, so edges built in index order, or
  // by counting from 0, would show up.
  CIfsMap* a = AppendMap(tile, 0, 1, CVector2(0, 0), 4);
  CIfsMap* b = AppendMap(tile, 1, 1, CVector2(1, 0), 2);
  CIfsMap* c = AppendMap(tile, 2, 1, CVector2(0, 1), 9);
  ASSERT_TRUE(tile.ResolveIndexes());
  ASSERT_NE(nullptr, tile.sets);
  EXPECT_EQ(nullptr, tile.sets->next);
  EXPECT_EQ(0, tile.sets->index);
  const std::vector<CIfsEdge*> edges = Edges(tile.sets);
  ASSERT_EQ(3u, edges.size());
  EXPECT_EQ(a, edges[0]->map);
  EXPECT_EQ(b, edges[1]->map);
  EXPECT_EQ(c, edges[2]->map);
  for (CIfsEdge* e : edges) EXPECT_EQ(tile.sets, e->target);
  EXPECT_EQ((std::vector<CIfsMap*>{a, b, c}), Maps(tile));
}

TEST(ResolveIndexes, BindsEdgesByIndex) {
  CTile tile;
  // None of these indices equals the position of its node, so binding by position would fail or
  // pick the wrong node. For example, e0 asks for map 20, the second map, and set 1, the second
  // set.
  CIfsMap* a = AppendMap(tile, 0, 1, CVector2(0, 0), 10);
  CIfsMap* b = AppendMap(tile, 0, 1, CVector2(1, 0), 20);
  CIfsSet* s = AppendSet(tile, 3);
  CIfsSet* t = AppendSet(tile, 1);
  CIfsEdge* e0 = AppendIndexEdge(s, 20, 1);
  CIfsEdge* e1 = AppendIndexEdge(s, 10, 3);
  CIfsEdge* e2 = AppendIndexEdge(t, 10, 1);
  // True means that each edge of each set found both its map and its target.
  ASSERT_TRUE(tile.ResolveIndexes());
  EXPECT_EQ(b, e0->map);
  EXPECT_EQ(t, e0->target);
  EXPECT_EQ(a, e1->map);
  EXPECT_EQ(s, e1->target);
  EXPECT_EQ(a, e2->map);
  EXPECT_EQ(t, e2->target);
}

struct MissingIndexCase {
  std::string label;
  int mapIndex;
  int targetIndex;
};

// The list holds one map and one set, both with index 0, so any other number in a case names
// something that is not there.
class ResolveMissing : public ::testing::TestWithParam<MissingIndexCase> {};

TEST_P(ResolveMissing, ReportsAnEdgeThatCannotBeBound) {
  const MissingIndexCase& c = GetParam();
  CTile tile;
  CIfsMap* a = AppendMap(tile, 0, 1, CVector2(0, 0), 0);
  CIfsSet* s = AppendSet(tile, 0);
  // A good edge comes before the bad one to show that a failure does not undo bindings already
  // made. After a false result the caller has a tile that is only partly bound.
  CIfsEdge* first = AppendIndexEdge(s, 0, 0);
  AppendIndexEdge(s, c.mapIndex, c.targetIndex);
  EXPECT_FALSE(tile.ResolveIndexes());
  EXPECT_EQ(a, first->map);  // bound before the failure, and stays bound
  EXPECT_EQ(s, first->target);
}

INSTANTIATE_TEST_SUITE_P(Indices, ResolveMissing,
                         ::testing::Values(MissingIndexCase{"Map", 1, 0},
                                           MissingIndexCase{"Target", 0, 5},
                                           MissingIndexCase{"Both", -1, -1}),
                         [](const auto& info) { return info.param.label; });

// --- unused maps ---

TEST(RemoveUnusedMaps, KeepsTheUsedMapsInOrder) {
  CTile tile;
  CIfsMap* m0 = AppendMap(tile, 0, 1, CVector2(0, 0), 0);
  AppendMap(tile, 0, 1, CVector2(1, 0), 1);
  CIfsMap* m2 = AppendMap(tile, 0, 1, CVector2(2, 0), 2);
  AppendMap(tile, 0, 1, CVector2(3, 0), 3);
  CIfsSet* s = AppendSet(tile, 0);
  CIfsSet* t = AppendSet(tile, 1);
  AppendEdge(s, m2, t);
  // Map m0 is used by the second set alone, so the search for uses has to go through all the sets,
  // not just the first.
  AppendEdge(t, m0, t);
  AppendEdge(t, m2, s);
  // The current map is one that stays, so the pointer must stay as well; the next test covers one
  // that goes.
  tile.currentMap = m2;
  tile.RemoveUnusedMaps();
  EXPECT_EQ((std::vector<CIfsMap*>{m0, m2}), Maps(tile));
  EXPECT_EQ(m2, tile.currentMap);
}

TEST(RemoveUnusedMaps, RemovingTheCurrentMapLeavesNoDanglingPointer) {
  CTile tile;
  CIfsMap* m0 = AppendMap(tile, 0, 1, CVector2(0, 0), 0);
  CIfsMap* m1 = AppendMap(tile, 0, 1, CVector2(1, 0), 1);
  CIfsSet* s = AppendSet(tile, 0);
  AppendEdge(s, m1, s);
  // The current map has no edge and will be freed, so the tile must drop its pointer together with
  // the node.
  tile.currentMap = m0;
  tile.RemoveUnusedMaps();
  EXPECT_EQ((std::vector<CIfsMap*>{m1}), Maps(tile));
  EXPECT_EQ(nullptr, tile.currentMap);
  // A copy made now does not read the freed map (the sanitizer build would see it).
  std::unique_ptr<CTile> copy = tile.Copy();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(nullptr, copy->currentMap);
}

TEST(RemoveUnusedMaps, TileWithoutEdgesLosesEveryMap) {
  CTile tile;
  AppendMap(tile, 0, 1, CVector2(0, 0), 0);
  AppendMap(tile, 0, 1, CVector2(1, 0), 1);
  // A set without edges uses no map, so its presence alone keeps nothing alive.
  AppendSet(tile, 0);
  tile.RemoveUnusedMaps();
  EXPECT_EQ(nullptr, tile.maps);
}

// --- copies ---

TEST(Copy, IsAStructuralCopyThatSharesTheNumberSystem) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(3, 0);
  // A second set so that targets and set order matter.
  CIfsSet* extra = new CIfsSet();
  extra->index = 1;
  tile.sets->next = extra;
  // The first edge uses the second map and the second edge the first, so a copy that paired edges
  // with maps in list order would be caught.
  AppendEdge(extra, tile.maps->next, tile.sets);
  AppendEdge(extra, tile.maps, extra);
  // Neither current pointer stands at the head of its list, so a copy that just took the first map
  // and set would fail.
  tile.currentMap = tile.maps->next;
  tile.currentSet = extra;
  tile.position = CTilePosition{3, 1, 2};
  std::unique_ptr<CTile> copy = tile.Copy();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(tile.numberSystem, copy->numberSystem);
  // The copy adds its own reference to the shared system, so either tile may be destroyed first.
  EXPECT_EQ(2, tile.numberSystem->referenceCount);
  EXPECT_EQ(nullptr, copy->Name());
  EXPECT_EQ(nullptr, copy->components.get());
  EXPECT_EQ(0, copy->componentCount);
  EXPECT_EQ(-1.0, copy->position.s);
  EXPECT_EQ(nullptr, copy->next);
  EXPECT_EQ(nullptr, copy->boundary.get());

  const std::vector<CIfsMap*> source = Maps(tile);
  const std::vector<CIfsMap*> copied = Maps(*copy);
  ASSERT_EQ(source.size(), copied.size());
  for (size_t i = 0; i < source.size(); ++i) {
    EXPECT_NE(source[i], copied[i]);
    EXPECT_TRUE(SameMap(*source[i], *copied[i]));
    EXPECT_EQ(source[i]->index, copied[i]->index);
    EXPECT_EQ(source[i]->geometry.m, copied[i]->geometry.m);
    EXPECT_EQ(source[i]->geometry.t.x, copied[i]->geometry.t.x);
    EXPECT_EQ(source[i]->ratio, copied[i]->ratio);
  }
  CIfsSet* s = tile.sets;
  CIfsSet* c = copy->sets;
  // Both lists are walked in step. The loop ends at the shorter one, and the two null checks after
  // it prove that the lengths agree.
  for (; s && c; s = s->next, c = c->next) {
    EXPECT_NE(s, c);
    EXPECT_EQ(s->index, c->index);
    // Components are not taken over by default, so a link carried across would point into the
    // source tile's array and dangle once that tile is gone.
    EXPECT_EQ(nullptr, c->component);
    EXPECT_EQ(s->centre.x, c->centre.x);
    EXPECT_EQ(s->radius, c->radius);
    const std::vector<CIfsEdge*> se = Edges(s);
    const std::vector<CIfsEdge*> ce = Edges(c);
    ASSERT_EQ(se.size(), ce.size());
    for (size_t i = 0; i < se.size(); ++i) {
      EXPECT_EQ(se[i]->map->index, ce[i]->map->index);
      EXPECT_EQ(se[i]->target->index, ce[i]->target->index);
      EXPECT_EQ(copy->maps, FindMap(copy->maps, copy->maps->index));
      EXPECT_EQ(ce[i]->map, FindMap(copy->maps, ce[i]->map->index));  // the copy's own map
      EXPECT_EQ(ce[i]->target, FindSet(copy->sets, ce[i]->target->index));
    }
  }
  EXPECT_EQ(nullptr, s);
  EXPECT_EQ(nullptr, c);
  EXPECT_EQ(copied[1], copy->currentMap);
  EXPECT_EQ(copy->sets->next, copy->currentSet);
  // Destroying the copy must give back its reference and leave the source's system alive.
  copy.reset();
  EXPECT_EQ(1, tile.numberSystem->referenceCount);
}

TEST(Copy, CurrentMapWhoseIndexIsGoneGivesNoCurrentMap) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(2, 0);
  CIfsMap outside;  // not among the tile's maps
  // No map of the tile has index 42, so the lookup finds nothing. For the current map that means
  // no current map; for an edge the same miss makes the whole copy fail.
  outside.index = 42;
  tile.currentMap = &outside;
  std::unique_ptr<CTile> copy = tile.Copy();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(nullptr, copy->currentMap);
  EXPECT_EQ(copy->sets, copy->currentSet);
  // With default options a null current pointer stays null and is not replaced by the first node.
  tile.currentMap = nullptr;
  tile.currentSet = nullptr;
  copy = tile.Copy();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(nullptr, copy->currentMap);
  EXPECT_EQ(nullptr, copy->currentSet);
}

TEST(Copy, FailsWhenAnEdgeCannotBeBoundInTheCopy) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(2, 0);
  // An edge whose map or target is not in the tile's lists has no counterpart in the copy.
  CIfsMap outsideMap;
  outsideMap.index = 99;
  CIfsMap* map = tile.sets->edges->map;
  // The tile's list does not change, only the edge's link, so the edge now names a map that the
  // copy has no counterpart for.
  tile.sets->edges->map = &outsideMap;
  EXPECT_EQ(nullptr, tile.Copy());
  // The true map goes back first, so that the next failure can come only from the target.
  tile.sets->edges->map = map;
  CIfsSet outsideSet;
  outsideSet.index = 5;
  tile.sets->edges->next->target = &outsideSet;
  EXPECT_EQ(nullptr, tile.Copy());
  tile.sets->edges->next->target = tile.sets;
  // With both links restored the copy succeeds, which shows that the failed attempts left the
  // source intact. The copy is a temporary and is gone again before the count is read.
  EXPECT_NE(nullptr, tile.Copy());
  EXPECT_EQ(1, tile.numberSystem->referenceCount);  // failed copies let go of the system
}

TEST(Copy, TileWithoutNumberSystem) {
  CTile tile;
  CIfsMap* m = AppendMap(tile, 0, 1, CVector2(0, 0), 0);
  // With no number system there is nothing to derive the plane map from, so the copy has to take
  // over the geometry itself.
  m->geometry.m = CMatrix2(0.5, 0, 0, 0.5);
  CIfsSet* s = AppendSet(tile, 0);
  AppendEdge(s, m, s);
  std::unique_ptr<CTile> copy = tile.Copy();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(nullptr, copy->numberSystem);
  EXPECT_EQ(0.5, copy->maps->geometry.m.a);
}

}  // namespace

// The copy's options, each against what it names: two maps that share an index tell links by
// index from links by position; the rest is taken over or not.
TEST(Copy, OptionsSayWhatTheCopyTakesOver) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(3, 0);
  tile.SetName("three");
  tile.position = CTilePosition{3, 1, 2};
  tile.boundaryDirty = false;
  CIfsMap* first = tile.maps;
  CIfsMap* second = first->next;
  // Two maps now share an index, which makes the two ways of linking give different results for
  // the second edge.
  second->index = first->index;
  // Edges in map order: the second edge uses the second map.
  ASSERT_EQ(tile.sets->edges->next->map, second);
  tile.currentMap = second;

  const std::unique_ptr<CTile> byIndex = tile.Copy();
  ASSERT_NE(byIndex, nullptr);
  // A search by index stops at the first match, so the second edge ends up on the first map, and
  // so does the current map.
  EXPECT_EQ(byIndex->sets->edges->next->map, byIndex->maps);  // the first map of that index
  EXPECT_EQ(byIndex->currentMap, byIndex->maps);
  EXPECT_EQ(byIndex->Name(), nullptr);
  EXPECT_LE(byIndex->position.s, 0);
  EXPECT_TRUE(byIndex->boundaryDirty);
  EXPECT_EQ(byIndex->numberSystem, tile.numberSystem);
  EXPECT_EQ(byIndex->components, nullptr);

  CTileCopyOptions options;
  // Linking by position ignores the indices: the second map of the source becomes the second map
  // of the copy even though its index is not unique.
  options.byPosition = true;
  options.components = true;
  options.name = true;
  options.position = true;
  options.boundaryDirty = true;
  // The copy gets a system of its own with equal values and a count of 1, so a later change to one
  // tile's system does not reach the other.
  options.ownNumberSystem = true;
  const std::unique_ptr<CTile> asItIs = tile.Copy(options);
  ASSERT_NE(asItIs, nullptr);
  EXPECT_EQ(asItIs->sets->edges->next->map, asItIs->maps->next);
  EXPECT_EQ(asItIs->currentMap, asItIs->maps->next);
  EXPECT_STREQ(asItIs->Name(), "three");
  EXPECT_EQ(asItIs->position.s, 3);
  EXPECT_EQ(asItIs->position.x, 1);
  EXPECT_FALSE(asItIs->boundaryDirty);
  ASSERT_NE(asItIs->numberSystem, nullptr);
  EXPECT_NE(asItIs->numberSystem, tile.numberSystem);
  EXPECT_EQ(asItIs->numberSystem->expansion.a, tile.numberSystem->expansion.a);
  EXPECT_EQ(asItIs->numberSystem->referenceCount, 1);
  ASSERT_EQ(asItIs->componentCount, tile.componentCount);
  ASSERT_GT(asItIs->componentCount, 0);
  // The links between sets and components run both ways, and both must lead into the copy; a
  // pointer left on the source's array or sets would compare unequal here.
  EXPECT_EQ(asItIs->sets->component, &asItIs->components[0]);
  EXPECT_EQ(asItIs->components[0].firstSet, asItIs->sets);
  EXPECT_EQ(asItIs->components[0].rate, tile.components[0].rate);

  // No current map: the first; a current set that the copy cannot find: the first set.
  tile.currentMap = nullptr;
  CIfsSet elsewhere;
  tile.currentSet = &elsewhere;
  CTileCopyOptions firsts;
  // This option turns a missing current map or set into the first of its list, where the default
  // copy leaves it null.
  firsts.firstWhereNoCurrent = true;
  firsts.byPosition = true;
  const std::unique_ptr<CTile> defaults = tile.Copy(firsts);
  ASSERT_NE(defaults, nullptr);
  EXPECT_EQ(defaults->currentMap, defaults->maps);
  EXPECT_EQ(defaults->currentSet, defaults->sets);
}
