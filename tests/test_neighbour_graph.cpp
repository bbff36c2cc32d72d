// Neighbours, validity and boundary dimension checked against the mathematics: an independent
// computation of the contact graph in lattice integers, published values, tiles written in other
// coordinates, and sets that are not tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "core/BoundaryBuilder.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"

namespace {

int CatalogueSize(int digits) {
  CCandidateCatalogue catalogue;
  catalogue.Build(digits);
  return catalogue.count;
}

struct Contact {
  int neighbours = 0;  // nonzero s with T meeting T + s
  int contacts = 0;    // pairs (neighbour s, digit d) with T meeting the piece d of T + s
  double growth = 0;   // Perron root of the graph on the neighbours
  bool valid = false;  // digits one per residue class
};

// Independent of the builder and of each other's code: T = U E^-1 (T + d) for the one-set tile
// of integer digits d (element 0, power 1). T meets T + s exactly when an infinite path
// s -> E s + d' - d stays bounded; every such s lies in T - T = {sum E^-j (d_j - d'_j)}, whose
// extent along each lattice axis is bounded by the sum over j of the largest |(E^-j delta)_x|.
// Inside that box the greatest set in which every node keeps a successor is the answer.
Contact ContactGraph(const CTile& tile) {
  const CMatrix2& e = tile.numberSystem->expansion;
  const long ea = std::lround(e.a), eb = std::lround(e.b), ec = std::lround(e.c),
             ed = std::lround(e.d);
  const long det = ea * ed - eb * ec;
  std::vector<std::pair<long, long>> digits;
  for (const CIfsMap* map = tile.maps; map; map = map->next)
    digits.emplace_back(std::lround(map->digit.x), std::lround(map->digit.y));
  Contact out;
  // One digit per residue class of Z^2 / E Z^2: E^-1 (d - d') never integral for d != d'.
  out.valid = static_cast<long>(digits.size()) == std::labs(det);
  for (size_t i = 0; i < digits.size() && out.valid; ++i)
    for (size_t j = 0; j < i; ++j) {
      const long x = digits[i].first - digits[j].first, y = digits[i].second - digits[j].second;
      if ((ed * x - eb * y) % det == 0 && (-ec * x + ea * y) % det == 0) out.valid = false;
    }
  // Every pair of digits is an edge of the graph; the peeling needs the differences only once.
  std::vector<std::pair<long, long>> pairs;
  for (auto p : digits)
    for (auto q : digits) pairs.emplace_back(p.first - q.first, p.second - q.second);
  std::vector<std::pair<long, long>> delta = pairs;
  std::sort(delta.begin(), delta.end());
  delta.erase(std::unique(delta.begin(), delta.end()), delta.end());
  // Extent of T - T along the axes.
  const double inv[4] = {ed / double(det), -eb / double(det), -ec / double(det), ea / double(det)};
  double m[4] = {1, 0, 0, 1}, extent[2] = {0, 0};
  for (int j = 1; j < 100000; ++j) {
    const double n[4] = {m[0] * inv[0] + m[1] * inv[2], m[0] * inv[1] + m[1] * inv[3],
                         m[2] * inv[0] + m[3] * inv[2], m[2] * inv[1] + m[3] * inv[3]};
    std::copy(n, n + 4, m);
    double term[2] = {0, 0};
    for (auto [u, v] : delta) {
      term[0] = std::max(term[0], std::fabs(m[0] * u + m[1] * v));
      term[1] = std::max(term[1], std::fabs(m[2] * u + m[3] * v));
    }
    extent[0] += term[0];
    extent[1] += term[1];
    if (term[0] < 1e-14 && term[1] < 1e-14) break;
  }
  const long rx = static_cast<long>(extent[0]) + 1, ry = static_cast<long>(extent[1]) + 1;
  const long w = 2 * rx + 1, h = 2 * ry + 1;
  auto index = [&](long x, long y) -> long {
    if (x < -rx || x > rx || y < -ry || y > ry) return -1;
    return (y + ry) * w + (x + rx);
  };
  auto next = [&](long x, long y, std::pair<long, long> d) {
    return std::pair<long, long>(ea * x + eb * y + d.first, ec * x + ed * y + d.second);
  };
  // Successor counts, then peel the nodes left without one.
  std::vector<int> successors(static_cast<size_t>(w * h), 0);
  std::vector<char> alive(static_cast<size_t>(w * h), 1);
  std::vector<std::vector<long>> predecessors(static_cast<size_t>(w * h));
  for (long y = -ry; y <= ry; ++y)
    for (long x = -rx; x <= rx; ++x)
      for (auto d : delta) {
        auto [nx, ny] = next(x, y, d);
        const long k = index(nx, ny);
        if (k < 0) continue;
        ++successors[static_cast<size_t>(index(x, y))];
        predecessors[static_cast<size_t>(k)].push_back(index(x, y));
      }
  std::vector<long> dying;
  for (long k = 0; k < w * h; ++k)
    if (successors[static_cast<size_t>(k)] == 0)
      dying.push_back(k), alive[static_cast<size_t>(k)] = 0;
  while (!dying.empty()) {
    const long k = dying.back();
    dying.pop_back();
    for (long p : predecessors[static_cast<size_t>(k)])
      if (alive[static_cast<size_t>(p)] && --successors[static_cast<size_t>(p)] == 0)
        alive[static_cast<size_t>(p)] = 0, dying.push_back(p);
  }
  auto isAlive = [&](long x, long y) {
    const long k = index(x, y);
    return k >= 0 && alive[static_cast<size_t>(k)];
  };
  std::vector<std::pair<long, long>> nodes;
  std::map<std::pair<long, long>, int> number;
  for (long y = -ry; y <= ry; ++y)
    for (long x = -rx; x <= rx; ++x)
      if ((x || y) && isAlive(x, y))
        number[{x, y}] = static_cast<int>(nodes.size()), nodes.emplace_back(x, y);
  out.neighbours = static_cast<int>(nodes.size());
  // A piece d of T + s is E^-1 (T + d + E s); it meets T = U E^-1 (T + d') where some
  // E s + d - d' is 0 or a neighbour.
  for (auto [x, y] : nodes)
    for (auto d : digits) {
      bool meets = false;
      for (auto q : digits) {
        auto [nx, ny] = next(x, y, {d.first - q.first, d.second - q.second});
        if (isAlive(nx, ny)) meets = true;
      }
      out.contacts += meets;
    }
  // Growth: strongly connected parts (Kosaraju), then Collatz-Wielandt bounds on A + I.
  const size_t n = nodes.size();
  std::vector<std::vector<int>> forward(n), backward(n);
  for (size_t i = 0; i < n; ++i)
    for (auto d : pairs) {
      auto it = number.find(next(nodes[i].first, nodes[i].second, d));
      if (it == number.end()) continue;
      forward[i].push_back(it->second);
      backward[static_cast<size_t>(it->second)].push_back(static_cast<int>(i));
    }
  std::vector<int> order, part(n, -1);
  std::vector<char> seen(n, 0);
  for (size_t s = 0; s < n; ++s) {
    if (seen[s]) continue;
    std::vector<std::pair<int, size_t>> stack = {{static_cast<int>(s), 0}};
    seen[s] = 1;
    while (!stack.empty()) {
      auto& [v, k] = stack.back();
      if (k < forward[static_cast<size_t>(v)].size()) {
        const int u = forward[static_cast<size_t>(v)][k++];
        if (!seen[static_cast<size_t>(u)])
          seen[static_cast<size_t>(u)] = 1, stack.push_back({u, 0});
      } else {
        order.push_back(v);
        stack.pop_back();
      }
    }
  }
  int parts = 0;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (part[static_cast<size_t>(*it)] >= 0) continue;
    std::vector<int> stack = {*it};
    part[static_cast<size_t>(*it)] = parts;
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      for (int u : backward[static_cast<size_t>(v)])
        if (part[static_cast<size_t>(u)] < 0)
          part[static_cast<size_t>(u)] = parts, stack.push_back(u);
    }
    ++parts;
  }
  for (int p = 0; p < parts; ++p) {
    std::vector<int> members;
    for (size_t i = 0; i < n; ++i)
      if (part[i] == p) members.push_back(static_cast<int>(i));
    std::vector<double> v(n, 0.0), w2(n, 0.0);
    for (int i : members) v[static_cast<size_t>(i)] = 1;
    double low = 0, high = 0;
    for (int step = 0; step < 100000; ++step) {
      low = 1e300, high = 0;
      double top = 0;
      for (int i : members) {
        double sum = v[static_cast<size_t>(i)];
        for (int u : forward[static_cast<size_t>(i)])
          if (part[static_cast<size_t>(u)] == p) sum += v[static_cast<size_t>(u)];
        w2[static_cast<size_t>(i)] = sum;
        low = std::min(low, sum / v[static_cast<size_t>(i)]);
        high = std::max(high, sum / v[static_cast<size_t>(i)]);
        top = std::max(top, sum);
      }
      for (int i : members) v[static_cast<size_t>(i)] = w2[static_cast<size_t>(i)] / top;
      if (high - low <= 1e-14 * high) break;
    }
    out.growth = std::max(out.growth, (low + high) / 2 - 1);
  }
  return out;
}

