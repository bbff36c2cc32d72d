// Tiles that overlap translates of their lattice, their measure and the sublattices they tile by,
// and the points of intersections of dimension 0, each against a computation of its own here:
// the lattice from the minors of its generators, the contact graph by pruning a box, the
// overlaps by the measures' own iteration, the tilings by every sublattice of small index.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "core/BoundaryBuilder.h"
#include "core/LatticeTiling.h"
#include "exact/ExactAnalysis.h"

namespace {

using P = std::pair<long long, long long>;

struct Digits {
  long long e[4];  // a, b, c, d
  std::vector<P> d;
};

P Times(const Digits& t, P p) {
  return {t.e[0] * p.first + t.e[1] * p.second, t.e[2] * p.first + t.e[3] * p.second};
}

long long Minor(P a, P b) { return std::llabs(a.first * b.second - a.second * b.first); }

// The lattice spanned by the differences and their images under E (E^2 is a combination of E
// and I), known by the gcd of its 2x2 minors: p belongs to it when adding p keeps that gcd.
struct MinorLattice {
  std::vector<P> gens;
  long long index = 0;
  explicit MinorLattice(const Digits& t) {
    for (const P& x : t.d) {
      const P v{x.first - t.d[0].first, x.second - t.d[0].second};
      gens.push_back(v);
      gens.push_back(Times(t, v));
    }
    index = IndexWith({0, 0});
  }
  long long IndexWith(P extra) const {
    long long g = 0;
    std::vector<P> all = gens;
    all.push_back(extra);
    for (size_t i = 0; i < all.size(); ++i)
      for (size_t j = i + 1; j < all.size(); ++j) g = std::gcd(g, Minor(all[i], all[j]));
    return g;
  }
  bool Contains(P p) const { return IndexWith(p) == index; }
};

struct Independent {
  long long index = 0;
  std::set<P> states;  // translations t != 0 of the lattice with T and T + t meeting
  std::map<P, std::map<P, int>> edges;
  std::set<P> overlaps;
};

// Everything from a box that surely holds T - T: |E^-i|_inf summed far enough, times the
// largest difference, plus one.
Independent Compute(const Digits& t) {
  Independent r;
  const MinorLattice lattice(t);
  r.index = lattice.index;
  const long double det = static_cast<long double>(t.e[0] * t.e[3] - t.e[1] * t.e[2]);
  const long double inv[4] = {t.e[3] / det, -t.e[1] / det, -t.e[2] / det, t.e[0] / det};
  long double m[4] = {inv[0], inv[1], inv[2], inv[3]}, sum = 0;
  for (int i = 0; i < 400; ++i) {
    sum += std::max(std::fabs(m[0]) + std::fabs(m[1]), std::fabs(m[2]) + std::fabs(m[3]));
    const long double n[4] = {m[0] * inv[0] + m[1] * inv[2], m[0] * inv[1] + m[1] * inv[3],
                              m[2] * inv[0] + m[3] * inv[2], m[2] * inv[1] + m[3] * inv[3]};
    std::copy(n, n + 4, m);
  }
  long long spread = 0;
  for (const P& a : t.d)
    for (const P& b : t.d)
      spread = std::max({spread, std::llabs(a.first - b.first), std::llabs(a.second - b.second)});
  const long long box = static_cast<long long>(sum * static_cast<long double>(spread)) + 1;
  std::set<P> alive;
  for (long long x = -box; x <= box; ++x)
    for (long long y = -box; y <= box; ++y)
      if (lattice.Contains({x, y})) alive.insert({x, y});
  std::map<P, int> differences;
  for (const P& a : t.d)
    for (const P& b : t.d) ++differences[{b.first - a.first, b.second - a.second}];
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = alive.begin(); it != alive.end();) {
      const P image = Times(t, *it);
      bool child = false;
      for (const auto& [delta, count] : differences)
        if (alive.count({image.first + delta.first, image.second + delta.second})) child = true;
      if (child) {
        ++it;
      } else {
        it = alive.erase(it);
        changed = true;
      }
    }
  }
  for (const P& s : alive) {
    if (s == P{0, 0}) continue;
    r.states.insert(s);
    const P image = Times(t, s);
    for (const auto& [delta, count] : differences) {
      const P c{image.first + delta.first, image.second + delta.second};
      if (alive.count(c)) r.edges[s][c] += count;
    }
  }
  // mu_t = |det E|^-1 sum of the children's measures, so a part of the graph carries measure
  // exactly when its Perron root is |det E| (at most that, as the measures stay bounded).
  // Parts by mutual reachability; each part's root from the power iteration of A + I, which
  // has the same vector and is aperiodic, between Collatz-Wielandt bounds.
  const long double q = std::fabs(det);
  std::vector<P> nodes(r.states.begin(), r.states.end());
  std::map<P, size_t> number;
  for (size_t i = 0; i < nodes.size(); ++i) number[nodes[i]] = i;
  std::vector<std::set<size_t>> reach(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::vector<size_t> todo = {i};
    while (!todo.empty()) {
      const size_t v = todo.back();
      todo.pop_back();
      for (const auto& [c, count] : r.edges[nodes[v]]) {
        if (c == P{0, 0}) continue;
        if (reach[i].insert(number[c]).second) todo.push_back(number[c]);
      }
    }
  }
  std::vector<char> carries(nodes.size(), 0), done(nodes.size(), 0);
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (done[i] || !reach[i].count(i)) continue;  // seen, or on no cycle
    std::map<size_t, size_t> part;
    for (size_t j : reach[i])
      if (reach[j].count(i)) part.emplace(j, part.size());
    std::vector<std::vector<std::pair<size_t, int>>> rows(part.size());
    for (const auto& [node, at] : part) {
      done[node] = 1;
      for (const auto& [c, count] : r.edges[nodes[node]]) {
        const auto found = c == P{0, 0} ? part.end() : part.find(number[c]);
        if (found != part.end()) rows[at].emplace_back(found->second, count);
      }
    }
    std::vector<long double> v(part.size(), 1);
    long double low = 0, high = 0;
    for (int round = 0; round < 20000; ++round) {
      std::vector<long double> w(part.size());
      low = INFINITY, high = 0;
      for (size_t a = 0; a < part.size(); ++a) {
        long double sum = v[a];
        for (const auto& [b, count] : rows[a]) sum += count * v[b];
        w[a] = sum;
        low = std::min(low, sum / v[a]);
        high = std::max(high, sum / v[a]);
      }
      const long double norm = *std::max_element(w.begin(), w.end());
      for (size_t a = 0; a < part.size(); ++a) v[a] = w[a] / norm;
      if (high - low < 1e-15L * high) break;
    }
    EXPECT_LE(low - 1, q * (1 + 1e-12L));  // never above |det E|
    if (high - 1 >= q * (1 - 1e-9L))
      for (const auto& [node, at] : part) carries[node] = 1;
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    bool positive = carries[i];
    for (size_t j : reach[i]) positive = positive || carries[j];
    if (positive) r.overlaps.insert(nodes[i]);
  }
  return r;
}

