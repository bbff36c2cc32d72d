// Divide against mathematics: the layout it promises, maps composed by hand, and the attractor of
// every set compared as exact lattice pieces with the system it came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "PngReader.h"
#include "TestSupport.h"
#include "core/BoundaryBuilder.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "exact/ExactAnalysis.h"
#include "formats/SaveFormats.h"

namespace {

using tile_lists::Maps;

// Follows edge order and keeps repeats, so a map used by two edges appears twice.
std::vector<CIfsMap*> EdgeMaps(const CIfsSet& set) {
  std::vector<CIfsMap*> out;
  for (CIfsEdge* edge = set.edges; edge; edge = edge->next) out.push_back(edge->map);
  return out;
}

std::vector<CIfsSet*> EdgeTargets(const CIfsSet& set) {
  std::vector<CIfsSet*> out;
  for (CIfsEdge* edge = set.edges; edge; edge = edge->next) out.push_back(edge->target);
  return out;
}

// Digits compared as pairs, which the test framework prints.
using XY = std::pair<double, double>;
XY P(const CVector2& v) { return {v.x, v.y}; }

// The digits of the maps in list order.
std::vector<CVector2> Digits(const CTile& tile) {
  std::vector<CVector2> out;
  for (const CIfsMap* map = tile.maps; map; map = map->next) out.push_back(map->digit);
  return out;
}

std::string Text(CTile& tile) {
  const std::optional<std::string> text = GetIfsText(tile, kFormatInternal);
  return text ? *text : std::string("<none>");
}

// ---- Exact lattice pieces
// ------------------------------------------------------------------------

using Int = int64_t;

struct Mat {
  Int a = 1, b = 0, c = 0, d = 1;
  auto operator<=>(const Mat&) const = default;
};

Mat Mul(const Mat& x, const Mat& y) {
  return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c,
          x.c * y.b + x.d * y.d};
}

std::array<Int, 2> Apply(const Mat& m, const std::array<Int, 2>& v) {
  return {m.a * v[0] + m.b * v[1], m.c * v[0] + m.d * v[1]};
}

Mat ToMat(const CMatrix2& m) {
  return {std::llround(m.a), std::llround(m.b), std::llround(m.c), std::llround(m.d)};
}

// A map x -> g E^-k (x + d) as integers: with E^-1 = adj(E) / D it is x -> (A x + A d) / D^k,
// A = g adj(E)^k.
struct ExactMap {
  Mat a;
  int power = 0;
  std::array<Int, 2> digit{};
};

// The piece x -> (m x + t) / D^power of a set, lying in the set of index target.
struct Piece {
  int power = 0;
  Mat m;
  std::array<Int, 2> t{};
  int target = 0;
  auto operator<=>(const Piece&) const = default;
};

// A tile's maps and edges as integers, sets by their index (which Divide leaves alone).
struct ExactSystem {
  Int det = 0;
  int largestPower = 0;
  std::map<int, std::vector<std::pair<ExactMap, int>>> edges;
};

ExactSystem Exact(const CTile& tile) {
  const CNumberSystem& system = *tile.numberSystem;
  const Mat e = ToMat(system.expansion);
  const Mat adjugate{e.d, -e.b, -e.c, e.a};
  ExactSystem out;
  out.det = e.a * e.d - e.b * e.c;
  for (const CIfsSet* set = tile.sets; set; set = set->next) {
    std::vector<std::pair<ExactMap, int>>& list = out.edges[set->index];
    for (const CIfsEdge* edge = set->edges; edge; edge = edge->next) {
      const CIfsMap& map = *edge->map;
      EXPECT_GE(map.power, 0);
      EXPECT_EQ(map.digit.x, std::floor(map.digit.x));
      EXPECT_EQ(map.digit.y, std::floor(map.digit.y));
      ExactMap exact;
      exact.a = ToMat(system.elements[static_cast<size_t>(map.element)].latticeMatrix);
      for (int k = 0; k < map.power; ++k) exact.a = Mul(exact.a, adjugate);
      exact.power = map.power;
      exact.digit = {std::llround(map.digit.x), std::llround(map.digit.y)};
      out.largestPower = std::max(out.largestPower, map.power);
      list.push_back({exact, edge->target->index});
    }
  }
  return out;
}

