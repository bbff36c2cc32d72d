// The exact analysis against mathematics: published values, and for every catalogue tile of 2 to
// 9 digits an independent computation of the neighbours straight from the digits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/BoundaryBuilder.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "exact/ExactAnalysis.h"
#include "formats/FileReader.h"

namespace {

using Point = std::array<int64_t, 2>;

// A one-set tile x -> E^-1 (x + d) read off its maps.
struct DigitTile {
  int64_t e[4] = {};
  std::vector<Point> digits;
};

bool ReadDigitTile(const CTile& tile, DigitTile& out) {
  const CMatrix2& m = tile.numberSystem->expansion;
  const double entries[4] = {m.a, m.b, m.c, m.d};
  for (int i = 0; i < 4; ++i) out.e[i] = static_cast<int64_t>(std::llround(entries[i]));
  for (const CIfsMap* map = tile.maps; map; map = map->next) {
    if (map->element != 0 || map->power != 1) return false;
    out.digits.push_back({std::llround(map->digit.x), std::llround(map->digit.y)});
  }
  return tile.sets && !tile.sets->next;
}

Point Step(const DigitTile& t, const Point& p, const Point& from, const Point& to) {
  return {t.e[0] * p[0] + t.e[1] * p[1] + to[0] - from[0],
          t.e[2] * p[0] + t.e[3] * p[1] + to[1] - from[1]};
}

// The neighbours T + t of T: the lattice points t != 0 with an infinite walk t -> E t + d' - d
// that stays bounded, i.e. t = sum E^-k (d_k - d'_k) lies in T - T. The greatest set inside a
// box closed under the walk; the box is doubled until the set is well inside it.
std::set<Point> Neighbours(const DigitTile& t) {
  for (int64_t reach = 8; reach <= 256; reach *= 2) {
    std::set<Point> s;
    for (int64_t x = -reach; x <= reach; ++x)
      for (int64_t y = -reach; y <= reach; ++y)
        if (x || y) s.insert({x, y});
    for (bool changed = true; changed;) {
      changed = false;
      for (auto it = s.begin(); it != s.end();) {
        bool alive = false;
        for (const Point& d : t.digits)
          for (const Point& d2 : t.digits)
            if (!alive && s.count(Step(t, *it, d, d2))) alive = true;
        if (alive) {
          ++it;
        } else {
          it = s.erase(it);
          changed = true;
        }
      }
    }
    int64_t largest = 0;
    for (const Point& p : s)
      largest = std::max<int64_t>({largest, std::llabs(p[0]), std::llabs(p[1])});
    if (2 * largest < reach) return s;
  }
  ADD_FAILURE() << "neighbour box too small";
  return {};
}

// A[t][t']: how many digit pairs (d, d') step from t to t' = E t + d' - d; the pieces of the
// contact T n (T + t) at the next level.
std::vector<std::vector<int64_t>> ContactMatrix(const DigitTile& t, const std::vector<Point>& n) {
  std::map<Point, size_t> index;
  for (size_t i = 0; i < n.size(); ++i) index[n[i]] = i;
  std::vector<std::vector<int64_t>> a(n.size(), std::vector<int64_t>(n.size(), 0));
  for (size_t i = 0; i < n.size(); ++i)
    for (const Point& d : t.digits)
      for (const Point& d2 : t.digits) {
        auto found = index.find(Step(t, n[i], d, d2));
        if (found != index.end()) ++a[i][found->second];
      }
  return a;
}

// log of the number of pieces of the contact with neighbour i after `levels` refinements.
double LogPieces(const std::vector<std::vector<int64_t>>& a, size_t i, int levels) {
  std::vector<double> v(a.size(), 0.0), next(a.size());
  v[i] = 1;
  double log = 0;
  for (int k = 0; k < levels; ++k) {
    std::fill(next.begin(), next.end(), 0.0);
    for (size_t r = 0; r < a.size(); ++r)
      if (v[r] != 0)
        for (size_t c = 0; c < a.size(); ++c) next[c] += v[r] * static_cast<double>(a[r][c]);
    double total = std::accumulate(next.begin(), next.end(), 0.0);
    if (total == 0) return -1e300;
    for (double& x : next) x /= total;
    log += std::log(total);
    v.swap(next);
  }
  return log;
}

// The characteristic polynomial of a mod p (ascending), by reduction to Hessenberg form.
std::vector<uint64_t> CharPolyMod(std::vector<std::vector<int64_t>> in, uint64_t p) {
  const size_t n = in.size();
  std::vector<std::vector<uint64_t>> h(n, std::vector<uint64_t>(n));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      h[i][j] = static_cast<uint64_t>((in[i][j] % (int64_t)p + (int64_t)p) % (int64_t)p);
  auto mul = [p](uint64_t a, uint64_t b) {
    return static_cast<uint64_t>((unsigned __int128)a * b % p);
  };
  auto inv = [&](uint64_t a) {
    uint64_t r = 1, e = p - 2;
    for (; e; e >>= 1, a = mul(a, a))
      if (e & 1) r = mul(r, a);
    return r;
  };
  for (size_t j = 0; j + 2 < n; ++j) {
    size_t pivot = j + 1;
    while (pivot < n && h[pivot][j] == 0) ++pivot;
    if (pivot == n) continue;
    if (pivot != j + 1) {
      std::swap(h[pivot], h[j + 1]);
      for (size_t r = 0; r < n; ++r) std::swap(h[r][pivot], h[r][j + 1]);
    }
    const uint64_t scale = inv(h[j + 1][j]);
    for (size_t i = j + 2; i < n; ++i) {
      const uint64_t u = mul(h[i][j], scale);
      if (!u) continue;
      for (size_t c = 0; c < n; ++c) h[i][c] = (h[i][c] + p - mul(u, h[j + 1][c])) % p;
      for (size_t r = 0; r < n; ++r) h[r][j + 1] = (h[r][j + 1] + mul(u, h[r][i])) % p;
    }
  }
  std::vector<std::vector<uint64_t>> poly(n + 1);
  poly[0] = {1};
  for (size_t m = 0; m < n; ++m) {
    std::vector<uint64_t> next(m + 2, 0);
    for (size_t k = 0; k <= m; ++k) {
      next[k + 1] = (next[k + 1] + poly[m][k]) % p;
      next[k] = (next[k] + p - mul(h[m][m], poly[m][k])) % p;
    }
    uint64_t t = 1;
    for (size_t i = m; i-- > 0;) {
      t = mul(t, h[i + 1][i]);
      const uint64_t f = mul(h[i][m], t);
      for (size_t k = 0; k < poly[i].size(); ++k) next[k] = (next[k] + p - mul(f, poly[i][k])) % p;
    }
    poly[m + 1] = next;
  }
  return poly[n];
}

uint64_t DecimalMod(const std::string& text, uint64_t p) {
  uint64_t r = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') r = (r * 10 + static_cast<uint64_t>(c - '0')) % p;
  return text[0] == '-' ? (p - r) % p : r;
}

// Whether the monic g divides f modulo p.
bool DividesMod(const std::vector<std::string>& g, std::vector<uint64_t> f, uint64_t p) {
  std::vector<uint64_t> gm;
  for (const std::string& c : g) gm.push_back(DecimalMod(c, p));
  const size_t dg = gm.size() - 1;
  if (gm[dg] != 1) return false;
  for (size_t k = f.size(); k-- > dg;) {
    const uint64_t q = f[k];
    for (size_t i = 0; i <= dg; ++i)
      f[k - dg + i] =
          (f[k - dg + i] + p - static_cast<uint64_t>((unsigned __int128)q * gm[i] % p)) % p;
  }
  return std::all_of(f.begin(), f.end(), [](uint64_t x) { return x == 0; });
}

std::unique_ptr<CTile> CatalogueTile(int digits, int index) {
  auto tile = std::make_unique<CTile>();
  tile->Init();
  tile->CreateFromCatalogue(digits, index);
  return tile;
}

std::unique_ptr<CTile> TileFromText(const std::string& text) {
  auto tiles = ReadTiles(text);
  return tiles.empty() ? nullptr : std::move(tiles.front());
}

// A one-set tile with identity maps of power 1: E = diag(k, k) and the digits given.
std::string DiagonalTile(int k, const std::vector<Point>& digits) {
  std::string sets = "s0=", maps;
  for (size_t i = 0; i < digits.size(); ++i) {
    sets += (i ? "+m" : "m") + std::to_string(i) + "(s0)";
    maps += "m" + std::to_string(i) + "(x)=A(x+U(" + std::to_string(digits[i][0]) + "," +
            std::to_string(digits[i][1]) + "))\n";
  }
  const std::string e = std::to_string(k);
  return "fixture{\n--------------------------\nsets current=s0\n" + sets +
         "\n--------------------------\nmaps current=m0\n" + maps +
         "--------------------------\ninfo\nA=U*matrix(" + e + ",0,0," + e +
         ")^(-1)*U^(-1)\ns=U*matrix(0,-1,1,0)*U^(-1)\nr=U*matrix(1,0,0,-1)*U^(-1)\n"
         "U=matrix(1,0/2,0,sqrt(4)/2)\n}\n";
}

long double Midpoint(const CExactAnalysis& r) {
  return std::strtold(r.dimensionMidpoint.c_str(), nullptr);
}
long double Radius(const CExactAnalysis& r) {
  return std::strtold(r.dimensionRadius.c_str(), nullptr);
}

// What `quiltor-cli dimension` prints, as a double.
double ProgramDimension(CTile& tile) {
  auto builder = std::make_unique<CBoundaryBuilder>();
  if (!builder->Build(&tile, tile.currentSet) || !tile.boundary) return -1;
  return tile.boundary->BoundaryDimension();
}

// Everything about a one-set digit tile that follows from its digits alone.
struct Independent {
  std::vector<Point> neighbours;
  std::vector<bool> edge;
  std::vector<double> growth;  // per neighbour; 1 for a vertex neighbour
  int contacts = 0;
  bool connected = false;
  std::vector<std::vector<int64_t>> contact;
};

Independent Compute(const DigitTile& t) {
  Independent out;
  const std::set<Point> set = Neighbours(t);
  out.neighbours.assign(set.begin(), set.end());
  out.contact = ContactMatrix(t, out.neighbours);
  for (size_t i = 0; i < out.neighbours.size(); ++i) {
    // Finitely many points: the number of pieces stays bounded (each point lies in boundedly
    // many pieces of a level); a contact of positive dimension grows exponentially.
    const double at100 = LogPieces(out.contact, i, 100), at200 = LogPieces(out.contact, i, 200);
    const bool edge = at200 - at100 > std::log(50.0);
    out.edge.push_back(edge);
    out.growth.push_back(
        edge ? std::exp((LogPieces(out.contact, i, 3000) - LogPieces(out.contact, i, 1500)) / 1500)
             : 1.0);
  }
  // Contacts of a neighbour with a first-level piece: pairs (t, d) with T + t meeting
  // E^-1 (T + d), i.e. some E t + d' - d a neighbour.
  for (const Point& n : out.neighbours)
    for (const Point& d : t.digits) {
      bool meets = false;
      for (const Point& d2 : t.digits) meets = meets || set.count(Step(t, n, d, d2));
      out.contacts += meets;
    }
  // Hata: T is connected exactly when the digits are, d ~ d' where d' - d is a neighbour.
  std::vector<size_t> parent(t.digits.size());
  std::iota(parent.begin(), parent.end(), 0);
  std::function<size_t(size_t)> root = [&](size_t v) {
    return parent[v] == v ? v : parent[v] = root(parent[v]);
  };
  for (size_t i = 0; i < t.digits.size(); ++i)
    for (size_t j = 0; j < t.digits.size(); ++j)
      if (set.count({t.digits[j][0] - t.digits[i][0], t.digits[j][1] - t.digits[i][1]}))
        parent[root(i)] = root(j);
  size_t groups = 0;
  for (size_t i = 0; i < parent.size(); ++i) groups += root(i) == i;
  out.connected = groups == 1;
  return out;
}

std::string ListText(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + " ";
  return s;
}

TEST(ExactAnalysis, TwinDragonGrowsByTheRealRootOfRhoCubedMinusRhoSquaredMinusTwo) {
  auto tile = CatalogueTile(2, 0);
  // E = [[1,-1],[1,1]], x^2 - 2x + 2: the twin dragon's expansion (1 + i).
  ASSERT_EQ(tile->numberSystem->expansion.Trace(), 2);
  ASSERT_EQ(tile->numberSystem->expansion.Det(), 2);
  const CExactAnalysis r = AnalyseExact(*tile);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.hasPolynomial);
  EXPECT_EQ(r.growthCoefficients, (std::vector<std::string>{"-2", "0", "-1", "1"}))
      << ListText(r.growthCoefficients);
  EXPECT_EQ(r.growthPolynomial, "rho^3 - rho^2 - 2");
  EXPECT_EQ(r.ratePolynomial, "2*x^3 + x - 1");
  EXPECT_EQ(r.method, "polynomial");
  EXPECT_EQ(r.dimensionMidpoint.rfind("1.523627086202492106277683", 0), 0u) << r.dimensionText;
  EXPECT_LT(Radius(r), 1e-40L);
  EXPECT_GE(r.correctDigits, 40);
  EXPECT_TRUE(r.certified);
  EXPECT_TRUE(r.agrees);
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(r.edgeNeighbours, 6);
  EXPECT_EQ(r.vertexNeighbours, 0);
  EXPECT_TRUE(r.connectedKnown);
  EXPECT_TRUE(r.connected);
  // The integer of the neighbour search: 6 neighbours and 8 contacts of a neighbour with a
  // first-level piece.
  EXPECT_EQ(r.search.SignedCount(), 14);
  EXPECT_EQ(r.contacts, 8);
  // The divisibility check used below tells polynomials apart.
  DigitTile t;
  ASSERT_TRUE(ReadDigitTile(*tile, t));
  const Independent ind = Compute(t);
  ASSERT_EQ(ind.neighbours.size(), 6u);
  EXPECT_EQ(ind.contacts, 8);
  EXPECT_TRUE(
      DividesMod({"-2", "0", "-1", "1"}, CharPolyMod(ind.contact, 1000000007ull), 1000000007ull));
  EXPECT_FALSE(DividesMod({"-2", "1"}, CharPolyMod(ind.contact, 1000000007ull), 1000000007ull));
  EXPECT_FALSE(
      DividesMod({"-2", "-1", "0", "1"}, CharPolyMod(ind.contact, 1000000007ull), 1000000007ull));
}