// The sublattices of index k of the lattice that meet no overlap: among the row normal forms
// (a, b), (0, c) of Z^2 with a c = k times the lattice's index, those inside the lattice.
std::vector<std::pair<std::string, size_t>> Tilings(const Digits& t, const Independent& r,
                                                    long long k) {
  const MinorLattice lattice(t);
  std::vector<std::pair<std::string, size_t>> out;
  const long long n = k * r.index;
  for (long long a = 1; a <= n; ++a) {
    if (n % a) continue;
    const long long c = n / a;
    for (long long b = 0; b < c; ++b) {
      if (!lattice.Contains({a, b}) || !lattice.Contains({0, c})) continue;
      auto inside = [&](P p) {
        if (p.first % a) return false;
        const long long u = p.first / a;
        return ((p.second - u * b) % c + c) % c == 0;
      };
      bool meets = false;
      for (const P& o : r.overlaps)
        if (inside(o)) meets = true;
      if (meets) continue;
      size_t neighbours = 0;
      for (const P& s : r.states)
        if (inside(s)) ++neighbours;
      out.emplace_back(std::to_string(a) + "," + std::to_string(b) + ",0," + std::to_string(c),
                       neighbours);
    }
  }
  return out;
}

// The smallest index of a sublattice that meets no overlap: no smaller one can tile (its
// translates would overlap, being denser than T's measure allows), and the tilings found show
// that this one does.
long long SmallestTilingIndex(const Digits& t, const Independent& r) {
  for (long long k = 1; k <= 64; ++k)
    if (!Tilings(t, r, k).empty()) return k;
  return 0;
}

