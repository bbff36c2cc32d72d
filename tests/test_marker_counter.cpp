// The digit markers' counts: the exact verdict that spares a search against the full search, the
// pass with it against the pass that searches every candidate, and the counts a resize or a zoom
// keeps for the unchanged tile.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "RendererSupport.h"
#include "core/BoundaryBuilder.h"
#include "core/Catalogue.h"
#include "core/DigitVerdict.h"
#include "core/LatticeTiling.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "render/TileRenderer.h"

namespace {

// The number a marker shows, -1 where the search says nothing of the tile.
int CountOrNone(const NeighbourCount& found) { return found.Known() ? found.SignedCount() : -1; }

std::unique_ptr<CTile> EntryTile(int digits, int index) {
  auto tile = std::make_unique<CTile>();
  tile->Init();
  tile->position.s = -1.0;
  tile->CreateFromCatalogue(digits, index);
  return tile;
}

void SetDigit(CTile& tile, CIfsMap& map, CVector2 digit) {
  map.digit = digit;
  tile.numberSystem->MapGeometry(map);
}

// Whether integer digits meet every class of Z^2 / E Z^2 once: d ~ d' when adj(E) (d - d') is
// divisible by det E. Computed here from the digits alone.
bool CompleteResiduesOfZ2(const CTile& tile) {
  const CMatrix2& e = tile.numberSystem->expansion;
  const int64_t a = std::llround(e.a), b = std::llround(e.b), c = std::llround(e.c),
                d = std::llround(e.d), det = a * d - b * c;
  std::vector<std::pair<int64_t, int64_t>> digits;
  for (const CIfsMap* m = tile.maps; m; m = m->next)
    digits.emplace_back(std::llround(m->digit.x), std::llround(m->digit.y));
  if (static_cast<int64_t>(digits.size()) != std::llabs(det)) return false;
  for (size_t i = 0; i < digits.size(); ++i)
    for (size_t j = i + 1; j < digits.size(); ++j) {
      const int64_t dx = digits[i].first - digits[j].first,
                    dy = digits[i].second - digits[j].second;
      if ((d * dx - b * dy) % det == 0 && (-c * dx + a * dy) % det == 0) return false;
    }
  return true;
}

}  // namespace

TEST(DigitVerdict, EverySettledCandidateIsNoTileForTheFullSearch) {
  // Every catalogue entry (2 to 25 digits) with its first map's digit moved over a square around it
  // and to two far places: where the exact argument settles the candidate, the full search (as the
  // markers' pass without it makes it) finds no tile; where the full search finds a tile, nothing
  // is settled. A settled candidate never has digits that meet every class of Z^2 / E Z^2 once.
  int settled = 0, searchedValid = 0;
  for (int digits = 2; digits <= 25; ++digits) {
    CCandidateCatalogue catalogue;
    catalogue.Build(digits);
    for (int index = 0; index < catalogue.count; ++index) {
      auto tile = EntryTile(digits, index);
      if (!tile->IsExact()) continue;
      CIfsMap& map = *tile->maps;
      const CVector2 own = map.digit;
      std::vector<CVector2> places;
      for (int x = -2; x <= 2; ++x)
        for (int y = -2; y <= 2; ++y) places.emplace_back(own.x + x, own.y + y);
      for (auto [x, y] : {std::pair(-17, 13), std::pair(11, -9)})
        places.emplace_back(own.x + x, own.y + y);
      CBoundaryBuilder full;
      for (const CVector2& place : places) {
        SetDigit(*tile, map, place);
        const bool settles = DigitsSettleNoTile(*tile);
        const int count = CountOrNone(full.FindNeighboursAfterDigitChange(tile.get()));
        SCOPED_TRACE(testing::Message()
                     << digits << "/" << index << " digit " << place.x << "," << place.y);
        if (settles) {
          ++settled;
          EXPECT_LT(count, 0);
          EXPECT_FALSE(CompleteResiduesOfZ2(*tile));
        } else if (count >= 0) {
          ++searchedValid;
        }
      }
    }
  }
  EXPECT_GT(settled, 500);
  EXPECT_GT(searchedValid, 300);
}