// Every piece of power below `below` replaced by its images under the edges of its set, until
// none is left; sorted. p o f is x -> (P A x + P A d + D^k t) / D^(K + k).
std::vector<Piece> Refine(const ExactSystem& system, std::vector<Piece> pieces, int below) {
  std::vector<Piece> done;
  while (!pieces.empty()) {
    const Piece p = pieces.back();
    pieces.pop_back();
    if (p.power >= below) {
      done.push_back(p);
      continue;
    }
    for (const auto& [f, target] : system.edges.at(p.target)) {
      Int scale = 1;
      for (int k = 0; k < f.power; ++k) scale *= system.det;
      Piece q;
      q.power = p.power + f.power;
      q.m = Mul(p.m, f.a);
      const std::array<Int, 2> image = Apply(q.m, f.digit);
      q.t = {image[0] + scale * p.t[0], image[1] + scale * p.t[1]};
      q.target = target;
      // Far below any overflow of the products above.
      EXPECT_LT(std::max({std::llabs(q.m.a), std::llabs(q.m.b), std::llabs(q.m.c),
                          std::llabs(q.m.d), std::llabs(q.t[0]), std::llabs(q.t[1])}),
                Int{1} << 40);
      pieces.push_back(q);
    }
  }
  std::sort(done.begin(), done.end());
  return done;
}

std::vector<Piece> Whole(int set) { return {Piece{0, Mat{}, {0, 0}, set}}; }

// The sets of `divided` are those of `original` when the original's sets satisfy the divided
// system's equations, as the attractor is their only solution. A set's pieces two levels down
// the divided system, refined by the original system to a power past every piece, must then be
// the original's own pieces of that power, as a multiset.
void ExpectSameSets(const CTile& original, const CTile& divided, const std::string& name) {
  const ExactSystem before = Exact(original);
  const ExactSystem after = Exact(divided);
  ASSERT_EQ(before.det, after.det);
  const int first = 2;
  const int level = first + after.largestPower;
  for (const auto& [set, edges] : after.edges) {
    ASSERT_TRUE(before.edges.count(set)) << name;
    const std::vector<Piece> expected = Refine(before, Whole(set), level);
    const std::vector<Piece> found = Refine(before, Refine(after, Whole(set), first), level);
    EXPECT_EQ(found.size(), expected.size()) << name << " set " << set;
    EXPECT_TRUE(found == expected) << name << " set " << set;
  }
}

// ---- Tiles the cases start from
// -------------------------------------------------------------------

void Reanalyse(CTile& tile) {
  for (CIfsMap* m = tile.maps; m; m = m->next) tile.numberSystem->MapGeometry(*m);
  tile.NumberMaps();
  tile.Analyse();
  tile.LocateSets();
}

CIfsMap* MapAt(const CTile& tile, int position) {
  CIfsMap* m = tile.maps;
  for (int i = 0; m && i < position; ++i) m = m->next;
  return m;
}

std::unique_ptr<CTile> MovedDigit(int digits, int index, int position, CVector2 digit) {
  auto tile = StandardTile(digits, index);
  MapAt(*tile, position)->digit = digit;
  Reanalyse(*tile);
  return tile;
}

std::unique_ptr<CTile> RotatedMap(int digits, int index, int position, int element) {
  auto tile = StandardTile(digits, index);
  MapAt(*tile, position)->element = element;
  Reanalyse(*tile);
  return tile;
}

// The hand-built tile of two sets in the twin dragon's system (E = (1, -1, 1, 1), the square
// lattice's group with reflections):
//   X = A(X) + S(Y),  Y = Q(X) + B(Y) + S(X)
// with A = (1, 1, (0, 0)), S = (s, 1, (0, 1)), Q = (r, 1, (1, 0)), B = (1, 1, (1, 0)); s the
// quarter turn (0, -1, 1, 0), r the reflection (1, 0, 0, -1). S is the current map.
struct TwoSets {
  std::unique_ptr<HandTile> hand;
  CIfsMap *a, *s, *q, *b;
  CIfsSet *x, *y;
};

int ElementOf(const CNumberSystem& system, double a, double b, double c, double d) {
  const int found = system.FindElement(CMatrix2(a, b, c, d));
  EXPECT_GE(found, 0);
  return found;
}