TEST(ExactAnalysis, SquaresHaveBoundaryDimensionOneAndFourEdgeAndFourVertexNeighbours) {
  struct Case {
    int k;
    std::vector<Point> digits;
    int count;  // 8 neighbours + contacts: 4 edges of k pieces, 4 corners of one
  };
  const Case cases[] = {
      {2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 8 + 4 * 2 + 4},
      {3,
       {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {1, 1}},
       8 + 4 * 3 + 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    auto tile = TileFromText(DiagonalTile(c.k, c.digits));
    ASSERT_TRUE(tile);
    const CExactAnalysis r = AnalyseExact(*tile);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_LE(std::fabs(Midpoint(r) - 1.0L), Radius(r)) << r.dimensionText;
    EXPECT_LT(Radius(r), 1e-40L);
    EXPECT_EQ(r.growthPolynomial, "rho - " + std::to_string(c.k));
    EXPECT_EQ(r.search.SignedCount(), c.count);
    ASSERT_EQ(r.neighbours.size(), 8u);
    for (const CExactNeighbour& n : r.neighbours) {
      const bool side = n.latticeX == 0 || n.latticeY == 0;
      EXPECT_EQ(n.edge, side) << n.latticeX << "," << n.latticeY;
      EXPECT_NEAR(n.dimension, side ? 1.0 : 0.0, 1e-12);
      EXPECT_LE(std::max(std::llabs(n.latticeX), std::llabs(n.latticeY)), 1);
    }
    EXPECT_EQ(r.edgeNeighbours, 4);
    EXPECT_EQ(r.vertexNeighbours, 4);
    EXPECT_TRUE(r.connected);
  }
}

TEST(ExactAnalysis, GosperTypeSevenDigitTilesHaveDimensionTwoLogThreeOverLogSeven) {
  const long double expected = 2 * std::log(3.0L) / std::log(7.0L);
  for (int index : {0, 4}) {
    SCOPED_TRACE(index);
    auto tile = CatalogueTile(7, index);
    ASSERT_EQ(tile->numberSystem->order, 6);  // the hexagonal lattice's rotations
    const CExactAnalysis r = AnalyseExact(*tile);
    ASSERT_TRUE(r.certified);
    EXPECT_EQ(r.growthPolynomial, "rho - 3");
    EXPECT_NEAR(static_cast<double>(Midpoint(r) - expected), 0.0, 1e-17);
    EXPECT_LT(Radius(r), 1e-40L);
    EXPECT_EQ(r.edgeNeighbours, 6);
    EXPECT_EQ(r.vertexNeighbours, 0);
  }
}

// Every catalogue tile of 2 to 9 digits: the certified dimension agrees with the program's to
// 1e-9, comes from a polynomial, and the neighbours, their kinds and connectedness are those
// the digits give.
TEST(ExactAnalysis, CatalogueTilesOfTwoToNineDigits) {
  const uint64_t primes[] = {1000000007ull, 998244353ull, 4294967291ull};
  for (int digits = 2; digits <= 9; ++digits) {
    CCandidateCatalogue catalogue;
    catalogue.Build(digits);
    for (int index = 0; index < catalogue.count; ++index) {
      SCOPED_TRACE(std::to_string(digits) + " digits, entry " + std::to_string(index));
      auto tile = CatalogueTile(digits, index);
      const CExactAnalysis r = AnalyseExact(*tile);
      ASSERT_TRUE(r.ok) << r.error;
      for (const std::string& w : r.warnings) ADD_FAILURE() << w;
      EXPECT_TRUE(r.certified);
      EXPECT_GE(r.correctDigits, 40);
      const double program = ProgramDimension(*tile);
      EXPECT_LE(std::fabs(static_cast<long double>(program) - Midpoint(r)), Radius(r) + 1e-9L)
          << program << " vs " << r.dimensionText;
      if (r.boundarySets <= 200) {
        EXPECT_TRUE(r.hasPolynomial);
      }

      DigitTile t;
      ASSERT_TRUE(ReadDigitTile(*tile, t));
      const Independent ind = Compute(t);
      ASSERT_EQ(r.neighbours.size(), ind.neighbours.size());
      int edges = 0;
      for (size_t i = 0; i < ind.neighbours.size(); ++i) {
        const CExactNeighbour& n = r.neighbours[i];
        EXPECT_EQ(n.latticeX, ind.neighbours[i][0]);
        EXPECT_EQ(n.latticeY, ind.neighbours[i][1]);
        EXPECT_EQ(n.edge, ind.edge[i]) << n.latticeX << "," << n.latticeY;
        edges += ind.edge[i];
        // Self-similar expansions: the contact's dimension is ln rho_t / ln sqrt|det E|.
        const double tr = static_cast<double>(t.e[0] + t.e[3]);
        const double det = static_cast<double>(t.e[0] * t.e[3] - t.e[1] * t.e[2]);
        if (ind.edge[i] && tr * tr - 4 * det <= 0) {
          EXPECT_NEAR(n.dimension, 2 * std::log(ind.growth[i]) / std::log(std::fabs(det)), 5e-3);
        }
        if (!ind.edge[i]) {
          EXPECT_EQ(n.dimension, 0.0);
        }
      }
      EXPECT_EQ(r.edgeNeighbours, edges);
      EXPECT_EQ(r.vertexNeighbours, static_cast<int>(ind.neighbours.size()) - edges);
      EXPECT_EQ(r.search.SignedCount(), static_cast<int>(ind.neighbours.size()) + ind.contacts);
      EXPECT_EQ(r.contacts, ind.contacts);
      EXPECT_EQ(r.connected, ind.connected);

      // rho is the Perron root of the contact matrix, an algebraic integer: its minimal
      // polynomial is monic and divides the matrix's characteristic polynomial.
      ASSERT_TRUE(r.hasPolynomial);
      EXPECT_EQ(r.growthCoefficients.back(), "1");
      for (uint64_t p : primes)
        EXPECT_TRUE(DividesMod(r.growthCoefficients, CharPolyMod(ind.contact, p), p))
            << r.growthPolynomial << " mod " << p;
      const double rho = *std::max_element(ind.growth.begin(), ind.growth.end());
      EXPECT_NEAR(std::strtod(r.growthEnclosure.c_str() + 1, nullptr), rho, 3e-3 * rho);
    }
  }
}

TEST(ExactAnalysis, ATileWhosePiecesFallApartIsNotConnected) {
  // E = 3, digits {0, 1, 5} on the line times [0, 1]: T1 = {sum d_k 3^-k} holds 0 and
  // 5/2 = sum 5 * 3^-k but has measure 1 (a tile of Z), so it is no interval, and T = T1 x [0, 1]
  // is not connected.
  std::vector<Point> digits;
  for (int64_t a : {0, 1, 5})
    for (int64_t b : {0, 1, 2}) digits.push_back({a, b});
  auto tile = TileFromText(DiagonalTile(3, digits));
  ASSERT_TRUE(tile);
  const CExactAnalysis r = AnalyseExact(*tile);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_GE(r.search.SignedCount(), 0);
  EXPECT_TRUE(r.connectedKnown);
  EXPECT_FALSE(r.connected);
  EXPECT_NE(r.connectedTested.find("groups that do not meet"), std::string::npos);
  // The twin dragon's pieces, for contrast, hang together (Hata's criterion).
  EXPECT_TRUE(AnalyseExact(*CatalogueTile(2, 0)).connected);
}

TEST(ExactAnalysis, MapsThatDoNotContractClaimNoConnectedness) {
  // x + 0 and x + 1: no attractor, so no tile, although the search meets no neighbour.
  const std::string text =
      "still{\n--------------------------\nsets current=s0\ns0=m0(s0)+m1(s0)\n"
      "--------------------------\nmaps current=m0\nm0(x)=(x+U(0,0))\nm1(x)=(x+U(1,0))\n"
      "--------------------------\ninfo\nA=U*matrix(1,-1,1,1)^(-1)*U^(-1)\n"
      "s=U*matrix(0,-1,1,0)*U^(-1)\nr=U*matrix(1,0,0,-1)*U^(-1)\n"
      "U=matrix(1,0/2,0,sqrt(4)/2)\n}\n";
  auto tile = TileFromText(text);
  ASSERT_TRUE(tile);
  const CExactAnalysis r = AnalyseExact(*tile);
  EXPECT_FALSE(r.connectedKnown);
  EXPECT_TRUE(r.neighbours.empty());
}

TEST(ExactAnalysis, ConnectednessOfASetOfSeveralIsTestedOnTheSetsItReaches) {
  // s0 is the twin dragon T; s1 = E^-1 T u E^-1 (T + (5, 0)), two copies that cannot meet, for
  // (5, 0) is none of T's neighbours (computed from the digits).
  DigitTile dragon;
  ASSERT_TRUE(ReadDigitTile(*CatalogueTile(2, 0), dragon));
  ASSERT_EQ(Compute(dragon).neighbours.size(), 6u);
  for (const Point& n : Compute(dragon).neighbours) ASSERT_NE(n, (Point{5, 0}));
  auto text = [](const char* current) {
    return std::string("gifs{\nsets current=") + current +
           "\ns0=m0(s0)+m1(s0)\ns1=m0(s0)+m2(s0)\nmaps current=m0\nm0(x)=A(x+U(0,0))\n"
           "m1(x)=A(x+U(0,1))\nm2(x)=A(x+U(5,0))\ninfo\nA=U*matrix(1,-1,1,1)^(-1)*U^(-1)\n"
           "s=U*matrix(0,-1,1,0)*U^(-1)\nr=U*matrix(1,0,0,-1)*U^(-1)\n"
           "U=matrix(1,0/2,0,sqrt(4)/2)\n}\n";
  };
  auto first = TileFromText(text("s0"));
  ASSERT_TRUE(first);
  const CExactAnalysis r0 = AnalyseExact(*first);
  EXPECT_TRUE(r0.connectedKnown);
  EXPECT_TRUE(r0.connected) << r0.connectedTested;  // s0 reaches only itself
  auto second = TileFromText(text("s1"));
  ASSERT_TRUE(second);
  const CExactAnalysis r1 = AnalyseExact(*second);
  EXPECT_TRUE(r1.connectedKnown);
  EXPECT_FALSE(r1.connected) << r1.connectedTested;
  EXPECT_FALSE(r1.hasNeighbours);
}

TEST(ExactAnalysis, WhereTheProjectionsGrowOnTheirOwnOnlyTheGrowthIsCertified) {
  // E = diag(3, 4), integer eigenvalues of different moduli: the program's dimension counts the
  // growth of the boundary's projections along the strong eigenvector, which the plain formula
  // enclosed here does not cover. The analysis says so and calls nothing a fault; the growth
  // itself is still the Perron root of the contact matrix of the digits.
  auto tile = CatalogueTile(12, 6);
  DigitTile t;
  ASSERT_TRUE(ReadDigitTile(*tile, t));
  ASSERT_EQ(std::vector<int64_t>(t.e, t.e + 4), (std::vector<int64_t>{3, 0, 0, 4}));
  const CExactAnalysis r = AnalyseExact(*tile);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.certified);
  EXPECT_FALSE(r.agrees);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings.front().find("projections"), std::string::npos);
  EXPECT_EQ(r.warnings.front().find("FAULT"), std::string::npos);
  EXPECT_NE(ExactInfoLines(r).find("dimension-certified\tnone\n"), std::string::npos);
  const Independent ind = Compute(t);
  ASSERT_TRUE(r.hasPolynomial);
  EXPECT_TRUE(
      DividesMod(r.growthCoefficients, CharPolyMod(ind.contact, 1000000007ull), 1000000007ull));
  EXPECT_NEAR(std::strtod(r.growthEnclosure.c_str() + 1, nullptr),
              *std::max_element(ind.growth.begin(), ind.growth.end()), 1e-2);
  ASSERT_EQ(r.neighbours.size(), ind.neighbours.size());
  for (const CExactNeighbour& n : r.neighbours) EXPECT_EQ(n.dimension, n.edge ? -1.0 : 0.0);
}