TEST(DigitVerdict, TilesThatAreNoDigitTilesAreLeftToTheSearch) {
  // Several sets, rotated maps, and a digit congruent to another's modulo E: only the last is
  // settled (two digits in one class of a lattice with index 1).
  auto tile = EntryTile(3, 0);
  EXPECT_FALSE(DigitsSettleNoTile(*tile));  // the start-up tile is a tile
  CIfsMap& first = *tile->maps;
  const CIfsMap& second = *first.next;
  const CMatrix2& e = tile->numberSystem->expansion;
  // second's digit plus E (1, 2): the same class as second's.
  SetDigit(*tile, first,
           CVector2(second.digit.x + e.a * 1 + e.b * 2, second.digit.y + e.c * 1 + e.d * 2));
  EXPECT_TRUE(DigitsSettleNoTile(*tile));
  CBoundaryBuilder builder;
  ASSERT_TRUE(tile->LocateSets());
  EXPECT_LT(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), 0);
  // The same digits with a rotated map: no digit tile, no verdict.
  if (tile->numberSystem->elementCount > 1) {
    first.element = 1;
    tile->numberSystem->MapGeometry(first);
    EXPECT_FALSE(DigitsSettleNoTile(*tile));
  }
  auto divided = EntryTile(3, 0);
  divided->Divide();
  EXPECT_FALSE(DigitsSettleNoTile(*divided));
}

TEST(DigitVerdict, CoincidingPiecesAreFoundAndFailTheSearch) {
  // Entries of 2 to 6 digits, the first digit moved over a square: wherever two strings of up to
  // three digits have the same sum (every string listed here), coinciding pieces are found, and
  // wherever they are found the full search fails.
  int found = 0, byStrings = 0;
  for (int digits = 2; digits <= 6; ++digits) {
    CCandidateCatalogue catalogue;
    catalogue.Build(digits);
    for (int index = 0; index < catalogue.count; ++index) {
      auto tile = EntryTile(digits, index);
      if (!tile->IsExact()) continue;
      CIfsMap& map = *tile->maps;
      const CVector2 own = map.digit;
      CBoundaryBuilder full;
      for (int x = -3; x <= 3; ++x)
        for (int y = -3; y <= 3; ++y) {
          SetDigit(*tile, map, CVector2(own.x + x, own.y + y));
          const auto digitTile = DigitTileOf(*tile);
          ASSERT_TRUE(digitTile);
          const CIntMatrix2& e = digitTile->expansion;
          // Every sum E^2 a + E b + c, and E a + b, with its string.
          bool same = false;
          for (int length = 2; length <= 3 && !same; ++length) {
            std::set<std::pair<int64_t, int64_t>> sums;
            std::vector<LatticePoint> level = {{0, 0}};
            for (int k = 0; k < length; ++k) {
              std::vector<LatticePoint> next;
              for (const LatticePoint& s : level)
                for (const LatticePoint& d : digitTile->digits)
                  next.push_back({e.a * s.x + e.b * s.y + d.x, e.c * s.x + e.d * s.y + d.y});
              level = next;
            }
            for (const LatticePoint& s : level) same |= !sums.insert({s.x, s.y}).second;
          }
          const bool coincide = PiecesCoincide(*digitTile);
          SCOPED_TRACE(testing::Message() << digits << "/" << index << " " << x << "," << y);
          if (same) {
            ++byStrings;
            EXPECT_TRUE(coincide);
          }
          if (coincide) {
            ++found;
            EXPECT_LT(CountOrNone(full.FindNeighboursAfterDigitChange(tile.get())), 0);
          }
        }
    }
  }
  EXPECT_GT(byStrings, 20);
  EXPECT_GT(found, byStrings);
}