TwoSets MakeTwoSets() {
  TwoSets t;
  t.hand = std::make_unique<HandTile>(CatalogueSystem(2, 0));
  HandTile& h = *t.hand;
  const CNumberSystem& system = *h.tile.numberSystem;
  t.a = h.Map(0, 1, CVector2(0, 0));
  t.s = h.Map(ElementOf(system, 0, -1, 1, 0), 1, CVector2(0, 1));
  t.q = h.Map(ElementOf(system, 1, 0, 0, -1), 1, CVector2(1, 0));
  t.b = h.Map(0, 1, CVector2(1, 0));
  t.x = h.Set();
  t.y = h.Set();
  h.Edge(t.x, t.a, t.x);
  h.Edge(t.x, t.s, t.y);
  h.Edge(t.y, t.q, t.x);
  h.Edge(t.y, t.b, t.y);
  h.Edge(t.y, t.s, t.x);
  h.Finish();
  h.tile.currentSet = t.x;
  h.tile.currentMap = t.s;
  h.tile.LocateSets();
  return t;
}

// ---- The layout
// -----------------------------------------------------------------------------------

TEST(Divide, ThreeDigitTileFirstMap) {
  auto tile = StandardTile(3, 0);
  std::vector<CIfsMap*> before = Maps(*tile);
  ASSERT_EQ(before.size(), 3u);
  const std::vector<CVector2> digits = Digits(*tile);
  CIfsMap old = *before[0];
  ASSERT_EQ(tile->currentMap, before[0]);
  // A fresh tile lists its maps in the reverse of its digit set's order: e_j is map 2 - j.
  // m o (x -> E^-1 (x + e_j)) = (g, k + 1, e_j + E d), with E = (2, 1, -1, 1) worked out here.
  ASSERT_EQ(tile->numberSystem->expansion, CMatrix2(2, 1, -1, 1));
  const CVector2 ed(2 * old.digit.x + old.digit.y, -old.digit.x + old.digit.y);
  tile->boundaryDirty = false;

  ASSERT_TRUE(tile->Divide());

  std::vector<CIfsMap*> after = Maps(*tile);
  ASSERT_EQ(after.size(), 5u);
  // N2, N1, N0 at the head, then the maps that followed.
  for (int j = 0; j < 3; ++j) {
    const CIfsMap& map = *after[static_cast<size_t>(2 - j)];
    const CVector2 e = digits[static_cast<size_t>(2 - j)];
    EXPECT_EQ(map.element, old.element);
    EXPECT_EQ(map.power, old.power + 1);
    EXPECT_EQ(map.digit.x, e.x + ed.x) << j;
    EXPECT_EQ(map.digit.y, e.y + ed.y) << j;
  }
  EXPECT_EQ(after[3], before[1]);
  EXPECT_EQ(after[4], before[2]);
  // The zero digit's map has the digit E d.
  EXPECT_EQ(after[2]->digit.x, ed.x);
  EXPECT_EQ(after[2]->digit.y, ed.y);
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
    ASSERT_TRUE(tile->numberSystem->MapGeometry(*map, &g, &ratio));
    EXPECT_EQ(map->geometry.m, g.m);
    EXPECT_EQ(map->ratio, ratio);
  }
}

TEST(Divide, TheRectangleKeepsItsFourQuarters) {
  // E = (0, -1, 2, 0), digits (0, 0) and (0, 1): the tile is the rectangle [0, 1] x [-1, 0]
  // (E^-1 (x, y) = (y / 2, -x), so its two halves are the images of it). Dividing the map of
  // digit (0, 1) must give the quarters E^-2 (T + e + E (0, 1)) = E^-2 (T + e + (-1, 0)) for the
  // digits e of E, which are those of the two upper quarters.
  auto tile = StandardTile(2, 2);
  ASSERT_EQ(tile->numberSystem->expansion, CMatrix2(0, -1, 2, 0));
  CIfsMap* one = tile->maps;
  ASSERT_EQ(P(one->digit), XY(0, 1));
  ASSERT_TRUE(tile->Divide());
  std::vector<CIfsMap*> after = Maps(*tile);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(P(after[0]->digit), XY(-1, 1));
  EXPECT_EQ(P(after[1]->digit), XY(-1, 0));
  EXPECT_EQ(P(after[2]->digit), XY(0, 0));
  EXPECT_EQ(after[0]->power, 2);
  EXPECT_EQ(after[1]->power, 2);
  EXPECT_EQ(after[2]->power, 1);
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
    auto area = [&] {
      double sum = 0;
      for (CIfsEdge* edge = tile->sets->edges; edge; edge = edge->next)
        sum += std::fabs(edge->map->geometry.m.Det());
      return sum;
    };
    double before = area();
    tile->Divide();
    EXPECT_NEAR(area(), before, 1e-12) << digits;
    // Rate x of (c - 1) x + c x^2 = 1 is 1/c again.
    EXPECT_NEAR(tile->sets->component->rate, 1.0 / digits, 1e-12) << digits;
    CBoundaryBuilder builder;
    EXPECT_GT(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), 0) << digits;
    ASSERT_NE(builder.Build(tile.get(), tile->currentSet), nullptr) << digits;
    double dim = tile->boundary->BoundaryDimension();
    EXPECT_GE(dim, 1.0) << digits;
    EXPECT_LT(dim, 2.0) << digits;
  }
}

