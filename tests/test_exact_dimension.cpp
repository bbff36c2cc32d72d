// The program's boundary dimension against the certified enclosure of the exact analysis, on
// digit tiles drawn at random: whatever road the rate takes, the double either lies within 1e-9
// of the ball or the program says that it has none.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "core/BoundaryBuilder.h"
#include "core/Tile.h"
#include "exact/ExactAnalysis.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"

namespace {

using Digit = std::pair<int64_t, int64_t>;

// A complete residue system modulo E drawn from the window [-reach, reach]^2: random points,
// each kept when its class has none yet (u ~ v exactly when adj(E) (u - v) = 0 mod det E).
// Empty when the window holds too few classes to fill it in the tries allowed.
std::vector<Digit> RandomResidueSystem(const CMatrix2& e, int64_t reach, std::mt19937& random) {
  const int64_t a = std::llround(e.a), b = std::llround(e.b);
  const int64_t c = std::llround(e.c), d = std::llround(e.d);
  const int64_t det = std::llabs(a * d - b * c);
  auto mod = [det](int64_t v) { return ((v % det) + det) % det; };
  std::uniform_int_distribution<int64_t> coordinate(-reach, reach);
  std::set<Digit> classes;
  std::vector<Digit> digits;
  for (int attempt = 0; attempt < 4000 && static_cast<int64_t>(digits.size()) < det; ++attempt) {
    const Digit p{coordinate(random), coordinate(random)};
    const Digit key{mod(d * p.first - b * p.second), mod(-c * p.first + a * p.second)};
    if (classes.insert(key).second) digits.push_back(p);
  }
  if (static_cast<int64_t>(digits.size()) < det) digits.clear();
  return digits;
}

// The tile as quiltor-cli reads it: the catalogue entry with the digits put into its maps in
// order, written in the internal format and read back (which analyses and locates it).
std::unique_ptr<CTile> DigitTileAsRead(int n, int index, const std::vector<Digit>& digits) {
  TilePtr tile = CatalogueTile(n, index);
  size_t j = 0;
  for (CIfsMap* map = tile->maps; map; map = map->next, ++j) {
    map->digit =
        CVector2(static_cast<double>(digits[j].first), static_cast<double>(digits[j].second));
    tile->numberSystem->MapGeometry(*map);
  }
  const std::optional<std::string> text = GetIfsText(*tile, kFormatInternal);
  if (!text) return nullptr;
  std::vector<std::unique_ptr<CTile>> read = ReadTiles(*text);
  if (read.size() != 1) return nullptr;
  return std::move(read[0]);
}

int CountSets(const CTile& tile) {
  int count = 0;
  for (const CIfsSet* s = tile.sets; s; s = s->next) ++count;
  return count;
}

// The program's dimension of the tile as quiltor-cli dimension computes it, and the enclosure.
struct Compared {
  CDimensionOutcome program;
  CExactAnalysis exact;
};

Compared CompareWithEnclosure(CTile& tile) {
  Compared out;
  CBoundaryBuilder builder;
  if (builder.Build(&tile, tile.currentSet) && tile.boundary)
    out.program = tile.boundary->BoundaryDimensionOutcome();
  CExactOptions options;
  options.digits = 20;
  out.exact = AnalyseExact(tile, options);
  return out;
}

// The distance of the double from the ball, beyond its radius.
long double Miss(const Compared& c) {
  const long double mid = std::strtold(c.exact.dimensionMidpoint.c_str(), nullptr);
  const long double rad = std::strtold(c.exact.dimensionRadius.c_str(), nullptr);
  return std::fabs(static_cast<long double>(c.program.value) - mid) - rad;
}

TEST(CertifiedDimension, TilesWhoseRateIterationFailsAgreeWithTheEnclosure) {
  // Boundaries with periodic parts (their eigenvector sweeps oscillate), from 5 to some 400
  // sets; the rectangle's boundary has dimension 1.
  struct Case {
    int n, index;
    std::vector<Digit> digits;
  } cases[] = {
      {6, 4, {{-2, 0}, {-2, 4}, {3, 0}, {-1, -1}, {2, 2}, {3, 4}}},
      {6, 9, {{2, 5}, {0, -5}, {-2, -5}, {0, 0}, {-4, -4}, {-5, 5}}},
      {7, 11, {{6, -2}, {-1, 3}, {4, -3}, {2, 4}, {-5, 3}, {1, 2}, {0, 0}}},
      {6, 4, {{1, 0}, {1, 1}, {1, -1}, {0, 0}, {0, 1}, {0, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.index));
    std::unique_ptr<CTile> tile = DigitTileAsRead(c.n, c.index, c.digits);
    ASSERT_NE(tile, nullptr);
    const Compared compared = CompareWithEnclosure(*tile);
    ASSERT_TRUE(compared.exact.certified) << compared.exact.error;
    ASSERT_TRUE(compared.program.known) << compared.program.reason;
    EXPECT_LE(Miss(compared), 1e-9L)
        << compared.program.value << " against " << compared.exact.dimensionText;
  }
}

TEST(CertifiedDimension, RandomDigitTilesAgreeWithTheEnclosureOrHaveNone) {
  // Entries of 3 to 8 digits, square and hexagonal lattices, complex and real eigenvalues.
  const int entries[][2] = {{3, 0}, {4, 2},  {5, 0}, {5, 2}, {6, 4},
                            {6, 9}, {7, 11}, {7, 2}, {8, 3}};
  // The certified analysis slows steeply with the boundary (a quarter of a second at 40 to 60
  // sets, seconds at a hundred): larger boundaries are left out, and the cases of hundreds of
  // sets come from the table above.
  constexpr int kMostBoundarySets = 40;
  std::vector<CMatrix2> expansions;
  for (const auto& entry : entries)
    expansions.push_back(CatalogueTile(entry[0], entry[1])->numberSystem->expansion);
  // The draws of this seed include tiles whose rate iteration does not settle, such as 6/4 with
  // the digits {0, 1} x {-1, 0, 1} (a rectangle: dimension 1).
  std::mt19937 random(1);
  int compared = 0;
  for (int round = 0; round < 300; ++round) {
    const auto& entry = entries[round % 9];
    const int64_t reach = 1 + round % 7;
    const std::vector<Digit> digits = RandomResidueSystem(expansions[round % 9], reach, random);
    if (digits.empty()) continue;
    std::string named = std::to_string(entry[0]) + "/" + std::to_string(entry[1]) + ":";
    for (const Digit& d : digits)
      named += " " + std::to_string(d.first) + "," + std::to_string(d.second);
    SCOPED_TRACE(named);
    std::unique_ptr<CTile> tile = DigitTileAsRead(entry[0], entry[1], digits);
    ASSERT_NE(tile, nullptr);
    // The boundary of the current set, which the neighbour search builds only for a valid tile.
    CBoundaryBuilder builder;
    if (!builder.Build(tile.get(), tile->currentSet) || !tile->boundary) continue;
    if (CountSets(*tile->boundary) > kMostBoundarySets) continue;
    const Compared c = CompareWithEnclosure(*tile);
    if (!c.exact.ok || !c.exact.certified) continue;
    ++compared;
    if (!c.program.known) {
      EXPECT_STRNE(c.program.reason, "");
      continue;
    }
    EXPECT_LE(Miss(c), 1e-9L) << c.program.value << " against " << c.exact.dimensionText;
  }
  EXPECT_GT(compared, 0);  // the draws must hold some of what the test compares
}

}  // namespace

// The enclosure's midpoint rounded half up to 15 decimals, by hand on its digits (the radius is
// far below the last place for these tiles: polynomial enclosures of 45 digits).
std::string RoundedTo15(const std::string& midpoint) {
  const size_t dot = midpoint.find('.');
  std::string digits = midpoint.substr(0, dot) + midpoint.substr(dot + 1);
  digits.resize(dot + 16, '0');
  const bool up = digits[dot + 15] >= '5';
  digits.resize(dot + 15);
  for (size_t i = digits.size(); up && i-- > 0;) {
    if (digits[i] == '9') {
      digits[i] = '0';
      continue;
    }
    ++digits[i];
    break;
  }
  return digits.substr(0, dot) + "." + digits.substr(dot);
}

// dim=%.15f shows 16 significant digits, more than a double rate keeps through the logarithms:
// every digit shown must be the dimension's, before and after a Divide (the same set with other
// powers, whose rate iteration rounds otherwise).
TEST(CertifiedDimension, TheFifteenDecimalsShownAreTheDimensionsOwn) {
  int compared = 0;
  for (int n = 2; n <= 9; ++n) {
    CCandidateCatalogue catalogue;
    catalogue.Build(n);
    for (int i = 0; i < catalogue.count; ++i) {
      for (bool divide : {false, true}) {
        std::unique_ptr<CTile> tile = StandardTile(n, i);
        if (divide) {
          ASSERT_TRUE(tile->Divide());
        }
        const CExactAnalysis facts = AnalyseExact(*tile);
        if (!facts.certified || facts.correctDigits < 20) continue;
        SCOPED_TRACE(std::to_string(n) + "/" + std::to_string(i) + (divide ? " divided" : ""));
        CBoundaryBuilder builder;
        ASSERT_NE(builder.Build(tile.get(), tile->currentSet), nullptr);
        const CDimensionOutcome outcome = tile->boundary->BoundaryDimensionOutcome();
        ASSERT_TRUE(outcome.known);
        EXPECT_EQ(DimensionDigits(outcome), RoundedTo15(facts.dimensionMidpoint));
        EXPECT_EQ(facts.dimensionShown, DimensionDigits(outcome));
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 100);
}