// E = diag(3, k) entries whose boundaries are unions of straight pieces along an eigenvector:
// rectangles, or strips between two translates of the graph of a monotone function.
bool StraightBoundary(int digits, int index) {
  static const std::pair<int, int> entries[] = {{12, 6}, {15, 9}, {18, 11}, {21, 12}, {24, 14}};
  return std::find(std::begin(entries), std::end(entries), std::pair(digits, index)) !=
         std::end(entries);
}

std::string Status(double dimension) {
  char text[64];
  std::snprintf(text, sizeof text, "dim=%.15f", dimension);
  return text;
}

double BoundaryDimensionOf(CTile& tile, CBoundaryBuilder& builder) {
  if (!builder.Build(&tile, tile.currentSet)) return -10.0;
  return tile.boundary->BoundaryDimension();
}

class EveryCatalogueEntry : public testing::TestWithParam<int> {};

}  // namespace

TEST_P(EveryCatalogueEntry, CountAndDimensionAreThoseOfTheContactGraph) {
  const int digits = GetParam();
  CBoundaryBuilder builder;  // one for all, as the renderer has
  for (int index = 0; index < CatalogueSize(digits); ++index) {
    const std::string entry = std::to_string(digits) + "/" + std::to_string(index);
    auto tile = StandardTile(digits, index);
    const Contact truth = ContactGraph(*tile);
    ASSERT_TRUE(truth.valid) << entry;
    EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(),
              truth.neighbours + truth.contacts)
        << entry << ": " << truth.neighbours << " neighbours";
    const double dimension = BoundaryDimensionOf(*tile, builder);
    const CMatrix2& e = tile->numberSystem->expansion;
    const double expected =
        StraightBoundary(digits, index) ? 1.0 : BoxDimension(1 / truth.growth, e.Det(), e.Trace());
    EXPECT_NEAR(dimension, expected, 1e-9) << entry;
  }
}