TEST(Divide, ASetWhoseEdgesWereEditedIsComposedWithItsOwnEdges) {
  // Dividing S, which X's edge leads to Y and Y's edge to X: one family per target, each the
  // compositions S o h with the edges (h, Z) of that target. With E = (1, -1, 1, 1),
  // E^-1 = (1, 1, -1, 1) / 2, and S o h = (s E^-1 g' E, 1 + k', d' + E^k' g'^-1 (0, 1)):
  //   S o Q: E^-1 r E = (0, -1, -1, 0), s (0, -1, -1, 0) = r; digit (1, 0) + E r (0, 1)
  //          = (1, 0) + E (0, -1) = (2, -1)
  //   S o B: element s; digit (1, 0) + E (0, 1) = (1, 0) + (-1, 1) = (0, 1)
  //   S o S: E commutes with s, s s = -1; digit (0, 1) + E s^-1 (0, 1) = (0, 1) + E (1, 0)
  //          = (1, 2)
  //   S o A: element s; digit (0, 0) + E (0, 1) = (-1, 1)
  // all of power 2.
  TwoSets t = MakeTwoSets();
  CTile& tile = t.hand->tile;
  const CNumberSystem& system = *tile.numberSystem;
  const int s = ElementOf(system, 0, -1, 1, 0);
  const int r = ElementOf(system, 1, 0, 0, -1);
  const int minus = ElementOf(system, -1, 0, 0, -1);
  auto original = tile.Copy();
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(tile.MapsAfterDivide(), 4 - 1 + 3 + 2);

  const char* why = nullptr;
  ASSERT_TRUE(tile.Divide(nullptr, &why)) << why;

  // A, then Y's family reversed (S o S, S o B, S o Q), X's family reversed (S o S, S o A), then
  // the maps that followed S.
  std::vector<CIfsMap*> maps = Maps(tile);
  ASSERT_EQ(maps.size(), 8u);
  struct Expected {
    int element, power;
    CVector2 digit;
  };
  const Expected expected[] = {{0, 1, {0, 0}},  {minus, 2, {1, 2}}, {s, 2, {0, 1}},
                               {r, 2, {2, -1}}, {minus, 2, {1, 2}}, {s, 2, {-1, 1}},
                               {r, 1, {1, 0}},  {0, 1, {1, 0}}};
  for (size_t i = 0; i < maps.size(); ++i) {
    EXPECT_EQ(maps[i]->element, expected[i].element) << i;
    EXPECT_EQ(maps[i]->power, expected[i].power) << i;
    EXPECT_EQ(P(maps[i]->digit), P(expected[i].digit)) << i;
    EXPECT_EQ(maps[i]->index, static_cast<int>(i));
  }
  EXPECT_EQ(maps[0], t.a);
  EXPECT_EQ(maps[6], t.q);
  EXPECT_EQ(maps[7], t.b);
  EXPECT_EQ(tile.currentMap, maps[1]);
  // X = A(X) + SQ(X) + SB(Y) + SS(X); Y = Q(X) + B(Y) + SA(X) + SS'(Y).
  EXPECT_EQ(EdgeMaps(*t.x), (std::vector<CIfsMap*>{maps[0], maps[3], maps[2], maps[1]}));
  EXPECT_EQ(EdgeTargets(*t.x), (std::vector<CIfsSet*>{t.x, t.x, t.y, t.x}));
  EXPECT_EQ(EdgeMaps(*t.y), (std::vector<CIfsMap*>{maps[6], maps[7], maps[5], maps[4]}));
  EXPECT_EQ(EdgeTargets(*t.y), (std::vector<CIfsSet*>{t.x, t.y, t.x, t.y}));
  ExpectSameSets(*original, tile, "two sets");
}