namespace {

struct PassCounts {
  std::vector<std::pair<uint64_t, uint64_t>> digits;
  std::vector<int> counts;
  int64_t decided = 0;  // searched or settled by the pass
};

uint64_t Bits(double v) {
  uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

PassCounts Pass(CTileRenderer& renderer) {
  renderer.markerCounter.ResetStatistics();
  renderer.RunBuildPass(kBuildRelayout);
  PassCounts out;
  out.decided = renderer.markerCounter.Searched() + renderer.markerCounter.Settled();
  for (int i = 0; i < renderer.markers.Count(); ++i) {
    const DigitMarker& m = renderer.markers[i];
    EXPECT_TRUE(m.counted) << i;
    out.digits.emplace_back(Bits(m.digit.x), Bits(m.digit.y));
    out.counts.push_back(m.neighbours);
  }
  return out;
}

// A renderer of its own at that size, on the same entry and view: counts from scratch.
PassCounts FreshPass(int digits, int index, int width, int height, double viewWidth) {
  CTileRenderer renderer;
  UseCatalogueTile(renderer, digits, index);
  renderer.currentTile->position.s = viewWidth;
  renderer.ResizeBuffers(width, height);
  return Pass(renderer);
}

}  // namespace

TEST(MarkerCounter, ThePassWithExactVerdictsGivesTheFullSearchsVerdicts) {
  for (auto [digits, index] : {std::pair(5, 3), std::pair(8, 11), std::pair(12, 2)}) {
    PassCounts passes[2];
    for (bool exact : {true, false}) {
      CTileRenderer renderer;
      UseCatalogueTile(renderer, digits, index);
      renderer.ResizeBuffers(320, 240);
      renderer.markerCounter.SetExactVerdicts(exact);
      passes[exact ? 0 : 1] = Pass(renderer);
      if (exact) {
        EXPECT_GT(renderer.markerCounter.Settled(), 0) << digits << "/" << index;
      } else {
        EXPECT_EQ(renderer.markerCounter.Settled(), 0);
      }
    }
    ASSERT_EQ(passes[0].digits, passes[1].digits);
    int valid = 0;
    for (size_t i = 0; i < passes[0].counts.size(); ++i) {
      const int with = passes[0].counts[i], without = passes[1].counts[i];
      EXPECT_EQ(with >= 0, without >= 0) << digits << "/" << index << " marker " << i;
      // A valid candidate's count is the search's own.
      if (without >= 0) {
        EXPECT_EQ(with, without);
        ++valid;
      }
    }
    EXPECT_GT(valid, 0);
  }
}

TEST(MarkerCounter, AResizeOrAZoomSearchesOnlyTheNewCandidates) {
  const int digits = 5, index = 3;
  CTileRenderer renderer;
  UseCatalogueTile(renderer, digits, index);
  renderer.ResizeBuffers(200, 100);
  const PassCounts small = Pass(renderer);
  ASSERT_GT(small.counts.size(), 10u);
  EXPECT_EQ(small.decided, static_cast<int64_t>(small.counts.size()));
  const double viewWidth = renderer.currentTile->position.s;

  // Taller at the same view width: the window shows more candidates; the ones counted before are
  // not decided again.
  auto newOnes = [](const PassCounts& now, const std::set<std::pair<uint64_t, uint64_t>>& seen) {
    int64_t n = 0;
    for (const auto& d : now.digits) n += seen.count(d) == 0;
    return n;
  };
  std::set<std::pair<uint64_t, uint64_t>> seen(small.digits.begin(), small.digits.end());
  renderer.ResizeBuffers(200, 200);
  const PassCounts large = Pass(renderer);
  const int64_t added = newOnes(large, seen);
  ASSERT_GT(added, 0);
  EXPECT_LT(added, static_cast<int64_t>(large.counts.size()));
  EXPECT_EQ(large.decided, added);
  const PassCounts fresh = FreshPass(digits, index, 200, 200, viewWidth);
  EXPECT_EQ(large.digits, fresh.digits);
  EXPECT_EQ(large.counts, fresh.counts);
  seen.insert(large.digits.begin(), large.digits.end());

  // Zoomed out: again only the candidates never counted.
  renderer.currentTile->position.s = viewWidth * 2;
  const PassCounts zoomed = Pass(renderer);
  EXPECT_EQ(zoomed.decided, newOnes(zoomed, seen));
  EXPECT_EQ(zoomed.counts, FreshPass(digits, index, 200, 200, viewWidth * 2).counts);

  // Another digit of another map changes the tile: every candidate is decided anew.
  CTile* tile = renderer.currentTile;
  CIfsMap* other = tile->currentMap->next ? tile->currentMap->next : tile->maps;
  ASSERT_NE(other, tile->currentMap);
  const CVector2 was = other->digit;
  SetDigit(*tile, *other, CVector2(was.x + 1, was.y));
  const PassCounts changed = Pass(renderer);
  EXPECT_EQ(changed.decided, static_cast<int64_t>(changed.counts.size()));
  // Back as it was: a new tile state again, counted afresh, with the first counts.
  SetDigit(*tile, *other, was);
  renderer.currentTile->position.s = viewWidth;
  const PassCounts back = Pass(renderer);
  EXPECT_EQ(back.decided, static_cast<int64_t>(back.counts.size()));
  EXPECT_EQ(back.counts, large.counts);
}