TilePtr DigitsTile(int n, int index, const std::vector<P>& digits) {
  TilePtr tile = CatalogueTile(n, index);
  size_t j = 0;
  for (CIfsMap* m = tile->maps; m; m = m->next, ++j) {
    m->digit =
        CVector2(static_cast<double>(digits[j].first), static_cast<double>(digits[j].second));
    tile->numberSystem->MapGeometry(*m);
  }
  tile->Analyse();
  tile->LocateSets();
  return tile;
}

Digits DigitsOf(const CTile& tile) {
  Digits t;
  const CMatrix2& e = tile.numberSystem->expansion;
  t.e[0] = static_cast<long long>(e.a), t.e[1] = static_cast<long long>(e.b);
  t.e[2] = static_cast<long long>(e.c), t.e[3] = static_cast<long long>(e.d);
  for (const CIfsEdge* edge = tile.sets->edges; edge; edge = edge->next)
    t.d.push_back(
        {static_cast<long long>(edge->map->digit.x), static_cast<long long>(edge->map->digit.y)});
  return t;
}

std::set<P> ProgramOverlaps(const CLatticeTiling& tiling) {
  std::set<P> out;
  for (const LatticePoint& p : tiling.overlaps) out.insert({p.x, p.y});
  return out;
}

std::set<P> ProgramStates(const CLatticeTiling& tiling) {
  std::set<P> out;
  for (const LatticePoint& p : tiling.graph.states)
    if (p.x != 0 || p.y != 0) out.insert({p.x, p.y});
  return out;
}

struct OverlapCase {
  int n, index;
  std::vector<P> digits;
  long long measure, latticeIndex;
};

const std::vector<OverlapCase>& OverlapCases() {
  static const std::vector<OverlapCase> cases = {
      {4, 4, {{-1, 1}, {-4, 1}, {0, 0}, {3, 0}}, 3, 1},
      {4, 4, {{2, -5}, {3, 0}, {-6, 0}, {5, -5}}, 15, 5},
      {4, 4, {{-2, 2}, {1, 2}, {-2, 1}, {1, 1}}, 3, 1},
      {6, 5, {{-4, -2}, {-4, 2}, {3, 1}, {3, -1}, {-4, 0}, {3, -3}}, 14, 7},
  };
  return cases;
}