TEST(Divide, EveryEdgeOfTheMapIsSplit) {
  // A map used twice by one set: both uses become runs. The set's edges are no longer one per
  // digit, so the runs are the compositions with its own edges [F, G, F]: F o F, F o G, F o F.
  auto tile = StandardTile(2, 0);
  CIfsMap* first = tile->maps;
  CIfsMap* second = first->next;
  const CVector2 f = first->digit, g = second->digit;
  CIfsEdge* extra = new CIfsEdge();
  extra->map = first;
  extra->target = tile->sets;
  CIfsEdge* tail = tile->sets->edges;
  while (tail->next) tail = tail->next;
  tail->next = extra;
  auto original = tile->Copy();
  tile->currentMap = first;
  ASSERT_TRUE(tile->Divide());
  std::vector<CIfsMap*> after = Maps(*tile);
  ASSERT_EQ(after.size(), 3u);
  // E = (1, -1, 1, 1): F o h has digit h + E f.
  const CVector2 ef(f.x - f.y, f.x + f.y);
  EXPECT_EQ(P(after[0]->digit), XY(g.x + ef.x, g.y + ef.y));
  EXPECT_EQ(P(after[1]->digit), XY(f.x + ef.x, f.y + ef.y));
  EXPECT_EQ(after[2], second);
  std::vector<CIfsMap*> edges = EdgeMaps(*tile->sets);
  EXPECT_EQ(edges, (std::vector<CIfsMap*>{after[1], after[0], after[1], after[2], after[1],
                                          after[0], after[1]}));
  ExpectSameSets(*original, *tile, "doubled edge");
}

TEST(Divide, ADigitMovedWithinItsClassKeepsTheStandardLayout) {
  // One digit per residue class still: the set is a standard one, its family in class order.
  auto tile = StandardTile(3, 0);
  CIfsMap* moved = MapAt(*tile, 1);
  ASSERT_EQ(P(moved->digit), XY(0, -1));
  // (0, -1) + E (1, 0) = (0, -1) + (2, -1) is in the class of (0, -1).
  moved->digit = CVector2(2, -2);
  Reanalyse(*tile);
  const std::vector<CVector2> digits = Digits(*tile);
  const CVector2 d = digits[0];
  const CVector2 ed(2 * d.x + d.y, -d.x + d.y);
  ASSERT_TRUE(tile->Divide());
  std::vector<CIfsMap*> after = Maps(*tile);
  ASSERT_EQ(after.size(), 5u);
  for (int j = 0; j < 3; ++j) {
    const CVector2 e = digits[static_cast<size_t>(2 - j)];
    EXPECT_EQ(P(after[static_cast<size_t>(2 - j)]->digit), XY(e.x + ed.x, e.y + ed.y)) << j;
  }
}

// ---- Failure leaves the tile alone
// ------------------------------------------------------------------