TEST(ExactAnalysis, WithoutPolynomialTheEnclosureComesFromIntervalIteration) {
  CExactOptions options;
  options.maxPolynomialSets = 0;
  const CExactAnalysis r = AnalyseExact(*CatalogueTile(2, 0), options);
  ASSERT_TRUE(r.certified);
  EXPECT_FALSE(r.hasPolynomial);
  EXPECT_EQ(r.method, "interval iteration");
  // It still holds the twin dragon's dimension, to the digits a double iteration can prove.
  EXPECT_LE(std::fabs(Midpoint(r) - 1.523627086202492106277683L), Radius(r));
  EXPECT_LT(Radius(r), 1e-11L);
  EXPECT_TRUE(r.agrees);
  EXPECT_NE(ExactInfoLines(r).find("growth-polynomial\tnone\n"), std::string::npos);
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_NE(r.warnings.front().find("no polynomial"), std::string::npos);
}

TEST(ExactAnalysis, ADoubleOutsideTheEnclosureIsAFault) {
  CExactAnalysis r = AnalyseExact(*CatalogueTile(2, 0));
  ASSERT_TRUE(r.agrees);
  r.warnings.clear();
  CompareWithDouble(r, 1.523627086202492 + 2e-9);
  EXPECT_FALSE(r.agrees);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings.front().rfind("FAULT", 0), 0u);
  r.warnings.clear();
  CompareWithDouble(r, 1.523627086202492 + 5e-10);
  EXPECT_TRUE(r.agrees);
  EXPECT_TRUE(r.warnings.empty());
}