TEST(LatticeOverlap, TilesThatOverlapATranslateAreNoTilesOfTheirLattice) {
  for (const OverlapCase& c : OverlapCases()) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.index));
    TilePtr tile = DigitsTile(c.n, c.index, c.digits);
    const Digits digits = DigitsOf(*tile);
    const Independent mine = Compute(digits);
    ASSERT_FALSE(mine.overlaps.empty());
    CBoundaryBuilder builder;
    const NeighbourCount found = builder.FindNeighbours(tile.get(), tile->sets);
    EXPECT_EQ(found.status, NeighbourStatus::kOverlap);
    EXPECT_EQ(found.SignedCount(), -1);
    EXPECT_NE(builder.OverlapReason().find("overlaps T + ("), std::string::npos);
    EXPECT_NE(builder.OverlapReason().find(") in positive measure"), std::string::npos);
    EXPECT_EQ(builder.FindNeighboursAfterDigitChange(tile.get()).status, NeighbourStatus::kOverlap);
    tile->boundaryDirty = true;
    EXPECT_EQ(builder.Build(tile.get(), tile->currentSet), nullptr);

    const CLatticeTiling tiling = AnalyseLatticeTiling(*DigitTileOf(*tile));
    ASSERT_TRUE(tiling.ok) << tiling.reason;
    EXPECT_EQ(ProgramStates(tiling), mine.states);
    EXPECT_EQ(ProgramOverlaps(tiling), mine.overlaps);
    EXPECT_EQ(tiling.lattice.Index(), mine.index);
    EXPECT_EQ(tiling.lattice.Index(), c.latticeIndex);
    const long long k = SmallestTilingIndex(digits, mine);
    EXPECT_EQ(tiling.measure, k * mine.index);
    EXPECT_EQ(tiling.measure, c.measure);
    std::vector<std::pair<std::string, size_t>> listed;
    for (const CTilingLattice& l : tiling.tilings)
      listed.emplace_back(l.lattice.Text(), l.neighbours.size());
    EXPECT_EQ(listed, Tilings(digits, mine, k));
  }
}

TEST(LatticeOverlap, TheFirstTilesByThreeSublatticesOfIndexThree) {
  const OverlapCase& c = OverlapCases()[0];
  TilePtr tile = DigitsTile(c.n, c.index, c.digits);
  const CExactLattice facts = LatticeFacts(*tile);
  ASSERT_TRUE(facts.known);
  EXPECT_EQ(facts.overlap, "overlaps T + (1, 0) in positive measure");
  ASSERT_EQ(facts.tilings.size(), 3u);
  // {x = y mod 3}, {x + y = 0 mod 3} and 3Z x Z, with 8, 6 and 6 neighbours.
  EXPECT_EQ(facts.tilings[0].lattice, "1,1,0,3");
  EXPECT_EQ(facts.tilings[0].vertices + facts.tilings[0].edges, 8);
  EXPECT_EQ(facts.tilings[1].lattice, "1,2,0,3");
  EXPECT_EQ(facts.tilings[1].vertices + facts.tilings[1].edges, 6);
  EXPECT_EQ(facts.tilings[2].lattice, "3,0,0,1");
  EXPECT_EQ(facts.tilings[2].vertices + facts.tilings[2].edges, 6);
  // In a tiling the translates meet in measure zero: the boundary has dimension below 2.
  const CLatticeAnalysis in = AnalyseInLattice(*tile, "3,1,0,1");  // another basis of 3Z x Z
  ASSERT_TRUE(in.ok) << in.error;
  EXPECT_EQ(in.lattice, "3,0,0,1");
  EXPECT_EQ(in.neighbours.size(), 6u);
  EXPECT_GT(in.dimension, 0.99);
  EXPECT_LT(in.dimension, 2);
  // Z x 3Z holds the overlap (1, 0); an index below the measure leaves no room.
  EXPECT_FALSE(AnalyseInLattice(*tile, "1,0,0,3").ok);
  EXPECT_FALSE(AnalyseInLattice(*tile, "1,0,0,1").ok);
  EXPECT_FALSE(AnalyseInLattice(*tile, "x").ok);
}