TEST(Divide, FailsAsAUnit) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CTile>()> make;
    const char* reason;  // a word of the reason
  };
  const Case cases[] = {
      {"inexact",
       [] {
         auto t = StandardTile(3, 0);
         t->numberSystem->tolerance = 0.001;
         return t;
       },
       "exact"},
      {"no number system",
       [] {
         auto t = StandardTile(3, 0);
         t->DetachNumberSystem();
         return t;
       },
       "exact"},
      {"no current map",
       [] {
         auto t = StandardTile(3, 0);
         t->currentMap = nullptr;
         return t;
       },
       "current map"},
      {"unused map",
       [] {
         auto t = StandardTile(3, 0);
         auto* spare = new CIfsMap();
         spare->power = 1;
         spare->next = t->maps;
         t->maps = spare;
         t->currentMap = spare;
         Reanalyse(*t);
         return t;
       },
       "no edge"},
      // Power 29 and 1 make 30, past the number system's tables, at the first composition.
      {"power past the tables",
       [] {
         auto t = StandardTile(3, 0);
         t->maps->power = 29;
         Reanalyse(*t);
         return t;
       },
       "power"},
      // Y = A(Y) + B(Y) with A of power 1 and B of power 2; X's current map of power 28 composes
      // with A but not with B.
      {"second composition fails",
       [] {
         HandTile h(CatalogueSystem(2, 0));
         CIfsMap* a = h.Map(0, 1, CVector2(0, 0));
         CIfsMap* b = h.Map(0, 2, CVector2(1, 0));
         CIfsMap* m = h.Map(0, 28, CVector2(1, 0));
         CIfsSet* x = h.Set();
         CIfsSet* y = h.Set();
         h.Edge(x, a, x);
         h.Edge(x, m, y);
         h.Edge(y, a, y);
         h.Edge(y, b, y);
         h.Finish();
         auto t = h.tile.Copy();
         t->currentSet = t->sets;
         t->currentMap = FindMap(t->maps, 2);
         t->Analyse();
         t->LocateSets();
         return t;
       },
       "power"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CTile> tile = c.make();
    ASSERT_NE(tile, nullptr);
    const std::vector<CIfsMap*> maps = Maps(*tile);
    std::vector<CIfsMap> values;
    for (CIfsMap* m : maps) values.push_back(*m);
    std::vector<std::vector<CIfsMap*>> edges;
    for (CIfsSet* s = tile->sets; s; s = s->next) edges.push_back(EdgeMaps(*s));
    CIfsMap* current = tile->currentMap;
    tile->boundaryDirty = false;

    EXPECT_EQ(tile->MapsAfterDivide(), -1);
    const char* why = nullptr;
    EXPECT_FALSE(tile->Divide(nullptr, &why));
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;

    EXPECT_EQ(Maps(*tile), maps);
    for (size_t i = 0; i < maps.size(); ++i) {
      EXPECT_EQ(maps[i]->element, values[i].element);
      EXPECT_EQ(maps[i]->power, values[i].power);
      EXPECT_EQ(P(maps[i]->digit), P(values[i].digit));
      EXPECT_EQ(maps[i]->index, values[i].index);
    }
    size_t i = 0;
    for (CIfsSet* s = tile->sets; s; s = s->next) EXPECT_EQ(EdgeMaps(*s), edges[i++]);
    EXPECT_EQ(tile->currentMap, current);
    EXPECT_FALSE(tile->boundaryDirty);
  }
}

TEST(Divide, AMapOfAnotherTileIsRefused) {
  auto tile = StandardTile(3, 0);
  auto other = StandardTile(3, 0);
  const std::string before = Text(*tile);
  const char* why = nullptr;
  EXPECT_EQ(tile->MapsAfterDivide(other->maps), -1);
  EXPECT_FALSE(tile->Divide(other->maps, &why));
  EXPECT_EQ(Text(*tile), before);
}

// ---- The sets stay the same
// ----------------------------------------------------------------------