TEST(ExactAnalysis, ACancelledAnalysisClaimsNothing) {
  std::atomic<bool> cancel{true};
  CExactOptions options;
  options.cancel = &cancel;
  const CExactAnalysis r = AnalyseExact(*CatalogueTile(2, 0), options);
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.certified);
  EXPECT_FALSE(r.hasPolynomial);
  EXPECT_NE(ExactFactsText(r).find("Cancelled."), std::string::npos);
}

TEST(ExactAnalysis, GraphsAreGraphvizDot) {
  const CExactAnalysis r = AnalyseExact(*CatalogueTile(2, 0));
  EXPECT_EQ(
      r.setGraphDot,
      "digraph \"default\" {\n  node [shape=circle];\n  s0 [label=\"s0\", shape=doublecircle];\n"
      "  s0 -> s0 [label=\"m0 g0 (0,1)\"];\n  s0 -> s0 [label=\"m1 g0 (0,0)\"];\n}\n");
  EXPECT_EQ(r.boundaryDot.rfind("digraph \"default boundary\" {\n", 0), 0u);
  // One node line per boundary set, and the root drawn apart.
  size_t nodes = 0;
  for (size_t at = r.boundaryDot.find("[label=\"s"); at != std::string::npos;
       at = r.boundaryDot.find("[label=\"s", at + 1))
    ++nodes;
  EXPECT_EQ(static_cast<int>(nodes), r.boundarySets);
  EXPECT_NE(r.boundaryDot.find("shape=doublecircle"), std::string::npos);
}

