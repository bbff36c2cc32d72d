/*
 * Checks the operations that rewrite a tile's graph: composing two maps, short-cutting edges
 * through a set, dropping what is no longer reached, pruning layers that shrink to points, and
 * rewriting the graph so that each map has power 1. Most tests build a small graph with HandTile,
 * keep pointers to its nodes, run one operation, and look at which nodes remain, in which order
 * and with which targets. New maps are judged against ComposeMaps or by their plane geometry. The
 * operations may free nodes, so whatever is needed from the old graph is computed or copied
 * beforehand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Catalogue.h"
#include "core/Tile.h"

namespace {

using tile_lists::CountMaps;
using tile_lists::Edges;
using tile_lists::SetList;

// Compares addresses only and never reads through map, because callers ask about nodes that the
// operation may have freed.
bool HasMap(const CTile& tile, const CIfsMap* map) {
  for (CIfsMap* m = tile.maps; m; m = m->next)
    if (m == map) return true;
  return false;
}

// Each entry is checked on its own, so a failure shows which one is off. The tolerance is
// absolute, and 0 asks for equal values.
void ExpectAffineNear(const CAffineMap2& expected, const CAffineMap2& actual, double tol = 1e-12) {
  EXPECT_NEAR(expected.m.a, actual.m.a, tol);
  EXPECT_NEAR(expected.m.b, actual.m.b, tol);
  EXPECT_NEAR(expected.m.c, actual.m.c, tol);
  EXPECT_NEAR(expected.m.d, actual.m.d, tol);
  EXPECT_NEAR(expected.t.x, actual.t.x, tol);
  EXPECT_NEAR(expected.t.y, actual.t.y, tol);
}

// Gives x -> outer(inner(x)), so the argument order matters. outer is taken by value because
// Compose changes the object it is called on.
CAffineMap2 Then(CAffineMap2 outer, const CAffineMap2& inner) {
  outer.Compose(inner);
  return outer;
}

// The map x -> g E^-k (x + d) in lattice coordinates.
CVector2 LatticeImage(const CNumberSystem& ns, const CIfsMap& map, CVector2 x) {
  // The table holds E^|k|. A power of 2 therefore needs the inverse of entry 2, while a power of
  // -1 means E itself and takes entry 1 as stored.
  CMatrix2 contraction = ns.powers[map.power < 0 ? -map.power : map.power].latticePower;
  if (map.power >= 0) contraction.Invert();
  x.x += map.digit.x;
  x.y += map.digit.y;
  return ns.elements[static_cast<size_t>(map.element)].latticeMatrix * (contraction * x);
}

// --- ComposeMaps ---

struct ComposeCase {
  std::string label;
  // A is the outer map: the composition applies B first and then A.
  int elementA, powerA;
  CVector2 digitA;
  int elementB, powerB;
  CVector2 digitB;
};

class ComposeTable : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeTable, GivesTheLatticeFormOfTheComposition) {
  const ComposeCase& c = GetParam();
  CTile holder;
  // The table uses elements up to 11, which needs a group of 12.
  holder.AttachNumberSystem(CatalogueSystem(3, 0));  // dihedral of order 12, reflections cycle
  const CNumberSystem& ns = *holder.numberSystem;
  CIfsMap a;
  a.element = c.elementA;
  a.power = c.powerA;
  a.digit = c.digitA;
  CIfsMap b;
  b.element = c.elementB;
  b.power = c.powerB;
  b.digit = c.digitB;
  CIfsMap out;
  // Moving a's digit inside b gives the result the digit d_b + E^k g^-1 d_a, with k and g the
  // power and element of b. With E = (2, 1, -1, 1) the Digits case has E (0, 1) = (1, 1), so the
  // result's digit is (0, -1) + (1, 1) = (1, 0).
  ASSERT_TRUE(ns.ComposeMaps(out, a, b));
  EXPECT_EQ(c.powerA + c.powerB, out.power);
  // Three points that are not on one line fix an affine map, and the first three here do. The
  // fourth adds a point off the lattice.
  for (const CVector2& x : {CVector2(0, 0), CVector2(1, 0), CVector2(-2, 5), CVector2(0.5, 3)}) {
    const CVector2 expected = LatticeImage(ns, a, LatticeImage(ns, b, x));
    const CVector2 actual = LatticeImage(ns, out, x);
    EXPECT_NEAR(expected.x, actual.x, 1e-9);
    EXPECT_NEAR(expected.y, actual.y, 1e-9);
  }
  // And in the plane: the composed map's geometry is a's after b's.
  ASSERT_TRUE(ns.MapGeometry(a));
  ASSERT_TRUE(ns.MapGeometry(b));
  ASSERT_TRUE(ns.MapGeometry(out));
  ExpectAffineNear(Then(a.geometry, b.geometry), out.geometry, 1e-9);
}

// Powers of zero are tried on both sides, but a negative one only on the first map, since
// ComposeMaps refuses it on the second.
INSTANTIATE_TEST_SUITE_P(
    Maps, ComposeTable,
    ::testing::Values(
        ComposeCase{"Identities", 0, 1, CVector2(0, 0), 0, 1, CVector2(0, 0)},
        ComposeCase{"Digits", 0, 1, CVector2(0, 1), 0, 1, CVector2(0, -1)},
        ComposeCase{"Rotations", 2, 1, CVector2(1, 1), 4, 2, CVector2(0, -1)},
        ComposeCase{"ReflectionAfterRotation", 7, 1, CVector2(0, 1), 3, 1, CVector2(2, 0)},
        ComposeCase{"RotationAfterReflection", 1, 2, CVector2(-1, 0), 9, 1, CVector2(0, 1)},
        ComposeCase{"Reflections", 6, 3, CVector2(1, -1), 11, 2, CVector2(1, 0)},
        ComposeCase{"FirstOfPowerZero", 8, 0, CVector2(0, 1), 6, 1, CVector2(1, 1)},
        ComposeCase{"SecondOfPowerZero", 10, 1, CVector2(0, 1), 7, 0, CVector2(1, 1)},
        ComposeCase{"FirstOfNegativePower", 9, -1, CVector2(1, 0), 6, 2, CVector2(0, 1)},
        ComposeCase{"ConjugatesBeyondTheWindow", 6, 8, CVector2(1, 0), 7, 1, CVector2(0, 1)}),
    [](const auto& info) { return info.param.label; });

TEST(ComposeMaps, RefusesASecondMapOfNegativePowerAndLeavesTheOutputAlone) {
  CTile holder;
  holder.AttachNumberSystem(CatalogueSystem(2, 0));
  CIfsMap a;
  a.power = 1;
  CIfsMap b;
  // Composing multiplies a's digit by E to the power of b. For -1 that is an inverse, which need
  // not turn lattice digits into lattice digits.
  b.power = -1;
  CIfsMap out;
  // Values that no composition of these inputs would give make any write before the refusal
  // visible.
  out.element = 3;
  out.power = 5;
  out.digit = CVector2(7, 8);
  EXPECT_FALSE(holder.numberSystem->ComposeMaps(out, a, b));
  EXPECT_EQ(3, out.element);
  EXPECT_EQ(5, out.power);
  EXPECT_EQ(7, out.digit.x);
}

TEST(ComposeMaps, RefusesElementsOutsideTheGroup) {
  CTile holder;
  holder.AttachNumberSystem(CatalogueSystem(2, 0));
  CIfsMap a;
  a.power = 1;
  CIfsMap b;
  b.power = 1;
  CIfsMap out;
  // Valid elements are 0 to 7. The test tries the first number past the end on b and the first one
  // before the start on a, as both inputs need the check.
  b.element = 8;  // the group has 8 elements
  EXPECT_FALSE(holder.numberSystem->ComposeMaps(out, a, b));
  b.element = 0;
  a.element = -1;
  EXPECT_FALSE(holder.numberSystem->ComposeMaps(out, a, b));
}

TEST(ComposeMaps, OutputMayBeOneOfTheInputs) {
  CTile holder;
  holder.AttachNumberSystem(CatalogueSystem(3, 0));
  const CNumberSystem& ns = *holder.numberSystem;
  CIfsMap a;
  a.element = 7;
  a.power = 1;
  a.digit = CVector2(0, 1);
  CIfsMap b;
  b.element = 2;
  b.power = 2;
  b.digit = CVector2(1, -1);
  CIfsMap expected;
  ASSERT_TRUE(ns.ComposeMaps(expected, a, b));
  // ComposeMaps has to read everything it needs from both inputs before it writes the result.
  // Storing the new element early would change a2 or b2 in the middle of the calculation.
  CIfsMap a2 = a;
  ASSERT_TRUE(ns.ComposeMaps(a2, a2, b));
  EXPECT_TRUE(SameMap(expected, a2));
  CIfsMap b2 = b;
  ASSERT_TRUE(ns.ComposeMaps(b2, a, b2));
  EXPECT_TRUE(SameMap(expected, b2));
}

// --- EliminateSets and Simplify ---

TEST(EliminateSets, ChainThroughASetWithOneEdgeIsShortCut) {
  // x leads to y and to itself, y leads only to z, and z has three loops. y has one edge in and
  // one out, so removing it saves an edge.
  HandTile h(CatalogueSystem(3, 0));
  CIfsSet* x = h.Set();
  CIfsSet* y = h.Set();
  CIfsSet* z = h.Set();
  CIfsMap* f = h.Map(7, 1, CVector2(0, 1));
  CIfsMap* g = h.Map(0, 1, CVector2(0, -1));
  CIfsMap* k = h.Map(2, 1, CVector2(1, 0));
  CIfsMap* z0 = h.Map(0, 1);
  CIfsMap* z1 = h.Map(0, 1, CVector2(0, 1));
  CIfsMap* z2 = h.Map(0, 1, CVector2(0, -1));
  h.Edge(x, f, y);
  h.Edge(x, g, x);
  h.Edge(y, k, z);
  h.Edge(z, z0, z);
  h.Edge(z, z1, z);
  h.Edge(z, z2, z);
  h.Number();
  // Apart from its own loop nothing leads to x, so being the current set is what keeps it when
  // Simplify drops unreachable sets.
  h.tile.currentSet = x;
  CIfsMap expected;
  // Computed before the graph is changed, because Simplify later drops f and k.
  ASSERT_TRUE(h.tile.numberSystem->ComposeMaps(expected, *f, *k));

  h.tile.EliminateSets();
  std::vector<CIfsEdge*> edges = Edges(x);
  ASSERT_EQ(2u, edges.size());
  EXPECT_EQ(z, edges[0]->target);  // the run takes the old edge's place
  EXPECT_TRUE(SameMap(expected, *edges[0]->map));
  EXPECT_EQ(g, edges[1]->map);
  EXPECT_EQ(h.tile.maps, edges[0]->map);  // a new map, prepended
  // y can still be read here: EliminateSets only redirects edges, and the set itself goes in
  // Simplify.
  EXPECT_EQ(0, y->mark);

  h.tile.Simplify();
  // Targets come before the sets that lead to them, so z is listed ahead of x, and the two form
  // separate components.
  EXPECT_EQ((std::vector<CIfsSet*>{z, x}), SetList(h.tile.sets));
  EXPECT_EQ(0, z->index);
  EXPECT_EQ(1, x->index);
  EXPECT_EQ(2, h.tile.componentCount);
  EXPECT_FALSE(HasMap(h.tile, f));  // unused now
  // Six maps made by hand plus the composed one make 7; f and k are no longer used, which leaves
  // 5.
  EXPECT_EQ(5, CountMaps(h.tile));
  int i = 0;
  for (CIfsMap* m = h.tile.maps; m; m = m->next) EXPECT_EQ(i++, m->index);
  EXPECT_NEAR(1.0 / 3, h.tile.components[0].rate, 1e-12);
}

TEST(EliminateSets, ReusesAMapThatIsTheSameAsTheComposition) {
  HandTile h(CatalogueSystem(3, 0));
  CIfsSet* x = h.Set();
  CIfsSet* y = h.Set();
  CIfsSet* z = h.Set();
  CIfsMap* f = h.Map(0, 1, CVector2(0, 1));
  CIfsMap* k = h.Map(0, 1, CVector2(0, 1));
  h.Edge(x, f, y);
  h.Edge(y, k, z);
  h.Edge(z, f, z);
  h.Edge(z, k, z);
  CIfsMap composed;
  ASSERT_TRUE(h.tile.numberSystem->ComposeMaps(composed, *f, *k));
  // Adds a map equal to the coming composition but as a separate node, so the test can tell by
  // address whether it was found again.
  CIfsMap* existing = h.Map(composed.element, composed.power, composed.digit);
  h.Edge(z, existing, z);
  h.Number();
  h.tile.currentSet = x;
  const int before = CountMaps(h.tile);
  h.tile.EliminateSets();
  // An unchanged count means that no second, equal map was added to the list.
  EXPECT_EQ(before, CountMaps(h.tile));
  EXPECT_EQ(existing, x->edges->map);
}

TEST(EliminateSets, NeverEliminatesASetWithASelfLoop) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* x = h.Set();
  CIfsSet* y = h.Set();
  CIfsMap* f = h.Map(0, 1);
  CIfsMap* g = h.Map(0, 1, CVector2(0, 1));
  h.Edge(x, f, y);
  h.Edge(x, g, x);
  // By edge count alone y would go, as 2 edges out and 1 in give (2 - 1) * 1 - 2 = -1. But
  // replacing an edge to y by y's own edges would bring in an edge to y again, so a loop rules
  // elimination out.
  h.Edge(y, f, y);  // in-degree 1 and a single other edge, but a loop on itself
  h.Edge(y, g, x);
  h.Number();
  h.tile.EliminateSets();
  EXPECT_EQ(y, x->edges->target);
  EXPECT_EQ(f, x->edges->map);
  EXPECT_EQ(2u, Edges(y).size());
}

// Eliminating a set replaces its i incoming edges by i * o new ones and frees its own o, so the
// edge count changes by i * o - i - o = (o - 1) i - o. Only a drop makes it worthwhile.
struct ScoreCase {
  int edges;     // o: edges of the candidate, all to a sink
  int incoming;  // i: sets with one edge each to the candidate
  bool eliminated;
};

class EliminationScore : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(EliminationScore, OnlyStrictlyFewerEdges) {
  const ScoreCase& c = GetParam();
  HandTile h(CatalogueSystem(3, 0));
  CIfsSet* candidate = h.Set();
  CIfsSet* sink = h.Set();
  CIfsMap* loop = h.Map(0, 1);
  // Loops keep the sink from being eliminated, so the candidate's edges have a fixed target to be
  // compared with.
  h.Edge(sink, loop, sink);
  h.Edge(sink, h.Map(0, 1, CVector2(0, 1)), sink);
  h.Edge(sink, h.Map(0, 1, CVector2(0, -1)), sink);
  // j % 12 stays inside the group, and the digit (j, 0) makes each map different from the others.
  for (int j = 0; j < c.edges; ++j) h.Edge(candidate, h.Map(j % 12, 1, CVector2(j, 0)), sink);
  std::vector<CIfsSet*> sources;
  for (int j = 0; j < c.incoming; ++j) {
    CIfsSet* s = h.Set();
    h.Edge(s, h.Map(0, 1, CVector2(0, j)), candidate);
    h.Edge(s, loop, s);  // keeps the sources themselves
    sources.push_back(s);
  }
  h.Number();
  h.tile.EliminateSets();
  for (CIfsSet* s : sources) {
    const std::vector<CIfsEdge*> edges = Edges(s);
    // Two edges and one source give (2 - 1) * 1 - 2 = -1, so the candidate goes. With two sources
    // the score is 0, nothing would be saved, and it stays.
    if (c.eliminated) {
      // The candidate's edges take the place of the one edge to it, at the front, and the source's
      // own loop follows: o + 1 in all.
      ASSERT_EQ(static_cast<size_t>(c.edges) + 1, edges.size());
      for (int j = 0; j < c.edges; ++j) EXPECT_EQ(sink, edges[static_cast<size_t>(j)]->target);
    } else {
      EXPECT_EQ(candidate, edges[0]->target);
    }
  }
}

// score (o - 1) i - o must be negative
INSTANTIATE_TEST_SUITE_P(Scores, EliminationScore,
                         ::testing::Values(ScoreCase{1, 1, true}, ScoreCase{1, 5, true},
                                           ScoreCase{2, 1, true}, ScoreCase{2, 2, false},
                                           ScoreCase{3, 1, true}, ScoreCase{3, 2, false},
                                           ScoreCase{5, 1, true}));

TEST(EliminateSets, ChainsCollapseOneSetAtATimeInListOrder) {
  HandTile h(CatalogueSystem(3, 0));
  CIfsSet* a = h.Set();
  CIfsSet* b = h.Set();
  CIfsSet* c = h.Set();
  CIfsSet* d = h.Set();
  CIfsMap* ab = h.Map(1, 1, CVector2(0, 1));
  CIfsMap* bc = h.Map(6, 1, CVector2(1, 0));
  CIfsMap* cd = h.Map(3, 2, CVector2(0, -1));
  h.Edge(a, ab, b);
  h.Edge(b, bc, c);
  h.Edge(c, cd, d);
  h.Edge(d, h.Map(0, 1), d);
  h.Edge(d, h.Map(0, 1, CVector2(0, 1)), d);
  h.Number();
  // Nothing leads to a, so it has to be the current set to survive Simplify.
  h.tile.currentSet = a;
  CIfsMap abc, abcd;
  ASSERT_TRUE(h.tile.numberSystem->ComposeMaps(abc, *ab, *bc));
  // Follows the elimination order: removing b turns a's map into ab after bc, and removing c then
  // adds cd. Element, power and digit have to match exactly, so SameMap is used and not a
  // tolerance.
  ASSERT_TRUE(h.tile.numberSystem->ComposeMaps(abcd, abc, *cd));
  h.tile.Simplify();
  const std::vector<CIfsEdge*> edges = Edges(a);
  ASSERT_EQ(1u, edges.size());
  EXPECT_EQ(d, edges[0]->target);
  EXPECT_TRUE(SameMap(abcd, *edges[0]->map));
  // Powers add under composition: 1 + 1 + 2 = 4.
  EXPECT_EQ(4, abcd.power);
  // b's and c's own edges were rewritten as well (every other set is), so nothing leads to
  // either any more.
  EXPECT_EQ((std::vector<CIfsSet*>{d, a}), SetList(h.tile.sets));
}

TEST(EliminateSets, EmptySetIsEliminatedWithTheEdgesIntoIt) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* x = h.Set();
  // With no edges out and one in, the score is (0 - 1) * 1 - 0 = -1. The edge into the set is
  // replaced by a run of zero edges, so it simply disappears.
  CIfsSet* empty = h.Set();
  CIfsMap* f = h.Map(0, 1);
  CIfsMap* g = h.Map(0, 1, CVector2(0, 1));
  h.Edge(x, f, empty);
  h.Edge(x, g, x);
  h.Edge(x, f, x);
  h.Number();
  h.tile.currentSet = x;
  h.tile.Simplify();
  EXPECT_EQ((std::vector<CIfsSet*>{x}), SetList(h.tile.sets));
  const std::vector<CIfsEdge*> edges = Edges(x);
  // Only the edge to the empty set is gone. The map f is still used by the loop, so it must not be
  // dropped along with that edge.
  ASSERT_EQ(2u, edges.size());
  EXPECT_EQ(g, edges[0]->map);
  EXPECT_EQ(f, edges[1]->map);
}

TEST(EliminateSets, FailedCompositionStopsAndKeepsTheGraphsMeaning) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* x = h.Set();
  CIfsSet* y = h.Set();
  CIfsSet* z = h.Set();
  CIfsMap* f = h.Map(0, 1);
  CIfsMap* good = h.Map(0, 1, CVector2(0, 1));
  CIfsMap* negative = h.Map(0, -1);
  h.Edge(x, f, y);
  h.Edge(x, good, x);
  // This edge can be composed and comes before the one that cannot, so the failure strikes when
  // half of the replacement run is already made.
  h.Edge(y, good, z);
  h.Edge(y, negative, z);  // f after this cannot be composed
  h.Edge(z, f, z);
  h.Edge(z, good, z);
  h.Number();
  h.tile.currentSet = x;
  const int before = CountMaps(h.tile);
  h.tile.Simplify();
  // x keeps its edge to y untouched, so y stays.
  EXPECT_EQ(y, x->edges->target);
  EXPECT_EQ(f, x->edges->map);
  EXPECT_EQ(3u, SetList(h.tile.sets).size());
  // The map composed before the failure must not stay behind, so the count is the same as at the
  // start.
  EXPECT_EQ(before, CountMaps(h.tile));
}

TEST(Simplify, DropsSetsNothingLeadsToInOnePassAndKeepsTheCurrentSet) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* root = h.Set();
  CIfsSet* orphan = h.Set();
  CIfsSet* a = h.Set();
  CIfsMap* f = h.Map(0, 1);
  CIfsMap* g = h.Map(0, 1, CVector2(0, 1));
  CIfsMap* unused = h.Map(1, 1);
  // root and orphan get identical edges and nothing leads to either. Being the current set is the
  // only thing that sets root apart.
  h.Edge(root, f, a);
  h.Edge(root, g, a);
  h.Edge(orphan, f, a);
  h.Edge(orphan, g, a);
  h.Edge(a, f, a);
  h.Edge(a, g, a);
  h.Number();
  h.tile.currentSet = root;
  h.tile.Simplify();
  EXPECT_EQ((std::vector<CIfsSet*>{a, root}), SetList(h.tile.sets));
  EXPECT_FALSE(HasMap(h.tile, unused));
  EXPECT_EQ(2, CountMaps(h.tile));
  EXPECT_EQ(2, h.tile.componentCount);
  // a is listed first because root leads to it, so root ends up with index 1 though it was created
  // first.
  EXPECT_EQ(1, root->index);
  EXPECT_EQ(root, h.tile.currentSet);
}

// --- PruneDegenerateLayers ---

TEST(PruneDegenerateLayers, RemovesATwoCycleWithWhatOnlyHungOnIt) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsMap* f = h.Map(0, 1);
  CIfsMap* g = h.Map(0, 1, CVector2(0, 1));
  CIfsSet* a = h.Set();
  CIfsSet* b = h.Set();
  CIfsSet* onlyA = h.Set();
  CIfsSet* both = h.Set();
  CIfsSet* onTop = h.Set();
  CIfsSet* good = h.Set();
  // Each set on this cycle has one map, so going round it is a single contraction and both sets
  // shrink to points.
  h.Edge(a, f, b);
  h.Edge(b, g, a);
  h.Edge(onlyA, f, a);
  h.Edge(onlyA, g, b);
  h.Edge(both, f, a);
  h.Edge(both, g, good);
  // onTop never touches the cycle directly. It has to go because its only target, onlyA, is
  // removed, so removal passes upwards through the layers.
  h.Edge(onTop, f, onlyA);
  h.Edge(good, f, good);
  h.Edge(good, g, good);
  CIfsSet* head = PruneDegenerateLayers(LayerSets(h.tile.sets));
  // Pruned sets are freed, possibly including the old head, so the returned head must replace the
  // one in the tile before the list is used again.
  h.tile.sets = head;
  const std::vector<CIfsSet*> sets = SetList(head);
  ASSERT_EQ(2u, sets.size());
  EXPECT_EQ(good, sets[0]);
  EXPECT_EQ(both, sets[1]);
  const std::vector<CIfsEdge*> edges = Edges(both);
  ASSERT_EQ(1u, edges.size());
  EXPECT_EQ(good, edges[0]->target);
  EXPECT_EQ(g, edges[0]->map);
}

TEST(PruneDegenerateLayers, SingleSelfMapIsAPoint) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsMap* f = h.Map(0, 1);
  CIfsSet* point = h.Set();
  // One edge to a point gives just another point, so top goes too and no set is left.
  CIfsSet* top = h.Set();
  h.Edge(point, f, point);
  h.Edge(top, f, point);
  EXPECT_EQ(nullptr, PruneDegenerateLayers(LayerSets(h.tile.sets)));
  h.tile.sets = nullptr;  // all freed
}

TEST(PruneDegenerateLayers, LeavesLayersThatAreNotCyclesOfSingleMaps) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsMap* f = h.Map(0, 1);
  CIfsMap* g = h.Map(0, 1, CVector2(0, 1));
  CIfsSet* tile = h.Set();
  CIfsSet* pointer = h.Set();  // one edge, but to a lower layer
  CIfsSet* empty = h.Set();    // no edges: not degenerate, kept while nothing was pruned
  h.Edge(tile, f, tile);
  // The second loop is what keeps this set: with two maps it is not a cycle of single maps.
  h.Edge(tile, g, tile);
  h.Edge(pointer, f, tile);
  CIfsSet* head = PruneDegenerateLayers(LayerSets(h.tile.sets));
  h.tile.sets = head;
  const std::vector<CIfsSet*> sets = SetList(head);
  ASSERT_EQ(3u, sets.size());
  EXPECT_EQ(2u, Edges(tile).size());
  EXPECT_EQ(1u, Edges(pointer).size());
  EXPECT_EQ(nullptr, empty->edges);
}

TEST(PruneDegenerateLayers, SetsWithoutEdgesGoOnceALayerWasPruned) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsMap* f = h.Map(0, 1);
  CIfsMap* g = h.Map(0, 1, CVector2(0, 1));
  CIfsSet* point = h.Set();
  CIfsSet* empty = h.Set();
  CIfsSet* good = h.Set();
  CIfsSet* top = h.Set();
  // This loop is the layer that gets pruned. In the test above there is none, and there the set
  // without edges stays.
  h.Edge(point, f, point);
  h.Edge(good, f, good);
  h.Edge(good, g, good);
  h.Edge(top, f, empty);  // would be left pointing at a freed set
  h.Edge(top, g, good);
  CIfsSet* head = PruneDegenerateLayers(LayerSets(h.tile.sets));
  h.tile.sets = head;
  const std::vector<CIfsSet*> sets = SetList(head);
  for (CIfsSet* s : sets) {
    EXPECT_NE(nullptr, s->edges);
    for (CIfsEdge* e = s->edges; e; e = e->next) EXPECT_NE(empty, e->target);
  }
  ASSERT_EQ(2u, sets.size());
  // The edge to the empty set is removed together with that set, while the one to good survives
  // and keeps top alive.
  EXPECT_EQ(1u, Edges(top).size());
}

TEST(PruneDegenerateLayers, EmptyList) { EXPECT_EQ(nullptr, PruneDegenerateLayers(nullptr)); }

// --- NormalisePowers ---

TEST(NormalisePowers, PowerOneTileOnlyReversesAndRenumbers) {
  HandTile h(CatalogueSystem(3, 0));
  CIfsMap* m0 = h.Map(0, 1, CVector2(0, 1));
  CIfsMap* m1 = h.Map(6, 1, CVector2(0, -1));
  CIfsMap* m2 = h.Map(0, 1);
  CIfsSet* s0 = h.Set();
  CIfsSet* s1 = h.Set();
  h.Edge(s0, m0, s0);
  h.Edge(s0, m1, s1);
  h.Edge(s1, m2, s1);
  h.Edge(s1, m0, s0);
  h.Number();
  h.tile.currentMap = m1;
  ASSERT_TRUE(h.tile.NormalisePowers());
  // Sets and maps are reversed and renumbered, but the order of edges inside a set is not: s0
  // still begins with m0. The nodes are the same ones, so the current map remains valid.
  EXPECT_EQ((std::vector<CIfsSet*>{s1, s0}), SetList(h.tile.sets));
  EXPECT_EQ(0, s1->index);
  EXPECT_EQ(1, s0->index);
  ASSERT_EQ(3, CountMaps(h.tile));
  EXPECT_EQ(m2, h.tile.maps);
  EXPECT_EQ(m1, m2->next);
  EXPECT_EQ(m0, m1->next);
  EXPECT_EQ(0, m2->index);
  EXPECT_EQ(2, m0->index);
  EXPECT_EQ(m1, h.tile.currentMap);
  EXPECT_EQ(2u, Edges(s0).size());
  EXPECT_EQ(m0, s0->edges->map);
}

TEST(NormalisePowers, CopyOfTheStartUpTileKeepsItsMapsInReverse) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(3, 0);
  std::unique_ptr<CTile> copy = tile.Copy();
  ASSERT_NE(nullptr, copy);
  ASSERT_TRUE(copy->NormalisePowers());
  CIfsMap* t = tile.maps;
  std::vector<CIfsMap*> reversed;
  // Inserting at the front undoes the reversal, so the result can be walked side by side with the
  // source tile's list.
  for (CIfsMap* m = copy->maps; m; m = m->next) reversed.insert(reversed.begin(), m);
  ASSERT_EQ(3u, reversed.size());
  for (CIfsMap* m : reversed) {
    EXPECT_TRUE(SameMap(*t, *m));
    ExpectAffineNear(t->geometry, m->geometry, 0);
    t = t->next;
  }
  EXPECT_EQ(0, copy->maps->index);
  EXPECT_EQ(nullptr, copy->sets->next);
}

TEST(NormalisePowers, PowerThreeBecomesAChainOfTwoNewSets) {
  HandTile h(CatalogueSystem(3, 0));
  // Power 3 has to be spread over three maps of power 1, which takes two new sets between x and y.
  CIfsMap* f = h.Map(6, 3, CVector2(1, -1));
  CIfsMap* g = h.Map(0, 1);
  CIfsMap* k = h.Map(0, 1, CVector2(0, 1));
  CIfsMap* l = h.Map(0, 1, CVector2(0, -1));
  CIfsSet* x = h.Set();
  CIfsSet* y = h.Set();
  h.Edge(x, f, y);
  h.Edge(y, g, y);
  h.Edge(y, k, y);
  h.Edge(y, l, y);
  h.Number();
  h.tile.currentMap = f;
  // Copied by value, because normalising replaces f and its geometry could not be read afterwards.
  const CAffineMap2 original = f->geometry;
  const CNumberSystem& ns = *h.tile.numberSystem;
  ASSERT_TRUE(h.tile.NormalisePowers());
  for (CIfsMap* m = h.tile.maps; m; m = m->next) EXPECT_EQ(1, m->power);
  const std::vector<CIfsSet*> sets = SetList(h.tile.sets);
  ASSERT_EQ(4u, sets.size());
  // The old sets come first, in reverse, and the new ones follow in chain order.
  EXPECT_EQ(y, sets[0]);
  EXPECT_EQ(x, sets[1]);
  // x -> n1 -> n2 -> y
  ASSERT_EQ(1u, Edges(x).size());
  CIfsSet* n1 = x->edges->target;
  ASSERT_EQ(1u, Edges(n1).size());
  CIfsSet* n2 = n1->edges->target;
  ASSERT_EQ(1u, Edges(n2).size());
  EXPECT_EQ(y, n2->edges->target);
  EXPECT_EQ(n1, sets[2]);
  EXPECT_EQ(n2, sets[3]);
  // The leading maps are plain E^-1. Element and digit both sit on the last map, which is applied
  // first.
  for (CIfsMap* m : {x->edges->map, n1->edges->map}) {
    EXPECT_EQ(0, m->element);
    EXPECT_EQ(0.0, m->digit.x);
    EXPECT_EQ(0.0, m->digit.y);
  }
  const CIfsMap* end = n2->edges->map;
  // Moving g = 6 past two factors changes it: g E^-3 = E^-2 (E^2 g E^-2) E^-1, and the bracket is
  // the conjugate that the last map must carry.
  EXPECT_EQ(ns.Conjugate(6, 2), end->element);
  EXPECT_EQ(8, end->element);
  EXPECT_EQ(1.0, end->digit.x);
  EXPECT_EQ(-1.0, end->digit.y);
  // The chain is the map it replaced.
  ExpectAffineNear(original,
                   Then(Then(x->edges->map->geometry, n1->edges->map->geometry), end->geometry));
  // The current map was replaced: the first map takes its place.
  EXPECT_EQ(h.tile.maps, h.tile.currentMap);
  int i = 0;
  for (CIfsSet* s : sets) EXPECT_EQ(i++, s->index);
}

TEST(NormalisePowers, PowerZeroIsTakenOverByAnEnlargedCopyOfItsTarget) {
  HandTile h(CatalogueSystem(2, 0));
  // Power 0 means no shrinking, so this edge cannot be cut into steps of power 1. The missing
  // factor has to come from its target.
  CIfsMap* f0 = h.Map(5, 0, CVector2(1, 0));
  CIfsMap* a = h.Map(0, 1);
  CIfsMap* b = h.Map(0, 1, CVector2(0, 1));
  CIfsSet* x = h.Set();
  CIfsSet* q = h.Set();
  h.Edge(x, f0, q);
  h.Edge(q, a, q);
  h.Edge(q, b, q);
  h.Number();
  // The geometries are copied first, as these maps may be replaced during the call.
  const CAffineMap2 f0Geometry = f0->geometry;
  const CAffineMap2 aGeometry = a->geometry;
  const CAffineMap2 bGeometry = b->geometry;
  ASSERT_TRUE(h.tile.NormalisePowers());
  for (CIfsMap* m = h.tile.maps; m; m = m->next) EXPECT_EQ(1, m->power);
  const std::vector<CIfsSet*> sets = SetList(h.tile.sets);
  ASSERT_EQ(3u, sets.size());
  EXPECT_EQ(q, sets[0]);
  EXPECT_EQ(x, sets[1]);
  CIfsSet* n = sets[2];
  // q is E^-1 of the new set, which holds q's maps as seen from the enlarged copy.
  ASSERT_EQ(1u, Edges(q).size());
  EXPECT_EQ(n, q->edges->target);
  const CAffineMap2 shrink = q->edges->map->geometry;
  ASSERT_EQ(1u, Edges(x).size());
  EXPECT_EQ(n, x->edges->target);
  // The old image f0(q) equals f0(shrink(n)), so x now reaches n through f0 after shrink, whose
  // power is 0 + 1 = 1.
  ExpectAffineNear(Then(f0Geometry, shrink), x->edges->map->geometry);
  // Because q = shrink(n), a map h of q becomes shrink^-1 h shrink on n. Its power is -1 + 1 + 1 =
  // 1, so q's maps stay valid after the move.
  const std::vector<CIfsEdge*> nEdges = Edges(n);
  ASSERT_EQ(2u, nEdges.size());
  for (CIfsEdge* e : nEdges) EXPECT_EQ(n, e->target);
  // q's edge list [a, b] is taken over in reverse: shrink o e' = h o shrink.
  ExpectAffineNear(Then(bGeometry, shrink), Then(shrink, nEdges[0]->map->geometry));
  ExpectAffineNear(Then(aGeometry, shrink), Then(shrink, nEdges[1]->map->geometry));
  EXPECT_EQ(0, q->edges->map->element);
  EXPECT_EQ(0.0, q->edges->map->digit.x);
  EXPECT_EQ(0.0, q->edges->map->digit.y);
}

TEST(NormalisePowers, Refusals) {
  {
    // Without a number system there are no powers or conjugates to work with, so the call has to
    // refuse.
    HandTile h(nullptr);
    CIfsSet* s = h.Set();
    h.Edge(s, h.Map(0, 1), s);
    EXPECT_FALSE(h.tile.NormalisePowers());
  }
  {
    HandTile h(CatalogueSystem(2, 0));
    CIfsSet* s = h.Set();
    // The group has elements 0 to 7, so 8 is the first number past its end.
    h.Edge(s, h.Map(8, 1), s);  // outside the group
    EXPECT_FALSE(h.tile.NormalisePowers());
  }
  {
    HandTile h(CatalogueSystem(2, 0));
    CIfsSet* s = h.Set();
    // Raising a power of -29 to 1 takes 1 - (-29) = 30 factors of E.
    h.Edge(s, h.Map(0, -29), s);  // E^30 is not tabulated
    EXPECT_FALSE(h.tile.NormalisePowers());
  }
}

TEST(NormalisePowers, CycleOfPowerZeroEndsWithARefusal) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* s = h.Set();
  // An enlarged copy of s would turn this loop into shrink^-1 f shrink, of power -1 + 0 + 1 = 0
  // again, so each round leaves the same task. The call has to notice this and return false, not
  // keep adding sets.
  h.Edge(s, h.Map(0, 0), s);
  h.Edge(s, h.Map(0, 1), s);
  EXPECT_FALSE(h.tile.NormalisePowers());
}

}  // namespace