TEST(Divide, EverySetStaysTheSameAsExactLatticePieces) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CTile>()> make;
    std::vector<int> steps;  // map positions divided one after another; -1: the current map
  };
  auto fresh = [](int digits, int index) { return [=] { return StandardTile(digits, index); }; };
  const Case cases[] = {
      {"2/0", fresh(2, 0), {-1}},
      {"2/2 rectangle", fresh(2, 2), {-1}},
      {"2/2 rectangle, zero digit", fresh(2, 2), {1}},
      {"3/0", fresh(3, 0), {-1}},
      {"3/0 middle", fresh(3, 0), {1}},
      {"3/3 self-affine", fresh(3, 3), {2}},
      {"4/1 hexagonal", fresh(4, 1), {1}},
      {"4/4 J2", fresh(4, 4), {3}},
      {"5/3", fresh(5, 3), {-1}},
      {"7/1", fresh(7, 1), {4}},
      {"3/0 digit moved in its class", [] { return MovedDigit(3, 0, 0, CVector2(2, 0)); }, {-1}},
      {"3/0 digit moved out of its class",
       [] { return MovedDigit(3, 0, 0, CVector2(2, 1)); },
       {-1, 2}},
      {"5/3 digit moved far", [] { return MovedDigit(5, 3, 2, CVector2(3, -4)); }, {2, -1}},
      {"3/0 rotated map", [] { return RotatedMap(3, 0, 1, 5); }, {1}},
      {"3/0 rotated map, another divided", [] { return RotatedMap(3, 0, 1, 3); }, {0}},
      {"4/1 hexagonal rotated", [] { return RotatedMap(4, 1, 0, 7); }, {-1}},
      {"2/0 rotated twice divided", [] { return RotatedMap(2, 0, 0, 3); }, {-1, -1}},
      {"3/0 divided twice", fresh(3, 0), {-1, -1}},
      {"4/4 divided twice", fresh(4, 4), {-1, -1}},
      {"2/2 divided three times, another map", fresh(2, 2), {-1, 2, -1}},
      {"two sets", [] { return MakeTwoSets().hand->tile.Copy(); }, {-1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CTile> tile = c.make();
    ASSERT_NE(tile, nullptr);
    if (!tile->currentMap) tile->currentMap = tile->maps;
    if (!tile->currentSet) tile->currentSet = tile->sets;
    const std::unique_ptr<CTile> original = tile->Copy();
    ASSERT_NE(original, nullptr);
    for (int step : c.steps) {
      CIfsMap* map = step < 0 ? nullptr : MapAt(*tile, step);
      const int expected = tile->MapsAfterDivide(map);
      const char* why = nullptr;
      ASSERT_TRUE(tile->Divide(map, &why)) << why;
      EXPECT_EQ(tile_lists::CountMaps(*tile), expected);
    }
    ExpectSameSets(*original, *tile, c.name);
  }
}

// The independent check can tell: with the digits d + E e_j of the fault, the tile 3/0 divided
// is another set.
TEST(Divide, ThePiecesCheckSeesTheFaultsDigits) {
  auto tile = StandardTile(3, 0);
  const auto original = tile->Copy();
  const std::vector<CVector2> digits = Digits(*tile);
  const CVector2 d = digits[0];
  ASSERT_TRUE(tile->Divide());
  std::vector<CIfsMap*> after = Maps(*tile);
  for (int j = 0; j < 3; ++j) {
    // E = (2, 1, -1, 1).
    const CVector2 e = digits[static_cast<size_t>(2 - j)];
    after[static_cast<size_t>(2 - j)]->digit = CVector2(d.x + 2 * e.x + e.y, d.y - e.x + e.y);
  }
  Reanalyse(*tile);
  const ExactSystem was = Exact(*original);
  const ExactSystem wrong = Exact(*tile);
  const int level = 2 + wrong.largestPower;
  EXPECT_NE(Refine(was, Refine(wrong, Whole(0), 2), level), Refine(was, Whole(0), level));
}

// ---- What the analysis sees: neighbours, dimension and growth are the tile's own ---------------

struct Facts {
  int searchCount = 0;
  std::vector<std::tuple<int64_t, int64_t, bool>> neighbours;
  double dimension = -1;
  std::string polynomial;
};

Facts FactsOf(const CTile& tile) {
  const CExactAnalysis r = AnalyseExact(tile);
  Facts f;
  f.searchCount = r.search.SignedCount();
  for (const CExactNeighbour& n : r.neighbours)
    f.neighbours.emplace_back(n.latticeX, n.latticeY, n.edge);
  f.dimension = r.dimension;
  f.polynomial = r.hasPolynomial ? r.ratePolynomial : "none";
  return f;
}

// Every map of the tiles of up to 6 digits, and for these of up to 4 the first new map divided
// once more (onto a set that is no longer one map per digit); from 7 digits the maps 0, 1, the
// middle one and the last of each tile, to keep the test to some seconds.
class DivideKeepsTheAnalysis : public testing::TestWithParam<int> {};

TEST_P(DivideKeepsTheAnalysis, EveryCatalogueEntry) {
  const int digits = GetParam();
  CCandidateCatalogue catalogue;
  catalogue.Build(digits);
  ASSERT_GT(catalogue.count, 0);
  std::vector<int> positions;
  if (digits <= 6) {
    for (int p = 0; p < digits; ++p) positions.push_back(p);
  } else {
    positions = {0, 1, digits / 2, digits - 1};
  }
  for (int index = 0; index < catalogue.count; ++index) {
    auto tile = StandardTile(digits, index);
    const Facts before = FactsOf(*tile);
    ASSERT_GE(before.searchCount, 0) << digits << "/" << index;
    for (int p : positions) {
      SCOPED_TRACE(testing::Message() << digits << "/" << index << " map " << p);
      auto divided = StandardTile(digits, index);
      ASSERT_TRUE(divided->Divide(MapAt(*divided, p)));
      for (int times = 1; times <= (digits <= 4 ? 2 : 1); ++times) {
        SCOPED_TRACE(testing::Message() << "divided " << times << " times");
        if (times == 2) {
          ASSERT_TRUE(divided->Divide());
        }
        const Facts after = FactsOf(*divided);
        EXPECT_EQ(after.neighbours, before.neighbours);
        EXPECT_NEAR(after.dimension, before.dimension, 1e-12);
        EXPECT_EQ(after.polynomial, before.polynomial);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Digits, DivideKeepsTheAnalysis, testing::Range(2, 10));

}  // namespace

// ---- What the view shows: the same picture -----------------------------------------------------

// The pixels quiltor-cli render lights for a tile, at Very High in a small window, where the
// walk reaches every pixel the set covers.
std::vector<bool> LitPixels(CTile& tile, const std::string& name) {
  const std::optional<std::string> text = GetIfsText(tile, kFormatInternal);
  EXPECT_TRUE(text.has_value());
  const std::string path = ScratchPath("divide_picture_" + name + ".ifs");
  const std::string png = ScratchPath("divide_picture_" + name + ".png");
  std::ofstream(path, std::ios::binary) << *text;
  const CliResult run = RunCliCapture(
      "render '" + path + "' -o '" + png + "' --no-markers --depth 0 --quality 4 --size 200x150",
      ScratchPath("divide_picture.err"));
  EXPECT_EQ(run.status, 0) << run.err;
  PngPicture picture;
  std::string error;
  EXPECT_TRUE(DecodePng(ReadFile(png), picture, error)) << error;
  std::vector<bool> lit(static_cast<size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      lit[static_cast<size_t>(y) * picture.width + x] = picture.At(x, y) != 0;
  return lit;
}

// Pixels lit in one picture and not in the other, against those lit in either.
double MaskDifference(const std::vector<bool>& a, const std::vector<bool>& b) {
  size_t either = 0, one = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    either += a[i] || b[i];
    one += a[i] != b[i];
  }
  return either ? static_cast<double>(one) / static_cast<double>(either) : 1.0;
}

// The walk takes other pieces in another order, so the samples differ pixel by pixel; what the
// set covers does not, but for pixels it barely touches at its edge (at most 2.5 % here). The
// fault's picture of 3/0 moved over a fifth of them.
TEST(Divide, ThePictureStaysThatOfTheTile) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CTile>()> make;
    std::vector<int> steps;
  };
  auto fresh = [](int digits, int index) { return [=] { return StandardTile(digits, index); }; };
  const Case cases[] = {
      {"2_2", fresh(2, 2), {-1}},
      {"3_0", fresh(3, 0), {-1}},
      {"3_0_twice", fresh(3, 0), {-1, 3}},
      {"4_4", fresh(4, 4), {2}},
      {"5_0_moved", [] { return MovedDigit(5, 0, 1, CVector2(1, 3)); }, {1}},
      {"3_0_rotated", [] { return RotatedMap(3, 0, 1, 5); }, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CTile> tile = c.make();
    if (!tile->currentMap) tile->currentMap = tile->maps;
    const std::vector<bool> before = LitPixels(*tile, std::string(c.name) + "_before");
    for (int step : c.steps) {
      CIfsMap* map = step < 0 ? nullptr : MapAt(*tile, step);
      ASSERT_TRUE(tile->Divide(map));
    }
    // The view stays where the tile put it.
    EXPECT_LT(MaskDifference(before, LitPixels(*tile, std::string(c.name) + "_after")), 0.04);
  }
  // The fault's digits d + E e for 3/0 draw another set.
  auto tile = StandardTile(3, 0);
  const std::vector<bool> before = LitPixels(*tile, "fault_before");
  const std::vector<CVector2> digits = Digits(*tile);
  const CVector2 d = digits[0];
  ASSERT_TRUE(tile->Divide());
  std::vector<CIfsMap*> after = Maps(*tile);
  for (int j = 0; j < 3; ++j) {
    const CVector2 e = digits[static_cast<size_t>(2 - j)];
    after[static_cast<size_t>(2 - j)]->digit = CVector2(d.x + 2 * e.x + e.y, d.y - e.x + e.y);
  }
  Reanalyse(*tile);
  EXPECT_GT(MaskDifference(before, LitPixels(*tile, "fault_after")), 0.1);
}