TEST(LatticeOverlap, StandardAndRandomDigitSetsAgreeWithTheIndependentGraph) {
  // Every catalogue tile of 2 to 9 digits tiles by its lattice; random complete residue
  // systems in small windows may not.
  int overlapping = 0;
  for (int n = 2; n <= 9; ++n) {
    CCandidateCatalogue catalogue;
    catalogue.Build(n);
    for (int i = 0; i < catalogue.count; ++i) {
      TilePtr tile = CatalogueTile(n, i);
      const auto digits = DigitTileOf(*tile);
      ASSERT_TRUE(digits.has_value());
      const CLatticeTiling tiling = AnalyseLatticeTiling(*digits);
      ASSERT_TRUE(tiling.ok) << n << "/" << i << ": " << tiling.reason;
      EXPECT_TRUE(tiling.overlaps.empty()) << n << "/" << i;
      EXPECT_EQ(tiling.measure, tiling.lattice.Index()) << n << "/" << i;
      EXPECT_EQ(ProgramStates(tiling), Compute(DigitsOf(*tile)).states) << n << "/" << i;
    }
  }
  std::mt19937 random(2027);
  const int entries[][2] = {{3, 0}, {4, 4}, {4, 2}, {5, 0}, {6, 5}, {4, 5}, {3, 1}};
  for (int round = 0; round < 1400; ++round) {
    const auto& entry = entries[round % 7];
    TilePtr tile = CatalogueTile(entry[0], entry[1]);
    Digits digits = DigitsOf(*tile);
    // A complete residue system drawn from a window: random points, each kept when its
    // class modulo E has none yet.
    const long long reach = 1 + round % 4;
    std::uniform_int_distribution<long long> coordinate(-reach, reach);
    const long long det = digits.e[0] * digits.e[3] - digits.e[1] * digits.e[2];
    std::vector<P> moved(digits.d.size(), P{0, 0});
    std::vector<char> filled(digits.d.size(), 0);
    size_t missing = digits.d.size();
    while (missing > 0) {
      const P w{coordinate(random), coordinate(random)};
      for (size_t j = 0; j < digits.d.size(); ++j) {
        const long long dx = w.first - digits.d[j].first, dy = w.second - digits.d[j].second;
        const long long x = digits.e[3] * dx - digits.e[1] * dy,
                        y = -digits.e[2] * dx + digits.e[0] * dy;
        if (x % det || y % det) continue;
        if (!filled[j]) filled[j] = 1, moved[j] = w, --missing;
        break;
      }
    }
    TilePtr edited = DigitsTile(entry[0], entry[1], moved);
    const Digits t = DigitsOf(*edited);
    const Independent mine = Compute(t);
    const CLatticeTiling tiling = AnalyseLatticeTiling(*DigitTileOf(*edited));
    ASSERT_TRUE(tiling.ok) << tiling.reason;
    std::string named = "round " + std::to_string(round) + ":";
    for (const P& d : moved)
      named += " " + std::to_string(d.first) + "," + std::to_string(d.second);
    SCOPED_TRACE(named);
    EXPECT_EQ(ProgramStates(tiling), mine.states);
    EXPECT_EQ(ProgramOverlaps(tiling), mine.overlaps);
    const long long k = SmallestTilingIndex(t, mine);
    EXPECT_EQ(tiling.measure, k * mine.index);
    CBoundaryBuilder builder;
    const int count = builder.FindNeighbours(edited.get(), edited->sets).SignedCount();
    if (!mine.overlaps.empty()) {
      EXPECT_EQ(count, -1);
      ++overlapping;
    } else if (count >= 0) {
      EXPECT_TRUE(builder.OverlapReason().empty());
    }
  }
  EXPECT_GT(overlapping, 0);  // the table must hold some of what it tests
}

// The overlap a reason names, from the independent list: the shortest, of t and -t the one
// pointing up (or right).
std::string NamedOverlap(const std::set<P>& overlaps) {
  if (overlaps.empty()) return std::string();
  auto key = [](const P& p) {
    const bool up = p.second > 0 || (p.second == 0 && p.first > 0);
    return std::make_tuple(p.first * p.first + p.second * p.second, up ? 0 : 1, p.first, p.second);
  };
  P best = *overlaps.begin();
  for (const P& p : overlaps)
    if (key(p) < key(best)) best = p;
  return "overlaps T + (" + std::to_string(best.first) + ", " + std::to_string(best.second) +
         ") in positive measure";
}