INSTANTIATE_TEST_SUITE_P(Digits, EveryCatalogueEntry, testing::Range(2, 26),
                         [](const testing::TestParamInfo<int>& info) {
                           return "digits_" + std::to_string(info.param);
                         });

TEST(NeighbourGraph, TheIssuesExamplesAsPublished) {
  // Count and dimension of entries the disc search got wrong: half the neighbours, a full
  // state table, and the strongly self-affine entry of 17 digits.
  struct Case {
    int digits, index, count;
    double dimension;
    double within;
  } cases[] = {
      {6, 9, 116, 0, 0},
      {18, 28, 296, 0, 0},
      {17, 29, 892, 1.950032, 5e-7},
      {2, 0, 14, 1.523627086202492, 1e-15},
      {3, 3, 28, 1.682900999638232, 1e-15},
  };
  CBoundaryBuilder builder;
  for (const Case& c : cases) {
    auto tile = StandardTile(c.digits, c.index);
    EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), c.count)
        << c.digits << "/" << c.index;
    if (c.dimension > 0) {
      EXPECT_NEAR(BoundaryDimensionOf(*tile, builder), c.dimension, c.within);
    }
  }
}

TEST(NeighbourGraph, WhereTheDiscSearchIsRightTheBoundaryIsByteIdentical) {
  // The boundary tile, its text and its dimension from the search in lattice integers equal
  // those of the disc search wherever the disc search finds the same count.
  int compared = 0;
  for (int digits = 2; digits <= 9; ++digits) {
    for (int index = 0; index < CatalogueSize(digits); ++index) {
      const std::string entry = std::to_string(digits) + "/" + std::to_string(index);
      auto discTile = StandardTile(digits, index);
      auto latticeTile = StandardTile(digits, index);
      CBoundaryBuilder disc, lattice;
      disc.SetLatticeSearch(false);
      const int discCount = disc.FindNeighbours(discTile.get(), discTile->sets).SignedCount();
      if (discCount <= 0 ||
          discCount != lattice.FindNeighbours(latticeTile.get(), latticeTile->sets).SignedCount())
        continue;
      ASSERT_NE(disc.Build(discTile.get(), discTile->currentSet), nullptr) << entry;
      ASSERT_NE(lattice.Build(latticeTile.get(), latticeTile->currentSet), nullptr) << entry;
      EXPECT_EQ(GetIfsText(*discTile->boundary, kFormatInternal),
                GetIfsText(*latticeTile->boundary, kFormatInternal))
          << entry;
      EXPECT_EQ(Status(discTile->boundary->BoundaryDimension()),
                Status(latticeTile->boundary->BoundaryDimension()))
          << entry;
      ++compared;
    }
  }
  EXPECT_GT(compared, 50);
}

// ---- Coordinates ------------------------------------------------------------------------------

