/*
 * Checks the search that finds an integer lattice behind plain affine maps and the way it backs
 * out when there is none. Coefficient lists become a tile through PlaneTile, RecogniseLattice
 * works on that tile in place, and the result is compared with a second tile built from the same
 * numbers and left untouched. Transformed supplies harder inputs by changing the plane coordinates
 * of known tiles. Later tests go through the Fractint text or call single search steps directly,
 * which means preparing by hand what those steps expect. A number system must be attached before
 * recognition can succeed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/Recognition.h"
#include "formats/SaveFormats.h"

namespace {

// One map x -> M x + t, with a, b, c, d the matrix entries in CMatrix2 order and (e, f) the
// translation.
struct Coefficients {
  double a, b, c, d, e, f;
};

// A tile of plane maps only, as the six-coefficient reader makes it, with a fresh number
// system attached.
std::unique_ptr<CTile> PlaneTile(const std::vector<Coefficients>& maps) {
  auto tile = std::make_unique<CTile>();
  tile->Init();
  // Appending through a pointer to the last link keeps the list in input order, and the tests
  // identify maps by that position.
  CIfsMap** tail = &tile->maps;
  for (const Coefficients& c : maps) {
    auto* map = new CIfsMap;
    map->geometry.m = CMatrix2(c.a, c.b, c.c, c.d);
    map->geometry.t = CVector2(c.e, c.f);
    *tail = map;
    tail = &map->next;
  }
  tile->NumberMaps();
  // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(tile->ResolveIndexes());
  tile->currentSet = tile->sets;
  tile->currentMap = tile->maps;
  tile->AttachNumberSystem(new CNumberSystem);
  return tile;
}

// Copies the maps by value, so a snapshot taken before recognition is not touched by later changes
// to the tile.
std::vector<CAffineMap2> Geometry(const CTile& tile) {
  std::vector<CAffineMap2> g;
  for (const CIfsMap* m = tile.maps; m; m = m->next) g.push_back(m->geometry);
  return g;
}

// Compares by position, so reordered maps count as a failure. The fatal size check leaves only
// this helper, not the calling test, but it keeps the loop from indexing past the shorter list. A
// tolerance of 0 demands equal values.
void ExpectSameMaps(const std::vector<CAffineMap2>& expected, const CTile& tile, double tolerance,
                    const std::string& what) {
  const std::vector<CAffineMap2> actual = Geometry(tile);
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    const CAffineMap2& x = expected[i];
    const CAffineMap2& y = actual[i];
    EXPECT_NEAR(x.m.a, y.m.a, tolerance) << what << " map " << i;
    EXPECT_NEAR(x.m.b, y.m.b, tolerance) << what << " map " << i;
    EXPECT_NEAR(x.m.c, y.m.c, tolerance) << what << " map " << i;
    EXPECT_NEAR(x.m.d, y.m.d, tolerance) << what << " map " << i;
    EXPECT_NEAR(x.t.x, y.t.x, tolerance) << what << " map " << i;
    EXPECT_NEAR(x.t.y, y.t.y, tolerance) << what << " map " << i;
  }
}

// The expansion multiplies area by the number of digits, hence the determinant check; the absolute
// value admits expansions that reverse orientation. Comparing a digit with its truncated self
// accepts whole numbers only, and the element must be a valid index below elementCount.
void ExpectExactLatticeTile(const CTile& tile, int digits, const std::string& what) {
  ASSERT_TRUE(tile.numberSystem) << what;
  EXPECT_TRUE(tile.IsExact()) << what;
  EXPECT_NEAR(digits, std::fabs(tile.numberSystem->expansion.Det()), 1e-9) << what;
  EXPECT_TRUE(tile.numberSystem->expansion.IsInteger()) << what;
  for (const CIfsMap* m = tile.maps; m; m = m->next) {
    EXPECT_EQ(std::trunc(m->digit.x), m->digit.x) << what;
    EXPECT_EQ(std::trunc(m->digit.y), m->digit.y) << what;
    EXPECT_GE(m->element, 0) << what;
    EXPECT_LT(m->element, tile.numberSystem->elementCount) << what;
  }
}

// The image of a tile's maps under the plane change of coordinates x -> A x.
std::vector<Coefficients> Transformed(const std::vector<Coefficients>& maps, const CMatrix2& a) {
  // Invert works in place and the matrix itself is still needed below. With y = A x, the map x ->
  // M x + t becomes y -> (A M A^-1) y + A t.
  CMatrix2 inverse = a;
  inverse.Invert();
  std::vector<Coefficients> out;
  for (const Coefficients& c : maps) {
    const CMatrix2 m = a * CMatrix2(c.a, c.b, c.c, c.d) * inverse;
    const CVector2 t = a * CVector2(c.e, c.f);
    out.push_back({m.a, m.b, m.c, m.d, t.x, t.y});
  }
  return out;
}

// Four half-size copies, each with determinant 0.25, so the areas sum to 1. A translation is the
// matrix applied to the digit: 0.5 * (1, 0) gives (0.5, 0).
const std::vector<Coefficients> kFourSquares = {{0.5, 0, 0, 0.5, 0, 0},
                                                {0.5, 0, 0, 0.5, 0.5, 0},
                                                {0.5, 0, 0, 0.5, 0, 0.5},
                                                {0.5, 0, 0, 0.5, 0.5, 0.5}};

// Both determinants are 0.25 + 0.25 = 0.5. The second translation is the matrix applied to digit
// (1, 0), which is its first column (0.5, -0.5).
const std::vector<Coefficients> kTwin = {{0.5, 0.5, -0.5, 0.5, 0, 0},
                                         {0.5, 0.5, -0.5, 0.5, 0.5, -0.5}};

// --- Phase A ---

TEST(Recognition, FourSquaresInPhaseA) {
  auto tile = PlaneTile(kFourSquares);
  ASSERT_TRUE(RecogniseLattice(*tile));
  ExpectExactLatticeTile(*tile, 4, "four squares");
  const CNumberSystem& system = *tile->numberSystem;
  EXPECT_EQ(CMatrix2(2, 0, 0, 2), system.expansion);
  EXPECT_EQ(-4, system.order);  // the square lattice's entry, listed before the hexagonal one
  EXPECT_EQ(CMatrix2::Identity(), system.basis);
  // Expected digits are the translations multiplied by the expansion, in input order: 2 * (0.5,
  // 0.5) = (1, 1).
  const CVector2 digits[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  int i = 0;
  for (const CIfsMap* m = tile->maps; m; m = m->next, ++i) {
    EXPECT_EQ(digits[i].x, m->digit.x);
    EXPECT_EQ(digits[i].y, m->digit.y);
    EXPECT_EQ(0, m->element);
    EXPECT_EQ(1, m->power);
  }
  ExpectSameMaps(Geometry(*PlaneTile(kFourSquares)), *tile, 1e-12, "four squares");
}

TEST(Recognition, SmallDeviationsAreRemoved) {
  std::vector<Coefficients> noisy = kTwin;
  // The first determinant becomes 0.501 * 0.5 + 0.25 = 0.5005, no longer exactly one half. The
  // comparison with the unchanged kTwin at 1e-12 passes only if the geometry is replaced by exact
  // lattice values.
  noisy[0].a += 0.001;
  noisy[1].f -= 0.002;
  auto tile = PlaneTile(noisy);
  ASSERT_TRUE(RecogniseLattice(*tile));
  ExpectExactLatticeTile(*tile, 2, "noisy twin");
  ExpectSameMaps(Geometry(*PlaneTile(kTwin)), *tile, 1e-12, "noisy twin");
}

// --- Early failures ---

TEST(Recognition, EarlyFailuresLeaveTheGeometry) {
  struct Case {
    const char* what;
    std::vector<Coefficients> maps;
  };
  // The second case has equal areas, 1/6 for both maps, so the determinants alone cannot rule it
  // out. The first matrix has complex eigenvalues and the second has the real ones 1/2 and 1/3, so
  // no change of basis makes them agree.
  const Case cases[] = {
      {"determinants 0.5 and 0.3", {{0.5, 0, 0, 1, 0, 0}, {0.3, 0, 0, 1, 1, 0}}},
      {"conformal and real split",
       {{1.0 / 6, 1, -1.0 / 6, 0, 0, 0}, {0.5, 0, 0, 1.0 / 3, 1, 0}}},  // E (0,-6,1,1), (2,0,0,3)
      {"one digit", {{1, 0, 0, 1, 0.5, 0}}},
      {"singular", {{0.5, 0, 0, 0, 0, 0}, {0.5, 0, 0, 0.5, 1, 0}}},
      {"NaN", {{NAN, 0, 0, 0.5, 0, 0}, {0.5, 0, 0, 0.5, 1, 0}}},
      {"infinite", {{INFINITY, 0, 0, 0.5, 0, 0}, {0.5, 0, 0, 0.5, INFINITY, 0}}},
  };
  for (const Case& c : cases) {
    auto tile = PlaneTile(c.maps);
    const std::vector<CAffineMap2> before = Geometry(*tile);
    EXPECT_FALSE(RecogniseLattice(*tile)) << c.what;
    const std::vector<CAffineMap2> after = Geometry(*tile);
    for (size_t i = 0; i < before.size(); ++i) {
      // Bytes are compared because NaN is unequal to itself, so a value comparison would fail even
      // on untouched geometry.
      EXPECT_EQ(0, std::memcmp(&before[i], &after[i], sizeof(CAffineMap2))) << c.what;
    }
  }
}

TEST(Recognition, FailureAfterTheAnchorShiftRestoresTheTranslations) {
  // Quarter-area maps whose translations have no common lattice: the anchor (the shortest
  // translation, not zero) moves the origin, then the digit basis search fails.
  std::vector<Coefficients> maps = {{0.5, 0, 0, 0.5, 0.1, 0.05}};
  const double primes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
  // Takes the primes in pairs, adding six maps. The first is at about (0.614, 0.932), from the
  // fractional parts of the roots of 2 and 3. The offset 0.2 keeps these translations longer than
  // (0.1, 0.05), so map 0 stays the anchor.
  for (int k = 0; k < 12; k += 2)
    maps.push_back({0.5, 0, 0, 0.5, 0.2 + std::fmod(std::sqrt(primes[k]), 1.0),
                    0.2 + std::fmod(std::sqrt(primes[k + 1]), 1.0)});
  auto tile = PlaneTile(maps);
  const std::vector<CAffineMap2> before = Geometry(*tile);
  EXPECT_FALSE(RecogniseLattice(*tile));
  const std::vector<CAffineMap2> after = Geometry(*tile);
  for (size_t i = 0; i < before.size(); ++i) {
    // Exact equality, not a tolerance: even a rounding residue from moving the origin and back
    // would fail here.
    EXPECT_EQ(before[i].t.x, after[i].t.x) << i;
    EXPECT_EQ(before[i].t.y, after[i].t.y) << i;
  }
}

TEST(Recognition, NeedsANumberSystem) {
  auto tile = PlaneTile(kFourSquares);
  // The same maps are recognised in FourSquaresInPhaseA, so the detached number system is what
  // makes this fail.
  tile->DetachNumberSystem();
  EXPECT_FALSE(RecogniseLattice(*tile));
}

// --- Phases B2 and C ---

TEST(Recognition, AffineImageOfTheSquareInPhaseB2) {
  // The same four-digit tile in an oblique basis: only a basis from the digits fits.
  const CMatrix2 oblique(1, 0.3, 0, 0.7);
  // The matrices are multiples of the identity and stay 0.5 under the change of basis. Only
  // translations move: (0, 0.5) becomes (0.15, 0.35).
  const std::vector<Coefficients> maps = Transformed(kFourSquares, oblique);
  auto tile = PlaneTile(maps);
  ASSERT_TRUE(RecogniseLattice(*tile));
  ExpectExactLatticeTile(*tile, 4, "oblique squares");
  EXPECT_EQ(CMatrix2(2, 0, 0, 2), tile->numberSystem->expansion);
  ExpectSameMaps(Geometry(*PlaneTile(maps)), *tile, 1e-9, "oblique squares");
}

TEST(Recognition, AffineImagesOfTwinDragonsInPhaseC) {
  const CMatrix2 shears[] = {CMatrix2(1, 0.4, 0, 1), CMatrix2(1, 0, -0.6, 1.3),
                             CMatrix2(2, 1, 1, 3)};
  // Here the matrices change too. The first shear turns the twin's matrix into (0.3, 0.58, -0.5,
  // 0.7), which keeps determinant 0.5 and trace 1 but is no longer a scaled rotation.
  for (const CMatrix2& a : shears) {
    const std::vector<Coefficients> maps = Transformed(kTwin, a);
    auto tile = PlaneTile(maps);
    ASSERT_TRUE(RecogniseLattice(*tile)) << a.a << " " << a.b << " " << a.c << " " << a.d;
    ExpectExactLatticeTile(*tile, 2, "sheared twin");
    ExpectSameMaps(Geometry(*PlaneTile(maps)), *tile, 1e-9, "sheared twin");
  }
}

TEST(Recognition, AffineImageOfTheStartUpTile) {
  CTile startup;
  startup.Init();
  startup.CreateFromCatalogue(3, 0);
  // Only the plain coefficients are carried over, so the digits and elements of the catalogue tile
  // have to be found again.
  std::vector<Coefficients> maps;
  for (const CIfsMap* m = startup.maps; m; m = m->next) {
    const CAffineMap2& g = m->geometry;
    maps.push_back({g.m.a, g.m.b, g.m.c, g.m.d, g.t.x, g.t.y});
  }
  const std::vector<Coefficients> sheared = Transformed(maps, CMatrix2(1, 0.25, 0.1, 0.8));
  auto tile = PlaneTile(sheared);
  ASSERT_TRUE(RecogniseLattice(*tile));
  ExpectExactLatticeTile(*tile, 3, "sheared start-up tile");
  ExpectSameMaps(Geometry(*PlaneTile(sheared)), *tile, 1e-9, "sheared start-up tile");
}

// --- Round trip through the Fractint block ---

TEST(Recognition, EveryCatalogueTileOfTwoToNineDigitsRoundTrips) {
  for (int digits = 2; digits <= 9; ++digits) {
    CCandidateCatalogue catalogue;
    ASSERT_TRUE(catalogue.Build(digits));
    for (int entry = 0; entry < catalogue.count; ++entry) {
      const std::string what = std::to_string(digits) + " digits, entry " + std::to_string(entry);
      CTile original;
      original.Init();
      original.CreateFromCatalogue(digits, entry);
      const std::optional<std::string> text = GetIfsText(original, kFormatFractint);
      ASSERT_TRUE(text) << what;
      std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(*text);
      ASSERT_EQ(1u, tiles.size()) << what;
      // The test never calls RecogniseLattice itself, so the exact lattice checked here has to
      // come out of ReadTiles.
      const CTile& read = *tiles[0];
      EXPECT_STREQ("default", read.Name()) << what;
      ExpectExactLatticeTile(read, digits, what);
      ExpectSameMaps(Geometry(original), read, 1e-6, what);
    }
  }
}

// --- The search steps on their own ---

TEST(Recognition, TryBasisSetsDigitsAndElements) {
  auto tile = PlaneTile(kTwin);
  CCandidateCatalogue catalogue;
  catalogue.Build(2);
  ASSERT_TRUE(tile->numberSystem->BuildFromCandidate(catalogue.entries[0]));
  // TryBasis is called without the surrounding search, so the test supplies the candidate system
  // and the powers first.
  for (CIfsMap* m = tile->maps; m; m = m->next) m->power = 1;
  ASSERT_TRUE(TryBasis(*tile, CMatrix2::Identity()));
  // The inverse matrix (1, -1, 1, 1) applied to the translation (0.5, -0.5) gives the digit (1,
  // 0).
  EXPECT_EQ(1, tile->maps->next->digit.x);
  EXPECT_EQ(0, tile->maps->next->digit.y);
  EXPECT_EQ(0, tile->maps->element);
  // Half the lattice spacing: the digit (0.5, 0) is not a lattice point.
  EXPECT_FALSE(TryBasis(*tile, CMatrix2(0.5, 0, 0, 0.5)));
  // A basis in which the maps are no similarity matches no group element.
  EXPECT_FALSE(TryBasis(*tile, CMatrix2(1, 1, 0, 1)));
}

TEST(Recognition, AnchorIsTheSmallMapWithTheShortestTranslation) {
  // Map 0 is too large to anchor; maps 1 and 2 tie, the later one wins.
  auto tile = PlaneTile({{0.85, 0, 0, 0.85, 0.1, 0},
                         {0.5, 0, 0, 0.5, 1, 0},
                         {0.5, 0, 0, 0.5, 0, 1},
                         {1, 0, 0, 0.5, 3, 3}});  // det(m - I) = 0: keeps its translation
  CIfsMap* anchor = AnchorAtFixedPoint(*tile);
  ASSERT_EQ(tile->maps->next->next, anchor);
  // The anchor's fixed point (0, 2) becomes the origin.
  EXPECT_EQ(0, anchor->geometry.t.x);
  EXPECT_EQ(0, anchor->geometry.t.y);
  const CIfsMap* m0 = tile->maps;
  EXPECT_NEAR(0.1, m0->geometry.t.x, 1e-12);
  EXPECT_NEAR(-0.3, m0->geometry.t.y, 1e-12);  // 0 + (0.85 - 1)·2
  // The origin moves by p = (0, 2), and a translation becomes t + (m - I) p; for map 1 that is 0 +
  // (0.5 - 1) * 2 = -1 in y.
  const CIfsMap* m1 = m0->next;
  EXPECT_NEAR(1, m1->geometry.t.x, 1e-12);
  EXPECT_NEAR(-1, m1->geometry.t.y, 1e-12);
  // The same formula would have given y = 3 - 0.5 * 2 = 2, so the value 3 shows that this map was
  // skipped.
  EXPECT_EQ(3, m1->next->next->geometry.t.x);
  EXPECT_EQ(3, m1->next->next->geometry.t.y);

  // The determinant 0.72 is also too large, so there is no anchor even with a zero translation,
  // and callers must expect null.
  auto large = PlaneTile({{0.8, 0, 0, 0.9, 0, 0}});
  EXPECT_EQ(nullptr, AnchorAtFixedPoint(*large));
}

TEST(Recognition, FindDigitBasisOneDimensional) {
  // Collinear digits and scalar maps: the search runs along the line.
  auto tile = PlaneTile({{1.0 / 3, 0, 0, 1.0 / 3, 0, 0},
                         {1.0 / 3, 0, 0, 1.0 / 3, 1, 0},
                         {1.0 / 3, 0, 0, 1.0 / 3, 2, 0}});
  CMatrix2 p;
  ASSERT_TRUE(FindDigitBasis(*tile, p, tile->maps));
  // u = (2, 0), v = (0, 2); the middle digit is half of u, so P is doubled.
  EXPECT_NEAR(1, p.a, 1e-12);
  // Before doubling, P is half the identity and puts the digit (1, 0) at 0.5. Afterwards the three
  // digits have coordinates 0, 1 and 2.
  EXPECT_NEAR(0, p.b, 1e-12);
  EXPECT_NEAR(0, p.c, 1e-12);
  EXPECT_NEAR(1, p.d, 1e-12);
}

TEST(Recognition, FindDigitBasisTwoDimensional) {
  auto tile = PlaneTile({{0.5, 0, 0, 0.5, 0, 0},
                         {0.5, 0, 0, 0.5, 2, 0},
                         {0.5, 0, 0, 0.5, 0, 1},
                         {0.5, 0, 0, 0.5, 1, 1}});
  CMatrix2 p;
  // Many bases fit these digits, so the test checks the property P has to have and not particular
  // entries.
  ASSERT_TRUE(FindDigitBasis(*tile, p, tile->maps));
  // Every digit gets integer coordinates in P.
  for (const CIfsMap* m = tile->maps; m; m = m->next) {
    const CVector2 z = p * m->geometry.t;
    EXPECT_NEAR(std::round(z.x), z.x, 1e-9);
    EXPECT_NEAR(std::round(z.y), z.y, 1e-9);
  }
  // A zero matrix would also give every digit integer coordinates, so P must be clearly
  // invertible.
  EXPECT_GT(std::fabs(p.Det()), 1e-6);

  // With all translations zero there is no direction from which to build a basis.
  auto zero = PlaneTile({{0.5, 0, 0, 0.5, 0, 0}, {0.5, 0, 0, 0.5, 0, 0}});
  EXPECT_FALSE(FindDigitBasis(*zero, p, zero->maps));
}

// --- Work bounds ---

TEST(Recognition, AnExhaustedBudgetEndsTheSearch) {
  const std::vector<Coefficients> maps = Transformed(kTwin, CMatrix2(1, 0.4, 0, 1));
  auto tile = PlaneTile(maps);
  CSearchBudget budget;
  budget.remaining = 50;
  EXPECT_FALSE(RecogniseLattice(*tile, &budget));
  // Tells a search that ran out of allowance from one that finished without finding a lattice.
  EXPECT_TRUE(budget.Exhausted());
  ExpectSameMaps(Geometry(*PlaneTile(maps)), *tile, 0, "budget");
  // With an allowance the same maps are recognised.
  CSearchBudget enough;
  // Uses the same tile again, so the stopped search must also have left it fit for another
  // attempt.
  EXPECT_TRUE(RecogniseLattice(*tile, &enough));
}

}  // namespace