TEST(LatticeOverlap, OneScratchTileAfterTileNamesTheIndependentOverlaps) {
  // The buffers of one tile's test are left for the next, larger and smaller, with and without
  // overlaps: nothing of one may show in another's verdict.
  CLatticeScratch scratch;
  std::mt19937 random(29);
  int overlapping = 0, tiles = 0;
  for (int round = 0; round < 240; ++round) {
    TilePtr tile;
    if (round % 3 == 0) {
      const OverlapCase& c = OverlapCases()[static_cast<size_t>(round / 3) % OverlapCases().size()];
      tile = DigitsTile(c.n, c.index, c.digits);
    } else if (round % 3 == 1) {
      const int n = 2 + round % 8;
      CCandidateCatalogue catalogue;
      catalogue.Build(n);
      tile = CatalogueTile(n, static_cast<int>(random() % static_cast<unsigned>(catalogue.count)));
    } else {
      // A complete residue system of 4/4 in a window, as the markers' far digits make them.
      const Digits base = DigitsOf(*CatalogueTile(4, 4));
      const long long det = base.e[0] * base.e[3] - base.e[1] * base.e[2];
      const long long reach = 1 + round % 5;
      std::uniform_int_distribution<long long> coordinate(-reach, reach);
      std::vector<P> moved(base.d.size(), P{0, 0});
      std::vector<char> filled(base.d.size(), 0);
      size_t missing = base.d.size();
      while (missing > 0) {
        const P w{coordinate(random), coordinate(random)};
        for (size_t j = 0; j < base.d.size(); ++j) {
          const long long dx = w.first - base.d[j].first, dy = w.second - base.d[j].second;
          const long long x = base.e[3] * dx - base.e[1] * dy, y = -base.e[2] * dx + base.e[0] * dy;
          if (x % det || y % det) continue;
          if (!filled[j]) filled[j] = 1, moved[j] = w, --missing;
          break;
        }
      }
      tile = DigitsTile(4, 4, moved);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    const Independent mine = Compute(DigitsOf(*tile));
    EXPECT_EQ(LatticeOverlapReason(*tile, scratch), NamedOverlap(mine.overlaps));
    overlapping += !mine.overlaps.empty();
    tiles += mine.overlaps.empty();
  }
  EXPECT_GT(overlapping, 0);
  EXPECT_GT(tiles, 0);
}

// The edges of the item list, read from the neighbour table.
std::map<P, std::string> PointsByNeighbour(const std::vector<CExactNeighbour>& list) {
  std::map<P, std::string> out;
  for (const CExactNeighbour& n : list)
    out[{n.latticeX, n.latticeY}] =
        std::string(n.Kind()) + (n.points == -1 ? " infinite" : " " + std::to_string(n.points));
  return out;
}

TEST(IntersectionPoints, AVertexThatPassesThroughTwoCyclesHoldsInfinitelyManyPoints) {
  // 5/0: T n (T + (-1, 1)) has dimension 0 and the points (-1, 0), (-2/5, 1/5), (-18/25,
  // -1/25), ...; T n (T + (2, 0)) is one point.
  TilePtr tile = DigitsTile(5, 0, {{-1, -1}, {1, -1}, {0, 0}, {1, 1}, {0, -1}});
  const CExactAnalysis facts = AnalyseExact(*tile);
  ASSERT_TRUE(facts.hasNeighbours);
  const auto points = PointsByNeighbour(facts.neighbours);
  EXPECT_EQ(points.at({-1, 1}), "vertex infinite");
  EXPECT_EQ(points.at({1, -1}), "vertex infinite");
  EXPECT_EQ(points.at({2, 0}), "vertex 1");
  EXPECT_EQ(points.at({-2, 0}), "vertex 1");
  EXPECT_EQ(points.at({1, 0}), "edge infinite");
}

TEST(IntersectionPoints, TheSquaresCornerNeighboursMeetItInOnePoint) {
  // E = 2I with the digits (0, 0), (1, 0), (0, 1), (1, 1): T is the unit square.
  CCandidateCatalogue catalogue;
  catalogue.Build(4);
  int square = -1;
  for (int i = 0; i < catalogue.count; ++i) {
    const CMatrix2& e = catalogue.entries[i].expansion;
    if (e.a == 2 && e.b == 0 && e.c == 0 && e.d == 2) square = i;
  }
  ASSERT_GE(square, 0);
  TilePtr tile = DigitsTile(4, square, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  const CExactAnalysis facts = AnalyseExact(*tile);
  const auto points = PointsByNeighbour(facts.neighbours);
  ASSERT_EQ(points.size(), 8u);
  for (const P& corner : {P{1, 1}, P{1, -1}, P{-1, 1}, P{-1, -1}})
    EXPECT_EQ(points.at(corner), "vertex 1");
  for (const P& side : {P{1, 0}, P{-1, 0}, P{0, 1}, P{0, -1}})
    EXPECT_EQ(points.at(side), "edge infinite");
  // The same from the contact graph of the lattice.
  const CLatticeAnalysis in = AnalyseInLattice(*tile, "1,0,0,1");
  ASSERT_TRUE(in.ok) << in.error;
  EXPECT_EQ(PointsByNeighbour(in.neighbours), points);
  EXPECT_NEAR(in.dimension, 1.0, 1e-15);
}

std::string TempFile(const std::string& name, const std::string& text) {
  const std::string path = ScratchPath("lattice_" + name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string OverlapFile() {
  const CliResult made = RunCliCapture("new 4 4", ScratchPath("lattice_new.err"));
  std::string text = made.out;
  const char* digits[] = {"-1,1", "-4,1", "0,0", "3,0"};
  for (int j = 0; j < 4; ++j) {
    const std::string key = "m" + std::to_string(j) + "(x)=A(x+U(";
    const size_t at = text.find(key);
    const size_t end = text.find(')', at + key.size());
    text.replace(at + key.size(), end - at - key.size(), digits[j]);
  }
  return TempFile("overlap.ifs", text);
}

TEST(LatticeCli, InfoNamesTheOverlapMeasureAndTilings) {
  const std::string path = OverlapFile();
  const std::string err = ScratchPath("lattice_info.err");
  const CliResult info = RunCliCapture("info '" + path + "'", err);
  EXPECT_NE(info.out.find("neighbours\t-1\nlattice-index\t1\nmeasure\t3\n"), std::string::npos)
      << info.out;
  EXPECT_NE(info.err.find("overlaps T + (1, 0) in positive measure"), std::string::npos);
  const CliResult exact = RunCliCapture("info '" + path + "' --exact --lattice 1,1,0,3", err);
  EXPECT_NE(exact.out.find("tiling-lattices\t1,1,0,3 vertex=4 edge=4; 1,2,0,3 vertex=0 edge=6; "
                           "3,0,0,1 vertex=0 edge=6\n"),
            std::string::npos)
      << exact.out;
  EXPECT_NE(exact.out.find("tiling-lattice\t1,1,0,3\nlattice-neighbours\t8\n"), std::string::npos);
  const CliResult wrong = RunCliCapture("neighbours '" + path + "' --lattice 1,0,0,3", err);
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("overlaps T + (1, 0)"), std::string::npos) << wrong.err;
  const CliResult all = RunCliCapture("neighbours '" + path + "'", err);
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out.find("lattice\t1,1,0,3\tvertex=4 edge=4\n"), 0u) << all.out;
  EXPECT_NE(all.out.find("\nlattice\t3,0,0,1\tvertex=0 edge=6\n"), std::string::npos);
  // An ordinary tile: its measure is its lattice's index.
  const CliResult twin = RunCliCapture("new 2 0", err);
  const CliResult plain = RunCliCapture("info '" + TempFile("twin.ifs", twin.out) + "'", err);
  EXPECT_NE(plain.out.find("lattice-index\t1\nmeasure\t1\n"), std::string::npos) << plain.out;
}

}  // namespace