namespace {

// The tile's Fractint block with every map conjugated by the plane map S: x -> S x.
std::string TransformedFractint(CTile& tile, const CMatrix2& s) {
  const std::string text = *GetIfsText(tile, kFormatFractint);
  CMatrix2 inverse = s;
  inverse.Invert();
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    double a, b, c, d, e, f, p;
    if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf %lf", &a, &b, &c, &d, &e, &f, &p) == 7) {
      const CMatrix2 m = s * CMatrix2(a, b, c, d) * inverse;
      const CVector2 t = s * CVector2(e, f);
      char row[256];
      std::snprintf(row, sizeof row, "%.10f %.10f %.10f %.10f %.10f %.10f %.6f\r", m.a, m.b, m.c,
                    m.d, t.x, t.y, p);
      out += row;
      out += "\n";
    } else {
      out += line + "\n";
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

TEST(NeighbourGraph, CountAndDimensionDoNotDependOnTheCoordinates) {
  const double angle = 1.0;  // an irrational multiple of pi
  struct Coordinates {
    const char* what;
    CMatrix2 s;
  } frames[] = {
      {"y scaled by 0.05", CMatrix2(1, 0, 0, 0.05)},
      {"y scaled by 20", CMatrix2(1, 0, 0, 20)},
      {"y scaled by 0.1", CMatrix2(1, 0, 0, 0.1)},
      {"sheared", CMatrix2(1, 0.7, 0, 1)},
      {"rotated by one radian",
       CMatrix2(std::cos(angle), -std::sin(angle), std::sin(angle), std::cos(angle))},
      {"rotated and stretched",
       CMatrix2(2 * std::cos(angle), -std::sin(angle), 2 * std::sin(angle), std::cos(angle))},
  };
  const std::pair<int, int> entries[] = {{3, 3}, {5, 8}, {8, 12}, {9, 16}, {6, 9}, {2, 0}, {7, 3}};
  CBoundaryBuilder builder;
  for (auto [digits, index] : entries) {
    auto tile = StandardTile(digits, index);
    const int count = builder.FindNeighbours(tile.get(), tile->sets).SignedCount();
    const std::string dimension = Status(BoundaryDimensionOf(*tile, builder));
    ASSERT_GT(count, 0);
    for (const Coordinates& frame : frames) {
      const std::string where =
          std::to_string(digits) + "/" + std::to_string(index) + ", " + frame.what;
      auto read = ReadTiles(TransformedFractint(*tile, frame.s));
      ASSERT_EQ(read.size(), 1u) << where;
      CTile& other = *read[0];
      ASSERT_TRUE(other.IsExact()) << where << ": the number system is recognised";
      EXPECT_EQ(builder.FindNeighbours(&other, other.sets).SignedCount(), count) << where;
      EXPECT_EQ(Status(BoundaryDimensionOf(other, builder)), dimension) << where;
    }
  }
}

TEST(NeighbourGraph, AnInexactTilesSearchDoesNotDependOnThePlaneCoordinates) {
  // The same lattice data under other bases U: the plane picture is stretched and sheared, the
  // search of a tile that is not exact runs in the lattice's coordinates all the same.
  const CMatrix2 bases[] = {CMatrix2::Identity(), CMatrix2(1, 0, 0, 0.05), CMatrix2(1, 0.7, 0, 1),
                            CMatrix2(3, 1, -2, 5)};
  for (auto [digits, index] : {std::pair(2, 0), std::pair(3, 0), std::pair(5, 8)}) {
    int count = 0;
    std::string dimension;
    for (const CMatrix2& basis : bases) {
      auto tile = StandardTile(digits, index);
      CNumberSystem& system = *tile->numberSystem;
      system.tolerance = 1e-9;
      system.UpdateGeometry(&basis);
      for (CIfsMap* map = tile->maps; map; map = map->next) system.MapGeometry(*map);
      tile->Analyse();
      tile->LocateSets();
      CBoundaryBuilder builder;
      const int found = builder.FindNeighbours(tile.get(), tile->sets).SignedCount();
      const std::string shown = Status(BoundaryDimensionOf(*tile, builder));
      EXPECT_FALSE(builder.LatticeMode());
      if (count == 0) {
        count = found;
        dimension = shown;
        EXPECT_GT(count, 0) << digits << "/" << index;
      } else {
        EXPECT_EQ(found, count) << digits << "/" << index << " basis " << basis.a << "," << basis.b;
        EXPECT_EQ(shown, dimension) << digits << "/" << index;
      }
    }
  }
}

// ---- Not tiles --------------------------------------------------------------------------------

TEST(NeighbourGraph, SetsOfMeasureZeroAreNotTiles) {
  // Three maps of ratio 1/2 fill 3/4 of the area at every step; the rotated variants too.
  const char* blocks[] = {
      "gasket {\n0.5 0 0 0.5 0 0 0.33\n0.5 0 0 0.5 0.5 0 0.33\n0.5 0 0 0.5 0.25 0.5 0.34\n}\n",
      "triangle {\n0.5 0 0 0.5 0 0 0.333\n0.5 0 0 0.5 1 0 0.333\n0.5 0 0 0.5 0 1 0.334\n}\n",
      "turned {\n0.5 0 0 0.5 -2.5 0 0.333\n0.5 0 0 0.5 2.5 0 0.333\n0 -0.5 0.5 0 4.9 7.6 "
      "0.334\n}\n",
      // Three of four pieces of a rotating expansion (|det E| = 4): its pair search closes, but
      // what it finds are overlaps, not a boundary with a dimension.
      "madefault {\n0.125 0.484123 -0.484123 0.125 0.125 0.484123 0.25\n"
      "0.125 0.484123 -0.484123 0.125 -0.4375 -0.242061 0.25\n"
      "0.125 0.484123 -0.484123 0.125 0 0 0.25\n}\n",
  };
  CBoundaryBuilder builder;
  for (const char* block : blocks) {
    auto tiles = ReadTiles(std::string(block));
    ASSERT_EQ(tiles.size(), 1u) << block;
    CTile& tile = *tiles[0];
    ASSERT_NE(tile.numberSystem, nullptr) << block;
    EXPECT_FALSE(PiecesCanFillMeasure(tile)) << block;
    EXPECT_LT(builder.FindNeighbours(&tile, tile.sets).SignedCount(), 0) << block;
    // All boundary and no tile: there is no boundary system to build or measure.
    EXPECT_EQ(builder.Build(&tile, tile.currentSet), nullptr) << block;
  }
  // Through the tool, as a user reads it off.
  const std::string path = ScratchPath("not_tiles.ifs");
  {
    std::ofstream file(path);
    for (const char* block : blocks) file << block;
  }
  const CliResult r = RunCliCapture("info '" + path + "'", path + ".err");
  EXPECT_EQ(r.out.find("neighbours\t1"), std::string::npos) << r.out;
  size_t negative = 0;
  for (size_t at = r.out.find("neighbours\t-"); at != std::string::npos;
       at = r.out.find("neighbours\t-", at + 1))
    ++negative;
  EXPECT_EQ(negative, 4u) << r.out;
  EXPECT_EQ(r.out.find("dimension\t1"), std::string::npos) << r.out;  // no boundary at all
}

TEST(NeighbourGraph, PiecesThatOverfillTheSetAreNoTile) {
  // Five maps of ratio 1/2 weigh 5/4 of the set: whatever its measure, the pieces overlap in it
  // or it has none. Four of them, the square's digits, are the tile of weight 1.
  const std::string five =
      "five {\n0.5 0 0 0.5 0 0 0.2\n0.5 0 0 0.5 0.5 0 0.2\n0.5 0 0 0.5 0 0.5 0.2\n"
      "0.5 0 0 0.5 0.5 0.5 0.2\n0.5 0 0 0.5 0.25 0.25 0.2\n}\n";
  const std::string four =
      "four {\n0.5 0 0 0.5 0 0 0.25\n0.5 0 0 0.5 0.5 0 0.25\n0.5 0 0 0.5 0 0.5 0.25\n"
      "0.5 0 0 0.5 0.5 0.5 0.25\n}\n";
  CBoundaryBuilder builder;
  auto overfull = ReadTiles(five);
  ASSERT_EQ(overfull.size(), 1u);
  ASSERT_NE(overfull[0]->numberSystem, nullptr);
  EXPECT_TRUE(PiecesOverfillMeasure(*overfull[0]));
  EXPECT_EQ(builder.FindNeighbours(overfull[0].get(), overfull[0]->sets).SignedCount(), -1);
  EXPECT_EQ(builder.Build(overfull[0].get(), overfull[0]->currentSet), nullptr);
  auto square = ReadTiles(four);
  ASSERT_EQ(square.size(), 1u);
  EXPECT_FALSE(PiecesOverfillMeasure(*square[0]));
  EXPECT_EQ(builder.FindNeighbours(square[0].get(), square[0]->sets).SignedCount(), 20);  // 8 + 12
  EXPECT_FALSE(PiecesOverfillMeasure(*StandardTile(10, 17)));
}

TEST(NeighbourGraph, MeasureFollowsTheSetGraph) {
  // Twin dragon maps (|det E| = 2). A set reaching only parts of weight 1/2 has measure zero,
  // one that leads into a tile's part has the measure of its piece.
  auto run = [](bool intoTile) {
    HandTile hand(CatalogueSystem(2, 0));
    CIfsMap* f0 = hand.Map(0, 1, CVector2(0, 0));
    CIfsMap* f1 = hand.Map(0, 1, CVector2(1, 0));
    CIfsSet* x = hand.Set();
    CIfsSet* y = hand.Set();
    hand.Edge(x, f0, x);
    hand.Edge(x, f1, y);
    hand.Edge(y, f0, intoTile ? x : y);
    if (intoTile) hand.Edge(y, f1, x);
    hand.Finish();
    return PiecesCanFillMeasure(hand.tile);
  };
  EXPECT_FALSE(run(false));  // x = f0(x) + f1(y), y = f0(y): weights 1/2 and 1/2
  EXPECT_TRUE(run(true));    // y = f0(x) + f1(x) is a tile's image; x has weight 1 in all
  auto square = StandardTile(4, 0);
  EXPECT_TRUE(PiecesCanFillMeasure(*square));
  CIfsEdge* gone = square->sets->edges;  // three of four quarters
  square->sets->edges = gone->next;
  delete gone;
  EXPECT_FALSE(PiecesCanFillMeasure(*square));
}

// ---- Self-affine dimension with projections ---------------------------------------------------

TEST(NeighbourGraph, StraightBoundariesHaveDimensionOne) {
  for (auto [digits, index] : {std::pair(12, 6), std::pair(15, 9), std::pair(18, 11),
                               std::pair(21, 12), std::pair(24, 14)}) {
    auto tile = StandardTile(digits, index);
    CBoundaryBuilder builder;
    EXPECT_EQ(Status(BoundaryDimensionOf(*tile, builder)), "dim=1.000000000000000")
        << digits << "/" << index;
  }
  // The unit square as 3 x 2 pieces of diag(1/3, 1/2) and as 4 x 2 pieces of diag(1/4, 1/2):
  // 8 neighbours, and 2 x 2 + 2 x 3 + 4 (or 2 x 2 + 2 x 4 + 4) first-level contacts.
  std::string squares;
  for (int columns : {3, 4}) {
    squares += "square {\n";
    for (int i = 0; i < columns; ++i)
      for (int j = 0; j < 2; ++j) {
        char row[128];
        std::snprintf(row, sizeof row, "%.9f 0 0 0.5 %.9f %.9f %.6f\n", 1.0 / columns,
                      double(i) / columns, j / 2.0, 0.5 / columns);
        squares += row;
      }
    squares += "}\n";
  }
  auto tiles = ReadTiles(squares);
  ASSERT_EQ(tiles.size(), 2u);
  const int counts[] = {8 + 14, 8 + 16};
  CBoundaryBuilder builder;
  for (size_t k = 0; k < 2; ++k) {
    CTile& square = *tiles[k];
    ASSERT_TRUE(square.IsExact());
    EXPECT_EQ(builder.FindNeighbours(&square, square.sets).SignedCount(), counts[k]);
    EXPECT_EQ(Status(BoundaryDimensionOf(square, builder)), "dim=1.000000000000000");
  }
}

// ---- The digit markers' question ---------------------------------------------------------------

TEST(NeighbourGraph, AMovedDigitIsCountedAsItsContactGraph) {
  // The markers' question, answered by the search that remembers each edge's steps from one
  // candidate to the next: every candidate whose digits keep one per residue class is counted
  // as the independent contact graph of its digits counts it.
  struct Case {
    int digits, index, reach;
  } cases[] = {{3, 0, 6}, {5, 3, 4}, {7, 11, 4}, {10, 17, 3}, {12, 18, 2}};
  CBoundaryBuilder builder;  // one for all candidates, as a marker worker has
  for (auto [digits, index, reach] : cases) {
    auto tile = StandardTile(digits, index);
    int checked = 0;
    for (int x = -reach; x <= reach; ++x)
      for (int y = -reach; y <= reach; ++y) {
        tile->maps->digit = CVector2(x, y);
        tile->numberSystem->MapGeometry(*tile->maps);
        const Contact truth = ContactGraph(*tile);
        if (!truth.valid) continue;
        ++checked;
        const NeighbourCount found = builder.FindNeighboursAfterDigitChange(tile.get());
        ASSERT_TRUE(found.Known());
        EXPECT_EQ(found.SignedCount(), truth.neighbours + truth.contacts)
            << digits << "/" << index << " digit " << x << "," << y;
      }
    EXPECT_GT(checked, 0) << digits << "/" << index;
  }
}

TEST(NeighbourGraph, AMovedDigitIsCountedWithoutLocatingTheSets) {
  // What the markers ask of each candidate digit: the same count as locating the sets and
  // searching, without the discs that only the disc search needs.
  struct Case {
    int digits, index, reach;
  } cases[] = {{3, 0, 3}, {7, 11, 2}, {12, 18, 1}};
  for (auto [digits, index, reach] : cases) {
    auto tile = StandardTile(digits, index);
    auto located = StandardTile(digits, index);
    CBoundaryBuilder quick, plain;
    for (int x = -reach; x <= reach; ++x)
      for (int y = -reach; y <= reach; ++y) {
        for (CTile* t : {tile.get(), located.get()}) {
          t->maps->digit = CVector2(x, y);
          t->numberSystem->MapGeometry(*t->maps);
        }
        const NeighbourCount found = quick.FindNeighboursAfterDigitChange(tile.get());
        ASSERT_TRUE(found.Known());
        ASSERT_TRUE(located->LocateSets());
        EXPECT_EQ(found.SignedCount(),
                  plain.FindNeighbours(located.get(), located->sets).SignedCount())
            << digits << "/" << index << " digit " << x << "," << y;
      }
  }
  // The disc search still needs its discs: a tile that is not exact is located first.
  auto inexact = StandardTile(3, 0);
  inexact->numberSystem->tolerance = 1e-9;
  CBoundaryBuilder builder;
  const NeighbourCount found = builder.FindNeighboursAfterDigitChange(inexact.get());
  ASSERT_TRUE(found.Known());
  EXPECT_EQ(found.SignedCount(), 28);
  EXPECT_TRUE(inexact->sets->component->discsValid);
}

// ---- Hulls of the sets, and the count that prunes by them ---------------------------------------

namespace {

// x -> m x + s in lattice coordinates.
struct Affine {
  CMatrix2 m = CMatrix2::Identity();
  CVector2 s;
};

Affine MapAffine(const CNumberSystem& system, const CIfsMap& map) {
  CMatrix2 expand = system.powers[map.power].latticePower;
  EXPECT_TRUE(expand.Invert());
  CMatrix2 m = system.elements[static_cast<size_t>(map.element)].latticeMatrix;
  m.MultiplyBy(expand);
  return {m, m * map.digit};
}

Affine After(const Affine& f, const Affine& g) {
  CMatrix2 m = f.m;
  m.MultiplyBy(g.m);
  const CVector2 s = f.m * g.s;
  return {m, CVector2(s.x + f.s.x, s.y + f.s.y)};
}

// Points of each set, exactly: along a cycle of the set graph from set i back to it, the maps
// compose to a contraction of X_i into itself, whose fixed point lies in X_i.
std::vector<std::vector<CVector2>> SetPoints(const CTile& tile, size_t perSet) {
  std::vector<const CIfsSet*> sets;
  for (const CIfsSet* set = tile.sets; set; set = set->next) sets.push_back(set);
  std::vector<std::vector<CVector2>> points(sets.size());
  uint64_t random = 12345;
  auto pick = [&](uint64_t n) {
    random = random * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>((random >> 33) % n);
  };
  for (size_t i = 0; i < sets.size(); ++i) {
    for (int attempt = 0; attempt < 100000 && points[i].size() < perSet; ++attempt) {
      Affine f;
      const CIfsSet* at = sets[i];
      for (int step = 0; step < 24; ++step) {
        std::vector<const CIfsEdge*> edges;
        for (const CIfsEdge* e = at->edges; e; e = e->next) edges.push_back(e);
        if (edges.empty()) break;
        const CIfsEdge* e = edges[pick(edges.size())];
        f = After(f, MapAffine(*tile.numberSystem, *e->map));
        at = e->target;
        if (at == sets[i] && step >= 2 && pick(3) == 0) break;
      }
      if (at != sets[i]) continue;
      CMatrix2 fix(1 - f.m.a, -f.m.b, -f.m.c, 1 - f.m.d);
      if (!fix.Invert()) continue;
      points[i].push_back(fix * f.s);
    }
  }
  return points;
}

std::unique_ptr<CTile> MovedDigit(int digits, int index, CVector2 digit) {
  auto tile = StandardTile(digits, index);
  tile->currentMap->digit = digit;
  tile->numberSystem->MapGeometry(*tile->currentMap);
  return tile;
}

// A catalogue tile whose maps take the group's elements in turn, from `first` on.
std::unique_ptr<CTile> RotatedMaps(int digits, int index, int first) {
  auto tile = StandardTile(digits, index);
  int element = first;
  for (CIfsMap* map = tile->maps; map; map = map->next) {
    map->element = element++ % tile->numberSystem->elementCount;
    tile->numberSystem->MapGeometry(*map);
  }
  return tile;
}

struct HullCase {
  std::string name;
  std::unique_ptr<CTile> owned;
  std::unique_ptr<HandTile> hand;
  CTile* tile = nullptr;
};

// The tiles whose hulls are checked: round and stretched ones, rotated maps, powers 2, two sets.
std::vector<HullCase> HullTiles() {
  std::vector<HullCase> cases;
  auto add = [&](std::string name, std::unique_ptr<CTile> tile) {
    HullCase c;
    c.name = std::move(name);
    c.tile = tile.get();
    c.owned = std::move(tile);
    cases.push_back(std::move(c));
  };
  add("2/0", StandardTile(2, 0));
  add("13/22 digit 60,62", MovedDigit(13, 22, CVector2(60, 62)));
  add("10/17 digit 73,84", MovedDigit(10, 17, CVector2(73, 84)));
  add("7/11 digit 9,-7", MovedDigit(7, 11, CVector2(9, -7)));
  add("3/0 rotated", RotatedMaps(3, 0, 1));
  auto divided = StandardTile(5, 3);
  divided->Divide();
  add("5/3 divided", std::move(divided));
  HullCase two;
  two.name = "two sets";
  two.hand = std::make_unique<HandTile>(CatalogueSystem(2, 0));
  HandTile& hand = *two.hand;
  CIfsMap* f0 = hand.Map(0, 1, CVector2(0, 0));
  CIfsMap* f1 = hand.Map(0, 1, CVector2(1, 0));
  CIfsMap* f2 = hand.Map(0, 1, CVector2(5, -3));
  CIfsSet* x = hand.Set();
  CIfsSet* y = hand.Set();
  hand.Edge(x, f0, x);
  hand.Edge(x, f1, y);
  hand.Edge(y, f0, x);
  hand.Edge(y, f2, x);
  hand.Finish();
  two.tile = &hand.tile;
  cases.push_back(std::move(two));
  return cases;
}

}  // namespace

TEST(MeetingBounds, HullsHoldEveryPointOfTheSets) {
  // X_a and G E^-K (X_b + t) share the point p of X_a when t = E^K G^-1 p - q for a point q of
  // X_b: every such type must pass both necessary tests, for every element, power and pair.
  for (const HullCase& c : HullTiles()) {
    const std::string& name = c.name;
    CTile* tile = c.tile;
    CBoundaryBuilder builder;
    ASSERT_TRUE(builder.Setup(tile)) << name;
    ASSERT_TRUE(builder.LatticeMode()) << name;
    CHullBound hulls;
    ASSERT_TRUE(hulls.Prepare(*tile, *tile->numberSystem, builder.Bound(), builder.PowerBound()))
        << name;
    const CNumberSystem& system = *tile->numberSystem;
    const auto points = SetPoints(*tile, 24);
    int checked = 0;
    for (size_t a = 0; a < points.size(); ++a)
      for (size_t b = 0; b < points.size(); ++b)
        for (int g = 0; g < system.elementCount; ++g)
          for (int K = 0; K < builder.PowerBound(); ++K) {
            CMatrix2 back = system.elements[static_cast<size_t>(g)].latticeMatrix;
            ASSERT_TRUE(back.Invert());
            back.PreMultiplyBy(system.powers[K].latticePower);  // E^K G^-1
            for (const CVector2& p : points[a])
              for (const CVector2& q : points[b]) {
                const CVector2 v = back * p;
                const double tx = v.x - q.x, ty = v.y - q.y;
                const int sa = static_cast<int>(a), sb = static_cast<int>(b);
                ASSERT_TRUE(builder.Bound().MayMeet(g, K, tx, ty, sa, sb)) << name;
                ASSERT_TRUE(hulls.MayMeet(g, K, tx, ty, sa, sb))
                    << name << ": element " << g << ", K " << K << ", sets " << a << "," << b
                    << ", t " << tx << "," << ty;
                ++checked;
              }
          }
    EXPECT_GT(checked, 500) << name;
  }
}

TEST(MeetingBounds, HullsCutWhatTheBallsLetThroughOnStretchedTiles) {
  // A digit far from the others stretches the tile: of the translations the balls let through
  // at K = 0, the hulls keep a small part.
  for (auto [digits, index, x, y] : {std::tuple(13, 22, 60, 62), std::tuple(10, 17, 73, 84)}) {
    auto tile = MovedDigit(digits, index, CVector2(x, y));
    CBoundaryBuilder builder;
    ASSERT_TRUE(builder.Setup(tile.get()));
    CHullBound hulls;
    ASSERT_TRUE(hulls.Prepare(*tile, *tile->numberSystem, builder.Bound(), builder.PowerBound()));
    int64_t box[4];
    ASSERT_TRUE(builder.Bound().TranslationBox(box));
    int balls = 0, both = 0;
    for (int64_t tx = box[0]; tx <= box[1]; ++tx)
      for (int64_t ty = box[2]; ty <= box[3]; ++ty) {
        const double dx = static_cast<double>(tx), dy = static_cast<double>(ty);
        if (!builder.Bound().MayMeet(0, 0, dx, dy, 0, 0)) continue;
        ++balls;
        both += hulls.MayMeet(0, 0, dx, dy, 0, 0);
      }
    EXPECT_GT(balls, 0);
    EXPECT_LT(both * 3, balls) << digits << "/" << index << ": " << both << " of " << balls;
  }
}

TEST(NeighbourGraph, FarDigitsAreCountedAsTheWholeSearchCountsThem) {
  // The markers' count prunes by the hulls and skips the children its steps' forms rule out;
  // what it skips meets nothing, so each count, the negative ones included, is the one the
  // whole search (FindNeighbours) gives. The digits are far markers of wide views, whose
  // searches are long: coincidences, the item limit and valid tiles of thousands of neighbours.
  struct Case {
    int digits, index, x, y;
  } cases[] = {{13, 22, 60, 62},  {13, 22, 61, 54},   {13, 22, 54, 55},   {13, 22, -50, -46},
               {13, 22, -56, 15}, {13, 22, -23, -8},  {13, 22, -4, 15},   {10, 17, 73, 84},
               {10, 17, 81, 87},  {10, 17, -83, -45}, {10, 17, -77, -85}, {7, 11, 40, -31},
               {7, 11, -27, 35},  {3, 0, 25, -17}};
  CBoundaryBuilder counting;  // one for all, as a marker worker has
  bool negative = false, limit = false, valid = false, pruned = false;
  for (const Case& c : cases) {
    auto tile = MovedDigit(c.digits, c.index, CVector2(c.x, c.y));
    const NeighbourCount found = counting.FindNeighboursAfterDigitChange(tile.get());
    ASSERT_TRUE(found.Known());
    CBoundaryBuilder whole;
    const int expected = whole.FindNeighbours(tile.get(), tile->sets).SignedCount();
    EXPECT_EQ(found.SignedCount(), expected)
        << c.digits << "/" << c.index << " digit " << c.x << "," << c.y;
    negative |= expected < -1;
    limit |= expected == -1 - CBoundaryBuilder::kExactItemLimit;
    valid |= expected > 1000;
    pruned |= counting.TypeCount() * 2 < whole.TypeCount();
  }
  EXPECT_TRUE(negative && limit && valid && pruned)
      << negative << limit << valid << pruned << ": the cases no longer cover the searches";
  // Rotated maps and powers 2, with far digits.
  for (CVector2 digit : {CVector2(14, -9), CVector2(-11, 13), CVector2(3, 18)}) {
    auto rotated = RotatedMaps(7, 11, 0);
    auto divided = StandardTile(5, 3);
    divided->Divide();
    for (CTile* tile : {rotated.get(), divided.get()}) {
      tile->currentMap->digit = digit;
      tile->numberSystem->MapGeometry(*tile->currentMap);
      const NeighbourCount found = counting.FindNeighboursAfterDigitChange(tile);
      ASSERT_TRUE(found.Known());
      CBoundaryBuilder whole;
      EXPECT_EQ(found.SignedCount(), whole.FindNeighbours(tile, tile->sets).SignedCount())
          << digit.x << "," << digit.y;
    }
  }
}

TEST(NeighbourGraph, AFarDigitWhoseDiscGridCannotFitIsInvalidWithoutLocating) {
  // A digit too far for the search in lattice integers leaves the disc search. Where no discs
  // that hold the sets give it a grid that fits, it fails for the discs that locating gives, as
  // for any others, and the markers' count is -1 without locating.
  int caught = 0, located = 0;
  for (auto [digits, index, reach, step] :
       {std::tuple(18, 31, 48, 16), std::tuple(7, 11, 30, 10)}) {
    for (int x = -reach; x <= reach; x += step)
      for (int y = -reach; y <= reach; y += step) {
        auto tile = MovedDigit(digits, index, CVector2(x, y));
        CBoundaryBuilder lattice;
        if (lattice.Setup(tile.get()) && lattice.LatticeMode()) continue;
        const bool cannot = CBoundaryBuilder::DiscGridCannotFit(*tile);
        caught += cannot;
        CBoundaryBuilder counting;
        const NeighbourCount found = counting.FindNeighboursAfterDigitChange(tile.get());
        CBoundaryBuilder discs;
        discs.SetLatticeSearch(false);
        const bool locatable = tile->LocateSets();
        located += locatable;
        if (cannot && locatable) {
          EXPECT_FALSE(discs.Setup(tile.get()))
              << digits << "/" << index << " digit " << x << "," << y << ": the grid fits";
        }
        const int expected =
            locatable ? discs.FindNeighbours(tile.get(), tile->sets).SignedCount() : -1;
        EXPECT_EQ((found.Known() ? found.SignedCount() : -1), expected)
            << digits << "/" << index << " " << x << "," << y;
      }
  }
  EXPECT_GT(caught, 5);
  EXPECT_GT(located, 5);
  // Along rays outward the disc grid stops fitting somewhere: never is a grid that fits the
  // located discs said not to.
  int fits = 0;
  for (auto [digits, index] : {std::pair(3, 0), std::pair(7, 11)})
    for (int k = 0; k <= 90; k += 6)
      for (CVector2 digit : {CVector2(k, k / 2), CVector2(-k / 3, k)}) {
        auto tile = MovedDigit(digits, index, digit);
        if (!tile->LocateSets()) continue;
        CBoundaryBuilder discs;
        discs.SetLatticeSearch(false);
        if (!discs.Setup(tile.get())) continue;
        ++fits;
        EXPECT_FALSE(CBoundaryBuilder::DiscGridCannotFit(*tile))
            << digits << "/" << index << " digit " << digit.x << "," << digit.y;
      }
  EXPECT_GT(fits, 20);
}