// Each test runs in a process of its own, in parallel: names carry the process id.
std::string TempPath(const std::string& name) { return ScratchPath(name); }

std::string WriteTemp(const std::string& name, const std::string& text) {
  const std::string path = TempPath(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

// The value of a "key<TAB>value" line of an info block, empty when there is none.
std::string InfoValue(const std::string& block, const std::string& key) {
  const std::string lines = "\n" + block, start = "\n" + key + "\t";
  const size_t at = lines.find(start);
  if (at == std::string::npos) return "";
  const size_t from = at + start.size();
  return lines.substr(from, lines.find('\n', from) - from);
}

TEST(ExactCli, InfoExactAgreesWithDimensionOnEveryCatalogueTileOfTwoToNineDigits) {
  const std::string err = TempPath("exact_cli_err");
  const std::string path = TempPath("exact_cli_tile.ifs");
  for (int digits = 2; digits <= 9; ++digits) {
    CCandidateCatalogue catalogue;
    catalogue.Build(digits);
    for (int index = 0; index < catalogue.count; ++index) {
      SCOPED_TRACE(std::to_string(digits) + " " + std::to_string(index));
      CliResult made = RunCliCapture(
          "new " + std::to_string(digits) + " " + std::to_string(index) + " >'" + path + "'", err);
      ASSERT_EQ(made.status, 0);
      CliResult info = RunCliCapture("info '" + path + "' --exact", err);
      EXPECT_EQ(info.status, 0);
      EXPECT_EQ(info.err, "");
      const std::string certified = InfoValue(info.out, "dimension-certified");
      const size_t sep = certified.find(" +/- ");
      ASSERT_NE(sep, std::string::npos) << info.out;
      const long double mid = std::strtold(certified.substr(0, sep).c_str(), nullptr);
      const long double rad = std::strtold(certified.substr(sep + 5).c_str(), nullptr);
      const long double shown = std::strtold(InfoValue(info.out, "dimension").c_str(), nullptr);
      // dimension prints 15 decimals: within 5e-16 of the program's double.
      EXPECT_LE(std::fabs(shown - mid), rad + 1e-9L + 5e-16L) << info.out;
      EXPECT_LT(rad, 1e-40L * std::fabs(mid));
      EXPECT_NE(InfoValue(info.out, "growth-polynomial"), "none");
      EXPECT_EQ(InfoValue(info.out, "neighbour-kinds").rfind("vertex=", 0), 0u);
      const std::string connected = InfoValue(info.out, "connected");
      EXPECT_TRUE(connected == "yes" || connected == "no") << connected;
    }
  }
}

TEST(ExactCli, InfoNeighboursAndGraph) {
  const std::string err = TempPath("exact_cli_err");
  const std::string square =
      WriteTemp("exact_square.ifs", DiagonalTile(2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
  CliResult info = RunCliCapture("info '" + square + "' --exact", err);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\nneighbours\t20\nlattice-index\t1\nmeasure\t1\n"
                          "dimension\t1.000000000000000\ngrowth-polynomial\tx: "
                          "2*x - 1; rho: rho - 2\n"
                          "dimension-certified\t1.0"),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("\nneighbour-kinds\tvertex=4 edge=4\nconnected\tyes\n\n"),
            std::string::npos);

  CliResult list = RunCliCapture("neighbours '" + square + "'", err);
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "-1\t-1\t-1.000000\t-1.000000\tvertex\t0.000000000000000\tpoints=1\n"
            "-1\t0\t-1.000000\t0.000000\tedge\t1.000000000000000\tpoints=infinite\n"
            "-1\t1\t-1.000000\t1.000000\tvertex\t0.000000000000000\tpoints=1\n"
            "0\t-1\t0.000000\t-1.000000\tedge\t1.000000000000000\tpoints=infinite\n"
            "0\t1\t0.000000\t1.000000\tedge\t1.000000000000000\tpoints=infinite\n"
            "1\t-1\t1.000000\t-1.000000\tvertex\t0.000000000000000\tpoints=1\n"
            "1\t0\t1.000000\t0.000000\tedge\t1.000000000000000\tpoints=infinite\n"
            "1\t1\t1.000000\t1.000000\tvertex\t0.000000000000000\tpoints=1\n");

  CliResult dot = RunCliCapture("graph '" + square + "' --boundary", err);
  EXPECT_EQ(dot.status, 0);
  EXPECT_EQ(dot.out.rfind("digraph \"fixture boundary\" {\n", 0), 0u);
  EXPECT_EQ(RunCliCapture("graph '" + square + "' --tile 1", err).status, 2);

  // Two sets: no list of neighbours, said on standard error with exit status 1.
  const std::string two = WriteTemp(
      "exact_two.ifs",
      "two{\nsets current=s0\ns0=m0(s0)+m1(s1)\ns1=m0(s0)+m1(s1)\nmaps current=m0\n"
      "m0(x)=A(x+U(0,0))\nm1(x)=A(x+U(1,0))\ninfo\nA=U*matrix(1,-1,1,1)^(-1)*U^(-1)\n"
      "s=U*matrix(0,-1,1,0)*U^(-1)\nr=U*matrix(1,0,0,-1)*U^(-1)\nU=matrix(1,0/2,0,sqrt(4)/2)\n}\n");
  CliResult none = RunCliCapture("neighbours '" + two + "'", err);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("quiltor-cli: neighbours: "), std::string::npos) << none.err;
}

}  // namespace
